/*
 * Runs the activation flow against fakes: an in-memory object store, a key service that decrypts
 * with a test RSA key, and a gRPC server on loopback in the appliance's part. The fixture plugs
 * them into the flow's dependencies, and the cloud fakes and the verify step write to one shared
 * event list, so a test can check the order of calls as well as the outcome. A test arranges
 * stored objects, paths or faults first, then runs the flow, then reads console text, logs, saved
 * keys and reports. What the server's handlers touch is guarded by a mutex.
 */
#include "offline/external/attest/client/activation.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/eof.h"
#include "base/flag/cell.h"
#include "cloud/storage/names.h"
#include "crypto/rsa_oaep_decrypt.h"
#include "offline/external/attest/client/connect.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/serve_for_test.h"

namespace offline::external::attest::client {
namespace {

namespace pb = proto::pb;
namespace storage = cloud::storage;

// A file that cannot be opened gives an empty string, not a failure, so a missing test file shows
// up later, as a key that does not parse or an object without bytes. Binary mode keeps the wrapped
// keys' bytes unchanged.
std::string ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/offline/external/attest/testdata/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
base::Bytes ToBytes(const std::string& s) { return base::Bytes(s.begin(), s.end()); }

// What the fakes were asked, in order.
using Events = std::vector<std::string>;

// Serves its own copy of one object's bytes, but writes to the fixture's event list by reference,
// so the list has to outlive it.
class FakeReader final : public storage::Reader {
 public:
  FakeReader(base::Bytes data, std::string name, Events& events)
      : data_(std::move(data)), name_(std::move(name)), events_(events) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // The end is reported by a call of its own, after the last bytes went out: with a large enough
    // buffer, 250 bytes arrive as 100, 100 and 50, and the fourth call returns the EOF error. An
    // empty object gives EOF at once.
    if (pos_ == data_.size()) return base::Fail(base::kErrEOF);
    // Small chunks, so that reading to the end takes several calls.
    const std::size_t n = std::min({buf.size(), data_.size() - pos_, std::size_t{100}});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  base::Error Close() override {
    // The path is in the event so that a test can see a reader closed before the next object is
    // opened.
    events_.push_back("close reader " + name_);
    return base::Error();
  }

 private:
  base::Bytes data_;
  std::size_t pos_ = 0;
  std::string name_;
  Events& events_;
};

// An object store holding "bucket/object" -> bytes.
class FakeStorage final : public storage::Client {
 public:
  // Takes the objects by value, so a client serves the contents as they were when it was created.
  FakeStorage(std::map<std::string, base::Bytes> objects, Events& events)
      : objects_(std::move(objects)), events_(events) {}

  // Refers back to the store for its objects and event list, so a handle must not outlive the
  // store that made it.
  class ObjectAt final : public storage::ObjectHandle {
   public:
    ObjectAt(FakeStorage& store, std::string bucket, std::string name)
        : store_(store), bucket_(std::move(bucket)), name_(std::move(name)) {}
    base::Result<std::unique_ptr<storage::Reader>> NewRangeReader(const base::ContextPtr&, std::int64_t offset,
                                                                  std::int64_t length) override {
      // The check comes before the event: a refused bucket or object name leaves no "open" entry,
      // while a well-formed name of a missing object leaves one. The expected tails of the failing
      // cases depend on this difference.
      if (base::Error err = storage::CheckRead(bucket_, name_, offset, length)) return base::Fail(err);
      const std::string path = bucket_ + "/" + name_;
      store_.events_.push_back("open " + path);
      auto it = store_.objects_.find(path);
      if (it == store_.objects_.end()) return base::Fail(base::Error("storage: object doesn't exist"));
      // Offset and length matter only to the check above; the reader serves the whole object.
      return std::make_unique<FakeReader>(it->second, path, store_.events_);
    }

