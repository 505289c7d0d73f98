/*
 * Holds three process-wide slots, for the label checker, the outbound checker and the page
 * handler, each an atomic shared_ptr. A setter swaps in a new object and turns null or an empty
 * handler into the default, so readers use a slot without a check for null. A reader takes its own
 * reference, so an object replaced meanwhile lives until that reader is done. The slots are heap
 * objects that are never freed, so they stay usable while the process shuts down.
 */
#include "rpc/observability/policy/aclreg/aclreg.h"

#include <atomic>
#include <utility>

#include "debug/web/html.h"

namespace rpc::observability::policy::aclreg {

namespace web = debug::web;

namespace {

class RefusingLabelACL final : public LabelACLInterface {
 public:
  base::Error CheckAccess(std::string_view, std::string_view) const override { return Refusal(); }
  base::Error CheckAccessHTTP(const web::Request&, std::string_view) const override { return Refusal(); }

 private:
  static base::Error Refusal() { return base::Error(std::string(kNoLabelACLText)); }
};

std::shared_ptr<const LabelACLInterface> DefaultLabelACL() {
  static const auto* acl = new std::shared_ptr<const LabelACLInterface>(std::make_shared<RefusingLabelACL>());
  return *acl;
}

std::atomic<std::shared_ptr<const LabelACLInterface>>& InstalledLabelACL() {
  static auto* acl = new std::atomic<std::shared_ptr<const LabelACLInterface>>(DefaultLabelACL());
  return *acl;
}

class AllowingOutboundACL final : public OutboundACLInterface {
 public:
  bool IsAllowed(const OutboundInfo&) const override { return true; }
};

// Returns the same object at each call, which OutboundACLAllowsAll relies on: it compares
// pointers.
std::shared_ptr<const OutboundACLInterface> DefaultOutboundACL() {
  static const auto* acl = new std::shared_ptr<const OutboundACLInterface>(std::make_shared<AllowingOutboundACL>());
  return *acl;
}

std::atomic<std::shared_ptr<const OutboundACLInterface>>& InstalledOutboundACL() {
  static auto* acl = new std::atomic<std::shared_ptr<const OutboundACLInterface>>(DefaultOutboundACL());
  return *acl;
}

void DefaultRateACLZ(web::ResponseWriter& w, const web::Request&) {
  w.Header().Set("Content-Type", web::kHtmlContentType);
  (void)w.Write(
      "<!DOCTYPE html>\n<html><head><title>/rateaclz</title></head><body>\n"
      "<h1>/rateaclz</h1>\n"
      "<p>RateACLs are not enabled in this binary, so RateACL checks fail open.</p>\n"
      "<p>The package rpc/observability/policy/rateacl enables them.</p>\n"
      "</body></html>\n");
}

std::atomic<std::shared_ptr<const web::Handler>>& InstalledRateACLZ() {
  static auto* handler = new std::atomic<std::shared_ptr<const web::Handler>>(
      std::make_shared<const web::Handler>(DefaultRateACLZ));
  return *handler;
}

}  // namespace

std::shared_ptr<const LabelACLInterface> LabelACL() { return InstalledLabelACL().load(); }

void SetLabelACL(std::shared_ptr<const LabelACLInterface> acl) {
  InstalledLabelACL().store(acl ? std::move(acl) : DefaultLabelACL());
}

// A scope whose instance is the empty string is found and returned as such; nullopt means that the
// id is missing.
std::optional<std::string> DependencyScopes::Instance(const std::string& id) const {
  auto it = m_.find(id);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const OutboundACLInterface> OutboundACL() { return InstalledOutboundACL().load(); }

void SetOutboundACL(std::shared_ptr<const OutboundACLInterface> acl) {
  InstalledOutboundACL().store(acl ? std::move(acl) : DefaultOutboundACL());
}

// Compares identity, not behaviour: another checker that happens to allow every call gives false
// here.
bool OutboundACLAllowsAll() { return InstalledOutboundACL().load() == DefaultOutboundACL(); }

// The loaded pointer lives to the end of the statement, so the handler survives a replacement
// while it runs.
void RateACLZ(web::ResponseWriter& w, const web::Request& r) { (*InstalledRateACLZ().load())(w, r); }

void SetRateACLZHandler(web::Handler handler) {
  InstalledRateACLZ().store(std::make_shared<const web::Handler>(handler ? std::move(handler) : DefaultRateACLZ));
}

}  // namespace rpc::observability::policy::aclreg
