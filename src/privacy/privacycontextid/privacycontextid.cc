/*
 * Builds an id from two separate 64-bit draws, giving it 128 random bits in total.
 */
#include "privacy/privacycontextid/privacycontextid.h"

#include "base/rand/rand.h"

namespace privacy::privacycontextid {

privacy::context::PrivacyContextId New() {
  privacy::context::PrivacyContextId id;
  id.set_rand_lo(base::rand::Uint64());
  id.set_rand_hi(base::rand::Uint64());
  return id;
}

}  // namespace privacy::privacycontextid
