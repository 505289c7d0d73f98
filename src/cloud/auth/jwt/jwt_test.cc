/*
 * Checks the exact JSON and signatures that the encoder produces and what the decoder accepts,
 * partly against PyJWT as an independent implementation. Times come from a fake clock fixed at
 * kNow wherever defaults are compared, so the expected text can be written out in full. Tokens
 * travel both ways through a Python child process: ours are verified there, and ones made there
 * are decoded here. The tests therefore need /usr/bin/python3 with PyJWT and the key files in the
 * source tree.
 */
#include "cloud/auth/jwt/jwt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "base/base64/base64.h"
#include "base/context.h"
#include "cloud/platform/process/process.h"
#include "crypto/keys.h"
#include "crypto/signature.h"

namespace cloud::auth::jwt {
namespace {

// With this clock a defaulted Iat is 1699999990 and a defaulted Exp is 1700003590.
constexpr std::int64_t kNow = 1700000000;

std::string Unbase64(std::string_view text) {
  auto bytes = base::base64::Decode(text, base::base64::Alphabet::kURL, false);
  // EXPECT rather than ASSERT, because the fatal form can only be used in functions that return
  // void.
  EXPECT_TRUE(bytes) << text;
  return bytes ? std::string(base::AsString(*bytes)) : "";
}
std::string Base64(std::string_view text) {
  return base::base64::Encode(base::AsBytes(text), base::base64::Alphabet::kURL, false);
}

// Keeps empty parts, so a text with n dots gives n + 1 parts: "a..b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> SplitDots(std::string_view token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.emplace_back(token.substr(start, dot - start));
  }
  parts.emplace_back(token.substr(start));
  return parts;
}

// Keys made by ../internal/testdata/make_keys.sh with the openssl tool.
std::shared_ptr<const internal::Signer> FixtureKey(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto signer = internal::ParseKey(base::AsBytes(pem));
  EXPECT_TRUE(signer) << signer.error().message();
  return *signer;
}

// Goes through PKCS #8 and ParseKey, so the signer comes from the same parser as the fixture keys.
std::shared_ptr<const internal::Signer> GeneratedEcKey(int nid) {
  auto key = crypto::PrivateKey::GenerateEc(nid);
  EXPECT_TRUE(key);
  auto signer = internal::ParseKey(key->MarshalPkcs8());
  EXPECT_TRUE(signer) << signer.error().message();
  return *signer;
}

// Passes signing on to a real key, counting the calls and keeping the last signature as the
// key returned it.
class RecordingSigner final : public internal::Signer {
 public:
  explicit RecordingSigner(std::shared_ptr<const internal::Signer> key) : key_(std::move(key)) {}
  const crypto::PublicKey& Public() const override { return key_->Public(); }
  base::Result<base::Bytes> Sign(base::ByteView digest) const override {
    // Counted before the key is used, so an attempt that fails counts too and zero means Sign was
    // not reached.
    ++calls;
    auto sig = key_->Sign(digest);
    // Holds the DER form, before EncodeJWS turns it into fixed-width R and S. A failed signing
    // leaves the previous value.
    if (sig) last = *sig;
    return sig;
  }
  mutable std::atomic<int> calls = 0;
  // Unlike the counter this is not atomic, so read it only when no signing is running on another
  // thread.
  mutable base::Bytes last;

 private:
  std::shared_ptr<const internal::Signer> key_;
};

// Runs the script to its end with `input` on its standard input. A nonzero exit code fails the
// test and shows what the script wrote to standard error.
platform::process::Output RunPython(const std::string& script, const std::string& input) {
  platform::process::Command cmd;
  cmd.argv = {"/usr/bin/python3", "-c", script};
  cmd.stdin_data = input;
  auto out = platform::process::Run(base::Background(), cmd);
  EXPECT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 0) << out->stderr_data;
  return out ? *out : platform::process::Output{};
}

