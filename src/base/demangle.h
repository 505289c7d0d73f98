// The readable C++ name of a mangled symbol or type name (as typeid(T).name() gives it).
// Any thread may call it.
#pragma once

#include <string>

namespace base {

// The demangled form of `mangled`; `mangled` itself when it does not demangle, "" for null.
std::string Demangle(const char* mangled);

}  // namespace base
