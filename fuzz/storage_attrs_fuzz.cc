// Feeds arbitrary JSON to the bucket and object conversions as the raw client hands them an
// answer: decoding may refuse the text, but what it accepts converts without a crash; a bucket
// fails only for a retention policy whose effective time does not parse, an object never; and
// the bodies made back from the attributes encode and decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/platform/walltime/walltime.h"
#include "cloud/storage/bucket.h"
#include "cloud/storage/object.h"

namespace storage = cloud::storage;
namespace raw = cloud::storage::raw;

namespace {

template <class Record>
void Reencode(const Record& r) {
  auto text = r.MarshalJSON();
  if (!text) std::abort();
  if (!raw::DecodeJSON<Record>(*text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto b = raw::DecodeJSON<raw::Bucket>(in)) {
    auto attrs = storage::newBucket(&*b);
    if (!attrs) {
      const bool documented = b->RetentionPolicy && !b->RetentionPolicy->EffectiveTime.empty() &&
                              !cloud::platform::walltime::ParseRFC3339(b->RetentionPolicy->EffectiveTime);
      if (!documented) std::abort();
    } else {
      if (!attrs->has_value()) std::abort();
      Reencode(storage::toRawBucket(**attrs));
    }
  }
  if (auto o = raw::DecodeJSON<raw::Object>(in)) {
    auto attrs = storage::newObject(&*o);
    if (!attrs) std::abort();
    Reencode(storage::toRawObject(*attrs, attrs->Bucket));
  }
  return 0;
}
