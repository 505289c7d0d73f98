/*
 * Exercises MarshalJSON in three ways: a table of Sample objects encoded with various force and
 * null lists, field tables with tags outside the generated forms, and values that have no JSON
 * form. Sample and Person pass their members through Of in their own MarshalJSON, so the table
 * covers nesting as well as the lists. Expected texts are compared exactly, which makes member
 * order part of what is tested.
 */
#include "cloud/transport/gensupport/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace cloud::transport::gensupport {
namespace {

using Strings = std::vector<std::string>;

// A nested object with two lists of its own, which apply to its own fields alone; the lists of the
// Sample that holds it do not reach it.
struct Person {
  std::string Email{};
  std::int64_t Age = 0;
  Strings ForceSendFields{};
  Strings NullFields{};

  base::Result<std::string> MarshalJSON() const {
    return gensupport::MarshalJSON({{"Email", "email,omitempty", Of(Email)}, {"Age", "age,omitempty", Of(Age)}},
                                   ForceSendFields, NullFields);
  }
};

// A generated object's shape: field order differs from the members' name order.
struct Sample {
  std::string Name{};
  std::int64_t Count = 0;
  std::int64_t Size = 0;
  bool Enabled = false;
  // Optional so that a missing list differs from an empty one; both are left out unless forced.
  std::optional<Strings> Tags{};
  std::optional<std::map<std::string, std::string>> Labels{};
  std::shared_ptr<Person> Owner{};
  // A number in an optional is a reference: absent, it is left out even when forced; present, it
  // is written even as 0.
  std::optional<std::uint64_t> Generation{};
  std::map<int, std::string> Codes{};
  // Its tag is "-", so the value must not show up in the output even in the rows that set it.
  std::string Internal{};
  Strings ForceSendFields{};
  Strings NullFields{};

  base::Result<std::string> MarshalJSON() const {
    return gensupport::MarshalJSON({{"Name", "name,omitempty", Of(Name)},
                                    {"Count", "count,omitempty", Of(Count)},
                                    {"Size", "size,omitempty,string", Of(Size)},
                                    {"Enabled", "enabled,omitempty", Of(Enabled)},
                                    {"Tags", "tags,omitempty", Of(Tags)},
                                    {"Labels", "labels,omitempty", Of(Labels)},
                                    {"Owner", "owner,omitempty", Of(Owner)},
                                    {"Generation", "generation,omitempty,string", Of(Generation)},
                                    {"Codes", "codes,omitempty", Of(Codes)},
                                    {"Internal", "-", Of(Internal)}},
                                   ForceSendFields, NullFields);
  }
};

// A non-empty want_err marks a case that is expected to fail; want is then not looked at.
struct Case {
  const char* name;
  // May be null, for a Sample whose members keep their zero values.
  std::function<void(Sample&)> fill;
  Strings force;
  Strings nulls;
  std::string want;      // the JSON text, when it succeeds
  std::string want_err{};  // the error text, when it fails
};

TEST(MarshalJSON, ForceSendAndNullFields) {
  // In the row with Labels {"z":"1","a.b":"2"} and the entries "Labels.a.b" and "Labels.0", the
  // value of "a.b" is overwritten with null, "0" is added, and sorting gives 0, a.b, z. Integer
  // keys are sorted as texts too, so 10 comes before 9.
  const Case cases[] = {
      {"no lists: field order, zeros left out, string option quotes",
       [](Sample& s) {
         s.Name = "n";
         s.Count = 3;
         // 1 << 40 is 1099511627776, expected as a text because of the string option.
         s.Size = 1LL << 40;
         s.Internal = "never";
       },
       {}, {}, R"({"name":"n","count":3,"size":"1099511627776"})"},
      {"no lists: nested object with its own force list",
       [](Sample& s) { s.Owner = std::make_shared<Person>(Person{.ForceSendFields = {"Age"}}); }, {}, {},
       R"({"owner":{"age":0}})"},
      {"any list: members in name order", [](Sample& s) {
         // Forcing Enabled is what selects the sorted route: Name precedes Count in the field
         // table but follows it in the output.
         s.Name = "n";
         s.Count = 3;
         s.Internal = "never";
       },
       {"Enabled"}, {}, R"({"count":3,"enabled":false,"name":"n"})"},
      {"zero integer forced goes out as 0", nullptr, {"Count"}, {}, R"({"count":0})"},
      {"zero integer not forced is left out", nullptr, {"Name"}, {}, R"({"name":""})"},
      {"empty present list forced", [](Sample& s) { s.Tags = Strings{}; }, {"Tags"}, {}, R"({"tags":[]})"},
      {"empty present list not forced", [](Sample& s) { s.Tags = Strings{}; }, {"Name"}, {}, R"({"name":""})"},
      {"absent list forced", nullptr, {"Tags"}, {}, R"({"tags":[]})"},
      {"absent map forced", nullptr, {"Labels"}, {}, R"({"labels":{}})"},
      {"absent reference forced is still left out", nullptr, {"Owner", "Generation"}, {}, "{}"},
      {"absent reference named in NullFields", nullptr, {}, {"Owner"}, R"({"owner":null})"},
      {"zero value named in NullFields", nullptr, {}, {"Count"}, R"({"count":null})"},
      {"NullFields entry with a value", [](Sample& s) { s.Name = "x"; }, {}, {"Name"}, "",
       R"(field "Name" in NullFields has non-empty value)"},
      {"present reference named in NullFields", [](Sample& s) { s.Owner = std::make_shared<Person>(); }, {},
       {"Owner"}, "", R"(field "Owner" in NullFields has non-empty value)"},
      {"null key in a map field", [](Sample& s) { s.Labels = {{{"a", "b"}}}; }, {}, {"Labels.env"},
       R"({"labels":{"a":"b","env":null}})"},
      {"null key overrides an entry and sorts in; only the first dot splits",
       [](Sample& s) { s.Labels = {{{"z", "1"}, {"a.b", "2"}}}; }, {}, {"Labels.a.b", "Labels.0"},
       R"({"labels":{"0":null,"a.b":null,"z":"1"}})"},
      {"empty map with a null key, not forced, is left out", [](Sample& s) { s.Labels.emplace(); }, {},
       {"Labels.env"}, "{}"},
      {"absent map forced with a null key", nullptr, {"Labels"}, {"Labels.env"}, R"({"labels":{"env":null}})"},
      {"non-text-keyed map with null keys", [](Sample& s) { s.Codes = {{1, "a"}}; }, {}, {"Codes.1"}, "",
       R"(field "Codes" has keys in NullFields but is not a map[string]any)"},
      {"non-text-keyed map without null keys", [](Sample& s) { s.Codes = {{10, "a"}, {9, "b"}}; }, {"Name"}, {},
       R"({"codes":{"10":"a","9":"b"},"name":""})"},
      {"64-bit numbers with the string option, referenced or not",
       [](Sample& s) {
         // 9007199254740993 is 2^53 + 1, which a double cannot hold, and the next value is the
         // largest uint64. Digits would change if either number passed through floating point, or
         // the second through a signed type.
         s.Size = 9007199254740993;
         s.Generation = 18446744073709551615u;
       },
       {"Name"}, {}, R"({"generation":"18446744073709551615","name":"","size":"9007199254740993"})"},
      {"texts are escaped for HTML and nested objects keep their order",
       [](Sample& s) {
         s.Name = "<a&b>";
         // Person lists Email before Age, so "email" ahead of "age" shows that the nested object
         // is not sorted again.
         s.Owner = std::make_shared<Person>(Person{.Email = "e", .Age = 4});
       },
       {"Count"}, {}, R"({"count":0,"name":"\u003ca\u0026b\u003e","owner":{"email":"e","age":4}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s{.ForceSendFields = c.force, .NullFields = c.nulls};
    if (c.fill) c.fill(s);
    base::Result<std::string> got = s.MarshalJSON();
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want_err);
    }
  }
}

