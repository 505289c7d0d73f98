// The appliance's data-access constants: where the appliance keeps its signed files, the pattern
// of appliance resource names and the provider's location tables.
//
// Set up once by Init (or on first use) and read-only afterwards; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

namespace offline::common::dao {

struct ApplianceFiles {
  std::string fv_signature;
  std::string fv_binary;
  std::string cmek_signature;
  std::string cmek_public_key;
  std::string bom_signature;
  std::string bom;
  std::string reboot_service_signature;
  std::string reboot_service;
  std::string fv_containers_signature;
  std::string fv_containers;
};

// The appliance-side paths of the files whose contents and signatures it sends.
const ApplianceFiles& Files();
// The path of the customer-managed key's public part, and of its signature.
const std::string& CMEKKeyPath();
const std::string& CMEKKeySignPath();

// Matches appliance resource names ("projects/<p>/locations/<l>/appliances/<a>").
const re2::RE2& ApplianceNamePattern();

struct Locations {
  std::map<std::string, std::vector<std::string>> partner_facilities;
  std::map<std::string, std::string> multi_region;
  std::map<std::string, std::string> location_region;
  std::map<std::string, std::string> service_ports;
};
const Locations& Tables();

void Init();

}  // namespace offline::common::dao
