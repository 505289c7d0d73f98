/*
 * Checks what was reported about a finished handshake, keys one half connection per direction from
 * its secret and sequence number, and passes both, with the transport connection and any leftover
 * bytes, to the internal maker.
 */
#include "cloud/transport/ssa/record/record.h"

#include "base/format.h"
#include "cloud/transport/ssa/grpclog/grpclog.h"
#include "cloud/transport/ssa/halfconn/halfconn.h"
#include "cloud/transport/ssa/record/internal/conn.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"
#include "crypto/wipe.h"

namespace cloud::transport::ssa::record {

using halfconn::SSAHalfConnection;

// The params own the transport connection, so an early error return destroys it along with them.
base::Result<std::unique_ptr<netconn::Conn>> NewConn(RecordConnParams params) {
  if (params.NetConn == nullptr) return base::Fail(base::Errorf("conn options must not be nil"));
  if (params.TLSVersion != ::ssa::proto::TLS1_3) return base::Fail(base::Errorf("TLS version must be TLS 1.3"));
  auto in = SSAHalfConnection::New(params.Ciphersuite, params.InTrafficSecret, params.InSequence);
  // Wiped before the result is checked, so this secret is cleared on failure too.
  crypto::Wipe(params.InTrafficSecret);
  if (!in) return base::Fail(base::Errorf("failed to create inbound half connection: %v", in.error()));
  auto out = SSAHalfConnection::New(params.Ciphersuite, params.OutTrafficSecret, params.OutSequence);
  crypto::Wipe(params.OutTrafficSecret);
  if (!out) return base::Fail(base::Errorf("failed to create outbound half connection: %v", out.error()));

  internal::TicketSender sender{std::move(params.HSAddr), params.ConnectionID, std::move(params.LocalIdentity),
                                nullptr, std::move(params.EnsureProcessSessionTickets)};
  auto manager = tokenmanager::NewSingleTokenAccessTokenManager();
  // A failure here is only logged: token_manager stays null and the connection is still made.
  if (manager) {
    sender.token_manager = std::move(*manager);
  } else {
    grpclog::Infof("failed to create single token access token manager: %v", manager.error());
  }
  // With no leftover bytes this is empty, and the record connection then allocates its default
  // input buffer.
  base::Bytes unused = params.UnusedBuf ? std::move(*params.UnusedBuf) : base::Bytes();
  return internal::NewRecordConn(std::move(params.NetConn), std::move(*in), std::move(*out), std::move(unused),
                                 std::move(sender));
}

}  // namespace cloud::transport::ssa::record
