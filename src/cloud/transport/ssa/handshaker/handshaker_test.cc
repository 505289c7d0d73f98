// The legacy handshaker against in-process legacy agents on loopback: one that runs a real
// OpenSSL TLS 1.3 client, with a real OpenSSL server as the peer, and scripted ones for the
// relay's rules and failures.
#include "cloud/transport/ssa/handshaker/handshaker.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/os/socket.h"
#include "cloud/transport/ssa/halfconn/halfconn.h"
#include "cloud/transport/ssa/testing/legacy/legacy_agent.h"
#include "cloud/transport/ssa/testing/legacy/tls_peer.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace cloud::transport::ssa::handshaker {
namespace {

namespace pb = ::ssa::proto;
namespace tls = testing::legacy;
using ::cloud::testing::ScopedEnv;
using tls::LegacyAgent;
using tls::LegacyReply;

// Made on first use and shared by the tests. It is never freed, so nothing depends on the order of
// destruction at exit.
const testing::LocalCa& Ca() {
  static const testing::LocalCa* ca = new testing::LocalCa(testing::MakeLocalCa());
  return *ca;
}

// The limit turns a stuck agent call into a test failure after 20 seconds. It works through the
// context given to the factory, because the handshake methods ignore theirs.
base::ContextPtr Bounded() { return base::WithTimeout(base::Background(), std::chrono::seconds(20)).first; }

// Creating a channel does not connect it. The handshaker's call waits until it is ready, so no
// separate wait is needed here.
std::shared_ptr<grpc::Channel> Dial(const LegacyAgent& agent) {
  return grpc::CreateChannel(agent.address(), grpc::InsecureChannelCredentials());
}

pb::Identity Host(const std::string& name) {
  pb::Identity id;
  id.set_hostname(name);
  return id;
}

// Both are 32 bytes, the length that suite 0 demands of a traffic secret; the failure test below
// shows a shorter one being refused. Different letters keep the two directions apart.
const std::string kInKey(32, 'i'), kOutKey(32, 'o');

// A finished session for suite 0 with the keys above.
pb::SessionResp Done(bool with_local_identity = true) {
  // The sequence numbers stay unset and read as 0, so records sealed for this session start at 0.
  // Passing false leaves out the local identity that SetUpSession insists on.
  pb::SessionResp resp;
  pb::SessionResult& result = *resp.mutable_result();
  result.set_application_protocol("grpc");
  if (with_local_identity) *result.mutable_local_identity() = Host("me.test");
  result.mutable_state()->set_tls_version(pb::TLS1_3);
  result.mutable_state()->set_in_key(kInKey);
  result.mutable_state()->set_out_key(kOutKey);
  return resp;
}

LegacyReply Reply(pb::SessionResp resp) { return {std::move(resp), std::nullopt}; }
// An empty string makes an answer with nothing for the peer. `consumed` counts from the front of
// the bytes in the request being answered.
LegacyReply Frames(const std::string& frames, std::uint32_t consumed = 0) {
  pb::SessionResp resp;
  resp.set_out_frames(frames);
  resp.set_bytes_consumed(consumed);
  return Reply(resp);
}

// A scripted agent answering request i with replies[i] (and ending the stream after the last).
LegacyAgent::SessionFactory Script(std::vector<LegacyReply> replies) {
  // Both lambdas hold their own copy of the replies, since they run after this function has
  // returned and each session starts the script again from its first entry.
  return [replies] {
    return tls::ScriptedSession([replies](int i, const pb::SessionReq&) {
      if (i < static_cast<int>(replies.size())) return replies[static_cast<std::size_t>(i)];
      // A request beyond the script ends the stream with an error, so a relay that sends too many
      // fails with a clear message instead of waiting.
      return LegacyReply{std::nullopt, grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "script ran out")};
    });
  };
}

