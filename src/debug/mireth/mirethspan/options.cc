/*
 * Declares the span's two flags and lets any thread read them. Init registers the flags and then
 * starts the client adapter registry, once per process. The allow flag's cell exists on first use,
 * whereas the behaviour's cell comes from its declaration and is published through an atomic
 * pointer. Readers that arrive before Init therefore get the defaults.
 */
#include "debug/mireth/mirethspan/options.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/flag/flag.h"
#include "base/protoflag/protoflag.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/proto/processor_behavior.pb.h"

namespace debug::mireth::mirethspan {
namespace {

using ::mireth::core::ProcessorBehavior;

constexpr std::string_view kDeclarer = "halvane3/debug/mireth/mirethspan.init";

base::flag::Cell<bool>* AllowCell() {
  // Never freed, so threads still running at exit can read it.
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}

const base::protoflag::EnumValues& BehaviourValues() {
  static const auto* values = new base::protoflag::EnumValues(
      base::protoflag::LiteEnumValues(&ProcessorBehavior::Type_IsValid, &ProcessorBehavior::Type_Name,
                                      ProcessorBehavior::Type_MIN, ProcessorBehavior::Type_MAX));
  return *values;
}

// The behaviour option's cell once declared; null before.
std::atomic<const base::flag::Cell<std::int32_t>*>& BehaviourCell() {
  static std::atomic<const base::flag::Cell<std::int32_t>*> cell{nullptr};
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished.
  std::call_once(once, [] {
    base::flag::BoolVar(AllowCell(), kDeclarer, "trace_span_allow_mireth_tracing", false,
                        "[Alpha, experimental] Lets spans that ask for debug-log tracing carry a Mireth span "
                        "(Mireth ZelTracing). New services should use the Mireth framework's own interface instead.");
    // The release store pairs with the acquire load in ProcessorBehaviour: a reader that sees the
    // pointer also sees the finished cell.
    BehaviourCell().store(
        base::protoflag::Enum(kDeclarer, "trace_span_processor_behaviour", ProcessorBehavior::PROCESSOR_NOT_LINKED,
                              "Behavior of how mireth::Processor library interacts with Mireth tracer library when "
                              "a binary has linked both",
                              {}, base::protoflag::Numbers::kAccepted, &BehaviourValues),
        std::memory_order_release);
    clientadapter::Init();
  });
}

bool AllowMirethTracing() { return AllowCell()->Load(); }

std::int32_t ProcessorBehaviour() {
  const auto* cell = BehaviourCell().load(std::memory_order_acquire);
  // Null means Init has not stored the cell yet.
  return cell != nullptr ? cell->Load() : ProcessorBehavior::PROCESSOR_NOT_LINKED;
}

}  // namespace debug::mireth::mirethspan
