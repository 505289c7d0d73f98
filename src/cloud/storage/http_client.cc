#include "cloud/storage/http_client.h"

#include <utility>

#include "base/env.h"
#include "base/eof.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/storage/experimental/experimental.h"
#include "cloud/storage/raw/raw.h"
#include "cloud/storage/stall.h"
#include "cloud/transport/cloudlib/trace/trace.h"
#include "cloud/transport/creds.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/http/http.h"
#include "cloud/transport/option/internaloption/internaloption.h"

namespace cloud::storage {
namespace http = platform::http;
using internal::decodeGzipResponse;
using internal::emptyBody;
using internal::isDecompressiveTranscoding;
using internal::parseReadResponse;
using internal::uncompressedByServer;
namespace option = transport::option;
namespace internaloption = transport::option::internaloption;

namespace {


bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscaped(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : segment) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string StorageEndpointTemplate() { return deployment::Get().storage_endpoint_template; }

std::string StorageMTLSEndpoint() { return deployment::Get().storage_mtls_endpoint; }

}  // namespace

base::Result<builtClient> buildClient(const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> given,
                                      bool outer) {
  builtClient out;
  const std::string emulator = base::Getenv("STORAGE_EMULATOR_HOST");
  if (emulator.empty()) {
    out.opts = defaultClientOptions(given);
    // A failure is not the end: an HTTP client of the caller's may authenticate by other means,
    // and otherwise building the HTTP client reports the same error.
    if (base::Result<platform::oauth2::CredentialsPtr> c = transport::Creds(ctx, out.opts)) {
      out.creds = *c;
      out.opts.push_back(internaloption::WithCredentials(out.creds));
    }
  } else {
    base::Result<std::string> endpoint = emulatorEndpoint(emulator);
    if (!endpoint) return base::Fail(endpoint.error());
    out.opts.push_back(option::WithoutAuthentication());
    if (outer) {
      out.opts.push_back(internaloption::SkipDialSettingsValidation());
      out.opts.push_back(internaloption::WithDefaultEndpointTemplate(*endpoint));
      out.opts.push_back(internaloption::WithDefaultMTLSEndpoint(*endpoint));
      out.opts.insert(out.opts.end(), given.begin(), given.end());
    } else {
      out.opts.insert(out.opts.end(), given.begin(), given.end());
      out.opts.push_back(internaloption::WithDefaultEndpointTemplate(*endpoint));
      out.opts.push_back(internaloption::WithDefaultMTLSEndpoint(*endpoint));
    }
  }
  base::Result<authenticatedClient> c = newAuthenticatedHTTPClient(ctx, out.opts);
  if (!c) return base::Fail(base::Errorf("dialing: %w", c.error()));
  out.client = std::move(*c);
  const std::vector<option::ClientOptionPtr> rawOpts = {option::WithEndpoint(out.client.endpoint),
                                                        option::WithHTTPClient(out.client.hc)};
  base::Result<std::shared_ptr<const raw::Service>> service = raw::Service::New(rawOpts);
  if (!service) return base::Fail(base::Errorf("storage client: %w", service.error()));
  out.raw = std::move(*service);
  base::Result<platform::url::URL> u = platform::url::Parse(out.client.endpoint);
  if (!u) return base::Fail(base::Errorf("supplied endpoint %q is not valid: %w", out.client.endpoint, u.error()));
  out.scheme = u->scheme;
  out.xmlHost = u->host;
  return out;
}

// ---- Configuration ----

storageConfig newStorageConfig(std::span<const option::ClientOptionPtr> opts) {
  storageConfig config;
  for (const option::ClientOptionPtr& o : opts) {
    if (const auto* so = dynamic_cast<const storageClientOption*>(o.get())) so->ApplyStorageOpt(config);
  }
  return config;
}

const std::string& userAgent() {
  static const std::string* const ua =
      new std::string(deployment::Get().storage_user_agent_token + "/" + std::string(kLibraryVersion));
  return *ua;
}

std::vector<option::ClientOptionPtr> defaultClientOptions(std::span<const option::ClientOptionPtr> opts) {
  std::vector<option::ClientOptionPtr> out;
  out.push_back(option::WithScopes({deployment::Scope("devstorage.full_control"), deployment::CloudPlatformScope()}));
  out.push_back(option::WithUserAgent(userAgent()));
  out.insert(out.end(), opts.begin(), opts.end());
  out.push_back(internaloption::WithDefaultEndpointTemplate(StorageEndpointTemplate()));
  out.push_back(internaloption::WithDefaultMTLSEndpoint(StorageMTLSEndpoint()));
  out.push_back(internaloption::WithDefaultUniverseDomain(deployment::Get().default_universe_domain));
  return out;
}

base::Result<std::string> emulatorEndpoint(const std::string& host) {
  platform::url::URL u;
  if (host.find("://") != std::string::npos) {
    base::Result<platform::url::URL> parsed = platform::url::Parse(host);
    if (!parsed) return base::Fail(parsed.error());
    u = std::move(*parsed);
  } else {
    u.scheme = "http";
    u.host = host;
  }
  u.path = "/storage/v1/";
  u.raw_path.clear();
  return u.String();
}

base::Result<authenticatedClient> newAuthenticatedHTTPClient(const base::ContextPtr& ctx,
                                                             std::span<const option::ClientOptionPtr> opts) {
  base::Result<transport::http::ClientAndEndpoint> c = transport::http::NewClient(ctx, opts);
  if (!c) return base::Fail(c.error());
  return authenticatedClient{std::move(c->client), std::move(c->endpoint)};
}

std::string spanName(std::string_view op) { return deployment::Get().storage_span_prefix + "." + std::string(op); }

std::string xmlObjectPath(std::string_view bucket, std::string_view object) {
  std::string out = "/";
  AppendEscaped(out, bucket);
  out.push_back('/');
  for (;;) {
    const std::size_t slash = object.find('/');
    AppendEscaped(out, object.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    object.remove_prefix(slash + 1);
  }
  return out;
}

// ---- The table ----

base::Result<std::unique_ptr<httpStorageClient>> newHTTPStorageClient(const base::ContextPtr& ctx,
                                                                      std::span<const storageOptionPtr> opts) {
  settings s;
  for (const storageOptionPtr& o : opts) o->Apply(s);
  storageConfig config = newStorageConfig(s.clientOption);

  base::Result<builtClient> built = buildClient(ctx, s.clientOption, false);
  if (!built) return base::Fail(built.error());
  s.clientOption = built->opts;

  auto c = std::make_unique<httpStorageClient>();
  if (config.readStallTimeoutConfig) {
    const experimental::ReadStallTimeoutConfig& rs = *config.readStallTimeoutConfig;
    base::Result<std::shared_ptr<bucketDelayManager>> m =
        newBucketDelayManager(rs.TargetPercentile, getDynamicReadReqIncreaseRateFromEnv(),
                              getDynamicReadReqInitialTimeoutSecFromEnv(rs.Min), rs.Min, std::chrono::hours(1));
    if (!m) return base::Fail(base::Errorf("creating dynamic-delay: %w", m.error()));
    c->dynamicReadReqStallTimeout = std::move(*m);
  }
  c->creds = std::move(built->creds);
  c->hc = std::move(built->client.hc);
  c->raw = std::move(built->raw);
  c->xmlHost = std::move(built->xmlHost);
  c->scheme = std::move(built->scheme);
  c->settings_ = std::move(s);
  c->config = std::move(config);
  return c;
}

base::Error httpStorageClient::Close() {
  if (hc) hc->CloseIdleConnections();
  return base::Error();
}

base::Result<std::unique_ptr<MultiRangeDownloader>> httpStorageClient::NewMultiRangeDownloader(
    const base::ContextPtr&, newRangeReaderParams, std::span<const storageOptionPtr>) {
  return base::Fail(kErrMethodNotSupported);
}

namespace {

// One ranged read's request and what its reopens change in it.
struct rangeRead {
  // Kept here, so a reader outlives the client that opened it.
  std::shared_ptr<const http::Client> hc;
  std::shared_ptr<bucketDelayManager> delays;
  base::ContextPtr ctx;
  newRangeReaderParams params;
  settings s;
  // The XML request, or the JSON API call when `json` is set; `header()` is the one in use.
  http::Request req;
  std::optional<raw::ObjectsGetCall> json;
  // Whether the first request asks for gzip that this client decodes itself.
  bool clientDecodes = false;
  // Filled from the first answer: where the delivered bytes start, and where they end (-1:
  // unknown), so a reopen at the end gives the end of the stream instead of asking again.
  bool answered = false;
  std::int64_t startOffset = 0;
  std::int64_t end = -1;

  http::Header& header() { return json ? json->Header() : req.header; }

  base::Result<http::Response> download(const base::ContextPtr& actx) {
    if (json) return json->Context(actx).Download();
    setHeadersFromCtx(actx, req.header);
    const http::Request r = req.WithContext(actx);
    if (!delays) return hc->Do(r);
    return sendWithStallTimeout(actx, *hc, r, delays, params.bucket);
  }

  base::Result<http::Response> reopen(std::int64_t seen) {
    if (base::Error err = ctx->Err()) return base::Fail(err);
    std::int64_t start = params.offset + seen;
    if (answered) {
      start = startOffset + seen;
      if (end >= 0 && start >= end) {
        http::Response done;
        done.status_code = 206;
        done.body = emptyBody();
        return done;
      }
    }
    http::Header& h = header();
    if (params.length < 0 && start < 0) {
      h.Set("Range", base::Sprintf("bytes=%d", start));
    } else if (params.length < 0 && start > 0) {
      h.Set("Range", base::Sprintf("bytes=%d-", start));
    } else if (params.length > 0) {
      h.Set("Range", base::Sprintf("bytes=%d-%d", start, params.offset + params.length - 1));
    } else {
      h.Del("Range");
    }
    if (seen > 0 && !params.readCompressed) h.Del("Accept-Encoding");
    const Conditions* conds = params.conds ? &*params.conds : nullptr;
    if (json) {
      if (base::Error err = applyConds("NewReader", params.gen, conds, *json)) return base::Fail(err);
    } else {
      setConditionsHeaders(req.header, conds);
      if (params.gen >= 0) req.url.raw_query = base::Sprintf("generation=%d", params.gen);
    }

    std::optional<http::Response> last;
    base::Error err = run(
        ctx,
        [&](const base::ContextPtr& actx) -> base::Error {
          base::Result<http::Response> res = download(actx);
          if (!res) {
            if (const auto* api = base::As<transport::halvaneapi::Error>(res.error()); api && api->Code == 404) {
              return kErrObjectNotExist;
            }
            return res.error();
          }
          if (res->status_code == 404) {
            (void)res->body->Close();
            return kErrObjectNotExist;
          }
          if (res->status_code < 200 || res->status_code > 299) {
            base::Error apiErr = transport::halvaneapi::CheckMediaResponse(*res);
            (void)res->body->Close();
            return apiErr;
          }
          const bool transcoded = isDecompressiveTranscoding(*res);
          if (!transcoded && start > 0 && params.length != 0 && res->status_code != 206) {
            (void)res->body->Close();
            return base::Error("storage: partial request not satisfied");
          }
          if (clientDecodes && seen == 0) decodeGzipResponse(*res);
          if (transcoded && seen > 0) {
            if (base::Error skipErr = skip(*res->body, seen)) {
              (void)res->body->Close();
              return skipErr;
            }
          }
          if (params.gen < 0) {
            if (const std::string g = res->header.Get("X-Hlvn-Generation"); !g.empty()) {
              base::Result<std::int64_t> v = base::flag::ParseDecimal(g);
              if (!v) {
                (void)res->body->Close();
                return v.error();
              }
              params.gen = *v;
            }
          }
          last = std::move(*res);
          return base::Error();
        },
        s.retry.get(), true);
    if (err) return base::Fail(err);
    return std::move(*last);
  }

  // Reads and drops the first `n` bytes of a body; a body that ends sooner is cut short.
  static base::Error skip(http::Body& body, std::int64_t n) {
    std::vector<std::uint8_t> buf(32 * 1024);
    while (n > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, std::ssize(buf)));
      base::Result<std::size_t> got = body.Read(std::span(buf.data(), want));
      if (!got) {
        if (base::Is(got.error(), base::kErrEOF)) return base::kErrUnexpectedEOF;
        return got.error();
      }
      n -= static_cast<std::int64_t>(*got);
    }
    return base::Error();
  }
};

}  // namespace

