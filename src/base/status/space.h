// base::status::Space: an error space, and the process-wide registry of spaces by name.
//
// A space is an immutable object without state (one instance per space, shared by every
// status of the space). The registry is filled at start-up (RegisterSpace) and read for the
// rest of the run (FindSpace); both are safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/status/code.h"

namespace base::status {

class Status;

class Space {
 public:
  virtual ~Space() = default;
  // The canonical code of `status`, a status of this space.
  virtual Code CanonicalCode(const Status& status) const = 0;
  // The code's name, empty when the space has none (the status then prints the number).
  virtual std::string CodeText(Code code) const = 0;
  // The registered name.
  virtual std::string Name() const = 0;
};

// A space that also knows which of its statuses are temporary and which are time-outs.
class NetSpace : public Space {
 public:
  virtual bool Temporary(const Status& status) const = 0;
  virtual bool Timeout(const Status& status) const = 0;
};

using SpacePtr = std::shared_ptr<const Space>;

// The canonical space, "generic" (one instance for the life of the process).
const SpacePtr& GenericSpace();

// Stores `space` under its Name. A name that is already taken ends the process (status 2)
// after writing "base/status: duplicate RegisterSpace: <name>" to standard error.
void RegisterSpace(SpacePtr space);

// The space registered under `name`, or null.
SpacePtr FindSpace(std::string_view name);

// A space made from a bare name: no code texts, every status maps to 2 (UNKNOWN). Used for a
// status that a peer sent under a space that this process has not registered, so that it
// keeps its space name. Not registered.
SpacePtr UnknownSpace(std::string name);

}  // namespace base::status