// A socket pair: our end as a connection, the peer's as a socket the test drives.
struct Pipe {
  std::unique_ptr<netconn::Conn> ours;
  base::os::SocketHandle peer = base::os::kInvalidSocket;
  Pipe() {
    const auto fds = base::os::SocketPair().value();
    ours = netconn::NewSocketConn(fds.first);
    peer = fds.second;
    // Prepares the peer's end for the receive in PeerReceived that must not wait. The call gives
    // back an error, so false means success.
    EXPECT_FALSE(base::os::EnableDontWait(peer));
  }
  // Closes the test's end only; the other belongs to `ours`, or to the handshaker once a test has
  // moved it there.
  ~Pipe() { (void)base::os::CloseSocket(peer); }
  void PeerSends(std::string_view bytes) const { EXPECT_EQ(base::os::Send(peer, base::AsBytes(bytes)), bytes.size()); }
  // Closes one direction. Our end reads the bytes already sent and then the end of the stream, but
  // can still write to the peer.
  void PeerStopsSending() const { (void)base::os::Shutdown(peer, base::os::ShutdownHow::kWrite); }
  // Takes what is waiting in one receive of at most 65536 bytes and gives an empty string when
  // there is nothing. It does not wait, so it belongs after the handshake has returned.
  std::string PeerReceived() const {
    std::string out(1 << 16, '\0');
    const auto n = base::os::Recv(peer, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()),
                                  base::os::kDontWait);
    out.resize(n.value_or(0));
    return out;
  }
};

// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
// and null is returned. Callers must assert on the pointer before using it.
std::unique_ptr<Handshaker> Client(const LegacyAgent& agent, std::unique_ptr<netconn::Conn> conn,
                                   ClientHandshakerOptions opts = {}) {
  auto hs = NewClientHandshaker(Bounded(), Dial(agent), std::move(conn), agent.address(), std::move(opts));
  EXPECT_TRUE(hs.has_value()) << hs.error().message();
  return hs ? std::move(*hs) : nullptr;
}

std::unique_ptr<Handshaker> Server(const LegacyAgent& agent, std::unique_ptr<netconn::Conn> conn,
                                   ServerHandshakerOptions opts = {}) {
  auto hs = NewServerHandshaker(Bounded(), Dial(agent), std::move(conn), agent.address(), std::move(opts));
  EXPECT_TRUE(hs.has_value()) << hs.error().message();
  return hs ? std::move(*hs) : nullptr;
}

// Collects partial reads until n bytes are there. An error ends the loop early, and the short
// string then fails the caller's comparison.
std::string ReadExactly(netconn::Conn& conn, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    netconn::IoResult r = conn.Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()) + got, n - got));
    EXPECT_FALSE(r.err) << r.err.message();
    if (r.err) break;
    got += r.n;  // 0 for the server's session tickets
  }
  out.resize(got);
  return out;
}

