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
using internal::contentRange;
using internal::decodeGzipResponse;
using internal::isDecompressiveTranscoding;
using internal::parseContentRange;
using internal::parseReadResponse;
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

// What one answer to a read delivers, in offsets of the object.
struct readWindow {
  // Bytes of a whole-object answer dropped to reach the first byte asked for.
  std::int64_t skip = 0;
  // The offset of the first byte delivered.
  std::int64_t start = 0;
  // One past the last byte the read delivers; -1 when only the body's end tells.
  std::int64_t end = -1;
  // The object's size as the answer gave it; -1 when it gave none.
  std::int64_t size = -1;
};

// One ranged read's request and what its reopens change in it. The first answer fixes the
// generation, the content coding and the bytes the read delivers; every reopen must continue
// exactly those bytes, and reopens are attempts of the read's one retry loop.
struct rangeRead {
  // Kept here, so a reader outlives the client that opened it.
  std::shared_ptr<const http::Client> hc;
  std::shared_ptr<bucketDelayManager> delays;
  base::ContextPtr ctx;
  newRangeReaderParams params;
  settings s;
  std::optional<attemptLoop> loop;
  // The XML request, or the JSON API call when `json` is set; `header()` is the one in use.
  http::Request req;
  std::optional<raw::ObjectsGetCall> json;
  // Whether the requests ask for gzip that this client decodes itself.
  bool clientDecodes = false;
  // Filled from the first answer.
  bool answered = false;
  std::string encoding;  // its Content-Encoding as it came
  readWindow first;
  // The bytes seen when the body last broke, to tell a reopen that made progress.
  std::int64_t seenAtReopen = 0;
  // The accepted answer of the last send and what it delivers.
  std::optional<http::Response> last;
  readWindow window;

  http::Header& header() { return json ? json->Header() : req.header; }

  base::Result<http::Response> download(const base::ContextPtr& actx) {
    if (json) return json->Context(actx).Download();
    // Each attempt sends its own copy, so no attempt's headers stay behind for the next one.
    http::Request r = req.WithContext(actx);
    setHeadersFromCtx(actx, r.header);
    if (!delays) return hc->Do(r);
    return sendWithStallTimeout(actx, *hc, r, delays, params.bucket);
  }

  // The body broke with `cause` after `seen` bytes: another answer from the first unseen byte,
  // as the retry policy allows.
  base::Result<http::Response> reopen(std::int64_t seen, const base::Error& cause) {
    if (seen > seenAtReopen) loop->restart();
    seenAtReopen = seen;
    if (base::Error err = loop->failed(ctx, cause)) return base::Fail(err);
    return send(seen);
  }

  base::Result<http::Response> send(std::int64_t seen) {
    if (base::Error err = ctx->Err()) return base::Fail(err);
    const std::int64_t start = answered ? first.start + seen : params.offset;
    http::Header& h = header();
    if (params.length < 0 && start < 0) {
      h.Set("Range", base::Sprintf("bytes=%d", start));
    } else if (params.length < 0 && start > 0) {
      h.Set("Range", base::Sprintf("bytes=%d-", start));
    } else if (params.length > 0) {
      const std::int64_t end = answered && first.end >= 0 ? first.end : params.offset + params.length;
      h.Set("Range", base::Sprintf("bytes=%d-%d", start, end - 1));
    } else {
      h.Del("Range");
    }
    const Conditions* conds = params.conds ? &*params.conds : nullptr;
    if (json) {
      if (base::Error err = applyConds("NewReader", params.gen, conds, *json)) return base::Fail(err);
    } else {
      if (base::Error err = setConditionsHeaders(req.header, conds)) return base::Fail(err);
      if (params.gen >= 0) req.url.raw_query = base::Sprintf("generation=%d", params.gen);
    }

    last.reset();
    base::Error err = loop->run(ctx, [&](const base::ContextPtr& actx) -> base::Error {
      base::Result<http::Response> res = download(actx);
      if (!res) {
        if (const auto* api = base::As<transport::halvaneapi::Error>(res.error()); api && api->Code == 404) {
          return kErrObjectNotExist;
        }
        return res.error();
      }
      auto refuse = [&res](base::Error e) {
        (void)res->body->Close();
        return e;
      };
      if (res->status_code == 404) return refuse(kErrObjectNotExist);
      if (res->status_code < 200 || res->status_code > 299) {
        base::Error apiErr = transport::halvaneapi::CheckMediaResponse(*res);
        return refuse(apiErr);
      }
      if (base::Error genErr = takeGeneration(*res)) return refuse(genErr);
      const std::string coding = res->header.Get("Content-Encoding");
      if (answered && coding != encoding) {
        return refuse(base::Errorf("storage: reopened read answered with Content-Encoding %q, the first answer had %q",
                                   coding, encoding));
      }
      const bool transcoded = isDecompressiveTranscoding(*res);
      if (clientDecodes) decodeGzipResponse(*res);
      base::Result<readWindow> w = delivers(*res, start, transcoded);
      if (!w) return refuse(w.error());
      if (w->skip > 0) {
        if (base::Error skipErr = skip(*res->body, w->skip)) return refuse(skipErr);
      }
      if (!answered) encoding = coding;
      window = *w;
      last = std::move(*res);
      return base::Error();
    });
    if (err) return base::Fail(err);
    return std::move(*last);
  }

