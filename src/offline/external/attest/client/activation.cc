/*
 * Runs activation as a chain: verify the appliance, make the cloud clients, ask the appliance for
 * the key paths, fetch the two wrapped keys, decrypt them and send the clear keys back.
 * RunActivation drives the chain; its helpers return a Result, and the first failure is logged and
 * ends the run through Fail, so later steps do not start. Verification must stay first because it
 * gates the release of the keys. Clear keys pass from UnwrapKey into ClearKeys and then
 * KeysRequest, whose destructors wipe them.
 */
#include "offline/external/attest/client/activation.h"

#include <optional>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cloud/storage/client.h"
#include "cloud/storage/names.h"
#include "crypto/wipe.h"
#include "offline/common/hvobbucket/hvobbucket.h"
#include "offline/common/log/log.h"
#include "offline/external/attest/client/report.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
namespace pb = proto::pb;

constexpr std::string_view kFailedText = "Ferrovault Activation Status: Failed";
constexpr std::string_view kSucceededText = "Ferrovault Activation Status: Succeeded";

FailureSteps Steps(const ActivationDeps& deps) {
  return {.send_report = deps.send_report, .print_server_logs = deps.print_server_logs};
}

// The shared ending of the failed steps in RunActivation. A success line that cannot be written
// takes ResultNotShown instead.
FlowOutcome Fail(const RunEnv& env, const ActivationDeps& deps, const std::string& error_line) {
  return FailureTail(env, kFailedText, error_line, Steps(deps));
}

// The bucket of `inner` whose object reads make at most kStorageAttempts attempts (handles of
// another implementation than the cloud client's keep their own).
class AttemptLimitedBucket final : public cloud::storage::BucketHandle {
 public:
  explicit AttemptLimitedBucket(std::unique_ptr<cloud::storage::BucketHandle> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<cloud::storage::ObjectHandle> Object(const std::string& name) override {
    std::unique_ptr<cloud::storage::ObjectHandle> object = inner_->Object(name);
    auto retry = std::make_shared<cloud::storage::retryConfig>();
    // Only the attempt limit is set; the other retry settings keep the config's defaults.
    retry->maxAttempts = kStorageAttempts;
    cloud::storage::ObjectReadOptions read;
    read.retry = std::move(retry);
    std::unique_ptr<cloud::storage::ObjectHandle> limited = cloud::storage::WithReadOptions(*object, std::move(read));
    // Null means that the handle could not take read options; the original handle is then returned
    // and keeps its own retry behaviour.
    return limited ? std::move(limited) : std::move(object);
  }

 private:
  std::unique_ptr<cloud::storage::BucketHandle> inner_;
};

base::Result<base::Bytes> FetchOne(const base::ContextPtr& ctx, cloud::storage::BucketHandle& bucket,
                                   const std::string& name) {
  // The name begins with a prefix that the appliance supplied, so it is checked before a read is
  // started.
  if (base::Error err = cloud::storage::ValidateObjectName(name)) return base::Fail(err);
  return common::hvobbucket::ObjectContent(ctx, bucket, name, kMaxWrappedKeyBytes);
}

// The request that carries the clear keys, wiped when it goes.
struct KeysRequest {
  // Wipes the message's own key fields in place, on whichever path the request goes out of scope.
  ~KeysRequest() {
    crypto::Wipe(*req.mutable_dek_gocryptfs());
    crypto::Wipe(*req.mutable_dek_dmcrypt());
  }
  pb::SaveActivationKeysRequest req;
};

// One decrypt call, and the check that its plaintext can be the key called `which`: not
// empty, and `size` bytes long when that is given. A refused plaintext is wiped.
base::Result<base::Bytes> UnwrapKey(const base::ContextPtr& ctx, KmsClient& kms, const std::string& key_path,
                                    base::ByteView wrapped, std::string_view which, std::optional<std::size_t> size) {
  auto clear = kms.AsymmetricDecrypt(ctx, key_path, wrapped);
  if (!clear) return clear;
  // A default Error tests as false, so it doubles as the flag for a refusal.
  base::Error refused;
  if (clear->empty()) {
    refused = base::Errorf("the key-management service returned an empty %s key", which);
  } else if (size && clear->size() != *size) {
    refused = base::Errorf("the key-management service returned a %s key of %d bytes, not %d", which, clear->size(),
                           *size);
  }
  if (refused) {
    // The plaintext is wiped before the error goes out, and the error text carries at most its
    // length.
    crypto::Wipe(*clear);
    return base::Fail(refused);
  }
  return clear;
}

}  // namespace

