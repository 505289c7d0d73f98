/*
 * Runs a program's start-up as one fixed sequence on the calling thread. Start restricts the
 * library search, records the arguments and calls InitPackages, which runs the packages' Init
 * functions one after another and then the caller's main_init. The argument vector behind
 * RecordedArgv is shared: Start fills it, the flag package receives it, and Argv hands it out.
 */
#include "halvane/start.h"

#include <iostream>

#include "attestation/platform.h"
#include "base/exit.h"
#include "base/flag/flag.h"
#include "base/log/init.h"
#include "base/os/args.h"
#include "base/os/library_search.h"
#include "base/registry/registry.h"
#include "base/retiredflag/retiredflag.h"
#include "base/securityhook/securityhook.h"
#include "base/status/init.h"
#include "cloud/platform/http/init.h"
#include "debug/ctxlog/ctxlog.h"
#include "debug/halvanehttp/init.h"
#include "debug/help/help.h"
#include "debug/logz/logz.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/requestz/trace.h"
#include "debug/talvex/options.h"
#include "debug/trace/init.h"
#include "debug/tracesink/tracesink.h"
#include "debug/unauthenticatedhttp/unauthenticatedhttp.h"
#include "debug/varz/init.h"
#include "host/envaddr/envaddr.h"
#include "host/hostnameinit/hostnameinit.h"
#include "host/locality/halvaneip/halvaneip.h"
#include "host/machinelocality/machinelocality.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "host/processinfo/processinfo.h"
#include "host/talvexskiro/talvexskiro.h"
#include "offline/common/attestutils/attestutils.h"
#include "offline/common/dao/dao.h"
#include "offline/common/log/log.h"
#include "offline/external/attest/proto/inhouse.h"
#include "privacy/attributesetterutils/options.h"
#include "privacy/bitfieldmasksloader/bitfieldmasksloader.h"
#include "privacy/compliancepolicymerge/options.h"
#include "privacy/darklaunchevaluationmerge/options.h"
#include "privacy/privacycontext/limiters.h"
#include "privacy/privacycontextdefaults/privacycontextdefaults.h"
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"
#include "privacy/semanticpurposemap/options.h"
#include "privacy/wrapper/options.h"
#include "rpc/observability/faults/didorizive2/didorizive2.h"
#include "rpc/observability/faults/didorizive2/server/server.h"
#include "rpc/observability/invoker/invokertalvex/invokertalvex.h"
#include "rpc/observability/monitor/netmon/netmon.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/policy/rpcnet/rpcnet.h"
#include "rpc/observability/policy/streamingventrox/streamingventrox.h"
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"
#include "rpc/observability/policy/ventroxutil/ventroxutil.h"
#include "rpc/observability/records/binarylog/binarylog.h"
#include "rpc/observability/records/recordiointernal/limits.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/observability/util/protoraw/protoraw.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "security/hvkt/hvkt.h"
#include "security/ignoredservices/ignoredservices.h"
#include "security/originalauthorityforwarding/options.h"
#include "security/policyflags/policyflags.h"
#include "security/quorvel_minimal/options.h"

