// Feeds original-authority forwarding's settings arbitrary input: the forwarding mode's text,
// an ignored-services list (a serialized IgnoredServices, the form of the built-in list), the
// excluded-method patterns and the security policy's ignored-services option. Input, in the
// framing of fuzz_input.h: a byte (the authority source), then as chunks the mode text, the
// list, the excluded-methods option text, the ignored-services option text, a service and a
// method.
//
// A mode text is refused, keeping the mode, or names one of the five modes, whose name sets it
// again. A forwarder that builds never forwards a call to a service of its list, nor a call of a
// source other than SELF, EXPLICIT_EUC, LEGACY_SELF and LEGACY_EUC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/flag/flag.h"
#include "fuzz/fuzz_input.h"
#include "security/ignoredservices/ignoredservices.h"
#include "security/originalauthorityforwarding/options.h"
#include "security/originalauthorityforwarding/originalauthorityforwarding.h"
#include "security/proto/security_context.pb.h"

namespace {

namespace oaf = security::originalauthorityforwarding;

void CheckMode(std::string_view text) {
  oaf::forwardingMode mode(oaf::ENABLED);
  if (mode.Set(text)) {
    if (mode.mode() != oaf::ENABLED) std::abort();
    return;
  }
  if (mode.mode() < oaf::DISABLED || mode.mode() > oaf::ENABLED_V2) std::abort();
  const int set = mode.mode();
  if (mode.String() != oaf::ModeName(set) || mode.Set(mode.String()) || mode.mode() != set) std::abort();
}

bool Forwards(oaf::AuthoritySource source) {
  using security::context::Monitoring;
  return source == Monitoring::SELF || source == Monitoring::EXPLICIT_EUC || source == Monitoring::LEGACY_SELF ||
         source == Monitoring::LEGACY_EUC;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool declared = (oaf::Init(), security::ignoredservices::Init(), true);
  (void)declared;
  fuzz::FuzzInput in(data, size);
  const auto source = static_cast<oaf::AuthoritySource>(in.Byte() % 8);
  CheckMode(in.ChunkText());
  const std::string_view list = in.ChunkText();
  const std::string_view excluded = in.ChunkText();
  const std::string_view ignored_option = in.ChunkText();
  const std::string service(in.ChunkText());
  const std::string method(in.ChunkText());

  if (!base::flag::Set("rpc_forward_original_authority_excluded_methods", excluded)) {
    auto forwarder = oaf::Forwarder::New(list, oaf::ExcludedMethods());
    if (forwarder) {
      const bool forwards = (*forwarder)->ShouldForward(source, service, method);
      if (forwards && !Forwards(source)) std::abort();
      security::context::IgnoredServices names;
      if (!names.ParseFromArray(list.data(), static_cast<int>(list.size()))) std::abort();
      for (const std::string& name : names.names()) {
        if ((*forwarder)->ShouldForward(source, name, method)) std::abort();
      }
    }
  }
  if (!base::flag::Set("rpc_security_policy_ignored_services", ignored_option)) {
    (void)security::ignoredservices::IgnoredServices();
  }
  for (const char* name : {"rpc_forward_original_authority_excluded_methods", "rpc_security_policy_ignored_services"}) {
    base::flag::Flag* flag = base::flag::Lookup(name);
    if (flag == nullptr || flag->value->Set(flag->def_value)) std::abort();
  }
  return 0;
}
