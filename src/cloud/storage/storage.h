// The object-storage client as the product's callers use it: a client hands out bucket handles,
// a bucket hands out object handles, an object opens readers. Handles make no calls; only
// opening a reader and reading do.
//
// Implementations (the cloud client, test fakes) say which threads may call them; the product
// uses one client from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::storage {

// The fixed errors of reads; compare with base::Is.
inline constexpr base::Sentinel kErrObjectNotExist{"storage: object doesn't exist"};
inline constexpr base::Sentinel kErrBucketNotExist{"storage: bucket doesn't exist"};
inline constexpr base::Sentinel kErrMethodNotSupported{"storage: method is not currently supported"};

// The object as the answer to a read described it.
struct ReaderObjectAttrs {
  // The whole object's size in bytes; -1 when the answer gave none.
  std::int64_t Size = -1;
  // The offset of the first byte delivered.
  std::int64_t StartOffset = 0;
  std::string ContentType;
  std::string ContentEncoding;
  std::string CacheControl;
  // Zero when the answer gave none.
  platform::walltime::Time LastModified;
  std::int64_t Generation = 0;
  std::int64_t Metageneration = 0;
  // The object's CRC-32C as announced; 0 when none was.
  std::uint32_t CRC32C = 0;
  // The bytes delivered are the decompressed form of an object stored gzip-compressed.
  bool Decompressed = false;
};

// Takes the bytes a reader copies out; returns how many it took or why it took no more.
using WriteFunc = std::function<base::Result<std::size_t>(std::span<const std::uint8_t>)>;

// An open read of one object's bytes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes and returns how many. The end of the object is the error
  // base::kErrEOF (base/eof.h).
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  // Closes the body; nothing to do when none is open.
  virtual base::Error Close() = 0;

  // Copies the rest of the object to `w` and gives the count; the end of the object is no
  // error, a short write is base::kErrShortWrite. The default reads through Read.
  virtual base::Result<std::int64_t> WriteTo(const WriteFunc& w);
  // What the answer said of the object; the default knows nothing (Size -1).
  virtual const ReaderObjectAttrs& Attrs() const;
  // The bytes still expected, -1 when unknown.
  virtual std::int64_t Remain() const { return -1; }
  // The object's custom metadata as the answer gave it; null when it gave none.
  virtual const std::map<std::string, std::string>* Metadata() const { return nullptr; }
  // The handle a server gave to resume reads of the object; empty when none.
  virtual std::string ReadHandle() { return {}; }

  std::int64_t Size() const { return Attrs().Size; }
  const std::string& ContentType() const { return Attrs().ContentType; }
  const std::string& ContentEncoding() const { return Attrs().ContentEncoding; }
  const std::string& CacheControl() const { return Attrs().CacheControl; }
  platform::walltime::Time LastModified() const { return Attrs().LastModified; }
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
// The name checks of CheckRead alone, which every operation that puts an object name into a
// request path makes before it sends anything: a name "." or ".." would name another resource
// once a proxy normalises the path.
base::Error CheckObjectNames(std::string_view bucket, std::string_view object);

}  // namespace cloud::storage
