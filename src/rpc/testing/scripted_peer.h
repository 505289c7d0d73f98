// For tests: an in-house RPC peer on loopback whose every byte a test scripts. It speaks the wire
// by hand (switch request and answer, frame preamble, checksum field, header and body), apart
// from the runtime's framing code and its test server, so that a client or a server of the
// runtime can be tried against a peer that misbehaves: answers that do not decode, notices with
// any back-off, frames with chosen stream tokens and flags, a peer that never answers or stops
// reading. Frames are level 0 only (no security protocol). Never linked into the tool.
//
// Server role: ScriptedPeer listens on 127.0.0.1 (a port the system picks), answers each
// connection's switch request and options frame, then runs the test's script on a thread of
// the connection's own.
//
//   rpc::testing::ScriptedPeer peer({.script = [](PeerConn& c, int) {
//     std::optional<PeerFrame> req = c.ReadFrameOfType(RPC_Request::REQUEST);
//     if (req) c.WriteFrame(answerTo(*req), "\x01\x02");
//     c.AwaitHangUp();
//   }});
//   ... dial peer.addr() ...;  peer.Accepted()  // the connections the client made
//
// Client role: DialPeer connects to a server, sends the switch request and the client options
// and reads the answer; the test then writes and reads frames on the connection it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/os/socket.h"
#include "base/testutil/loopback_listener.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc::testing {

// One frame as read off the wire.
struct PeerFrame {
  std::string header{};      // the encoded header message, the checksum field taken off
  std::string body{};        // the body region as sent: payload, then any delegation token
  std::uint32_t wireLen = 0;  // 12 + header region + body region

  // The header decoded; an undecodable header gives what the decoder kept.
  RPC_Request request() const;
  RPC_Response response() const;
  // The header's type (field 1 of both header messages).
  std::int32_t type() const { return request().type(); }
};

// How EncodeFrame lays a frame out.
struct FrameShape {
  enum class Checksum {
    kFrame,       // 0x75 and the Adler-32 of the rest of the frame, as the runtime's senders write
    kHeaderOnly,  // 0xAD 0x01 and the Adler-32 of the rest of the header region only
    kNone,        // no checksum field
    kWrong,       // as kFrame with the Adler-32 off by one
  };
  Checksum checksum = Checksum::kFrame;
  bool wrongPreamble = false;  // the preamble check off by one
};

// A whole frame: preamble (lengths and check), header region and `body`. `header` is an encoded
// header message (any bytes).
std::string EncodeFrame(std::string_view header, std::string_view body, const FrameShape& shape = {});

// The preamble check of the lengths in bytes 0 to 7 of a frame: the seeded 32-bit byte hash with
// 0xFFFFFFFF sent as 0xFFFFFFFE.
std::uint32_t PreambleCheck(std::uint32_t headerLen, std::uint32_t bodyLen);

// One connection of a scripted peer. The reads and writes block and belong to one thread (the
// script's); Shutdown may be called from any thread and ends every read and wait in progress.
class PeerConn {
 public:
  explicit PeerConn(base::os::SocketHandle fd);  // takes the socket
  ~PeerConn();
  PeerConn(const PeerConn&) = delete;
  PeerConn& operator=(const PeerConn&) = delete;

  // The switch request's lines without line ends, up to the empty line; none at the end.
  std::optional<std::vector<std::string>> ReadSwitch();
  // One line ending in "\n" (a "\r" before it taken off); none at the end.
  std::optional<std::string> ReadLine();

  // The next frame; none at the end, on a read error or when the preamble or the checksum does
  // not match.
  std::optional<PeerFrame> ReadFrame();
  // Reads frames until one of `type`, dropping the others (health checks, options, ...).
  std::optional<PeerFrame> ReadFrameOfType(std::int32_t type);
  // Reads and drops everything until the other end closes.
  void ReadUntilClosed();
  // Blocks, reading nothing, until the other end closes the connection or Shutdown runs.
  void AwaitHangUp();

  // Writes all of `bytes`; false when the connection is gone.
  bool Write(std::string_view bytes);
  bool WriteFrame(const google::protobuf::Message& header, std::string_view body, const FrameShape& shape = {});
  // A control frame: a response header {type, id 0} and `payload`.
  bool WriteControl(std::int32_t type, const google::protobuf::Message& payload);
  // A connection-failure notice (CONNECTION_FAILURE_STATUS).
  bool WriteNotice(const ConnectionFailureStatus& notice);

