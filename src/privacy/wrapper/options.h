// The options of the privacy-context holder and of the propagation of the context on calls,
// apart from the holder so that a program that only declares them (the tool's start-up) links
// none of the privacy-context schemas.
#pragma once

#include <cstdint>

#include "base/flag/cell.h"

namespace privacy::wrapper {

// Declares the holder's options and the retired "ddt_product_id_from_env", and registers how a
// holder survives a detach from its request: the detached context shares the same holder while
// "ddt_rpc_propagation" is on, and carries none when it is off. Later calls do nothing.
void Init();

// The options' cells; each holds its default until Init() declares it.
const base::flag::Cell<bool>* RpcPropagationOption();
const base::flag::Cell<bool>* GoPtracePropagationOption();
const base::flag::Cell<bool>* MultihopEvaluationResultOption();
const base::flag::Cell<bool>* CompliancePolicyForwardOption();
const base::flag::Cell<bool>* CompliancePolicyBackwardOption();
const base::flag::Cell<bool>* GoBackwardPropagationOption();
const base::flag::Cell<bool>* StreamBackwardPropagationOption();
const base::flag::Cell<bool>* TraceOption();
const base::flag::Cell<std::int64_t>* DebugLogMissingProductIdsOption();

}  // namespace privacy::wrapper