base::Result<std::unique_ptr<objectReader>> httpStorageClient::NewRangeReader(const base::ContextPtr& ctx,
                                                                              newRangeReaderParams params,
                                                                              std::span<const storageOptionPtr> opts) {
  const base::ContextPtr sctx = transport::cloudlib::trace::StartSpan(ctx, spanName("httpStorageClient.NewRangeReader"));
  auto result = [&]() -> base::Result<std::unique_ptr<objectReader>> {
    std::optional<settings> s = callSettings(&settings_, opts);
    auto read = std::make_shared<rangeRead>();
    read->hc = hc;
    read->delays = dynamicReadReqStallTimeout;
    read->ctx = ctx;
    read->params = std::move(params);
    read->s = std::move(*s);

    if (config.useJSONforReads) {
      if (!raw) return base::Fail(base::Error("storage: the JSON API client is missing"));
      read->json.emplace(raw, read->params.bucket, read->params.object);
      read->json->Projection("full");
      if (!read->s.userProject.empty()) read->json->UserProject(read->s.userProject);
    } else {
      http::Request& req = read->req;
      req.method = read->params.length == 0 ? "HEAD" : "GET";
      req.url.scheme = scheme;
      req.url.host = xmlHost;
      if (base::Error err = req.url.SetPath(xmlObjectPath(read->params.bucket, read->params.object))) {
        return base::Fail(err);
      }
      if (!read->s.userProject.empty()) req.header.Set("X-Hlvn-User-Project", read->s.userProject);
    }
    http::Header& header = read->header();
    if (read->params.readCompressed) {
      header.Set("Accept-Encoding", "gzip");
    } else if (!read->json && read->params.offset == 0 && read->params.length < 0) {
      header.Set("Accept-Encoding", "gzip");
      read->clientDecodes = true;
    }
    if (base::Error err = setEncryptionHeaders(header, read->params.encryptionKey
                                                           ? std::optional<base::ByteView>(*read->params.encryptionKey)
                                                           : std::nullopt,
                                               false)) {
      return base::Fail(err);
    }

    base::Result<http::Response> res = read->reopen(0);
    if (!res) return base::Fail(res.error());
    const bool decompressed = res->uncompressed || uncompressedByServer(*res);
    base::Result<std::unique_ptr<objectReader>> r =
        parseReadResponse(std::move(*res), {.length = read->params.length, .gen = read->params.gen},
                          [read](std::int64_t seen) { return read->reopen(seen); });
    if (!r) return r;
    read->answered = true;
    read->startOffset = (*r)->Attrs().StartOffset;
    if ((*r)->Attrs().Size >= 0 && !decompressed) {
      read->end = (*r)->Attrs().Size;
      if (read->params.length > 0) read->end = std::min(read->end, read->params.offset + read->params.length);
    }
    return r;
  }();
  transport::cloudlib::trace::EndSpan(sctx, result ? base::Error() : result.error());
  return result;
}

}  // namespace cloud::storage
