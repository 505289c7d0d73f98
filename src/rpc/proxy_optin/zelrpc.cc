/*
 * Turns option text, a rollout configuration and host facts into the ZelRPC opt-in. The option
 * list and the rollout parser use the same two target checks, but the option also accepts a few
 * bare tokens. DeclareZelRPCOptions ties two process-wide option holders to a flag set, and
 * ZelRPCTargets reads the target list back from its holder. The rollout targets and the edge
 * addresses are computed on the first call and then kept, so later changes to the environment or
 * the host's localities do not reach them.
 */
#include "rpc/proxy_optin/zelrpc.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <set>

#include "base/env.h"
#include "base/fingerprint2011/fingerprint2011.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/strings.h"
#include "host/classifyhostname/classifyhostname.h"
#include "host/deployment/deployment.h"
#include "host/hostname/hostname.h"
#include "host/machinelocality/machinelocality.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "rpc/core/options_declarer.h"
#include "rpc/proxy_optin/zelrpc_rollout.pb.h"

namespace rpc {
namespace {

namespace loc = host::locality;

// TaskCellAndPercentile returns this as the cell name and ParseHardcodedZelRPCConfig compares
// against it to take every target, so both must use the same constant.
constexpr std::string_view kNonOstrelCell = "NON_OSTREL_ENVIRONMENT";
// The rollout built into the program: none.
constexpr std::string_view kHardcodedZelRPCConfig = "";
// The order here is the order of the addresses in the joined result.
constexpr std::string_view kEdgeCells[] = {"oregon", "iowa", "atlanta", "europe", "asia"};

// Keeps the first error the text-format parser reports.
class FirstError final : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty()) text = base::Sprintf("%d:%d: %s", line + 1, column + 1, message);
  }
  std::string text;
};

// This task's cell and percentile; the marker cell outside a cluster task.
std::pair<std::string, int> TaskCellAndPercentile() {
  if (!host::ostrelletlib::InClusterTask()) return {std::string(kNonOstrelCell), 0};
  const std::string job = host::ostrelletlib::OstrelJob();
  // Only the job name is hashed, so all tasks of one job get the same percentile and take the same
  // share of the rollout within a cell.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(base::fingerprint2011::Hash(
      base::ByteView(reinterpret_cast<const std::uint8_t*>(job.data()), job.size()))));
  int percentile = low % 100;
  // The remainder takes the sign of low: -130 % 100 is -30, which becomes 70 here and stays within
  // 0 to 99.
  if (percentile < 0) percentile += 100;
  std::string cell = base::Getenv("OSTREL_CELL");
  // A cluster task without a cell name is treated like a process outside the cluster, and its
  // percentile then plays no part.
  if (cell.empty()) cell = kNonOstrelCell;
  return {std::move(cell), percentile};
}

// Dereferences the result at once, so the caller must have ruled out an error first. A value of
// another kind than string reads as empty text.
std::string TextOf(const base::Result<host::machinelocality::ValuePtr>& value) {
  return (*value)->value_case() == loc::Value::kStringval ? (*value)->stringval() : "";
}

// The cell is never freed, so the flag that is given its address can use it until the process
// ends.
base::flag::Cell<std::string>& EdgeClustersOption() {
  static auto* cell = new base::flag::Cell<std::string>();
  return *cell;
}

// Each flag set that declares the option shares this one object, and ZelRPCTargets reads the same
// one.
const std::shared_ptr<ZelRPCTargetListValue>& TargetsOption() {
  static const auto* value = new std::shared_ptr<ZelRPCTargetListValue>(std::make_shared<ZelRPCTargetListValue>());
  return *value;
}

}  // namespace

bool IsValidHXRVTarget(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return false;
  if (text.substr(0, colon) != "zirle") return false;
  const std::string_view service = text.substr(colon + 1);
  if (service.empty()) return false;
  // Looks at the first star only: if that is the last character, there is no other. In "a*b" it is
  // at 1 while the last index is 2, so the text fails. The empty check above is needed because an
  // empty service has no star and would pass here.
  const std::size_t star = service.find('*');
  return star == std::string_view::npos || star == service.size() - 1;
}

