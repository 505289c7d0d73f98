// tbs: the Windows TPM Base Services library ("Tbs.dll") and the five entry points through
// which a program opens the local TPM, declared here for loading on first use. Nothing in this
// system calls them: it only verifies what another machine's TPM produced, so the library is
// never loaded and no TPM is opened.
//
// Any thread: the first Find of any entry point loads the library once, for them all.
#pragma once

#include <string_view>

#include "base/result.h"

namespace tpm::tpmutil::tbs {

inline constexpr std::string_view kLibrary = "Tbs.dll";

// One entry point of Tbs.dll, bound by name; nothing is loaded until Find.
class EntryPoint {
 public:
  explicit constexpr EntryPoint(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }
  // The entry point's address. The first call of any entry point loads Tbs.dll from the system
  // folder alone (DynamicLibrary::Open), never from the program's folder; the error is the
  // loader's (on a system without the library, every call gives the same one).
  base::Result<void*> Find() const;

 private:
  std::string_view name_;
};

inline constexpr EntryPoint kGetDeviceInfo{"Tbsi_GetDeviceInfo"};
inline constexpr EntryPoint kContextCreate{"Tbsi_Context_Create"};
inline constexpr EntryPoint kContextClose{"Tbsip_Context_Close"};
inline constexpr EntryPoint kSubmitCommand{"Tbsip_Submit_Command"};
inline constexpr EntryPoint kGetTCGLog{"Tbsi_Get_TCG_Log"};

}  // namespace tpm::tpmutil::tbs
