// Feeds an arbitrary tracing daemon configuration file (a serialized TraceConfig) to the trace
// sink's search for a record file. So that no input can make the search write outside the
// scratch folder, a configuration that parses has its base_dir replaced by a folder of the
// scratch folder, and one whose log_basename climbs out with ".." is skipped. A configuration
// is refused or gives an open record file in that folder, within its size limit; the folder is
// emptied after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "debug/tracesink/record_files.h"
#include "debug/tracesink/trace_config.pb.h"
#include "fuzz/scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path records = fuzz::ScratchDir() / "records";
  std::error_code ec;
  fs::create_directories(records, ec);

  std::string file(reinterpret_cast<const char*>(data), size);
  debug::tracesink::TraceConfig config;
  if (config.ParsePartialFromString(file)) {
    if (config.log_basename().find("..") != std::string::npos) return 0;
    if (config.has_base_dir()) config.set_base_dir(records.string());
    file = config.SerializePartialAsString();
  }
  const std::string path = fuzz::WriteScratchFile("trace_config", file);

  {
    auto found = debug::tracesink::FindRecordFile(path);
    if (found) {
      if (!(*found)->name().starts_with(records.string() + "/")) std::abort();
      if (!(*found)->file().is_open() || (*found)->start_size() < 0) std::abort();
    }
  }
  fs::remove_all(records, ec);
  return 0;
}
