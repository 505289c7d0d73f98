/*
 * Shortens slash-separated paths by text alone. Clean uses the elements as a stack of views into
 * the input and joins what is left; Dir cuts after the last slash and leaves the rest to Clean.
 */
#include "cloud/platform/path/path.h"

#include <vector>

namespace cloud::platform::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> elems;
  // How many leading ".." a relative path keeps (they cannot be cancelled).
  std::size_t kept_up = 0;
  while (!p.empty()) {
    std::size_t slash = p.find('/');
    std::string_view elem = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // "abc/../../def" pops abc, keeps the second "..", then adds def: "../def".
      if (elems.size() > kept_up) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
        ++kept_up;
      }
      continue;
    }
    elems.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elems[i]);
  }
  return out.empty() ? "." : out;
}

std::string Dir(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  // Keeping the slash makes "/foo" give "/" and not ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

}  // namespace cloud::platform::path
