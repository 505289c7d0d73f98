#include "testing/appliance/secure_boot_keys.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/format.h"
#include "tpm/testing/swtpm_fixture.h"

namespace appliance {
namespace {

base::Result<base::Bytes> MakeCertificate(const std::filesystem::path& dir, const std::string& stem,
                                          const std::string& common_name) {
  const std::string cert = (dir / (stem + ".der")).string();
  auto run = tpm::testing::RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                       (dir / (stem + ".key")).string(), "-subj", "/CN=" + common_name,
                                       "-days", "3650", "-outform", "DER", "-out", cert});
  if (!run) return base::Fail(run.error());
  if (run->exit_code != 0) {
    return base::Fail(base::Errorf("openssl req for %q: exit %d: %s", common_name, run->exit_code, run->err));
  }
  std::ifstream in(cert, std::ios::binary);
  base::Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return base::Fail(base::Errorf("certificate %s is empty", cert));
  return der;
}

}  // namespace

base::Result<SecureBootDatabase> MakeSecureBootDatabase(const std::string& dir) {
  SecureBootDatabase keys;
  auto pk = MakeCertificate(dir, "sb_pk", "Ferrovault Test Platform Key");
  if (!pk) return base::Fail(pk.error());
  auto kek = MakeCertificate(dir, "sb_kek", "Ferrovault Test Key Exchange Key");
  if (!kek) return base::Fail(kek.error());
  auto loader_ca = MakeCertificate(dir, "sb_db_loader", "Ferrovault Test Boot Loader CA");
  if (!loader_ca) return base::Fail(loader_ca.error());
  auto driver_ca = MakeCertificate(dir, "sb_db_driver", "Ferrovault Test Option ROM CA");
  if (!driver_ca) return base::Fail(driver_ca.error());
  keys.pk = *std::move(pk);
  keys.kek = *std::move(kek);
  keys.db = {*std::move(loader_ca), *std::move(driver_ca)};
  return keys;
}

}  // namespace appliance
