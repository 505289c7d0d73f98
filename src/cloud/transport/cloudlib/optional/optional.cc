/*
 * Reads a Value as one exact kind without converting it, and otherwise reports the kind that was
 * held.
 */
#include "cloud/transport/cloudlib/optional/optional.h"

#include "base/format.h"

namespace cloud::transport::cloudlib::optional {
namespace {

// The error of a reader of `kind` ("Bool") given a value of another type.
base::Error WrongType(std::string_view kind, std::string_view lower, const Value& v) {
  return base::Error(base::Sprintf("optional.%s value should be %s, got %s", kind, lower, v.TypeName()));
}

}  // namespace

std::string_view Value::TypeName() const {
  // The numbers follow the order of the variant's alternatives in the header and must change with
  // it; index 0, nothing, takes the default.
  switch (v_.index()) {
    case 1: return "bool";
    case 2: return "string";
    case 3: return "int64";
    case 4: return "uint64";
    case 5: return "float64";
    default: return "<nil>";
  }
}

base::Result<bool> ToBool(const Bool& v) {
  // An int64 1 is not taken as a flag: it gives "optional.Bool value should be bool, got int64".
  if (const bool* b = std::get_if<bool>(&v.get())) return *b;
  return base::Fail(WrongType("Bool", "bool", v));
}

base::Result<std::string> ToString(const String& v) {
  if (const std::string* s = std::get_if<std::string>(&v.get())) return *s;
  return base::Fail(WrongType("String", "string", v));
}

}  // namespace cloud::transport::cloudlib::optional