   private:
    FakeStorage& store_;
    std::string bucket_, name_;
  };
  class BucketAt final : public storage::BucketHandle {
   public:
    BucketAt(FakeStorage& store, std::string name) : store_(store), name_(std::move(name)) {}
    // Making a handle never fails; a missing object is noticed only when a reader is asked for.
    std::unique_ptr<storage::ObjectHandle> Object(const std::string& name) override {
      return std::make_unique<ObjectAt>(store_, name_, name);
    }

   private:
    FakeStorage& store_;
    std::string name_;
  };

  std::unique_ptr<storage::BucketHandle> Bucket(const std::string& name) override {
    return std::make_unique<BucketAt>(*this, name);
  }
  base::Error Close() override {
    events_.push_back("close storage");
    return base::Error();
  }

 private:
  std::map<std::string, base::Bytes> objects_;
  Events& events_;
};

// What the key-management service does at one call (1-based): fail, or answer `plaintext`.
struct KmsFault {
  // Calls are counted from 1, so the default 0 matches none and means no fault.
  int call = 0;
  std::optional<base::Bytes> plaintext;  // none: the call fails
};

// A key-management service holding one RSA key version, with at most one fault.
class FakeKms final : public KmsClient {
 public:
  FakeKms(crypto::PrivateKey key, KmsFault fault, Events& events)
      : key_(std::move(key)), fault_(std::move(fault)), events_(events) {}
  base::Result<base::Bytes> AsymmetricDecrypt(const base::ContextPtr&, const std::string& name,
                                              base::ByteView ciphertext) override {
    events_.push_back("decrypt " + name);
    // The count goes up before the comparison, so the first decrypt is call 1. A faulted call
    // skips both the name check and the real decryption: with call = 2 the first key is unwrapped
    // properly and the second gets the fault.
    if (++calls_ == fault_.call) {
      if (fault_.plaintext) return *fault_.plaintext;
      return base::Fail(base::Error("kms: permission denied"));
    }
    // The name must match exactly. The appliance's answer has white space around the path, so a
    // run succeeds only if the flow trims it first.
    if (name != kKeyPath) return base::Fail(base::Error("kms: key not found"));
    // Padding and hash have to agree with the way the wrapped test files were made: RSA-OAEP with
    // SHA-256, for this key.
    return crypto::RsaOaepDecrypt(key_, crypto::Hash::kSha256, ciphertext);
  }
  base::Error Close() override {
    events_.push_back("close kms");
    return base::Error();
  }

  static constexpr const char* kKeyPath =
      "projects/p/locations/global/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1";

 private:
  crypto::PrivateKey key_;
  KmsFault fault_;
  int calls_ = 0;
  Events& events_;
};

// A fake appliance on loopback answering the activation calls and the report, and recording them.
class ActivationTest : public ::testing::Test {
 protected:
  std::string ip_;