TEST(JWTTest, ZeroTimesDefaultFromTheClockAndAreWrittenBack) {
  base::FakeClock clock{base::TimePoint(std::chrono::seconds(kNow))};
  Claims claims{.Iss = "sa@example.com", .Aud = "https://127.0.0.1/token"};
  auto encoded = claims.encode(clock);
  ASSERT_TRUE(encoded) << encoded.error().message();
  // The write-back matters to callers who need to know when the token they just made expires.
  EXPECT_EQ(claims.Iat, kNow - 10);
  EXPECT_EQ(claims.Exp, kNow + 3590);
  EXPECT_EQ(Unbase64(*encoded),
            R"({"iss":"sa@example.com","exp":1700003590,"iat":1699999990,"aud":"https://127.0.0.1/token"})");

  // Set times stay; an unset expiry counts from the base time, not from a set issued-at.
  Claims set{.Iat = 5};
  // Iat is nonzero and stays 5, while Exp is still base time plus 3600, that is kNow - 10 + 3600.
  ASSERT_TRUE(set.encode(clock));
  EXPECT_EQ(set.Iat, 5);
  EXPECT_EQ(set.Exp, kNow + 3590);
}

TEST(JWTTest, PayloadLayout) {
  base::FakeClock clock{base::TimePoint(std::chrono::seconds(kNow))};
  struct Case {
    const char* name;
    Claims claims;
    const char* json;
  };
  // Both times are set in these cases, so the clock has no influence on the expected JSON.
  const Case cases[] = {
      {"empty scope and sub are absent, empty aud is present", Claims{.Iss = "i", .Exp = 20, .Iat = 10},
       R"({"iss":"i","exp":20,"iat":10,"aud":""})"},
      {"scope and sub", Claims{.Iss = "i", .Scope = "a b", .Exp = 20, .Iat = 10, .Aud = "x", .Sub = "u"},
       R"({"iss":"i","scope":"a b","exp":20,"iat":10,"aud":"x","sub":"u"})"},
      {"one claim after aud", Claims{.Iss = "i", .Exp = 20, .Iat = 10, .Aud = "x", .AdditionalClaims = {{"k", "v"}}},
       R"({"iss":"i","exp":20,"iat":10,"aud":"x","k":"v"})"},
      {"one claim after sub",
       Claims{.Iss = "i", .Exp = 20, .Iat = 10, .Aud = "x", .Sub = "u", .AdditionalClaims = {{"k", 1}}},
       R"({"iss":"i","exp":20,"iat":10,"aud":"x","sub":"u","k":1})"},
      {"sorted names, nested values",
       Claims{.Iss = "i",
              .Exp = 20,
              .Iat = 10,
              .Aud = "x",
              .AdditionalClaims = {{"z", nlohmann::json::array({1, "two"})},
                                   {"a", nlohmann::json{{"y", true}, {"b", nullptr}}},
                                   {"m", 1.5}}},
       R"({"iss":"i","exp":20,"iat":10,"aud":"x","a":{"b":null,"y":true},"m":1.5,"z":[1,"two"]})"},
      {"a standard name is written twice", Claims{.Iss = "i", .Exp = 20, .Iat = 10, .Aud = "x", .AdditionalClaims = {{"iss", "j"}}},
       R"({"iss":"i","exp":20,"iat":10,"aud":"x","iss":"j"})"},
      {"text is escaped, html characters are not", Claims{.Iss = "a\"<&>\n", .Exp = 20, .Iat = 10},
       R"({"iss":"a\"<&>\n","exp":20,"iat":10,"aud":""})"},
  };
  for (const Case& c : cases) {
    // encode is not const and may write to the claims, so it works on a copy of the const case.
    Claims claims = c.claims;
    auto encoded = claims.encode(clock);
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message();
    // Checked on the encoded text, since the decoded JSON would not show whether padding had been
    // written.
    EXPECT_EQ(encoded->find('='), std::string::npos) << c.name;
    EXPECT_EQ(Unbase64(*encoded), c.json) << c.name;
  }
  // The empty kid is written, unlike an empty scope or sub in the claims.
  EXPECT_EQ(Unbase64(Header{.Algorithm = "RS256", .Type = "JWT"}.encode()), R"({"alg":"RS256","typ":"JWT","kid":""})");
}