// Runs the whole path once for each of the suites 0, 1 and 2. The agent holds the TLS client, the
// handshaker carries its bytes to the server, and the data afterwards travels over the record
// connection without the agent.
TEST(LegacyHandshakerTest, ClientHandshakeThroughAnOpenSslAgentReachesARealServer) {
  ASSERT_FALSE(Ca().ca_pem.empty()) << "openssl could not make the local CA";
  ScopedEnv token(tokenmanager::kAccessTokenEnvVar, "agent-token");
  for (int suite : {0, 1, 2}) {
    SCOPED_TRACE(suite);
    tls::TlsServer server(Ca(), {suite});
    LegacyAgent agent([] {
      tls::OpenSslSessionOptions options;
      options.ca = Ca();
      options.local_identity = Host("client.test");
      return tls::OpenSslClientSession(options);
    });
    ClientHandshakerOptions opts;
    opts.MinTLSVersion = opts.MaxTLSVersion = pb::TLS1_3;
    opts.TLSCiphersuites = {static_cast<pb::Ciphersuite>(suite)};
    opts.LocalIdentity = Host("client.test");
    // The port is needed to build the authority, but the agent must be given only "localhost", as
    // checked further down.
    opts.TargetName = base::Sprintf("localhost:%d", server.port());
    auto hs = Client(agent, netconn::NewSocketConn(server.Connect()), opts);
    ASSERT_TRUE(hs);
    auto done = hs->ClientHandshake(Bounded());
    ASSERT_TRUE(done.has_value()) << done.error().message();

    netconn::Conn& conn = *done->conn;
    // A TLS record holds at most 16384 bytes of plaintext, so 100000 bytes need at least seven.
    // This covers splitting on write and joining on read, while "ping" covers the short case.
    std::string big(100000, 'z');
    for (const std::string& data : {std::string("ping"), big}) {
      ASSERT_FALSE(conn.Write(base::AsBytes(data)).err);
      EXPECT_TRUE(ReadExactly(conn, data.size()) == data);
    }

    const authinfo::SSAAuthInfo& info = *done->auth_info;
    EXPECT_EQ(info.ApplicationProtocol(), "grpc");
    EXPECT_EQ(info.TLSVersion(), pb::TLS1_3);
    EXPECT_EQ(info.Ciphersuite(), suite);
    ASSERT_NE(info.LocalIdentity(), nullptr);
    EXPECT_EQ(info.LocalIdentity()->hostname(), "client.test");
    EXPECT_EQ(info.PeerCertFingerprint().size(), 32u);

    std::vector<pb::SessionReq> requests = agent.requests();
    // The opening request and at least one that relays the server's answer. How many there are in
    // total depends on how the reads fall.
    ASSERT_GE(requests.size(), 2u);
    const pb::ClientSessionStartReq& start = requests[0].client_start();
    EXPECT_EQ(start.target_name(), "localhost");
    ASSERT_EQ(start.application_protocols_size(), 1);
    EXPECT_EQ(start.application_protocols(0), "grpc");
    EXPECT_EQ(start.min_tls_version(), pb::TLS1_3);
    ASSERT_EQ(start.tls_ciphersuites_size(), 1);
    EXPECT_EQ(start.local_identity().hostname(), "client.test");
    EXPECT_TRUE(start.record_protocol_version().empty());
    // Tokens belong on each request, not just the first. The agent is set up with the same
    // identity the client asks for, so the expected name holds throughout.
    for (const pb::SessionReq& req : requests) {
      ASSERT_EQ(req.auth_mechanisms_size(), 1);
      EXPECT_EQ(req.auth_mechanisms(0).identity().hostname(), "client.test");
      EXPECT_EQ(req.auth_mechanisms(0).token(), "agent-token");
    }

    // The record connection is separate from the handshaker, so the agent's stream can be
    // half-closed while the connection is still open.
    EXPECT_FALSE(hs->Close());
    EXPECT_TRUE(agent.AwaitHalfCloses(1));
    std::ignore = conn.Close();  // ends the server's echo
  }
}

TEST(LegacyHandshakerTest, TargetNameIsSentWithoutItsPort) {
  // These cover the ways to split or not: a plain port, no port, a bracketed address, a bare IPv6
  // address that must stay whole, and an empty port.
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.2.3:8443", "10.1.2.3"}, {"example.test", "example.test"}, {"[::1]:443", "::1"},
      {"::1", "::1"},                {"host.test:", "host.test"},
  };
  for (const auto& [target, sent] : cases) {
    SCOPED_TRACE(target);
    // The first answer already carries the result, so the relay never reads from the peer and
    // exactly one request is made.
    LegacyAgent agent(Script({Reply(Done())}));
    Pipe pipe;
    ClientHandshakerOptions opts;
    opts.TargetName = target;
    auto hs = Client(agent, std::move(pipe.ours), opts);
    ASSERT_TRUE(hs);
    ASSERT_TRUE(hs->ClientHandshake(Bounded()).has_value());
    ASSERT_EQ(agent.requests().size(), 1u);
    EXPECT_EQ(agent.requests().at(0).client_start().target_name(), std::string(sent));
  }
}

