// The tool's own options, declared by the main program on the process-wide option registry.
//
// Declare runs once at start-up; the cells may then be read from any thread.
#pragma once

#include <string>

#include "base/flag/cell.h"

namespace offline::external::attest::client {

struct Options {
  const base::flag::Cell<std::string>* ip;
  const base::flag::Cell<bool>* enumerate_bom;
  const base::flag::Cell<bool>* server_on_ubuntu20;
  const base::flag::Cell<std::string>* env;
  const base::flag::Cell<bool>* skip_pcr0;
  const base::flag::Cell<bool>* skip_pcr4;
  const base::flag::Cell<bool>* version;
  const base::flag::Cell<bool>* skip_tpm;
  const base::flag::Cell<bool>* activation;
  const base::flag::Cell<bool>* v;
  const base::flag::Cell<bool>* skip_fv_binary_verification;
};

// Declares the 11 options in their fixed order (redeclaring the logger's "v" and "version").
// REQUIRES: called once per process.
const Options& DeclareOptions();

// The declared options. REQUIRES: DeclareOptions has run.
const Options& ToolOptions();

}  // namespace offline::external::attest::client