  // The handlers are registered and the answers filled in before the server starts, so the first
  // call already finds both. The channel is opened only once the server is known to be serving.
  void SetUp() override {
    auto key = crypto::PrivateKey::ParsePem(ReadTestFile("kms_wrapping_key.TEST-ONLY.pem"));
    ASSERT_TRUE(key.has_value()) << key.error().message();
    Reset();

    using PathsHandler = proto::GrpcMethodHandler<pb::GetActivationKeyPathsRequest, pb::GetActivationKeyPathsResponse>;
    using SaveHandler = proto::GrpcMethodHandler<pb::SaveActivationKeysRequest, pb::SaveActivationKeysResponse>;
    using ReportHandler = proto::GrpcMethodHandler<pb::SaveReportRequest, pb::SaveReportResponse>;
    // The setter returns an error that is false on success, hence ASSERT_FALSE. The handlers take
    // mu_ because they share the answers and the records with the test.
    ASSERT_FALSE(appliance_.SetMethodHandler(
        "GetActivationKeyPaths", PathsHandler([this](const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&) {
          std::lock_guard l(mu_);
          ++path_calls_;
          // The reply is a copy made under the lock, so a test can change paths_ between two runs.
          return base::Result<pb::GetActivationKeyPathsResponse>(paths_);
        })));
    ASSERT_FALSE(appliance_.SetMethodHandler(
        "SaveActivationKeys", SaveHandler([this](const base::ContextPtr&, const pb::SaveActivationKeysRequest& req) {
          std::lock_guard l(mu_);
          saved_.push_back(req);
          return base::Result<pb::SaveActivationKeysResponse>(pb::SaveActivationKeysResponse());
        })));
    ASSERT_FALSE(appliance_.SetMethodHandler(
        "SaveReport", ReportHandler([this](const base::ContextPtr&, const pb::SaveReportRequest& req) {
          std::lock_guard l(mu_);
          reports_.push_back(req);
          return base::Result<pb::SaveReportResponse>(pb::SaveReportResponse());
        })));
    // A random address that another process serves already is left for the next one.
    for (int tries = 0; !(server_ && server_->serving()) && tries < 10; ++tries) {
      ip_ = RandomLoopbackAddress();
      server_ = std::make_unique<proto::TestServer>(&appliance_, Target(ip_));
    }
    // Ten addresses without success end the set-up here, before a channel is opened to a server
    // that does not serve.
    ASSERT_TRUE(server_->serving());
    auto channel = ClientConn(base::Background(), Target(ip_));
    ASSERT_TRUE(channel.has_value()) << channel.error().message();
    client_ = proto::NewRemoteAttestationClient(*channel, std::string(proto::kFullServiceName));

    // Log lines now go through writer_ into logs_. As the writer buffers, flush_ has to run before
    // logs_ is read.
    flush_ = *common::log::SetSinkToBuffer(writer_);
    // The options point at the cells rather than holding their values, so a test that stores true
    // in v_ needs no new options.
    options_.v = &v_;
    options_.activation = &activation_;
    activation_.Store(true);

    // The factory runs during the activation, not here, so it sees objects_ as the test arranged
    // it.
    deps_.cloud.new_storage = [this](const base::ContextPtr&) -> base::Result<std::unique_ptr<storage::Client>> {
      events_.push_back("new storage");
      return std::make_unique<FakeStorage>(objects_, events_);
    };
    // Copies of this lambda share one key through the shared pointer. Each client still gets a key
    // of its own, made by encoding the shared one as PKCS #8 and parsing the result.
    deps_.cloud.new_kms = [this, key = std::make_shared<crypto::PrivateKey>(std::move(*key))](
                              const base::ContextPtr&) -> base::Result<std::unique_ptr<KmsClient>> {
      // Recorded before the fault is looked at, so a failed creation also leaves "new kms" in the
      // list, but no "close kms" after it.
      events_.push_back("new kms");
      if (kms_error_) return base::Fail(kms_error_);
      auto copy = crypto::PrivateKey::ParsePkcs8(key->MarshalPkcs8());
      return std::make_unique<FakeKms>(std::move(*copy), kms_fault_, events_);
    };
    // An empty verify_error_ means the appliance passed; a test makes it an impostor by setting an
    // error.
    deps_.verify_appliance = [this](const RunEnv&) {
      events_.push_back("verify");
      return verify_error_;
    };
    // Flushes first, or the last buffered lines would be absent from the report. The request goes
    // through the real client to the loopback server, whose handler adds it to reports_.
    deps_.send_report = [](const RunEnv& env, pb::AttestationResult result) {
      EXPECT_FALSE(env.flush());
      pb::SaveReportRequest req;
      req.set_logs(std::string(env.logs.Contents()));
      req.set_attestation_result(result);
      EXPECT_TRUE(env.client.SaveReport(env.ctx, req).has_value());
    };
    // A fixed marker instead of fetched logs lets the tests check where the server logs appear in
    // the console text.
    deps_.print_server_logs = [](const RunEnv& env) { env.console.Print("<server logs>\n"); };
  }
  // The sink goes back to stdout while writer_ and logs_ still exist; otherwise later log lines
  // would go to destroyed members. The server stops here too, before the handlers' data is
  // destroyed.
  void TearDown() override {
    common::log::SetSinkToStdout();
    server_.reset();
  }