// Releasing a client cannot undo the run's outcome, so their close errors are not reported.
void CloudClients::Close() {
  // The pointers are null in an object that has been moved from, so its destructor closes nothing.
  if (storage_) std::ignore = storage_->Close();
  if (kms_) std::ignore = kms_->Close();
}

base::Result<CloudClients> Services(const base::ContextPtr& ctx, const CloudFactories& factories) {
  auto storage = factories.new_storage(ctx);
  if (!storage) return base::Fail(storage.error());
  auto kms = factories.new_kms(ctx);
  if (!kms) {
    // No CloudClients owns the storage client yet, so its destructor cannot do this closing.
    std::ignore = (*storage)->Close();
    return base::Fail(kms.error());
  }
  return CloudClients(std::move(*storage), std::move(*kms));
}

base::Result<BucketPath> SplitBucketPath(std::string_view path) {
  // "b/x/y" gives bucket "b" and prefix "x/y"; "b/" gives an empty prefix. "/x" is split too, into
  // an empty bucket name, which is left to the name check in FetchEncryptedDEKKeys.
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    return base::Fail(base::Errorf("failed splitting DEK keys bucket path: %v", std::string(path)));
  }
  return BucketPath{.bucket = std::string(path.substr(0, slash)), .prefix = std::string(path.substr(slash + 1))};
}

base::Result<WrappedKeys> FetchEncryptedDEKKeys(const base::ContextPtr& ctx, cloud::storage::Client& storage,
                                                const std::string& bucket, const std::string& prefix) {
  // A refused bucket name reports under the first object's text, as no read has been tried yet.
  if (base::Error err = cloud::storage::ValidateBucketName(bucket)) {
    return base::Fail(base::Errorf("fetching gocrypt file: %v", err));
  }
  auto handle = std::make_unique<AttemptLimitedBucket>(storage.Bucket(bucket));
  WrappedKeys keys;
  // Prefix and object name are joined without a separator, so a prefix meant as a folder must
  // bring its own final "/": "jobs/7" would give "jobs/7gocryptfs_encrypted_export_key".
  auto gocryptfs = FetchOne(ctx, *handle, prefix + std::string(kGocryptfsKeyObject));
  if (!gocryptfs) return base::Fail(base::Errorf("fetching gocrypt file: %v", gocryptfs.error()));
  keys.gocryptfs = std::move(*gocryptfs);
  auto dmcrypt = FetchOne(ctx, *handle, prefix + std::string(kDmcryptKeyObject));
  if (!dmcrypt) return base::Fail(base::Errorf("fetching dmcrypt file: %v", dmcrypt.error()));
  keys.dmcrypt = std::move(*dmcrypt);
  return keys;
}

// Also covers a half-finished DecryptDEKKeys: when the second decrypt fails, the first clear key
// is wiped here.
ClearKeys::~ClearKeys() {
  crypto::Wipe(gocryptfs);
  crypto::Wipe(dmcrypt);
}

base::Result<ClearKeys> DecryptDEKKeys(const base::ContextPtr& ctx, KmsClient& kms, const std::string& key_path,
                                       const WrappedKeys& wrapped) {
  ClearKeys keys;
  auto gocryptfs = UnwrapKey(ctx, kms, key_path, wrapped.gocryptfs, "gocryptfs", kGocryptfsKeyBytes);
  if (!gocryptfs) {
    log::Error("Error occurred while decrypting gocryptKey", {{"error", gocryptfs.error()}});
    return base::Fail(gocryptfs.error());
  }
  keys.gocryptfs = std::move(*gocryptfs);
  // No length is demanded of this key, so only an empty plaintext is refused.
  auto dmcrypt = UnwrapKey(ctx, kms, key_path, wrapped.dmcrypt, "dmcrypt", std::nullopt);
  if (!dmcrypt) {
    log::Error("Error occurred while decrypting dmcryptKey", {{"error", dmcrypt.error()}});
    return base::Fail(dmcrypt.error());
  }
  keys.dmcrypt = std::move(*dmcrypt);
  return keys;
}

