#include "cloud/transport/halvaneapi/halvaneapi.h"

#include <nlohmann/json.hpp>

#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::halvaneapi {

std::string CombineFields(std::span<const Field> fields) {
  std::string out;
  for (const Field& f : fields) {
    if (!out.empty()) out += ',';
    out += f;
  }
  return out;
}

base::Result<std::string> MarshalStyle::JSONBuffer(const nlohmann::json& value) const {
  std::string body = internal::EncodeJSON(value) + "\n";
  if (wrap_in_data) body = "{\"data\": " + body + "}";
  return body;
}

base::Error RawMessage::UnmarshalJSON(std::string_view data) {
  bytes.assign(data);
  return {};
}

}  // namespace cloud::transport::halvaneapi
