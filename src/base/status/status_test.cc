/*
 * Tests statuses from construction through text, canonical mapping, extensions and equality to the
 * wire form, then the space registry. Most tests are tables of statuses with expected results,
 * using the generic space and a test space named TEST. Two kinds of process-wide state are shared
 * between tests: the registry, where a name can be added once, and the stack-trace option, which
 * the tests that turn it on also turn off again. A base::Error or base::Result is tested as a bool
 * here: a true Error is a failure, a true Result is a success.
 */
#include "base/status/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/flag/flag.h"
#include "base/protolegacyextension/protolegacyextension.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/status/proto/status.pb.h"
#include "base/status/testdata/test_extension.pb.h"
#include "base/status/testdata/test_space.h"
#include "base/testutil/child.h"

namespace base::status {
namespace {

using test_space::TestSpaceRef;

// Descriptor::extension(0) is the first extension declared inside the message itself, so the
// payload type and its extension are found together.
const google::protobuf::FieldDescriptor* PayloadExt() {
  return base::status::testing::Payload::descriptor()->extension(0);
}
const google::protobuf::FieldDescriptor* OtherExt() {
  return base::status::testing::OtherPayload::descriptor()->extension(0);
}

base::status::testing::Payload MakePayload(std::string note, std::int64_t number) {
  base::status::testing::Payload p;
  p.set_note(std::move(note));
  p.set_number(number);
  return p;
}

TEST(StatusText, Forms) {
  struct Case {
    Status status;
    std::string short_text;
    std::string text;
  };
  // Code 17 is not canonical, so its text is the bare number, "generic::17". A null space and
  // GenericSpace() must print alike, and an empty message must leave no trailing ": ". Code 0
  // prints "OK" without a space name.
  const Case cases[] = {
      {Status(), "OK", "OK"},
      {Newf(0, "all %s", "fine"), "OK", "OK: all fine"},
      {Status(nullptr, 0, ""), "OK", "OK"},
      {Newf(5, "m"), "generic::not_found", "generic::not_found: m"},
      {Status(GenericSpace(), 5, "m"), "generic::not_found", "generic::not_found: m"},
      {Newf(1, ""), "generic::cancelled", "generic::cancelled"},
      {Newf(17, "x"), "generic::17", "generic::17: x"},
      {Newf(-4, ""), "generic::-4", "generic::-4"},
      {Newf(20, ""),
       "generic::do_not_use_reserved_for_future_expansion_use_default_in_switch_instead_",
       "generic::do_not_use_reserved_for_future_expansion_use_default_in_switch_instead_"},
      {Status(TestSpaceRef(), 1, "x"), "TEST::ONE", "TEST::ONE: x"},
      {Status(TestSpaceRef(), 42, ""), "TEST::42", "TEST::42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.ShortString(), c.short_text);
    EXPECT_EQ(c.status.String(), c.text);
  }
}

TEST(StatusText, CodeString) {
  EXPECT_EQ(CodeString(0), "OK");
  EXPECT_EQ(CodeString(1), "CANCELLED");
  EXPECT_EQ(CodeString(16), "UNAUTHENTICATED");
  EXPECT_EQ(CodeString(17), "17");
  EXPECT_EQ(CodeString(20), "DO_NOT_USE_RESERVED_FOR_FUTURE_EXPANSION_USE_DEFAULT_IN_SWITCH_INSTEAD_");
  EXPECT_EQ(CodeString(-1), "-1");
  // CodeText lower-cases the canonical names, while CodeString keeps them in capitals. Code 21
  // lies outside the canonical set and stays a number in both.
  EXPECT_EQ(GenericSpace()->CodeText(20),
            "do_not_use_reserved_for_future_expansion_use_default_in_switch_instead_");
  EXPECT_EQ(GenericSpace()->CodeText(21), "21");
  EXPECT_EQ(GenericSpace()->Name(), "generic");
}

TEST(StatusCanonical, Mapping) {
  struct Case {
    Status status;
    Code canonical;
  };
  // Without the override, code 7 of TEST maps to 2, as the row before this one's checks, so the
  // expected 10 can come from the override alone.
  Status overridden(TestSpaceRef(), 7, "");
  overridden.SetCanonicalCode(kAborted);
  // The generic rows probe the edges of the canonical range: 16 and 20 map to themselves, while
  // 17, 19, 21 and -1 become 2. TEST maps its codes 1 and 2 to 5 and 14.
  const Case cases[] = {
      {Status(), 0},
      {Newf(0, ""), 0},
      {Newf(5, ""), 5},
      {Newf(16, ""), 16},
      {Newf(17, ""), 2},
      {Newf(19, ""), 2},
      {Newf(20, ""), 20},
      {Newf(21, ""), 2},
      {Newf(-1, ""), 2},
      {Status(TestSpaceRef(), 1, ""), 5},
      {Status(TestSpaceRef(), 2, ""), 14},
      {Status(TestSpaceRef(), 7, ""), 2},
      {overridden, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status.CanonicalCode(), c.canonical) << c.status.String();
  // The generic space maps a status of another space to 2.
  EXPECT_EQ(GenericSpace()->CanonicalCode(Status(TestSpaceRef(), 1, "")), 2);
}

TEST(StatusCanonical, SetCanonicalCodeOnlyForOtherSpaces) {
  Status generic = Newf(5, "");
  generic.SetCanonicalCode(9);
  EXPECT_EQ(generic.CanonicalCode(), 5);
  // The call must leave no trace in the record; a stored 9 would also make Equal tell this status
  // from a plain Newf(5, "").
  EXPECT_EQ(generic.canonical_code_override(), 0);
  Status null;
  null.SetCanonicalCode(9);
  EXPECT_TRUE(null.is_null());

  Status other(TestSpaceRef(), 1, "m");
  other.SetCanonicalCode(kInternal);
  EXPECT_EQ(other.CanonicalCode(), kInternal);
  // The override also reaches the wire, where it replaces the 5 that TEST maps code 1 to.
  EXPECT_EQ(other.Proto().canonical_code(), kInternal);
}

TEST(StatusCanonical, CanonicalForm) {
  EXPECT_TRUE(Status().Canonical().is_null());
  Status generic = Newf(5, "m");
  // A generic status is its own canonical form, so the same record comes back instead of a copy.
  EXPECT_TRUE(generic.Canonical().SameRecord(generic));

  Status other(TestSpaceRef(), 2, "busy");
  // ASSERT_FALSE means that the call succeeded: SetExtension returns an empty error then.
  ASSERT_FALSE(other.SetExtension(PayloadExt(), MakePayload("n", 1)));
  Status canonical = other.Canonical();
  EXPECT_FALSE(canonical.SameRecord(other));
  EXPECT_TRUE(canonical.IsGeneric());
  // TEST code 2 maps to 14, whose generic text is "unavailable"; the message is carried over
  // unchanged.
  EXPECT_EQ(canonical.String(), "generic::unavailable: busy");
  ASSERT_NE(canonical.message_set(), nullptr);
  EXPECT_NE(canonical.message_set(), other.message_set());  // a deep copy
  EXPECT_TRUE(canonical.HasExtension(PayloadExt()));
  // An absent extension set must stay absent in the copy, not turn into an empty one.
  EXPECT_EQ(Status(TestSpaceRef(), 2, "").Canonical().message_set(), nullptr);
}

TEST(StatusConstruction, NewfAndError) {
  Status s = Newf(3, "bad %q (%d)", "x", 7);
  EXPECT_EQ(s.message(), "bad \"x\" (7)");
  EXPECT_FALSE(Newf(0, "").is_null());
  // Code 0 yields an empty error even though a message was given, because Err() returns nothing
  // for an ok status.
  EXPECT_FALSE(Error(0, "ignored"));
  // Error does not format its message, so the "%" must survive as it is.
  base::Error err = Error(9, "100% raw");
  EXPECT_EQ(err.message(), "generic::failed_precondition: 100% raw");
  EXPECT_FALSE(Status().Err());
  EXPECT_FALSE(Newf(0, "m").Err());
}

TEST(StatusConstruction, ErrorFormIsTheSameRecord) {
  Status s(TestSpaceRef(), 1, "gone");
  base::Error err = s.Err();
  EXPECT_EQ(err.message(), "TEST::ONE: gone");
  auto [back, ok] = FromError(err);
  ASSERT_TRUE(ok);
  // Err() puts a handle to the same record into the error's detail, so FromError gives back this
  // record, not an equal copy.
  EXPECT_TRUE(back.SameRecord(s));
  // A change made through the status is seen through its error form.
  s.SetCanonicalCode(kDataLoss);
  EXPECT_EQ(FromError(err).first.CanonicalCode(), kDataLoss);
}

TEST(StatusConstruction, StackTraceOption) {
  SetSaveStackTrace(true);
  Status s = Newf(2, "boom");
  base::Error err = Error(2, "bang");
  Status zero = Newf(0, "");
  // Switched off before the checks: the statuses above already hold their stack text, and later
  // tests compare exact messages.
  SetSaveStackTrace(false);
  EXPECT_TRUE(s.message().starts_with("boom\n== STACK ==\n")) << s.message();
  // The stack starts at the code that made the status.
  const std::string stack = s.message().substr(std::string("boom\n== STACK ==\n").size());
  // The test's name is part of the class name that gtest generates, so it appears in the symbol of
  // this test's frame.
  EXPECT_NE(stack.find("StackTraceOption"), std::string::npos) << stack;
  EXPECT_EQ(stack.find("WithStack"), std::string::npos) << stack;
  EXPECT_TRUE(stack.find("NewfArgs") == std::string::npos) << stack;
  EXPECT_TRUE(err.message().starts_with("generic::unknown: bang\n== STACK ==\n"));
  // The option applies to code 0 as well; with an empty message, the text begins at the separator.
  EXPECT_TRUE(zero.message().starts_with("\n== STACK ==\n"));
  EXPECT_EQ(Newf(2, "boom").message(), "boom");
}

TEST(StatusConstruction, StackTraceOptionIsDeclared) {
  // Declares the option; without it, Lookup could find nothing. Repeating the call is harmless
  // because of its once flag.
  Init();
  const base::flag::Flag* flag = base::flag::Lookup("util_status_save_stack_trace");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->def_value, "false");
  EXPECT_EQ(flag->usage, "Save and display the full stack trace of the point of non-ok util statuses");
  ASSERT_FALSE(base::flag::Set("util_status_save_stack_trace", "true"));
  EXPECT_TRUE(SaveStackTrace());
  // Set back to false because the cell is process-wide: left on, it would add stack text to the
  // messages of later tests.
  ASSERT_FALSE(base::flag::Set("util_status_save_stack_trace", "false"));
  EXPECT_FALSE(SaveStackTrace());
}

TEST(StatusExtensions, NullStatus) {
  Status null;
  base::Error err = null.SetExtension(PayloadExt(), MakePayload("n", 1));
  // SetExtension has no record to write to and does not create one, so a null status stays null
  // and the caller gets an error.
  EXPECT_EQ(err.message(), "status: the current status is nil");
  auto got = null.GetExtension(PayloadExt());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "status: the current status is nil");
  EXPECT_FALSE(null.HasExtension(PayloadExt()));
}

TEST(StatusExtensions, SetGetHas) {
  Status s = Newf(5, "m");
  // The set is created by the first SetExtension, not by the constructor.
  EXPECT_EQ(s.message_set(), nullptr);
  EXPECT_FALSE(s.HasExtension(PayloadExt()));
  auto missing = s.GetExtension(PayloadExt());
  ASSERT_FALSE(missing);
  // Matched by identity as well as by text, so callers can tell a missing extension from the
  // null-status error.
  EXPECT_TRUE(base::Is(missing.error(), protolegacyextension::kErrMissingExtension));
  EXPECT_EQ(missing.error().message(), "proto: missing extension");

  ASSERT_FALSE(s.SetExtension(PayloadExt(), MakePayload("first", 1)));
  ASSERT_FALSE(s.SetExtension(PayloadExt(), MakePayload("second", 2)));  // replaces
  EXPECT_TRUE(s.HasExtension(PayloadExt()));
  EXPECT_FALSE(s.HasExtension(OtherExt()));
  auto got = s.GetExtension(PayloadExt());
  ASSERT_TRUE(got);
  // The first * unwraps the Result and the second the message pointer. The reference cast throws
  // if the stored message has another type.
  const auto& payload = dynamic_cast<const base::status::testing::Payload&>(**got);
  EXPECT_EQ(payload.note(), "second");
  EXPECT_EQ(payload.number(), 2);
  EXPECT_FALSE(s.GetExtension(OtherExt()));

  base::status::testing::OtherPayload wrong;
  // An OtherPayload under the Payload extension fails the descriptor comparison, so the error is
  // non-empty.
  EXPECT_TRUE(s.SetExtension(PayloadExt(), wrong));
}

TEST(StatusEqual, Table) {
  Status with_ext = Newf(5, "m");
  ASSERT_FALSE(with_ext.SetExtension(PayloadExt(), MakePayload("n", 1)));
  Status same_ext = Newf(5, "m");
  ASSERT_FALSE(same_ext.SetExtension(PayloadExt(), MakePayload("n", 1)));
  Status other_ext = Newf(5, "m");
  ASSERT_FALSE(other_ext.SetExtension(PayloadExt(), MakePayload("n", 2)));
  // Built from a wire message because mutable_message_set() marks the set as present while leaving
  // it empty, which SetExtension could not produce.
  Status empty_set = FromProto([] {
    util::StatusProto p;
    p.set_code(5);
    p.set_message("m");
    p.mutable_message_set();
    return p;
  }());
  ASSERT_NE(empty_set.message_set(), nullptr);
  Status overridden(TestSpaceRef(), 1, "m");
  overridden.SetCanonicalCode(3);

  struct Case {
    Status a, b;
    bool equal, shallow;
  };
  // A null status equals a non-null one with code 0 and no message, since both read as the same
  // fields. The override row compares 0 with 3 while code and space agree, so it is shallowly
  // equal but not equal. The last row holds an empty set against an absent one.
  const Case cases[] = {
      {Status(), Status(), true, true},
      {Status(), Status(nullptr, 0, ""), true, true},
      {Status(), Newf(0, "m"), false, true},
      {Newf(5, "m"), Status(GenericSpace(), 5, "m"), true, true},
      {Newf(5, "m"), Newf(5, "other"), false, true},
      {Newf(5, "m"), Newf(6, "m"), false, false},
      {Newf(1, "m"), Status(TestSpaceRef(), 1, "m"), false, false},
      {Status(TestSpaceRef(), 1, "m"), Status(TestSpaceRef(), 1, "m"), true, true},
      {Status(TestSpaceRef(), 1, "m"), overridden, false, true},
      {with_ext, same_ext, true, true},
      {with_ext, other_ext, false, true},
      {with_ext, Newf(5, "m"), false, true},
      {empty_set, Newf(5, "m"), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Equal(c.a, c.b), c.equal) << c.a.String() << " vs " << c.b.String();
    // The operands are swapped and the member form is used, which checks symmetry and the
    // forwarding together.
    EXPECT_EQ(c.b.Equal(c.a), c.equal) << c.a.String() << " vs " << c.b.String();
    EXPECT_EQ(ShallowEqual(c.a, c.b), c.shallow) << c.a.String() << " vs " << c.b.String();
  }
}

TEST(StatusWire, ToProto) {
  EXPECT_EQ(Status().Proto().ByteSizeLong(), 0u);
  // Code 0 writes neither code nor space, a generic status writes no canonical code, and an empty
  // message is skipped, so nothing remains.
  EXPECT_EQ(Newf(0, "").Proto().ByteSizeLong(), 0u);

  util::StatusProto generic = Newf(5, "m").Proto();
  EXPECT_EQ(generic.code(), 5);
  EXPECT_EQ(generic.space(), "generic");
  EXPECT_EQ(generic.message(), "m");
  EXPECT_FALSE(generic.has_canonical_code());
  EXPECT_FALSE(generic.has_message_set());

  // Code and space are left out for code 0, but a non-generic status still writes its canonical
  // code. TEST maps code 0 to 2.
  util::StatusProto zero = Status(TestSpaceRef(), 0, "").Proto();
  EXPECT_FALSE(zero.has_code());
  EXPECT_FALSE(zero.has_space());
  EXPECT_FALSE(zero.has_message());
  ASSERT_TRUE(zero.has_canonical_code());
  EXPECT_EQ(zero.canonical_code(), 2);

  // A filled output message must come back empty: ToProto clears it before returning for a null
  // status.
  util::StatusProto reused = Newf(5, "m").Proto();
  Status().ToProto(&reused);
  EXPECT_EQ(reused.ByteSizeLong(), 0u);
}

TEST(StatusWire, FromProto) {
  // Optionals keep a field that is not set apart from one set to 0 or to an empty string.
  auto proto = [](std::optional<int> code, std::optional<std::string> space,
                  std::optional<std::string> message, std::optional<int> canonical) {
    util::StatusProto p;
    if (code) p.set_code(*code);
    if (space) p.set_space(*space);
    if (message) p.set_message(*message);
    if (canonical) p.set_canonical_code(*canonical);
    return p;
  };
  // Gets TEST into the registry before the table is used; FromProto finds spaces by name and would
  // otherwise report TEST as unregistered.
  TestSpaceRef();
  struct Case {
    util::StatusProto in;
    std::string text;
    bool generic;
    Code canonical;
  };
  // In the second row, code 0 wins over the space, the message and the canonical code 5. In the
  // fifth, a generic status ignores the sent 7 and keeps 5. The sixth gets 5 from TEST's mapping
  // and the seventh 3 from the wire. In the NOPE rows, the result's code is the sent canonical
  // code, or 2 when there is none.
  const Case cases[] = {
      {proto({}, {}, "ignored", {}), "OK", true, 0},
      {proto(0, "TEST", "ignored", 5), "OK", true, 0},
      {proto(5, {}, "m", {}), "generic::not_found: m", true, 5},
      {proto(5, "", {}, {}), "generic::not_found", true, 5},
      {proto(5, "generic", "m", 7), "generic::not_found: m", true, 5},
      {proto(1, "TEST", "m", {}), "TEST::ONE: m", false, 5},
      {proto(1, "TEST", "m", 3), "TEST::ONE: m", false, 3},
      {proto(7, "NOPE", "m", {}), "generic::unknown: invalid status NOPE::7: m", true, 2},
      {proto(7, "NOPE", "m", 9), "generic::failed_precondition: invalid status NOPE::7: m", true, 9},
  };
  for (const Case& c : cases) {
    Status s = FromProto(c.in);
    EXPECT_FALSE(s.is_null());
    EXPECT_EQ(s.String(), c.text);
    EXPECT_EQ(s.IsGeneric(), c.generic) << c.text;
    EXPECT_EQ(s.CanonicalCode(), c.canonical) << c.text;
  }
  EXPECT_FALSE(FromProto(nullptr).is_null());
  EXPECT_TRUE(FromProto(nullptr).ok());
}

TEST(StatusWire, RoundTrips) {
  Status with_ext(TestSpaceRef(), 2, "busy");
  ASSERT_FALSE(with_ext.SetExtension(PayloadExt(), MakePayload("n", -5)));
  // A payload without fields must still count as a set extension after the trip.
  ASSERT_FALSE(with_ext.SetExtension(OtherExt(), base::status::testing::OtherPayload()));
  Status overridden(TestSpaceRef(), 1, "");
  overridden.SetCanonicalCode(kAborted);
  Status generic_ext = Newf(13, "inner");
  ASSERT_FALSE(generic_ext.SetExtension(PayloadExt(), MakePayload("", 0)));
  const Status cases[] = {Newf(5, "m"), Newf(17, ""), Newf(20, "x"), Status(TestSpaceRef(), 1, "gone"),
                          with_ext, overridden, generic_ext};
  for (const Status& s : cases) {
    util::StatusProto wire;
    s.ToProto(&wire);
    // Goes through real bytes, so presence and extensions are tested after parsing, not merely
    // after copying the message object.
    std::string bytes = wire.SerializeAsString();
    util::StatusProto parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    Status back = FromProto(parsed);
    // A TEST status without an override is sent with its mapped code, which comes back as an
    // override. Code 1 returns with 5 where the original holds 0, so Equal fails and the second
    // condition accepts that one difference. The generic statuses and the overridden one must be
    // fully equal.
    EXPECT_TRUE(Equal(back, s) || (s.IsGeneric() == false && s.canonical_code_override() == 0 &&
                                   back.canonical_code_override() == s.CanonicalCode()))
        << s.String();
    EXPECT_EQ(back.String(), s.String());
    EXPECT_EQ(back.CanonicalCode(), s.CanonicalCode());
    EXPECT_TRUE(ShallowEqual(back, s));
  }
}

// The wire form, decoded by protoc from our own bytes: the message set must hold each extension
// as group 1 with the type id in field 2 and the message in field 3.
TEST(StatusWire, FormCheckedByProtoc) {
  Status s(TestSpaceRef(), 1, "gone");
  ASSERT_FALSE(s.SetExtension(PayloadExt(), MakePayload("n", 7)));
  const std::string bytes = s.Proto().SerializeAsString();

  // The raw decode needs no schema, so it pins the field numbers themselves. The last line, field
  // 6, is the canonical code 5 that TEST gives for code 1. The expected order also requires fields
  // to be written by ascending number.
  EXPECT_EQ(testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, bytes).out,
            "1: 1\n"
            "2: \"TEST\"\n"
            "3: \"gone\"\n"
            "5 {\n"
            "  1 {\n"
            "    2: 424242\n"
            "    3 {\n"
            "      1: \"n\"\n"
            "      2: 7\n"
            "    }\n"
            "  }\n"
            "}\n"
            "6: 5\n");
  std::string src = std::string(HALVANE_SOURCE_DIR) + "/src";
  // The second decode uses the schema. The test extension's file is passed too, so that protoc can
  // print the payload by its type name.
  EXPECT_EQ(testutil::RunChild({"protoc", "-I" + src, "--decode=util.StatusProto", src + "/base/status/proto/status.proto",
                                src + "/base/status/testdata/test_extension.proto"},
                               {}, {}, bytes)
                .out,
            "code: 1\n"
            "space: \"TEST\"\n"
            "message: \"gone\"\n"
            "message_set {\n"
            "  [base.status.testing.Payload] {\n"
            "    note: \"n\"\n"
            "    number: 7\n"
            "  }\n"
            "}\n"
            "canonical_code: 5\n");
}

TEST(StatusRegistryDeathTest, DuplicateSpaceEndsTheProcess) {
  // Makes sure that TEST is already taken, so the registration below is the duplicate.
  TestSpaceRef();
  // EXPECT_EXIT runs the statement in a child process, so this process and its registry go on
  // unchanged.
  EXPECT_EXIT(RegisterSpace(std::make_shared<test_space::TestSpace>()),
              ::testing::ExitedWithCode(2), "base/status: duplicate RegisterSpace: TEST\n");
}

TEST(StatusRegistry, FindSpace) {
  TestSpaceRef();
  // Compares shared pointers, so the registry must hold the very instance that GenericSpace()
  // returns; IsGeneric relies on that identity.
  EXPECT_EQ(FindSpace("generic"), GenericSpace());
  EXPECT_EQ(FindSpace("TEST"), TestSpaceRef());
  EXPECT_EQ(FindSpace("NOPE"), nullptr);
  SpacePtr unknown = UnknownSpace("FAR");
  Status s(unknown, 12, "");
  // UnknownSpace supplies no code text, so the status prints the number after the name it was
  // given.
  EXPECT_EQ(s.String(), "FAR::12");
  EXPECT_EQ(s.CanonicalCode(), 2);
  // Making a space does not register it, so the name FAR stays free.
  EXPECT_EQ(FindSpace("FAR"), nullptr);
}

}  // namespace
}  // namespace base::status
