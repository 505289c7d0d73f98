/*
 * Builds the record of the running process from the program arguments, the environment, host
 * lookups and the build stamps. Init stores the start time in an atomic that New later reads, so a
 * record made before Init carries a start time of zero. New copies the build part from
 * NewBuildInfo and calls FillOstrelData only when a task handle is set. Values that are missing or
 * do not parse mostly leave their field out or at zero, while a bad task handle also adds a
 * warning.
 */
#include "host/processinfo/processinfo.h"

#include <atomic>
#include <charconv>
#include <chrono>

#include "base/clock.h"
#include "base/env.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "host/globalpid/globalpid.h"
#include "host/hostnameinit/hostnameinit.h"
#include "host/ipaddress/ipaddress.h"
#include "host/localip/localip.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "host/tracing/unixtime/unixtime.h"

namespace host::processinfo {
namespace {

// The language this process is written in, as the record names it.
constexpr std::string_view kProgrammingLanguage = "C++";
// The production uid of a process that has none.
constexpr std::uint32_t kNoProdUID = 0xFFFFFFFFu;

// Nanoseconds since 1970 at Init; 0 before it.
std::atomic<std::int64_t> start_time_nanos{0};

// `text` as a whole decimal number, or 0.
std::int64_t NumberOrZero(std::string_view text) {
  // Both tests are needed: from_chars stops at the first byte that is no digit, so "12x" gives 12
  // without an error but leaves `end` short of the text. Empty text and a value beyond 64 bits
  // come back as errors, hence 0.
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// Compares the whole text, so "01" or an empty stamp counts as unspecified.
BuildInfo::BuildClientStatus ClientStatusOf(std::string_view stamp) {
  if (stamp == "1") return BuildInfo::MINT;
  if (stamp == "0") return BuildInfo::MODIFIED;
  return BuildInfo::BUILD_CLIENT_STATUS_UNSPECIFIED;
}

// Adds no quoting, so an argument that itself holds a blank reads as two in the result.
std::string JoinedWithBlanks(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(args[i]);
  }
  return out;
}

// The cluster task's part of the record from the node agent's environment; a handle that does
// not parse leaves out the fields it would give and adds its error to `warnings`.
void FillOstrelData(const std::string& handle, ProcessInfo::OstrelData& data, std::vector<std::string>& warnings) {
  // The cells are set before the handle is looked at, so they stay in the record when it does not
  // parse.
  data.set_ostrel_cell(base::Getenv("OSTREL_CELL"));
  data.set_lurvik_cell(base::Getenv("LOCKSERVICE_LOCALITY"));
  if (const auto task = ostrelletlib::ParseTaskHandle(handle)) {
    // The accounting user comes from the environment, yet it is set only along with the handle's
    // own fields.
    data.set_ostreluser(task->user);
    data.set_accounting_user(base::Getenv("OSTREL_ACCOUNTING_USER"));
    data.set_jobname(task->job);
    data.set_taskid(static_cast<std::int32_t>(task->index));
    data.set_taskuid(task->uid);
    data.set_task_handle(handle);
  } else {
    warnings.push_back(task.error().message());
  }
  // From here on nothing depends on the handle. Each field is set only when a value was had, so a
  // reader can tell a missing priority from a priority of 0.
  if (const auto uid = ostrelletlib::JobUID()) data.set_jobuid(*uid);
  if (AppClass::Type app_class; AppClass::Type_Parse(base::Getenv("OSTREL_APPCLASS"), &app_class)) {
    data.set_app_class(app_class);
  }
  if (const auto priority = ostrelletlib::JobPriorityWhenScheduled()) {
    data.set_job_priority_when_scheduled(static_cast<std::int32_t>(*priority));
  }
  if (const auto priority = ostrelletlib::AllocPriorityWhenScheduled()) {
    data.set_alloc_priority_when_scheduled(static_cast<std::int32_t>(*priority));
  }
}

}  // namespace

void Init() {
  // A second call overwrites the first time; records already made keep theirs.
  const auto since_epoch = base::RealClock()->Now().time_since_epoch();
  start_time_nanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

BuildInfo NewBuildInfo(const base::build::Stamps& stamps) {
  BuildInfo info;
  info.set_build_target(stamps.build_target);
  // The cast drops any fraction of a second.
  info.set_build_timestamp(
      std::chrono::duration_cast<std::chrono::seconds>(base::build::Time(stamps).time_since_epoch()).count());
  info.set_build_changelist(base::build::CL(stamps));
  info.set_build_dir(stamps.build_dir);
  info.set_build_depot_path(stamps.depot_path);
  info.set_build_client(stamps.build_client);
  info.set_build_client_status(ClientStatusOf(stamps.build_client_status));
  info.set_volq_snapshot(stamps.volq_snapshot == "unknown" ? 0 : NumberOrZero(stamps.volq_snapshot));
  info.set_build_id(stamps.build_id);
  const auto linker_build_id = base::build::LinkerBuildID();
  // Read from the executable, not from `stamps`, so it is the same whatever stamps are passed.
  // Without an id the field is set to empty text.
  info.set_linker_build_id(linker_build_id ? base::HexEncode(*linker_build_id) : "");
  info.set_build_label(stamps.build_label);
  info.set_baseline_changelist(base::build::BaselineCL(stamps));
  return info;
}

Record New() {
  Record record;
  ProcessInfo& info = record.info;
  const std::vector<std::string>& argv = base::flag::ProgramArgs();
  info.set_process_id(globalpid::Get());
  info.set_process_start_time(tracing::unixtime::Nano{std::chrono::nanoseconds(start_time_nanos.load())}.Seconds());
  // front() on an empty vector is undefined, hence the test.
  info.set_executable_name(argv.empty() ? "" : argv.front());
  // The domain and port come off first, because the IP version suffix stands before them and is at
  // the end of the text only once they are gone.
  info.set_hostname(hostnameinit::StripIPVersionSuffix(hostnameinit::StripDomainAndPort(hostnameinit::Hostname())));
  info.set_user(base::Getenv("USER"));
  info.set_prod_uid(kNoProdUID);
  *info.mutable_build_info() = NewBuildInfo();
  info.set_command_line(JoinedWithBlanks(argv));
  info.set_programming_language(std::string(kProgrammingLanguage));
  // Each address is stored as its 16 raw bytes; one that also has a 32-bit form is added a second
  // time as a number. The two lists can therefore differ in length and do not match by index.
  for (const localip::IP16& ip : localip::LocalIPs()) {
    info.add_ip46_address(std::string(ip.begin(), ip.end()));
    if (const auto v4 = ipaddress::ToUint32(ip)) info.add_ip_address(*v4);
  }
  // The test must come before mutable_ostreldata(), which makes the submessage present even if
  // nothing is then set in it.
  if (const std::string handle = base::Getenv("OSTREL_TASK_HANDLE"); !handle.empty()) {
    FillOstrelData(handle, *info.mutable_ostreldata(), record.warnings);
  }
  return record;
}

}  // namespace host::processinfo
