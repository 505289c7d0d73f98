// Backend subsetting: each client (a frontend task) of a large service picks a small, stable
// share of the backends, so that over all frontends of a job every backend gets about the same
// number of clients. This header holds the algorithm interface, the process-wide registry of
// algorithms by name and the frontend id that all tasks of one job share.
//
// The registry is filled by start-up code (Init of each algorithm's package) before other
// threads run and is read without a lock afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rpc::observability::subsetting::subset {

struct Params {
  std::int64_t TotalSize = 0;      // backends are named by their index 0 .. TotalSize - 1
  std::int64_t SubsetSize = 0;     // wanted number of backends for this frontend
  std::int64_t FrontendIndex = 0;  // this frontend's index within its job
  std::vector<std::int64_t> Down;  // unusable backends; entries outside the backends are ignored
};

// A subsetting algorithm: a pure function of its parameters and its own settings, callable
// from several threads at once.
class Subsetter {
 public:
  virtual ~Subsetter() = default;
  // The indexes of this frontend's backends; empty when TotalSize or SubsetSize is below 1.
  virtual std::vector<std::int64_t> Subset(const Params& params) const = 0;
};

using Factory = std::function<std::unique_ptr<Subsetter>()>;

// Adds `factory` under `name`. A name already taken ends the process. Start-up code only.
void Register(const std::string& name, Factory factory);
// A fresh subsetter of the algorithm registered as `name`; null when there is none.
std::unique_ptr<Subsetter> New(std::string_view name);

// The id that every factory gives its subsetters: the Adler-32 checksum of the job's name
// inside a cluster task, a random non-negative value outside one. Set by Init; 0 before.
std::int64_t ProcessFrontendID();

// Registers the deterministic algorithm under "deterministic" and sets the frontend id.
// Runs once; later calls do nothing.
void Init();

}  // namespace rpc::observability::subsetting::subset
