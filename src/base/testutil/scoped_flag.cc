/*
 * Swaps an option's value as text, so the text that String gives must be one that Set accepts.
 */
#include "base/testutil/scoped_flag.h"

#include <gtest/gtest.h>

#include "base/flag/flag.h"

namespace base::testutil {

ScopedFlag::ScopedFlag(std::string_view name, std::string_view text) : name_(name) {
  const base::flag::Flag* flag = base::flag::Lookup(name);
  if (flag == nullptr) {
    ADD_FAILURE() << "no option " << name_;
    return;
  }
  // Read before Set, because the destructor writes it back even when the new text was refused.
  old_text_ = flag->value->String();
  if (Error err = base::flag::Set(name, text)) ADD_FAILURE() << "setting -" << name_ << ": " << err.message();
}

ScopedFlag::~ScopedFlag() {
  if (base::flag::Lookup(name_) == nullptr) return;
  if (Error err = base::flag::Set(name_, old_text_)) ADD_FAILURE() << "restoring -" << name_ << ": " << err.message();
}

}  // namespace base::testutil
