// Writer: turns a sequence of byte records into a self-checking chunked record file on a Sink.
// Compressor: what a compressing writer packs its gathered records with.
//
// Every chunk starts with a 12-byte header whose second word checks the first and whose third
// word checks the chunk's body, so a reader can find and verify chunk boundaries. Short records
// share chunks. A writer has no lock and serves one user at a time; its owner serialises calls,
// and flushes and then closes the sink when done (there is no close of its own).
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "rpc/observability/records/recordio/sink.h"

namespace rpc::observability::records::recordio {

class Writer {
 public:
  virtual ~Writer() = default;
  // Bytes handed to the sink so far plus bytes still held.
  virtual std::int64_t ApproximateSize() const = 0;
  // Closes the open chunk and hands everything buffered to the sink; does not ask the sink to
  // persist its data.
  virtual base::Error Flush() = 0;
  // Appends one record. On success `n` is the record's length; on failure it is 0 and nothing
  // of the record stays with the writer.
  virtual WriteResult WriteRecord(base::ByteView record) = 0;
  // Records accepted that the sink has not yet taken whole: those an owner that gives up the
  // sink now loses.
  virtual std::int64_t HeldRecords() const = 0;
  // The error that ended the writer for good (every later WriteRecord and Flush returns it);
  // empty while a failed sink write may still be made up for by a later one.
  virtual base::Error FinalError() const = 0;
};

class Compressor {
 public:
  virtual ~Compressor() = default;
  // Compresses `input`, possibly into `scratch` (emptied and sized by the caller beforehand).
  // The bytes returned stay valid until `scratch` changes or the next call.
  virtual base::Result<base::ByteView> Compress(base::Bytes& scratch, base::ByteView input) = 0;
  // The tag a compressed chunk's body starts with (as an unsigned varint).
  virtual std::uint64_t TypeTag() const = 0;
  // Appends the compressor's own header of one compressed chunk to `chunk`.
  virtual void writeCompressedRecordHeader(base::Bytes& chunk, std::uint64_t uncompressed_length,
                                           std::uint64_t compressed_length) const = 0;
};

}  // namespace rpc::observability::records::recordio
