// metadata: the client of the metadata server that every cloud VM reaches at a link-local
// address. It answers whether the process runs on such a VM (OnHVRKWithContext), what value a
// metadata path holds (GetWithContext and the named accessors), and, for long-running programs,
// the next value of a path after it changes (SubscribeWithContext).
//
// Reads go to "http://<host>/computeMetadata/v1/<path>", the host being HVRK_METADATA_HOST when
// it is set and not empty (read at every request), else the fixed address. Each read is sent up
// to 6 times while the server answers 5xx or 429 or the connection fails in a way worth another
// try, with randomised pauses whose ceiling doubles from 100 ms; 404 is a NotDefinedError, any
// other status an Error with the body. An answer longer than kMaxAnswerSize fails at once
// ("metadata: the answer for "<path>" is larger than 1048576 bytes"), and a read whose last
// attempt ran out of the client's time says so ("metadata: the metadata server did not answer
// "<path>": ..." around the deadline error).
//
// Clients are immutable and may be used from any number of threads at once. The shared default
// client, the on-VM answer of the package-level probe and the cached project id, numeric project
// id and instance id are built on first use and live until the process ends; nothing touches the
// network before a call asks for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::metadata {

// A read's answer holds at most this many bytes; a longer one fails the read, naming the path.
inline constexpr std::size_t kMaxAnswerSize = 1 << 20;
// How long the default client gives one long poll: a server may hold it for minutes, but one that
// never answers must not hold the subscription for ever. A poll that runs out is asked again.
inline constexpr base::Duration kLongPollTimeout = std::chrono::minutes(6);

// The environment variable that names the metadata server's host (and port); without it reads
// go to the fixed address, deployment::kMetadataIP.
inline constexpr std::string_view kMetadataHostEnv = "HVRK_METADATA_HOST";

// The server answered 404 for `path` (leading slashes removed):
// "metadata: HVRK metadata "<path>" not defined".
struct NotDefinedError : base::ErrorDetail {
  std::string path;
};
base::Error MakeNotDefinedError(std::string path);
// True when the error itself (its outermost link, not a cause) is a NotDefinedError, so that an
// error that merely wraps one is not taken for "the value does not exist".
bool IsNotDefined(const base::Error& err);

// The server answered another status than 200 or 404: "compute: Received <code> `<body>`".
struct Error : base::ErrorDetail {
  int code = 0;
  std::string message;  // the whole response body
};
base::Error MakeError(int code, std::string body);

struct Options {
  // Used for reads and long polls alike; null: two new clients built like the default ones.
  std::shared_ptr<const platform::http::Client> client{};
  // Null: a logger that drops everything.
  transport::hurm::internallog::LoggerPtr logger{};
  // Reuse the default client's two HTTP clients and take only the logger from here (`client`
  // is then ignored).
  bool share_default_clients = false;
};

// Called by SubscribeWithContext with each value of the path; `ok` is false (and `value` empty)
// once the path no longer exists. An error ends the subscription and is returned.
using SubscribeFunc = std::function<base::Error(const base::ContextPtr& ctx, const std::string& value, bool ok)>;
using SimpleSubscribeFunc = std::function<base::Error(const std::string& value, bool ok)>;

class Client;
using ClientPtr = std::shared_ptr<const Client>;

// The shared default client (built on first use).
ClientPtr NewWithOptions();
// A new client as `options` say.
ClientPtr NewWithOptions(const Options& options);

class Client {
 public:
  // Whether this process runs on a cloud VM: true at once when HVRK_METADATA_HOST is set;
  // otherwise an HTTP request to the server's fixed address and a DNS lookup of its name race,
  // the first answer deciding unless the machine's product name suggests a VM (then a false
  // first answer waits up to 5 s for the second). Probes every time; never fails.
  bool OnHVRKWithContext(const base::ContextPtr& ctx) const;

  // The value under `path` (relative to "/computeMetadata/v1/", leading slashes removed),
  // exactly as the server sent it.
  base::Result<std::string> GetWithContext(const base::ContextPtr& ctx, std::string_view path) const;
  base::Result<std::string> Get(std::string_view path) const;

  // Fetched once per process (shared by all clients) and kept after the first success;
  // surrounding white space removed.
  base::Result<std::string> ProjectIDWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> ProjectID() const;
  base::Result<std::string> NumericProjectIDWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> NumericProjectID() const;
  base::Result<std::string> InstanceIDWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> InstanceID() const;

