// The framing spoken with the certificate signer over its standard input and output, and the
// values it carries. The signer program implements the same layout; this comment is its contract.
//
// A stream is a sequence of messages, each two records:
//
//   message  = record(header) record(body)
//   record   = u32 n, then n bytes                  n ≤ kMaxRecordSize
//   request header  = text method, u64 seq
//   response header = text method, u64 seq, text error      error "" on success
//
// Integers are big-endian; u32/u64/i64 are 4/8/8 bytes. Inside a record:
//
//   text, bytes = u32 n, then n bytes               n ≤ what is left of the record
//   byte list   = u32 count, then count × bytes
//   hash        = text: "" (no hash) or a registered name "SHA-256", "SHA-384", "SHA-512"
//   options     = text type name, then the type's fields:
//                   ""            (no options)      nothing
//                   "Hash"                          hash
//                   "PSSOptions"                    i64 salt length, hash
//                   "OAEPOptions"                   hash, hash of MGF1, bytes label
//
// The method is "Tessovar." and one of the names below; a request body and the body of a
// successful answer hold, each record exactly and nothing after it:
//
//   CertificateChain   request: nothing          answer: byte list (DER certificates)
//   Public             request: nothing          answer: bytes (DER SubjectPublicKeyInfo)
//   Sign               request: bytes digest, options    answer: bytes (the signature)
//   Encrypt            request: bytes plaintext, options answer: bytes (the ciphertext)
//   Decrypt            request: bytes ciphertext, options answer: bytes (the plaintext)
//
// An answer with an error has an empty body. Answers carry the sequence number of their request
// and may come in any order. Every length is checked against what the record still holds (and a
// record's length against kMaxRecordSize) before anything is allocated for it.
//
// Pure functions; a RecordReader belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/digest.h"

namespace cloud::auth::certsigner::client {

inline constexpr std::size_t kMaxRecordSize = 16 << 20;

inline constexpr std::string_view kMethodCertificateChain = "Tessovar.CertificateChain";
inline constexpr std::string_view kMethodPublic = "Tessovar.Public";
inline constexpr std::string_view kMethodSign = "Tessovar.Sign";
inline constexpr std::string_view kMethodEncrypt = "Tessovar.Encrypt";
inline constexpr std::string_view kMethodDecrypt = "Tessovar.Decrypt";

// PSSOptions.salt_length: as long as the signature allows (signing), or read from the
// signature (verifying).
inline constexpr std::int64_t kPSSSaltLengthAuto = 0;
// PSSOptions.salt_length: as long as the digest.
inline constexpr std::int64_t kPSSSaltLengthEqualsHash = -1;

// A hash as an option: the hash that made the digest, or nullopt (the zero hash) when the input
// is to be used as it is.
struct HashOpts {
  std::optional<crypto::Hash> hash;
  friend bool operator==(const HashOpts&, const HashOpts&) = default;
};

// RSASSA-PSS with MGF1 over `hash`.
struct PSSOptions {
  std::int64_t salt_length = kPSSSaltLengthAuto;
  std::optional<crypto::Hash> hash;
  friend bool operator==(const PSSOptions&, const PSSOptions&) = default;
};

// RSAES-OAEP.
struct OAEPOptions {
  std::optional<crypto::Hash> hash;
  std::optional<crypto::Hash> mgf_hash;
  base::Bytes label;
  friend bool operator==(const OAEPOptions&, const OAEPOptions&) = default;
};

// Any options value the framing carries; monostate: none.
using Options = std::variant<std::monostate, HashOpts, PSSOptions, OAEPOptions>;

// The hash named by options, or nullopt (no options, the zero hash, OAEP).
std::optional<crypto::Hash> HashOf(const Options& opts);
// The wire name of a hash ("" for nullopt); an error for a hash without a registered name.
base::Result<std::string_view> HashWireName(std::optional<crypto::Hash> hash);

struct RequestHeader {
  std::string method;
  std::uint64_t seq = 0;
};

struct ResponseHeader {
  std::string method;
  std::uint64_t seq = 0;
  std::string error;
};

// The body of Sign, Encrypt and Decrypt requests: the data and the options.
struct DataArgs {
  base::Bytes data;
  Options opts;
};

// ---- Encoding: each function gives one whole record, length prefix included ----

std::string EncodeRequestHeader(const RequestHeader& h);
std::string EncodeResponseHeader(const ResponseHeader& h);
// An empty body (CertificateChain and Public requests, answers with an error).
std::string EncodeEmpty();
// Fails for options naming a hash without a registered name.
base::Result<std::string> EncodeDataArgs(const DataArgs& args);
std::string EncodeBytes(base::ByteView b);
std::string EncodeByteList(const std::vector<base::Bytes>& list);

// ---- Decoding: each function takes one record's contents (without its length prefix) ----

base::Result<RequestHeader> DecodeRequestHeader(std::string_view record);
base::Result<ResponseHeader> DecodeResponseHeader(std::string_view record);
base::Error DecodeEmpty(std::string_view record);
base::Result<DataArgs> DecodeDataArgs(std::string_view record);
base::Result<base::Bytes> DecodeBytes(std::string_view record);
base::Result<std::vector<base::Bytes>> DecodeByteList(std::string_view record);

// Reads records from a byte stream.
class RecordReader {
 public:
  // Reads at least one byte into the buffer, 0 at the end of the stream, or fails.
  using ReadFunc = std::function<base::Result<std::size_t>(char* buf, std::size_t size)>;
  explicit RecordReader(ReadFunc read) : read_(std::move(read)) {}

  // The next record's contents; nullopt when the stream ends before a record begins. A stream
  // that ends inside a record fails with "unexpected EOF"; a length above kMaxRecordSize fails
  // before anything is read or allocated for it.
  base::Result<std::optional<std::string>> Next();

 private:
  base::Error ReadFull(char* buf, std::size_t size, bool* clean_end);
  ReadFunc read_;
};

}  // namespace cloud::auth::certsigner::client
