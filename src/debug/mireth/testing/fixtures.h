// For tests of the debug-log span: fixtures built by the real tools from text (protoc for the
// wire forms, basenc for URL-safe base64), and a recording client adapter.
//
// Test code. The helpers fail the running test when a tool fails; the adapter may be used from
// several threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status/proto/message_set.pb.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/proto/core.pb.h"

namespace debug::mireth::testing {

// `protoc --encode=<type>` of the text form, over the debug-log and status schemas.
std::string Encode(std::string_view type, std::string_view text);
// `protoc --decode=<type>` of the bytes, and `protoc --decode_raw`.
std::string Decode(std::string_view type, std::string_view bytes);
std::string DecodeRaw(std::string_view bytes);
// `basenc --base64url` of the bytes, the padding and line ends removed.
std::string Base64URL(std::string_view bytes);
// The bytes as a text-format string literal (octal escapes), for text that embeds them.
std::string TextBytes(std::string_view bytes);
// The text form, inside a message set, of a mireth.RequestExtensionProto with this token and
// token format.
std::string RequestExtensionText(std::string_view token, int format);
// A side channel parsed from the encoding of a proto2.bridge.MessageSet's text form.
proto2::bridge::MessageSet SideChannel(std::string_view text);

// Records the entries it is given; InitOk fails while fail_init is set.
class RecordingAdapter final : public clientadapter::ClientAdapter {
 public:
  explicit RecordingAdapter(std::string system) : system_(std::move(system)) {}
  base::Error InitOk() override;
  base::Error Log(const ::mireth::core::MirethEntry& entry) override;
  std::string SystemName() override { return system_; }

  std::vector<::mireth::core::MirethEntry> Entries() const;
  void Clear();
  std::atomic<bool> fail_init{false};

 private:
  const std::string system_;
  mutable std::mutex mu_;
  std::vector<::mireth::core::MirethEntry> entries_;
};

// Registers a constructor handing out one RecordingAdapter under `name` for the life of the
// instance, then removes the name.
class ScopedRecordingAdapter {
 public:
  ScopedRecordingAdapter(std::string_view name, std::string system);
  ~ScopedRecordingAdapter();
  ScopedRecordingAdapter(const ScopedRecordingAdapter&) = delete;
  ScopedRecordingAdapter& operator=(const ScopedRecordingAdapter&) = delete;

  RecordingAdapter& operator*() const { return *adapter_; }
  RecordingAdapter* operator->() const { return adapter_.get(); }

 private:
  std::string name_;
  std::shared_ptr<RecordingAdapter> adapter_;
};

}  // namespace debug::mireth::testing
