// RpcClient: calls to the signer over its standard input and output in the framing of codec.h.
//
// Any number of threads may call at once: requests are written whole one at a time, and one
// reader thread matches each answer to its call by sequence number, so the signer may answer in
// any order. When the signer's output ends or breaks, every waiting call fails with that error
// and later calls fail with kErrShutdown. A call waits for its answer only until its context
// ends; an answer that comes later is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/process/process.h"

namespace cloud::auth::certsigner::client::internal {

inline constexpr base::Sentinel kErrShutdown{"connection is shut down"};

class RpcClient {
 public:
  // Talks over `conn`, which must outlive this client; starts the reader thread.
  explicit RpcClient(platform::process::DuplexChild& conn);
  // REQUIRES: Close has returned.
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends `method` with `body` (one encoded record) and waits for the answer: its body record's
  // contents, the signer's error text as an error, the failure of the stream, or the context's
  // error when it ends first.
  base::Result<std::string> Call(const base::ContextPtr& ctx, std::string_view method, const std::string& body);

  // Fails the calls still waiting and later ones with kErrShutdown, waits for the reader thread
  // and closes the connection, giving the connection's error.
  // REQUIRES: the signer's output ends (it has exited), so that the reader thread can end.
  base::Error Close();

 private:
  struct Pending {
    std::string method;
    bool done = false;
    base::Error err;
    std::string body;
  };

  void ReadLoop();
  // Ends every waiting call with `err` and makes the client refuse new calls. REQUIRES: mu_.
  void FailAll(const base::Error& err);

  platform::process::DuplexChild& conn_;
  std::mutex write_mu_;  // one request is written at a time; guards conn_'s writing end
  bool conn_closed_ = false;  // guarded by write_mu_

  std::mutex mu_;
  std::condition_variable answered_;
  std::uint64_t next_seq_ = 0;                 // guarded by mu_
  std::map<std::uint64_t, Pending*> pending_;  // guarded by mu_
  bool shutdown_ = false;                      // guarded by mu_
  std::thread reader_;
};

}  // namespace cloud::auth::certsigner::client::internal