bool IsValidHXRVTargetWithNotPrefix(std::string_view text) {
  // Strips a single "!", so in "!!zirle:svc" the second one stays and fails the scheme comparison.
  return text.starts_with('!') && IsValidHXRVTarget(text.substr(1));
}

// Builds the new list aside and stores it as the last step, so an error return at any piece leaves
// the stored list alone.
base::Error ZelRPCTargetListValue::Set(std::string_view text) {
  std::vector<std::string> targets;
  std::set<std::string, std::less<>> seen;
  for (std::string_view piece : base::Split(text, ',')) {
    piece = base::TrimSpace(piece);
    // Trimming has to come first, so that a piece of blanks counts as empty. Skipped pieces do not
    // enter seen and may therefore repeat.
    if (piece.empty() || piece == "KWEM-SCAFFOLDING-PILOT") continue;
    if (!IsValidHXRVTarget(piece) && !IsValidHXRVTargetWithNotPrefix(piece) && piece != "*" && piece != "!*" &&
        piece != "NON_PROD_KWEM_YUX_PILOT") {
      return base::Errorf(
          "invalid target %q: must be 'zirle:service', optionally prefixed with '!', or a special token (*, !*, "
          "NON_PROD_KWEM_YUX_PILOT); wildcards are only allowed at the end of the service name",
          piece);
    }
    // The key leaves out the "!", so "zirle:a" and "!zirle:a" collide, as do "*" and "!*". Keys
    // are compared as text, not by what a wildcard covers: "zirle:a" and "zirle:a*" may stand
    // together.
    const std::string_view key = piece.starts_with('!') ? piece.substr(1) : piece;
    if (!seen.emplace(key).second) return base::Errorf("all targets must be unique; found duplicate target %q", piece);
    targets.emplace_back(piece);
  }
  targets_.Store(std::move(targets));
  return {};
}

std::string ZelRPCTargetListValue::String() const {
  std::string out;
  for (const std::string& target : Load()) {
    if (!out.empty()) out += ",";
    out += target;
  }
  return out;
}

// Keeps the order of the configuration. Each target is checked before its cells are looked at, so
// one invalid target fails the whole parse even if this task would not have taken it.
base::Result<std::vector<std::string>> ParseHardcodedZelRPCConfig(std::string_view text) {
  const auto [cell, percentile] = TaskCellAndPercentile();
  ZelRpcRolloutConfig config;
  google::protobuf::TextFormat::Parser parser;
  FirstError errors;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(std::string(text), &config)) {
    return base::Fail(base::Errorf("failed to parse hardcoded ZelRPC config: %w", base::Error(errors.text)));
  }
  std::vector<std::string> taken;
  for (const TargetConfig& target : config.target_configs()) {
    if (!IsValidHXRVTarget(target.target()) && !IsValidHXRVTargetWithNotPrefix(target.target())) {
      return base::Fail(base::Errorf(
          "invalid target %q: each target must be a valid HXRV target following the format 'zirle:service' or "
          "'!zirle:service'; wildcards are only allowed at the end of the service name",
          target.target()));
    }
    // For the marker cell the target is taken at once, even with no cell configuration. In a real
    // cell, a target with no cell configuration is not taken.
    bool take = cell == kNonOstrelCell;
    for (const CellConfig& cells : target.cell_configs()) {
      if (take) break;
      bool listed = false;
      for (const std::string& c : cells.cells()) listed = listed || c == "*" || c == cell;
      // The comparison is strict: a percentage of 50 takes percentiles 0 to 49, 0 takes none and
      // 100 takes all. Each cell configuration is judged alone and the first that passes decides;
      // percentages are not added up.
      take = listed && percentile < cells.percentage();
    }
    if (take) taken.push_back(target.target());
  }
  return taken;
}

