// callLink: a link to a call, shown on another call's request trace. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "debug/web/html.h"

namespace rpc {

struct callLink {
  std::string Title;
  std::uint64_t ID = 0;

  // The title.
  const std::string& String() const { return Title; }
  // <a href="/requestz?rid=<ID>&exp=1"><Title></a>, the title and the link escaped.
  debug::web::SafeHtml HTML() const;
};

}  // namespace rpc