TEST(JWTTest, BadClaimsFailAndSignNothing) {
  // A real key stands behind the recorder, so a call count of zero comes from the claims being
  // refused and not from a signer that could not sign.
  RecordingSigner signer(FixtureKey("rsa_pkcs8.pem"));
  base::FakeClock clock{base::TimePoint(std::chrono::seconds(kNow))};
  const Header header{.Algorithm = "RS256", .Type = "JWT"};

  // Both times are nonzero, so no default hides the wrong order.
  Claims backwards{.Exp = 100, .Iat = 200};
  auto token = EncodeJWS(header, backwards, signer, clock);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "jwt: invalid Exp = 100; must be later than Iat = 200");

  // A set expiry before the default issued-at fails the same way.
  Claims expired{.Exp = kNow - 11};
  token = EncodeJWS(header, expired, signer, clock);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "jwt: invalid Exp = 1699999989; must be later than Iat = 1699999990");

  // The zero times take defaults that pass the time check, so the failure comes from the
  // additional claim.
  Claims nan{.AdditionalClaims = {{"n", std::numeric_limits<double>::quiet_NaN()}}};
  token = EncodeJWS(header, nan, signer, clock);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "invalid map of additional claims map[n:NaN]: json: unsupported value: NaN");
  // Covers all three refused tokens, as they share this signer.
  EXPECT_EQ(signer.calls.load(), 0);
}

// PyJWT (with the cryptography package) verifies each token with the signer's public key and
// prints its header's kid and its issuer, or the error's class when it refuses it.
constexpr const char* kVerifyScript = R"(
import json, sys, jwt
for line in sys.stdin:
    case = json.loads(line)
    try:
        claims = jwt.decode(case["token"], case["key"], algorithms=[case["alg"]],
                            options={"verify_aud": False, "verify_exp": False, "verify_iat": False})
        print(jwt.get_unverified_header(case["token"])["kid"], claims["iss"])
    except jwt.PyJWTError as e:
        print("refused", type(e).__name__)
)";

TEST(JWTTest, PyJWTVerifiesRS256AndES256Tokens) {
  base::FakeClock clock{base::TimePoint(std::chrono::seconds(kNow))};
  struct Made {
    std::string token, key, alg;
  };
  std::vector<Made> made;
  // Signs one token, queues it for the Python check with its public key, and returns it. The
  // additional claim makes PyJWT parse a payload joined from two objects.
  auto sign = [&](const internal::Signer& key, const std::string& alg, const std::string& iss) {
    Claims claims{.Iss = iss, .Aud = "https://127.0.0.1/token", .AdditionalClaims = {{"target_audience", "x"}}};
    auto token = EncodeJWS(Header{.Algorithm = alg, .Type = "JWT", .KeyID = "kid-" + alg}, claims, key, clock);
    EXPECT_TRUE(token) << token.error().message();
    made.push_back({*token, key.Public().MarshalPkixPem(), alg});
    return *token;
  };

  sign(*FixtureKey("rsa_pkcs8.pem"), "RS256", "rsa");

  // ECDSA signatures are random: sign until both an R and an S shorter than 32 bytes have come
  // up (about one signature in 256 each), and keep those tokens beside an ordinary one.
  RecordingSigner ec(FixtureKey("ec_pkcs8.pem"));
  // These record which of the three signature shapes have been seen; the loop ends when all have.
  bool short_r = false, short_s = false, full = false;
  // The bound only stops an endless loop: at one chance in 256, missing a short R in 20000 tries
  // has a probability of about e to the minus 78.
  for (int i = 0; i < 20000 && !(short_r && short_s && full); ++i) {
    Claims claims{.Iss = "ec", .Aud = std::to_string(i)};
    auto token = EncodeJWS(Header{.Algorithm = "ES256", .Type = "JWT", .KeyID = "kid-ES256"}, claims, ec, clock);
    ASSERT_TRUE(token) << token.error().message();
    auto parts = SplitDots(*token);
    ASSERT_EQ(parts.size(), 3u);
    // The width must be 64 even when a component is short, which is where missing padding would
    // show.
    ASSERT_EQ(Unbase64(parts[2]).size(), 64u) << i;
    // The padded token hides the original lengths, so they are read from the DER signature that
    // the recorder kept.
    auto rs = crypto::ParseEcdsaDer(ec.last);
    ASSERT_TRUE(rs);
    const bool r_short = rs->r.size() < 32, s_short = rs->s.size() < 32;
    // Keeps a token only when it brings a shape not seen yet. One signature may be short in both R
    // and S, so two or three tokens are kept here.
    if ((r_short && !short_r) || (s_short && !short_s) || (!r_short && !s_short && !full)) {
      made.push_back({*token, ec.Public().MarshalPkixPem(), "ES256"});
    }
    short_r |= r_short;
    short_s |= s_short;
    full |= !r_short && !s_short;
  }
  ASSERT_TRUE(short_r && short_s && full);

  // A token whose signature belongs to other claims must be refused, or the check shows nothing.
  std::string other = sign(*FixtureKey("rsa_pkcs8.pem"), "RS256", "other");
  // Takes header and payload from the first token and the signature from the last. Both were
  // signed with the same RSA key, so the mismatch between claims and signature is the only reason
  // to refuse the result.
  made.back().token = made.front().token.substr(0, made.front().token.rfind('.')) + other.substr(other.rfind('.'));

  std::string input;
  for (const Made& m : made) {
    // dump() without an indent writes no raw line break and escapes those inside the PEM text, so
    // each case is one line for the script's loop.
    input += nlohmann::json{{"token", m.token}, {"key", m.key}, {"alg", m.alg}}.dump() + "\n";
  }
  auto out = RunPython(kVerifyScript, input);
  std::string want = "kid-RS256 rsa\n";
  // The first entry is the RSA token and the last the spliced one, so the ES256 tokens lie between
  // them. With five entries, i runs from 1 to 3.
  for (std::size_t i = 1; i + 1 < made.size(); ++i) want += "kid-ES256 ec\n";
  want += "refused InvalidSignatureError\n";
  EXPECT_EQ(out.stdout_data, want);
}

