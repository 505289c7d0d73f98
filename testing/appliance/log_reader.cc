/*
 * Parses a binary event log into events and reads the Secure Boot state out of them.
 * ReadLoggedEvents walks the log with a Cursor, switching from the SHA-1 record layout to the
 * agile one if the first record announces it. SecureBootOf then decodes the PCR 7 variable events,
 * using ParseVariable for the structure and Certificates for the contents of db. Lengths taken
 * from the log are checked before use, and a bad one ends the parse with an error.
 */
#include "testing/appliance/log_reader.h"

#include <string_view>

#include "base/format.h"
#include "testing/appliance/event_log.h"
#include "testing/appliance/uefi.h"

namespace appliance {
namespace {

constexpr std::uint16_t kAlgSha1 = 0x0004;

// Reads little-endian fields from the log, failing at its end.
class Cursor {
 public:
  explicit Cursor(base::ByteView in) : in_(in) {}

  std::size_t offset() const { return at_; }
  bool done() const { return at_ == in_.size(); }

  base::Error Take(std::size_t n, base::ByteView* out) {
    // Comparing with the bytes left, rather than adding n to at_, cannot overflow, and at_ never
    // passes the end. On failure the position does not move.
    if (n > in_.size() - at_) return base::Errorf("event log: %d bytes wanted at offset %d, %d left", n, at_, in_.size() - at_);
    *out = in_.subspan(at_, n);
    at_ += n;
    return {};
  }
  template <class T>
  base::Error Int(T* v) {
    base::ByteView b;
    if (base::Error err = Take(sizeof(T), &b)) return err;
    *v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) *v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
    return {};
  }

