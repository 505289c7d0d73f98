/*
 * Turns the bytes of a measured-boot log into an EventLog by moving one LEReader from front to
 * back. ParseEventLog reads the first record in the SHA-1 layout whatever the log's kind and lets
 * it choose the parser for the rest: a Spec ID record supplies the bank table from which
 * ParseDigest takes digest sizes, anything else keeps ParseRawEvent. Records are found only by
 * where the previous one ended, so the first failure ends the parse. Fixed-size headers are
 * fetched as one block, so one length check covers the unchecked field reads after it.
 */
#include "attestation/event_log.h"

#include <algorithm>
#include <array>
#include <memory>

#include "attestation/internal/le_reader.h"
#include "base/format.h"

namespace attestation {
namespace {

using internal::LEReader;

// 4 bytes of PCR index, 4 of type, 20 of SHA-1 digest and 4 of event size.
constexpr std::size_t kRawEventHeaderSize = 32;
// 16 signature bytes, 4 of platform class, four single-byte fields and the 4-byte algorithm count.
constexpr std::size_t kSpecIDEventHeaderSize = 28;
constexpr std::size_t kSHA1Size = 20;
constexpr std::array<std::uint8_t, 16> kSpecIDSignature = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                                           'E', 'v', 'e', 'n', 't', '0', '3', 0};

base::Error MakeEventSizeError(std::uint32_t event_size, std::size_t log_size) {
  auto detail = std::make_shared<EventSizeError>();
  detail->event_size = event_size;
  detail->log_size = log_size;
  return base::Error::WithDetail(
      base::Sprintf("event data size (%d bytes) is greater than remaining measurement log (%d bytes)",
                    event_size, log_size),
      std::move(detail));
}

// Reads a TCG_PCR_EVENT record (SHA-1 layout). The TCG_EfiSpecIDEvent is not needed here; the
// signature matches ParseEvent2 so that the log reader can switch between them.
base::Result<RawEvent> ParseRawEvent(LEReader& r, const SpecIDEvent* /*spec*/) {
  auto header = r.Bytes(kRawEventHeaderSize);
  if (!header) return base::Fail(base::Errorf("header deserialization error: %w", header.error()));
  LEReader h(*header);
  RawEvent event;
  event.index = *h.U32();
  event.typ = EventType{*h.U32()};
  base::ByteView sha1 = *h.Bytes(kSHA1Size);
  const std::uint32_t event_size = *h.U32();
  // Checked before the read so that the failure carries both numbers as an EventSizeError; a size
  // equal to the bytes left is accepted.
  if (event_size > r.Len()) return base::Fail(MakeEventSizeError(event_size, r.Len()));
  auto data = r.Bytes(event_size);
  if (!data) return base::Fail(base::Errorf("reading data error: %w", data.error()));
  event.data.assign(data->begin(), data->end());
  event.digests.push_back(EventDigest{Hash::kSHA1, base::Bytes(sha1.begin(), sha1.end())});
  return event;
}

// Reads one digest of a TCG_PCR_EVENT2 record; its size comes from the TCG_EfiSpecIDEvent.
base::Result<EventDigest> ParseDigest(LEReader& r, const SpecIDEvent& spec) {
  auto alg = r.U16();
  if (!alg) return base::Fail(alg.error());
  std::size_t size = 0;
  Hash hash = Hash::kSHA1;
  // The scan does not stop at a match, so of two entries for one id the later sets the size: 20
  // then 32 reads 32 bytes. The bytes left must still cover each matching entry.
  for (const SpecAlgSize& entry : spec.algs) {
    if (entry.ID != *alg) continue;
    if (r.Len() < entry.Size) return base::Fail(base::Errorf("reading digest: %v", base::kErrUnexpectedEOF));
    size = entry.Size;
    auto h = HashAlg{static_cast<std::uint8_t>(*alg)}.CryptoHash();
    if (!h) return base::Fail(base::Errorf("unknown algorithm ID %x: %v", *alg, h.error()));
    hash = *h;
  }
  // Zero means either that no entry matched or that the matching entry lists no bytes; both are
  // refused.
  if (size == 0) return base::Fail(base::Errorf("unknown algorithm ID %x", *alg));
  auto bytes = r.Bytes(size);
  if (!bytes) return base::Fail(bytes.error());
  return EventDigest{hash, base::Bytes(bytes->begin(), bytes->end())};
}

// Reads a TCG_PCR_EVENT2 record (crypto-agile layout).
base::Result<RawEvent> ParseRawEvent2(LEReader& r, const SpecIDEvent* spec) {
  auto head = r.Bytes(8);
  if (!head) return base::Fail(head.error());
  LEReader h(*head);
  RawEvent event;
  event.index = *h.U32();
  event.typ = EventType{*h.U32()};
  auto count = r.U32();
  if (!count) return base::Fail(count.error());
  // The count is untrusted: room is made for at most one digest per bank of the log (a sound
  // record's count), and digests beyond are appended as they are read; every digest consumes at
  // least three bytes, so the loop ends with the input.
  event.digests.reserve(std::min<std::size_t>(*count, spec->algs.size()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto digest = ParseDigest(r, *spec);
    if (!digest) return base::Fail(digest.error());
    event.digests.push_back(std::move(*digest));
  }
  // The size field lies behind the digests, so a wrong digest size in the bank table would make
  // this read land on other bytes.
  auto event_size = r.U32();
  if (!event_size) return base::Fail(event_size.error());
  if (*event_size > r.Len()) return base::Fail(MakeEventSizeError(*event_size, r.Len()));
  auto data = r.Bytes(*event_size);
  if (!data) return base::Fail(data.error());
  event.data.assign(data->begin(), data->end());
  return event;
}

}  // namespace

base::Result<SpecIDEvent> ParseSpecIDEvent(base::ByteView data) {
  LEReader r(data);
  auto header = r.Bytes(kSpecIDEventHeaderSize);
  if (!header) return base::Fail(base::Errorf("reading event header: %w: %X", header.error(), data));
  LEReader h(*header);
  base::ByteView signature = *h.Bytes(kSpecIDSignature.size());
  (void)h.U32();  // platform class
  // The minor byte comes first: version 2.0 is stored as 00 02.
  const std::uint8_t minor = *h.U8();
  const std::uint8_t major = *h.U8();
  (void)h.U8();  // errata
  (void)h.U8();  // uintn size
  const std::uint32_t num_algs = *h.U32();
  if (!std::equal(signature.begin(), signature.end(), kSpecIDSignature.begin())) {
    return base::Fail(base::Errorf("invalid spec id signature: %x", signature));
  }
  if (major != 2) return base::Fail(base::Errorf("invalid spec major version, got %02x, wanted %02x", major, 2));
  if (minor != 0) return base::Fail(base::Errorf("invalid spec minor version, got %02x, wanted %02x", minor, 0));
  SpecIDEvent spec;
  // NumAlgs is untrusted: entries are appended as they are read, so the data bounds the list.
  for (std::uint32_t i = 0; i < num_algs; ++i) {
    auto entry = r.Bytes(4);
    if (!entry) return base::Fail(base::Errorf("reading algorithm: %v", entry.error()));
    LEReader e(*entry);
    // Braced initialisers are evaluated left to right, which guarantees that ID is read before
    // Size.
    spec.algs.push_back(SpecAlgSize{*e.U16(), *e.U16()});
  }
  auto vendor_size = r.U8();
  if (!vendor_size) return base::Fail(base::Errorf("reading vendor info size: %v", vendor_size.error()));
  // The vendor bytes must fill the rest exactly and are then dropped; "ven" needs a size byte of
  // 3.
  if (*vendor_size != r.Len()) {
    return base::Fail(base::Errorf("reading vendor info, expected %d remaining bytes, got %d", *vendor_size, r.Len()));
  }
  return spec;
}

base::Result<EventLog> ParseEventLog(base::ByteView log) {
  LEReader r(log);
  auto first = ParseRawEvent(r, nullptr);
  if (!first) return base::Fail(base::Errorf("parse first event: %v", first.error()));

  EventLog out;
  auto parse = &ParseRawEvent;
  // A shorter EV_NO_ACTION record stays an ordinary event, but at 28 bytes or more a bad signature
  // fails the log instead of falling back to SHA-1.
  if (first->typ == kEvNoAction && first->data.size() >= kSpecIDEventHeaderSize) {
    auto spec = ParseSpecIDEvent(first->data);
    if (!spec) return base::Fail(base::Errorf("failed to parse spec ID event: %v", spec.error()));
    for (const SpecAlgSize& entry : spec->algs) out.Algs.push_back(HashAlg{static_cast<std::uint8_t>(entry.ID)});
    out.spec_id_event = std::move(*spec);
    parse = &ParseRawEvent2;
  } else {
    out.Algs.push_back(kHashAlgSHA1);
    out.raw_events.push_back(std::move(*first));
  }

  // Points into `out`, so spec_id_event must stay untouched while records are read. It is null
  // only when ParseRawEvent, which ignores it, is in use.
  const SpecIDEvent* spec = out.spec_id_event ? &*out.spec_id_event : nullptr;
  // The first record took number 0 in either layout. A record consumes at least 32 or 16 bytes,
  // depending on the layout, so the loop ends.
  for (int sequence = 1; r.Len() > 0; ++sequence) {
    auto event = parse(r, spec);
    if (!event) return base::Fail(event.error());
    event->sequence = sequence;
    out.raw_events.push_back(std::move(*event));
  }
  return out;
}

}  // namespace attestation
