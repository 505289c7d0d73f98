// Package and function names of option declarations.
//
// Every declaration names the function that made it by its qualified name: the package path
// (segments joined by "/"), ".", then the name inside the package, as in
// "halvane3/base/log.init" or "main.init". Names of code built by the alternative compiler
// carry mangled package paths ("halvane3_1base_1log.init"); the helpers here turn both forms
// into the package path and the function name that the option registry records.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace base::importpath {

// The alternative compiler's fixed name for the main program's initialiser.
inline constexpr std::string_view kMainInitName = "__halvane_main";

// The declaring package of the qualified function name `function`: "main" for the main
// program, the path cut before the function's name otherwise, "???" when no package shows.
std::string ImportPath(std::string_view function);

// The qualified function name as recorded: alternative-compiler names demangled, every ".."
// turned into ".".
std::string FunctionName(std::string_view function);

// True when `name` begins with one of the three mangled path prefixes.
bool HasMangledPackagePath(std::string_view name);

// True for alternative-compiler names: a mangled path, a name ending in "..import", or the
// main program's initialiser.
bool IsMangledPath(std::string_view name);

// The package path of an alternative-compiler name.
std::string MangledImportPath(std::string_view name);

// True when what follows ".init" at `pos` in `name` marks a package initialiser ("",
// ".ializers", or "." or U+00B7 followed by decimal digits).
bool IsInitFunction(std::string_view name, std::size_t pos);

// Chooses the demangling by the name's prefix.
std::string DemanglePackagePath(std::string_view name);

// Version 1: every "_" becomes "/".
std::string V1Demangle(std::string_view name);
// Version 2: "..z" + 2, "..u" + 4, "..U" + 8 hex digits are characters; other bytes are
// taken as Latin-1. A malformed escape returns the name unchanged.
std::string V2Demangle(std::string_view name);
// Version 3: "_" escapes from a fixed table and "_x", "_u", "_U" hex escapes. A malformed
// escape returns the name unchanged.
std::string V3Demangle(std::string_view name);

}  // namespace base::importpath
