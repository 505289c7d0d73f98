// Files compiled into the program, and the map from their names to their bytes.
//
// A FileTree lists its regular files in walk order (within a folder, names in ascending byte
// order) and reads them. StaticTree is the tree the build generates from a folder of files.
// Thread-safe: trees are read-only; the functions here are pure.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace offline::common::embeddata {

class FileTree {
 public:
  virtual ~FileTree() = default;
  // Calls `visit` with the path of every regular file, in walk order; returns the first error
  // of the walk or of `visit`.
  virtual base::Error Walk(const std::function<base::Error(std::string_view path)>& visit) const = 0;
  virtual base::Result<base::Bytes> ReadFile(std::string_view path) const = 0;
};

// One file of a StaticTree: its slash-separated path and its bytes.
struct File {
  std::string_view path;
  std::string_view data;
};

// A tree over files held in the program's own data.
class StaticTree final : public FileTree {
 public:
  // REQUIRES: `files` outlives the tree.
  explicit StaticTree(std::span<const File> files) : files_(files) {}
  base::Error Walk(const std::function<base::Error(std::string_view path)>& visit) const override;
  base::Result<base::Bytes> ReadFile(std::string_view path) const override;

 private:
  std::span<const File> files_;
};

using ByteMap = std::map<std::string, base::Bytes, std::less<>>;

// Every regular file of `tree` under its key: its base name when `base_names`, otherwise its
// path without a leading "halvane3/". Fails on a duplicate key, an unreadable file or a walk error.
base::Result<ByteMap> ToMap(const FileTree& tree, bool base_names);

// ToMap, or ends the process with "embeddata: failed to create byte map: <cause>".
ByteMap MustToByteMap(const FileTree& tree, bool base_names);

}  // namespace offline::common::embeddata
