/*
 * Gives each response a stream header for the client's receive path. A header already in the
 * response is returned unchanged; otherwise the call's stream is switched to the legacy wire
 * format and a header is built from the sequence number, final flag and error fields. This writes
 * to the call, so the reader task in the dispatch test holds the call's mutex around it.
 */
#include <google/protobuf/message.h>

#include "base/status/status.h"
#include "rpc/call/call.h"
#include "rpc/core/service_desc.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/stream/stream.h"
#include "rpc/wire/wire_status.h"

namespace rpc {
namespace {

// The final response of a legacy stream carries no stream message when the description names
// no stream type and its result type is not the server's message type.
bool FinalCarriesNoMessage(const StreamDesc* sd) {
  if (sd == nullptr || sd->legacy_stream_type != nullptr) return false;
  const google::protobuf::Descriptor* result =
      sd->legacy_result_type != nullptr ? sd->legacy_result_type->GetDescriptor() : nullptr;
  const google::protobuf::Descriptor* server =
      sd->server_message_type != nullptr ? sd->server_message_type->GetDescriptor() : nullptr;
  // Descriptors compare by address; types missing on both sides are equal, so the final response
  // counts as carrying a message.
  return result != server;
}

}  // namespace

StreamHeader streamingResponse(Call& call, const RPC_Response& resp) {
  if (resp.has_stream_header()) return resp.stream_header();
  if (call.bidi_stream != nullptr) call.bidi_stream->setLegacyStreamWireFormat();
  StreamHeader sh;
  if (resp.has_seqno()) {
    sh.set_sequence(resp.seqno());
    call.seqno = static_cast<std::int32_t>(resp.seqno());
  }
  // An absent flag counts as final: a response with only seqno 3 becomes sequence 3 with
  // end_of_data set.
  if (!resp.has_final_response() || resp.final_response()) {
    sh.set_end_of_data(true);
    if (FinalCarriesNoMessage(call.sd)) sh.set_pure_control_message(true);
  }
  if ((resp.has_error_code() || resp.has_status() || resp.has_app_code() || resp.has_error_detail()) &&
      !sh.has_status()) {
    const base::status::Status st = UnmarshalStatus(resp);
    // Error fields that unmarshal to OK leave the header as built so far; only a real error ends
    // the stream.
    if (!st.ok()) {
      st.ToProto(sh.mutable_status());
      sh.set_pure_control_message(true);
      sh.set_end_of_stream(true);
    }
  }
  return sh;
}

}  // namespace rpc
