// Transport telemetry: what the transports below Invoke saw of a call (server address and port,
// HTTP status), the classification of a call's outcome, and the call-duration measurement that
// Invoke records with the feature METRICS when a client has a metric.
//
// A TransportTelemetryData belongs to one invocation: its transport writes it from the thread
// that runs the attempt and recordMetric reads it after the last attempt, so it has no lock.
// The rest are pure functions; histograms of the telemetry API may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cloud/platform/telemetry/telemetry.h"
#include "cloud/transport/hurm/call_option.h"

namespace cloud::transport::hurm {

// Filled by a transport during a call; empty or 0 means not reported.
class TransportTelemetryData {
 public:
  void SetServerAddress(std::string host) { serverAddress_ = std::move(host); }
  void SetServerPort(std::int64_t port) { serverPort_ = port; }
  void SetHTTPStatusCode(std::int64_t code) { httpStatusCode_ = code; }
  const std::string& ServerAddress() const { return serverAddress_; }
  std::int64_t ServerPort() const { return serverPort_; }
  std::int64_t HTTPStatusCode() const { return httpStatusCode_; }

 private:
  std::string serverAddress_;  // the host, without port
  std::int64_t serverPort_ = 0;
  std::int64_t httpStatusCode_ = 0;
};

// A context that carries `data` for the transport of the call in progress.
base::ContextPtr InjectTransportTelemetry(base::ContextPtr ctx, std::shared_ptr<TransportTelemetryData> data);
// The record `ctx` carries, or null.
std::shared_ptr<TransportTelemetryData> ExtractTransportTelemetry(const base::ContextPtr& ctx);

struct ClientMetricsData {
  // The call-duration histogram, in seconds; null records nothing.
  std::shared_ptr<platform::telemetry::Float64Histogram> duration;
  // The client's attributes, added to every measurement.
  std::vector<platform::telemetry::Attribute> attr;
};

// The call-duration metric of one client.
class ClientMetrics {
 public:
  explicit ClientMetrics(std::function<ClientMetricsData()> get) : get_(std::move(get)) {}
  bool has_get() const { return static_cast<bool>(get_); }
  // REQUIRES: has_get().
  std::shared_ptr<platform::telemetry::Float64Histogram> durationHistogram() const { return get_().duration; }
  std::vector<platform::telemetry::Attribute> attributes() const { return get_().attr; }

 private:
  std::function<ClientMetricsData()> get_;
};

// How a call ended, as the telemetry reports it.
struct TelemetryErrorInfo {
  std::string ErrorType;
  std::string StatusCode;  // the name of a gRPC code ("OK", "UNAVAILABLE", ...)
  std::string StatusMessage;
  std::string ErrorDomain;
  std::optional<std::map<std::string, std::string>> ErrorMetadata;
};

// The classification of `err` (empty: "OK" and nothing else) in the call's context:
//   - the status code is the name of the gRPC status the error carries, else of the status of
//     a context error (CANCELED, DEADLINE_EXCEEDED; UNKNOWN for any other error);
//   - the error type is "CLIENT_TIMEOUT" or "CLIENT_CANCELLED" when the context itself has
//     ended so, else the status code name for a status other than UNKNOWN and INTERNAL, else
//     the name of the error's kind (ErrorTypeName);
//   - for an API error, its ErrorInfo reason (or HTTP status code) is the error type, its
//     message the status message, and its ErrorInfo domain and metadata are given.
TelemetryErrorInfo ExtractTelemetryErrorInfo(const base::ContextPtr& ctx, const base::Error& err);

// "OK", "CANCELED", ... "UNAUTHENTICATED"; "UNKNOWN" outside 0 to 16.
std::string grpcCodeToStatusString(int code);

// Records one measurement of `elapsed` (in seconds) in the settings' call-duration histogram,
// with the client's attributes, what the context's TransportTelemetryData reported
// ("server.address", "server.port", "http.response.status_code"), "error.type",
// "rpc.response.status_code" and the context's telemetry values "rpc_method" and
// "url_template" (as "rpc.method" and "url.template"). Nothing without a metric or histogram.
// The recording is not cut short by the end of `ctx`.
void recordMetric(const base::ContextPtr& ctx, base::Duration elapsed, const base::Error& err,
                  const CallSettings& settings);

}  // namespace cloud::transport::hurm
