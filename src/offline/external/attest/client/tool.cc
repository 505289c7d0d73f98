#include "offline/external/attest/client/tool.h"

#include <cstdio>
#include <iostream>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "offline/common/version/version.h"
#include "offline/external/attest/client/options.h"
#include "offline/external/attest/client/run.h"

namespace offline::external::attest::client {
namespace {

const common::embeddata::ByteMap* key_files = nullptr;

// The tool takes no positional arguments. A leftover one most often follows a boolean option
// given as "-name value", which would silently drop every later option.
void RefuseArguments() {
  const auto& args = base::flag::Args();
  if (args.empty()) return;
  std::fputs(base::Sprintf("unexpected argument %q: boolean options take their value as -name=value\n", args[0])
                 .c_str(),
             stderr);
  base::Exit(2);
}

}  // namespace

void Init() {
  auto* files = new common::embeddata::ByteMap(common::embeddata::MustToByteMap(keys::BuiltInTree(), true));
  // A release build's configuration refuses the development key; should it get in all the same,
  // the stamped tool still does not trust it.
  if (common::version::String() != common::version::kUnstamped) {
    for (const std::string& file : keys::RefuseDevelopmentKey(*files)) {
      std::fputs(base::Sprintf("not trusting the development key in the built-in %s: its private key is public\n", file)
                     .c_str(),
                 stderr);
    }
  }
  key_files = files;
  DeclareOptions();
}

keys::KeyList PublicKeys() { return keys::PublicKeys(*key_files, ToolOptions().env->Load()); }

int Main(Console& console, Flows& flows) {
  base::flag::Parse();
  RefuseArguments();
  const Options& options = ToolOptions();
  common::version::Print(options.version->Load(), std::cout);
  int status = Run(options, console, flows);
  // An Enter pressed while the tool worked must not end it the moment its result shows.
  console.DiscardTypeAhead();
  console.Printf("\n%s", "Press enter to exit");
  std::string ignored;
  console.ReadLine(ignored);
  return status;
}

}  // namespace offline::external::attest::client