  // The store, the appliance's answers and the records as at the start of a test.
  void Reset() {
    // Locked because the server may already be running: the table-driven test calls this before
    // each case. It leaves v_ and the log buffer alone, so log text can carry over between cases.
    std::lock_guard l(mu_);
    objects_ = {
        {"my-bucket/exports/job1/gocryptfs_encrypted_export_key", ToBytes(ReadTestFile("dek_gocryptfs.wrapped"))},
        {"my-bucket/exports/job1/dmcrypt_encrypted_export_key", ToBytes(ReadTestFile("dek_dmcrypt.wrapped"))}};
    // The white space around both paths is deliberate input: the key service must be asked for the
    // bare key path, and the objects must be looked up under "my-bucket/exports/job1/" without the
    // spaces.
    paths_.set_cmek_key_path(std::string(" ") + FakeKms::kKeyPath + "\n");
    paths_.set_encrypted_dek_key_path(" my-bucket/exports/job1/ ");
    path_calls_ = 0;
    saved_.clear();
    reports_.clear();
    events_.clear();
    out_.str("");
    verify_error_ = kms_error_ = base::Error();
    kms_fault_ = {};
  }

  // Runs the flow once with the fixture's console and options, then flushes, so that Logs() holds
  // what was written up to the end of the run.
  FlowOutcome Activate() {
    const RunEnv env{.ctx = base::Background(), .client = *client_, .logs = logs_, .flush = flush_,
                     .console = console_, .options = options_};
    FlowOutcome out = RunActivation(env, deps_);
    EXPECT_FALSE(flush_());
    return out;
  }
  std::string Logs() const { return std::string(logs_.Contents()); }

  std::istringstream in_;
  std::ostringstream out_;
  // Built from the two streams declared above it, and destroyed before them; writer_ and logs_
  // below follow the same order.
  Console console_{in_, out_};
  base::flag::Cell<bool> v_{false}, activation_{false};
  Options options_{};
  common::log::MemoryBuffer logs_;
  common::log::BufferedWriter writer_{logs_};
  common::log::FlushFunc flush_;
  ActivationDeps deps_;
  // Written by the cloud fakes and the step lambdas without taking mu_; the appliance's handlers
  // must therefore keep out of it.
  Events events_;
  std::map<std::string, base::Bytes> objects_;
  base::Error verify_error_, kms_error_;
  KmsFault kms_fault_;

  // Guards the four members below, which the handlers use while a test is running.
  std::mutex mu_;
  pb::GetActivationKeyPathsResponse paths_;
  int path_calls_ = 0;
  std::vector<pb::SaveActivationKeysRequest> saved_;
  std::vector<pb::SaveReportRequest> reports_;

  // The server gets a pointer to this object, so it is declared first and outlives server_.
  proto::UnimplementedRemoteAttestationServer appliance_;
  std::unique_ptr<proto::TestServer> server_;
  std::unique_ptr<proto::RemoteAttestationClient> client_;
};

// The expected events fix the order: verification before any cloud client, each reader closed
// before the next object is opened, both objects fetched before the first decrypt, and the store
// closed before the key service.
TEST_F(ActivationTest, SuccessHandsTheClearKeysToTheApplianceAndLogsNeither) {
  FlowOutcome out = Activate();
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(out.report_sent);
  EXPECT_EQ(out_.str(), "\nFerrovault Activation Status: Succeeded\n");
  const std::string gocryptfs = ReadTestFile("dek_gocryptfs.clear"), dmcrypt = ReadTestFile("dek_dmcrypt.clear");
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].dek_gocryptfs(), gocryptfs);
  EXPECT_EQ(saved_[0].dek_dmcrypt(), dmcrypt);
  EXPECT_TRUE(reports_.empty());  // the entry point sends it
  const std::string kms = std::string("decrypt ") + FakeKms::kKeyPath;
  EXPECT_EQ(events_, (Events{"verify", "new storage", "new kms",
                             "open my-bucket/exports/job1/gocryptfs_encrypted_export_key",
                             "close reader my-bucket/exports/job1/gocryptfs_encrypted_export_key",
                             "open my-bucket/exports/job1/dmcrypt_encrypted_export_key",
                             "close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, kms,
                             "close storage", "close kms"}));
  EXPECT_NE(Logs().find("Ferrovault activation succeeded"), std::string::npos);
  // These two checks also catch a missing or empty .clear file: searching for an empty string
  // finds it at position 0, not npos.
  EXPECT_EQ(Logs().find(gocryptfs), std::string::npos);
  EXPECT_EQ(Logs().find(dmcrypt), std::string::npos);
}

