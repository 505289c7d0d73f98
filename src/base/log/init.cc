#include "base/log/init.h"

#include <memory>
#include <mutex>

#include "base/log/exit_flush.h"
#include "base/log/log.h"
#include "base/logdebug/logdebug.h"
#include "base/log/file_sink.h"
#include "base/log/options.h"
#include "base/log/sink.h"
#include "base/log/startup.h"
#include "base/log/stderr_sink.h"
#include "base/os/file.h"
#include "base/registry/registry.h"

namespace base::log {
namespace {

// The debug checks' fatal reports become FATAL entries, their stacks starting at the check.
[[gnu::noinline]] void DebugFatal(std::string_view message, const std::source_location& where) {
  const auto args = internal::Lazy(message);
  internal::FatalEntry(nullptr, where, internal::Format("%s", args), __builtin_return_address(0));
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    DeclareFileOptions();
    logdebug::SetFatalHook(&DebugFatal);
    if (os::DescriptorIsOpen(2)) RegisterTextSink(std::make_shared<StderrSink>());
    // The sink list and the flush registry keep the file sink (and its flush task) for good.
    auto files = std::make_shared<FileSink>();
    RegisterTextSink(files);
    files->StartFlushTask();
    halvane::registry::OnFlush([files] { (void)files->Flush(Severity::kInfo); });
    SetExitFileFlush([files] { (void)files->Flush(Severity::kInfo); });
    DeclareOutputOptions();
    halvane::registry::RegisterInit(&RunStartupFunction);
    RegisterExitHook();
  });
}

}  // namespace base::log
