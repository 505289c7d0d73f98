// A stand-in for PowerShell in the on-VM check's tests. Started as PowerShell is, with the one
// argument "Get-WmiObject -Class Win32_BIOS" (anything else: exit status 64), it does what the
// environment variable COMPUTE_TEST_LISTING says:
//   halvane   prints a Win32_BIOS listing whose manufacturer is "Halvane"
//   vessra    the same with the manufacturer "Halvane Vessra"
//   other     the same with the manufacturer "Other Systems Inc."
//   nothing   prints nothing
//   fails     prints the "halvane" listing and exits with status 3
//   slow      sleeps for 1000 seconds before it prints the "halvane" listing
// When COMPUTE_TEST_MARKER names a file, it first creates that file, so a test can tell that
// it ran. Its output goes through the C library's text mode, so its lines end in "\r\n" on
// Windows as PowerShell's do.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void PrintListing(const char* manufacturer) {
  std::printf("\nSMBIOSBIOSVersion : 1.0\nManufacturer      : %s\nName              : Default System BIOS\n"
              "SerialNumber      : 0\nVersion           : HLVN   - 1\n\n",
              manufacturer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "Get-WmiObject -Class Win32_BIOS") {
    std::fprintf(stderr, "bios_listing: not the arguments PowerShell is given\n");
    return 64;
  }
  if (const char* marker = std::getenv("COMPUTE_TEST_MARKER")) {
    if (std::FILE* f = std::fopen(marker, "w")) std::fclose(f);
  }
  const char* mode_env = std::getenv("COMPUTE_TEST_LISTING");
  const std::string mode = mode_env != nullptr ? mode_env : "";
  if (mode == "halvane") {
    PrintListing("Halvane");
  } else if (mode == "vessra") {
    PrintListing("Halvane Vessra");
  } else if (mode == "other") {
    PrintListing("Other Systems Inc.");
  } else if (mode == "nothing") {
  } else if (mode == "fails") {
    PrintListing("Halvane");
    return 3;
  } else if (mode == "slow") {
    std::this_thread::sleep_for(std::chrono::seconds(1000));
    PrintListing("Halvane");
  } else {
    std::fprintf(stderr, "bios_listing: unknown COMPUTE_TEST_LISTING %s\n", mode.c_str());
    return 65;
  }
  return 0;
}