// The keys are on the appliance, but the customer never saw the success: a failure, reported.
TEST_F(ActivationTest, SuccessThatCannotBeShownIsAFailure) {
  std::ostream closed(nullptr);  // refuses every write
  // The console's third stream is where the verdict has to appear once the normal output has
  // refused it.
  std::ostringstream err;
  Console console(in_, closed, err);
  // Built by hand because Activate() would use the fixture's working console.
  const RunEnv env{.ctx = base::Background(), .client = *client_, .logs = logs_, .flush = flush_,
                   .console = console, .options = options_};
  FlowOutcome out = RunActivation(env, deps_);
  EXPECT_EQ(out.status, 1);
  // The report went out although v_ is off, unlike other failures without -v, which leave it to
  // the entry point.
  EXPECT_TRUE(out.report_sent);
  // The keys had been handed over before the display failed, and the failure status does not take
  // them back.
  EXPECT_EQ(saved_.size(), 1u);
  EXPECT_EQ(err.str(), "\nFerrovault Activation Status: Failed\nERROR: The result could not be shown: writing to the "
                       "console: the output refused the text\n");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].attestation_result(), pb::ATTESTATION_RESULT_FAILURE);
  EXPECT_NE(reports_[0].logs().find("Showing the result failed"), std::string::npos);
}

TEST_F(ActivationTest, PrefixAndObjectNameAreJoinedAsGiven) {
  // With nothing after the slash the prefix is empty, so the object name is the bare file name,
  // with no slash in front.
  paths_.set_encrypted_dek_key_path("my-bucket/");
  objects_ = {{"my-bucket/gocryptfs_encrypted_export_key", ToBytes(ReadTestFile("dek_gocryptfs.wrapped"))},
              {"my-bucket/dmcrypt_encrypted_export_key", ToBytes(ReadTestFile("dek_dmcrypt.wrapped"))}};
  EXPECT_EQ(Activate().status, 0);
  // Entries 0 to 2 are the verification and the two new clients; entry 4 is the close of the first
  // reader, which puts the second open at 5.
  EXPECT_EQ(events_[3], "open my-bucket/gocryptfs_encrypted_export_key");
  EXPECT_EQ(events_[5], "open my-bucket/dmcrypt_encrypted_export_key");
  EXPECT_EQ(saved_.size(), 1u);
}

// An appliance that fails verification is never asked for key paths and gets no key.
TEST_F(ActivationTest, ImpostorIsNeverAskedForKeyPaths) {
  verify_error_ = base::Error("challenge failed: wrong secret");
  // With -v on, the flow prints the ERROR line and sends the report itself.
  v_.Store(true);
  FlowOutcome out = Activate();
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.report_sent);
  EXPECT_EQ(path_calls_, 0);
  EXPECT_TRUE(saved_.empty());
  // The list ends at the verification: no cloud client was even created for an appliance that
  // failed it.
  EXPECT_EQ(events_, Events{"verify"});
  EXPECT_EQ(out_.str(),
            "\nFerrovault Activation Status: Failed\n"
            "ERROR: Failed verifying the appliance before activation: challenge failed: wrong secret\n"
            "--- Attempting to send client logs to appliance ---\n"
            "--- Client log send attempt finished ---\n"
            "<server logs>\n"
            "\nFor assistance, please contact the Ferrovault support team.\n");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].attestation_result(), pb::ATTESTATION_RESULT_FAILURE);
}

