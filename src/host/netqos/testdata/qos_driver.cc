// A program for the netqos tests: declares the option "qos" holding a class, parses its command
// line and prints the class it got with its traffic class.
#include <any>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/flag/flag.h"
#include "host/netqos/netqos.h"

int main(int argc, char** argv) {
  base::flag::Init(std::vector<std::string>(argv, argv + argc));
  auto qos = std::make_shared<host::netqos::ClassFlag>(host::netqos::AF1);
  base::flag::Var(qos, base::flag::kMainDeclarer, "qos", "network QoS class of the calls");
  base::flag::Parse();
  const auto held = std::any_cast<host::netqos::Class>(base::flag::Lookup("qos")->value->Get());
  std::printf("qos=%s traffic_class=%d\n", held.String().c_str(), static_cast<int>(held.TrafficClass()));
  base::Exit(0);
}
