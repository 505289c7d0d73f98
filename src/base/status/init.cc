/*
 * Runs the package's start-up steps once per process behind a once flag, so that repeated or
 * concurrent calls neither declare the option twice nor reach the duplicate-name exit in
 * RegisterSpace.
 */
#include "base/status/init.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"
#include "base/status/internal/option.h"
#include "base/status/space.h"

namespace base::status {
namespace {

constexpr std::string_view kDeclarer = "halvane3/base/status.init";

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::BoolVar(internal::SaveStackTraceCell(), kDeclarer, "util_status_save_stack_trace",
                        false, "Save and display the full stack trace of the point of non-ok util statuses");
    RegisterSpace(GenericSpace());
  });
}

}  // namespace base::status