// Each failing step: the ERROR line with -v, nothing saved, the clients closed in order.
TEST_F(ActivationTest, FailingStepsSendTheFailureReportWithVerbose) {
  struct Case {
    std::string name;
    // Runs after Reset() and with mu_ held, so it can change paths_ freely but must not lock mu_
    // itself; the mutex is not recursive.
    std::function<void()> arrange;
    std::string error_line;
    // Compared with the end of the event list only. A case goes back just far enough to show which
    // step was the last and which clients were closed: after a failed key client, "close storage"
    // stands alone.
    Events events_tail;
  };
  const std::string kms = std::string("decrypt ") + FakeKms::kKeyPath;
  const std::vector<Case> cases = {
      {"kms client", [this] { kms_error_ = base::Error("no credentials"); },
       "ERROR: Failed creating HWNX clients: no credentials\n", {"new kms", "close storage"}},
      {"no slash", [this] { paths_.set_encrypted_dek_key_path(" my-bucket "); },
       "ERROR: Failed splitting DEK keys bucket path: failed splitting DEK keys bucket path: my-bucket\n",
       {"new kms", "close storage", "close kms"}},
      // The appliance's path reaches the ERROR line through the printable filter only.
      {"path painting a verdict",
       [this] { paths_.set_encrypted_dek_key_path("my-bucket\x1b[2J\nFerrovault Activation Status: Succeeded"); },
       "ERROR: Failed splitting DEK keys bucket path: failed splitting DEK keys bucket path: "
       "my-bucket?[2J?Ferrovault Activation Status: Succeeded\n",
       {"new kms", "close storage", "close kms"}},
      {"first object missing",
       [this] { objects_.erase("my-bucket/exports/job1/gocryptfs_encrypted_export_key"); },
       "ERROR: Failed retrieving encrypted DEK keys from bucket my-bucket/exports/job1/: fetching gocrypt file: unable "
       "to get the reader for the object exports/job1/gocryptfs_encrypted_export_key : storage: object doesn't "
       "exist\n",
       {"new kms", "open my-bucket/exports/job1/gocryptfs_encrypted_export_key", "close storage", "close kms"}},
      {"empty bucket", [this] { paths_.set_encrypted_dek_key_path("/exports/"); },
       "ERROR: Failed retrieving encrypted DEK keys from bucket /exports/: fetching gocrypt file: storage: bucket "
       "name is empty\n",
       {"new kms", "close storage", "close kms"}},
      {"dot-dot prefix", [this] { paths_.set_encrypted_dek_key_path("my-bucket/../other/"); },
       "ERROR: Failed retrieving encrypted DEK keys from bucket my-bucket/../other/: fetching gocrypt file: storage: "
       "object name \"../other/gocryptfs_encrypted_export_key\" is not valid\n",
       {"new kms", "close storage", "close kms"}},
      {"oversized object",
       [this] {
         // One byte over the limit: 65537 bytes for the 65536 in the expected message. The reader
         // gives at most 100 bytes at a time, so the limit has to hold for the running total, not
         // for a single read.
         objects_["my-bucket/exports/job1/dmcrypt_encrypted_export_key"] = base::Bytes(kMaxWrappedKeyBytes + 1);
       },
       "ERROR: Failed retrieving encrypted DEK keys from bucket my-bucket/exports/job1/: fetching dmcrypt file: error "
       "occurred while reading from object : object is larger than 65536 bytes\n",
       {"new kms", "open my-bucket/exports/job1/gocryptfs_encrypted_export_key",
        "close reader my-bucket/exports/job1/gocryptfs_encrypted_export_key",
        "open my-bucket/exports/job1/dmcrypt_encrypted_export_key",
        "close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", "close storage", "close kms"}},
      {"first decrypt fails", [this] { kms_fault_.call = 1; },
       "ERROR: Failed decrypting encrypted DEK keys: kms: permission denied\n",
       {"close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, "close storage", "close kms"}},
      {"second decrypt fails", [this] { kms_fault_.call = 2; },
       "ERROR: Failed decrypting encrypted DEK keys: kms: permission denied\n",
       {"close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, kms, "close storage", "close kms"}},
      // A key the appliance could not use is never handed over.
      {"empty gocryptfs key", [this] { kms_fault_ = {.call = 1, .plaintext = base::Bytes()}; },
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned an empty gocryptfs key\n",
       {"close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, "close storage", "close kms"}},
      {"short gocryptfs key", [this] { kms_fault_ = {.call = 1, .plaintext = base::Bytes(31, 7)}; },
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned a gocryptfs key of 31 "
       "bytes, not 32\n",
       {"close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, "close storage", "close kms"}},
      {"empty dmcrypt key", [this] { kms_fault_ = {.call = 2, .plaintext = base::Bytes()}; },
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned an empty dmcrypt key\n",
       {"close reader my-bucket/exports/job1/dmcrypt_encrypted_export_key", kms, kms, "close storage", "close kms"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the case is arranged, because it clears faults and restores objects and paths;
    // the other way round it would undo the arrangement.
    Reset();
    v_.Store(true);
    {
      // The lock ends with this block. Held during Activate(), it would block the handler that
      // answers the key paths, and the flow would wait for that answer.
      std::lock_guard l(mu_);
      c.arrange();
    }
    FlowOutcome out = Activate();
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.report_sent);
    // Holds for the second-decrypt cases as well, where the first key was already clear: the
    // appliance gets both keys or none.
    EXPECT_TRUE(saved_.empty());
    EXPECT_EQ(out_.str(), "\nFerrovault Activation Status: Failed\n" + c.error_line +
                              "--- Attempting to send client logs to appliance ---\n"
                              "--- Client log send attempt finished ---\n<server logs>\n"
                              "\nFor assistance, please contact the Ferrovault support team.\n");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].attestation_result(), pb::ATTESTATION_RESULT_FAILURE);
    // A tail longer than the list would put the start iterator below before begin(), so this has
    // to stop the test first.
    ASSERT_GE(events_.size(), c.events_tail.size());
    // For the missing first object the list has six entries and the tail four, so the comparison
    // starts at the third, "new kms".
    EXPECT_EQ(Events(events_.end() - static_cast<std::ptrdiff_t>(c.events_tail.size()), events_.end()), c.events_tail);
  }
}

// With v_ left off, the console shows the verdict and the support line but no ERROR line. The
// cause is found only in the logs, and report_sent = false tells the caller that the report is
// still to be sent.
TEST_F(ActivationTest, FailureWithoutVerboseLeavesTheReportToTheEntryPoint) {
  kms_fault_.call = 1;
  FlowOutcome out = Activate();
  EXPECT_EQ(out.status, 1);
  EXPECT_FALSE(out.report_sent);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(out_.str(),
            "\nFerrovault Activation Status: Failed\n\nFor assistance, please contact the Ferrovault support team.\n");
  EXPECT_NE(Logs().find("Error occurred while decrypting gocryptKey"), std::string::npos);
}

// Later slashes stay in the prefix, trailing one included, because object names are appended to it
// as it is. A path that ends at its first slash is valid and gives an empty prefix; only a path
// without a slash is an error, and the message repeats it.
TEST(SplitBucketPathTest, SplitsAtTheFirstSlash) {
  auto p = SplitBucketPath("my-bucket/exports/job1/");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->bucket, "my-bucket");
  EXPECT_EQ(p->prefix, "exports/job1/");
  p = SplitBucketPath("my-bucket/");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->prefix, "");
  p = SplitBucketPath("my-bucket");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "failed splitting DEK keys bucket path: my-bucket");
}

}  // namespace
}  // namespace offline::external::attest::client
