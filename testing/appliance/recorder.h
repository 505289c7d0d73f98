// Records what the appliance received, one file per item in a directory, for tests to read.
// Each file is written whole to a temporary name and renamed into place, so a reader sees
// either the previous contents or the new ones, never a part.
//
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace appliance {

class Recorder {
 public:
  // Records into `dir` (created if missing); an empty `dir` records nothing.
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {}

  // Replaces the file `name` in the directory with `contents`.
  base::Error Write(std::string_view name, base::ByteView contents);

 private:
  const std::string dir_;
  std::mutex mu_;  // serialises writers, so temporary names never collide
};

}  // namespace appliance
