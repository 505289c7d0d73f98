// Loading fault-injection rules from rule texts (protocol-buffer text format), as the library's
// start-up callback does with its options' values and files. Loading never fails the caller:
// every failure is logged at ERROR and the rest goes on. Thread-safe as the store is.
#pragma once

#include <string>

#include "rpc/observability/faults/didorizive2/store.h"

namespace rpc::observability::faults::didorizive2 {

// A text that is a batch (BatchCreateRulesReq) of at least one rule is inserted as that batch;
// any other text must be one Rule, which is converted and inserted at the front.
void readAndInsertRule(Store& store, const std::string& text);
// A BatchCreateRulesReq text, inserted as a batch.
void readAndInsertBatchRules(Store& store, const std::string& text);
// Converts every rule, then inserts them all at the front; nothing is inserted when one of
// them does not convert.
void insertBatchRules(Store& store, const ::didorizive2::BatchCreateRulesReq& batch);

// Steps of the start-up callback that load rules, from the options' current values:
// initial_didorizive2_rules, the rule file (initial_didorizive2_rulefile_path, or the
// deprecated initial_didorizive2_rules_path when it is empty), initial_didorizive2_batch_rules
// and initial_didorizive2_batch_rulefile_path. A rule file that cannot be read ends the loading
// there. REQUIRES: Init() has declared the options.
void loadInitialRules(Store& store);

}  // namespace rpc::observability::faults::didorizive2