TEST(JWTTest, ES256RefusesComponentsLongerThan32Bytes) {
  // P-384 components run to 48 bytes, and the chance that both fit in 32 is negligible, so a
  // random key and signature still give a steady result.
  auto p384 = GeneratedEcKey(crypto::kNidP384);
  // Set times keep the real clock, which is the default argument here, out of the test.
  Claims claims{.Exp = 20, .Iat = 10};
  auto token = EncodeJWS(Header{.Algorithm = "ES256", .Type = "JWT"}, claims, *p384);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "jwt: ES256 signature component is longer than 32 bytes");
}

// Tokens made by PyJWT; the decoder checks no signature, so they are signed with HS256.
constexpr const char* kMakeScript = R"(
import jwt
print(jwt.encode({"iss": "py@example.com", "scope": "s1 s2", "aud": "https://127.0.0.1/a", "sub": "u",
                  "iat": 1700000000, "exp": 1700003600, "email_verified": True, "nested": {"a": [1, 2.5]}},
                 "secret", algorithm="HS256", headers={"kid": "k1"}))
print(jwt.encode({"iss": "bare"}, "secret", algorithm="HS256"))
)";

TEST(JWTTest, DecodeJWSReadsPyJWTTokensWithoutCheckingTheSignature) {
  auto out = RunPython(kMakeScript, "");
  // The script prints one token per line, so the first line break separates the two.
  const std::size_t nl = out.stdout_data.find('\n');
  ASSERT_NE(nl, std::string::npos) << out.stdout_data;
  const std::string first = out.stdout_data.substr(0, nl);
  std::string second = out.stdout_data.substr(nl + 1);
  // Drops the line break that print puts after the second token; it would otherwise become part of
  // the signature text.
  if (!second.empty()) second.pop_back();
  ASSERT_EQ(SplitDots(first).size(), 3u) << first;

  // A garbage signature, or none, changes nothing.
  for (const std::string& token : {first, first.substr(0, first.rfind('.')) + ".!!not-base64!!",
                                   first.substr(0, first.rfind('.'))}) {
    // The last loop value has one dot only, which covers the decoder's path without a second
    // separator.
    auto claims = DecodeJWS(token);
    ASSERT_TRUE(claims) << claims.error().message();
    EXPECT_EQ(claims->Iss, "py@example.com");
    EXPECT_EQ(claims->Scope, "s1 s2");
    EXPECT_EQ(claims->Aud, "https://127.0.0.1/a");
    EXPECT_EQ(claims->Sub, "u");
    EXPECT_EQ(claims->Iat, 1700000000);
    EXPECT_EQ(claims->Exp, 1700003600);
    // The whole payload is expected in the map, including the standard claims already compared
    // through their fields.
    EXPECT_EQ(nlohmann::json(claims->AdditionalClaims),
              nlohmann::json::parse(R"({"iss":"py@example.com","scope":"s1 s2","aud":"https://127.0.0.1/a","sub":"u",
                "iat":1700000000,"exp":1700003600,"email_verified":true,"nested":{"a":[1,2.5]}})"));
  }
  auto bare = DecodeJWS(second);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->Iss, "bare");
  // An absent claim leaves its field at the initial value, so a missing exp and an exp of 0 look
  // the same in the field; the map tells them apart.
  EXPECT_EQ(bare->Exp, 0);
  EXPECT_EQ(bare->AdditionalClaims.size(), 1u);
}

