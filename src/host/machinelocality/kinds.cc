/*
 * Translates locality kinds to and from their lower-case names, supplies the shared error values,
 * and decides which kinds a host name may be asked about. Both translations rest on the protobuf
 * enum's own tables, while the list for production hosts is kept by hand. UNKNOWN gets an error of
 * its own, apart from the one for values that are no kind.
 */
#include "host/machinelocality/kinds.h"

#include <algorithm>
#include <array>

#include "base/status/status.h"
#include "base/strings.h"
#include "host/classifyhostname/classifyhostname.h"

namespace host::machinelocality {
namespace {

namespace loc = host::locality;

// The size must change together with the list: with 19 slots and 18 entries the last slot would be
// zero, which is UNKNOWN, and production hosts could then be asked about it.
constexpr std::array<Kind, 18> kProdHostKinds = {
    loc::CLUSTER,      loc::CLUSTER_PURPOSE, loc::CONTINENT,       loc::METRO,          loc::BUILDING,
    loc::BUILDING_TYPE, loc::EDGE_NODE_TYPE, loc::EDGE_NODE_NAME,  loc::CAMPUS,         loc::CLOUD_ZONE,
    loc::CLOUD_REGION, loc::CLOUD_UNIVERSE,  loc::PROD_ZONE,       loc::PROD_REGION,    loc::PROD_UNIVERSE,
    loc::FABRIC,       loc::COVERAGE_DOMAIN, loc::FUTURE_CLUSTER,
};

base::Error InvalidArgument(std::string_view text) {
  return base::status::Newf(base::status::kInvalidArgument, "%s", text).Err();
}

}  // namespace

bool IsIPKind(Kind kind) { return kind == loc::IP_CLUSTER || kind == loc::IP_SATELLITE; }

base::Error ErrInvalidKindForHostKind() {
  static const auto* err = new base::Error(InvalidArgument("invalid locality kind for host kind"));
  return *err;
}

base::Error ErrKeyNotFound() {
  static const auto* err = new base::Error(base::status::Newf(base::status::kNotFound, "key not found").Err());
  return *err;
}

base::Error ErrInvalidKind() {
  static const auto* err = new base::Error(InvalidArgument("invalid locality kind"));
  return *err;
}

base::Error ErrUnknownKind() {
  static const auto* err = new base::Error(InvalidArgument("use of locality kind UNKNOWN is always an error"));
  return *err;
}

base::Result<Kind> KindForString(std::string_view name) {
  Kind kind = loc::UNKNOWN;
  // The enum's names are upper case, so "Ip_Cluster" is folded to "IP_CLUSTER" before the parse.
  if (!loc::LocalityKind_Parse(base::AsciiUpper(name), &kind)) return base::Fail(ErrInvalidKind());
  if (kind == loc::UNKNOWN) return base::Fail(ErrUnknownKind());
  return kind;
}

base::Result<std::string> StringForKind(Kind kind) {
  // UNKNOWN is a declared enum value that LocalityKind_IsValid accepts, so it needs this separate
  // test.
  if (kind == loc::UNKNOWN) return base::Fail(ErrUnknownKind());
  if (!loc::LocalityKind_IsValid(kind)) return base::Fail(ErrInvalidKind());
  return base::AsciiLower(loc::LocalityKind_Name(kind));
}

bool LocalityIsValidForHostName(std::string_view name, Kind kind) {
  if (host::classifyhostname::ClassifyHostname(name) != loc::Host::PROD) return false;
  return std::find(kProdHostKinds.begin(), kProdHostKinds.end(), kind) != kProdHostKinds.end();
}

}  // namespace host::machinelocality
