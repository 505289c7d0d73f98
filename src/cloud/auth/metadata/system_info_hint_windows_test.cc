// The system-information hint on Windows, against wine's (or Windows') own registry: values that
// the tests write under HKEY_LOCAL_MACHINE and remove again.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "base/os/win32.h"
#include "cloud/auth/metadata/internal/hooks.h"

namespace cloud::auth::metadata::internal {
namespace {

using base::os::win32::Widen;

// Any failure to open the key for reading counts as absence, a denied access included.
bool MachineKeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// A key under HKEY_LOCAL_MACHINE that a test writes into. What the test created of its path is
// removed, with everything below it, when the test ends.
class MachineKey {
 public:
  explicit MachineKey(const std::string& path) {
    // Tries ever longer prefixes of the path and stops at the first one that is missing. For
    // "SOFTWARE\X" it tests "SOFTWARE" (end = 8), then the whole path (end = npos). This has to
    // come before the creation below, after which no prefix would be missing.
    for (std::size_t end = 0; end != std::string::npos && created_.empty();) {
      end = path.find('\\', end + 1);
      if (!MachineKeyExists(path.substr(0, end))) created_ = path.substr(0, end);
    }
    // Creates the missing keys along the path, or opens the key when it is already there, in which
    // case its old values stay.
    const LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, nullptr, 0,
                                         KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "cannot create HKLM\\" << path;
  }
  ~MachineKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
    // An empty created_ means that the whole path was there before, so nothing is deleted and a
    // test that changed a value must restore it itself.
    if (!created_.empty()) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, Widen(created_).c_str());
  }
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;

  void SetText(const wchar_t* name, const std::string& text) {
    const std::wstring wide = Widen(text);
    // The size is in bytes and counts the terminator: "Halvane" takes (7 + 1) * 2 = 16.
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                               static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void SetNumber(const wchar_t* name, DWORD number) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
  }
  // The text value `name` as it was, to be put back.
  std::optional<std::wstring> Text(const wchar_t* name) const {
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the second one reads the text.
    if (::RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The reported size counts the terminator, which must not stay in the string: "VM" reports 6
    // bytes, fills 3 characters and is cut to 2.
    text.resize(text.find(L'\0'));
    return text;
  }
  // Nothing to put back means that the value did not exist, so it is deleted rather than left as
  // an empty text.
  void Restore(const wchar_t* name, const std::optional<std::wstring>& text) {
    if (!text) {
      ::RegDeleteValueW(key_, name);
      return;
    }
    ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                     static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
  }

 private:
  std::string created_;  // the outermost key of the path that was not there before; "" for none
  HKEY key_ = nullptr;
};

// The process id keeps test runs that share a registry from using, and deleting, each other's
// keys.
std::string TestKeyPath(const char* name) {
  return "SOFTWARE\\HalvaneTest-" + std::string(name) + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(RegistryProductNameTest, TheValueDecides) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // nullopt: the key holds no such value
    bool want;
  } cases[] = {
      {"the maker's VM", "Halvane Vessra", true},
      {"surrounding blanks", " \t Halvane Vessra \r\n", true},
      {"another product", "VirtualBox", false},
      {"the maker's name later on", "Not Halvane", false},
      {"another letter case", "halvane", false},
      {"empty", "", false},
      {"no value", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and removed at the end of it; otherwise the "no value" case would
    // find the text of the case before.
    MachineKey key(TestKeyPath("product-name"));
    if (c.text) key.SetText(L"SystemProductName", *c.text);
    // Puts the maker's name in a neighbouring value, so the cases that want false also show that
    // only SystemProductName counts.
    key.SetText(L"SystemManufacturer", "Halvane");
    EXPECT_EQ(RegistryProductNameSuggestsVM(TestKeyPath("product-name")), c.want);
  }
}

TEST(RegistryProductNameTest, AMissingKeyOrANumberIsNoHint) {
  ASSERT_FALSE(MachineKeyExists(TestKeyPath("absent")));
  EXPECT_FALSE(RegistryProductNameSuggestsVM(TestKeyPath("absent")));
  MachineKey key(TestKeyPath("number"));
  // The hint reads text values only, so a DWORD of that name is as good as none.
  key.SetNumber(L"SystemProductName", 7);
  EXPECT_FALSE(RegistryProductNameSuggestsVM(TestKeyPath("number")));
}

TEST(RegistryProductNameTest, TheHintReadsTheCurrentHardwareConfiguration) {
  MachineKey key("SYSTEM\\HardwareConfig\\Current");
  // This key may belong to the real machine. The old text is saved first, and both answers are
  // kept in variables so that the value is back before they are checked.
  const std::optional<std::wstring> before = key.Text(L"SystemProductName");
  key.SetText(L"SystemProductName", "Halvane Vessra");
  const bool maker = SystemInfoHint();
  key.SetText(L"SystemProductName", "Standard PC");
  const bool other = SystemInfoHint();
  key.Restore(L"SystemProductName", before);
  EXPECT_TRUE(maker);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace cloud::auth::metadata::internal
