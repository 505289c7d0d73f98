#include "cloud/platform/url/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>

#include "base/format.h"
#include "base/os/socket.h"

namespace cloud::platform::url {
namespace {

// Which component a byte is escaped or unescaped for; each has its own set of bytes that may
// stand as they are (RFC 3986, section 2 and the component grammars of section 3).
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if (c < 0x80 && IsUnreserved(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, ":" and the IPv6 brackets may stand in a host, and the characters that
    // some names carry through as they are.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath:  // the path is handled as a whole: only "?" would end it
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHex(char c) { return Unhex(c) >= 0; }

base::Error EscapeError(std::string_view bad) {
  return base::Error(base::Sprintf("invalid URL escape %q", bad));
}

base::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return base::Fail(EscapeError(s.substr(i, 3)));
      // In a host, an escape may only spell a byte of a multi-byte UTF-8 name ("%25" excepted,
      // which is the IPv6 zone separator).
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return base::Fail(EscapeError(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
      i += 3;
      continue;
    }
    if (c == '+') {
      out.push_back(mode == Mode::kQueryComponent ? ' ' : '+');
      ++i;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), mode)) {
      return base::Fail(base::Error(base::Sprintf("invalid character %q in host name", s.substr(i, 1))));
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// True when `s` is a valid escaped form of some text in `mode`: every byte may stand in that
// component or is part of a well-formed escape. The sub-delimiters and "[]" that RFC 3986
// allows in paths count as valid even where Escape would write them escaped.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']':
        continue;
      case '%':
        continue;  // checked by the unescape that precedes every use
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

base::Error ParseError(std::string_view raw, const base::Error& why) {
  auto detail = std::make_shared<Error>();
  detail->op = "parse";
  detail->url = Redact(raw);
  std::string text = base::Sprintf("parse %q: %v", detail->url, why);
  return base::Error::WithDetail(std::move(text), std::move(detail), why);
}

// The scheme and the rest, or no scheme when `raw` does not start with one.
base::Result<std::pair<std::string, std::string_view>> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail(base::Error("missing protocol scheme"));
      std::string scheme(raw.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return std::pair<std::string, std::string_view>{scheme, raw.substr(i + 1)};
    }
    // Any other byte: no scheme, the whole text is a reference.
    return std::pair<std::string, std::string_view>{"", raw};
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Fail(base::Error("missing ']' in host"));
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return base::Fail(base::Error(base::Sprintf("invalid port %q after host", port)));
    }
    // An IPv6 zone ("[fe80::1%25eth0]") is unescaped in its own mode.
    std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return base::Fail(h1.error());
      auto h2 = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!h2) return base::Fail(h2.error());
      auto h3 = Unescape(host.substr(close), Mode::kHost);
      if (!h3) return base::Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return base::Fail(base::Error(base::Sprintf("invalid port %q after host", port)));
    }
  }
  return Unescape(host, Mode::kHost);
}

base::Error ParseAuthority(std::string_view authority, URL& u) {
  std::size_t at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  auto host = ParseHost(host_part);
  if (!host) return host.error();
  u.host = *host;
  if (at == std::string_view::npos) return base::Error();
  std::string_view userinfo = authority.substr(0, at);
  for (char ch : userinfo) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c >= 0x80) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(ch) != std::string_view::npos) continue;
    return base::Error("net/url: invalid userinfo");
  }
  Userinfo info;
  std::size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name) return name.error();
  info.username = *name;
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return password.error();
    info.password = *password;
  }
  u.user = std::move(info);
  return base::Error();
}

