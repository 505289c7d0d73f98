// machinelocality: where a machine or an address is (cluster, metro, building, cloud zone, IP
// cluster, ...), looked up in the locality data files by the process-wide default client
// (client.h), or by clients of the caller's own.
//
// Init declares the option machine_locality_data_dir and makes the default client, with idle
// unloading on; it reads no file (the first lookup does). The default client lives for the
// whole process and its task is never joined. Any thread may look up.
#pragma once

#include <string_view>

#include "base/result.h"
#include "host/machinelocality/client.h"
#include "host/machinelocality/kinds.h"

namespace host::machinelocality {

// Where the data files are unless machine_locality_data_dir says otherwise.
inline constexpr std::string_view kDefaultDataDir = "/etc/halvane/locality";

// Declares machine_locality_data_dir, registers the pre-start log's start-up hook and makes the
// default client. Start-up thread; once (later calls do nothing).
void Init();

// The default client, made on first use (by Init); nullptr only if it could not be made
// ("error creating default instance: %v" is logged then).
Client* DefaultClient();

// `name` with "localhost" replaced by the machine's host name, looked up by the default client
// (Client::LookupHostname).
base::Result<ValuePtr> LookupHostname(std::string_view name, Kind kind);

}  // namespace host::machinelocality
