/*
 * Turns a binary event log into tpm2_pcrextend runs by way of tpm2_eventlog's text output.
 * ReadEvents runs that tool and ParseEvents picks the PCR, type, digests and raw data out of its
 * lines. ExtendLog keeps the digests for banks the TPM has allocated, checks PCR 0 where the log
 * extends it, and hands the specs to ExtendDigests. StartupLocality reads the same events without
 * a TPM, so a caller can learn the locality before starting one.
 */
#include "testing/appliance/replay/log_replay.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"

namespace appliance {
namespace {

// One event as tpm2_eventlog prints it.
struct Event {
  int pcr = -1;
  std::string type;
  std::vector<std::pair<std::string, std::string>> digests;  // bank name, hex digest
  // Stays empty for an event whose data the tool prints decoded.
  std::string data;  // the event data in hex, when tpm2_eventlog prints it undecoded
};

// "StartupLocality\0": the signature of the TCG_EfiStartupLocalityEvent, in hex.
constexpr std::string_view kStartupLocalitySignature = "537461727475704c6f63616c69747900";
// How many extensions one tpm2_pcrextend run carries.
constexpr std::size_t kExtendBatch = 32;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// The text after `key` (which ends in ": "), without surrounding double quotes.
std::string ValueAfter(std::string_view line, std::string_view key) {
  std::string_view value = line.substr(key.size());
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Both sides of a hex comparison go through here or are written in lower case, so plain string
// equality is enough.
std::string Lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The events of tpm2_eventlog's output, up to its "pcrs:" section. Event keys sit at an indent of
// two, after "- " for the first key of an entry; a digest's bank and value sit below "Digests:".
base::Result<std::vector<Event>> ParseEvents(const std::string& yaml) {
  std::vector<Event> events;
  std::istringstream in(yaml);
  std::string line;
  bool in_digests = false;
  while (std::getline(in, line)) {
    if (line == "pcrs:") break;
    std::string_view l = line;
    // Removing two characters brings an entry's first key and its later keys to the same column.
    // Deeper lines keep the rest of their indent: "    Digest: ..." becomes "  Digest: ...", which
    // is the form matched below.
    if (StartsWith(l, "- ")) l = l.substr(2);
    else if (StartsWith(l, "  ")) l = l.substr(2);
    else continue;
    // PCRIndex opens a new event, and the keys after it fill in the last one in the list.
    if (StartsWith(l, "PCRIndex: ")) {
      Event event;
      try {
        event.pcr = std::stoi(ValueAfter(l, "PCRIndex: "));
      } catch (const std::exception&) {
        return base::Fail(base::Errorf("tpm2_eventlog: bad PCR index in %q", line));
      }
      events.push_back(std::move(event));
      in_digests = false;
      continue;
    }
    if (events.empty()) continue;
    Event& event = events.back();
    if (StartsWith(l, "EventType: ")) {
      event.type = ValueAfter(l, "EventType: ");
    } else if (l == "Digests:") {
      in_digests = true;
    } else if (in_digests && StartsWith(l, "- AlgorithmId: ")) {
      // The bank name comes first with an empty digest, which the Digest line after it fills in.
      event.digests.emplace_back(ValueAfter(l, "- AlgorithmId: "), "");
    } else if (in_digests && StartsWith(l, "  Digest: ") && !event.digests.empty()) {
      event.digests.back().second = Lower(ValueAfter(l, "  Digest: "));
    } else if (StartsWith(l, "EventSize: ")) {
      // The digest list is over here, so lines of decoded event data that follow cannot be taken
      // for digests.
      in_digests = false;
    } else if (StartsWith(l, "Event: \"")) {
      // The opening quote is part of the match, so an "Event:" key that heads a decoded structure
      // is passed over.
      event.data = Lower(ValueAfter(l, "Event: "));
    }
  }
  return events;
}

// A tool that ran but exited non-zero is an error as well, with its error output in the message.
base::Result<std::vector<Event>> ReadEvents(const std::string& path) {
  auto run = tpm::testing::RunCommand({"tpm2_eventlog", path});
  if (!run) return base::Fail(run.error());
  if (run->exit_code != 0) {
    return base::Fail(base::Errorf("tpm2_eventlog %s: exit %d: %s", path, run->exit_code, run->err));
  }
  return ParseEvents(run->out);
}

// The locality of a StartupLocality event, or -1 for any other event.
int LocalityOf(const Event& event) {
  if (event.pcr != 0 || event.type != "EV_NO_ACTION") return -1;
  const std::string& data = event.data;
  // The signature is 32 hex digits and the locality byte two more, so the data must be exactly 34
  // long.
  if (data.size() != kStartupLocalitySignature.size() + 2 || !StartsWith(data, kStartupLocalitySignature)) {
    return -1;
  }
  int locality = -1;
  const char* hex = data.data() + kStartupLocalitySignature.size();
  const auto [end, ec] = std::from_chars(hex, hex + 2, locality, 16);
  // Both digits must be consumed: "0g" would parse as 0 but stop early, and gives -1.
  return ec == std::errc() && end == hex + 2 ? locality : -1;
}

// The first StartupLocality event decides; later ones are not looked at.
int LocalityOf(const std::vector<Event>& events) {
  for (const Event& event : events) {
    if (int locality = LocalityOf(event); locality >= 0) return locality;
  }
  return 0;
}

// The banks that have PCRs allocated, from `tpm2_getcap pcrs` ("  - sha256: [ 0, 1, ... ]").
base::Result<std::set<std::string>> AllocatedBanks(tpm::testing::SoftwareTpm& tpm) {
  auto out = tpm.ToolOutput({"tpm2_getcap", "pcrs"});
  if (!out) return base::Fail(out.error());
  std::set<std::string> banks;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    if (!StartsWith(line, "  - ")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A bank without PCRs has an empty list and so no digit. The search starts at the colon
    // because names such as sha256 contain digits themselves.
    if (line.find_first_of("0123456789", colon) == std::string::npos) continue;
    banks.insert(line.substr(4, colon - 4));
  }
  return banks;
}

// PCR 0 of each of `banks`, lower-case hex, from tpm2_pcrread ("  sha1:" then "    0 : 0x...").
base::Result<std::vector<std::pair<std::string, std::string>>> ReadPCR0(
    tpm::testing::SoftwareTpm& tpm, const std::set<std::string>& banks) {
  std::string selection;
  // For sha1 and sha256 this gives "sha1:0+sha256:0".
  for (const std::string& bank : banks) selection += (selection.empty() ? "" : "+") + bank + ":0";
  auto out = tpm.ToolOutput({"tpm2_pcrread", selection});
  if (!out) return base::Fail(out.error());
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream in(*out);
  std::string line, bank;
  while (std::getline(in, line)) {
    // Value lines are tested first because they also begin with the two spaces of a bank line.
    if (StartsWith(line, "    ")) {
      const auto hex = line.find("0x");
      if (hex != std::string::npos) values.emplace_back(bank, Lower(line.substr(hex + 2)));
    } else if (StartsWith(line, "  ") && line.back() == ':') {
      bank = line.substr(2, line.size() - 3);
    }
  }
  return values;
}

// Fails unless PCR 0 in every bank holds its reset value after a start-up at `locality`: zero,
// with the locality in the last byte.
base::Error CheckPCR0(tpm::testing::SoftwareTpm& tpm, const std::set<std::string>& banks, int locality) {
  auto values = ReadPCR0(tpm, banks);
  if (!values) return values.error();
  for (const auto& [bank, hex] : *values) {
    // Keeps the subtraction below from wrapping round.
    if (hex.size() < 2) continue;
    // For SHA-1 at locality 3 this is 38 zeros followed by "03".
    const std::string want = std::string(hex.size() - 2, '0') + base::Sprintf("%02x", locality);
    if (hex != want) {
      return base::Errorf(
          "event log starts PCR 0 at locality %d, but the TPM's %s PCR 0 is %s: start a fresh TPM "
          "at that locality",
          locality, bank, hex);
    }
  }
  return {};
}

}  // namespace

base::Result<int> StartupLocality(const std::string& path) {
  auto events = ReadEvents(path);
  if (!events) return base::Fail(events.error());
  return LocalityOf(*events);
}

// The log is read and checked before the first extension, so a log refused by those checks leaves
// the PCRs as they were. If a tpm2_pcrextend run fails, the batches before it stay applied.
base::Error ExtendLog(tpm::testing::SoftwareTpm& tpm, const std::string& path) {
  auto events = ReadEvents(path);
  if (!events) return events.error();
  auto banks = AllocatedBanks(tpm);
  if (!banks) return banks.error();

  // "7:sha1=<hex>,sha256=<hex>" for each measured event, in log order.
  std::vector<std::string> extensions;
  // Banks that the log has digests for and the TPM has allocated; PCR 0 is checked in these alone.
  std::set<std::string> used;
  bool measures = false;
  bool extends_pcr0 = false;
  for (const Event& event : *events) {
    // EV_NO_ACTION events carry information and are not extended into a PCR.
    if (event.type == "EV_NO_ACTION" || event.digests.empty()) continue;
    measures = true;
    std::string extension;
    for (const auto& [bank, hex] : event.digests) {
      // With sha384 not allocated, an event's sha384 digest is dropped while its sha1 and sha256
      // ones are still extended.
      if (!banks->contains(bank)) continue;
      extension += (extension.empty() ? base::Sprintf("%d:", event.pcr) : ",") + bank + "=" + hex;
      used.insert(bank);
    }
    if (extension.empty()) continue;
    extends_pcr0 = extends_pcr0 || event.pcr == 0;
    extensions.push_back(std::move(extension));
  }
  // A log without measurements succeeds and extends nothing; one whose measurements all lie in
  // other banks is an error.
  if (measures && extensions.empty()) {
    return base::Errorf("event log %s shares no PCR bank with the TPM", path);
  }
  if (extends_pcr0) {
    if (base::Error err = CheckPCR0(tpm, used, LocalityOf(*events))) return err;
  }
  if (base::Error err = ExtendDigests(tpm, extensions)) return base::Errorf("replay %s: %w", path, err);
  return {};
}

// Seventy extensions make runs of 32, 32 and 6; an empty list runs nothing.
base::Error ExtendDigests(tpm::testing::SoftwareTpm& tpm, const std::vector<std::string>& extensions) {
  for (std::size_t i = 0; i < extensions.size(); i += kExtendBatch) {
    std::vector<std::string> argv = {"tpm2_pcrextend"};
    const std::size_t end = std::min(extensions.size(), i + kExtendBatch);
    argv.insert(argv.end(), extensions.begin() + static_cast<std::ptrdiff_t>(i),
                extensions.begin() + static_cast<std::ptrdiff_t>(end));
    if (base::Error err = tpm.Tool(argv)) return err;
  }
  return {};
}

}  // namespace appliance
