// The parse of a received gRPC message into a protocol-buffer message, for the client stub.
//
// It gives the same result and the same statuses as gRPC's own protobuf deserializer and
// differs only in memory, which matters for artefacts of hundreds of MiB:
//  - the runtime grows a long string or bytes field step by step, each step copying what it
//    holds, so a 512 MiB field costs about 1.2 GiB of allocations. This parse first walks the
//    top-level fields' lengths and gives each singular string or bytes field of at least 1 MiB
//    its final size up front. A length is taken only when the received bytes hold it, so a
//    hostile length reserves no more than the message's own size;
//  - the received slices are dropped as the parse moves past them, and the freed memory is
//    handed back to the system every 32 MiB, so the message is held about once, not twice.
// A digesting form hashes chosen long fields in place of keeping them, for the artefacts whose
// signatures are checked over their digests.
// Any thread, one message at a time.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <map>
#include <span>

#include "base/bytes.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace offline::external::attest::proto {

// Parses `buffer` into `msg` (cleared first) and clears `buffer`. Failures, as gRPC's: code 13
// (internal) with "No payload" for no buffer, or with the message's initialization error text
// when the bytes do not parse.
grpc::Status ParseMessage(grpc::ByteBuffer* buffer, google::protobuf::Message* msg);

// As ParseMessage, except that the top-level fields numbered in `digested` (singular bytes
// fields of `msg`) are never stored: their bytes are hashed with SHA-256 straight from the
// received slices as the parse passes them, and each such field is left empty in `msg`. On
// success `digests` maps each number in `digested` to the SHA-256 digest of the value that
// ParseMessage would have given the field (its last occurrence; the empty value when absent);
// on failure it is empty. The other fields, known or not, are parsed by the protocol-buffer
// runtime as ParseMessage parses them, so a message fails here exactly when it fails there.
// REQUIRES: `msg` has no required fields (the failure text is then empty, as gRPC's is).
grpc::Status ParseMessageDigesting(grpc::ByteBuffer* buffer, google::protobuf::Message* msg,
                                   std::span<const int> digested, std::map<int, base::Bytes>* digests);

}  // namespace offline::external::attest::proto
