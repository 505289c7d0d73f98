// Slash-separated paths handled as text (URL paths, object names), never as files.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cloud::platform::path {

// The shortest path naming the same place by lexical rules alone: runs of "/" become one,
// "." elements go, each ".." goes with the element before it, a ".." at the start of a rooted
// path goes, and a trailing "/" goes (but "/" stays). An empty result is ".".
std::string Clean(std::string_view p);

// All but the last element: the part up to the last "/", cleaned. "." when there is no "/",
// "/" for a path of slashes followed by one element.
std::string Dir(std::string_view p);

}  // namespace cloud::platform::path
