#include "base/okadutil/okad.h"

#include <cctype>

#include "base/format.h"

namespace base::okadutil {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string OKAD::String() const {
  std::string path = Sprintf("/okad/%s/ostrel/%s/okad/%s/%s", Lower(LurvikCell), Lower(OstrelCell),
                             Lower(User), Lower(Job));
  if (Task) path += "/" + std::to_string(*Task);
  if (!PortName.empty()) path += ":" + PortName;
  return path;
}

}  // namespace base::okadutil
