/*
 * Compares the preconditions code with expectations written out by hand: error texts, the setters
 * of each request kind, the calls made on a request, and the headers of an XML read and of a
 * customer key. RecordingRequest takes the place of a real JSON API request and fails the test
 * when it is given a setter that its kind does not offer. The key headers are compared with what
 * the base64 and openssl commands compute, so the machine needs both, along with /bin/sh.
 */
#include "cloud/storage/conditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/testutil/child.h"
#include "cloud/platform/http/header.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "crypto/random.h"

namespace cloud::storage {
namespace {

using enum CondSetter;
using Kind = ConditionedRequestKind;

// A request of one kind that records what was set on it.
class RecordingRequest final : public ConditionedRequest {
 public:
  explicit RecordingRequest(Kind kind) : kind_(kind) {}
  Kind kind() const override { return kind_; }
  // Checking the precondition here means that every test which applies conditions also checks that
  // apply consulted the offered set first. A setter called twice keeps its last value, so the map
  // does not show the repeat.
  void setCondition(CondSetter setter, std::int64_t value) override {
    EXPECT_TRUE(offeredSetters(kind_).has(setter)) << "a setter the request does not offer";
    set[setter] = value;
  }
  std::map<CondSetter, std::int64_t> set;

 private:
  Kind kind_;
};

TEST(Conditions, Validate) {
  struct Case {
    Conditions c;
    std::string want;
  };
  // The last three rows are valid: a lone DoesNotExist, one condition of each kind, and a negative
  // value, which counts as set because validate tests for nonzero.
  const Case cases[] = {
      {{}, "storage: L: empty conditions"},
      {{.GenerationMatch = 5, .DoesNotExist = true}, "storage: L: multiple conditions specified for generation"},
      {{.GenerationMatch = 5, .GenerationNotMatch = 6}, "storage: L: multiple conditions specified for generation"},
      {{.GenerationNotMatch = 6, .DoesNotExist = true}, "storage: L: multiple conditions specified for generation"},
      {{.MetagenerationMatch = 1, .MetagenerationNotMatch = 2},
       "storage: L: multiple conditions specified for metageneration"},
      {{.DoesNotExist = true}, ""},
      {{.GenerationNotMatch = 6, .MetagenerationMatch = 1}, ""},
      {{.MetagenerationNotMatch = -1}, ""},
  };
  // An Error that holds nothing prints as "<nil>", so an empty `want` stands for success.
  for (const auto& c : cases) EXPECT_EQ(base::ToString(c.c.validate("L")), c.want.empty() ? "<nil>" : c.want);
}

// The setters each request kind offers, spelled out independently of the code's table.
TEST(Conditions, OfferedSettersPerRequestKind) {
  // The order must be that of the CondSetter enumerators, because the loop below casts the index
  // to an enumerator. One added to the enum needs a name here, or the loop does not look at it.
  const std::string names[] = {"Generation",
                               "IfGenerationMatch",
                               "IfGenerationNotMatch",
                               "IfMetagenerationMatch",
                               "IfMetagenerationNotMatch",
                               "SourceGeneration",
                               "IfSourceGenerationMatch",
                               "IfSourceGenerationNotMatch",
                               "IfSourceMetagenerationMatch",
                               "IfSourceMetagenerationNotMatch"};
  // The wanted strings list their names in enumerator order, one space apart, because `got` is
  // built that way and compared as text. That is why a rewrite puts SourceGeneration between
  // `dest` and `source`.
  const std::string five = "Generation IfGenerationMatch IfGenerationNotMatch IfMetagenerationMatch "
                           "IfMetagenerationNotMatch";
  const std::string dest = "IfGenerationMatch IfGenerationNotMatch IfMetagenerationMatch IfMetagenerationNotMatch";
  const std::string source = "IfSourceGenerationMatch IfSourceGenerationNotMatch IfSourceMetagenerationMatch "
                             "IfSourceMetagenerationNotMatch";
  const std::pair<Kind, std::string> table[] = {
      {Kind::ObjectGet, five},
      {Kind::ObjectDelete, five},
      {Kind::ObjectPatch, five},
      {Kind::ObjectInsert, dest},
      {Kind::ObjectCompose, "IfGenerationMatch IfMetagenerationMatch"},
      {Kind::ObjectRewrite, dest + " SourceGeneration " + source},
      {Kind::ObjectRestore, dest},
      {Kind::ObjectMove, dest + " " + source},
      {Kind::ComposeSource, "Generation IfGenerationMatch"},
      {Kind::BucketGet, "IfMetagenerationMatch IfMetagenerationNotMatch"},
      {Kind::BucketDelete, "IfMetagenerationMatch IfMetagenerationNotMatch"},
      {Kind::BucketPatch, "IfMetagenerationMatch IfMetagenerationNotMatch"},
  };
  for (const auto& [kind, want] : table) {
    std::string got;
    for (unsigned i = 0; i < std::size(names); ++i) {
      // The separator is added only once `got` holds a name, so ComposeSource gives "Generation
      // IfGenerationMatch" with no leading space.
      if (offeredSetters(kind).has(static_cast<CondSetter>(i))) got += (got.empty() ? "" : " ") + names[i];
    }
    EXPECT_EQ(got, want) << "kind " << static_cast<int>(kind);
  }
}

TEST(ApplyConds, SetsWhatTheRequestOffers) {
  RecordingRequest get(Kind::ObjectGet);
  Conditions c{.GenerationMatch = 3, .MetagenerationNotMatch = 2};
  // An Error converts to true when it holds one, so ASSERT_FALSE demands success. Both arguments
  // contribute: gen 7 sets Generation, and the conditions add the other two entries.
  ASSERT_FALSE(applyConds("NewReader", 7, &c, get));
  EXPECT_EQ(get.set, (std::map<CondSetter, std::int64_t>{{Generation, 7}, {IfGenerationMatch, 3},
                                                          {IfMetagenerationNotMatch, 2}}));

  RecordingRequest insert(Kind::ObjectInsert);
  Conditions missing{.DoesNotExist = true};
  // The gen of -1 must set nothing, which matters because an insert does not offer Generation.
  // DoesNotExist has to show up as an entry with the value 0, which is not the same as no entry.
  ASSERT_FALSE(applyConds("NewWriter", -1, &missing, insert));
  EXPECT_EQ(insert.set, (std::map<CondSetter, std::int64_t>{{IfGenerationMatch, 0}}));

  RecordingRequest plain(Kind::ObjectDelete);
  // Null conditions mean none and succeed, unlike an empty Conditions, which validate refuses.
  ASSERT_FALSE(applyConds("DeleteObject", -1, nullptr, plain));
  EXPECT_TRUE(plain.set.empty());

  RecordingRequest rewrite(Kind::ObjectRewrite);
  Conditions src{.GenerationNotMatch = 9, .MetagenerationMatch = 1};
  // A rewrite offers setters for both sides, so the request itself would accept a mix-up. The
  // exact map shows that the values 4, 9 and 1 reached source setters and that no destination
  // setter was called.
  ASSERT_FALSE(applySourceConds("CopyTo source", 4, &src, rewrite));
  EXPECT_EQ(rewrite.set, (std::map<CondSetter, std::int64_t>{{SourceGeneration, 4}, {IfSourceGenerationNotMatch, 9},
                                                              {IfSourceMetagenerationMatch, 1}}));
}

TEST(ApplyConds, RefusalsNameTheOperationAndTheSetter) {
  struct Case {
    Kind kind;
    bool source;
    std::int64_t gen;
    std::optional<Conditions> c;
    std::string want;
  };
  // One label serves all rows, whatever their kind, because it is only copied into the message.
  // The restore row shows that 0 counts as a generation. The ObjectGet rows with `source` true
  // fail because a get offers no source setter, and DoesNotExist is reported by its own name
  // there.
  const Case cases[] = {
      {Kind::ComposeSource, false, -1, Conditions{.MetagenerationMatch = 1},
       "storage: ComposeFrom source: ifMetagenerationMatch not supported"},
      {Kind::ComposeSource, false, -1, Conditions{.GenerationNotMatch = 1},
       "storage: ComposeFrom source: ifGenerationNotMatch not supported"},
      {Kind::ObjectCompose, false, -1, Conditions{.MetagenerationNotMatch = 1},
       "storage: ComposeFrom source: ifMetagenerationNotMatch not supported"},
      {Kind::ObjectRestore, false, 0, std::nullopt, "storage: ComposeFrom source: generation not supported"},
      {Kind::ObjectMove, true, 4, std::nullopt, "storage: ComposeFrom source: source generation not supported"},
      {Kind::ObjectGet, true, -1, Conditions{.DoesNotExist = true},
       "storage: ComposeFrom source: DoesNotExist not supported"},
      {Kind::ObjectGet, true, -1, Conditions{.GenerationMatch = 2},
       "storage: ComposeFrom source: ifSourceGenerationMatch not supported"},
      {Kind::ObjectGet, false, -1, Conditions{.GenerationMatch = 5, .DoesNotExist = true},
       "storage: ComposeFrom source: multiple conditions specified for generation"},
      {Kind::ObjectGet, false, -1, Conditions{}, "storage: ComposeFrom source: empty conditions"},
  };
  for (const auto& c : cases) {
    RecordingRequest req(c.kind);
    // nullopt becomes a null pointer, while a present but empty Conditions is passed on and
    // reaches validate. The last row depends on that difference.
    const Conditions* conds = c.c ? &*c.c : nullptr;
    base::Error err = c.source ? applySourceConds("ComposeFrom source", c.gen, conds, req)
                               : applyConds("ComposeFrom source", c.gen, conds, req);
    // Only the text is compared; what the request holds after an error is left open.
    EXPECT_EQ(base::ToString(err), c.want);
  }
}

TEST(ConditionsHeaders, XMLReads) {
  platform::http::Header none;
  EXPECT_FALSE(setConditionsHeaders(none, nullptr));
  EXPECT_TRUE(none.empty());

  platform::http::Header missing;
  Conditions does_not_exist{.DoesNotExist = true};
  EXPECT_FALSE(setConditionsHeaders(missing, &does_not_exist));
  // The code sets the name in lower case and the map holds it in canonical form, so the expected
  // keys are written with capitals.
  EXPECT_EQ(missing.map(), (platform::http::Header::Map{{"X-Hlvn-If-Generation-Match", {"0"}}}));

  platform::http::Header both;
  Conditions match{.GenerationMatch = 5, .MetagenerationMatch = 6};
  EXPECT_FALSE(setConditionsHeaders(both, &match));
  EXPECT_EQ(both.map(), (platform::http::Header::Map{{"X-Hlvn-If-Generation-Match", {"5"}},
                                                     {"X-Hlvn-If-Metageneration-Match", {"6"}}}));

  // "Not match" has no XML form: such a read is refused rather than sent without its condition.
  const struct {
    Conditions c;
    const char* want;
  } refused[] = {
      {{.GenerationNotMatch = 5}, "storage: NewRangeReader: ifGenerationNotMatch not supported"},
      {{.GenerationMatch = 5, .MetagenerationNotMatch = 6}, "storage: NewRangeReader: ifMetagenerationNotMatch not supported"},
  };
  for (const auto& r : refused) {
    platform::http::Header h;
    EXPECT_EQ(base::ToString(setConditionsHeaders(h, &r.c)), r.want);
    // The second row also holds a GenerationMatch that could be sent, so this check fails if a
    // header is set before the refusal.
    EXPECT_TRUE(h.empty());
  }
}

// Feeds `input` to the script's standard input and returns what it prints, without trailing
// newlines. The input string is built from a pair of iterators, so zero bytes in a random key
// reach the child instead of ending the string.
std::string Shell(const std::string& script, const base::Bytes& input) {
  auto run = base::testutil::RunChild({"/bin/sh", "-c", script}, {}, {}, std::string(input.begin(), input.end()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

TEST(EncryptionHeaders, KeyHeadersAsBase64AndOpenSSLComputeThem) {
  const base::Bytes key = crypto::RandomBytes(32).value();
  const std::string want_key = Shell("base64 -w0", key);
  // -binary makes openssl print the raw digest instead of hex text, since the header encodes the
  // raw bytes. -w0 keeps base64 from wrapping its output.
  const std::string want_sha = Shell("openssl dgst -sha256 -binary | base64 -w0", key);

  platform::http::Header h;
  ASSERT_FALSE(setEncryptionHeaders(h, base::ByteView(key), false));
  EXPECT_EQ(h.map(), (platform::http::Header::Map{{"X-Hlvn-Encryption-Algorithm", {"AES256"}},
                                                  {"X-Hlvn-Encryption-Key", {want_key}},
                                                  {"X-Hlvn-Encryption-Key-Sha256", {want_sha}}}));

  // The copy-source form beside the plain one; setting again replaces.
  ASSERT_FALSE(setEncryptionHeaders(h, base::ByteView(key), true));
  ASSERT_FALSE(setEncryptionHeaders(h, base::ByteView(key), true));
  EXPECT_EQ(h.Values("X-Hlvn-Copy-Source-Encryption-Algorithm"), std::vector<std::string>{"AES256"});
  EXPECT_EQ(h.Values("X-Hlvn-Copy-Source-Encryption-Key"), std::vector<std::string>{want_key});
  EXPECT_EQ(h.Values("X-Hlvn-Copy-Source-Encryption-Key-Sha256"), std::vector<std::string>{want_sha});
  // Three plain headers and three for the copy source. If the second form reused the plain names,
  // the count would stay at 3.
  EXPECT_EQ(h.size(), 6u);
}

TEST(EncryptionHeaders, OnlyA32ByteKey) {
  platform::http::Header h;
  // No key is a success that sets nothing; the check on `h` at the end covers this call as well as
  // the refusals.
  EXPECT_FALSE(setEncryptionHeaders(h, std::nullopt, false));
  // Lengths on both sides of 32, and a key of zero bytes, which is present and therefore an error,
  // unlike nullopt. Sixteen bytes are a valid AES-128 key, but the headers announce AES256.
  const base::Bytes short_key(16, 0xAB), long_key(33, 0xAB), empty;
  for (const base::Bytes* key : {&short_key, &long_key, &empty}) {
    EXPECT_EQ(base::ToString(setEncryptionHeaders(h, base::ByteView(*key), false)),
              "storage: not a 32-byte AES-256 key");
  }
  EXPECT_TRUE(h.empty());
}

TEST(EncryptionHeaders, TheKeyHeadersAreMaskedInLogs) {
  for (std::string_view name : {kEncryptionKeyHeader, kCopySourceEncryptionKeyHeader}) {
    // Tried in the lower case of the constants and in the canonical form, so masking must not
    // depend on how the name is capitalised.
    EXPECT_TRUE(transport::hurm::internallog::IsCredentialHeader(name)) << name;
    EXPECT_TRUE(transport::hurm::internallog::IsCredentialHeader(platform::http::CanonicalHeaderKey(name))) << name;
  }
}

}  // namespace
}  // namespace cloud::storage
