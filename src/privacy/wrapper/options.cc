/*
 * Declares the package's command-line flags and holds the values that its code reads at run time.
 * Init registers the flags once per process; a flag with a cell is bound to it, and the accessors
 * at the end hand out that same cell for readers to Load at each use. Flags declared without a
 * cell have no accessor here. Before Init runs, a cell already holds its default.
 */
#include "privacy/wrapper/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"
#include "base/retiredflag/retiredflag.h"
#include "privacy/wrapper/holder_key.h"

namespace privacy::wrapper {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/wrapper.init";

struct BoolOption {
  std::string_view name;
  bool def;
  std::string_view usage;
};

// Made on first use and never deleted, so it can be read from other static initializers and during
// exit; the language makes the creation thread-safe. The value given here is what a reader sees
// before Init, and it repeats the default passed to the flag's declaration, so a change of default
// has to be made in both places. The other cells below follow the same pattern.
base::flag::Cell<bool>* RpcPropagationCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* GoPtracePropagationCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* MultihopEvaluationResultCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* CompliancePolicyForwardCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* CompliancePolicyBackwardCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* GoBackwardPropagationCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* StreamBackwardPropagationCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<bool>* TraceCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
// The one integer cell: 0 turns the logging off, matching the default given to IntVar in Init.
base::flag::Cell<std::int64_t>* DebugLogMissingProductIdsCell() {
  static auto* cell = new base::flag::Cell<std::int64_t>(0);
  return cell;
}

// With a cell, the flag is bound to it, and readers see the flag's value there. With null, the
// flag is declared by name only, and its value is not available through this package's accessors.
void DeclareBool(base::flag::Cell<bool>* cell, const BoolOption& option) {
  if (cell != nullptr) {
    base::flag::BoolVar(cell, kDeclarer, option.name, option.def, option.usage);
  } else {
    base::flag::Bool(kDeclarer, option.name, option.def, option.usage);
  }
}

}  // namespace

void Init() {
  static std::once_flag once;
  // Later calls do nothing, and a call made while the first is still running waits for it, so each
  // caller finds the flags declared when Init returns.
  std::call_once(once, [] {
    DeclareBool(RpcPropagationCell(),
                {"ddt_rpc_propagation", true,
                 "Master switch: forward propagation of the privacy context on unary and legacy-streaming calls "
                 "of the in-house RPC system. When off, the propagation entry points refuse, snapshot logging "
                 "stops, the holder is not carried into detached contexts and the monitoring data is only its "
                 "shared empty record."});
    DeclareBool(nullptr, {"ddt_rpc_stream_propagation", true,
                          "Forward propagation on bidirectional-streaming calls of the in-house RPC system."});
    DeclareBool(GoBackwardPropagationCell(), {"ddt_go_backward_propagation", true,
                          "If true, PrivacyContext backward propagation will be enabled on the response path for "
                          "Dremko unary and streaming RPC."});
    DeclareBool(StreamBackwardPropagationCell(), {"ddt_rpc_stream_backward_propagation", true,
                          "Backward propagation on bidirectional-streaming calls of the in-house RPC system."});
    DeclareBool(TraceCell(),
                {"ddt_trace", true, "If true, PrivacyContext changes will be added to traces (requestz, skiro)"});
    DeclareBool(nullptr, {"ddt_grpc_propagation", true, "Forward propagation on unary gRPC calls."});
    DeclareBool(nullptr, {"ddt_grpc_stream_propagation", true, "Forward propagation on streaming calls."});
    DeclareBool(nullptr, {"ddt_grpc_backward_propagation", true, "Backward propagation on unary gRPC calls."});
    DeclareBool(nullptr,
                {"ddt_enable_single_encoding_for_grpc", true,
                 "If enabled, then encode gRPC PrivacyContext in single encoding format gRPC header (post migration "
                 "format). This flags controls both sending request and receiving response encoding format. This is "
                 "an internal flag for gRPC PrivacyContext encoding migration and should *NOT* be used by external "
                 "users."});
    // The one boolean option declared here with a default of false; its single-encoding
    // counterpart above defaults to true.
    DeclareBool(nullptr,
                {"ddt_enable_double_encoding_for_grpc", false,
                 "If enabled, then encode gRPC PrivacyContext in double encoding format gRPC header (pre migration "
                 "format). This flags controls both sending request and receiving response encoding format. This is "
                 "an internal flag for gRPC PrivacyContext encoding migration and should *NOT* be used by external "
                 "users."});
    DeclareBool(MultihopEvaluationResultCell(),
                {"ddt_enable_multihop_propagation_of_evaluation_result", true,
                 "If true, PolicyEvaluationResults will be merged from the RPC response into PrivacyContext, and "
                 "this enabling multihop propagation of PolicyEvaluationResult"});
    DeclareBool(CompliancePolicyForwardCell(),
                {"enable_compliance_policy_context_forward_propagation", true,
                 "If true, CompliancePolicyContext will be part of PrivacyContext copied for forward propagation."});
    DeclareBool(CompliancePolicyBackwardCell(), {"enable_compliance_policy_context_backward_propagation", true,
                                                 "If true, enable CompliancePolicyContext backward propagation."});
    base::flag::IntVar(DebugLogMissingProductIdsCell(), kDeclarer, "ddt_debug_log_missing_product_ids", 0,
                    "If nonzero, will log incoming and outgoing RPCs with missing (or 0) product ids along with "
                    "debugging data. Only the first N RPCs will be logged, for flag value N.");
    DeclareBool(GoPtracePropagationCell(),
                {"ddt_go_ptrace_propagation", true,
                 "If enabled, the targeted_skiro_sampling_signal in the policy evaluation results container will be "
                 "backward propagated."});
    // The retired name stays declared, with no cell and no default given, since no value is read
    // from it here.
    base::retiredflag::NewBool(kDeclarer, "ddt_product_id_from_env");
    // Inside the once block so that the preserve function is registered a single time. That
    // function loads the propagation option each time it runs, so a later change of the flag takes
    // effect at the next detach.
    internal::RegisterPreserve();
  });
}

// Pointers to const, so callers read the options while changes come in through the flags. Each
// accessor returns the same address for the life of the process, which lets a caller keep it.
const base::flag::Cell<bool>* RpcPropagationOption() { return RpcPropagationCell(); }
const base::flag::Cell<bool>* GoPtracePropagationOption() { return GoPtracePropagationCell(); }
const base::flag::Cell<bool>* MultihopEvaluationResultOption() { return MultihopEvaluationResultCell(); }
const base::flag::Cell<bool>* CompliancePolicyForwardOption() { return CompliancePolicyForwardCell(); }
const base::flag::Cell<bool>* CompliancePolicyBackwardOption() { return CompliancePolicyBackwardCell(); }
const base::flag::Cell<bool>* GoBackwardPropagationOption() { return GoBackwardPropagationCell(); }
const base::flag::Cell<bool>* StreamBackwardPropagationOption() { return StreamBackwardPropagationCell(); }
const base::flag::Cell<bool>* TraceOption() { return TraceCell(); }
const base::flag::Cell<std::int64_t>* DebugLogMissingProductIdsOption() { return DebugLogMissingProductIdsCell(); }

}  // namespace privacy::wrapper
