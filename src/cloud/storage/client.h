// The object-storage client of the cloud service: NewClient builds it from client options (the
// customer's default credentials against the default endpoint, or, when STORAGE_EMULATOR_HOST
// names one, a local emulator without authentication), and it hands out the handles of
// storage.h.
//
// After construction a client is only read: any number of threads may take handles and read at
// once. Close must not overlap other calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/storage/conditions.h"
#include "cloud/storage/retry.h"
#include "cloud/storage/storage.h"
#include "cloud/transport/option/option.h"

namespace cloud::storage {

// The client that `opts` describe, after the defaults (or the emulator's endpoint). Errors: the
// emulator URL's parse error, "dialing: %w", "supplied endpoint %q is not valid: %w",
// "storage: %w" around the operations table's.
base::Result<std::unique_ptr<Client>> NewClient(const base::ContextPtr& ctx,
                                                std::vector<transport::option::ClientOptionPtr> opts = {});

// What an object handle of this client reads besides its name. Handles are values: a setter
// gives a new handle.
struct ObjectReadOptions {
  // The generation to read; -1: the latest.
  std::int64_t gen = -1;
  std::optional<Conditions> conds;
  // A customer-supplied AES-256 key.
  std::optional<base::Bytes> encryptionKey;
  // Fetch the object in its stored gzip form.
  bool readCompressed = false;
  std::string userProject;
  std::shared_ptr<const retryConfig> retry;
};

// An object handle of this client with `read` in place of its defaults; null for a handle of
// another implementation.
std::unique_ptr<ObjectHandle> WithReadOptions(const ObjectHandle& handle, ObjectReadOptions read);

}  // namespace cloud::storage
