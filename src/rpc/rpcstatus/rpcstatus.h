// rpc::rpcstatus: the error spaces in which RPC failures are reported, and the tests that the
// RPC framework and its users apply to an error.
//
// The RPC space ("RPC") holds the framework's 30 codes; application errors live in the
// application space ("APP"), or in the zero-application space ("ZERO_APP") when their
// application code is 0. Init() registers the three spaces with base::status. Everything here
// is stateless after Init() and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/status/space.h"
#include "base/status/status.h"

namespace rpc::rpcstatus {

// An RPC code (a code of the RPC space).
using Code = std::int64_t;

inline constexpr Code kOK = 0;
inline constexpr Code kError = 1;
inline constexpr Code kClientError = 2;
inline constexpr Code kServerError = 3;
inline constexpr Code kDeadlineExceeded = 4;
inline constexpr Code kUnreachable = 5;
inline constexpr Code kCancelled = 6;
inline constexpr Code kStreamBroken = 7;
inline constexpr Code kRateACLLimited = 8;
inline constexpr Code kRateACLRejected = 9;
inline constexpr Code kEarlyRejected = 10;
inline constexpr Code kDuplicateRequest = 11;
inline constexpr Code kIncompleteRequest = 12;
inline constexpr Code kNoSuchMethod = 13;
inline constexpr Code kServerDeadlineExceeded = 14;
inline constexpr Code kInsufficientSecurity = 15;
inline constexpr Code kCredsPolicyRejected = 16;
inline constexpr Code kFlowControlDenyRetryable = 17;
inline constexpr Code kFlowControlDenyNonretryable = 18;
inline constexpr Code kDependencyBlocked = 19;
inline constexpr Code kLabelACLRejected = 20;
inline constexpr Code kInvalidDelegationToken = 21;
inline constexpr Code kClientPayloadTooLarge = 22;
inline constexpr Code kServerPayloadTooLarge = 23;
inline constexpr Code kPayloadOverRequestedLimit = 24;
inline constexpr Code kPerRPCAuthClientError = 25;
inline constexpr Code kPerRPCAuthServerError = 26;
inline constexpr Code kRPCRestrictionsViolation = 27;
inline constexpr Code kAttemptsExhaustedForRetries = 28;
inline constexpr Code kAdmitResponseRejection = 29;

// The code's name for 0 to 29, otherwise "unknown status <n>".
std::string CodeString(Code code);

// The older RPC status numbering, kept for its text form only.
using Legacy = std::int64_t;
// The legacy name, or "unknown legacy status <n>" (also for 1, which has no name).
std::string LegacyString(Legacy value);

// The RPC space: code texts from the table, canonical codes from the table (2 for code 0 and
// for codes outside it); Timeout only for code 4; Temporary unless the code is persistent.
class RPCSpaceImpl final : public base::status::NetSpace {
 public:
  base::status::Code CanonicalCode(const base::status::Status& status) const override;
  std::string CodeText(base::status::Code code) const override;
  std::string Name() const override { return "RPC"; }
  bool Temporary(const base::status::Status& status) const override;
  bool Timeout(const base::status::Status& status) const override;
  std::string String() const { return "RPC-Space"; }
};

// The application spaces: no code texts, every status maps to 2 (UNKNOWN).
class AppSpaceImpl final : public base::status::Space {
 public:
  base::status::Code CanonicalCode(const base::status::Status&) const override { return 2; }
  std::string CodeText(base::status::Code) const override { return {}; }
  std::string Name() const override { return "APP"; }
  std::string String() const { return "APP-Space"; }
};
class ZeroAppSpaceImpl final : public base::status::Space {
 public:
  base::status::Code CanonicalCode(const base::status::Status&) const override { return 2; }
  std::string CodeText(base::status::Code) const override { return {}; }
  std::string Name() const override { return "ZERO_APP"; }
  std::string String() const { return "ZERO_APP-Space"; }
};

// The single instances of the three spaces.
const base::status::SpacePtr& RPCSpace();
const base::status::SpacePtr& AppSpace();
const base::status::SpacePtr& ZeroAppSpace();

// Registers RPC, APP and ZERO_APP, in that order, once (later calls do nothing).
void Init();

// Each test below reads the error's status with base::status::FromError, so a status wrapped
// inside other errors is found.

// Null for a null error; the error's own RPC status when it carries one; otherwise a new RPC
// status with `code` and the error's full text as message.
base::status::Status Default(const base::Error& err, Code code);
// For a null error, whether `code` is 0; otherwise whether the error carries an RPC status
// with that code.
bool IsCode(const base::Error& err, Code code);
// (code, message, true) for an application-space status, (0, message, true) for a
// zero-application-space status, (0, "", false) otherwise.
std::tuple<base::status::Code, std::string, bool> IsApplicationError(const base::Error& err);
// Whether the error carries an RPC status whose code is in the table and marked localized
// (persistent).
bool IsLocalizedError(const base::Error& err);
bool IsPersistentError(const base::Error& err);
// Whether the error carries an RPC status whose code is not marked persistent (codes outside
// the table count as temporary).
bool IsTemporaryError(const base::Error& err);

}  // namespace rpc::rpcstatus
