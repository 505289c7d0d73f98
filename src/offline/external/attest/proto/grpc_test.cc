// The client stubs against the server bindings over a real gRPC server on loopback.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/clock.h"
#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/log/init.h"
#include "ferrovault/offline/external/attest/proto/remote_attestation.grpc.pb.h"
#include "offline/external/attest/proto/channel_arguments.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"

namespace offline::external::attest::proto {

using base::grpcstatus::GrpcStatus;
using base::grpcstatus::StatusCode;
using base::grpcstatus::StatusError;
namespace {

// Records the method path of every call the server receives.
class PathLog {
 public:
  // Calls arrive on the gRPC server's threads while the test thread reads the log, so both methods
  // take the mutex.
  void Add(std::string path) {
    std::lock_guard lock(mu_);
    paths_.push_back(std::move(path));
  }
  // Hands over the paths recorded so far and leaves the log empty. A test can therefore check one
  // round of calls, take the log, and start the next round without seeing the earlier paths again.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(paths_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Does nothing but pass each batch on. Proceed must be called, because gRPC holds the call at the
// interceptor until it is. The recording happens earlier, when the factory creates this object.
class PathInterceptor final : public grpc::experimental::Interceptor {
 public:
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    methods->Proceed();
  }
};

// gRPC asks the factory for an interceptor at the start of an incoming call, which makes the
// creation itself the place to record the path: one call gives one entry, however many batches the
// interceptor later sees.
class PathInterceptorFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit PathInterceptorFactory(PathLog* log) : log_(log) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    log_->Add(info->method());
    // gRPC takes ownership of the returned pointer and deletes it with the call, hence the bare
    // new.
    return new PathInterceptor();
  }

 private:
  // Not owned. The log must outlive the server, so tests declare it before the LoopbackServer.
  PathLog* log_;
};

// A server on a free loopback port serving `impl` under each of `names`.
class LoopbackServer {
 public:
  // `impl` is not owned and must outlive this object. One registration is made per name, all on
  // the same `impl`, so a call under one name reaches the same methods as a call under another.
  LoopbackServer(GrpcRemoteAttestationServer* impl, const std::vector<std::string>& names,
                 PathLog* log = nullptr) {
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The builder
    // keeps the address of port_ and writes the chosen number there only in BuildAndStart; until
    // then it stays 0.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    for (const std::string& name : names) {
      services_.push_back(RegisterRemoteAttestationServerWithServiceRenamed(builder, impl, name));
    }
    if (log != nullptr) {
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
      creators.push_back(std::make_unique<PathInterceptorFactory>(log));
      builder.experimental().SetInterceptorCreators(std::move(creators));
    }
    server_ = builder.BuildAndStart();
  }
  // Shutdown without a deadline waits for handlers that are still running. A handler that waits
  // for something the test does must be released before this destructor runs, or the test hangs
  // here.
  ~LoopbackServer() { server_->Shutdown(); }

  // The default arguments are the ones the appliance client uses. A test passes its own to see how
  // a call behaves without them.
  std::shared_ptr<grpc::Channel> Channel(
      const grpc::ChannelArguments& args = ApplianceChannelArguments()) const {
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                     grpc::InsecureChannelCredentials(), args);
  }
  bool started() const { return server_ != nullptr && port_ != 0; }

 private:
  int port_ = 0;
  // Declared before server_ so that it is destroyed after it: members go in reverse order, and a
  // registration has to outlive the server built from it.
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
};

// Built on the first call and then shared, so the five minutes run from that first use across all
// tests that take it, not anew for each call. The limit only stops a stuck call from hanging the
// run.
base::ContextPtr CallContext() {
  static auto ctx = base::WithTimeout(base::Background(), std::chrono::minutes(5)).first;
  return ctx;
}

// One call of each method through the client, summarised as text so a table can check it.
struct MethodCall {
  Method method;
  std::function<base::Result<std::string>(RemoteAttestationClient&)> call;
  std::string want;  // the summary the echo server below gives
};

// Turns typed responses into one text form so that methods with different response types fit one
// table. A failure is passed on with its error untouched, which lets callers still look for a
// GrpcStatus inside it.
template <class Resp>
base::Result<std::string> Summary(base::Result<Resp> resp) {
  if (!resp) return base::Fail(resp.error());
  return resp->ShortDebugString();
}

