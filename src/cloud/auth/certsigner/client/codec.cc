/*
 * Turns requests, answers and options into length-prefixed records and back, and cuts a byte
 * stream into such records. Encoders append fields to a Writer, and its Record() puts the length
 * in front; decoders run a Reader over contents whose length prefix RecordReader::Next has already
 * removed. A Reader keeps its first fault and refuses every later read, so decoders can read field
 * after field and ask Finish() once for the outcome. Field order is not marked in the data: each
 * encoder and its decoder must list the same fields in the same order.
 */
#include "cloud/auth/certsigner/client/codec.h"

#include <algorithm>
#include <array>

#include "base/format.h"

namespace cloud::auth::certsigner::client {
namespace {

constexpr std::string_view kTypeNone = "";
constexpr std::string_view kTypeHash = "Hash";
constexpr std::string_view kTypePSS = "PSSOptions";
constexpr std::string_view kTypeOAEP = "OAEPOptions";

// One table for both directions: HashWireName refuses to send a hash that isn't here, and
// Reader::Hash refuses a name that isn't here. A new entry also needs a signer that knows the
// name.
constexpr std::array<crypto::Hash, 3> kRegisteredHashes = {crypto::Hash::kSha256, crypto::Hash::kSha384,
                                                           crypto::Hash::kSha512};

// Appends the fields of one record; Record() prefixes their length.
class Writer {
 public:
  void U32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  void U64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  void Text(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void Data(base::ByteView b) { Text(base::AsString(b)); }
  // The length counts the fields but not itself. Text("ab") adds 00 00 00 02 61 62, six bytes, so
  // the record is 00 00 00 06 followed by those six. With no fields it is four zero bytes.
  std::string Record() && {
    Writer w;
    w.U32(static_cast<std::uint32_t>(out_.size()));
    return std::move(w.out_) + out_;
  }

 private:
  std::string out_;
};

// Takes the fields of one record in order; the first fault sticks and names the field.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool U32(std::string_view field, std::uint32_t& v) {
    if (!Need(field, 4)) return false;
    v = 0;
    // The cast keeps bytes of 0x80 and above from being sign-extended where char is signed, which
    // would set all the higher bits of `v`.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[i]);
    in_.remove_prefix(4);
    return true;
  }
  bool U64(std::string_view field, std::uint64_t& v) {
    if (!Need(field, 8)) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[i]);
    in_.remove_prefix(8);
    return true;
  }
  bool Text(std::string_view field, std::string_view& s) {
    std::uint32_t n;
    // The order of the tests matters: `n` has no value until U32 succeeds, and the check against
    // the remaining bytes comes before the view is cut.
    if (!U32(field, n) || !Need(field, n)) return false;
    // A view into the record, not a copy, so it is valid just as long as the record's storage.
    // Data() and the header decoders copy it before they return.
    s = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool Data(std::string_view field, base::Bytes& b) {
    std::string_view s;
    if (!Text(field, s)) return false;
    b = base::ToBytes(s);
    return true;
  }
  bool Hash(std::string_view field, std::optional<crypto::Hash>& h) {
    std::string_view name;
    if (!Text(field, name)) return false;
    if (name.empty()) {
      h.reset();
      return true;
    }
    for (crypto::Hash r : kRegisteredHashes) {
      if (crypto::HashName(r) == name) {
        h = r;
        return true;
      }
    }
    return Fault(base::Sprintf("certsigner: %s: unknown hash %q", field, name));
  }
  bool Opts(Options& opts) {
    std::string_view type;
    if (!Text("options type", type)) return false;
    if (type == kTypeNone) {
      opts = std::monostate{};
    } else if (type == kTypeHash) {
      HashOpts h;
      if (!Hash("Hash", h.hash)) return false;
      opts = h;
    } else if (type == kTypePSS) {
      PSSOptions p;
      std::uint64_t salt;
      if (!U64("SaltLength", salt) || !Hash("Hash", p.hash)) return false;
      // The salt travels as the same 64 bits: -1 is sent as eight ff bytes and becomes -1 again
      // here.
      p.salt_length = static_cast<std::int64_t>(salt);
      opts = p;
    } else if (type == kTypeOAEP) {
      OAEPOptions o;
      // || runs from left to right and stops at the first failure, so this line also fixes the
      // wire order: hash, MGF1 hash, label.
      if (!Hash("Hash", o.hash) || !Hash("MGFHash", o.mgf_hash) || !Data("Label", o.label)) return false;
      opts = std::move(o);
    } else {
      return Fault(base::Sprintf("certsigner: unregistered options type %q", type));
    }
    return true;
  }
  // Checks that nothing is left; the error of the first fault, if any.
  base::Error Finish() {
    // Leftover bytes are reported just when no field failed, so the message about the field at
    // fault is not replaced.
    if (!err_ && !in_.empty()) err_ = base::Error(base::Sprintf("certsigner: %d extra bytes after the record's fields", in_.size()));
    return err_;
  }
  std::size_t left() const { return in_.size(); }

 private:
  bool Need(std::string_view field, std::size_t n) {
    if (err_) return false;
    if (in_.size() < n) return Fault(base::Sprintf("certsigner: %s: record too short", field));
    return true;
  }
  // Returns false so that callers can report and leave in one statement. Dropping the rest of the
  // input goes with the sticky error: nothing after a fault is interpreted, since the position of
  // later fields is no longer known.
  bool Fault(std::string text) {
    if (!err_) err_ = base::Error(std::move(text));
    in_ = {};
    return false;
  }

  std::string_view in_;
  base::Error err_;
};

// On failure the type name and perhaps some fields are already in `w`, so the caller must throw
// the Writer away, as EncodeDataArgs does.
base::Error WriteOpts(Writer& w, const Options& opts) {
  auto hash = [&w](std::optional<crypto::Hash> h) -> base::Error {
    auto name = HashWireName(h);
    if (!name) return name.error();
    w.Text(*name);
    return base::Error();
  };
  if (std::holds_alternative<std::monostate>(opts)) {
    w.Text(kTypeNone);
    return base::Error();
  }
  if (const auto* h = std::get_if<HashOpts>(&opts)) {
    w.Text(kTypeHash);
    return hash(h->hash);
  }
  if (const auto* p = std::get_if<PSSOptions>(&opts)) {
    w.Text(kTypePSS);
    w.U64(static_cast<std::uint64_t>(p->salt_length));
    return hash(p->hash);
  }
  // The three tests above leave OAEPOptions as the one possibility. A new alternative in Options
  // needs its own branch before this line, or std::get throws std::bad_variant_access.
  const auto& o = std::get<OAEPOptions>(opts);
  w.Text(kTypeOAEP);
  if (auto err = hash(o.hash)) return err;
  if (auto err = hash(o.mgf_hash)) return err;
  w.Data(o.label);
  return base::Error();
}

}  // namespace

