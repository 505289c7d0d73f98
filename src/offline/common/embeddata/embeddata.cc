/*
 * Turns a tree of embedded files into a map from key to bytes. ToMap drives the tree's Walk with a
 * callback that reads each file, derives its key and refuses a key already taken; an error from
 * the callback ends a StaticTree walk, and the partly filled map is dropped. StaticTree sorts its
 * paths on each walk, so which of two clashing paths is named first does not depend on the order
 * of the files.
 */
#include "offline/common/embeddata/embeddata.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/exit.h"
#include "base/format.h"

namespace offline::common::embeddata {
namespace {

// Walk order: names compared folder by folder, so everything under the folder "a" comes before
// "a.b" (a plain string sort would put "a.b" first, since '.' < '/').
bool WalkLess(std::string_view a, std::string_view b) {
  while (true) {
    std::size_t sa = a.find('/'), sb = b.find('/');
    std::string_view ha = a.substr(0, sa), hb = b.substr(0, sb);
    if (ha != hb) return ha < hb;
    // The heads are equal and at least one path has ended: a is less only if it alone ended. Two
    // equal paths give false, as std::sort requires.
    if (sa == std::string_view::npos || sb == std::string_view::npos) return sa == std::string_view::npos && sb != sa;
    a.remove_prefix(sa + 1);
    b.remove_prefix(sb + 1);
  }
}

std::string_view KeyFor(std::string_view path, bool base_names) {
  if (base_names) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  // Stripping can make two paths clash: "halvane3/k.pub" and "k.pub" both become "k.pub", which
  // ToMap reports as a duplicate.
  constexpr std::string_view kRoot = "halvane3/";
  return path.starts_with(kRoot) ? path.substr(kRoot.size()) : path;
}

}  // namespace

base::Error StaticTree::Walk(const std::function<base::Error(std::string_view path)>& visit) const {
  std::vector<std::string_view> paths;
  for (const File& f : files_) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end(), WalkLess);
  for (std::string_view p : paths) {
    if (base::Error err = visit(p)) return err;
  }
  return {};
}

base::Result<base::Bytes> StaticTree::ReadFile(std::string_view path) const {
  for (const File& f : files_) {
    if (f.path == path) return base::ToBytes(f.data);
  }
  return base::Fail(base::Errorf("open %s: file does not exist", path));
}

base::Result<ByteMap> ToMap(const FileTree& tree, bool base_names) {
  ByteMap out;
  std::map<std::string, std::string, std::less<>> source;  // key -> path stored under it
  base::Error err = tree.Walk([&](std::string_view path) -> base::Error {
    auto data = tree.ReadFile(path);
    if (!data) return base::Errorf("failed to read embedded file %q: %v", path, data.error());
    std::string key(KeyFor(path, base_names));
    if (auto it = source.find(key); it != source.end()) {
      return base::Errorf("duplicate key %q from conflicting paths %q and %q", key, it->second, path);
    }
    // The key is copied here before the next line moves it away.
    source.emplace(key, path);
    out.emplace(std::move(key), std::move(*data));
    return {};
  });
  if (err) return base::Fail(err);
  return out;
}

ByteMap MustToByteMap(const FileTree& tree, bool base_names) {
  auto map = ToMap(tree, base_names);
  if (!map) {
    std::fputs(base::Sprintf("embeddata: failed to create byte map: %v\n", map.error()).c_str(), stderr);
    base::Exit(1);
  }
  return std::move(*map);
}

}  // namespace offline::common::embeddata
