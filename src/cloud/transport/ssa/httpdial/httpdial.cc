/*
 * Sends HTTP requests over connections whose TLS settings come from a dial function. RoundTrip
 * makes a Driver for the request and hands it to that function, which calls back into Attempt or
 * Fallback. Whichever of them gets a response leaves it in `answer`, and RoundTrip returns it once
 * the dial function reports no error. Attempt uses the shared pooled transport and passes its
 * ConfigureTLS through the request's context, where the transport's TLS hook finds it; Fallback
 * goes around that pool.
 */
#include "cloud/transport/ssa/httpdial/httpdial.h"

#include <any>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "cloud/platform/http/errors.h"

namespace cloud::transport::ssa::httpdial {
namespace {

namespace phttp = platform::http;

// The context value that carries an attempt's ConfigureTLS to the TLS-context hook.
constexpr char kConfigureKey = 0;

// The pointer form of any_cast yields null for a value of another type instead of throwing, so a
// null context, a missing value, a wrong type and an empty function all end in the same error.
base::Error ConfigureFromContext(const base::ContextPtr& ctx, const std::string& address, ssl_ctx_st* ssl_ctx) {
  const std::any* value = ctx != nullptr ? ctx->Value(&kConfigureKey) : nullptr;
  const auto* configure = value != nullptr ? std::any_cast<DialDriver::ConfigureTLS>(value) : nullptr;
  if (configure == nullptr || !*configure) {
    return base::Errorf("ssa: a connection to %s outside of a dial through the agent", address);
  }
  return (*configure)(address, ssl_ctx);
}

// "host:port" of a request, with the scheme's port when the URL names none.
std::string AddressOf(const phttp::Request& req) {
  std::string address = req.url.host;
  if (req.url.Port().empty()) address += req.url.scheme == "http" ? ":80" : ":443";
  return address;
}

class DialTransport;

// One request's side of a dial.
class Driver final : public DialDriver {
 public:
  Driver(DialTransport& transport, const phttp::Request& req) : transport_(transport), req_(req) {}

  Outcome Attempt(ConfigureTLS configure) override;
  base::Error Fallback(const TLSDialer& dialer, const std::string& server_addr) override;

  std::optional<phttp::Response> answer;

 private:
  // The request to send now: a second sending takes a fresh copy of the body.
  base::Result<phttp::Request> NextRequest();

  DialTransport& transport_;
  const phttp::Request& req_;
  // Counts the requests handed out by NextRequest, whether or not they reached the network.
  int sent_ = 0;
};

class DialTransport final : public phttp::RoundTripper {
 public:
  DialTransport(DialTLSContextFunc dial, phttp::TransportOptions options)
      : dial_(std::move(dial)), options_(std::move(options)) {
    phttp::TransportOptions agent = options_;
    // The hook goes into a copy: `options_` keeps the caller's setting, since fallback transports
    // are built from it and their requests carry no ConfigureTLS.
    agent.tls_context = &ConfigureFromContext;
    agent_ = std::make_shared<phttp::Transport>(std::move(agent));
  }

  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    Driver driver(*this, req);
    // An error of the dial function wins even if the driver holds an answer.
    if (base::Error err = dial_(req.ctx, "tcp", AddressOf(req), driver)) return base::Fail(err);
    if (!driver.answer) return base::Fail(base::Error("ssa: the dial through the agent sent no request"));
    return std::move(*driver.answer);
  }

  void CloseIdleConnections() override { agent_->CloseIdleConnections(); }

  const std::shared_ptr<phttp::Transport>& agent() const { return agent_; }

  // A transport of its own for one fallback request: the fallback dialer's settings are the
  // caller's, read at each dial.
  std::shared_ptr<phttp::Transport> FallbackTransport(const TLSDialer& dialer, const std::string& server_addr) const {
    phttp::TransportOptions options = options_;
    options.root_cas_pem = dialer.RootCAs;
    // The caller's certificate source is dropped first, so a dialer without certificates presents
    // none.
    options.client_certificate = nullptr;
    if (!dialer.Certificates.empty()) {
      phttp::ClientCertificate cert{dialer.Certificates, dialer.Key, nullptr};
      options.client_certificate = [cert]() -> base::Result<phttp::ClientCertificate> { return cert; };
    }
    options.connect_to = server_addr;
    return std::make_shared<phttp::Transport>(std::move(options));
  }

 private:
  const DialTLSContextFunc dial_;
  const phttp::TransportOptions options_;
  std::shared_ptr<phttp::Transport> agent_;
};

base::Result<phttp::Request> Driver::NextRequest() {
  phttp::Request req = req_;
  // The first call hands out the caller's own body, which that sending may consume; a request
  // without a body can be repeated freely.
  if (sent_++ == 0 || req.body == nullptr) return req;
  if (!req.get_body) return base::Fail(base::Error("ssa: the request body cannot be sent again"));
  auto body = req.get_body();
  if (!body) return base::Fail(body.error());
  req.body = std::shared_ptr<phttp::Body>(std::move(*body));
  return req;
}

DialDriver::Outcome Driver::Attempt(ConfigureTLS configure) {
  auto req = NextRequest();
  if (!req) return Outcome{req.error(), false};
  // The key is the address of kConfigureKey, so its value does not matter.
  req->ctx = base::WithValue(req->ctx, &kConfigureKey, std::move(configure));
  auto resp = transport_.agent()->RoundTrip(*req);
  if (resp) {
    answer = std::move(*resp);
    return Outcome{};
  }
  // An error that carries no TransportError counts as one where something may have been sent.
  const auto* detail = base::As<phttp::TransportError>(resp.error());
  return Outcome{resp.error(), detail != nullptr && detail->sent_nothing, phttp::IsCertificateRefused(resp.error())};
}

base::Error Driver::Fallback(const TLSDialer& dialer, const std::string& server_addr) {
  auto req = NextRequest();
  if (!req) return req.error();
  auto resp = transport_.FallbackTransport(dialer, server_addr)->RoundTrip(*req);
  if (!resp) return resp.error();
  answer = std::move(*resp);
  return base::Error();
}

}  // namespace

std::shared_ptr<phttp::RoundTripper> NewTransport(DialTLSContextFunc dial, phttp::TransportOptions options) {
  return std::make_shared<DialTransport>(std::move(dial), std::move(options));
}

}  // namespace cloud::transport::ssa::httpdial
