/*
 * Serves the agent's SetUpSession call from a gRPC server inside the test process and lets a
 * session object decide each reply. A stream gets its own session from the factory; its loop
 * records a request, asks the session for an answer, writes it and possibly ends the stream. The
 * session either calls a function or drives an OpenSSL client handshake one request at a time. The
 * recorded requests and the half-close count are shared between gRPC's handler threads and the
 * test's thread, so both sit behind one mutex.
 */
#include "cloud/transport/ssa/testing/legacy/legacy_agent.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "cloud/transport/ssa/proto/ssa.grpc.pb.h"
#include "cloud/transport/ssa/testing/legacy/tls_peer.h"

namespace cloud::transport::ssa::testing::legacy {
namespace {

namespace pb = ::ssa::proto;

class Scripted final : public LegacySession {
 public:
  explicit Scripted(std::function<LegacyReply(int, const pb::SessionReq&)> script) : script_(std::move(script)) {}
  LegacyReply Answer(int index, const pb::SessionReq& req) override { return script_(index, req); }

 private:
  std::function<LegacyReply(int, const pb::SessionReq&)> script_;
};

// Reading a memory BIO removes the bytes, so each answer carries only what OpenSSL wrote since the
// last one. With 5000 bytes pending, the loop appends 4096, then 904, then stops when BIO_read
// returns no more.
std::string Drain(BIO* bio) {
  std::string out;
  char buf[4096];
  for (int n; (n = BIO_read(bio, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Hashes the certificate's DER encoding and returns the 32 raw digest bytes, not hex text.
std::string Sha256Der(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

class OpenSslClient final : public LegacySession {
 public:
  explicit OpenSslClient(OpenSslSessionOptions options) : options_(std::move(options)) {}

  // Request 0 builds the client and later requests feed it peer bytes; both then advance the
  // handshake as far as the available input allows. Request 0 must succeed first, since later ones
  // use the SSL object and BIOs it created.
  LegacyReply Answer(int index, const pb::SessionReq& req) override {
    std::string in;
    if (index == 0) {
      if (!req.has_client_start()) return Fail("the first request is not client_start");
      std::vector<int> codes(req.client_start().tls_ciphersuites().begin(), req.client_start().tls_ciphersuites().end());
      ctx_ = NewTlsContext(false, options_.ca, codes);
      if (!ctx_) return Fail("no context");
      ssl_.reset(SSL_new(ctx_.get()));
      rbio_ = BIO_new(BIO_s_mem());
      wbio_ = BIO_new(BIO_s_mem());
      // Ownership of both BIOs passes to the SSL object here, so they must not be freed
      // separately.
      SSL_set_bio(ssl_.get(), rbio_, wbio_);
      SSL_set_connect_state(ssl_.get());
      if (!req.client_start().target_name().empty()) {
        SSL_set_tlsext_host_name(ssl_.get(), req.client_start().target_name().c_str());
      }
    } else {
      if (!req.has_next()) return Fail("a later request is not next");
      in = req.next().in_bytes();
      if (!in.empty()) BIO_write(rbio_, in.data(), static_cast<int>(in.size()));
    }
    int r = SSL_do_handshake(ssl_.get());
    // WANT_READ is the normal pause: the empty read BIO means the peer must speak next. On request
    // 0 this happens right after the ClientHello is written.
    if (r != 1 && SSL_get_error(ssl_.get(), r) != SSL_ERROR_WANT_READ) {
      std::string errors;
      for (unsigned long e; (e = ERR_get_error()) != 0;) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        errors += buf;
      }
      LegacyReply reply;
      // Whatever OpenSSL wrote before giving up, such as an alert, is still passed on for the
      // peer.
      reply.resp.emplace().mutable_out_frames()->assign(Drain(wbio_));
      reply.resp->mutable_status()->set_code(1);
      reply.resp->mutable_status()->set_details("agent handshake failed: " + errors);
      return reply;
    }
    LegacyReply reply;
    pb::SessionResp& resp = reply.resp.emplace();
    resp.set_out_frames(Drain(wbio_));
    // Bytes behind the last handshake record stay in the read BIO and are not counted. If 1000
    // bytes came in and 200 are still pending, 800 are reported as consumed.
    resp.set_bytes_consumed(static_cast<std::uint32_t>(in.size() - BIO_ctrl_pending(rbio_)));
    if (options_.name_identity_in_answers) *resp.mutable_local_identity() = options_.local_identity;
    if (r == 1) {
      TrafficSecrets secrets = SecretsOf(ssl_.get());
      pb::SessionResult& result = *resp.mutable_result();
      result.set_application_protocol("grpc");
      *result.mutable_local_identity() = options_.local_identity;
      pb::SessionState& state = *result.mutable_state();
      state.set_tls_version(pb::TLS1_3);
      state.set_tls_ciphersuite(static_cast<pb::Ciphersuite>(SuiteCode(ssl_.get())));
      // Directions are the client's: it reads what the server encrypts, so the server's secret is
      // the incoming one. These are traffic secrets, from which record keys are still to be
      // derived.
      state.set_in_key(std::string(secrets.server.begin(), secrets.server.end()));
      state.set_out_key(std::string(secrets.client.begin(), secrets.client.end()));
      state.set_connection_id(options_.connection_id);
      // The get1 call returns a reference of our own, hence the X509_free below.
      if (X509* peer = SSL_get1_peer_certificate(ssl_.get())) {
        result.mutable_peer_identity()->set_hostname("localhost");
        result.set_peer_cert_fingerprint(Sha256Der(peer));
        X509_free(peer);
      }
    }
    return reply;
  }

 private:
  // Code 2 marks a request the session could not use, apart from code 1 for a failed handshake.
  // The end field stays unset, so the stream remains open.
  static LegacyReply Fail(const std::string& why) {
    LegacyReply reply;
    reply.resp.emplace().mutable_status()->set_code(2);
    reply.resp->mutable_status()->set_details(why);
    return reply;
  }

  OpenSslSessionOptions options_;
  SslCtxPtr ctx_;
  SslPtr ssl_;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;
};

}  // namespace

class LegacyAgent::Service final : public pb::SSAService::Service {
 public:
  explicit Service(LegacyAgent* agent) : agent_(agent) {}

  grpc::Status SetUpSession(grpc::ServerContext*,
                            grpc::ServerReaderWriter<pb::SessionResp, pb::SessionReq>* stream) override {
    std::unique_ptr<LegacySession> session = agent_->factory_();
    pb::SessionReq req;
    for (int index = 0; stream->Read(&req); ++index) {
      {
        // The lock is dropped before the session answers, so a slow script does not block
        // requests().
        std::lock_guard lock(agent_->mu_);
        agent_->requests_.push_back(req);
      }
      agent_->cv_.notify_all();
      LegacyReply reply = session->Answer(index, req);
      // Writing comes before the end check, so one reply can both send a message and finish the
      // stream.
      if (reply.resp && !stream->Write(*reply.resp)) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "write failed");
      if (reply.end) return *reply.end;
    }
    {
      // Reached only when Read finds no further request. Streams ended by a reply or by a failed
      // write are not counted.
      std::lock_guard lock(agent_->mu_);
      ++agent_->half_closes_;
    }
    agent_->cv_.notify_all();
    return grpc::Status::OK;
  }

 private:
  LegacyAgent* agent_;
};

LegacyAgent::LegacyAgent(SessionFactory factory)
    : factory_(std::move(factory)), service_(std::make_unique<Service>(this)) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free port, which BuildAndStart stores in port_ for address() to
  // use.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
}

LegacyAgent::~LegacyAgent() {
  // A deadline of now cancels open streams instead of waiting for their clients. It must happen
  // here in the body: the mutex, condition variable and request list are destroyed before server_,
  // and running handlers use them.
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
}

std::string LegacyAgent::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<pb::SessionReq> LegacyAgent::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The count covers the agent's whole life, so n is a total and not an increase since the last
// call. Returns false if kEventWait passes first.
bool LegacyAgent::AwaitHalfCloses(int n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kEventWait, [&] { return half_closes_ >= n; });
}

std::unique_ptr<LegacySession> ScriptedSession(std::function<LegacyReply(int, const pb::SessionReq&)> script) {
  return std::make_unique<Scripted>(std::move(script));
}

std::unique_ptr<LegacySession> OpenSslClientSession(OpenSslSessionOptions options) {
  return std::make_unique<OpenSslClient>(std::move(options));
}

}  // namespace cloud::transport::ssa::testing::legacy
