/*
 * Names RPC codes and sorts errors by the RPC status they carry. One table indexed by code holds
 * the name, the canonical code and two marks, and both the RPC space's methods and the free tests
 * read it through RowOf. The free tests first get the status out of the error and then compare its
 * space, since the same number can mean something else in another space. Those comparisons rely on
 * each space having a single instance, which is made on first use and registered by Init.
 */
#include "rpc/rpcstatus/rpcstatus.h"

#include <array>
#include <mutex>
#include <string_view>

#include "base/status/errors.h"

namespace rpc::rpcstatus {
namespace {

// A row does not hold its code; its position in kTable is the code. The two marks are independent:
// code 9 has both set.
struct Row {
  std::string_view name;
  base::status::Code canonical;  // 0 is a missing entry, read as 2
  bool localized;
  bool persistent;
};

// Rows must stay in the order of the Code constants: index 7 is STREAM_BROKEN, as kStreamBroken is
// 7. A new code needs its row at the end and a larger size; a size above the number of rows still
// compiles and leaves rows with empty names.
constexpr std::array<Row, 30> kTable = {{
    {"OK", 0, false, false},
    {"ERROR", 2, false, true},
    {"CLIENT_ERROR", 13, false, true},
    {"SERVER_ERROR", 13, true, false},
    {"DEADLINE_EXCEEDED", 4, false, true},
    {"UNREACHABLE", 14, true, false},
    {"CANCELLED", 1, false, true},
    {"STREAM_BROKEN", 14, true, false},
    {"SERVER_ERROR (RateACLLimited)", 8, true, false},
    {"SERVER_ERROR (RateACLRejected)", 8, true, true},
    {"SERVER_ERROR (EarlyRejectedError)", 8, true, false},
    {"CLIENT_ERROR (duplicate request)", 3, false, true},
    {"CLIENT_ERROR (incomplete request)", 3, false, true},
    {"CLIENT_ERROR (no such method)", 12, true, true},
    {"SERVER_DEADLINE_EXCEEDED", 4, false, true},
    {"CLIENT_ERROR (insufficient security)", 7, true, true},
    {"CREDS_POLICY_REJECTED_ERROR", 7, false, true},
    {"FLOW_CONTROL_DENY_RETRYABLE", 14, true, false},
    {"FLOW_CONTROL_DENY_NONRETRYABLE", 9, false, true},
    {"CLIENT_ERROR (dependency blocked)", 7, false, true},
    {"SERVER ERROR (LabelACLRejected)", 7, false, true},
    {"CLIENT ERROR (dremko delegation token is invalid)", 7, false, true},
    {"CLIENT ERROR (payload size > INT_MAX)", 3, false, true},
    {"SERVER ERROR (payload size > INT_MAX)", 3, false, true},
    {"CLIENT ERROR (payload size > requested max limit)", 9, false, true},
    {"PER_RPC_AUTH_CLIENT_ERROR", 9, false, true},
    {"PER_RPC_AUTH_SERVER_ERROR", 9, false, true},
    {"RPC_RESTRICTIONS_VIOLATION", 7, false, true},
    {"RPC_ATTEMPTS_EXHAUSTED_FOR_RETRIES", 13, false, true},
    {"CLIENT_ERROR (AdmitResponseRejection)", 8, false, true},
}};

const Row* RowOf(Code code) {
  // Code is signed, so the lower bound is needed: -1 would become a huge index after the cast.
  if (code < 0 || code >= static_cast<Code>(kTable.size())) return nullptr;
  return &kTable[static_cast<std::size_t>(code)];
}

// Indexed by the legacy value, which differs from Code: CLIENT_ERROR is 3 here and 2 in the table
// above. The empty entry keeps the later names in place.
constexpr std::array<std::string_view, 9> kLegacyNames = {
    "OK", "", "DEADLINE_EXCEEDED", "CLIENT_ERROR", "SERVER_ERROR",
    "UNREACHABLE", "APP_ERROR", "CANCELLED", "STREAM_BROKEN",
};

bool IsRPC(const base::status::Status& status) {
  return !status.is_null() && status.space() == RPCSpace();
}

// The RPC status that the error carries, or null.
base::status::Status RPCStatusOf(const base::Error& err) {
  auto [status, ok] = base::status::FromError(err);
  // A status of another space becomes a null one, so callers need a single null check for both
  // cases.
  return ok && IsRPC(status) ? status : base::status::Status();
}

}  // namespace

std::string CodeString(Code code) {
  if (const Row* row = RowOf(code)) return std::string(row->name);
  return "unknown status " + std::to_string(code);
}

std::string LegacyString(Legacy value) {
  // The range test comes first because the name may be read only for a valid index.
  if (value >= 0 && value < static_cast<Legacy>(kLegacyNames.size()) &&
      !kLegacyNames[static_cast<std::size_t>(value)].empty()) {
    return std::string(kLegacyNames[static_cast<std::size_t>(value)]);
  }
  return "unknown legacy status " + std::to_string(value);
}

base::status::Code RPCSpaceImpl::CanonicalCode(const base::status::Status& status) const {
  if (!IsRPC(status)) return base::status::kUnknown;
  const Row* row = RowOf(status.code());
  // Code 9 gives 8, for example, while code 0 and a code with no row both give kUnknown.
  return row != nullptr && row->canonical != 0 ? row->canonical : base::status::kUnknown;
}

std::string RPCSpaceImpl::CodeText(base::status::Code code) const {
  const Row* row = RowOf(code);
  // A code with no row gives empty text here, where CodeString would spell out the number.
  return row != nullptr ? std::string(row->name) : std::string();
}

bool RPCSpaceImpl::Temporary(const base::status::Status& status) const {
  if (!IsRPC(status)) return false;
  const Row* row = RowOf(status.code());
  // Code 0 counts as temporary too, since its row is not marked persistent.
  return row == nullptr || !row->persistent;
}

bool RPCSpaceImpl::Timeout(const base::status::Status& status) const {
  // kServerDeadlineExceeded is not a timeout here, although it has the same canonical code as
  // kDeadlineExceeded.
  return IsRPC(status) && status.code() == kDeadlineExceeded;
}

const base::status::SpacePtr& RPCSpace() {
  // Never freed, so a status that refers to the space can still be used while the process exits.
  static const auto* space = new base::status::SpacePtr(std::make_shared<RPCSpaceImpl>());
  return *space;
}

const base::status::SpacePtr& AppSpace() {
  static const auto* space = new base::status::SpacePtr(std::make_shared<AppSpaceImpl>());
  return *space;
}

const base::status::SpacePtr& ZeroAppSpace() {
  static const auto* space = new base::status::SpacePtr(std::make_shared<ZeroAppSpaceImpl>());
  return *space;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::status::RegisterSpace(RPCSpace());
    base::status::RegisterSpace(AppSpace());
    base::status::RegisterSpace(ZeroAppSpace());
  });
}

