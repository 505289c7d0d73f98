/*
 * Declares the data-folder option, makes the process-wide client and sends host-name lookups to
 * it. Init declares the option before it makes the client; until then DataDirOption answers with
 * the built-in default.
 */
#include "host/machinelocality/machinelocality.h"

#include <atomic>
#include <mutex>

#include "base/flag/flag.h"
#include "host/hostname/hostname.h"
#include "host/machinelocality/logging/logging.h"

namespace host::machinelocality {
namespace {

constexpr std::string_view kDeclarer = "halvane3/host/machinelocality.init";

std::atomic<const base::flag::Cell<std::string>*>& DataDirCell() {
  static std::atomic<const base::flag::Cell<std::string>*> cell{nullptr};
  return cell;
}

}  // namespace

std::string DataDirOption() {
  // Acquire pairs with the release store in Init: a thread that sees the pointer also sees the
  // finished cell.
  const auto* cell = DataDirCell().load(std::memory_order_acquire);
  return cell != nullptr ? cell->Load() : std::string(kDefaultDataDir);
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    DataDirCell().store(
        base::flag::String(kDeclarer, "machine_locality_data_dir", kDefaultDataDir, "Location of data files"),
        std::memory_order_release);
    // The four error calls after this one drop their results; they build the static error values
    // at start-up instead of at first failure.
    logging::Init();
    (void)ErrInvalidKindForHostKind();
    (void)ErrKeyNotFound();
    (void)ErrInvalidKind();
    (void)ErrUnknownKind();
    DefaultClient();
  });
}

Client* DefaultClient() {
  // A failure is kept as well: the static stays nullptr, New is not tried again, and each later
  // LookupHostname returns an error.
  static Client* const client = []() -> Client* {
    auto made = New();
    if (!made) {
      logging::Errorf("error creating default instance: %v", made.error());
      return nullptr;
    }
    (*made)->SetUnloadDataIfIdle(true);
    return made->release();
  }();
  return client;
}

base::Result<ValuePtr> LookupHostname(std::string_view name, Kind kind) {
  Client* client = DefaultClient();
  if (client == nullptr) return base::Fail(base::Error("machinelocality: no default client"));
  return client->LookupHostname(host::hostname::SubstituteLocalhost(name), kind);
}

}  // namespace host::machinelocality