// The table is the client's half of a pair with EchoServer: each `want` follows from the request
// built here and the handler there. Changing one side means changing the other. Where the request
// has content that is echoed, such as "s3" or "n", a match shows that the field crossed the wire
// in both directions.
std::vector<MethodCall> MethodCalls() {
  const auto ctx = CallContext();
  return {
      {kFetchPasscodes, [=](auto& c) { return Summary(c.FetchPasscodes(ctx, {})); },
       "validation_passcode: \"1234\""},
      {kAttestationData, [=](auto& c) { return Summary(c.AttestationData(ctx, {})); },
       "ek_public: \"ek\" activation_parameters { tcsd_format: true }"},
      {kDecryptChallenge,
       [=](auto& c) {
         pb::DecryptChallengeRequest req;
         req.mutable_encrypted_credential()->set_secret("s3");
         return Summary(c.DecryptChallenge(ctx, req));
       },
       "secret: \"s3\""},
      {kStateInformation,
       [=](auto& c) {
         pb::StateInformationRequest req;
         req.set_nonce("n");
         return Summary(c.StateInformation(ctx, req));
       },
       "event_log: \"n\""},
      {kSignatureData, [=](auto& c) { return Summary(c.SignatureData(ctx, {})); },
       "is_edge: true"},
      {kVerifyAppliance,
       [=](auto& c) {
         pb::VerifyApplianceRequest req;
         req.set_skip_tpm_check(true);
         return Summary(c.VerifyAppliance(ctx, req));
       },
       "is_verified: true error_message: \"\""},
      {kSaveReport,
       [=](auto& c) {
         pb::SaveReportRequest req;
         req.set_logs("log");
         return Summary(c.SaveReport(ctx, req));
       },
       ""},
      {kGetActivationKeyPaths, [=](auto& c) { return Summary(c.GetActivationKeyPaths(ctx, {})); },
       "cmek_key_path: \"k\" encrypted_dek_key_path: \"b/p\""},
      {kSaveActivationKeys,
       [=](auto& c) {
         pb::SaveActivationKeysRequest req;
         req.set_dek_gocryptfs("g");
         return Summary(c.SaveActivationKeys(ctx, req));
       },
       ""},
      {kFetchSessionID, [=](auto& c) { return Summary(c.FetchSessionID(ctx, {})); },
       "session_id: \"ABC\""},
      {kGetServerLogs,
       [=](auto& c) {
         pb::GetServerLogsRequest req;
         req.set_num_lines(2);
         return Summary(c.GetServerLogs(ctx, req));
       },
       "lines: \"line 1\" lines: \"line 2\""},
  };
}

// Wraps a function of the request alone into the method's exact GrpcMethodHandler type before it
// goes into the std::any. The exact type matters because SetMethodHandler accepts no other, and a
// bare lambda in the std::any would be refused. Callers spell out Req and Resp since they cannot
// be deduced from a lambda.
template <class Req, class Resp>
std::any Handler(std::function<base::Result<Resp>(const Req&)> fn) {
  return GrpcMethodHandler<Req, Resp>(
      [fn](const base::ContextPtr&, const Req& req) { return fn(req); });
}

