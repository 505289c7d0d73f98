/*
 * Looks up security protocols in one process-wide set of tables and supplies the fallbacks for
 * when none applies. Listing walks a protocol's versions in order and keeps those the registry has
 * enabled; the info text is built from that list. Setting up a connection goes straight to the
 * registry by name and version, and ends in a logged refusal if no usable entry is found. The
 * placeholder object is made separately, by a caller that supplies the error it will report.
 */
#include "rpc/conn/security.h"

#include "base/log/log.h"
#include "rpc/core/errors.h"

namespace rpc {
namespace {

SecurityTables& tables() {
  // Never deleted, so connections still open during static destruction can read the tables.
  static auto* t = new SecurityTables;
  return *t;
}

constexpr base::Sentinel kErrDecryptWithPeer{"DecryptWithPeer is not implemented"};

// Both fields are const and no method changes state, so concurrent calls need no lock.
class noAuth final : public AuthInfo {
 public:
  noAuth(base::Error err, std::string raddr) : err_(std::move(err)), raddr_(std::move(raddr)) {}

  base::Result<CheckCallResult> CheckCall(InboundCall*, std::string_view, const CallDesc&, bool) override {
    // An empty result is still a success: the call is allowed, with no tags and no report.
    return CheckCallResult{};
  }
  base::Error ClientHandshake(AuthIO&) override { return {}; }
  base::Error ServerHandshake(AuthIO&) override { return {}; }
  base::Result<base::Bytes> DelegationToken(const rpctypes::Peer&) override { return std::unexpected(err_); }
  base::Result<rpctypes::Peer> VerifyDelegationToken(base::ByteView) override { return std::unexpected(err_); }
  std::string NextProtocol() override { return {}; }
  std::string Protocol() const override { return {}; }
  rpctypes::Peer RemotePeer() override { return {}; }
  bool UpgradeSecurityLevelToPrivacy(bool) override { return false; }

  std::uint64_t SessionID() override { return 0; }
  int SignatureLen() override { return 0; }
  base::Result<base::Bytes> Sign(base::ByteView) override {
    base::log::Errorf("cannot sign packet for %s: %v", raddr_, err_);
    return std::unexpected(err_);
  }
  base::Error Verify(base::ByteView, base::ByteView) override {
    base::log::Errorf("cannot verify packet sent by %s: %v", raddr_, err_);
    return err_;
  }
  base::Result<base::Bytes> Encrypt(base::ByteView) override {
    base::log::Errorf("cannot encrypt packet for %s: %v", raddr_, err_);
    return std::unexpected(err_);
  }
  base::Result<std::optional<base::Bytes>> Decrypt(base::ByteView) override {
    base::log::Errorf("cannot decrypt packet sent by %s: %v", raddr_, err_);
    return std::unexpected(err_);
  }
  // Unlike the other refusals, this returns its own fixed error rather than err_, and logs
  // nothing.
  base::Result<base::Bytes> DecryptWithPeer(base::ByteView, std::int64_t, rpctypes::Peer*) override {
    return std::unexpected(base::Error(kErrDecryptWithPeer));
  }
  // Null here, while RemotePeer() returns an empty peer by value; callers must check the pointer
  // before use.
  rpctypes::Peer* MutableRemotePeer() override { return nullptr; }

 private:
  const base::Error err_;
  const std::string raddr_;
};

}  // namespace

const SecurityTables& securityTables() { return tables(); }

std::vector<std::uint32_t> availableSecurityVersions(std::string_view protocol) {
  std::vector<std::uint32_t> out;
  const SecurityTables& t = tables();
  auto it = t.versions.find(protocol);
  if (it == t.versions.end()) return out;
  for (std::uint32_t v : it->second) {
    // A version that is listed but not registered, or whose Enabled is unset, is skipped; calling
    // an empty std::function would throw.
    auto f = t.registry.find(securityVersion{std::string(protocol), v});
    if (f != t.registry.end() && f->second.Enabled && f->second.Enabled()) out.push_back(v);
  }
  return out;
}

std::string securityInfo(std::string_view protocol) {
  std::string out;
  for (std::uint32_t v : availableSecurityVersions(protocol)) {
    // at() throws on a missing key, but the list holds only versions just found in the registry.
    const SecurityFuncs& f = tables().registry.at(securityVersion{std::string(protocol), v});
    std::string info = f.SecurityInfo ? f.SecurityInfo() : std::string();
    // Skipping before the comma is added avoids empty items: texts "a", "" and "b" give "a,b".
    if (info.empty()) continue;
    if (!out.empty()) out += ',';
    out += info;
  }
  return out;
}

base::Result<std::shared_ptr<AuthInfo>> initSecurity(std::string_view protocol, std::uint32_t version, AuthIO& io) {
  const SecurityTables& t = tables();
  auto f = t.registry.find(securityVersion{std::string(protocol), version});
  // The versions list is not consulted, so a registered, enabled version can be set up even if it
  // is not advertised. An error from InitSecurity goes back to the caller as it is, without
  // falling through to the refusal below.
  if (f != t.registry.end() && f->second.Enabled && f->second.Enabled() && f->second.InitSecurity) {
    return f->second.InitSecurity(io);
  }
  return initNoSecurity(io);
}

base::Result<std::shared_ptr<AuthInfo>> initNoSecurity(AuthIO& io) {
  const auto& st = ErrSecurityWithoutAuthentication();
  base::log::Errorf("connection to %s: %s", io.Addr(), st.message());
  return std::unexpected(st.Err());
}

std::shared_ptr<AuthInfo> newNoAuth(base::Error err, std::string raddr) {
  return std::make_shared<noAuth>(std::move(err), std::move(raddr));
}

namespace internal {
void MakeSecurityTables() { tables(); }
SecurityTables& securityTablesForTest() { return tables(); }
}  // namespace internal

}  // namespace rpc