TEST(LegacyHandshakerTest, MechanismsFollowTheTokenVariableAndTheSide) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    bool client;
    std::vector<std::string> identities;  // hostnames; for a client at most one
    std::vector<std::pair<std::string, std::string>> mechanisms;  // (hostname, token)
  };
  // An unset variable and an empty one differ: the first gives no mechanism, the second gives one
  // with an empty token. A side without identities still sends one mechanism, with no identity in
  // it.
  const Case cases[] = {
      {"no variable", std::nullopt, true, {"me.test"}, {}},
      {"no variable, server", std::nullopt, false, {"a.test"}, {}},
      {"client with identity", "t1", true, {"me.test"}, {{"me.test", "t1"}}},
      {"client without identity", "t1", true, {}, {{"", "t1"}}},
      {"empty token", "", true, {"me.test"}, {{"me.test", ""}}},
      {"server with two identities", "t2", false, {"a.test", "b.test"}, {{"a.test", "t2"}, {"b.test", "t2"}}},
      {"server without identities", "t2", false, {}, {{"", "t2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be in place before the handshaker is made, because the factory creates the token
    // manager.
    ScopedEnv token(tokenmanager::kAccessTokenEnvVar, c.token);
    LegacyAgent agent(Script({Reply(Done())}));
    Pipe pipe;
    std::unique_ptr<Handshaker> hs;
    if (c.client) {
      ClientHandshakerOptions opts;
      if (!c.identities.empty()) opts.LocalIdentity = Host(c.identities[0]);
      hs = Client(agent, std::move(pipe.ours), opts);
      ASSERT_TRUE(hs);
      ASSERT_TRUE(hs->ClientHandshake(Bounded()).has_value());
    } else {
      ServerHandshakerOptions opts;
      for (const std::string& id : c.identities) opts.LocalIdentities.push_back(Host(id));
      // A server reads from the peer before its first request, so the bytes have to be there
      // already. The client case needs none.
      pipe.PeerSends("client hello");
      hs = Server(agent, std::move(pipe.ours), opts);
      ASSERT_TRUE(hs);
      ASSERT_TRUE(hs->ServerHandshake(Bounded()).has_value());
    }
    std::vector<pb::SessionReq> requests = agent.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::pair<std::string, std::string>> got;
    for (const pb::AuthenticationMechanism& m : requests[0].auth_mechanisms()) {
      EXPECT_TRUE(m.has_token());
      // An absent identity has to be unset in the message, not present and empty.
      EXPECT_EQ(m.has_identity(), !m.identity().hostname().empty());
      got.emplace_back(m.identity().hostname(), m.token());
    }
    EXPECT_EQ(got, c.mechanisms);
  }
}

TEST(LegacyHandshakerTest, IdentityTheAgentNamesIsTheOnlyOneLaterRequestsAssert) {
  ScopedEnv token(tokenmanager::kAccessTokenEnvVar, "tok");
  pb::SessionResp naming;
  naming.set_out_frames("second flight");
  *naming.mutable_local_identity() = Host("chosen.test");
  // The second answer names the identity, so the first two requests still assert the old one and
  // only the third asserts the new one.
  LegacyAgent agent(Script({Frames("first flight"), Reply(naming), Reply(Done())}));
  Pipe pipe;
  pipe.PeerSends("answer one");
  pipe.PeerSends("answer two");  // may arrive with the first: then the relay reads no more
  // If both sends arrive in one read, the next read would otherwise wait for good. It now finds
  // the end of the stream, which the relay accepts because the answer before it had frames.
  pipe.PeerStopsSending();
  ClientHandshakerOptions opts;
  opts.LocalIdentity = Host("asked.test");
  auto hs = Client(agent, std::move(pipe.ours), opts);
  ASSERT_TRUE(hs);
  auto done = hs->ClientHandshake(Bounded());
  ASSERT_TRUE(done.has_value()) << done.error().message();
  std::vector<pb::SessionReq> requests = agent.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* expected[] = {"asked.test", "asked.test", "chosen.test"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i].auth_mechanisms_size(), 1) << i;
    EXPECT_EQ(requests[i].auth_mechanisms(0).identity().hostname(), expected[i]) << i;
  }
}

