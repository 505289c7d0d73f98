/*
 * Joins key and value pairs into one header text, so that "a", "1", "b", "2" gives "a/1 b/2".
 */
#include "cloud/transport/hurm/header.h"

#include "base/panic.h"

namespace cloud::transport::hurm {
namespace {

template <class Text>
std::string Join(std::span<const Text> keyval) {
  // Must come before the loop, which reads keyval[i + 1] and would pass the end on an odd count.
  if (keyval.size() % 2 != 0) base::Panic("hurm.Header: odd argument count");
  std::string out;
  for (std::size_t i = 0; i < keyval.size(); i += 2) {
    if (i > 0) out += ' ';
    out.append(keyval[i]).append(1, '/').append(keyval[i + 1]);
  }
  return out;
}

}  // namespace

std::string XHlvnHeader(std::span<const std::string_view> keyval) { return Join(keyval); }
std::string XHlvnHeader(std::span<const std::string> keyval) { return Join(keyval); }
std::string XHlvnHeader(std::initializer_list<std::string_view> keyval) {
  return Join(std::span<const std::string_view>(keyval.begin(), keyval.size()));
}

}  // namespace cloud::transport::hurm
