// A fault-injection rule text as an operator writes it (text format, one rule or a batch):
// parsing, conversion and validation must refuse bad input with an error and never crash.
#include <google/protobuf/text_format.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/observability/faults/didorizive2/rule.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace didorizive2_fuzz {

void CheckRule(const ::didorizive2::Rule& proto) {
  namespace d = rpc::observability::faults::didorizive2;
  auto rule = d::ToStruct(&proto);
  if (!rule) return;
  auto valid = d::copyAndValidate(*rule);
  if (!valid) return;
  // A valid rule is ready for matching: its expressions compiled and its picker in range.
  if (!valid->Enabled || valid->targetRE == nullptr || valid->peerCellRE == nullptr || valid->pickAction == nullptr) {
    std::abort();
  }
  const std::int64_t pick = valid->pickAction->Pick();
  if (pick < 0 || (pick > 0 && static_cast<std::size_t>(pick) >= valid->Actions.size())) std::abort();
}

}  // namespace didorizive2_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = [] {
    rpc::rpcstatus::Init();
    return true;
  }();
  (void)initialised;
  const std::string text(reinterpret_cast<const char*>(data), size);
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  ::didorizive2::BatchCreateRulesReq batch;
  if (parser.ParseFromString(text, &batch)) {
    for (const auto& rule : batch.rules()) didorizive2_fuzz::CheckRule(rule);
  }
  ::didorizive2::Rule rule;
  if (parser.ParseFromString(text, &rule)) didorizive2_fuzz::CheckRule(rule);
  return 0;
}
