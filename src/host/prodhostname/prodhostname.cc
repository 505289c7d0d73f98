/*
 * Wraps the parser in an object that keeps the name as given, the spans into it and any parse
 * error. NewProdHostname returns an object even for a bad name, and the error comes out later
 * through the accessors, which cut their component from the name and put it in lower case. Errors
 * carry a status code and, for a bad name, the parser's error as cause. A process-wide reporter,
 * if set, is told of names with a certain form of suffix.
 */
#include "host/prodhostname/prodhostname.h"

#include <atomic>
#include <memory>

#include "base/format.h"
#include "base/status/errors.h"
#include "base/status/status.h"
#include "base/strings.h"
#include "host/deployment/deployment.h"

namespace host::prodhostname {
namespace {

// Not owned here: a reporter must outlive any call that may have loaded it. The release store
// pairs with the acquire load in NewProdHostname, so a thread that sees the pointer also sees what
// was written before it was set.
std::atomic<SuffixReporter*> suffix_reporter{nullptr};

// An error whose text is the status's and that wraps `cause`, so the status's code and the
// cause's own detail can both be found.
base::Error StatusErrorWrapping(const base::status::Status& status, base::Error cause) {
  return base::Error::WithDetail(status.String(), std::make_shared<base::status::StatusError>(status),
                                 std::move(cause));
}

base::Error InvalidArgumentError(std::string_view name, const base::Error& err) {
  // The parser's text is put in the message as well as wrapped, so the offset can be read there.
  const auto status = base::status::Newf(base::status::kInvalidArgument, "not a valid prod hostname (%s): %q: %v",
                                         deployment::Get().host_naming_document, name, err);
  return StatusErrorWrapping(status, err);
}

base::Error NotFoundError(std::string_view component, std::string_view name) {
  return StatusErrorWrapping(base::status::Newf(base::status::kNotFound,
                                                "requested component %q not found in hostname: %q", component, name),
                             base::Error());
}

// True for empty text; the caller fixes the length first.
bool IsHexDigits(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

// Takes two forms: "-u" and four hex digits (6 characters), or "-" and 32 hex digits (33).
// "-u12ab" matches, but "-U12ab" does not, as the "u" is compared exactly.
bool IsUTSSuffix(std::string_view suffix) {
  if (!suffix.starts_with('-')) return false;
  if (suffix.size() == 6) return suffix[1] == 'u' && IsHexDigits(suffix.substr(2));
  return suffix.size() == 33 && IsHexDigits(suffix.substr(1));
}

void SetSuffixReporter(SuffixReporter* reporter) { suffix_reporter.store(reporter, std::memory_order_release); }

ProdHostname NewProdHostname(std::string_view text) {
  ProdHostname out;
  out.name_ = std::string(text);
  auto spans = Parse(text);
  if (!spans) {
    out.err_ = InvalidArgumentError(text, spans.error());
    return out;
  }
  out.spans_ = *spans;
  // Loaded once, so the pointer tested is the one called even if another thread replaces it. The
  // report runs on the caller's thread before the object is returned.
  if (SuffixReporter* reporter = suffix_reporter.load(std::memory_order_acquire);
      reporter != nullptr && IsUTSSuffix(out.spans_.suffix.In(text))) {
    reporter->Report(text);
  }
  return out;
}

base::Result<std::string> ProdHostname::Cluster() const {
  if (err_) return base::Fail(err_);
  if (spans_.cluster.empty()) return base::Fail(InvalidArgumentError(name_, base::Error("unable to get cluster")));
  return base::AsciiLower(spans_.cluster.In(name_));
}

base::Result<std::string> ProdHostname::Suffix() const {
  // After a failed parse the spans are still empty, so a bad name gives not found here rather than
  // its parse error.
  if (spans_.suffix.empty()) return base::Fail(NotFoundError("suffix", name_));
  return base::AsciiLower(spans_.suffix.In(name_));
}

base::Result<std::string> ProdHostname::Domain() const {
  if (err_) return base::Fail(NotFoundError("domain", name_));
  // No domain at all gives the deployment's default, returned as it stands, without lowering.
  if (spans_.domain.empty()) return deployment::Get().default_production_domain;
  // A bare "." is a domain of length 1 with nothing after it: not found, not the default.
  if (spans_.domain.end - spans_.domain.start == 1) return base::Fail(NotFoundError("domain", name_));
  return base::AsciiLower(spans_.domain.In(name_).substr(1));
}

base::Result<std::string> ProdHostname::WithoutIPVersion() const {
  if (err_) return base::Fail(err_);
  std::string lower = base::AsciiLower(name_);
  // Lowering ASCII keeps the length, so the spans still fit, and "-V4" is matched too.
  const std::string_view suffix = spans_.suffix.In(lower);
  // For "abc1-v4.foo" the suffix is [4, 7), so three characters go from offset 4, leaving
  // "abc1.foo"; a domain and port stay.
  if (suffix.ends_with("-v4") || suffix.ends_with("-v6")) lower.erase(spans_.suffix.end - 3, 3);
  return lower;
}

}  // namespace host::prodhostname
