/*
 * Holds constant path, region and port tables and one name pattern, each built on the first call
 * of its accessor and handed out by const reference afterwards. The objects are allocated once and
 * never deleted, so a reference stays usable even while statics are destroyed at exit. The CMEK
 * accessors return fields of the Files table.
 */
#include "offline/common/dao/dao.h"

#include <re2/re2.h>

#include <filesystem>

namespace offline::common::dao {
namespace {

// Only the first part may start with a slash: appending an absolute path with /= replaces what was
// gathered before it.
std::string Join(std::initializer_list<const char*> parts) {
  std::filesystem::path p;
  for (const char* part : parts) p /= part;
  return p.string();
}

}  // namespace

const ApplianceFiles& Files() {
  static const auto* const files = new ApplianceFiles{
      .fv_signature = Join({"/opt", "fv", "signature_fv"}),
      .fv_binary = Join({"/opt", "fv", "fv"}),
      .cmek_signature = Join({"/mnt/fv_metadata", "keys", "signature_cmek"}),
      .cmek_public_key = Join({"/mnt/fv_metadata", "keys", "cmek_pub.pem"}),
      .bom_signature = Join({"/mnt/fv_metadata", "bom", "signature_bom"}),
      .bom = Join({"/mnt/fv_metadata", "bom", "bom.json"}),
      .reboot_service_signature = Join({"/opt", "reboot_service", "reboot_service_signature"}),
      .reboot_service = Join({"/opt", "reboot_service", "reboot_service"}),
      .fv_containers_signature = Join({"/opt", "fv_containers", "signature_fv_containers"}),
      .fv_containers = Join({"/opt", "fv_containers", "fv_containers"}),
  };
  return *files;
}

const std::string& CMEKKeyPath() { return Files().cmek_public_key; }
const std::string& CMEKKeySignPath() { return Files().cmek_signature; }

const re2::RE2& ApplianceNamePattern() {
  // The closing [^/]+$ refuses further segments even in a partial match, so ".../appliances/a9/x"
  // fails.
  static const auto* const pattern = new re2::RE2("projects/[^/]+/locations/[^/]+/appliances/[^/]+$");
  return *pattern;
}

const Locations& Tables() {
  static const auto* const tables = new Locations{
      .partner_facilities = {{"FVLOG", {"FVF-01"}}},
      .multi_region = {{"us", "us-central1"}, {"eu", "europe-west1"}, {"asia", "asia-east1"}},
      .location_region = {{"IAD", "us-east4"}, {"DFW", "us-south1"}, {"SJC", "us-west1"},
                          {"FRA", "europe-west3"}, {"LHR", "europe-west2"}, {"NRT", "asia-northeast1"}},
      .service_ports = {{"activemq", "998"}},
  };
  return *tables;
}

void Init() {
  // Called for the side effect alone: with both tables built here, later callers find them ready.
  Files();
  Tables();
  // The name pattern is compiled when first matched: a run that never reads a resource name
  // does not build the regular-expression machinery.
}

}  // namespace offline::common::dao