// Parses everything but the fragment. `via_request`: a request target (absolute URL or path).
base::Result<URL> ParseNoFragment(std::string_view raw, bool via_request) {
  if (HasControl(raw)) return base::Fail(base::Error("net/url: invalid control character in URL"));
  URL u;
  if (raw.empty() && via_request) return base::Fail(base::Error("empty url"));
  if (raw.empty()) return u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto split = SplitScheme(raw);
  if (!split) return base::Fail(split.error());
  u.scheme = split->first;
  std::string_view rest = split->second;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);  // "mailto:x", "urn:y"
      return u;
    }
    if (via_request) return base::Fail(base::Error("invalid URI for request"));
    // A scheme-less reference whose first segment holds ":" would read as a scheme.
    std::size_t colon = rest.find(':');
    std::size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return base::Fail(base::Error("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.scheme.empty() || !via_request) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    std::size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = {};
    }
    if (base::Error err = ParseAuthority(authority, u)) return base::Fail(err);
  }
  if (base::Error err = u.SetPath(rest)) return base::Fail(err);
  return u;
}

base::Error SetFragment(URL& u, std::string_view escaped) {
  auto frag = Unescape(escaped, Mode::kFragment);
  if (!frag) return frag.error();
  u.fragment = *frag;
  u.raw_fragment = Escape(*frag, Mode::kFragment) == escaped ? "" : std::string(escaped);
  return base::Error();
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t next = in.find('/', in.starts_with('/') ? 1 : 0);
      std::string_view segment = in.substr(0, next);
      out.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

std::string KeyWithoutUnderscores(std::string_view key) {
  std::string k;
  for (char c : key) {
    if (c != '_') k.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return k;
}

// Masks the credential values of a raw query ("a=1&key=s" -> "a=1&key=[redacted]").
std::string RedactQuery(std::string_view query) {
  std::string out;
  bool first = true;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    auto decoded = QueryUnescape(key);
    if (eq != std::string_view::npos && IsCredentialKey(decoded ? *decoded : std::string(key))) {
      out.append(key).append("=").append(kRedacted);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

// ---- Userinfo and Values ----

std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  if (password) s += ":" + Escape(*password, Mode::kUserPassword);
  return s;
}

std::string Values::Get(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() || it->second.empty() ? std::string() : it->second.front();
}

void Values::Set(std::string_view key, std::string_view value) {
  map_.insert_or_assign(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

bool Values::Has(std::string_view key) const { return map_.find(key) != map_.end(); }

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : map_) {
    std::string k = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

// ---- URL ----

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto decoded = Unescape(raw_fragment, Mode::kFragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

base::Error URL::SetPath(std::string_view escaped) {
  auto decoded = Unescape(escaped, Mode::kPath);
  if (!decoded) return decoded.error();
  path = *decoded;
  raw_path = Escape(path, Mode::kPath) == escaped ? "" : std::string(escaped);
  return base::Error();
}

std::string URL::String() const {
  std::string out;
  if (!opaque.empty()) {
    out = scheme + ":" + opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!scheme.empty()) out += scheme + ":";
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) out += user->String() + "@";
      if (!host.empty()) out += Escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out.push_back('/');
    // Without an authority a path cannot begin with "//": write an empty authority first.
    if (out.empty() && p.starts_with("//")) out = "//";
    if (out.empty()) {
      // A relative path whose first segment holds ":" must not read as a scheme.
      std::size_t colon = p.find(':');
      std::size_t slash = p.find('/');
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) out = "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string URL::Redacted() const { return Redact(String()); }

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  if (h.starts_with('[')) {
    std::size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  std::size_t colon = h.rfind(':');
  return std::string(h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = host;
  std::size_t start = 0;
  if (h.starts_with('[')) {
    start = h.find(']');
    if (start == std::string_view::npos) return "";
  }
  std::size_t colon = h.find(':', start);
  if (colon == std::string_view::npos) return "";
  std::string_view port = h.substr(colon + 1);
  return ValidOptionalPort(h.substr(colon)) ? std::string(port) : std::string();
}

Values URL::Query() const {
  Values v;
  (void)ParseQueryInto(raw_query, v);  // malformed pairs are dropped on purpose
  return v;
}

URL URL::ResolveReference(const URL& ref) const {
  URL out = ref;
  if (ref.scheme.empty()) out.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // The reference names its own authority: only its dot segments go.
    (void)out.SetPath(RemoveDotSegments(ref.EscapedPath()));
    return out;
  }
  if (!ref.opaque.empty()) {
    out.user.reset();
    out.host.clear();
    out.path.clear();
    out.raw_path.clear();
    return out;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    out.raw_query = raw_query;
    out.force_query = force_query;
    if (ref.fragment.empty()) {
      out.fragment = fragment;
      out.raw_fragment = raw_fragment;
    }
  }
  out.host = host;
  out.user = user;
  std::string base_path = EscapedPath();
  std::string ref_path = ref.EscapedPath();
  std::string merged;
  if (ref_path.empty()) {
    merged = base_path;
  } else if (ref_path[0] == '/') {
    merged = ref_path;
  } else if (!host.empty() && base_path.empty()) {
    merged = "/" + ref_path;  // RFC 3986, section 5.2.3: a base with authority and no path
  } else {
    std::size_t slash = base_path.rfind('/');
    merged = (slash == std::string::npos ? std::string() : base_path.substr(0, slash + 1)) + ref_path;
  }
  (void)out.SetPath(RemoveDotSegments(merged));  // an escaped path stays a valid escaping
  return out;
}

base::Result<URL> URL::Parse(std::string_view ref) const {
  auto r = url::Parse(ref);
  if (!r) return r;
  return ResolveReference(*r);
}

// ---- Free functions ----

base::Result<URL> Parse(std::string_view raw) {
  std::size_t hash = raw.find('#');
  auto u = ParseNoFragment(raw.substr(0, hash), false);
  if (!u) return base::Fail(ParseError(raw, u.error()));
  if (hash != std::string_view::npos) {
    if (base::Error err = SetFragment(*u, raw.substr(hash + 1))) return base::Fail(ParseError(raw, err));
  }
  return u;
}

base::Result<URL> ParseRequestURI(std::string_view raw) {
  auto u = ParseNoFragment(raw, true);
  if (!u) return base::Fail(ParseError(raw, u.error()));
  return u;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
base::Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
base::Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

base::Error ParseQueryInto(std::string_view query, Values& out) {
  base::Error first;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = base::Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    out.Add(*key, *value);
  }
  return first;
}

base::Result<Values> ParseQuery(std::string_view query) {
  Values v;
  if (base::Error err = ParseQueryInto(query, v)) return base::Fail(err);
  return v;
}

bool IsCredentialKey(std::string_view key) {
  std::string k = KeyWithoutUnderscores(key);
  if (k.ends_with("token")) return true;
  for (std::string_view name : {"key", "code", "codeverifier", "clientsecret", "assertion", "privatekey", "password",
                                "secretaccesskey"}) {
    if (k == name) return true;
  }
  return false;
}

std::string Redact(std::string_view raw) {
  std::string out;
  std::string_view rest = raw;
  // The password of an authority: "scheme://user:password@host".
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::size_t auth_start = sep + 3;
    std::size_t auth_end = rest.find_first_of("/?#", auth_start);
    std::string_view authority = rest.substr(auth_start, auth_end == std::string_view::npos ? auth_end : auth_end - auth_start);
    std::size_t at = authority.rfind('@');
    std::size_t colon = authority.find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(rest.substr(0, auth_start + colon + 1)).append(kRedacted);
      rest.remove_prefix(auth_start + at);
    }
  }
  std::size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  std::string_view before = rest.substr(0, hash);
  std::size_t q = before.find('?');
  if (q == std::string_view::npos) {
    out.append(before);
  } else {
    out.append(before.substr(0, q + 1)).append(RedactQuery(before.substr(q + 1)));
  }
  out.append(fragment);
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  if (const auto a4 = base::os::ParseIPv4(text.c_str())) return (*a4)[0] == 127;
  constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const auto a6 = base::os::ParseIPv6(text.c_str());
  return a6 && *a6 == kLoopback6;
}

bool KeepsSecrets(const URL& u) {
  if (u.scheme == "https") return !u.Hostname().empty();
  return u.scheme == "http" && IsLoopbackHost(u.Hostname());
}

}  // namespace cloud::platform::url
