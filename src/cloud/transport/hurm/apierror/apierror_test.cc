/*
 * Checks how gRPC status errors become APIErrors: which details are decoded, how they print, and
 * how the error form behaves inside a chain of wrapped errors. The GrpcErrors tests make real
 * calls: Call stores a status in the service, calls it once and turns the client's grpc::Status
 * into a base::Error for ParseError or FromError. The status has to be stored before the call, as
 * the service returns whatever it was last given. The plain tests skip the network and pass
 * serialized status bytes straight to StatusError.
 */
#include "cloud/transport/hurm/apierror/apierror.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/struct.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/format.h"
#include "cloud/rpc/error_details.pb.h"
#include "cloud/rpc/status.pb.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.grpc.pb.h"

namespace cloud::transport::hurm::apierror {
namespace {

namespace rpc = halvane::rpc;
namespace testpb = halvane::apierror::testing;
using base::grpcstatus::StatusError;

// Answers every call with the status it was last given.
class FailingService final : public testpb::Failing::Service {
 public:
  // Runs on the test's thread while Fail runs on a thread of the server, hence the lock.
  void Answer(grpc::Status status) {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
  }
  // Ignores the request and leaves the response unset. The status is copied while the lock is
  // held, so a later Answer cannot change it midway.
  grpc::Status Fail(grpc::ServerContext*, const testpb::FailRequest*, testpb::FailResponse*) override {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  // Guards status_.
  std::mutex mu_;
  // Until the first Answer this is the default status, which is OK.
  grpc::Status status_;
};

// A real gRPC server and client on loopback: the details travel in the status-details trailer.
class GrpcErrors : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so test processes running side by side do not
  // collide. The number is written to `port` only by BuildAndStart, so the channel has to be
  // created after it.
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = testpb::Failing::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }
  // Stops the server before the fixture's members are destroyed.
  void TearDown() override { server_->Shutdown(); }

  // The client's error for a call the server answers with this code, message and details.
  base::Error Call(grpc::StatusCode code, const std::string& message,
                   const std::vector<const google::protobuf::Message*>& details = {}) {
    // The bytes of the trailer are a serialized Status message, which repeats the code and message
    // beside the details. The decoder expects this form.
    rpc::Status status;
    status.set_code(code);
    status.set_message(message);
    for (const auto* d : details) {
      // An Any goes as it stands, with its own type URL.
      if (const auto* any = dynamic_cast<const google::protobuf::Any*>(d)) {
        *status.add_details() = *any;
      } else {
        // PackFrom writes the type URL from the message's own type name, which is what the decoder
        // later looks up.
        status.add_details()->PackFrom(*d);
      }
    }
    // Without details the third argument stays empty. Serializing `status` would still give bytes,
    // because its code and message are set, and the test would no longer cover a plain status.
    service_.Answer(grpc::Status(code, message, details.empty() ? "" : status.SerializeAsString()));
    grpc::ClientContext ctx;
    // A call that gets stuck fails after a minute instead of hanging the test run.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(1));
    testpb::FailResponse resp;
    const grpc::Status got = stub_->Fail(&ctx, testpb::FailRequest(), &resp);
    // The detail bytes are passed on as they came; decoding them is left to ParseError.
    return StatusError(got.error_code(), got.error_message(), got.error_details());
  }

