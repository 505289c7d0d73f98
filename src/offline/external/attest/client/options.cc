/*
 * Registers the tool's command-line options and keeps their cells in one struct that lasts until
 * the process ends. DeclareOptions sets the pointer that ToolOptions then dereferences without a
 * check, so it has to run first. Callers load a value through its cell when they need it, so a
 * later change of a flag is seen without declaring anything again.
 */
#include "offline/external/attest/client/options.h"

#include "base/flag/flag.h"

namespace offline::external::attest::client {
namespace {

constexpr std::string_view kDeclarer = "main.init";

// Null until DeclareOptions runs. It is a plain pointer, so it must be set before other threads
// read it.
Options* declared = nullptr;

}  // namespace

const Options& DeclareOptions() {
  namespace flag = base::flag;
  // Braced initializers run in written order, so the options are registered from top to bottom;
  // that order must also match the fields of Options. The struct is not freed, which keeps the
  // returned reference valid.
  declared = new Options{
      .ip = flag::String(kDeclarer, "ip", "169.254.20.1", "The IP address of the server"),
      .enumerate_bom = flag::Bool(kDeclarer, "enumerate_bom", true,
                                  "True if you want to perform BOM enumeration, false otherwise."),
      .server_on_ubuntu20 = flag::Bool(kDeclarer, "server_on_ubuntu20", true,
                                       "True if server was started on the required OS, false otherwise."),
      .env = flag::String(kDeclarer, "env", "prod", "Env where attestation app will run"),
      .skip_pcr0 = flag::Bool(kDeclarer, "skip_pcr0", false,
                              "Set to true if skipping PCR0 check due to a firmware update."),
      .skip_pcr4 = flag::Bool(kDeclarer, "skip_pcr4", false,
                              "Set to true if skipping PCR4 check due to an OS update occurring."),
      .version = flag::Bool(kDeclarer, "version", false, "Print the version of this binary."),
      .skip_tpm = flag::Bool(kDeclarer, "skip_tpm", false,
                             "Set to true if skipping TPM key presence check when the device is suspended "
                             "(only used for testing)"),
      .activation = flag::Bool(kDeclarer, "activation", false,
                               "Set to true when you want to perform activation for export."),
      .v = flag::Bool(kDeclarer, "v", false, "Enable verbose output for debugging."),
      .skip_fv_binary_verification = flag::Bool(kDeclarer, "skip_fv_binary_verification", false,
                                                "Set to true to skip FV binary verification."),
  };
  return *declared;
}

const Options& ToolOptions() { return *declared; }

}  // namespace offline::external::attest::client