std::optional<crypto::Hash> HashOf(const Options& opts) {
  if (const auto* h = std::get_if<HashOpts>(&opts)) return h->hash;
  if (const auto* p = std::get_if<PSSOptions>(&opts)) return p->hash;
  return std::nullopt;
}

base::Result<std::string_view> HashWireName(std::optional<crypto::Hash> hash) {
  if (!hash) return std::string_view();
  if (std::find(kRegisteredHashes.begin(), kRegisteredHashes.end(), *hash) == kRegisteredHashes.end()) {
    return base::Fail(base::Error(base::Sprintf("certsigner: hash %s is not one the signer knows", crypto::HashName(*hash))));
  }
  return crypto::HashName(*hash);
}

std::string EncodeRequestHeader(const RequestHeader& h) {
  Writer w;
  w.Text(h.method);
  w.U64(h.seq);
  return std::move(w).Record();
}

std::string EncodeResponseHeader(const ResponseHeader& h) {
  Writer w;
  w.Text(h.method);
  w.U64(h.seq);
  w.Text(h.error);
  return std::move(w).Record();
}

std::string EncodeEmpty() { return Writer().Record(); }

base::Result<std::string> EncodeDataArgs(const DataArgs& args) {
  Writer w;
  w.Data(args.data);
  if (auto err = WriteOpts(w, args.opts)) return base::Fail(err);
  return std::move(w).Record();
}

std::string EncodeBytes(base::ByteView b) {
  Writer w;
  w.Data(b);
  return std::move(w).Record();
}

std::string EncodeByteList(const std::vector<base::Bytes>& list) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(list.size()));
  for (const base::Bytes& b : list) w.Data(b);
  return std::move(w).Record();
}

