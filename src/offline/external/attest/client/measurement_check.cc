/*
 * Decides whether the appliance's current measurements match the expected ones. The records are
 * formatted into one text, which passes at once if no flag is set and it equals the expected text
 * byte for byte. Otherwise both texts are parsed into maps from key to list and compared key by
 * key, with pcr0 and pcr4 open to being skipped or checked against reference documents of their
 * own. Mismatches wrap the state-validation error, which sets them apart from reference documents
 * that do not parse.
 */
#include "offline/external/attest/client/measurement_check.h"

#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/log/log.h"
#include "offline/common/measurements/measurements.h"

namespace offline::external::attest::client {
namespace {

namespace log = common::log;
using common::measurements::Measurements;
using common::measurements::ParseMeasurements;

// Wrapped with %w in each mismatch so that callers can still recognise it; the parse failures
// below use %v and do not carry it.
base::Error Blockable() { return base::Error(common::attestutils::kErrStateValidation); }

// These keys may be absent from either side without failing the check, but when both sides hold
// one, its lists must be equal.
bool IsDynamicPCR(std::string_view key) { return key == "pcr8" || key == "pcr9" || key == "pcr10"; }

// True when `document` holds `key` with exactly `list`.
bool HasEqual(const Measurements& document, const std::string& key, const std::vector<base::Bytes>& list) {
  // A missing key counts as unequal, and the lists must agree in length and order as well as in
  // content.
  auto it = document.find(key);
  return it != document.end() && it->second == list;
}

// The check of "pcr0" or "pcr4" against its separate reference document.
base::Error CompareWithReference(const Measurements& reference, std::string_view reference_text,
                                 std::string_view current_text, const std::string& key,
                                 const std::vector<base::Bytes>& list) {
  if (HasEqual(reference, key, list)) return {};
  const std::string label = key == "pcr0" ? "PCR0" : "PCR4";
  return base::Errorf("%s measurements are different, expected to find %q in %q, %w", label, reference_text,
                      current_text, Blockable());
}

}  // namespace

MeasurementFlags MakeMeasurementFlags(bool skip_pcr0, bool skip_pcr4, const ReferenceMeasurements& refs) {
  // An empty reference text means that no separate document was given, so that PCR is checked
  // against refs.tpm.
  return {skip_pcr0, skip_pcr4, !refs.pcr0.empty(), !refs.pcr4.empty()};
}

base::Error verifyTPMMeasurements(const ReferenceMeasurements& refs, std::span<const attestation::PCR> pcrs,
                                  base::ByteView ek, const attestation::SecurebootState* state,
                                  const MeasurementFlags& flags) {
  auto current = common::measurements::FormatMeasurements(ek, pcrs, state);
  // A refusal of the records themselves wraps the blockable error and stays recognisable.
  if (!current) return base::Errorf("unable to format measurements: %w", current.error());
  // With any flag set, equal bytes must not settle the matter: refs.tpm could equal the current
  // text while a separate pcr0 reference differs from it.
  if (flags.skip_pcr0 || flags.skip_pcr4 || flags.has_pcr0_reference || flags.has_pcr4_reference) {
    return compareMeasurements(refs, *current, flags);
  }
  // Texts that hold the same values but differ in layout, such as key order, fail here and can
  // still pass the map comparison.
  if (*current == refs.tpm) return {};
  log::Info("Strict measurements byte comparison failed, falling back to JSON map comparison");
  return compareMeasurements(refs, *current, flags);
}

base::Error compareMeasurements(const ReferenceMeasurements& refs, std::string_view current_text,
                                const MeasurementFlags& flags) {
  auto expected = ParseMeasurements(refs.tpm);
  if (!expected) return base::Errorf("error unmarshalling the expected measurements: %v", expected.error());
  auto current = ParseMeasurements(current_text);
  if (!current) return base::Errorf("error unmarshalling current measurements: %v", current.error());
  Measurements pcr4_reference;
  if (flags.has_pcr4_reference) {
    auto parsed = ParseMeasurements(refs.pcr4);
    if (!parsed) return base::Errorf("error unmarshalling the expected PCR4 measurements: %v", parsed.error());
    pcr4_reference = *std::move(parsed);
  }
  Measurements pcr0_reference;
  if (flags.has_pcr0_reference) {
    auto parsed = ParseMeasurements(refs.pcr0);
    if (!parsed) return base::Errorf("error unmarshalling the expected PCR0 measurements: %v", parsed.error());
    pcr0_reference = *std::move(parsed);
  }

  for (const auto& [key, list] : *current) {
    if (key == "pcr0" || key == "pcr4") {
      const bool pcr0 = key == "pcr0";
      // A skip wins over a separate reference for the same PCR, though that reference has already
      // been parsed and a malformed one has already failed the check.
      if (pcr0 ? flags.skip_pcr0 : flags.skip_pcr4) {
        log::Info("Skipping value", {{"value", key}});
        continue;
      }
      // The separate document replaces refs.tpm for this key, so a different pcr0 in refs.tpm does
      // not matter here.
      if (pcr0 ? flags.has_pcr0_reference : flags.has_pcr4_reference) {
        if (base::Error err = CompareWithReference(pcr0 ? pcr0_reference : pcr4_reference,
                                                   pcr0 ? refs.pcr0 : refs.pcr4, current_text, key, list)) {
          return err;
        }
        continue;
      }
    } else if (IsDynamicPCR(key) && !expected->contains(key)) {
      log::Info("Skipping comparison for newly added dynamic PCR missing from legacy expected measurements",
                {{"value", key}});
      continue;
    }
    if (!HasEqual(*expected, key, list)) {
      return base::Errorf("%s measurements are different, expected %q, received %q, %w", key, refs.tpm,
                          current_text, Blockable());
    }
  }

  // The first loop visits only the current keys, so this one finds expected keys that were not
  // received. The skip flags have no effect here: a pcr0 in refs.tpm must still be present in the
  // current measurements.
  for (const auto& [key, list] : *expected) {
    if (current->contains(key)) continue;
    if (IsDynamicPCR(key)) {
      log::Info("Skipping missing key check for dynamic PCRs (forwards-compatibility)", {{"value", key}});
      continue;
    }
    return base::Errorf("expected measurement key %q is missing from received measurements, %w", key, Blockable());
  }
  return {};
}

}  // namespace offline::external::attest::client
