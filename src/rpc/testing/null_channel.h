// NullChannel: a client channel for tests and fuzz targets that make backend connections without
// a real channel. Its lock is a plain mutex that never refuses, every report is dropped, and the
// dial reads the plain TCP dial, QoS class 0, no PSP, no failure-detection delay, no estimator
// ceiling, no balancer options and no options reports. A test that looks at some report derives
// from it and overrides that operation only. Never linked into the tool.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "rpc/conn/netaddrconn.h"

namespace rpc::testing {

class NullChannel : public ncChannel {
 public:
  explicit NullChannel(std::string target = "backend.example:443");

  bool lock() override;
  void unlock() override;
  std::string target() const override { return target_; }
  void eventTrace(std::string_view) override {}
  bool addressEntryIs(const std::string&, const netAddrConn*) override { return true; }
  void disconnect(const std::string&, bool) override {}
  void removeDraining(const std::string&) override {}
  NetDialFunc dialFunc() const override { return {}; }
  std::uint8_t qos() const override { return 0; }
  bool allowPSP() const override { return false; }
  base::Duration requestedFDD() const override { return {}; }
  std::uint64_t maxBdpEstimate() const override { return 0; }
  ClientChannelOptionSetter* optionSetter() override { return nullptr; }
  optionsChannel* optionsReports() override { return nullptr; }
  void setNextProtocol(std::string) override {}
  void up(const netAddrConn*) override {}

 private:
  const std::string target_;
  std::mutex lockMu_;  // the channel's lock (lock/unlock)
};

}  // namespace rpc::testing