  // Records the generation of the first answer; a later answer of another one is refused.
  base::Error takeGeneration(const http::Response& res) {
    const std::string g = res.header.Get("X-Hlvn-Generation");
    if (g.empty()) return {};
    base::Result<std::int64_t> v = base::flag::ParseDecimal(g);
    if (!v) return v.error();
    if (params.gen < 0) {
      params.gen = *v;
    } else if (*v != params.gen) {
      return base::Errorf("storage: read of generation %d answered with generation %d", params.gen, *v);
    }
    return {};
  }

  // What answer `res` to a request from byte `start` (negative: the last -start bytes) delivers,
  // or why it does not continue the read: a partial answer must start at `start` and end within
  // the bytes asked for (and, after the first answer, within what that one announced, for an
  // object of the same size); a whole answer serves only a read from byte 0 or one whose range
  // the service ignores for a transcoded object, whose bytes up to `start` are then dropped.
  base::Result<readWindow> delivers(const http::Response& res, std::int64_t start, bool transcoded) const {
    if (params.length == 0) return readWindow{.end = 0};
    const std::int64_t askedEnd = answered ? first.end : params.length > 0 ? params.offset + params.length : -1;
    if (res.status_code == 206) {
      const std::string header = res.header.Get("Content-Range");
      base::Result<contentRange> cr = parseContentRange(header);
      if (!cr) return base::Fail(cr.error());
      const std::int64_t wantFirst = start >= 0 ? start : std::max<std::int64_t>(0, cr->total + start);
      const bool fits = cr->hasRange && cr->first == wantFirst && cr->first <= cr->last && cr->last < cr->total &&
                        (askedEnd < 0 || cr->last < askedEnd) && (!answered || first.size < 0 || cr->total == first.size);
      if (!fits) return base::Fail(base::Errorf("storage: read from byte %d answered with Content-Range %q", start, header));
      return readWindow{.start = cr->first, .end = cr->last + 1, .size = cr->total};
    }
    // The whole object from byte 0, of this length when known.
    const std::int64_t whole = res.content_length;
    readWindow w{.end = whole, .size = whole};
    if (start > 0) {
      if (!transcoded) return base::Fail(base::Error("storage: partial request not satisfied"));
      w.skip = start;
    } else if (start < 0 && !(whole >= 0 && whole <= -start)) {
      if (!transcoded || whole < 0) return base::Fail(base::Error("storage: partial request not satisfied"));
      w.skip = whole + start;
    }
    w.start = w.skip;
    if (askedEnd >= 0) w.end = whole >= 0 ? std::min(whole, askedEnd) : askedEnd;
    return w;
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
    read->loop.emplace(read->s.retry.get(), true);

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

    base::Result<http::Response> res = read->send(0);
    if (!res) return base::Fail(res.error());
    const readWindow w = read->window;
    base::Result<std::unique_ptr<objectReader>> r = parseReadResponse(
        std::move(*res),
        {.length = read->params.length,
         .gen = read->params.gen,
         .skipped = w.skip,
         .limit = w.end >= 0 ? w.end - w.start : -1},
        [read](std::int64_t seen, const base::Error& cause) { return read->reopen(seen, cause); });
    if (!r) return r;
    read->answered = true;
    read->first = w;
    return r;
  }();
  transport::cloudlib::trace::EndSpan(sctx, result ? base::Error() : result.error());
  return result;
}

}  // namespace cloud::storage
