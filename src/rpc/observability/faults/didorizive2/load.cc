/*
 * Turns rule texts into store entries. A text, taken straight from an option or read from a
 * size-capped file, is parsed as protocol-buffer text format, converted with ToStruct and passed
 * to the store. loadInitialRules() runs the sources in a fixed order and the other functions are
 * the stages it goes through. Failures are logged where they occur; apart from an unreadable rule
 * file, they do not stop the sources that follow.
 */
#include "rpc/observability/faults/didorizive2/load.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <vector>

#include "base/format.h"
#include "base/log/log.h"
#include "cloud/platform/file/file.h"
#include "rpc/observability/faults/didorizive2/options.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

// Rule files are small; the cap keeps a path that names a device or a huge file from filling
// memory.
constexpr std::size_t kMaxRuleFileSize = 16 << 20;

// Collects the text-format parser's complaints, so that a failed parse can say why.
class ParseErrors final : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (!text_.empty()) text_ += "; ";
    text_ += base::Sprintf("%d:%d: %s", line + 1, column + 1, message);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes *error only on failure, with the collected complaints joined by "; ". After a failure
// *out may be partly filled, so callers drop it or parse into a fresh message.
bool ParseText(const std::string& text, google::protobuf::Message* out, std::string* error) {
  ParseErrors errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (parser.ParseFromString(text, out)) return true;
  *error = errors.text();
  return false;
}

// *unreadable is written only when the read fails, so the caller has to set it to false
// beforehand; null means the caller does not need to know. A file that is read but does not parse
// leaves it untouched.
void LoadFile(const std::string& path, Store& store, bool batch, bool* unreadable) {
  auto content = cloud::platform::file::ReadFile(path, kMaxRuleFileSize);
  if (!content) {
    base::log::Errorf("Failed to read the path : %s , error : %s", path, content.error());
    if (unreadable != nullptr) *unreadable = true;
    return;
  }
  if (batch) {
    readAndInsertBatchRules(store, *content);
  } else {
    readAndInsertRule(store, *content);
  }
}

}  // namespace

void insertBatchRules(Store& store, const ::didorizive2::BatchCreateRulesReq& batch) {
  std::vector<Rule> rules;
  for (const ::didorizive2::Rule& proto : batch.rules()) {
    auto rule = ToStruct(&proto);
    if (!rule) {
      base::log::Errorf("Failed to convert rule proto to rule: %v", rule.error());
      return;
    }
    rules.push_back(std::move(*rule));
  }
  // Rules that converted can still be refused here: max_matches of -4 passes ToStruct, and the
  // error then comes from addRules.
  if (auto ids = store.addRules(rules, kFront); !ids) base::log::Errorf("Failed to insert rules: %v", ids.error());
}

void readAndInsertRule(Store& store, const std::string& text) {
  ::didorizive2::BatchCreateRulesReq batch;
  // The batch attempt is a probe, so its parse error is dropped: a single-rule text is expected to
  // fail it. An empty text parses as a batch of no rules, which is why the size is checked too; it
  // then falls through and becomes one Rule with nothing set.
  std::string ignored;
  if (ParseText(text, &batch, &ignored) && batch.rules_size() > 0) {
    insertBatchRules(store, batch);
    return;
  }
  ::didorizive2::Rule proto;
  std::string error;
  if (!ParseText(text, &proto, &error)) {
    base::log::Errorf("Failed to parse the rule : %s , error : %s", text, base::Sprintf("Invalid proto: %v", error));
    return;
  }
  auto rule = ToStruct(&proto);
  if (!rule) {
    base::log::Errorf("Failed to convert rule proto to rule");
    return;
  }
  (void)store.InsertRule(*rule);
}

void readAndInsertBatchRules(Store& store, const std::string& text) {
  ::didorizive2::BatchCreateRulesReq batch;
  std::string error;
  if (!ParseText(text, &batch, &error)) {
    base::log::Errorf("Failed to parse the batch rules : %s , error : %s", text, error);
    return;
  }
  insertBatchRules(store, batch);
}

// The order of the steps shows in the result, because rules are inserted at the front: those of a
// later source end up ahead of those of an earlier one.
void loadInitialRules(Store& store) {
  const OptionCells& o = Options();
  if (const std::string rules = o.rules->Load(); !rules.empty()) readAndInsertRule(store, rules);
  const std::string deprecated_path = o.rules_path->Load();
  std::string path = o.rulefile_path->Load();
  if (!deprecated_path.empty() && !path.empty()) {
    base::log::Warningf(
        "both --initial_didorizive2_rules_path and --initial_didorizive2_rulefile_path are set, ignoring deprecated "
        "flag (--initial_didorizive2_rules_path)");
  }
  // The deprecated path is only a fallback. With "old" and "new" both set, path is already "new"
  // and "old" is never read; with the new option empty, path becomes "old".
  if (path.empty()) path = deprecated_path;
  if (!path.empty()) {
    bool unreadable = false;
    LoadFile(path, store, false, &unreadable);
    if (unreadable) return;
  }
  if (const std::string batch = o.batch_rules->Load(); !batch.empty()) readAndInsertBatchRules(store, batch);
  if (const std::string batch_path = o.batch_rulefile_path->Load(); !batch_path.empty()) {
    // This is the last step, so there is nothing left to skip and no need to learn whether the
    // file was readable.
    LoadFile(batch_path, store, true, nullptr);
  }
}

}  // namespace rpc::observability::faults::didorizive2
