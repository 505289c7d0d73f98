// A program for the command-line tests: declares options as a library and as the main program,
// parses its command line and prints what it got.
//
// FLAG_DRIVER_MODE selects a misuse: "lib_redeclares_v", "main_redeclares_ip", "parse_twice".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/retiredflag/retiredflag.h"

namespace flag = base::flag;

// Runs in a fixed order: Init with the renamed arguments, the library's declarations, the main
// program's, Parse, then the printed results. The modes add one extra declaration or a second
// Parse at the matching point.
int main(int argc, char** argv) {
  // The program names itself "driver" in its usage texts, wherever it lies.
  std::vector<std::string> args(argv, argv + argc);
  args[0] = "driver";
  flag::Init(args);
  // getenv returns null for an unset variable, and building a std::string from null is undefined,
  // so unset becomes the empty mode that matches no misuse.
  const char* env_mode = std::getenv("FLAG_DRIVER_MODE");
  const std::string mode = env_mode != nullptr ? env_mode : "";

  constexpr std::string_view kLib = "halvane3/base/drvlib.init";
  // The library pointers are kept because main declares "v" and "version" again below; they let
  // the last line print the library's own values.
  const auto* lib_v = flag::Int(kLib, "v", 0, "log level for V logs");
  const auto* lib_version = flag::Bool(kLib, "version", false, "print version and build info and exit");
  flag::String(kLib, "log_dir", "", "If non-empty, write log files in this directory");
  flag::Float64(kLib, "ratio", 1e6, "sampling ratio");
  flag::Duration(kLib, "wait", std::chrono::seconds(90), "how long to wait");
  flag::StringListOption(kLib, "hosts", {}, "hosts to ask");
  // The help text carries characters that XML reserves, to exercise escaping in the XML help.
  flag::Uint64(kLib, "budget", 0, "bytes <to> \"spend\" & more");
  base::retiredflag::NewBool(kLib, "old_switch");
  if (mode == "lib_redeclares_v") flag::Bool("halvane3/base/other.init", "v", false, "again");

  constexpr std::string_view kMain = flag::kMainDeclarer;
  flag::String(kMain, "ip", "169.254.20.1", "The IP address of the server");
  flag::Bool(kMain, "activation", false,
             "Set to true when you want to perform activation for export.");
  flag::Bool(kMain, "enumerate_bom", true,
             "True if you want to perform BOM enumeration, false otherwise.");
  flag::Int(kMain, "count", 0, "How many times.");
  flag::Bool(kMain, "version", false, "Print the version of this binary.");
  flag::Bool(kMain, "v", false, "Enable verbose output for debugging.");
  // Here the same declarer repeats a name, unlike "v" and "version" above, which were first
  // declared by the library.
  if (mode == "main_redeclares_ip") flag::String(kMain, "ip", "", "again");

  flag::Parse();
  if (mode == "parse_twice") flag::Parse();

  flag::Visit([](const flag::Flag& f) {
    std::printf("%s=%s\n", f.name.c_str(), f.value->String().c_str());
  });
  for (const std::string& name : base::retiredflag::SetNames()) {
    std::printf("retired=%s\n", name.c_str());
  }
  std::printf("args:");
  for (const std::string& arg : flag::Args()) std::printf(" %s", arg.c_str());
  // The cast matches %lld whatever integer type Load returns.
  std::printf("\nlib v=%lld version=%d\n", static_cast<long long>(lib_v->Load()),
              lib_version->Load() ? 1 : 0);
  base::Exit(0);
}
