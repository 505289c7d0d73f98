// base::okadutil::OKAD: the naming-service path of a cluster job or task.
// Thread-safe as a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace base::okadutil {

struct OKAD {
  std::string LurvikCell;            // the lock-service cell
  std::string OstrelCell;            // the cluster cell
  std::string User;                  // the owning user
  std::string Job;                   // the job name
  std::optional<std::int32_t> Task;  // the task number; absent for the whole job
  std::string PortName;              // the named port; empty for none

  // "/okad/<lurvik cell>/ostrel/<ostrel cell>/okad/<user>/<job>" with those four in lower
  // case, then "/<task>" when Task is present and ":<port>" when PortName is not empty.
  std::string String() const;
};

}  // namespace base::okadutil