  // Ends the connection both ways (the socket stays open until destruction).
  void Shutdown();
  base::os::SocketHandle fd() const { return fd_; }

 private:
  // Reads exactly `n` bytes into `out`; false at the end or on an error.
  bool readFull(std::size_t n, std::string& out);

  const base::os::SocketHandle fd_;
  // A connected pair: Shutdown writes to one end to wake a wait on the other.
  base::os::SocketHandle stop_write_ = base::os::kInvalidSocket;
  base::os::SocketHandle stop_read_ = base::os::kInvalidSocket;
};

struct ScriptedPeerConfig {
  // The X-Halvane-RpcProtocolVersion the peer answers with.
  std::string protocolVersion = "1.9";
  // When set, sent in place of the whole switch answer.
  std::optional<std::string> rawSwitchAnswer{};
  // After reading the client's options frame, for versions above 1.4: the server options
  // payload sent back; `optionsNotice` is sent instead when set; none of both sends nothing.
  std::optional<std::string> serverOptions = RPC_ServerChannelOptions().SerializeAsString();
  std::optional<ConnectionFailureStatus> optionsNotice{};
  // False: the script gets each connection as accepted and answers the switch itself (with
  // ServerHandshake, or by hand).
  bool handshake = true;
  // SO_RCVBUF of the accepted sockets, 0 for the system's default: a small one makes a peer that
  // stops reading hold the client's writes soon.
  int receiveBuffer = 0;
  // Runs on each connection after the handshake, with the connection's number (0 for the
  // first accepted); the connection closes when it returns. Default: ReadUntilClosed.
  std::function<void(PeerConn&, int)> script{};
};

// The server side of the switch and of the options exchange on `c`, as `config` says; the switch
// request's lines go to `switchLines` when given. False when the client went away or the
// exchange ended there (a notice in place of the options).
bool ServerHandshake(PeerConn& c, const ScriptedPeerConfig& config, std::vector<std::string>* switchLines = nullptr);

class ScriptedPeer {
 public:
  explicit ScriptedPeer(ScriptedPeerConfig config);
  // Stops accepting, shuts every connection down and waits for every script.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return listener_.port(); }
  // "127.0.0.1:<port>".
  std::string addr() const;
  // The connections accepted so far: the client's dials.
  int Accepted() const;
  // The connections whose handshake the peer completed (before their scripts ran).
  int Handshakes() const;
  // Wait until at least `n` connections were accepted, or handshaken; false when `limit` (a
  // safety bound, not a measure) passed first.
  bool AwaitAccepted(int n, std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
  bool AwaitHandshakes(int n, std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
  // The switch requests read, each as its lines.
  std::vector<std::vector<std::string>> SwitchRequests() const;

 private:
  void acceptLoop();
  void serve(const std::shared_ptr<PeerConn>& c, int index);

  const ScriptedPeerConfig config_;
  base::testutil::LoopbackListener listener_;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;                               // guarded by mu_
  int accepted_ = 0;                                    // guarded by mu_
  int handshakes_ = 0;                                  // guarded by mu_
  std::vector<std::shared_ptr<PeerConn>> conns_;        // guarded by mu_
  std::vector<std::thread> scripts_;                    // guarded by mu_
  std::vector<std::vector<std::string>> switchLines_;  // guarded by mu_
};

struct DialPeerConfig {
  // The X-Halvane-RpcProtocolVersion the switch request sends.
  std::string protocolVersion = "1.9";
  // The client options frame's payload.
  std::string clientOptions = RPC_ClientChannelOptions().SerializeAsString();
};

// What a dial gives: the connection after the exchange, the answer's status line and the
// server's options frame (none for a 1.4 server or when the server sent something else).
struct DialedPeer {
  std::unique_ptr<PeerConn> conn{};
  std::string statusLine{};
  std::int32_t wireVersion = 0;
  std::optional<PeerFrame> serverOptions{};
};

// Connects to `addr` ("127.0.0.1:<port>"), sends the switch request, reads the answer and, when
// it accepts, sends the client options and reads the server's options frame (versions above
// 1.4). `conn` is null when the connection fails or the answer is not a 2xx; a refusal still
// gives its status line.
DialedPeer DialPeer(const std::string& addr, const DialPeerConfig& config = {});

}  // namespace rpc::testing