  // Members are destroyed in reverse order, so the stub goes first, then the server, and the
  // service last. The server uses the service without owning it, so the service has to be declared
  // before it.
  FailingService service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<testpb::Failing::Stub> stub_;
};

// Splits at each "\n" and keeps what follows the last one, even when that is empty: "a\nb" gives
// "a" and "b", while "a\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Sends two standard details and one of another type through the server, then reads them back by
// accessor, as text and by extraction.
TEST_F(GrpcErrors, TypedDetailsFromTheServer) {
  rpc::ErrorInfo info;
  info.set_reason("RATE_LIMITED");
  info.set_domain("kms.example");
  (*info.mutable_metadata())["b"] = "2";
  (*info.mutable_metadata())["a"] = "1";
  // Two violations show how repeated entries print: all fields first, then all descriptions, so
  // "name", "key" and "too long", "missing" become "field = name key desc = too long missing".
  rpc::BadRequest bad;
  auto* v = bad.add_field_violations();
  v->set_field("name");
  v->set_description("too long");
  v = bad.add_field_violations();
  v->set_field("key");
  v->set_description("missing");
  // A type this process knows but that is not standard, so it is decoded and kept in Unknown.
  testpb::CustomDetail custom;
  custom.set_note("n");
  custom.set_count(3);

  const base::Error err = Call(grpc::StatusCode::RESOURCE_EXHAUSTED, "slow down", {&info, &bad, &custom});
  const auto api = FromError(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Reason(), "RATE_LIMITED");
  EXPECT_EQ(api->Domain(), "kms.example");
  EXPECT_EQ(api->Metadata(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // -1 marks an error that came from no HTTP reply.
  EXPECT_EQ(api->HTTPCode(), -1);
  EXPECT_EQ(api->Message(), "slow down");
  EXPECT_EQ(api->GRPCStatus().code, 8);
  EXPECT_EQ(api->Unwrap(), err);
  // The first line is the text of the wrapped error, not the bare message "slow down". The
  // metadata was filled as b, then a, and prints sorted by key. The line for the custom detail has
  // two spaces before "desc".
  EXPECT_EQ(Lines(api->Error()),
            (std::vector<std::string>{
                "rpc error: code = ResourceExhausted desc = slow down",
                "error details: name = ErrorInfo reason = RATE_LIMITED domain = kms.example metadata = map[a:1 b:2]",
                "error details: name = BadRequest field = name key desc = too long missing",
                "error details: name = Unknown  desc = " + custom.ShortDebugString(),
            }));

  const ErrDetails details = api->Details();
  testpb::CustomDetail got;
  EXPECT_FALSE(details.ExtractProtoMessage(&got));
  EXPECT_EQ(got.note(), "n");
  EXPECT_EQ(got.count(), 3);
  // No detail of this type was sent, so the lookup has to fail although Unknown is not empty.
  testpb::FailRequest other;
  EXPECT_TRUE(base::Is(details.ExtractProtoMessage(&other), kErrMessageNotFound));
  EXPECT_TRUE(base::Is(details.ExtractProtoMessage(nullptr), kErrMessageNotFound));
}

TEST_F(GrpcErrors, NoDetailsWrappedOrNot) {
  const base::Error err = Call(grpc::StatusCode::UNAVAILABLE, "backend down");
  // This error is no status itself; the parser has to find the one it wraps.
  const base::Error outer = base::Errorf("kms decrypt: %w", err);
  // Without wrapping, the text falls back to the status message, so both "kms decrypt: " and "rpc
  // error: ..." are gone. There is also no error left to unwrap or to take a canonical status
  // from.
  const auto plain = ParseError(outer, false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Error(), "backend down");
  EXPECT_EQ(plain->HTTPCode(), -1);
  EXPECT_TRUE(plain->Unwrap().ok());
  EXPECT_TRUE(plain->Status().is_null());

  const auto wrapped = FromError(outer);
  EXPECT_EQ(wrapped->Error(), "kms decrypt: rpc error: code = Unavailable desc = backend down");
  EXPECT_EQ(wrapped->Status().code(), 14);
  // No ErrorInfo gives nullopt, which tells it apart from an ErrorInfo whose metadata is empty.
  EXPECT_FALSE(wrapped->Metadata().has_value());
  EXPECT_EQ(wrapped->Reason(), "");

  // The error form stands for the status and keeps the original chain.
  const base::Error form = AsError(wrapped);
  EXPECT_EQ(form.message(), wrapped->Error());
  EXPECT_EQ(base::grpcstatus::StatusCode(form), 14);
  // The chain runs from the error form through `outer` to `err`, so the original is found two
  // steps down.
  EXPECT_TRUE(base::Is(form, err));
  // The detail is the very object that was passed in, not a copy, so the pointers are equal.
  EXPECT_EQ(base::As<APIError>(form), wrapped.get());
}

// The status-details trailer is read by the binary parser, whose recursion limit (100 levels)
// keeps a detail nested deeper undecoded: it stays the Any it came in.
TEST_F(GrpcErrors, ADetailNestedPastTheParsersLimitStaysAny) {
  google::protobuf::Value deep;
  deep.set_string_value("leaf");
  // Each pass puts the value so far into a list inside a new Value, which adds two message levels.
  // After 300 passes the leaf lies about 600 levels down, far past 100.
  for (int i = 0; i < 300; ++i) {
    google::protobuf::Value outer;
    *outer.mutable_list_value()->add_values() = std::move(deep);
    deep = std::move(outer);
  }
  // Packing stores the detail as plain bytes inside the Any, so the status around it still parses.
  // The limit is met only when those bytes are decoded.
  const auto api = FromError(Call(grpc::StatusCode::INTERNAL, "deep", {&deep}));
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->Details().Unknown.size(), 1u);
  const auto* kept = dynamic_cast<const google::protobuf::Any*>(api->Details().Unknown[0].get());
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->type_url().ends_with("/google.protobuf.Value")) << kept->type_url();
  // Only the start is compared, as the raw bytes of the Any follow it.
  EXPECT_TRUE(api->Error().starts_with("rpc error: code = Internal desc = deep\nerror details: name = Unknown  desc = "));
}

TEST_F(GrpcErrors, LaterDetailOfATypeWinsAndUnknownTypesStayAny) {
  rpc::ErrorInfo first, second;
  first.set_reason("first");
  second.set_reason("second");
  // No message of this name is compiled in, so the detail cannot be decoded. It is built by hand,
  // since PackFrom needs a message to pack.
  google::protobuf::Any foreign;
  foreign.set_type_url("type.example/halvane.nowhere.Detail");
  foreign.set_value("\x08\x01");
  // The unknown detail lies between the two ErrorInfos, so the later one has to win even when they
  // are not neighbours.
  const base::Error err = Call(grpc::StatusCode::INTERNAL, "boom", {&first, &foreign, &second});
  const auto api = FromError(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Reason(), "second");
  // The first ErrorInfo is dropped, not moved to Unknown: the one entry there is the unknown
  // detail.
  ASSERT_EQ(api->Details().Unknown.size(), 1u);
  const auto* kept = dynamic_cast<const google::protobuf::Any*>(api->Details().Unknown[0].get());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->type_url(), "type.example/halvane.nowhere.Detail");
}

