// The kernel's TCP figures of a connection's socket, for the connection details page. A
// connection's active counter that can read them also implements TCPListener.
#pragma once

#include <cstdint>
#include <string>

namespace rpc::observability::stats::rpcstats {

struct TCPInfo {
  std::uint8_t State = 0, Ca_state = 0, Retransmits = 0, Probes = 0, Backoff = 0, Options = 0;
  std::uint32_t Rto = 0, Ato = 0, Snd_mss = 0, Rcv_mss = 0, Unacked = 0, Sacked = 0, Lost = 0, Retrans = 0,
                Fackets = 0;
  // Milliseconds ago.
  std::uint32_t Last_data_sent = 0, Last_ack_sent = 0, Last_data_recv = 0, Last_ack_recv = 0;
  std::uint32_t Pmtu = 0, Rcv_ssthresh = 0, Rtt = 0, Rttvar = 0, Snd_ssthresh = 0, Snd_cwnd = 0, Advmss = 0,
                Reordering = 0, Rcv_rtt = 0, Rcv_space = 0, Total_retrans = 0;
  std::string Congestion;  // the congestion-control algorithm
};

class TCPListener {
 public:
  virtual ~TCPListener() = default;
  // The socket's figures now.
  virtual TCPInfo Listen() = 0;
};

}  // namespace rpc::observability::stats::rpcstats
