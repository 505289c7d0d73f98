// For tests: messages written in the protocol-buffer text form, as fixtures and expectations.
#pragma once

#include <optional>
#include <string>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

namespace privacy::testing {

// The message of type M that `text` gives; none for a null `text`. A text that does not parse
// fails the calling test.
template <class M>
std::optional<M> MessageFromText(const char* text) {
  if (text == nullptr) return std::nullopt;
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// The one-line text form of `text` read as an M, for comparing with a result's.
template <class M>
std::string CanonicalText(const char* text) {
  return MessageFromText<M>(text).value_or(M()).ShortDebugString();
}

}  // namespace privacy::testing