 private:
  base::ByteView in_;
  std::size_t at_ = 0;
};

// U64 and U32 do no bounds check; callers first make sure that the field lies inside b.
std::uint64_t U64(base::ByteView b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}
std::uint32_t U32(base::ByteView b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

base::Bytes GuidBytes(const Guid& guid) {
  base::Bytes out;
  PutGuid(out, guid);
  return out;
}

// A UEFI_VARIABLE_DATA's ASCII name and data; fails for a structure that does not fit.
struct Variable {
  base::Bytes vendor;
  std::string name;
  // A view into the bytes given to ParseVariable, so those must outlive it; vendor and name are
  // copies.
  base::ByteView data;
};

base::Result<Variable> ParseVariable(base::ByteView b) {
  // The header is a 16-byte GUID and two 8-byte lengths: name units, then data bytes.
  if (b.size() < 32) return base::Fail(base::Error("variable data shorter than its header"));
  const std::uint64_t name_units = U64(b, 16), data_size = U64(b, 24);
  // Dividing by 2 avoids overflow in 2 * name_units, and this first test keeps the subtraction in
  // the second from wrapping. For "SecureBoot", 10 units take 20 bytes, so the data starts at 52
  // and a one-byte value makes 53 bytes in total.
  if (name_units > (b.size() - 32) / 2 || data_size > b.size() - 32 - 2 * name_units) {
    return base::Fail(base::Error("variable data lengths exceed the event"));
  }
  Variable v{base::Bytes(b.begin(), b.begin() + 16), "", b.subspan(32 + 2 * name_units, data_size)};
  // Takes the low byte of each two-byte unit, which is enough for ASCII names.
  for (std::uint64_t i = 0; i < name_units; ++i) v.name += static_cast<char>(b[32 + 2 * i]);
  return v;
}

// The X.509 entries of a sequence of EFI_SIGNATURE_LISTs.
base::Result<std::vector<base::Bytes>> Certificates(base::ByteView lists) {
  const base::Bytes x509 = GuidBytes(kCertX509);
  std::vector<base::Bytes> certs;
  std::size_t at = 0;
  while (at < lists.size()) {
    if (lists.size() - at < 28) return base::Fail(base::Error("signature list shorter than its header"));
    const std::uint32_t list_size = U32(lists, at + 16), header_size = U32(lists, at + 20),
                        entry_size = U32(lists, at + 24);
    // The order of the tests matters: a list_size of at least 28 keeps the later subtractions from
    // wrapping and makes the outer loop advance, and an entry_size of at least 16 rules out a zero
    // divisor.
    if (list_size < 28 || list_size > lists.size() - at || header_size > list_size - 28 || entry_size < 16 ||
        (list_size - 28 - header_size) % entry_size != 0) {
      return base::Fail(base::Error("signature list sizes do not fit"));
    }
    // Lists of other types are stepped over, but their sizes must still be valid.
    if (std::equal(x509.begin(), x509.end(), lists.begin() + static_cast<std::ptrdiff_t>(at))) {
      for (std::size_t e = at + 28 + header_size; e < at + list_size; e += entry_size) {
        // Each entry starts with a 16-byte owner GUID, which is dropped. With no extra header, an
        // 800-byte certificate gives entry_size 816 and list_size 844, and its bytes begin 44 into
        // the list.
        certs.emplace_back(lists.begin() + static_cast<std::ptrdiff_t>(e + 16),
                           lists.begin() + static_cast<std::ptrdiff_t>(e + entry_size));
      }
    }
    at += list_size;
  }
  return certs;
}

}  // namespace

base::Result<ReadLog> ReadLoggedEvents(base::ByteView log) {
  ReadLog out;
  Cursor c(log);
  // The first record is in the SHA-1 layout; a Spec ID event there announces the agile layout.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes = {{kAlgSha1, 20}};
  bool agile = false;
  while (!c.done()) {
    LoggedEvent e;
    if (base::Error err = c.Int(&e.pcr)) return base::Fail(err);
    if (base::Error err = c.Int(&e.type)) return base::Fail(err);
    // Index and type take 8 bytes, so the offset is 8 here only in the first record.
    const bool first = c.offset() == 8;
    if (agile) {
      std::uint32_t count = 0;
      if (base::Error err = c.Int(&count)) return base::Fail(err);
      if (count > sizes.size()) return base::Fail(base::Errorf("event log: %d digests in one event", count));
      for (std::uint32_t i = 0; i < count; ++i) {
        LoggedDigest d;
        if (base::Error err = c.Int(&d.algorithm)) return base::Fail(err);
        // The digest length is not stored in the record; it comes from the sizes announced in the
        // header. Without a known size the next field cannot be found, so an unknown algorithm
        // ends the parse.
        for (const auto& [alg, size] : sizes) {
          if (alg == d.algorithm) d.size = size;
        }
        if (d.size == 0) return base::Fail(base::Errorf("event log: digest of unannounced algorithm 0x%x", d.algorithm));
        // Records the digest's position in the log instead of copying its bytes.
        d.offset = c.offset();
        base::ByteView skip;
        if (base::Error err = c.Take(d.size, &skip)) return base::Fail(err);
        e.digests.push_back(d);
      }
    } else {
      e.digests.push_back({kAlgSha1, c.offset(), 20});
      base::ByteView skip;
      if (base::Error err = c.Take(20, &skip)) return base::Fail(err);
    }
    std::uint32_t size = 0;
    base::ByteView data;
    if (base::Error err = c.Int(&size)) return base::Fail(err);
    if (base::Error err = c.Take(size, &data)) return base::Fail(err);
    e.data.assign(data.begin(), data.end());

    static constexpr std::string_view kSpecId("Spec ID Event03\0", 16);
    if (first && e.type == kEvNoAction && base::AsString(data).starts_with(kSpecId)) {
      // TCG_EfiSpecIDEvent: signature, class, versions, uintn size, then the algorithms.
      if (data.size() < 28) return base::Fail(base::Error("event log: Spec ID event too short"));
      const std::uint32_t count = U32(data, 24);
      // Each algorithm takes 4 bytes after the first 28, so the count is bounded by division
      // before it is multiplied below.
      if (count == 0 || count > (data.size() - 28) / 4) return base::Fail(base::Error("event log: Spec ID algorithms do not fit"));
      // The announced list replaces the SHA-1 default, which stays in force for a log without this
      // header.
      sizes.clear();
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 28 + 4 * i;
        sizes.emplace_back(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8),
                           static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8));
      }
      agile = true;
      // The header record only sets the layout and is not returned as an event.
      continue;
    }
    out.events.push_back(std::move(e));
  }
  for (const auto& [alg, size] : sizes) out.banks.push_back(alg);
  return out;
}

base::Result<SecureBootFacts> SecureBootOf(const ReadLog& log) {
  SecureBootFacts facts;
  bool seen_secure_boot = false, seen_db = false;
  for (const LoggedEvent& e : log.events) {
    if (e.pcr != 7 || e.type != kEvEfiVariableDriverConfig) continue;
    auto v = ParseVariable(e.data);
    // One malformed variable event fails the whole call, whatever variable it holds.
    if (!v) return base::Fail(v.error());
    if (v->name == "SecureBoot" && !seen_secure_boot) {
      seen_secure_boot = true;
      // A value of another length, or a byte other than 1, counts as disabled. Only the first
      // SecureBoot and the first db are used; later ones are ignored.
      facts.enabled = v->data.size() == 1 && v->data[0] == 1;
    } else if (v->name == "db" && !seen_db) {
      seen_db = true;
      auto certs = Certificates(v->data);
      if (!certs) return base::Fail(base::Errorf("db: %v", certs.error()));
      facts.permitted_certificates = *std::move(certs);
    }
  }
  return facts;
}

}  // namespace appliance