TEST(LegacyHandshakerTest, PeerThatClosedAfterItsLastBytesStillGetsTheAgentsFrames) {
  // The second answer consumes all of "abc". From then on each read finds the end of the stream,
  // and the relay goes on only because "more" and "finished" were just written to the peer.
  LegacyAgent agent(Script({Frames("hello"), Frames("more", 3), Frames("finished"), Reply(Done())}));
  Pipe pipe;
  pipe.PeerSends("abc");
  pipe.PeerStopsSending();
  auto hs = Client(agent, std::move(pipe.ours));
  ASSERT_TRUE(hs);
  auto done = hs->ClientHandshake(Bounded());
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(pipe.PeerReceived(), "hellomorefinished");
  std::vector<pb::SessionReq> requests = agent.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].next().in_bytes(), "abc");
  EXPECT_EQ(requests[2].next().in_bytes(), "");  // the end of the stream, after the agent took all
  EXPECT_EQ(requests[3].next().in_bytes(), "");
}

TEST(LegacyHandshakerTest, ServerKeepsWhatTheAgentDidNotConsumeInFrontOfTheNextBytes) {
  const std::string first(100, 'h');
  const std::string later = "twenty more bytes...";
  Pipe pipe;
  pipe.PeerSends(first);
  const base::os::SocketHandle peer = pipe.peer;
  LegacyAgent agent([&] {
    return tls::ScriptedSession([&, peer](int i, const pb::SessionReq& req) {
      if (i == 0) {
        EXPECT_EQ(req.server_start().in_bytes().size(), 100u);
        // Sent from inside the agent's handler, when the server's first read is already over. Sent
        // earlier, the bytes could join the first 100 and spoil the size check.
        EXPECT_EQ(base::os::Send(peer, base::AsBytes(later)), later.size());
        // Consumes 60 of the 100 bytes, so 40 stay behind; with the 20 just sent, the next request
        // must hold 60.
        return Frames("", 60);
      }
      EXPECT_EQ(req.next().in_bytes(), first.substr(60) + later);
      pb::SessionResp done = Done();
      // Takes everything, so nothing is left over for the record connection.
      done.set_bytes_consumed(static_cast<std::uint32_t>(req.next().in_bytes().size()));
      return Reply(done);
    });
  });
  auto hs = Server(agent, std::move(pipe.ours));
  ASSERT_TRUE(hs);
  auto done = hs->ServerHandshake(Bounded());
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(agent.requests().size(), 2u);
}

TEST(LegacyHandshakerTest, BytesAfterTheHandshakeReachTheRecordConnection) {
  // The peer's last handshake bytes and its first record arrive together; the agent consumes
  // only the former.
  auto sealer = halfconn::SSAHalfConnection::New(0, base::AsBytes(kInKey), 0);
  ASSERT_TRUE(sealer.has_value());
  // A TLS record header: type 23 for application data, version bytes 3 and 3, and a length of 22
  // in two bytes.
  base::Bytes header = {23, 3, 3, 0, 6 + 16};  // "early", its type byte, the tag
  base::Bytes record = header;
  // Sealed with the inbound secret, since the peer's outgoing records are the ones we read. The
  // header is authenticated along with the text, and its sequence number 0 matches the unset one
  // in the result.
  ASSERT_FALSE((*sealer)->Encrypt(record, base::AsBytes(std::string_view("early\x17", 6)), header));
  Pipe pipe;
  pipe.PeerSends("finished" + std::string(base::AsString(record)));
  pb::SessionResp done = Done();
  // "finished" is 8 bytes and the sealed record 27, so of the 35 bytes read the last 27 must reach
  // the record connection.
  done.set_bytes_consumed(8);
  LegacyAgent agent(Script({Reply(done)}));
  auto hs = Server(agent, std::move(pipe.ours));
  ASSERT_TRUE(hs);
  auto result = hs->ServerHandshake(Bounded());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // No more bytes can come, so if the leftover record had been dropped the read below would meet
  // the end of the stream instead of waiting.
  pipe.PeerStopsSending();
  EXPECT_EQ(ReadExactly(*result->conn, 5), "early");
}

