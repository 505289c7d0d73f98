/*
 * Plays either end of an RPC connection over a real socket, with its own frame encoder and
 * decoder. PeerConn wraps the socket; EncodeFrame and ReadFrame mirror each other through
 * PreambleCheck and the Adler-32 checksum. ScriptedPeer accepts connections on one thread and
 * serves each on another: the handshake if configured, then the script, or a drain when there is
 * none. DialPeer takes the client's part of the same handshake. Counters, connections and script
 * threads of ScriptedPeer are guarded by mu_, and waiters are woken through cv_.
 */
#include "rpc/testing/scripted_peer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "base/os/socket.h"

namespace rpc::testing {
namespace {

namespace os = base::os;

constexpr std::uint32_t kPreambleSeed = 314159265;
constexpr std::uint32_t kMaxRegion = 0x7FFFFFFF;
constexpr std::size_t kMaxLine = 64 << 10;

std::uint32_t loadLE32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void appendLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A little-endian word whose four bytes count as signed values.
std::uint32_t signedWord(const unsigned char* p) {
  const std::uint32_t u = loadLE32(p);
  // A byte of 0x80 or more must count 256 less, which is one less in the next byte; doubling moves
  // its top bit there. Bytes 80 00 00 00 give 0x80 - 0x100 = 0xFFFFFF80, that is -128. The top
  // byte needs no correction modulo 2^32.
  return u - ((2 * u) & 0x01010100u);
}

void mix32(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a = (a - b - c) ^ (c >> 13);
  b = (b - c - a) ^ (a << 8);
  c = (c - a - b) ^ (b >> 13);
  a = (a - b - c) ^ (c >> 12);
  b = (b - c - a) ^ (a << 16);
  c = (c - a - b) ^ (b >> 5);
  a = (a - b - c) ^ (c >> 3);
  b = (b - c - a) ^ (a << 10);
  c = (c - a - b) ^ (b >> 15);
}

// The Adler-32 of `a` followed by `b`.
std::uint32_t adler(std::string_view a, std::string_view b = {}) {
  uLong v = adler32(0L, Z_NULL, 0);
  // A null buffer would restart the sum, so empty parts are skipped.
  for (std::string_view part : {a, b}) {
    if (!part.empty()) v = adler32(v, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
  }
  return static_cast<std::uint32_t>(v);
}

// The wire version "1.N" names, 0 when it names none.
int wireVersion(std::string_view text) {
  // "1.5" gives 5 and "1.x" gives 0, since from_chars leaves v alone on failure; text after the
  // digits is ignored.
  if (text.size() < 3 || !text.starts_with("1.")) return 0;
  int v = 0;
  std::from_chars(text.data() + 2, text.data() + text.size(), v);
  return v;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

bool writeControlBytes(PeerConn& c, std::int32_t type, std::string_view payload) {
  RPC_Response hdr;
  hdr.set_type(type);
  hdr.set_id(0);
  return c.Write(EncodeFrame(hdr.SerializeAsString(), payload));
}

}  // namespace

RPC_Request PeerFrame::request() const {
  RPC_Request r;
  (void)r.ParsePartialFromString(header);
  return r;
}

RPC_Response PeerFrame::response() const {
  RPC_Response r;
  (void)r.ParsePartialFromString(header);
  return r;
}

// Hashes the two lengths as eight little-endian bytes. All ones is never returned: it becomes
// 0xFFFFFFFE.
std::uint32_t PreambleCheck(std::uint32_t headerLen, std::uint32_t bodyLen) {
  std::string lengths;
  appendLE32(lengths, headerLen);
  appendLE32(lengths, bodyLen);
  const auto* p = reinterpret_cast<const unsigned char*>(lengths.data());
  std::uint32_t a = 0x9E3779B9u, b = 0x9E3779B9u, c = kPreambleSeed;
  c += 8;
  a += signedWord(p);
  b += signedWord(p + 4);
  mix32(a, b, c);
  return c == 0xFFFFFFFFu ? 0xFFFFFFFEu : c;
}

std::string EncodeFrame(std::string_view header, std::string_view body, const FrameShape& shape) {
  std::string region;
  switch (shape.checksum) {
    case FrameShape::Checksum::kFrame:
    case FrameShape::Checksum::kWrong:
      region.push_back('\x75');
      // The checksum covers the bare header and the body, not its own five-byte field; kWrong is
      // off by one so that ReadFrame refuses it.
      appendLE32(region, adler(header, body) + (shape.checksum == FrameShape::Checksum::kWrong ? 1 : 0));
      break;
    case FrameShape::Checksum::kHeaderOnly:
      region.append("\xAD\x01");
      appendLE32(region, adler(header));
      break;
    case FrameShape::Checksum::kNone:
      break;
  }
  region.append(header);
  // The checksum field counts as header: a 10-byte header with kFrame gives headerLen 15, and with
  // a 3-byte body the frame takes 12 + 15 + 3 = 30 bytes.
  const auto headerLen = static_cast<std::uint32_t>(region.size());
  const auto bodyLen = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(12 + region.size() + body.size());
  appendLE32(frame, headerLen);
  appendLE32(frame, bodyLen);
  appendLE32(frame, PreambleCheck(headerLen, bodyLen) + (shape.wrongPreamble ? 1 : 0));
  frame.append(region);
  frame.append(body);
  return frame;
}

PeerConn::PeerConn(os::SocketHandle fd) : fd_(fd) {
  if (const auto wake = os::SocketPair()) std::tie(stop_write_, stop_read_) = *wake;
}

PeerConn::~PeerConn() {
  for (const os::SocketHandle s : {fd_, stop_write_, stop_read_}) {
    if (s != os::kInvalidSocket) (void)os::CloseSocket(s);
  }
}

// Leaves the descriptors open, so a thread still blocked on them cannot meet a reused number; the
// destructor closes them. The byte sent wakes AwaitHangUp and is not read back, so a later
// AwaitHangUp returns at once too.
void PeerConn::Shutdown() {
  (void)os::Shutdown(fd_, os::ShutdownHow::kBoth);
  const std::uint8_t one = 1;
  if (stop_write_ != os::kInvalidSocket) (void)os::Send(stop_write_, base::ByteView(&one, 1));
}

// Succeeds only with all n bytes; n = 0 succeeds without touching the socket, as for a frame with
// an empty body. After a failure out may be partly filled.
bool PeerConn::readFull(std::size_t n, std::string& out) {
  out.resize(n);
  std::size_t at = 0;
  while (at < n) {
    const auto got = os::Recv(fd_, std::span(reinterpret_cast<std::uint8_t*>(out.data()) + at, n - at));
    if (!got && got.error().Is(os::SocketErrc::kInterrupted)) continue;
    if (!got || *got == 0) return false;
    at += *got;
  }
  return true;
}

std::optional<std::string> PeerConn::ReadLine() {
  std::string line, ch;
  for (;;) {
    // One byte at a time, so that nothing behind the newline is taken: the binary frames that
    // follow the switch are read from the same socket without a buffer in between.
    if (!readFull(1, ch)) return std::nullopt;
    if (ch[0] == '\n') break;
    line.push_back(ch[0]);
    if (line.size() > kMaxLine) return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::vector<std::string>> PeerConn::ReadSwitch() {
  std::vector<std::string> lines;
  for (;;) {
    std::optional<std::string> line = ReadLine();
    if (!line) return std::nullopt;
    if (line->empty()) return lines;
    lines.push_back(std::move(*line));
  }
}

std::optional<PeerFrame> PeerConn::ReadFrame() {
  std::string preamble;
  if (!readFull(12, preamble)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(preamble.data());
  const std::uint32_t headerLen = loadLE32(p), bodyLen = loadLE32(p + 4);
  // Checked before the lengths size any buffer.
  if (loadLE32(p + 8) != PreambleCheck(headerLen, bodyLen)) return std::nullopt;
  // Preamble, header and body together stay within kMaxRegion, so the 32-bit sum in wireLen cannot
  // wrap.
  if (headerLen > kMaxRegion || bodyLen > kMaxRegion || headerLen + std::uint64_t{bodyLen} > kMaxRegion - 12) {
    return std::nullopt;
  }
  PeerFrame f;
  std::string region;
  if (!readFull(headerLen, region) || !readFull(bodyLen, f.body)) return std::nullopt;
  f.wireLen = 12 + headerLen + bodyLen;
  const auto* h = reinterpret_cast<const unsigned char*>(region.data());
  // The first byte tells the checksum form: 0x75 has five bytes of prefix, 0xAD six. Any other
  // region, or one too short for its prefix, is taken whole as the header.
  if (headerLen >= 5 && h[0] == 0x75) {
    f.header = region.substr(5);
    if (loadLE32(h + 1) != adler(f.header, f.body)) return std::nullopt;
  } else if (headerLen >= 6 && h[0] == 0xAD) {
    f.header = region.substr(6);
    if (loadLE32(h + 2) != adler(f.header)) return std::nullopt;
  } else {
    f.header = std::move(region);
  }
  return f;
}

std::optional<PeerFrame> PeerConn::ReadFrameOfType(std::int32_t type) {
  for (;;) {
    std::optional<PeerFrame> f = ReadFrame();
    if (!f || f->type() == type) return f;
  }
}

void PeerConn::ReadUntilClosed() {
  std::uint8_t buf[4096];
  for (;;) {
    const auto got = os::Recv(fd_, buf);
    if (!got && got.error().Is(os::SocketErrc::kInterrupted)) continue;
    if (!got || *got == 0) return;
  }
}

void PeerConn::AwaitHangUp() {
  for (;;) {
    // The peer's end alone: pending data does not wake the wait, so nothing is read.
    os::PollEntry fds[2] = {{fd_, os::kPollPeerClosed, 0}, {stop_read_, os::kPollIn, 0}};
    // Without a wake pair only the connection is polled; the second entry keeps its initial
    // revents of 0 and so never ends the wait.
    const auto n = os::Poll(std::span(fds, stop_read_ != os::kInvalidSocket ? 2 : 1), -1);
    if (!n && n.error().Is(os::SocketErrc::kInterrupted)) continue;
    if (!n || fds[0].revents != 0 || fds[1].revents != 0) return;
  }
}

bool PeerConn::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = os::Send(fd_, base::AsBytes(bytes));
    if (!n && n.error().Is(os::SocketErrc::kInterrupted)) continue;
    if (!n || *n == 0) return false;
    bytes.remove_prefix(*n);
  }
  return true;
}

bool PeerConn::WriteFrame(const google::protobuf::Message& header, std::string_view body, const FrameShape& shape) {
  return Write(EncodeFrame(header.SerializePartialAsString(), body, shape));
}

bool PeerConn::WriteControl(std::int32_t type, const google::protobuf::Message& payload) {
  return writeControlBytes(*this, type, payload.SerializePartialAsString());
}

bool PeerConn::WriteNotice(const ConnectionFailureStatus& notice) {
  return WriteControl(RPC_Request::CONNECTION_FAILURE_STATUS, notice);
}

// Runs in fixed order: switch request, answer, the client's options, the server's options. False
// tells serve not to run the script. switchLines is filled as soon as the request is read, so it
// is kept when a later step fails.
bool ServerHandshake(PeerConn& c, const ScriptedPeerConfig& config, std::vector<std::string>* switchLines) {
  std::optional<std::vector<std::string>> lines = c.ReadSwitch();
  if (!lines) return false;
  if (switchLines != nullptr) *switchLines = std::move(*lines);
  const std::string answer = config.rawSwitchAnswer.value_or(
      "HTTP/1.0 200 OK\r\nX-Halvane-RpcProtocolVersion: " + config.protocolVersion + "\r\n\r\n");
  if (!c.Write(answer)) return false;
  std::optional<PeerFrame> options = c.ReadFrame();
  if (!options || options->type() != RPC_Request::CHANNEL_OPTIONS) return false;
  // "1.4" ends the handshake here; "1.5" goes on to the server's options. A version that does not
  // parse counts as 0 and ends here too.
  if (wireVersion(config.protocolVersion) <= 4) return true;
  if (config.optionsNotice) {
    (void)c.WriteNotice(*config.optionsNotice);
    return false;
  }
  return !config.serverOptions || writeControlBytes(c, RPC_Request::CHANNEL_OPTIONS, *config.serverOptions);
}

// listener_ reads config_, so config_ has to be declared before it in the class. The acceptor
// thread starts last, when the other members are ready.
ScriptedPeer::ScriptedPeer(ScriptedPeerConfig config)
    : config_(std::move(config)), listener_({.backlog = 64, .receive_buffer = config_.receiveBuffer}) {
  if (!listener_.ok()) {
    std::fprintf(stderr, "scripted peer: %s\n", listener_.error().c_str());
    std::abort();
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Order matters: stopping_ makes acceptLoop drop a connection that arrives late, the join ends
// additions to conns_ and scripts_, and only then does shutting the connections down reach all
// that remain.
ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  listener_.Stop();
  acceptor_.join();
  std::vector<std::thread> scripts;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) c->Shutdown();
    scripts.swap(scripts_);
  }
  // Joined without mu_, which serve takes before it ends.
  for (std::thread& t : scripts) t.join();
}

std::string ScriptedPeer::addr() const { return listener_.addr(); }

int ScriptedPeer::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool ScriptedPeer::AwaitAccepted(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return accepted_ >= n; });
}

int ScriptedPeer::Handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

bool ScriptedPeer::AwaitHandshakes(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return handshakes_ >= n; });
}

