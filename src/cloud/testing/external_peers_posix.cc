// nghttpd on POSIX: it prints nothing when it is ready, so its port is read from the listening
// socket among its descriptors (/proc).
#include "cloud/testing/external_peers.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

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

}  // namespace cloud::testing
