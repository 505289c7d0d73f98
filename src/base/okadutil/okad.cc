/*
 * Builds the path text, lowering the cells, user and job but not the port name.
 */
#include "base/okadutil/okad.h"

#include "base/format.h"
#include "base/strings.h"

namespace base::okadutil {
namespace {

}  // namespace

std::string OKAD::String() const {
  std::string path = Sprintf("/okad/%s/ostrel/%s/okad/%s/%s", AsciiLower(LurvikCell), AsciiLower(OstrelCell),
                             AsciiLower(User), AsciiLower(Job));
  // Tests presence, not value, so task 0 is still written.
  if (Task) path += "/" + std::to_string(*Task);
  if (!PortName.empty()) path += ":" + PortName;
  return path;
}

}  // namespace base::okadutil
