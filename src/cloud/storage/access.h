// The project's HMAC keys (keys for signature-based access) and a bucket's IAM policy, as the
// object-storage client hands them out, with their conversions from the JSON API's records.
//
// Plain values; an iterator belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/storage/bucket.h"
#include "cloud/storage/retry.h"
#include "cloud/transport/iterator/iterator.h"

namespace cloud::storage {

namespace raw {
class Service;
struct HmacKey;
struct Policy;
}  // namespace raw

// The service's name of a key's state ("ACTIVE", "INACTIVE", ...), passed through as it is.
using HMACState = std::string;

struct HMACKey {
  // Only a creation answer carries it; never printed.
  std::string Secret{};
  std::string AccessID{};
  std::string Etag{};
  std::string ID{};
  std::string ProjectID{};
  std::string ServiceAccountEmail{};
  Time CreatedTime{};
  Time UpdatedTime{};
  HMACState State{};

  // Every field but the secret.
  std::string String() const;
};

struct HMACKeyAttrsToUpdate {
  HMACState State{};
  std::string Etag{};
};

// The key of `key` (its secret and metadata). Errors: "field Metadata cannot be nil",
// "field CreatedTime: %w", and, unless `allowMissingUpdated` (then a zero time),
// "field UpdatedTime: %w", each wrapping the time's parse error.
base::Result<HMACKey> toHMACKeyFromRaw(const raw::HmacKey& key, bool allowMissingUpdated);

struct hmacKeyDesc {
  std::string forServiceAccountEmail{};
  bool showDeletedKeys = false;
  std::string userProjectID{};
};

// The HMAC keys of a project, one page fetched at a time.
class HMACKeysIterator {
 public:
  // The next key; iterator::kIterationDone after the last one. A failed fetch's error is
  // returned by every later call.
  base::Error Next(HMACKey& out);
  transport::iterator::PageInfo& PageInfo() { return *pageInfo_; }

 private:
  friend class httpStorageClient;
  HMACKeysIterator() = default;
  base::ContextPtr ctx_;
  std::shared_ptr<const raw::Service> raw_;
  std::string projectID_{};
  std::vector<HMACKey> hmacKeys_{};
  std::shared_ptr<transport::iterator::PageInfo> pageInfo_;
  transport::iterator::NextFunc nextFunc_;
  std::size_t index_ = 0;
  hmacKeyDesc desc_;
  std::shared_ptr<const retryConfig> retry_;
};

namespace iam {

struct Expr {
  std::string expression{};
  std::string title{};
  std::string description{};
  std::string location{};
};

struct Binding {
  std::string role{};
  std::vector<std::string> members{};
  std::optional<Expr> condition{};
};

// The policy message of the IAM schema (its audit configurations and rules are not carried).
struct Policy {
  std::int32_t version = 0;
  std::vector<Binding> bindings{};
  base::Bytes etag{};
};

}  // namespace iam

// The policy of an answer, version included, so that a read-modify-write keeps conditional
// bindings valid.
iam::Policy iamFromStoragePolicy(const raw::Policy& rp);
raw::Policy iamToStoragePolicy(const iam::Policy& ip);

namespace raw {
struct Notification;
}

// A bucket's notification configuration: events on its objects published to a messaging topic.
struct Notification {
  std::string ID{};
  std::string TopicID{};
  std::string TopicProjectID{};
  std::vector<std::string> EventTypes{};
  std::string ObjectNamePrefix{};
  std::map<std::string, std::string> CustomAttributes{};
  std::string PayloadFormat{};
};

// The request form: the topic as "//<messaging host>/projects/<project>/topics/<topic>".
raw::Notification toRawNotification(const Notification& n);
// The answer form; a topic not of that form gives "?" as both its project and its id.
Notification toNotification(const raw::Notification& rn);

}  // namespace cloud::storage