TEST(JWTTest, DecodeJWSErrors) {
  // DecodeJWS does not read the header, so its content has no effect on these cases.
  const std::string header = Base64(R"({"alg":"none"})");
  struct Case {
    std::string token;
    const char* error;  // a prefix of the message
  };
  // The payload "{}" encodes to "e30", and adding "=" makes it padded, which the decoder refuses.
  // An empty expected text asks only that decoding fails, since the wording belongs to the JSON
  // reader.
  const Case cases[] = {
      {"", "invalid token received"},
      {"no-dot-at-all", "invalid token received"},
      {header + "." + Base64("{}") + "=", "illegal base64 data"},
      {header + ".e30=", "illegal base64 data"},
      {header + "." + Base64("not json"), ""},
      {header + "." + Base64(R"(["iss"])"), ""},
      {header + "." + Base64(R"({"exp":1.5})"), "json: cannot unmarshal"},
      {header + "." + Base64(R"({"iss":7})"), "json: cannot unmarshal"},
      {header + "." + Base64(R"({"exp":"1700000000"})"), "json: cannot unmarshal"},
  };
  for (const Case& c : cases) {
    auto claims = DecodeJWS(c.token);
    ASSERT_FALSE(claims) << c.token;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the empty
    // prefix matches any message.
    EXPECT_EQ(claims.error().message().rfind(c.error, 0), 0u) << c.token << ": " << claims.error().message();
  }
  // Names match without regard to case, as JSON decoders of claims commonly do; "." alone is a
  // header and an empty payload, which is no JSON.
  auto folded = DecodeJWS(header + "." + Base64(R"({"ISS":"a","Exp":3})"));
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(folded->Iss, "a");
  EXPECT_EQ(folded->Exp, 3);
  EXPECT_FALSE(DecodeJWS("."));
}

TEST(JWTTest, EncodedClaimsDecodeToThemselves) {
  base::FakeClock clock{base::TimePoint(std::chrono::seconds(kNow))};
  Claims claims{.Iss = "i", .Scope = "s", .Aud = "a", .Sub = "u", .AdditionalClaims = {{"n", 7}, {"t", "x"}}};
  // EncodeJWS writes the default times into `claims` and into the token, so the decoded values
  // below show what was actually signed.
  auto token = EncodeJWS(Header{.Algorithm = "RS256", .Type = "JWT"}, claims, *FixtureKey("rsa_pkcs1.pem"), clock);
  ASSERT_TRUE(token) << token.error().message();
  auto back = DecodeJWS(*token);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Iss, "i");
  EXPECT_EQ(back->Scope, "s");
  EXPECT_EQ(back->Aud, "a");
  EXPECT_EQ(back->Sub, "u");
  EXPECT_EQ(back->Iat, kNow - 10);
  EXPECT_EQ(back->Exp, kNow + 3590);
  EXPECT_EQ(back->AdditionalClaims.at("n"), 7);
  EXPECT_EQ(back->AdditionalClaims.at("t"), "x");
  // The two additional claims plus the six standard ones, since decoding puts the whole payload in
  // the map.
  EXPECT_EQ(back->AdditionalClaims.size(), 8u);
}

}  // namespace
}  // namespace cloud::auth::jwt
