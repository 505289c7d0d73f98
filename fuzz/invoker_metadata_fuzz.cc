// Feeds the invoker information arbitrary input: the metadata file (a binary
// AgentExperimentMetadata in INVOKER_INFO_METADATA_DIR) and the INVOKER_INFO_* variables.
// Input, in the framing of fuzz_input.h: a byte whose bit 6 says whether the file exists and
// whose bits 0 to 5 say which of the six variables are defined, then as chunks the file and
// the six values (up to a NUL, as the environment holds them).
//
// The information is refused or read; what is read keeps the metadata that the file holds
// when it parses, and has as many chain entries as names in INVOKER_INFO_CHAIN.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <google/protobuf/util/message_differencer.h>

#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_dir.h"
#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"

namespace {

constexpr const char* kVariables[] = {"INVOKER_INFO_NAME",      "INVOKER_INFO_SESSION_ID",
                                      "INVOKER_INFO_ROOT_NAME", "INVOKER_INFO_ROOT_SESSION_ID",
                                      "INVOKER_INFO_CHAIN",     "INVOKER_INFO_SESSION_ID_CHAIN"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace invokerinfo = rpc::observability::invoker::invokerinfo;
  static const bool dir_set = (::setenv("INVOKER_INFO_METADATA_DIR", fuzz::ScratchDir().c_str(), 1), true);
  (void)dir_set;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t defined = in.Byte();
  const std::string_view file = in.ChunkText();
  std::error_code ec;
  const std::filesystem::path path = fuzz::ScratchDir() / invokerinfo::kMetadataFileName;
  std::filesystem::remove(path, ec);
  if ((defined & 0x40) != 0) fuzz::WriteScratchFile(invokerinfo::kMetadataFileName, file);
  std::string chain;
  for (int i = 0; i < 6; ++i) {
    const std::string_view value = in.ChunkText();
    const std::string text(value.substr(0, value.find('\0')));
    if ((defined & (1 << i)) != 0) {
      ::setenv(kVariables[i], text.c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
    if (i == 4 && (defined & (1 << i)) != 0) chain = text;
  }

  auto info = invokerinfo::FromEnv();
  if (!info) return 0;
  ::invokerinfo::AgentExperimentMetadata metadata;
  if ((defined & 0x40) != 0 && metadata.ParseFromArray(file.data(), static_cast<int>(file.size())) &&
      !google::protobuf::util::MessageDifferencer::Equals(metadata, info->metadata().agent_experiment_metadata())) {
    std::abort();
  }
  if (!chain.empty()) {
    const auto names = static_cast<int>(std::count(chain.begin(), chain.end(), '/')) + 1;
    if (info->chain_size() != names) std::abort();
  }
  return 0;
}
