// The loader of the range index: the pairs of the ranges file, or of the ranges built into the
// program when the file cannot be read or decoded. One loader serves one cache; its Load runs on
// one thread at a time (the cache's build).
#pragma once

#include <string>
#include <string_view>

#include "host/locality/halvaneip/index.h"

namespace host::locality::halvaneip {

// The pairs of a serialized Ranges: the decode error, or the parse error of the first `cidr`
// that is not a network, fails them all. A range without a region gets REGION_INVALID; a region
// number the schema does not name is kept as it is.
base::Result<RangePairs> DecodeRanges(std::string_view bytes);

// The pairs of the built-in ranges; 127.0.0.0/8 and ::1/128 (REGION_LOOPBACK) alone should those
// not decode.
RangePairs BuiltinPairs();

class LoaderWithDefault final : public wendrel::Loader<iptools::IPNet, Region> {
 public:
  explicit LoaderWithDefault(std::string path) : path_(std::move(path)) {}
  base::Error Close() override { return base::Error(); }
  // Never fails: a file that cannot be read (a missing one at kDefaultPath is also logged, once
  // per load, unless silenced) or decoded gives BuiltinPairs.
  base::Result<RangePairs> Load(const base::ContextPtr& ctx) override;

 private:
  std::string path_;
};

}  // namespace host::locality::halvaneip