// A default server with every method supplied: answers from the request where it has content.
std::unique_ptr<UnimplementedRemoteAttestationServer> EchoServer() {
  auto s = std::make_unique<UnimplementedRemoteAttestationServer>();
  std::vector<std::pair<std::string_view, std::any>> handlers = {
      {"FetchPasscodes", Handler<pb::FetchPasscodesRequest, pb::FetchPasscodesResponse>([](auto&) {
         pb::FetchPasscodesResponse r;
         r.set_validation_passcode("1234");
         return r;
       })},
      {"AttestationData",
       Handler<pb::AttestationDataRequest, pb::AttestationDataResponse>([](auto&) {
         pb::AttestationDataResponse r;
         r.set_ek_public("ek");
         r.mutable_activation_parameters()->set_tcsd_format(true);
         return r;
       })},
      {"DecryptChallenge",
       Handler<pb::DecryptChallengeRequest, pb::DecryptChallengeResponse>([](auto& req) {
         pb::DecryptChallengeResponse r;
         r.set_secret(req.encrypted_credential().secret());
         return r;
       })},
      {"StateInformation",
       Handler<pb::StateInformationRequest, pb::StateInformationResponse>([](auto& req) {
         pb::StateInformationResponse r;
         // The nonce "big" asks for 5 << 20 = 5242880 bytes, more than gRPC's default limit of
         // 4194304 bytes for a received message. Other nonces come back as they are.
         r.set_event_log(req.nonce() == "big" ? std::string(5 << 20, 'e') : req.nonce());
         return r;
       })},
      {"SignatureData", Handler<pb::SignatureDataRequest, pb::SignatureDataResponse>([](auto&) {
         pb::SignatureDataResponse r;
         r.set_is_edge(true);
         return r;
       })},
      {"VerifyAppliance",
       Handler<pb::VerifyApplianceRequest, pb::VerifyApplianceResponse>([](auto& req) {
         pb::VerifyApplianceResponse r;
         r.set_is_verified(req.skip_tpm_check());
         r.set_error_message("");
         return r;
       })},
      {"SaveReport",
       Handler<pb::SaveReportRequest, pb::SaveReportResponse>(
           [](auto& req) -> base::Result<pb::SaveReportResponse> {
             // The logs text picks one of three outcomes: "log" succeeds, "status" fails with the
             // chosen code 5 (not found), and anything else fails with a plain error that carries
             // no code.
             if (req.logs() == "log") return pb::SaveReportResponse();
             if (req.logs() == "status") return base::Fail(StatusError(5, "no such report"));
             return base::Fail(base::Error("disk full"));
           })},
      {"GetActivationKeyPaths",
       Handler<pb::GetActivationKeyPathsRequest, pb::GetActivationKeyPathsResponse>([](auto&) {
         pb::GetActivationKeyPathsResponse r;
         r.set_cmek_key_path("k");
         r.set_encrypted_dek_key_path("b/p");
         return r;
       })},
      {"SaveActivationKeys",
       Handler<pb::SaveActivationKeysRequest, pb::SaveActivationKeysResponse>(
           [](auto& req) -> base::Result<pb::SaveActivationKeysResponse> {
             // The response has no content to echo, so the check is made here: a key that did not
             // arrive as "g" shows up as a failed call.
             if (req.dek_gocryptfs() != "g") return base::Fail(base::Error("bad key"));
             return pb::SaveActivationKeysResponse();
           })},
      {"FetchSessionID", Handler<pb::FetchSessionIDRequest, pb::FetchSessionIDResponse>([](auto&) {
         pb::FetchSessionIDResponse r;
         r.set_session_id("ABC");
         return r;
       })},
      {"GetServerLogs",
       Handler<pb::GetServerLogsRequest, pb::GetServerLogsResponse>([](auto& req) {
         pb::GetServerLogsResponse r;
         for (int i = 1; i <= req.num_lines(); ++i) r.add_lines(base::Sprintf("line %d", i));
         return r;
       })},
  };
  for (auto& [name, handler] : handlers) {
    // A false Error means success, so this reports a name or handler type the server refused. The
    // test goes on, and the method concerned would then answer unimplemented.
    EXPECT_FALSE(s->SetMethodHandler(name, std::move(handler))) << name;
  }
  return s;
}

// Registers one implementation under both names on one server and calls the whole table under
// each. The interceptor's log shows that a call really travelled under the name the client was
// given, which the responses alone could not tell, as they are the same for both.
TEST(GrpcTest, EveryMethodUnderTheFullAndTheShortName) {
  auto impl = EchoServer();
  PathLog log;
  LoopbackServer server(impl.get(), {std::string(kFullServiceName), std::string(kServiceName)},
                        &log);
  ASSERT_TRUE(server.started());
  for (std::string_view name : {kFullServiceName, kServiceName}) {
    SCOPED_TRACE(name);
    auto client = NewRemoteAttestationClient(server.Channel(), std::string(name));
    std::vector<std::string> want_paths;
    for (const MethodCall& c : MethodCalls()) {
      auto got = c.call(*client);
      ASSERT_TRUE(got.has_value()) << kMethodNames[c.method] << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << kMethodNames[c.method];
      // The calls run one after another, so the log's order is the table's order and the two lists
      // can be compared directly.
      want_paths.push_back("/" + std::string(name) + "/" + std::string(kMethodNames[c.method]));
    }
    // Taking the log also clears it, so the second name is compared with its own paths only.
    EXPECT_EQ(log.Take(), want_paths);
  }
}

