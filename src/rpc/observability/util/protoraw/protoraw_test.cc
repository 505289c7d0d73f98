/*
 * Checks that raw messages keep and return their bytes untouched, that the text form falls back to
 * a quoted string when the bytes are not valid wire format, and that the descriptor is a single
 * empty type outside the generated pool. The fatal calls run as death tests, each in a child
 * process that sets up logging first.
 */
#include "rpc/observability/util/protoraw/protoraw.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/duration.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "base/log/init.h"

namespace rpc::observability::util::protoraw {
namespace {

base::Bytes ProtorawBytes(std::string_view bytes) { return base::ToBytes(bytes); }

TEST(ProtorawTest, WireFormIsTheStoredBytesUnchanged) {
  Message m;
  m.ParseFrom(ProtorawBytes("\x08\x01"));
  EXPECT_EQ(m.Bytes().size(), 2u);
  EXPECT_EQ(m.SerializeAsString(), "\x08\x01");
  m.MergeFrom(Message(ProtorawBytes("\x10\x02")));
  EXPECT_EQ(m.SerializeAsString(), "\x08\x01\x10\x02");
  EXPECT_EQ(m.ByteSizeLong(), 4u);

  // Bytes that are no wire format are kept and written all the same; parsing replaces them.
  m.ParseFrom(ProtorawBytes(std::string_view("\xFF\x00\x0C", 3)));
  // The explicit length keeps the zero byte and what follows it, where a plain C string would end.
  EXPECT_EQ(m.SerializeAsString(), std::string_view("\xFF\x00\x0C", 3));
  EXPECT_TRUE(m.IsInitialized());
  m.Reset();
  EXPECT_EQ(m.SerializeAsString(), "");
}

TEST(ProtorawTest, StringShowsFieldsOrQuotesTheBytes) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // A tag is the field number times 8 plus the wire type: 0x08 is field 1 as a varint, 0x12 field
  // 2 as length-delimited. Some literals are split before their letters, because a hex escape
  // would swallow a, b and c as further digits.
  const Case cases[] = {
      {"", ""},
      {"\x08\x01", "1: 1"},
      {"\x08\x01\x10\x02", "1: 1 2: 2"},
      {"\x0B\x08\x01\x0C", "1 { 1: 1 }"},                 // a group
      {"\x12\x03" "abc", "2: \"abc\""},                   // length-delimited, no message inside
      {std::string("\xFF\x00", 2), "\"\\xff\\x00\""},     // a tag past the last byte
      {"\x08", "\"\\b\""},                                 // a varint cut short
      {std::string("\x00", 1), "\"\\x00\""},              // field number 0
      {"\x0C", "\"\\f\""},                                 // a group's end without its start
      {"\x0B\x08\x01", "\"\\v\\b\\x01\""},                 // a group never ended
      {"\x12\x05" "ab", "\"\\x12\\x05ab\""},               // a length past the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message(base::ToBytes(c.raw)).String(), c.text) << base::Quote(c.raw);
  }
}

TEST(ProtorawTest, DescriptorIsOneFieldlessProto2Message) {
  Init();
  const google::protobuf::Descriptor* d = Message::Descriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name(), "Message");
  EXPECT_EQ(d->field_count(), 0);
  EXPECT_EQ(d->oneof_decl_count(), 0);
  EXPECT_EQ(d->file()->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_NE(d->file()->package(), "");
  EXPECT_EQ(google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(d->full_name()), nullptr);
  // An equal pointer shows that a later call returns the same descriptor and builds no second one.
  EXPECT_EQ(Message::Descriptor(), d);
}

TEST(ProtorawDeathTest, NamingAFieldEndsTheProcess) {
  // A real field of another message type, so the calls get a valid pointer and still must end the
  // process.
  const google::protobuf::FieldDescriptor* field =
      google::protobuf::Duration::descriptor()->FindFieldByName("seconds");
  Message m(ProtorawBytes("\x08\x01"));
  const std::function<void()> field_ops[] = {
      [&] { m.Has(field); },          [&] { m.Clear(field); },   [&] { m.Get(field); },
      [&] { m.Set(field, m.Bytes()); }, [&] { m.Mutable(field); }, [&] { m.NewField(field); },
  };
  // Logging is set up inside the statement, so it happens in the child process. The parentheses
  // keep the comma from splitting the macro's arguments.
  for (const auto& op : field_ops) EXPECT_DEATH((base::log::Init(), op()), "invalid field descriptor");
  EXPECT_DEATH((base::log::Init(), m.WhichOneof(nullptr)), "invalid oneof descriptor");
}

}  // namespace
}  // namespace rpc::observability::util::protoraw
