/*
 * Turns the encoded values of the configuration's sources into protobuf messages, with two shared
 * helpers for binary and for base64 around binary. The first parser tries several forms in a fixed
 * order and hides their separate errors behind one general message; the other two accept base64
 * only and pass the precise error on. Results go back to the caller, and no process-wide
 * configuration is changed.
 */
#include "privacy/privacycontextdefaults/parse.h"

#include <string>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "base/base64/base64.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "host/deployment/deployment.h"
#include "privacy/proto/labels.pb.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay;

// The text-format parser reports its complaints here, not on the process's log.
class SilentErrors final : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

template <class M>
base::Result<M> FromBinary(std::string_view bytes) {
  M message;
  // Zero bytes are a valid binary form of a message without required fields, so empty input is not
  // an error as such.
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return base::Fail(base::protodeps::kErrParse);
  return message;
}

template <class M>
base::Result<M> FromBase64(std::string_view text) {
  const auto bytes = base::base64::Decode(text);
  if (!bytes) return base::Fail(bytes.error());
  return FromBinary<M>(base::AsString(*bytes));
}

}  // namespace

base::Result<ostrel::DataProtectionAttributes> ParseDataProtectionAttributes(std::string_view text) {
  using ostrel::DataProtectionAttributes;
  if (auto record = FromBase64<DataProtectionAttributes>(text)) return record;
  // A plain base64 value that happens to start with "b" was already accepted above, so the strip
  // applies only to text that failed as a whole. The log line is written only if the rest parses;
  // otherwise the text goes on to the next form silently.
  if (text.starts_with("b")) {
    if (auto record = FromBase64<DataProtectionAttributes>(text.substr(1))) {
      base::log::Error(
          "--ddt_default_configuration flag incorrectly generated with a 'b' prefix. Python/Fendro b64encode returns "
          "*bytes*. Use decode('ascii') to convert to a string.");
      return record;
    }
  }
  DataProtectionAttributes record;
  google::protobuf::TextFormat::Parser parser;
  SilentErrors errors;
  parser.RecordErrorsTo(&errors);
  parser.SetRecursionLimit(10000);
  // A failed text parse can leave `record` partly filled, so the binary attempt below builds a
  // message of its own.
  if (parser.ParseFromString(std::string(text), &record)) return record;
  if (auto binary = FromBinary<DataProtectionAttributes>(text)) {
    base::log::Error(
        "binary proto detected in --ddt_default_configuration; this is deprecated. Use the base64-encoded format.");
    return binary;
  }
  return base::Fail(base::Error("failed to parse DataProtectionAttributes"));
}

base::Result<std::optional<ProcessingDefaultsAnnotationsOverlay>> ParseAnnotationsFromTechLabelEnv(std::string_view text) {
  const auto labels = FromBase64<ostrel::Labels>(text);
  if (!labels) return base::Fail(labels.error());
  const std::string& key = host::deployment::Get().privacy_annotations_label_key;
  for (const ostrel::Label& label : labels->label()) {
    // A label with the right key but no usable text is skipped, so a later one with the same key
    // can still match. The first usable label decides: if its value does not decode, the error is
    // returned and the rest are not tried.
    if (label.key() != key || !label.has_str_value() || label.str_value().empty()) continue;
    auto overlay = FromBase64<ProcessingDefaultsAnnotationsOverlay>(label.str_value());
    if (!overlay) return base::Fail(overlay.error());
    return std::optional(*std::move(overlay));
  }
  // Success with an empty optional means that the labels were readable but none matched, so
  // callers must test both levels.
  return std::optional<ProcessingDefaultsAnnotationsOverlay>();
}

base::Result<privacy::context::PrivacyContextPortability> ParsePrivacyContextPortability(std::string_view name,
                                                                                       std::string_view text) {
  const auto bytes = base::base64::Decode(text);
  if (!bytes) {
    base::log::Errorf("Can not decode environment variable: %s. Value: %s. Error: %s", name, text, bytes.error().message());
    return base::Fail(bytes.error());
  }
  // Decoding and reading are separate steps here, unlike in FromBase64, so that each failure logs
  // its own line with the value as it stood at that step.
  auto record = FromBinary<privacy::context::PrivacyContextPortability>(base::AsString(*bytes));
  if (!record) {
    base::log::Errorf("Can not unmarshal environment variable: %s. Value: %s. Error: %s", name, base::AsString(*bytes),
                      record.error().message());
  }
  return record;
}

}  // namespace privacy::privacycontextdefaults
