// invokerinfo: who invoked this process, read from the INVOKER_INFO_* environment variables and
// the optional metadata file, and a process-wide cache of it that a background task may refresh.
//
// FromEnv is a pure read of the environment and the file system. The cache may be read from any
// thread; InitializeCache fills it once (concurrent first callers wait for that one read), and
// the refresh task, when started, re-reads it every period.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "base/result.h"
#include "rpc/observability/invoker/invokerinfo/invokerinfo.pb.h"

namespace rpc::observability::invoker::invokerinfo {

// The file name of the metadata file (a binary AgentExperimentMetadata) in
// INVOKER_INFO_METADATA_DIR; when that is empty or undefined, in the host's temporary place
// (base/os/fixed_places.h): "/tmp" on POSIX, the user's temporary folder on Windows.
inline constexpr char kMetadataFileName[] = "invokerinfo.AgentExperimentMetadata";

// The invoker information, or: "no invoker info found in env vars or metadata file" when
// nothing is there; "INVOKER_INFO_NAME is required when the metadata file is missing"; a chain
// of names whose count differs from the chain of session ids. A metadata file that cannot be
// read or parsed (a symbolic link, or one larger than 1 MiB, included) is skipped.
base::Result<::invokerinfo::InvokerInfo> FromEnv();

// The cached information; null before the first fill and after a failed read.
std::shared_ptr<const ::invokerinfo::InvokerInfo> Cached();

// Once per process (until ResetForTest): stores FromEnv's result (null on error), then, when
// `period` > 0 and (the read failed or !refresh_only_on_failure), starts the refresh task.
void InitializeCache(base::Duration period, bool refresh_only_on_failure);

// One tick of a refresh ticker; `done`, when set, is fulfilled after the refresh it caused.
struct Tick {
  std::shared_ptr<std::promise<void>> done;
};

// The ticks of the refresh task. Next blocks until a tick comes, or returns nullopt when the
// source is closed or `stop` is requested. Stop ends the source; Next and Stop are called by the
// refresh task only.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual std::optional<Tick> Next(std::stop_token stop) = 0;
  virtual void Stop() = 0;
};

using TickerFactory = std::function<std::unique_ptr<TickSource>(base::Duration period)>;

// Replaces the ticker factory (the default ticks every period of the real clock). For tests;
// takes effect for the next refresh task.
void SetTickerFactoryForTest(TickerFactory factory);

// For tests: stops the refresh task, empties the cache, forgets the first fill and restores the
// default ticker factory.
void ResetForTest();

}  // namespace rpc::observability::invoker::invokerinfo
