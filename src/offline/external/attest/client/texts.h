// Console texts that more than one step of a run prints.
#pragma once

#include <string_view>

namespace offline::external::attest::client {

inline constexpr std::string_view kAssistanceText = "For assistance, please contact the Ferrovault support team.";

}  // namespace offline::external::attest::client
