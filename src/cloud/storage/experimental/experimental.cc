/*
 * Wraps each setting in a function that writes one field of storageConfig; newStorageConfig finds
 * these options by dynamic_cast and runs them in list order, so a later option for the same field
 * wins.
 */
#include "cloud/storage/experimental/experimental.h"

#include <functional>
#include <utility>

#include "cloud/storage/http_client.h"

namespace cloud::storage::experimental {
namespace {

class configOption final : public storageClientOption {
 public:
  explicit configOption(std::function<void(storageConfig&)> apply) : apply_(std::move(apply)) {}
  void ApplyStorageOpt(storageConfig& config) const override { apply_(config); }

 private:
  std::function<void(storageConfig&)> apply_;
};

transport::option::ClientOptionPtr Make(std::function<void(storageConfig&)> apply) {
  return std::make_shared<const configOption>(std::move(apply));
}

}  // namespace

transport::option::ClientOptionPtr WithReadStallTimeout(ReadStallTimeoutConfig* config) {
  // Only an exact zero counts as unset, so a TargetPercentile of 0 cannot be asked for here.
  if (config->Min == std::chrono::nanoseconds::zero()) config->Min = std::chrono::milliseconds(500);
  if (config->TargetPercentile == 0) config->TargetPercentile = 0.99;
  // The copy is taken after the defaults are filled in, so the caller may change or free its
  // struct afterwards without touching the option.
  auto copy = std::make_shared<const ReadStallTimeoutConfig>(*config);
  return Make([copy](storageConfig& c) { c.readStallTimeoutConfig = copy; });
}

transport::option::ClientOptionPtr WithMetricInterval(std::chrono::nanoseconds interval) {
  return Make([interval](storageConfig& c) { c.metricInterval = interval; });
}

transport::option::ClientOptionPtr WithMetricExporter(std::shared_ptr<const void> exporter) {
  return Make([exporter](storageConfig& c) { c.metricExporter = exporter; });
}

transport::option::ClientOptionPtr WithGRPCBidiReads() {
  return Make([](storageConfig& c) { c.grpcBidiReads = true; });
}

}  // namespace cloud::storage::experimental
