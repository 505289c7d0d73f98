#include "base/toollog/toollog.h"

namespace base::toollog {

void Init() {}

}  // namespace base::toollog