TEST(ParseError, NotAnAPIError) {
  EXPECT_EQ(ParseError(base::Error(), true), nullptr);
  EXPECT_EQ(FromError(base::Error("plain failure")), nullptr);
  // Detail bytes that are no status give no details, and the status still counts.
  const auto api = FromError(StatusError(13, "bad trailer", "\xff\xff"));
  // The two detail bytes cannot be parsed as a status, yet the result is not null; only the
  // details are missing.
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Details().String(), "");
  EXPECT_EQ(api->Error(), "rpc error: code = Internal desc = bad trailer");
}

// Every standard detail once, in the fixed order of the text whatever order they came in.
TEST(ErrDetails, EveryStandardLineInItsPlace) {
  rpc::Status status;
  status.set_code(9);
  rpc::LocalizedMessage localized;
  localized.set_locale("en-US");
  localized.set_message("try later");
  rpc::Help help;
  // Two links, so the text shows that descriptions and URLs are each printed as a group: "desc =
  // docs faq", then both URLs.
  for (const auto& [d, u] : {std::pair{"docs", "https://d.example/1"}, std::pair{"faq", "https://d.example/2"}}) {
    auto* l = help.add_links();
    l->set_description(d);
    l->set_url(u);
  }
  rpc::DebugInfo debug;
  debug.set_detail("oops");
  debug.add_stack_entries("f1");
  debug.add_stack_entries("f2");
  rpc::RetryInfo retry;
  // Prints as a duration, not as a count of seconds: 90 s is "1m30s".
  retry.mutable_retry_delay()->set_seconds(90);
  rpc::ResourceInfo resource;
  resource.set_resource_type("bucket");
  resource.set_resource_name("b1");
  resource.set_owner("me");
  resource.set_description("gone");
  rpc::RequestInfo request;
  request.set_request_id("r-1");
  request.set_serving_data("x");
  rpc::QuotaFailure quota;
  auto* q = quota.add_violations();
  q->set_subject("project");
  q->set_description("over");
  rpc::PreconditionFailure pre;
  auto* p = pre.add_violations();
  p->set_type("TOS");
  p->set_subject("user");
  p->set_description("not accepted");
  rpc::ErrorInfo info;
  info.set_reason("R");
  for (const google::protobuf::Message* m : std::initializer_list<const google::protobuf::Message*>{
           &localized, &help, &debug, &retry, &resource, &request, &quota, &pre, &info}) {
    status.add_details()->PackFrom(*m);
  }
  // Added last, yet its line comes between those of RetryInfo and DebugInfo, because the text
  // follows its own order and not that of arrival.
  google::protobuf::Any* odd = status.add_details();
  odd->set_type_url("type.example/halvane.nowhere.Detail");
  odd->set_value("v");

  const auto api = ParseError(StatusError(9, "precondition", status.SerializeAsString()), false);
  ASSERT_NE(api, nullptr);
  // Each line ends in "\n", so the split leaves an empty last entry. An ErrorInfo without domain
  // or metadata still prints both labels, as "domain = " and "metadata = map[]".
  EXPECT_EQ(Lines(api->Details().String()),
            (std::vector<std::string>{
                "error details: name = ErrorInfo reason = R domain =  metadata = map[]",
                "error details: name = PreconditionFailure type = TOS subj = user desc = not accepted",
                "error details: name = QuotaFailure subj = project desc = over",
                "error details: name = RequestInfo id = r-1 data = x",
                "error details: name = ResourceInfo type = bucket resourcename = b1 owner = me desc = gone",
                "error details: retry in 1m30s",
                "error details: name = Unknown  desc = type_url: \"type.example/halvane.nowhere.Detail\" value: \"v\"",
                "error details: name = DebugInfo detail = oops stack = f1 f2",
                "error details: name = Help desc = docs faq url = https://d.example/1 https://d.example/2",
                "error details: name = LocalizedMessage locale = en-US msg = try later",
                "",
            }));
}

