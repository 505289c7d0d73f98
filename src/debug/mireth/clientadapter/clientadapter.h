// clientadapter: where a debug-log span's entries leave the process. An adapter is a pluggable
// transport to the debug-log framework's collector; adapters are looked up by name in one
// process-wide registry, which the components that provide them fill.
//
// The registry may be used from any thread (it has its own mutex). An adapter's operations may
// be called from several threads at once; making that safe is the adapter's concern.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mireth::core {
class MirethEntry;
}  // namespace mireth::core

namespace debug::mireth::clientadapter {

// The names consulted when a span chooses its adapter, in that order.
inline constexpr std::string_view kDefaultClient = "DefaultClient";
inline constexpr std::string_view kTovraskClient = "TovraskClient";

class ClientAdapter {
 public:
  virtual ~ClientAdapter() = default;
  // Empty when the adapter can be used, otherwise why not.
  virtual base::Error InitOk() = 0;
  // Sends one entry to the collector.
  virtual base::Error Log(const ::mireth::core::MirethEntry& entry) = 0;
  // The name of the logging system, recorded in the tracer metadata of the spans that use it.
  virtual std::string SystemName() = 0;
};

// Makes an adapter; may give null when it has none to give.
using Constructor = std::function<std::shared_ptr<ClientAdapter>()>;

// Creates the empty registry. Once, at start-up; later calls do nothing.
void Init();

// Registers `constructor` under `name`, replacing an earlier one; an empty constructor removes
// the name.
void Register(std::string_view name, Constructor constructor);

// The constructor registered under `name`, or an empty one.
Constructor Get(std::string_view name);

}  // namespace debug::mireth::clientadapter