TEST(LegacyHandshakerTest, FailuresOfTheAgentThePeerAndTheResult) {
  pb::SessionResp refused;
  refused.mutable_status()->set_code(7);
  refused.mutable_status()->set_details("agent refused: no such identity");
  pb::SessionResp bad_keys = Done();
  // Five bytes in place of 32; the expected message repeats that count.
  bad_keys.mutable_result()->mutable_state()->set_in_key("short");
  pb::SessionResp tls12 = Done();
  tls12.mutable_result()->mutable_state()->set_tls_version(pb::TLS1_2);
  struct Case {
    const char* name;
    bool server;
    const char* peer_sends;  // before the handshake, then the peer stops sending
    std::vector<LegacyReply> replies;
    const char* error;
  };
  // The two over-consumption cases go one byte too far: 4 claimed of "abc" in the relay, and 11
  // claimed of the 10 bytes in a server's opening request. The last case has no replies because
  // the handshake fails before a request is made.
  const Case cases[] = {
      {"non-zero status", false, "", {Reply(refused)}, "agent refused: no such identity"},
      {"non-zero status later", false, "x", {Frames("hi"), Reply(refused)}, "agent refused: no such identity"},
      {"result without local identity", false, "", {Reply(Done(false))},
       "local identity must be populated in session result"},
      {"silent peer, nothing to send", false, "", {Frames("")},
       "peer is not responding and re-connection should be attempted"},
      {"over-consumption in the relay", false, "abc", {Frames("hi"), Frames("", 4)},
       "handshaker service consumed bytes value is out-of-bounds"},
      {"over-consumption of the first bytes", true, "0123456789", {Frames("", 11)},
       "handshaker service consumed bytes value is out-of-bounds"},
      {"secret of the wrong size", false, "", {Reply(bad_keys)},
       "failed to create inbound half connection: supplied traffic secret must be 32 bytes, given: 5 bytes"},
      {"TLS 1.2 session", false, "", {Reply(tls12)}, "TLS version must be TLS 1.3"},
      {"peer gone before the server's first read", true, "", {}, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyAgent agent(Script(c.replies));
    Pipe pipe;
    if (*c.peer_sends) pipe.PeerSends(c.peer_sends);
    // With the peer's sending side closed, no read can block: it gives the bytes sent above or the
    // end of the stream.
    pipe.PeerStopsSending();
    std::unique_ptr<Handshaker> hs = c.server ? Server(agent, std::move(pipe.ours)) : Client(agent, std::move(pipe.ours));
    ASSERT_TRUE(hs);
    auto done = c.server ? hs->ServerHandshake(Bounded()) : hs->ClientHandshake(Bounded());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), c.error);
  }
}

TEST(LegacyHandshakerTest, AgentEndingTheStreamIsTheCallsError) {
  // The agent gives a status instead of an answer, so the handshaker's read fails and the error
  // has to come from how the call ended.
  LegacyAgent agent(Script({LegacyReply{std::nullopt, grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent is gone")}}));
  Pipe pipe;
  auto hs = Client(agent, std::move(pipe.ours));
  ASSERT_TRUE(hs);
  auto done = hs->ClientHandshake(Bounded());
  ASSERT_FALSE(done.has_value());
  // Looks only for the agent's own words, so the test does not depend on how the rest of the error
  // is phrased.
  EXPECT_NE(done.error().message().find("agent is gone"), std::string::npos) << done.error().message();
}

TEST(LegacyHandshakerTest, EachSideRefusesTheOtherSidesHandshake) {
  // No replies are needed, because both calls must be refused before they touch the peer or the
  // agent.
  LegacyAgent agent(Script({}));
  Pipe client_pipe, server_pipe;
  auto client = Client(agent, std::move(client_pipe.ours));
  auto server = Server(agent, std::move(server_pipe.ours));
  ASSERT_TRUE(client && server);
  auto wrong = client->ServerHandshake(Bounded());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "only handshakers created using NewServerHandshaker can perform a server-side handshake");
  wrong = server->ClientHandshake(Bounded());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "only handshakers created using NewClientHandshaker can perform a client-side handshake");
  // Both streams are open by now, but the wrong calls must not have sent anything on them.
  EXPECT_TRUE(agent.requests().empty());
}

}  // namespace
}  // namespace cloud::transport::ssa::handshaker
