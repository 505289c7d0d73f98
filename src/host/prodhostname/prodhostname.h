// prodhostname: production host names, the names of machines in the maker's fleet (see parse.h
// for their grammar), and what can be read from them: cluster, suffix, domain, and the name
// without its IP-version marker.
//
// A ProdHostname is immutable once made and may be shared between threads. Errors carry a
// status of the canonical space: INVALID_ARGUMENT for a name that is not a production host name
// ("not a valid prod hostname (<naming document>): <name>: <cause>", the cause wrapped), and
// NOT_FOUND for a component that the name lacks ("requested component <c> not found in hostname:
// <name>"); callers test the code, not the text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "host/prodhostname/parse.h"

namespace host::prodhostname {

class ProdHostname {
 public:
  // A value with no name, no error and every span at 0.
  ProdHostname() = default;

  const std::string& name() const { return name_; }
  const Spans& spans() const { return spans_; }
  // The parse error (INVALID_ARGUMENT, the recogniser's error wrapped), or none.
  const base::Error& err() const { return err_; }

  // The cluster in lower case; the stored error, or INVALID_ARGUMENT ("unable to get cluster")
  // when the cluster span is empty.
  base::Result<std::string> Cluster() const;
  // The suffix in lower case, leading "-" included; NOT_FOUND when there is none (also for a
  // name that did not parse).
  base::Result<std::string> Suffix() const;
  // The domain without its "." in lower case; the default production domain when the name has
  // none; NOT_FOUND for a name that did not parse or whose domain is only ".".
  base::Result<std::string> Domain() const;
  // The name in lower case without a suffix's final "-v4" or "-v6" (domain and port kept); the
  // stored error for a name that did not parse.
  base::Result<std::string> WithoutIPVersion() const;

 private:
  friend ProdHostname NewProdHostname(std::string_view text);

  std::string name_;
  Spans spans_;
  base::Error err_;
};

// Parses `text`. A failed parse leaves the spans at 0 and stores the error. After a successful
// parse of a name whose suffix is a UTS suffix the installed suffix reporter, if any, is told
// the name.
ProdHostname NewProdHostname(std::string_view text);

// True for "-u" and four hexadecimal digits, and for "-" and 32 hexadecimal digits (either case).
bool IsUTSSuffix(std::string_view suffix);

// Told of every production host name with a UTS suffix that NewProdHostname parses.
class SuffixReporter {
 public:
  virtual ~SuffixReporter() = default;
  virtual void Report(std::string_view name) = 0;
};

// Installs `reporter` process-wide (nullptr removes it); none is installed at first.
// REQUIRES: done before names are parsed on other threads; `reporter` outlives its use.
void SetSuffixReporter(SuffixReporter* reporter);

}  // namespace host::prodhostname