base::Result<RequestHeader> DecodeRequestHeader(std::string_view record) {
  Reader r(record);
  RequestHeader h;
  std::string_view method;
  if (r.Text("method", method)) h.method = method;
  // The result can be ignored: if the method failed, this read fails too, and Finish() returns the
  // first fault.
  r.U64("seq", h.seq);
  if (auto err = r.Finish()) return base::Fail(err);
  return h;
}

base::Result<ResponseHeader> DecodeResponseHeader(std::string_view record) {
  Reader r(record);
  ResponseHeader h;
  std::string_view method, error;
  if (r.Text("method", method)) h.method = method;
  r.U64("seq", h.seq);
  if (r.Text("error", error)) h.error = error;
  if (auto err = r.Finish()) return base::Fail(err);
  return h;
}

// Any content at all is an error here; an empty view is the one record accepted.
base::Error DecodeEmpty(std::string_view record) { return Reader(record).Finish(); }

base::Result<DataArgs> DecodeDataArgs(std::string_view record) {
  Reader r(record);
  DataArgs args;
  if (r.Data("data", args.data)) r.Opts(args.opts);
  if (auto err = r.Finish()) return base::Fail(err);
  return args;
}

base::Result<base::Bytes> DecodeBytes(std::string_view record) {
  Reader r(record);
  base::Bytes b;
  r.Data("bytes", b);
  if (auto err = r.Finish()) return base::Fail(err);
  return b;
}

base::Result<std::vector<base::Bytes>> DecodeByteList(std::string_view record) {
  Reader r(record);
  std::uint32_t count = 0;
  std::vector<base::Bytes> list;
  // Every element takes at least its 4-byte length, which bounds the count before reserving.
  if (r.U32("byte list count", count)) {
    // With 8 bytes left, at most two elements fit, so a count of 3 or more fails here instead of
    // reserving memory for it.
    if (count > r.left() / 4) return base::Fail(base::Error("certsigner: byte list count: record too short"));
    list.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The element is added before it is read, so a failed read leaves an empty one at the end;
      // Finish() then returns the fault and the list is dropped.
      if (!r.Data("byte list element", list.emplace_back())) break;
    }
  }
  if (auto err = r.Finish()) return base::Fail(err);
  return list;
}

// Repeats short reads until the buffer is full. `clean_end` is passed just for a length prefix,
// where an end before the first byte is a normal close; an end after one to three prefix bytes, or
// inside the contents, is "unexpected EOF".
base::Error RecordReader::ReadFull(char* buf, std::size_t size, bool* clean_end) {
  std::size_t got = 0;
  while (got < size) {
    auto n = read_(buf + got, size - got);
    if (!n) return n.error();
    if (*n == 0) {
      if (clean_end && got == 0) {
        *clean_end = true;
        return base::Error();
      }
      return base::Error("unexpected EOF");
    }
    got += *n;
  }
  return base::Error();
}

// After an error, don't call this again on the same stream: the prefix or part of the contents has
// been consumed, so the next four bytes need not be a length.
base::Result<std::optional<std::string>> RecordReader::Next() {
  char prefix[4];
  bool clean_end = false;
  if (auto err = ReadFull(prefix, sizeof prefix, &clean_end)) return base::Fail(err);
  if (clean_end) return std::optional<std::string>();
  std::size_t n = 0;
  for (char c : prefix) n = (n << 8) | static_cast<std::uint8_t>(c);
  if (n > kMaxRecordSize) {
    return base::Fail(base::Error(base::Sprintf("certsigner: record of %d bytes exceeds the limit of %d", n, kMaxRecordSize)));
  }
  // Grown as the bytes arrive, so a length that the stream never backs costs nothing.
  constexpr std::size_t kChunk = 64 << 10;
  std::string record;
  while (record.size() < n) {
    const std::size_t at = record.size();
    // A record of 150000 bytes grows to 65536, then 131072, then 150000, each step after the one
    // before has been filled.
    record.resize(std::min(n, at + kChunk));
    if (auto err = ReadFull(record.data() + at, record.size() - at, nullptr)) return base::Fail(err);
  }
  // A record of length 0 skips the loop and comes back as an empty string, which is distinct from
  // the nullopt for the end of the stream.
  return std::optional<std::string>(std::move(record));
}

}  // namespace cloud::auth::certsigner::client
