/*
 * Walks a fixed table of libraries and procedures through a LibraryLoader, stops at the first
 * failure and turns the outcome into a process status. Init hands in the platform's own loader and
 * exits on a nonzero status, while a null loader skips the walk.
 */
#include "attestation/platform.h"

#include <iostream>

#include "attestation/activation.h"
#include "base/exit.h"
#include "base/format.h"

namespace attestation {
namespace {

constexpr std::string_view kNcrypt = "ncrypt.dll";
constexpr std::string_view kCrypt32 = "crypt32.dll";

struct Step {
  std::string_view library;
  std::string_view procedure;  // empty: load the library
};

// A library's load row must come before its procedure rows, because Find expects a loaded library.
// The last two rows go back to ncrypt.dll without loading it again.
constexpr Step kSteps[] = {
    {kNcrypt, ""},
    {kNcrypt, "NCryptOpenStorageProvider"},
    {kNcrypt, "NCryptFreeObject"},
    {kNcrypt, "NCryptGetProperty"},
    {kNcrypt, "NCryptSetProperty"},
    {kNcrypt, "NCryptOpenKey"},
    {kNcrypt, "NCryptCreatePersistedKey"},
    {kNcrypt, "NCryptFinalizeKey"},
    {kNcrypt, "NCryptDeleteKey"},
    {kCrypt32, ""},
    {kCrypt32, "CertEnumCertificatesInStore"},
    {kCrypt32, "CertCloseStore"},
    {kNcrypt, "NCryptExportKey"},
    {kNcrypt, "NCryptSignHash"},
};

}  // namespace

base::Error BindPlatformLibraries(LibraryLoader& loader) {
  for (const Step& step : kSteps) {
    if (step.procedure.empty()) {
      if (base::Error err = loader.Load(step.library)) {
        return base::Errorf("Failed to load %s: %v", step.library, err);
      }
    } else if (base::Error err = loader.Find(step.library, step.procedure)) {
      return base::Errorf("Failed to find %s procedure in %s: %v", step.procedure, step.library, err);
    }
  }
  return {};
}

int SetUpLibrary(LibraryLoader* loader, std::ostream& err) {
  // Stands before the null check so that it also runs where there is no loader.
  AcceptedAKCurves();
  if (loader == nullptr) return 0;
  if (base::Error e = BindPlatformLibraries(*loader)) {
    err << e.message() << "\n";
    return 2;
  }
  return 0;
}

void Init() {
  if (int status = SetUpLibrary(PlatformLoader().get(), std::cerr); status != 0) base::Exit(status);
}

}  // namespace attestation