base::status::Status Default(const base::Error& err, Code code) {
  auto [status, ok] = base::status::FromError(err);
  // Must come before the wrap at the end, which would turn a null status into a new one with the
  // given code.
  if (ok && status.is_null()) return {};
  if (ok && IsRPC(status)) return status;
  // An application status also ends here, and its own space and code are replaced by the RPC space
  // and the given code.
  return base::status::Status(RPCSpace(), code, err.message());
}

bool IsCode(const base::Error& err, Code code) {
  // Settled first, as a null error carries no status to compare. An error without an RPC status
  // matches no code, not even kOK.
  if (!err) return code == kOK;
  base::status::Status status = RPCStatusOf(err);
  return !status.is_null() && status.code() == code;
}

std::tuple<base::status::Code, std::string, bool> IsApplicationError(const base::Error& err) {
  auto [status, ok] = base::status::FromError(err);
  if (ok && !status.is_null()) {
    if (status.space() == AppSpace()) return {status.code(), status.message(), true};
    // The code is given as 0 whatever the status holds; only the last element tells this from the
    // result for other errors, which also has code 0.
    if (status.space() == ZeroAppSpace()) return {0, status.message(), true};
  }
  return {0, "", false};
}

bool IsLocalizedError(const base::Error& err) {
  base::status::Status status = RPCStatusOf(err);
  const Row* row = status.is_null() ? nullptr : RowOf(status.code());
  return row != nullptr && row->localized;
}

bool IsPersistentError(const base::Error& err) {
  base::status::Status status = RPCStatusOf(err);
  const Row* row = status.is_null() ? nullptr : RowOf(status.code());
  // Not the opposite of IsTemporaryError: both are false for an error without an RPC status. For
  // an RPC code with no row, such as 40, this is false and the other true.
  return row != nullptr && row->persistent;
}

bool IsTemporaryError(const base::Error& err) {
  base::status::Status status = RPCStatusOf(err);
  // Has to be told apart from a code with no row, which counts as temporary below.
  if (status.is_null()) return false;
  const Row* row = RowOf(status.code());
  return row == nullptr || !row->persistent;
}

}  // namespace rpc::rpcstatus
