// URLs as the cloud clients build and send them (RFC 3986): parsing that keeps the escaped path
// and the raw query exactly as given, the escapers of paths and query components, query values
// with their form encoding, reference resolution, and the masked form for logs and errors.
//
// A URL is a plain value: copy it freely; nothing here keeps state, so every function may be
// called from any thread.
//
//   base::Result<URL> u = url::Parse("https://host/b/o%2Fname?generation=3");
//   u->path            == "/b/o/name"        (decoded)
//   u->EscapedPath()   == "/b/o%2Fname"      (as given: "%2F" stays one path segment)
//   u->raw_query       == "generation=3"     (never re-encoded)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace cloud::platform::url {

// The typed detail of a parse failure: "parse "<url>": <cause>", the URL with its credential
// parts masked (see Redact).
struct Error : base::ErrorDetail {
  std::string op;   // "parse"
  std::string url;  // masked
};

// A user name and an optional password, decoded.
struct Userinfo {
  std::string username;
  std::optional<std::string> password;
  // "user" or "user:password", escaped for the authority.
  std::string String() const;
};

// Query keys and values: a sorted map from key to its values in the order added.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of `key`, "" when there is none.
  std::string Get(std::string_view key) const;
  // Replaces every value of `key` with `value`.
  void Set(std::string_view key, std::string_view value);
  // Appends `value` to the values of `key`.
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  bool empty() const { return map_.empty(); }
  const Map& map() const { return map_; }

  // "k=v&k=w&x=y": keys in sorted order, each value in the order added, both QueryEscape'd;
  // "" for no values.
  std::string Encode() const;

 private:
  Map map_;
};

struct URL {
  std::string scheme;          // lower case, without ":"
  std::string opaque;          // the text after "scheme:" of a URL without "//" or "/" ("mailto:x")
  std::optional<Userinfo> user;
  std::string host;            // "host" or "host:port"; IPv6 literals keep their brackets
  std::string path;            // decoded
  std::string raw_path;        // the escaped path as given, when it differs from the default
                               // escaping of `path` ("" otherwise); EscapedPath decides
  bool force_query = false;    // a "?" with an empty query
  std::string raw_query;       // without "?", never decoded or re-encoded
  std::string fragment;        // decoded, without "#"
  std::string raw_fragment;    // as for raw_path

  // The path as written on the wire: raw_path when it is a valid escaping of path, else path
  // escaped (only what a path cannot carry as it stands: "?", "#", blanks, controls, non-ASCII
  // and the like).
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Sets path from an escaped path and keeps that form as raw_path where it differs from the
  // default; a bad escape fails and leaves the URL unchanged.
  base::Error SetPath(std::string_view escaped);

  // The URL as text: scheme, "//", user, host, escaped path, "?" raw query, "#" fragment.
  std::string String() const;
  // The masked text for logs and errors (see Redact).
  std::string Redacted() const;
  // The request target: escaped path (or "/" when empty, or the opaque part) and "?query".
  std::string RequestURI() const;
  // The host without port and without IPv6 brackets; the port ("" when none).
  std::string Hostname() const;
  std::string Port() const;
  bool IsAbs() const { return !scheme.empty(); }
  // The query parsed, malformed pairs dropped (use ParseQuery to see them).
  Values Query() const;

  // `ref` resolved against this URL as the base (RFC 3986, section 5.2).
  URL ResolveReference(const URL& ref) const;
  // Parse(ref) resolved against this URL.
  base::Result<URL> Parse(std::string_view ref) const;
};

// Parses an absolute or relative URL reference. Fails on control characters, a bad escape
// ("invalid URL escape "%zz""), a bad host character or port, a scheme-less first segment with
// ":", an unclosed IPv6 literal; each as "parse "<url>": <why>" with the url::Error detail.
base::Result<URL> Parse(std::string_view raw);
// Parses the target of an HTTP request line: an absolute URL or an absolute path; no fragment.
base::Result<URL> ParseRequestURI(std::string_view raw);

// A query component: blank as "+", every byte outside A-Za-z0-9-_.~ as "%XX".
std::string QueryEscape(std::string_view s);
// The inverse: "+" is a blank; a bad escape fails with "invalid URL escape "%zz"".
base::Result<std::string> QueryUnescape(std::string_view s);
// One path segment: like QueryEscape but blank as "%20", and "$&+:=@" kept as they are ("/",
// ";", ",", "?" escaped).
std::string PathEscape(std::string_view s);
// The inverse ("+" stays "+").
base::Result<std::string> PathUnescape(std::string_view s);

// Parses "k=v&k2=v2" (blank and "+" decoded; "&" is the only separator). Fails with the first
// bad pair's error: a bad escape, or "invalid semicolon separator in query".
base::Result<Values> ParseQuery(std::string_view query);
// As ParseQuery, but keeps every good pair in `out` and returns the first error (empty if none).
base::Error ParseQueryInto(std::string_view query, Values& out);

// True when `host` (a URL's Hostname(): no brackets, no port) is this machine: "localhost", an
// IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool IsLoopbackHost(std::string_view host);
// True when what a request to `u` carries stays off the network in clear: https to a named host,
// or plain http to a loopback host. Secrets (client secrets, bearer tokens) go only to such URLs.
bool KeepsSecrets(const URL& u);

// True for a query or form key whose value is a credential: compared ignoring case and "_",
// a key ending in "token" or one of "key", "code", "codeverifier", "clientsecret", "assertion",
// "privatekey", "password", "secretaccesskey".
bool IsCredentialKey(std::string_view key);
// The marker that stands in for a masked value.
inline constexpr std::string_view kRedacted = "[redacted]";
// The text of `raw` (a URL, parsed or not) with the userinfo password and the values of
// credential query keys replaced by kRedacted; everything else as given.
std::string Redact(std::string_view raw);

}  // namespace cloud::platform::url
