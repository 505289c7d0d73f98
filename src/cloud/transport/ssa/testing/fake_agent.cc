/*
 * Runs a gRPC server inside the test process and takes the messages of its one streaming method as
 * raw bytes. Each call gets a Session, which reads a request, passes it to Answer, writes the
 * reply if there is one, and then finishes or reads again. Answer and the sessions change the
 * shared records under mu_ and then signal cv_, on which the Await methods sleep. The last part
 * makes short-lived certificates with the openssl command and turns them into gRPC credentials.
 */
#include "cloud/transport/ssa/testing/fake_agent.h"

#include <grpcpp/security/credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cloud::transport::ssa::testing {
namespace {

namespace pb = ::ssa::proto::v2;

std::string ToString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const grpc::Slice& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// The slice copies the text and the buffer holds a reference to the slice, so the result may
// outlive `bytes`.
grpc::ByteBuffer ToBuffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// One SetUpSession call: read a request, answer it, read the next, until the client half-closes
// or the handler ends the stream.
class FakeAgent::Session final : public grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  // The buffers of a pending read or write must stay alive until its callback, which is why they
  // are members.
  explicit Session(FakeAgent* agent) : agent_(agent) {
    {
      std::lock_guard lock(agent_->mu_);
      ++agent_->opened_;
    }
    agent_->cv_.notify_all();
    StartRead(&in_);
  }

  // `ok` is also false when the call is cancelled during a read, so half_closes_ counts that too.
  // Finish is needed in either case, as OnDone does not run without it.
  void OnReadDone(bool ok) override {
    if (!ok) {
      {
        std::lock_guard lock(agent_->mu_);
        ++agent_->half_closes_;
      }
      agent_->cv_.notify_all();
      Finish(grpc::Status::OK);
      return;
    }
    AgentReply reply = agent_->Answer(ToString(in_));
    // Kept for Continue, which runs only after the write when there is an answer.
    end_ = reply.end;
    if (reply.resp) {
      out_ = ToBuffer(reply.resp->SerializeAsString());
      StartWrite(&out_);
      return;
    }
    Continue();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "write failed"));
      return;
    }
    Continue();
  }

  void OnCancel() override {
    {
      std::lock_guard lock(agent_->mu_);
      ++agent_->cancellations_;
    }
    agent_->cv_.notify_all();
  }

  void OnDone() override {
    {
      std::lock_guard lock(agent_->mu_);
      ++agent_->done_;
    }
    agent_->cv_.notify_all();
    // The session owns itself, and OnDone is the last callback of a call, so nothing may touch it
    // after this.
    delete this;
  }

 private:
  void Continue() {
    if (end_) {
      Finish(*end_);
    } else {
      StartRead(&in_);
    }
  }

  FakeAgent* agent_;
  grpc::ByteBuffer in_, out_;
  std::optional<grpc::Status> end_;
};

// The raw variant hands over undecoded byte buffers, which lets the agent keep requests exactly as
// received.
class FakeAgent::Service final : public pb::SSAService::WithRawCallbackMethod_SetUpSession<pb::SSAService::Service> {
 public:
  explicit Service(FakeAgent* agent) : agent_(agent) {}
  grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* SetUpSession(grpc::CallbackServerContext*) override {
    return new Session(agent_);
  }

 private:
  FakeAgent* agent_;
};

FakeAgent::FakeAgent(std::shared_ptr<grpc::ServerCredentials> creds, Handler handler)
    : handler_(std::move(handler)), service_(std::make_unique<Service>(this)) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port, which is stored in port_ when the server starts.
  builder.AddListeningPort("127.0.0.1:0", creds ? creds : grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
}

FakeAgent::~FakeAgent() {
  // A deadline of now cancels calls that are still open instead of waiting for clients to end
  // them.
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
}

std::string FakeAgent::address() const { return "127.0.0.1:" + std::to_string(port_); }

// The request is recorded before the handler runs, and the handler runs without the lock, so it
// may call the agent's own methods.
AgentReply FakeAgent::Answer(const std::string& wire) {
  Request request{wire, {}};
  request.parsed.ParseFromString(wire);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
  }
  cv_.notify_all();
  if (handler_) return handler_(request.parsed);
  AgentReply reply;
  reply.resp.emplace().mutable_status()->set_code(0);
  return reply;
}

std::vector<FakeAgent::Request> FakeAgent::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
int FakeAgent::streams_opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}
int FakeAgent::half_closes() const {
  std::lock_guard lock(mu_);
  return half_closes_;
}
int FakeAgent::cancellations() const {
  std::lock_guard lock(mu_);
  return cancellations_;
}
int FakeAgent::streams_done() const {
  std::lock_guard lock(mu_);
  return done_;
}

// The condition is evaluated with mu_ held, so the callers below read the fields directly; the
// locking accessors would block on the same mutex.
bool FakeAgent::Await(const std::function<bool()>& done) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kEventWait, done);
}
bool FakeAgent::AwaitRequests(std::size_t n) const {
  return Await([&] { return requests_.size() >= n; });
}
bool FakeAgent::AwaitHalfCloses(int n) const {
  return Await([&] { return half_closes_ >= n; });
}
bool FakeAgent::AwaitCancellations(int n) const {
  return Await([&] { return cancellations_ >= n; });
}
bool FakeAgent::AwaitStreamsDone(int n) const {
  return Await([&] { return done_ >= n; });
}

LocalCa MakeLocalCa() {
  namespace fs = std::filesystem;
  // The path is the same for each call within a process, so calls must follow one another.
  fs::path dir = fs::temp_directory_path() / ("ssa_local_ca_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::string d = dir.string();
  // Makes the authority, then the agent's key and signing request, then the signed certificate.
  // The steps are joined by "&&", so one failure fails the whole command and leaves the texts
  // empty.
  const std::string cmd =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj /CN=ssa-test-ca && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout agent.key -out agent.csr "
      "-subj /CN=ssa-test-agent && "
      "openssl x509 -req -in agent.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out agent.pem -days 2 "
      "-extfile ext.cnf";
  LocalCa ca;
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) {
    ca.ca_pem = ReadFile(dir / "ca.pem");
    ca.agent_cert_pem = ReadFile(dir / "agent.pem");
    ca.agent_key_pem = ReadFile(dir / "agent.key");
  }
  fs::remove_all(dir);
  return ca;
}

std::shared_ptr<grpc::ServerCredentials> AgentTlsCredentials(const LocalCa& ca) {
  grpc::SslServerCredentialsOptions options;
  options.pem_key_cert_pairs.push_back({ca.agent_key_pem, ca.agent_cert_pem});
  return grpc::SslServerCredentials(options);
}

std::shared_ptr<grpc::ChannelCredentials> ClientTlsCredentials(const LocalCa& ca) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = ca.ca_pem;
  return grpc::SslCredentials(options);
}

}  // namespace cloud::transport::ssa::testing