std::vector<std::vector<std::string>> ScriptedPeer::SwitchRequests() const {
  std::lock_guard lock(mu_);
  // In the order the handshakes ended, which may differ from the accept order; a failed handshake
  // has its entry as well, empty if no request was read.
  return switchLines_;
}

void ScriptedPeer::acceptLoop() {
  for (;;) {
    const os::SocketHandle fd = listener_.Accept();
    if (fd == os::kInvalidSocket) return;  // stopped
    (void)os::SetOption(fd, os::SocketOption::kNoDelay, 1);
    auto c = std::make_shared<PeerConn>(fd);
    // Held until the thread is stored, so serve cannot get to erasing c before it was added.
    std::lock_guard lock(mu_);
    if (stopping_) return;  // `c` closes the socket
    const int index = accepted_++;
    conns_.push_back(c);
    scripts_.emplace_back([this, c, index] { serve(c, index); });
    cv_.notify_all();
  }
}

void ScriptedPeer::serve(const std::shared_ptr<PeerConn>& c, int index) {
  std::vector<std::string> lines;
  const bool ready = !config_.handshake || ServerHandshake(*c, config_, &lines);
  {
    std::lock_guard lock(mu_);
    if (config_.handshake) switchLines_.push_back(std::move(lines));
    if (ready && config_.handshake) ++handshakes_;
    cv_.notify_all();
  }
  if (ready) {
    if (config_.script) {
      config_.script(*c, index);
    } else {
      c->ReadUntilClosed();
    }
  }
  c->Shutdown();
  // The descriptor closes as soon as the connection is done, so that a client that redials in a
  // loop does not run the process out of descriptors.
  std::lock_guard lock(mu_);
  std::erase(conns_, c);
}

