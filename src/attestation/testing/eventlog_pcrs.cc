/*
 * Reads replayed PCR values out of indented text in one pass over the lines. A two-space line
 * selects the bank, and the four-space lines under it become records of that bank. Two lists put
 * the bank asked for ahead of the others while each keeps the order of the text.
 */
#include "attestation/testing/eventlog_pcrs.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "base/hex.h"

namespace attestation::testing {
namespace {

base::Bytes FromHex(std::string_view hex) { return base::HexDecode(hex).value(); }

}  // namespace

std::vector<PCR> ParseEventlogPCRs(const std::string& text, Hash first) {
  const std::map<std::string, Hash> banks = {{"sha1", Hash::kSHA1},     {"sha256", Hash::kSHA256},
                                             {"sha384", Hash::kSHA384}, {"sha512", Hash::kSHA512},
                                             {"sha3_256", Hash::kSHA3_256}};
  std::vector<PCR> front, back;
  std::istringstream in(text);
  std::string line;
  Hash bank = Hash::kSHA1;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Four spaces also begin with two, so the deeper indent is tested first; otherwise a value
    // line would be looked up as a bank name and at() would throw.
    if (line.rfind("    ", 0) == 0) {
      PCR pcr{std::stoi(line.substr(0, colon)), FromHex(line.substr(line.find("0x") + 2)), bank};
      (bank == first ? front : back).push_back(pcr);
    } else if (line.rfind("  ", 0) == 0) {
      bank = banks.at(line.substr(2, colon - 2));
    }
  }
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace attestation::testing