EdgeHostLookups SystemEdgeHostLookups() {
  return EdgeHostLookups{
      .hostname = [] { return host::hostname::Hostname(); },
      .classify = [](std::string_view name) { return host::classifyhostname::ClassifyHostname(name); },
      .lookup = [](std::string_view name, loc::LocalityKind kind) {
        return host::machinelocality::LookupHostname(name, kind);
      },
  };
}

base::Result<std::string> ExpandEdgeClusterXDSServerAddresses(const EdgeHostLookups& lookups) {
  auto name = lookups.hostname();
  if (!name) return base::Fail(name.error());
  // An empty host name gives an empty result, not an error, and must be handled before the
  // production check.
  if (name->empty()) return std::string();
  if (lookups.classify(*name) != loc::Host::PROD) {
    return base::Fail(base::Errorf("hostname %q is not in PROD", *name));
  }
  auto purpose = lookups.lookup(*name, loc::CLUSTER_PURPOSE);
  if (!purpose) return base::Fail(purpose.error());
  const std::string purpose_text = TextOf(purpose);
  // The purpose decides which locality ends the address: the cluster for these two, the edge node
  // for any other text, empty included.
  if (purpose_text == "edge_compute" || purpose_text == "network_control_services") {
    auto cluster = lookups.lookup(*name, loc::CLUSTER);
    if (!cluster) return base::Fail(cluster.error());
    const std::string c = TextOf(cluster);
    if (c.empty()) return std::string();
    return "/mokad/local/loadbalancer/grpclb-prod/p2p_tressivar." + c;
  }
  auto node = lookups.lookup(*name, loc::EDGE_NODE_NAME);
  // A failed lookup is returned as an error while an empty node name gives an empty result, so a
  // caller can tell the two apart.
  if (!node) return base::Fail(node.error());
  const std::string n = TextOf(node);
  if (n.empty()) return std::string();
  std::string out;
  for (std::string_view cell : kEdgeCells) {
    if (!out.empty()) out += ",";
    out += base::Sprintf("/mokad/%s/loadbalancer/grpclb-prod/p2p_tressivar.%s", cell, n);
  }
  return out;
}

void DeclareZelRPCOptions(base::flag::FlagSet& set) {
  // Stored before the flag is declared, so the flag starts with the deployment's value. Calling
  // this again would overwrite a value set in between.
  EdgeClustersOption().Store(host::deployment::Get().zelrpc_edge_clusters);
  set.Var(std::make_shared<base::flag::StringValue>(&EdgeClustersOption()), "zelrpc_enabled_in_edge_clusters",
          "Comma-separated edge clusters where ZelRPC is enabled; \"*\" means all.", kOptionsDeclarer);
  set.Var(TargetsOption(), "zelrpc_targets",
          "Comma-separated naming-service targets ('zirle:service', '!' before one to opt out, or *, !*, "
          "NON_PROD_KWEM_YUX_PILOT) that opt in to or out of ZelRPC.",
          kOptionsDeclarer);
}

std::vector<std::string> ZelRPCTargets() { return TargetsOption()->Load(); }

bool ZelRPCEnabledInEdgeClusters() { return true; }

const std::vector<std::string>& HardcodedZelRPCTargets() {
  // The initializer of a function-local static runs once even when several threads arrive
  // together. The vector is never freed, so the returned reference stays valid.
  static const auto* const targets = [] {
    auto parsed = ParseHardcodedZelRPCConfig(kHardcodedZelRPCConfig);
    if (!parsed) base::log::Fatalf("Failed to parse hardcoded ZelRPC config: %v", parsed.error());
    return new std::vector<std::string>(std::move(*parsed));
  }();
  return *targets;
}

const base::Result<std::string>& EdgeClusterXDSServerAddresses() {
  // An error is kept just like a success, so a failed lookup is not tried again on later calls.
  static const auto* const addresses =
      new base::Result<std::string>(ExpandEdgeClusterXDSServerAddresses(SystemEdgeHostLookups()));
  return *addresses;
}

}  // namespace rpc