// conn is set only at the very end; an earlier return leaves it null but keeps the status line and
// version read so far.
DialedPeer DialPeer(const std::string& addr, const DialPeerConfig& config) {
  DialedPeer out;
  const std::size_t colon = addr.rfind(':');
  int port = 0;
  const std::optional<std::array<std::uint8_t, 4>> ip =
      colon == std::string::npos ? std::nullopt : os::ParseIPv4(addr.substr(0, colon).c_str());
  if (!ip || std::from_chars(addr.data() + colon + 1, addr.data() + addr.size(), port).ec != std::errc()) {
    return out;
  }
  const os::SocketResult<os::SocketHandle> fd = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  if (!fd) return out;
  // Owns the descriptor from here, so the early returns below close it.
  auto c = std::make_unique<PeerConn>(*fd);
  if (os::Connect(*fd, os::SocketAddress::IPv4(*ip, static_cast<std::uint16_t>(port)))) return out;
  (void)os::SetOption(*fd, os::SocketOption::kNoDelay, 1);
  if (!c->Write("GET /___rPc_sWiTcH___ HTTP/1.0\nX-Halvane-RpcProtocolVersion: " + config.protocolVersion + "\n\n")) {
    return out;
  }
  std::optional<std::string> status = c->ReadLine();
  if (!status) return out;
  out.statusLine = *status;
  for (;;) {
    std::optional<std::string> line = c->ReadLine();
    if (!line) return out;
    if (line->empty()) break;
    const std::size_t sep = line->find(':');
    if (sep == std::string::npos || lower(line->substr(0, sep)) != "x-halvane-rpcprotocolversion") continue;
    std::string value = line->substr(sep + 1);
    value.erase(0, value.find_first_not_of(' '));
    out.wireVersion = wireVersion(value);
  }
  const std::size_t code = out.statusLine.find(' ');
  // Only the digit after the first space counts: "HTTP/1.0 200 OK" passes.
  if (code == std::string::npos || out.statusLine.compare(code + 1, 1, "2") != 0) return out;
  RPC_Request hdr;
  hdr.set_type(RPC_Request::CHANNEL_OPTIONS);
  hdr.set_id(0);
  if (!c->Write(EncodeFrame(hdr.SerializeAsString(), config.clientOptions))) return out;
  // The answered version decides, not the configured one. A frame of another type is consumed and
  // leaves serverOptions empty, yet conn is still handed out.
  if (out.wireVersion > 4) {
    std::optional<PeerFrame> f = c->ReadFrame();
    if (!f) return out;
    if (f->type() == RPC_Request::CHANNEL_OPTIONS) out.serverOptions = std::move(f);
  }
  out.conn = std::move(c);
  return out;
}

}  // namespace rpc::testing