// The stub generated from the schema has its paths compiled in and knows nothing of this library's
// client. Its success shows that the binding registered under the full name matches the schema's
// paths and wire format, and not merely what our own client sends.
TEST(GrpcTest, GeneratedStubReachesTheRenamedBinding) {
  auto impl = EchoServer();
  LoopbackServer server(impl.get(), {std::string(kFullServiceName)});
  auto stub = pb::RemoteAttestation::NewStub(server.Channel());
  grpc::ClientContext call;
  pb::FetchSessionIDResponse resp;
  ASSERT_TRUE(stub->FetchSessionID(&call, {}, &resp).ok());
  EXPECT_EQ(resp.session_id(), "ABC");
}

// Supplies one method and leaves the rest empty, so a single run of the table covers both states
// and shows that filling one slot does not affect the others.
TEST(GrpcTest, DefaultServerAnswersUnimplementedUntilSupplied) {
  UnimplementedRemoteAttestationServer impl;
  ASSERT_FALSE(impl.SetMethodHandler(
      "FetchPasscodes",
      Handler<pb::FetchPasscodesRequest, pb::FetchPasscodesResponse>(
          [](auto&) -> base::Result<pb::FetchPasscodesResponse> {
            pb::FetchPasscodesResponse r;
            r.set_validation_passcode("1234");
            return r;
          })));
  LoopbackServer server(&impl, {std::string(kFullServiceName)});
  auto client = NewRemoteAttestationClient(server.Channel(), std::string(kFullServiceName));
  for (const MethodCall& c : MethodCalls()) {
    const std::string name(kMethodNames[c.method]);
    auto got = c.call(*client);
    if (c.method == kFetchPasscodes) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << name;
    // The typed status gives code and message apart from the "rpc error" text that message()
    // builds around them. As returns null when the error holds no GrpcStatus, hence the check
    // before it is used.
    const auto* status = base::As<GrpcStatus>(got.error());
    ASSERT_NE(status, nullptr) << got.error().message();
    EXPECT_EQ(status->code, 12) << name;
    EXPECT_EQ(status->message, "method \"" + name + "\" not implemented");
    EXPECT_EQ(got.error().message(),
              "rpc error: code = Unimplemented desc = method \"" + name + "\" not implemented");
  }
}

// Covers the ways a registration can be refused: a handler that is valid but belongs to another
// method, an empty std::any (shown as <nil>), a value that is no function, and names that do not
// exist. Names are case-sensitive. "fetchPasscodes" comes with an empty handler yet yields the
// name error, so an unknown name is reported in preference to a bad handler.
TEST(GrpcTest, SetMethodHandlerRejectsWrongTypesAndUnknownNames) {
  UnimplementedRemoteAttestationServer impl;
  const std::string pkg = "ferrovault.external.security.attest.";
  const std::string want_save_report = "func(context.Context, *" + pkg +
                                       "SaveReportRequest) (*" + pkg +
                                       "SaveReportResponse, error)";
  struct Case {
    std::string name;
    std::any handler;
    std::string want;
  };
  const Case cases[] = {
      {"SaveReport",
       Handler<pb::SaveActivationKeysRequest, pb::SaveActivationKeysResponse>(
           [](auto&) { return pb::SaveActivationKeysResponse(); }),
       "Invalid handler type for method \"SaveReport\": func(context.Context, *" + pkg +
           "SaveActivationKeysRequest) (*" + pkg + "SaveActivationKeysResponse, error), want " +
           want_save_report},
      {"SaveReport", std::any(), "Invalid handler type for method \"SaveReport\": <nil>, want " +
                                     want_save_report},
      {"SaveReport", std::any(42),
       "Invalid handler type for method \"SaveReport\": int, want " + want_save_report},
      {"fetchPasscodes", std::any(),
       "Unknown method name for service \"RemoteAttestation\": \"fetchPasscodes\""},
      {"Nope", Handler<pb::SaveReportRequest, pb::SaveReportResponse>(
                   [](auto&) { return pb::SaveReportResponse(); }),
       "Unknown method name for service \"RemoteAttestation\": \"Nope\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(impl.SetMethodHandler(c.name, c.handler).message(), c.want);
  }
  // Nothing was stored.
  auto got = impl.SaveReport(CallContext(), {});
  // The method is called directly, without a server in between. Code 12 shows that its slot is
  // still empty after the three refused SaveReport handlers.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(StatusCode(got.error()), 12);
}

// Sends both kinds of failure through a real call: an error with a status keeps its code 5 and
// text, and a plain error arrives as Unknown with its text kept.
TEST(GrpcTest, ServerErrorsReachTheClientWithTheirCodes) {
  auto impl = EchoServer();
  LoopbackServer server(impl.get(), {std::string(kFullServiceName)});
  auto client = NewRemoteAttestationClient(server.Channel(), std::string(kFullServiceName));
  pb::SaveReportRequest req;
  req.set_logs("status");
  auto got = client->SaveReport(CallContext(), req);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "rpc error: code = NotFound desc = no such report");
  req.set_logs("other");
  got = client->SaveReport(CallContext(), req);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "rpc error: code = Unknown desc = disk full");
}

