/*
 * Pins the exact bytes that Pack produces, and the values, errors and read position that UnpackBuf
 * leaves behind. Inner and Outer form a nested record with a scalar, a length-prefixed string and
 * a pointer, so that one value passes through several branches of the walk. Messages are compared
 * word for word, so rewording an error in the packer breaks these tests.
 */
#include "tpm/tpmutil/pack.h"

#include <gtest/gtest.h>

#include <string>

namespace tpm::tpmutil {
namespace {

struct Inner {
  std::uint32_t value = 0;
  // `self` is deduced as const when packing and as mutable when unpacking, so one Fields serves
  // both directions.
  static auto Fields(auto& self) { return std::tie(self.value); }
};

struct Outer {
  std::uint16_t number = 0;
  U16Bytes bytes;
  Inner* inner = nullptr;
  static auto Fields(auto& self) { return std::tie(self.number, self.bytes, self.inner); }
};

base::Bytes Hex(std::initializer_list<std::uint8_t> b) { return base::Bytes(b); }

TEST(PackTest, WritesFieldsBigEndianOneAfterAnother) {
  auto out = Pack(std::uint16_t{16}, std::uint32_t{7}, U16Bytes{0xAB, 0xCD});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, Hex({0x00, 0x10, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0xAB, 0xCD}));

  auto scalars = Pack(true, std::int8_t{-1}, std::uint64_t{0x0102030405060708}, Tag{0x8018},
                      Handle{0x81000001}, std::array<std::uint16_t, 2>{1, 2}, RawBytes{9, 8});
  ASSERT_TRUE(scalars);
  EXPECT_EQ(*scalars, Hex({0x01, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0x18, 0x81, 0, 0, 1, 0, 1,
                           0, 2, 9, 8}));
}

TEST(PackTest, EmptyU16BytesIsTwoZeroBytes) {
  auto out = Pack(U16Bytes{});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Hex({0, 0}));

  base::Bytes in = {0, 0, 0x55};
  Reader r(in);
  // The old contents must go: a length of 0 replaces {1, 2, 3} with nothing, and the 0x55 behind
  // it stays unread.
  U16Bytes got{1, 2, 3};
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here expects success.
  EXPECT_FALSE(UnpackBuf(r, &got));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(r.Remaining(), 1u);
}

TEST(PackTest, RecordsInlineTheirReferences) {
  Inner inner{0xDEADBEEF};
  Outer outer{0x0102, U16Bytes{0xAA}, &inner};
  auto out = Pack(outer);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, Hex({0x01, 0x02, 0x00, 0x01, 0xAA, 0xDE, 0xAD, 0xBE, 0xEF}));

  Inner got_inner;
  // Decoding allocates nothing for a pointer field, so `inner` must point at storage beforehand.
  Outer got{0, {}, &got_inner};
  Reader r(*out);
  ASSERT_FALSE(UnpackBuf(r, &got));
  EXPECT_EQ(got.number, 0x0102);
  EXPECT_EQ(got.bytes, U16Bytes{0xAA});
  EXPECT_EQ(got_inner.value, 0xDEADBEEF);
}

TEST(PackTest, NullReferencesAreRefused) {
  Outer outer{1, {}, nullptr};
  auto out = Pack(std::uint8_t{1}, outer);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "cannot pack nil " + TypeName<Inner*>());

  const U16Bytes* none = nullptr;
  auto self = Pack(none);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message(),
            "cannot call TPMMarshal on a nil pointer of type " + TypeName<const U16Bytes*>());

  // The first two bytes fill `number` and the next two give an empty `bytes`, so decoding gets as
  // far as the null `inner` before it fails.
  base::Bytes in = {0, 1, 0, 0};
  Reader r(in);
  EXPECT_EQ(UnpackBuf(r, &outer).message(), "cannot unpack nil " + TypeName<Inner*>());
}

TEST(PackTest, HandleListsDecodeButDoNotEncode) {
  auto out = Pack(std::vector<Handle>{Handle{1}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "TPMMarhsal on []Handle is not supported yet");

  base::Bytes in = {0, 2, 0x80, 0, 0, 1, 0x40, 0, 0, 7};
  Reader r(in);
  std::vector<Handle> handles;
  ASSERT_FALSE(UnpackBuf(r, &handles));
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(HandleValue(handles[0]), 0x80000001u);
  EXPECT_EQ(HandleValue(handles[1]), 0x40000007u);

  base::Bytes huge = {0xFF, 0xFF, 0, 0, 0, 1};  // a count far beyond the bytes present
  Reader hr(huge);
  EXPECT_EQ(UnpackBuf(hr, &handles).message(), "unexpected EOF");
}

TEST(UnpackBufTest, EndOfDataErrors) {
  struct Case {
    base::Bytes in;
    std::string want;
  };
  // A length of 5 with two bytes behind it ends inside the value, but with none behind it Take
  // finds nothing left and reports plain EOF. The length field itself splits the same way: one
  // byte or none.
  const Case cases[] = {
      {{0x00, 0x05, 0x41, 0x42}, "unexpected EOF"},
      {{0x00, 0x05}, "EOF"},
      {{0x00}, "unexpected EOF"},
      {{}, "EOF"},
  };
  for (const Case& c : cases) {
    Reader r(c.in);
    U16Bytes got;
    EXPECT_EQ(UnpackBuf(r, &got).message(), c.want) << base::HexEncode(c.in);
  }

  base::Bytes three = {0, 1, 2};
  Reader r(three);
  std::uint16_t a = 0;
  std::uint32_t b = 0;
  base::Error err = UnpackBuf(r, &a, &b);
  EXPECT_EQ(err.message(), "unexpected EOF");
  EXPECT_TRUE(base::Is(err, kUnexpectedEOF));
  EXPECT_EQ(a, 1);  // filled before the error
}

TEST(UnpackBufTest, RefusesNonPointersAndNullPointers) {
  base::Bytes in = {0, 1};
  Reader r(in);
  std::uint16_t value = 0;
  EXPECT_EQ(UnpackBuf(r, value).message(), "non-pointer value \"uint16\" passed to UnpackBuf");
  std::uint16_t* null = nullptr;
  EXPECT_EQ(UnpackBuf(r, null).message(), "nil pointer passed to UnpackBuf");
  EXPECT_EQ(r.Remaining(), 2u);
}

TEST(UnpackBufTest, LeavesTrailingBytesUnread) {
  base::Bytes in = {0x12, 0x34, 0x56, 0x00, 0x01, 0xEE, 0x77, 0x88};
  Reader r(in);
  std::uint16_t a = 0;
  std::uint8_t b = 0;
  U16Bytes c;
  // The size of 1 makes `raw` take 0x77 alone and leaves 0x88 in the reader.
  RawBytes raw(1);
  ASSERT_FALSE(UnpackBuf(r, &a, &b, &c, &raw));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x56);
  EXPECT_EQ(c, U16Bytes{0xEE});
  EXPECT_EQ(raw, RawBytes{0x77});
  EXPECT_EQ(r.Remaining(), 1u);
}

TEST(PackTest, RefusesU16BytesLongerThanItsLengthField) {
  // One byte over the limit: cast to 16 bits, 0x10000 would become a length of 0.
  U16Bytes big(0x10000, 0);
  auto out = Pack(big);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "U16Bytes of 65536 bytes is longer than 65535");
  EXPECT_TRUE(Pack(U16Bytes(0xFFFF, 0)));
}

}  // namespace
}  // namespace tpm::tpmutil
