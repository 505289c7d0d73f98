// Feeds arbitrary media to the content-type detection, through a reader that hands it out in
// pieces whose size the first byte chooses, and checks that the sniffer gives back exactly the
// media and a type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "base/eof.h"
#include "cloud/transport/hurm/content_type.h"
#include "cloud/transport/hurm/sniff.h"

namespace hurm = cloud::transport::hurm;

namespace {

class PiecesReader final : public base::Reader {
 public:
  PiecesReader(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (data_.empty()) return base::Fail(base::kErrEOF);
    std::size_t n = std::min({buf.size(), piece_, data_.size()});
    std::copy_n(data_.begin(), n, buf.begin());
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  std::span<const std::uint8_t> media(data + 1, size - 1);
  auto [reader, type] = hurm::DetermineContentType(std::make_unique<PiecesReader>(media, piece));
  if (type.empty() || type != hurm::DetectContentType(media)) std::abort();
  std::string back;
  std::uint8_t buf[97];
  for (;;) {
    auto n = reader->Read(buf);
    if (!n) {
      if (!base::Is(n.error(), base::kErrEOF)) std::abort();
      break;
    }
    back.append(reinterpret_cast<const char*>(buf), *n);
  }
  if (back != std::string_view(reinterpret_cast<const char*>(media.data()), media.size())) std::abort();
  return 0;
}