// The same 5 MiB response is fetched over two channels to one server. Only the channel arguments
// differ, so the different outcome comes from them and not from the server or the request.
TEST(GrpcTest, LargeResponseNeedsTheApplianceChannelArguments) {
  auto impl = EchoServer();
  LoopbackServer server(impl.get(), {std::string(kFullServiceName)});
  pb::StateInformationRequest req;
  req.set_nonce("big");

  auto client = NewRemoteAttestationClient(server.Channel(), std::string(kFullServiceName));
  auto got = client->StateInformation(CallContext(), req);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->event_log().size(), 5u << 20);

  // Fresh ChannelArguments leave gRPC's receive limit at 4 MiB. The client side then rejects the
  // response itself, with RESOURCE_EXHAUSTED, although the server's handler succeeded.
  auto plain = NewRemoteAttestationClient(server.Channel(grpc::ChannelArguments()),
                                          std::string(kFullServiceName));
  got = plain->StateInformation(CallContext(), req);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(StatusCode(got.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
}

TEST(GrpcTest, UnreachableApplianceFailsFast) {
  // Nothing listens on port 1; a call that waited for the connection would instead run into
  // the context's deadline, an hour away.
  auto channel = grpc::CreateCustomChannel("127.0.0.1:1", grpc::InsecureChannelCredentials(),
                                           ApplianceChannelArguments());
  auto client = NewRemoteAttestationClient(channel, std::string(kFullServiceName));
  // Uses a context of its own, so that a call which did wait would be plain to see and would end
  // with DeadlineExceeded instead of UNAVAILABLE.
  auto ctx = base::WithTimeout(base::Background(), std::chrono::hours(1)).first;
  auto got = client->FetchSessionID(ctx, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(StatusCode(got.error()), grpc::StatusCode::UNAVAILABLE) << got.error().message();
}

// The fake clock stands at 601 s, past the 600 s timeout, before the client is used. The channel
// leads to a port where nothing listens, so an attempted call would fail with Unavailable; getting
// the context's own text shows that the context was checked first.
TEST(GrpcTest, EndedContextFailsWithoutACall) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(600));
  clock->Advance(std::chrono::seconds(601));
  auto channel = grpc::CreateCustomChannel("127.0.0.1:1", grpc::InsecureChannelCredentials(),
                                           ApplianceChannelArguments());
  auto client = NewRemoteAttestationClient(channel, std::string(kFullServiceName));
  auto got = client->FetchSessionID(ctx, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  cancel();
}

// A call in flight ends when its context is cancelled, and at its deadline (here 50 ms away
// in real time, the fake clock standing just before it), with the context's texts.
TEST(GrpcTest, CallInFlightEndsWithItsContext) {
  // In both cases the server's handler is held until the client has returned, so the client's
  // result cannot come from a server answer. Only the context can end the call.
  struct Case {
    const char* name;
    bool cancel;
    const char* error;
  } cases[] = {
      {"cancelled", true, "rpc error: code = Canceled desc = context canceled"},
      {"deadline", false, "rpc error: code = DeadlineExceeded desc = context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<base::FakeClock>();
    auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(600));
    if (!c.cancel) clock->Advance(std::chrono::seconds(600) - std::chrono::milliseconds(50));
    std::promise<void> client_returned;
    UnimplementedRemoteAttestationServer impl;
    // share() is needed because std::function requires a copyable callable and a plain future can
    // only be moved. `cancel` is captured as a copy, since it is a structured binding; the rest is
    // captured by reference and must outlive the handler.
    ASSERT_FALSE(impl.SetMethodHandler(
        "FetchSessionID",
        Handler<pb::FetchSessionIDRequest, pb::FetchSessionIDResponse>(
            [&, cancel = cancel, returned = client_returned.get_future().share()](auto&) {
              if (c.cancel) cancel();  // the client gives up while the server still works
              returned.wait();         // and the server answers only after the client has returned
              return pb::FetchSessionIDResponse();
            })));
    // Declared after the promise and `impl`, so it is destroyed first and its Shutdown waits for
    // the handler while what the handler refers to still exists.
    LoopbackServer server(&impl, {std::string(kFullServiceName)});
    auto client = NewRemoteAttestationClient(server.Channel(), std::string(kFullServiceName));
    auto got = client->FetchSessionID(ctx, {});
    // Must come before the assertions. An ASSERT that fails returns at once, and the server's
    // destructor would then wait forever for a handler still waiting on this promise.
    client_returned.set_value();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    cancel();
  }
}

// Runs start-up by hand, since the default description and the factory entry exist only after it.
// The test then uses the factory the way other code would, through the registry alone, from making
// a server to calling it.
TEST(GrpcTest, StartUpKeepsTheDefaultDescriptionAndFilesTheDefaultServerFactory) {
  InitGrpcServer();
  const GrpcServiceDesc& desc = DefaultRemoteAttestationServiceDesc();
  EXPECT_EQ(desc.service_name, kFullServiceName);
  EXPECT_EQ(desc.metadata, kSchemaPath);
  EXPECT_EQ(desc.method_paths[kFetchPasscodes], "/ferrovault.external.security.attest.RemoteAttestation/FetchPasscodes");
  EXPECT_EQ(GenerateRemoteAttestationServiceDesc("x.Other", "ignored").metadata, kSchemaPath);

  const auto factory = FindUnimplementedServiceFactory(kFullServiceName);
  ASSERT_TRUE(factory.has_value());
  const std::unique_ptr<UnimplementedService> made = factory->make();
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  // Both registrations use the same server object. They are kept in locals declared before
  // `server`, so they are destroyed after it, as the registration functions require.
  const auto full = factory->register_server(builder, *made);
  const auto renamed = factory->register_renamed(builder, *made, "x.Other");
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(port, 0);
  const auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                 grpc::InsecureChannelCredentials(), ApplianceChannelArguments());
  for (const std::string& name : {std::string(kFullServiceName), std::string("x.Other")}) {
    auto got = NewRemoteAttestationClient(channel, name)->FetchPasscodes(CallContext(), {});
    ASSERT_FALSE(got.has_value()) << name;
    const auto* status = base::As<GrpcStatus>(got.error());
    ASSERT_NE(status, nullptr) << got.error().message();
    EXPECT_EQ(status->code, 12) << name;
    // The text names the method only, so it is the same under both service names.
    EXPECT_EQ(status->message, "method \"FetchPasscodes\" not implemented") << name;
  }
  server->Shutdown();

  // A later entry under the name replaces the first.
  UnimplementedServiceFactory replacement = *factory;
  // A `make` that returns null marks the new entry: finding null afterwards proves that the lookup
  // gives the replacement.
  replacement.make = [] { return std::unique_ptr<UnimplementedService>(); };
  RegisterUnimplementedServiceFactory(std::string(kFullServiceName), replacement);
  EXPECT_EQ(FindUnimplementedServiceFactory(kFullServiceName)->make(), nullptr);
  // Serving under another name files nothing; the registry knows only names passed to
  // RegisterUnimplementedServiceFactory.
  EXPECT_FALSE(FindUnimplementedServiceFactory("x.Other").has_value());
  // The registry is shared by the whole process, so the working factory is put back for tests that
  // run later.
  RegisterUnimplementedServiceFactory(std::string(kFullServiceName), *factory);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the fork
// clear of server threads left by other tests. The suite name should therefore keep that ending.
TEST(GrpcDeathTest, RegisteringAnotherKindOfDefaultServerEndsTheProcess) {
  class OtherDefaultServer final : public UnimplementedService {
   public:
    // Accepts whatever it is given, so the type of the server is the one thing left for the
    // registration to object to.
    base::Error SetMethodHandler(std::string_view, std::any) override { return {}; }
  };
  // The block runs in a child process, and the pattern is matched against the child's standard
  // error. Logging is therefore set up inside the block; otherwise the parent's own logging state
  // would be changed.
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        OtherDefaultServer other;
        grpc::ServerBuilder builder;
        RegisterUnimplementedRemoteAttestationServer(builder, other, "x.Other");
      },
      "is no default RemoteAttestation server");
}

}  // namespace
}  // namespace offline::external::attest::proto
