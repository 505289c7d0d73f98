/*
 * Appends each part in turn; with no parts the result is empty.
 */
#include "base/testutil/cat.h"

namespace base::testutil {

base::Bytes Cat(std::initializer_list<base::ByteView> parts) {
  base::Bytes out;
  for (base::ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace base::testutil
