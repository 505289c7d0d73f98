// The activation flow (export jobs): after the appliance has proved itself, it asks the
// appliance where its two wrapped data-encryption keys and the customer's wrapping key are,
// reads the wrapped keys from the object store, has the key-management service unwrap them
// under the customer's credentials and hands the clear keys to the appliance. The clear keys
// live only in memory, are never logged and are wiped once sent.
//
// Used from the tool's one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/storage/storage.h"
#include "offline/external/attest/client/cloud_kms.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/kms.h"

namespace offline::external::attest::client {

inline constexpr std::string_view kGocryptfsKeyObject = "gocryptfs_encrypted_export_key";
inline constexpr std::string_view kDmcryptKeyObject = "dmcrypt_encrypted_export_key";
// A wrapped key is one RSA ciphertext; no genuine object comes near this.
inline constexpr std::size_t kMaxWrappedKeyBytes = 64 * 1024;
// The most attempts each read of a wrapped key makes, and the shortest time the object store
// has to begin an answer before an attempt is given up: longer than a token fetch may take
// (30 s), so that a stalled token endpoint is reported as such.
inline constexpr int kStorageAttempts = 3;
inline constexpr std::chrono::seconds kStoreStallTimeout{60};
// The file-level key is the master key of a gocryptfs volume, which is always this long.
inline constexpr std::size_t kGocryptfsKeyBytes = 32;

// How the flow makes its two cloud clients; the tool passes the cloud clients, tests fakes.
struct CloudFactories {
  std::function<base::Result<std::unique_ptr<cloud::storage::Client>>(const base::ContextPtr&)> new_storage;
  std::function<base::Result<std::unique_ptr<KmsClient>>(const base::ContextPtr&)> new_kms;
};

// The time limits of the two cloud clients: the tool's are the built-in ones; the test-only
// local-cloud variant of the tool shortens them so that a stalled service ends a run sooner.
struct CloudLimits {
  base::Duration store_stall_timeout = kStoreStallTimeout;  // the object store's first stall time-out
  base::Duration kms_attempt_timeout = kKmsAttemptTimeout;  // each key-management attempt's
};

// The cloud clients of this build, as the tool makes them, under `limits`.
CloudFactories BuiltInCloud(const CloudLimits& limits = {});

// The flows of this build (BuiltInFlows) with cloud clients under `limits`.
std::unique_ptr<Flows> NewBuiltInFlows(const CloudLimits& limits);

// The two cloud clients of one run. Close (also run by the destructor) closes the
// object-storage client first, then the key-management client.
class CloudClients {
 public:
  CloudClients(std::unique_ptr<cloud::storage::Client> storage, std::unique_ptr<KmsClient> kms)
      : storage_(std::move(storage)), kms_(std::move(kms)) {}
  CloudClients(CloudClients&&) = default;
  CloudClients& operator=(CloudClients&&) = delete;
  ~CloudClients() { Close(); }

  cloud::storage::Client& storage() const { return *storage_; }
  KmsClient& kms() const { return *kms_; }
  void Close();

 private:
  std::unique_ptr<cloud::storage::Client> storage_;
  std::unique_ptr<KmsClient> kms_;
};

// Makes both clients. When the key-management client cannot be made, the object-storage
// client is closed at once and the error returned.
base::Result<CloudClients> Services(const base::ContextPtr& ctx, const CloudFactories& factories);

struct BucketPath {
  std::string bucket;
  std::string prefix;
};
// Splits at the first "/"; the prefix keeps any further "/". Without "/": "failed splitting DEK
// keys bucket path: <path>".
base::Result<BucketPath> SplitBucketPath(std::string_view path);

struct WrappedKeys {
  base::Bytes gocryptfs;
  base::Bytes dmcrypt;
};
// Checks the names against the object store's rules, then reads prefix + kGocryptfsKeyObject
// and, only when that worked, prefix + kDmcryptKeyObject, each capped at kMaxWrappedKeyBytes
// and in at most kStorageAttempts attempts.
// Errors: "fetching gocrypt file: <cause>", "fetching dmcrypt file: <cause>".
base::Result<WrappedKeys> FetchEncryptedDEKKeys(const base::ContextPtr& ctx, cloud::storage::Client& storage,
                                                const std::string& bucket, const std::string& prefix);

// Clear keys that wipe themselves when they go.
struct ClearKeys {
  ClearKeys() = default;
  ClearKeys(ClearKeys&&) = default;
  ClearKeys& operator=(ClearKeys&&) = default;
  ~ClearKeys();
  base::Bytes gocryptfs;
  base::Bytes dmcrypt;
};
// One decrypt call per wrapped key, in order; no second call after a failed first. A failed
// call logs "Error occurred while decrypting gocryptKey" (or dmcryptKey) and returns the call's
// error. A key the appliance could not use fails the same way: an empty plaintext ("the
// key-management service returned an empty gocryptfs key", or dmcrypt), or a gocryptfs key that
// is not kGocryptfsKeyBytes long ("... returned a gocryptfs key of N bytes, not 32").
base::Result<ClearKeys> DecryptDEKKeys(const base::ContextPtr& ctx, KmsClient& kms, const std::string& key_path,
                                       const WrappedKeys& wrapped);

// What the activation flow takes beyond the run.
struct ActivationDeps {
  CloudFactories cloud;
  // The validation steps through the signed-artefact check; no key leaves the workstation
  // unless this returns no error.
  std::function<base::Error(const RunEnv&)> verify_appliance;
  // Sends the buffered log and the result to the appliance (failures only warn).
  std::function<void(const RunEnv&, proto::pb::AttestationResult)> send_report;
  // Fetches and prints the appliance's recent log lines.
  std::function<void(const RunEnv&)> print_server_logs;
};

// Runs the flow and returns its status and whether it sent the report.
FlowOutcome RunActivation(const RunEnv& env, const ActivationDeps& deps);

}  // namespace offline::external::attest::client
