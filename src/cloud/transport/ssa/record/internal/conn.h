// The record connection itself, over a transport connection and two half connections that its
// maker keyed; NewConn (record.h) checks the agent's parameters and makes them. Kept apart so
// that a fuzz build can drive it without the agent-facing parts.
//
// The connection's contract is NewConn's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "cloud/transport/ssa/halfconn/halfconn.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "cloud/transport/ssa/proto/ssa.pb.h"
#include "cloud/transport/ssa/record/record.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"

namespace cloud::transport::ssa::record::internal {

using halfconn::SSAHalfConnection;

// What forwarding session tickets to the agent would need. Received tickets are dropped, so it
// is kept as it was made.
struct TicketSender {
  std::string hs_addr;
  std::uint64_t connection_id = 0;
  std::optional<::ssa::proto::Identity> local_identity;
  std::shared_ptr<const tokenmanager::AccessTokenManager> token_manager;  // may be null
  std::shared_ptr<TicketWaitGroup> ensure_process_session_tickets;
};

// REQUIRES: `conn`, `in` and `out` are not null; `in` and `out` use one suite. `unused` holds
// bytes that begin the record stream (empty: none).
std::unique_ptr<netconn::Conn> NewRecordConn(std::unique_ptr<netconn::Conn> conn, std::unique_ptr<SSAHalfConnection> in,
                                             std::unique_ptr<SSAHalfConnection> out, base::Bytes unused,
                                             TicketSender ticket_sender);

}  // namespace cloud::transport::ssa::record::internal
