/*
 * Turns a message into a pooled event that a request trace can print later. makePayload takes an
 * event and stores the type with either the copied bytes or the length; String renders it on
 * demand, and payloadRecycler hands it to freePayload, which clears it and returns it to the pool.
 * The event's lock keeps a page that still prints it from seeing half-changed fields.
 */
#include "rpc/observability/trace/rpctrace/payload_event.h"

#include <algorithm>
#include <mutex>

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include "base/format.h"
#include "base/kept_pool.h"
#include "base/strings.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"

namespace rpc::observability::trace::rpctrace {
namespace {

base::KeptPool<payload>& Pool() {
  static auto* pool = new base::KeptPool<payload>();
  return *pool;
}

}  // namespace

void makePayloadPool() { Pool(); }

std::string payload::String() const {
  const google::protobuf::Message* typ;
  base::Bytes raw;
  int len;
  {
    // The fields are copied under the shared lock, so parsing and printing run without holding up
    // a writer.
    std::shared_lock lock(mu_);
    typ = typ_;
    raw = raw_;
    len = len_;
  }
  const std::string name = typ != nullptr ? typ->GetTypeName() : std::string("<nil>");
  if (raw.empty()) return base::Sprintf("%v [%d bytes]", name, len);
  std::unique_ptr<google::protobuf::Message> m(typ->New());
  if (!m->ParseFromArray(raw.data(), static_cast<int>(raw.size()))) {
    return base::Sprintf("(bad proto: %v)", "failed to parse a " + name);
  }
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(*m, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::shared_ptr<const payload> makePayload(const Payload& p, const google::protobuf::Message* type) {
  payload* event = Pool().Take();
  std::unique_lock lock(event->mu_);
  event->typ_ = type;
  if (!p.Pay || MaxProtoPrintLength() < p.PayLen) {
    // raw_ is already empty here, from construction or freePayload, which makes String print the
    // size.
    event->len_ = p.PayLen;
  } else {
    const auto n = static_cast<std::size_t>(std::max(p.PayLen, 0));
    if (event->raw_.capacity() < n) event->raw_.reserve(std::max(payload::kMinBuffer, n));
    // Bytes beyond a Pay shorter than PayLen stay zero: with PayLen 5 and 3 bytes present, the
    // last 2 are 0.
    event->raw_.assign(n, 0);
    std::copy_n(p.Pay->begin(), std::min(p.Pay->size(), n), event->raw_.begin());
  }
  lock.unlock();
  // The pool owns the event; the request trace only borrows it until its recycler runs, so the
  // pointer shares no ownership (and needs no count of its own).
  return std::shared_ptr<const payload>(std::shared_ptr<const payload>(), event);
}

void freePayload(const payload& event) {
  // Pool objects are never const: only the handed-out references are.
  auto& e = const_cast<payload&>(event);
  {
    std::unique_lock lock(e.mu_);
    e.typ_ = nullptr;
    e.len_ = 0;
    e.raw_.clear();
  }
  // Put comes after the lock is released, since another thread may take the event at once.
  Pool().Put(&e);
}

void payloadRecycler(const debug::requestz::Value& value) {
  if (const auto* event = dynamic_cast<const payload*>(value.get())) freePayload(*event);
}

}  // namespace rpc::observability::trace::rpctrace