// Tags of other forms: the plain encoder reads them as a tagged record's, the list path refuses.
TEST(MarshalJSON, TagsOutsideTheGeneratedForms) {
  const std::string name = "n";
  const Strings no_lists;
  // A non-empty force list, which is enough to select the strict tag parsing.
  const Strings names = {"Tags"};
  const std::vector<std::string> empty_tags;
  const std::vector<std::string> one_tag = {"t"};
  const std::shared_ptr<Person> no_owner;

  // Without omitempty an absent reference is written, as null.
  const Field bare[] = {{"Name", "name", Of(name)}, {"Owner", "owner", Of(no_owner)}};
  EXPECT_EQ(MarshalJSON(bare, no_lists, no_lists).value(), R"({"name":"n","owner":null})");
  // An empty tag name falls back to the field's own "Name", and 7 with the string option becomes
  // "7".
  const Field unnamed[] = {{"Name", ",omitempty", Of(name)}, {"Count", "count,string", OfInt(7)}};
  EXPECT_EQ(MarshalJSON(unnamed, no_lists, no_lists).value(), R"({"Name":"n","count":"7"})");

  // Each tag breaks the form differently: no comma, no omitempty, no name, one option too many.
  for (const std::string_view tag : {"tags", "tags,string", ",omitempty", "tags,omitempty,string,extra"}) {
    SCOPED_TRACE(tag);
    const Field with_list[] = {{"Tags", tag, Of(one_tag)}};
    base::Result<std::string> got = MarshalJSON(with_list, names, no_lists);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "malformed json tag: " + std::string(tag));
  }
  // An untagged field is skipped before its tag is read.
  const Field untagged[] = {{"Tags", "", Of(one_tag)}, {"Name", "name,omitempty", Of(name)}};
  EXPECT_EQ(MarshalJSON(untagged, names, no_lists).value(), R"({"name":"n"})");
}

TEST(MarshalJSON, ValuesWithoutJSONForm) {
  const Strings no_lists;
  // The call fails although the tag has omitempty, since a NaN is not marked as empty.
  const Field nan[] = {{"Ratio", "ratio,omitempty", Of(std::nan(""))}};
  EXPECT_FALSE(MarshalJSON(nan, no_lists, no_lists).has_value());

  // A nested object's failure is the whole call's.
  const auto bad = std::make_shared<Person>(Person{.Email = "x", .NullFields = {"Email"}});
  // The error goes from Person's MarshalJSON into the reference's err, then through Collect into
  // the list's err, and EncodePlain returns it with its text unchanged.
  const Field nested[] = {{"Owner", "owner,omitempty", Of(std::vector<std::shared_ptr<Person>>{bad})}};
  base::Result<std::string> got = MarshalJSON(nested, no_lists, no_lists);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), R"(field "Email" in NullFields has non-empty value)");
}

}  // namespace
}  // namespace cloud::transport::gensupport
