// What a request to the request-trace page asks for, and the links the page builds from it.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "debug/web/request.h"

namespace debug::requestz {

// Bucket numbers beyond the nine latency buckets.
inline constexpr int kActiveBucket = -1;
inline constexpr int kMinuteBucket = 9;
inline constexpr int kHourBucket = 10;
inline constexpr int kTotalBucket = 11;

struct Args {
  std::string Family;
  int Bucket = 0;         // -1 active traces, 0 to 8 a latency bucket, 9 to 11 a histogram
  bool Expanded = false;  // show the events
  bool Skiro = false;     // the traced buckets
  bool Active = false;    // the list shows active traces
  int Num = 0;            // how many active traces to list
  std::uint64_t SpanID = 0;

  // "/requestz?" and the query (keys sorted): b, exp=1 when expanded, fam, num when not 0,
  // rtraced=1 for the traced buckets of a bucket from 0 up.
  std::string url() const;

  // A value a link changes: a bucket or count, a switch, a family.
  using LinkValue = std::variant<int, bool, std::string>;
  // url() of a copy with the pairs (key, value, key, value, ...) changed. Keys "b", "rtype"
  // (int); "exp", "rexpand", "rtraced" (bool); "fam", "rfamily" (text); "num" (int). A trailing
  // key without a value is ignored; any other key, or a value of the wrong kind, panics.
  template <class... A>
  std::string Link(const A&... pairs) const {
    return LinkOf({ToLinkValue(pairs)...});
  }

 private:
  static LinkValue ToLinkValue(int v) { return v; }
  static LinkValue ToLinkValue(bool v) { return v; }
  static LinkValue ToLinkValue(const char* v) { return std::string(v); }
  static LinkValue ToLinkValue(const std::string& v) { return v; }
  static LinkValue ToLinkValue(std::string_view v) { return std::string(v); }
  std::string LinkOf(const std::vector<LinkValue>& pairs) const;
};

// The arguments of `r`, and whether it names something to show: a span id, or a family with
// a bucket from -1 up (only then are Family and Bucket taken from it).
struct ParsedArgs {
  Args args;
  bool selects = false;
};
ParsedArgs ParseArgs(const web::Request& r);

}  // namespace debug::requestz