FlowOutcome RunActivation(const RunEnv& env, const ActivationDeps& deps) {
  // Nothing below may move above this call: the later steps act on paths that the appliance names
  // and end by giving it the clear keys.
  if (base::Error err = deps.verify_appliance(env)) {
    log::Error("Failed verifying the appliance before activation", {{"error", err}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed verifying the appliance before activation: %v", err));
  }

  auto clients = Services(env.ctx, deps.cloud);
  if (!clients) {
    log::Error("Failed creating HWNX clients", {{"error", clients.error()}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed creating HWNX clients: %v", clients.error()));
  }

  auto paths = env.client.GetActivationKeyPaths(env.ctx, pb::GetActivationKeyPathsRequest());
  if (!paths) {
    log::Error("Failed retrieving key paths from server", {{"error", paths.error()}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed retrieving key paths from server: %v", paths.error()));
  }

  // Trimmed first, because a trailing newline would otherwise end up inside the prefix and so
  // inside both object names.
  auto split = SplitBucketPath(base::TrimSpace(paths->encrypted_dek_key_path()));
  if (!split) {
    // The bucket fields are blank because nothing was split; the line keeps the same fields as the
    // fetch failure's below.
    log::Error("Failed splitting DEK keys bucket path",
               {{"bucketName", ""}, {"bucketPrefix", ""}, {"error", split.error()}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed splitting DEK keys bucket path: %v", split.error()));
  }

  auto wrapped = FetchEncryptedDEKKeys(env.ctx, clients->storage(), split->bucket, split->prefix);
  if (!wrapped) {
    log::Error("Failed retrieving encrypted DEK keys from bucket",
               {{"bucketName", split->bucket}, {"bucketPrefix", split->prefix}, {"error", wrapped.error()}});
    return Fail(env, deps,
                base::Sprintf("ERROR: Failed retrieving encrypted DEK keys from bucket %s/%s: %v", split->bucket,
                              split->prefix, wrapped.error()));
  }

  auto clear = DecryptDEKKeys(env.ctx, clients->kms(), std::string(base::TrimSpace(paths->cmek_key_path())), *wrapped);
  if (!clear) {
    log::Error("Failed decrypting encrypted DEK keys", {{"error", clear.error()}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed decrypting encrypted DEK keys: %v", clear.error()));
  }

  // Declared outside the block so that the error outlives the request: the clear keys are wiped
  // before the failure path starts its console output and report.
  base::Error save_err;
  {
    KeysRequest keys;
    // The setters copy the bytes, given with their length so that zero bytes in a key survive. The
    // copies are why the originals need their own wipe below.
    keys.req.set_dek_gocryptfs(clear->gocryptfs.data(), clear->gocryptfs.size());
    keys.req.set_dek_dmcrypt(clear->dmcrypt.data(), clear->dmcrypt.size());
    // The clear keys now live in the request only, until it is wiped at the end of this block.
    crypto::Wipe(clear->gocryptfs);
    crypto::Wipe(clear->dmcrypt);
    auto saved = env.client.SaveActivationKeys(env.ctx, keys.req);
    if (!saved) save_err = saved.error();
  }
  if (save_err) {
    log::Error("Failed saving DEKs on appliance", {{"error", save_err}});
    return Fail(env, deps, base::Sprintf("ERROR: Failed saving DEKs on appliance: %v", save_err));
  }

  // The appliance already has the keys here, but a success that cannot be shown is still not
  // reported as one: the run ends with the failed text.
  if (base::Error err = env.console.Write(base::Sprintf("\n%s\n", kSucceededText))) {
    return ResultNotShown(env, kFailedText, err, Steps(deps));
  }
  log::Info("Ferrovault activation succeeded");
  // No report has gone out on this path; send_report is handed only to the failure endings.
  return {.status = 0, .report_sent = false};
}

}  // namespace offline::external::attest::client
