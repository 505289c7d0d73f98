/*
 * Runs the start-up steps of the runtime's parts one after another on the calling thread, behind a
 * once-guard. The sequence carries the dependencies: settings are captured before the monitor and
 * the codecs that read them are made, and per-call hooks run up in the order in which their steps
 * append them.
 */
#include "rpc/start/init.h"

#include <mutex>

#include "base/flag/flag.h"
#include "base/liveobjects/liveobjects.h"
#include "rpc/binarylog/binarylog_counters.h"
#include "rpc/core/errors.h"
#include "rpc/core/internal/declare_options.h"
#include "rpc/core/internal/startup_steps.h"
#include "rpc/core/server_id.h"
#include "rpc/core/start_time.h"
#include "rpc/proxy_optin/proxy_acl.h"
#include "rpc/proxy_optin/zelrpc.h"
#include "rpc/start/pages.h"

namespace rpc {
namespace {

void MakeLiveObjectProfiles() {
  base::liveobjects::Named("rpc.ClientConn");
  base::liveobjects::Named("rpc.netAddrConn");
}

void RunSteps() {
  using namespace internal;
  base::flag::FlagSet& options = base::flag::CommandLine();
  DeclareProxyCheckOption(options);
  DeclareRPCProxyOptions(options);
  DeclareHTTPOverRPCProxyOptions(options);
  DeclareChannelPickOption();
  MakeChannelStatuses();
  ReadBinaryLogEnvironment();
  PublishBinaryLogCounters();
  MakeBinaryLogEntryTypes();
  StartBinaryLogQueue();
  MakeLiveObjectProfiles();
  DeclareClientOptions();
  MakeCallStatuses();
  DeclareCongestionOptions();
  // StartCongestionMonitor reads Captured(), so the capture has to come first; the same holds for
  // CaptureZstdSettings and MakeZstdCodecs below.
  CaptureCongestionSettings();
  StartCongestionMonitor();
  DeclareZstdOptions();
  DeclareCompressionFormatOption();
  MakeWireErrors();
  CaptureZstdSettings();
  MakeZstdCodecs();
  DeclareZelRPCOptions(options);
  RecordPackageStartTime();
  MakeAuthLinkStatuses();
  MakeSecurityRegistries();
  DrawServerID();
  DeclareServerOptions();
  DeclareStreamOptions();
  DeclareSubsettingOption();
  MakeContextValueRegistries();
  DeclareStreamLBFeedbackOption();
  // The start-up routines.
  RegisterProxyCheck();
  DeclareBinaryLogSwitch();
  DeclareLogFullMessagesOption();
  DeclareBinaryLogSizeOptions();
  RegisterBinaryLogFlush();
  RegisterBinaryLogHooks();
  RegisterTalvexHook();
  RecordStatsStartTime();
  RegisterStatsPages();
  UseDefaultStatsManager();
  // This step also binds the page handlers, so between RegisterStatsPages and here the statistics
  // pages answer 404.
  RegisterStatsHooks();
  RegisterRequestzHooks();
  DeclareCompressionAdvertOptions();
  BuildHealthCheckHeaders();
  RegisterServerStartup();
  RegisterSubsettingStartup();
}

}  // namespace

void Init() {
  static std::once_flag once;
  // A caller that arrives while the steps run on another thread waits for them, so Init() returns
  // only once start-up is complete.
  std::call_once(once, RunSteps);
}

}  // namespace rpc
