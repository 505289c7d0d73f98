// A writer process for the tests of processes sharing one record directory: runs the file
// writer on the configuration given, writes COUNT trace records whose global_id is ID (the
// framing's process id is ID too) and whose names are NAME_BYTES bytes long (default 0),
// flushes, prints "ready" and keeps its file until its standard input ends. Given
// FILE_SIZE_LIMIT, the process may not write past that many bytes of any file (LimitFileSize; not
// on Windows): a write across it takes the bytes up to it, and the next fails with EFBIG, as on a
// file system that runs out of room.
//
//   record_writer CONFIG ID COUNT [NAME_BYTES [FILE_SIZE_LIMIT]]
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "debug/tracesink/file_writer.h"
#include "debug/tracesink/framing.h"
#include "debug/tracesink/sink.h"
#include "debug/tracesink/testdata/record_writer_limit.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::cerr << "usage: record_writer CONFIG ID COUNT [NAME_BYTES [FILE_SIZE_LIMIT]]\n";
    return 2;
  }
  const std::string config = argv[1];
  const std::uint64_t id = std::stoull(argv[2]);
  const int count = std::stoi(argv[3]);
  const std::size_t name_bytes = argc > 4 ? std::stoull(argv[4]) : 0;
  if (argc > 5 && !debug::tracesink::testdata::LimitFileSize(std::stoull(argv[5]))) {
    std::cerr << "record_writer: cannot limit the file size\n";
    return 1;
  }

  debug::tracesink::Sink sink({.process_id = [id] { return id; }});
  host::processinfo::ProcessInfo process;
  process.set_process_id(id);
  auto framed = debug::tracesink::FrameProcessInfo(process, base::RealClock()->Now(), id);
  if (!framed) return 1;
  auto writer = std::make_shared<debug::tracesink::FileWriter>(sink, *framed, [config] { return config; });
  sink.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
  for (int i = 0; i < count; ++i) {
    debug::tracesink::TraceRecord record;
    record.set_rpc_id(static_cast<std::uint64_t>(i) + 1);
    record.set_global_id(id);
    record.set_name(std::string(name_bytes, 'n'));
    sink.Write(record);
  }
  sink.Flush();
  std::cout << "ready" << std::endl;
  std::string rest;
  std::getline(std::cin, rest);
  sink.Stop();
  return 0;
}
