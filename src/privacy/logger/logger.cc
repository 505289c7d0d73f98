/*
 * Copies the context while the caller still holds it and leaves redaction and filling to a
 * callback that the span runs when its record is made.
 */
#include "privacy/logger/logger.h"

#include <memory>
#include <string>

#include "base/status/proto/message_set.pb.h"
#include "debug/trace/span.h"
#include "privacy/wrapper/convert.h"
#include "privacy/wrapper/options.h"

namespace privacy::logger {

using privacy::context::PrivacyContext;
using privacy::context::PrivacyContextTraceInfo;

void Log(const base::ContextPtr& ctx, std::string_view label, const PrivacyContext* pc) {
  if (pc == nullptr || !wrapper::RpcPropagationOption()->Load() || !wrapper::TraceOption()->Load()) return;
  debug::trace::Span* span = debug::trace::SpanFromContext(ctx);
  // Checked before the copy below, so a call whose span records nothing does not pay for it.
  if (!debug::trace::CanRecordAnnotations(span)) return;
  // The record is made later, on whichever thread finishes the span: the snapshot owns its copy.
  auto snapshot = std::make_shared<const PrivacyContext>(*pc);
  // The label is copied too, because the caller's view may be gone when the callback runs.
  span->Log(0, "", debug::trace::MessageSetFiller([snapshot, label = std::string(label)](proto2::bridge::MessageSet& set) {
              PrivacyContextTraceInfo* info = set.MutableExtension(PrivacyContextTraceInfo::message_set_extension);
              info->set_label(label);
              // Without a redacted copy the record still gets its label and language, but no
              // context.
              if (std::optional<PrivacyContext> redacted = wrapper::Convert(*snapshot, PrivacyContext::GET_REDACTED_REASON)) {
                if (redacted->has_prequest()) redacted->mutable_prequest()->ClearExtension(ptoken::acl_checking_context);
                *info->mutable_privacy_context() = std::move(*redacted);
              }
              info->set_language(privacy::context::LANGUAGE_HALVANE);
            }));
}

}  // namespace privacy::logger
