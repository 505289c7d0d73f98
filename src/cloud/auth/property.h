// CredentialsPropertyProvider: a lazily resolved property of Credentials (project, quota
// project, universe domain), and CredentialsPropertyFunc, a function that is one.
//
// Properties are asked from any number of threads at once. This header has no library of its
// own, so the credentials library's internal providers may implement it too.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace cloud::auth {

class CredentialsPropertyProvider {
 public:
  virtual ~CredentialsPropertyProvider() = default;
  virtual base::Result<std::string> GetProperty(const base::ContextPtr& ctx) const = 0;
};

// A property provider made of a function, for example one that forwards to another Credentials:
//   std::make_shared<CredentialsPropertyFunc>([c](const base::ContextPtr& ctx) { return c->ProjectID(ctx); })
class CredentialsPropertyFunc final : public CredentialsPropertyProvider {
 public:
  using Func = std::function<base::Result<std::string>(const base::ContextPtr&)>;
  explicit CredentialsPropertyFunc(Func f) : f_(std::move(f)) {}
  base::Result<std::string> GetProperty(const base::ContextPtr& ctx) const override { return f_(ctx); }

 private:
  Func f_;
};

}  // namespace cloud::auth