TEST(ErrDetails, RetryDelaysInTheirDurationForm) {
  // Seconds and nanoseconds are added into one duration: 1 s and 500,000,000 ns give "1.5s", and
  // 3725 s is 3600 + 120 + 5, so "1h2m5s". The last row would need about 3.2e20 ns, while a signed
  // 64-bit count ends near 9.2e18.
  const std::vector<std::tuple<std::int64_t, std::int32_t, std::string>> cases = {
      {0, 0, "0s"}, {1, 500'000'000, "1.5s"}, {0, 2'000'000, "2ms"}, {3725, 0, "1h2m5s"},
      // Past what nanoseconds can count: the longest duration there is, not a wrapped one.
      {315'576'000'000, 0, "2562047h47m16.854775807s"},
  };
  for (const auto& [seconds, nanos, want] : cases) {
    rpc::RetryInfo retry;
    retry.mutable_retry_delay()->set_seconds(seconds);
    retry.mutable_retry_delay()->set_nanos(nanos);
    rpc::Status status;
    status.add_details()->PackFrom(retry);
    const auto api = ParseError(StatusError(14, "later", status.SerializeAsString()), false);
    EXPECT_EQ(api->Details().String(), "error details: retry in " + want + "\n") << seconds;
  }
}

// A target built from another pool's descriptor of the same type still takes the detail.
TEST(ErrDetails, ExtractIntoADynamicMessage) {
  testpb::CustomDetail custom;
  custom.set_note("dyn");
  rpc::Status status;
  status.add_details()->PackFrom(custom);
  const auto api = ParseError(StatusError(2, "x", status.SerializeAsString()), false);

  google::protobuf::FileDescriptorProto file;
  // Copying the file's description and building it again in an empty pool gives a descriptor with
  // the same full name but another address. The extraction therefore has to match types by name,
  // not by descriptor pointer.
  testpb::CustomDetail::descriptor()->file()->CopyTo(&file);
  google::protobuf::DescriptorPool pool;
  const auto* fd = pool.BuildFile(file);
  // BuildFile gives null when the file imports something the pool lacks, so this holds only while
  // the proto file has no imports.
  ASSERT_NE(fd, nullptr);
  google::protobuf::DynamicMessageFactory factory(&pool);
  // The message uses the factory and the pool, so it is declared after both and destroyed before
  // them.
  std::unique_ptr<google::protobuf::Message> target(
      factory.GetPrototype(pool.FindMessageTypeByName("halvane.apierror.testing.CustomDetail"))->New());
  EXPECT_FALSE(api->Details().ExtractProtoMessage(target.get()));
  EXPECT_EQ(target->ShortDebugString(), "note: \"dyn\"");
}

TEST(ParseError, AnAPIErrorParsedAgainKeepsWhatWasDecoded) {
  rpc::ErrorInfo info;
  info.set_reason("again");
  // The code is left unset in these bytes, yet the parsed status below has code 5: it comes from
  // the argument of StatusError, and the bytes supply the details.
  rpc::Status status;
  status.add_details()->PackFrom(info);
  const auto first = FromError(StatusError(5, "missing", status.SerializeAsString()));
  // An APIError is turned back into an error and wrapped once more, as happens when a caller
  // passes on an error that was already parsed.
  const base::Error form = base::Errorf("outer: %w", AsError(first));
  const auto second = FromError(form);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Reason(), "again");
  EXPECT_EQ(second->GRPCStatus().code, 5);
  // The new APIError wraps the outermost error it was given, not the status error that `first` was
  // made from.
  EXPECT_EQ(second->Unwrap(), form);
}

}  // namespace
}  // namespace cloud::transport::hurm::apierror