  // Surrounding white space removed.
  base::Result<std::string> InternalIPWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> InternalIP() const;
  base::Result<std::string> ExternalIPWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> ExternalIP() const;
  // The e-mail address of a service account ("" means "default").
  base::Result<std::string> EmailWithContext(const base::ContextPtr& ctx, std::string_view service_account) const;
  base::Result<std::string> Email(std::string_view service_account) const;
  base::Result<std::string> HostnameWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> Hostname() const;
  base::Result<std::string> InstanceNameWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> InstanceName() const;
  // The zone's last path segment ("projects/1/zones/us-east1-b" gives "us-east1-b").
  base::Result<std::string> ZoneWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::string> Zone() const;

  // The instance's tags, a JSON array of texts; a body that is not one is an error.
  base::Result<std::vector<std::string>> InstanceTagsWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::vector<std::string>> InstanceTags() const;
  // Lists of lines, each stripped of surrounding white space; an empty body gives one "".
  base::Result<std::vector<std::string>> InstanceAttributesWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::vector<std::string>> InstanceAttributes() const;
  base::Result<std::vector<std::string>> ProjectAttributesWithContext(const base::ContextPtr& ctx) const;
  base::Result<std::vector<std::string>> ProjectAttributes() const;
  base::Result<std::vector<std::string>> ScopesWithContext(const base::ContextPtr& ctx,
                                                           std::string_view service_account) const;
  base::Result<std::vector<std::string>> Scopes(std::string_view service_account) const;

  // One attribute's value, as sent.
  base::Result<std::string> InstanceAttributeValueWithContext(const base::ContextPtr& ctx, std::string_view attr) const;
  base::Result<std::string> InstanceAttributeValue(std::string_view attr) const;
  base::Result<std::string> ProjectAttributeValueWithContext(const base::ContextPtr& ctx, std::string_view attr) const;
  base::Result<std::string> ProjectAttributeValue(std::string_view attr) const;

  // Calls `fn` with the path's current value, then with each new value as the server reports
  // a change (long polls by ETag, each within the long-poll client's time). Returns the read error of the
  // first value, the error `fn` returns, the context's error when it ends, or what `fn` returns
  // for the call with `ok` false once the path stops existing. A failed long poll (after its own
  // retries) is asked again with the same ETag 5 s later.
  base::Error SubscribeWithContext(const base::ContextPtr& ctx, std::string_view path, const SubscribeFunc& fn) const;
  base::Error Subscribe(std::string_view path, const SimpleSubscribeFunc& fn) const;

  // The parts, for the probe and callers that build on them.
  const std::shared_ptr<const platform::http::Client>& hc() const { return hc_; }
  const std::shared_ptr<const platform::http::Client>& sub_client() const { return sub_client_; }
  const transport::hurm::internallog::LoggerPtr& logger() const { return logger_; }

  // REQUIRES: no argument is null. Use NewWithOptions.
  Client(std::shared_ptr<const platform::http::Client> hc, std::shared_ptr<const platform::http::Client> sub_client,
         transport::hurm::internallog::LoggerPtr logger);

 private:
  // The body of `path` and the response's ETag, through `sub_client_` or `hc_`.
  struct Answer {
    std::string body;
    std::string etag;
  };
  base::Result<Answer> GetETag(const base::ContextPtr& ctx, std::string_view path, bool long_poll) const;
  base::Result<std::string> GetTrimmed(const base::ContextPtr& ctx, std::string_view path) const;
  base::Result<std::vector<std::string>> Lines(const base::ContextPtr& ctx, std::string_view path) const;

  // Ordinary reads and the probe: connect 2 s, whole request 5 s.
  std::shared_ptr<const platform::http::Client> hc_;
  // Long polls: kLongPollTimeout by default, since a change may take minutes.
  std::shared_ptr<const platform::http::Client> sub_client_;
  // Receives a debug record of every request and response.
  transport::hurm::internallog::LoggerPtr logger_;
};

// The on-VM answer of the shared default client's probe, run by the first call with that
// caller's context and then kept: later calls return it with no network activity. Concurrent
// first callers wait for the one probe.
bool OnHVRKWithContext(const base::ContextPtr& ctx);
// The cached project id, read through the shared default client.
base::Result<std::string> ProjectIDWithContext(const base::ContextPtr& ctx);

}  // namespace cloud::auth::metadata
