// The object-storage client as the product's callers use it: a client hands out bucket handles,
// a bucket hands out object handles, an object opens readers. Handles make no calls; only
// opening a reader and reading do.
//
// Implementations (the cloud client, test fakes) say which threads may call them; the product
// uses one client from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace cloud::storage {

// An open read of one object's bytes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes and returns how many. The end of the object is the error
  // base::kErrEOF (base/eof.h).
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  // Closes the body; nothing to do when none is open.
  virtual base::Error Close() = 0;
};

// One object (its latest generation) of one bucket.
class ObjectHandle {
 public:
  virtual ~ObjectHandle() = default;
  // Opens a read of `length` bytes from `offset`; offset 0 with length -1 reads the whole
  // object. Implementations run CheckRead before any call.
  virtual base::Result<std::unique_ptr<Reader>> NewRangeReader(const base::ContextPtr& ctx, std::int64_t offset,
                                                               std::int64_t length) = 0;
};

// One bucket, carrying the client's retry settings.
class BucketHandle {
 public:
  virtual ~BucketHandle() = default;
  virtual std::unique_ptr<ObjectHandle> Object(const std::string& name) = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual std::unique_ptr<BucketHandle> Bucket(const std::string& name) = 0;
  // Releases the client's transport; calling it again does nothing and returns no error.
  virtual base::Error Close() = 0;
};

// The checks of a range read made before any call: "storage: bucket name is empty",
// "storage: object name is empty", "storage: object name %q is not valid UTF-8",
// "storage: object name %q is not valid" ("." and ".."), and
// "storage: invalid offset %d < 0 requires negative length".
base::Error CheckRead(const std::string& bucket, const std::string& object, std::int64_t offset,
                      std::int64_t length);

}  // namespace cloud::storage
