/*
 * Checks against the real Windows loader that Tbs.dll enters the process with the first lookup,
 * and that each address found equals the one GetProcAddress gives.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tpm/tpmutil/tbs/tbs.h"

namespace tpm::tpmutil::tbs {
namespace {

TEST(TbsWindowsTest, TheLibraryIsLoadedByTheFirstFindOnly) {
  // Holds only while nothing earlier in this process has loaded the library, so another test that
  // calls Find first would break it.
  ASSERT_EQ(::GetModuleHandleW(L"tbs.dll"), nullptr) << "loaded before any entry point was used";
  for (const EntryPoint& entry : {kGetDeviceInfo, kContextCreate, kContextClose, kSubmitCommand, kGetTCGLog}) {
    const base::Result<void*> address = entry.Find();
    ASSERT_TRUE(address) << entry.name() << ": " << address.error().message();
    const HMODULE tbs = ::GetModuleHandleW(L"tbs.dll");
    ASSERT_NE(tbs, nullptr);
    EXPECT_EQ(*address, reinterpret_cast<void*>(::GetProcAddress(tbs, std::string(entry.name()).c_str())))
        << entry.name();
  }
}

}  // namespace
}  // namespace tpm::tpmutil::tbs
