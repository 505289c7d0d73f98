// CompanionWriter: the writer task of the companion path. It gathers queued records into one
// batch and sends it through the companion transport once the batch holds more than 10,240
// bytes, every second, and on demand. The transport is set up on the first batch, and the
// process record is sent ahead of everything else; a transport that cannot be made or that
// refuses the process record disables the path for good (batches are then discarded).
//
// Run is the task's body; everything else is private to the task's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include "debug/tracesink/sink.h"
#include "debug/tracesink/tovrask_log_entry.pb.h"
#include "debug/tracesink/tracesink.h"
#include "host/processinfo/processinfo.pb.h"

namespace debug::tracesink {

class CompanionWriter {
 public:
  // `process_record` is the framed form of `process`. REQUIRES: `sink` outlives Run.
  CompanionWriter(Sink& sink, std::string process_record, host::processinfo::ProcessInfo process,
                  TransportConstructor constructor);
  ~CompanionWriter();

  // The task: returns once `stop` is triggered.
  void Run(const std::stop_token& stop);

 private:
  void Add(std::string record);
  void SendBatch();
  void SetUpTransport();

  Sink& sink_;
  const std::string process_record_;
  const host::processinfo::ProcessInfo process_;
  const TransportConstructor constructor_;
  perftools::tracing::TovraskLogEntry entry_;
  std::size_t bytes_ = 0;
  bool set_up_ = false;
  std::unique_ptr<Transport> transport_;
};

}  // namespace debug::tracesink
