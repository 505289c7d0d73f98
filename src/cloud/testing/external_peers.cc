#include "cloud/testing/external_peers.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "cloud/testing/local_ca.h"

namespace cloud::testing {
namespace {

// The TCP port that process `pid` listens on, from its socket descriptors and /proc/net/tcp;
// 0 while it listens on none.
int ListeningPort(pid_t pid) {
  std::set<std::string> inodes;
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fd_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char target[256];
      ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string t(target, static_cast<std::size_t>(n));
      if (t.starts_with("socket:[")) inodes.insert(t.substr(8, t.size() - 9));
    }
    closedir(d);
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode) > 0) return static_cast<int>(std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16));
  }
  return 0;
}

}  // namespace

base::Result<ExternalPeer> StartNghttpd(const std::string& docroot) {
  const LocalCA& ca = TestCA();
  auto child = e2e::Child::Start({"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", docroot, "0", ca.server_key, ca.server_cert}, "");
  if (!child) return base::Fail(child.error());
  ExternalPeer peer;
  peer.child = std::move(*child);
  // nghttpd prints nothing when it is ready; its listening socket tells.
  for (int i = 0; i < 3000 && peer.port == 0; ++i) {
    peer.port = ListeningPort(peer.child->pid());
    if (peer.port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (peer.port == 0) return base::Fail(base::Error("nghttpd is not listening after 30 seconds"));
  return peer;
}

namespace {

// Starts `argv` and waits for s_server's "ACCEPT 127.0.0.1:<port>".
base::Result<ExternalPeer> StartAccepting(const std::vector<std::string>& argv) {
  auto child = e2e::Child::Start(argv, "");
  if (!child) return base::Fail(child.error());
  ExternalPeer peer;
  peer.child = std::move(*child);
  // "ACCEPT 127.0.0.1:<port>" once it listens.
  while (true) {
    auto line = peer.child->AwaitLine(std::chrono::seconds(30));
    if (!line) return base::Fail(base::Errorf("s_server did not start: %w", line.error()));
    if (line->starts_with("ACCEPT ")) {
      peer.port = std::atoi(line->substr(line->rfind(':') + 1).c_str());
      return peer;
    }
  }
}

// s_server on the TestCA server certificate.
std::vector<std::string> SServerArgs() {
  const LocalCA& ca = TestCA();
  return {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", ca.server_cert,
          "-key", ca.server_key, "-CAfile", ca.ca_cert};
}

}  // namespace

base::Result<ExternalPeer> StartSServer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = SServerArgs();
  argv.push_back("-www");
  argv.insert(argv.end(), args.begin(), args.end());
  return StartAccepting(argv);
}

base::Result<ExternalPeer> StartEchoSServer(const std::vector<std::string>& args) {
  // A shell keeps s_server's input open: the pipe's writer lives as long as the group.
  std::string command = "sleep 86400 | exec";
  std::vector<std::string> argv = SServerArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& arg : argv) command += " '" + arg + "'";
  // Its errors ("ERROR" and the reason) go to standard error: merged, they keep their place.
  return StartAccepting({"/bin/sh", "-c", command + " 2>&1"});
}

}  // namespace cloud::testing