namespace halvane {
namespace {

// Created on first use and never deleted, so references from Argv stay valid even while static
// objects are destroyed at exit. Creation is thread-safe, but the later assignment in Start has no
// lock, so other threads should read it only after that.
std::vector<std::string>& RecordedArgv() {
  static auto* argv = new std::vector<std::string>();
  return *argv;
}

// Every package with start-up work, in dependency order.
void InitPackages(const std::function<void()>& main_init) {
  // The order is kept by hand: a package that relies on another's start-up work belongs below it.
  // No return value is looked at, so the sequence ends early only if an Init throws or ends the
  // process.
  halvane::registry::Init();
  // Takes the recorded vector, not argc and argv, so Start has to fill it before calling
  // InitPackages.
  base::flag::Init(RecordedArgv());
  // Flags and logging come ahead of the groups below, so an Init there that reads a flag or logs
  // finds both calls already made.
  base::log::Init();
  base::retiredflag::Init();
  debug::ctxlog::Init();
  base::securityhook::Init();
  base::status::Init();
  rpc::rpcstatus::Init();
  rpc::observability::records::recordiointernal::Init();
  rpc::observability::stats::rpcstats::Init();
  host::ostrelletlib::Init();
  host::hostnameinit::Init();
  host::processinfo::Init();
  host::envaddr::Init();
  host::talvexskiro::Init();
  host::locality::halvaneip::Init();
  host::machinelocality::Init();
  // Packages that register pages on debug::web::DefaultMux need distinct patterns, since
  // Mux::Handle panics on a repeated one and the process would end before main_init runs.
  debug::help::Init();
  debug::halvanehttp::Init();
  debug::varz::Init();
  debug::requestz::Init();
  debug::logz::Init();
  debug::unauthenticatedhttp::Init();
  debug::talvex::Init();
  debug::tracesink::Init();
  debug::trace::Init();
  debug::mireth::mirethspan::Init();
  privacy::attributesetterutils::Init();
  privacy::compliancepolicymerge::Init();
  privacy::darklaunchevaluationmerge::Init();
  privacy::wrapper::Init();
  privacy::semanticpurposemap::Init();
  privacy::rolloutsignalmapping::Init();
  privacy::privacycontextdefaults::Init();
  privacy::privacycontext::Init();
  privacy::bitfieldmasksloader::Init();
  rpc::observability::policy::rpcdefaults::Init();
  rpc::observability::policy::userconnectionlimitconfig::Init();
  rpc::observability::policy::streamingventrox::Init();
  rpc::observability::policy::ventroxutil::Init();
  rpc::observability::policy::rpcnet::Init();
  rpc::observability::trace::rpctrace::Init();
  rpc::observability::records::binarylog::Init();
  // The security block sits between two runs of rpc::observability packages, so moving it changes
  // its order against both.
  security::quorvel_minimal::Init();
  security::hvkt::Init();
  security::ignoredservices::Init();
  security::policyflags::Init();
  security::originalauthorityforwarding::Init();
  rpc::observability::subsetting::subset::Init();
  rpc::observability::subsetting::ambrevel::Init();
  rpc::observability::faults::didorizive2::Init();
  rpc::observability::faults::didorizive2::server::Init();
  rpc::observability::invoker::invokertalvex::Init();
  rpc::observability::monitor::netmon::Init();
  rpc::observability::util::protoraw::Init();
  // Follows the rpcstatus and rpc::observability calls above, so their start-up work is done by
  // the time it runs.
  rpc::Init();
  attestation::Init();
  cloud::platform::http::Init();
  offline::common::log::Init();
  offline::common::attestutils::Init();
  offline::common::dao::Init();
  offline::external::attest::proto::Init();
  // Last, so the caller's code can use what the packages set up. An empty function is allowed and
  // skipped; calling it would throw std::bad_function_call.
  if (main_init) main_init();
}

}  // namespace

void Start(int argc, char** argv, const std::function<void()>& main_init) {
  // Before anything can load a library by name: on Windows the ordinary search would look in the
  // program's folder first.
  if (base::Error err = base::os::RestrictLibrarySearch()) {
    // Logging has not been initialized at this point, so the message goes straight to standard
    // error.
    std::cerr << err.message() << "\n";
    base::Exit(2);
  }
  // Must precede InitPackages, which passes this vector to the flag package. Assigning keeps a
  // reference obtained earlier from Argv valid, but not references to the old elements.
  RecordedArgv() = base::os::ProcessArguments(argc, argv);
  InitPackages(main_init);
}

// Returns the shared vector itself, not a copy; it is empty until Start has recorded the
// arguments.
const std::vector<std::string>& Argv() { return RecordedArgv(); }

}  // namespace halvane
