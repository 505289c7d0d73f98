// Real quotes from a software TPM, made by tpm2_quote over its SHA-1 and SHA-256 banks with RSA
// and ECC attestation keys, verified against the values tpm2_pcrread reports; tpm2_checkquote
// must agree on accept or reject wherever both check the same thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "attestation/event_log.h"
#include "attestation/quote.h"
#include "attestation/replay.h"
#include "attestation/testing/eventlog_pcrs.h"
#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/quote.h"
#include "tpm/testing/swtpm_fixture.h"

namespace attestation {
namespace {

using tpm::testing::KeyKind;

const base::Bytes kNonce = {0x6e, 0x6f, 0x6e, 0x63, 0x65, 0x2d, 0x31, 0x32,
                            0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30};
// The tpm2_pcrread arguments in ReadPCRs and in the PSS test spell out the same three indexes, so
// a change here has to be made there too.
const std::vector<int> kQuoted = {0, 7, 16};

// Gives each test a software TPM, an attestation key of the parameter's kind, and PCRs 7 and 16
// extended with known data. MakeQuote records its files under a stem and CheckQuote looks them up
// by it, so a stem must be quoted before it can be checked.
class QuoteSwtpmTest : public tpm::testing::SoftwareTpmTest,
                       public ::testing::WithParamInterface<KeyKind> {
 protected:
  void SetUp() override {
    SoftwareTpmTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that method, so without this
    // test the steps below would run regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    auto ak = tpm::testing::CreateAttestationKey(tpm(), GetParam());
    ASSERT_TRUE(ak) << ak.error().message();
    ak_ = std::move(*ak);
    // CheckQuote hands this file to tpm2_checkquote as the key. An error value tests true on
    // failure, hence ASSERT_FALSE.
    ASSERT_FALSE(tpm().WriteFile("ak.pem", base::AsBytes(ak_.pem)));
    Extend(7, "secure boot policy");
    Extend(16, "debug measurement");
  }

  // Extends the digests of `data` into both banks of `pcr`.
  void Extend(int pcr, std::string_view data) {
    base::ByteView b = base::AsBytes(data);
    ASSERT_FALSE(tpm().Tool({"tpm2_pcrextend",
                             base::Sprintf("%d:sha1=%s,sha256=%s", pcr, base::HexEncode(Digest(Hash::kSHA1, {b}).value()),
                                           base::HexEncode(Digest(Hash::kSHA256, {b}).value()))}));
  }

  // The TPM's values of kQuoted, SHA-256 records first.
  std::vector<PCR> ReadPCRs() {
    auto out = tpm().ToolOutput({"tpm2_pcrread", "sha1:0,7,16+sha256:0,7,16"});
    EXPECT_TRUE(out) << out.error().message();
    // A failed read is reported above but still returns, with an empty list; the tests' size
    // assertions then stop them.
    return out ? testing::ParseEventlogPCRs(*out, Hash::kSHA256) : std::vector<PCR>{};
  }

  // Quotes kQuoted with kNonce. On failure it returns an empty Quote and records no files, so a
  // later CheckQuote for that stem throws from `at`.
  Quote MakeQuote(const std::string& key_context, std::string_view bank, std::string_view stem) {
    auto q = tpm::testing::MakeQuote(tpm(), key_context, bank, kQuoted, kNonce, stem);
    EXPECT_TRUE(q) << q.error().message();
    if (!q) return {};
    files_[std::string(stem)] = *q;
    return Quote{q->attest, q->signature};
  }

  // tpm2_checkquote's verdict on the quote written under `stem`, given the `bank` records of
  // `pcrs` (ascending) and `nonce`.
  bool CheckQuote(std::string_view stem, const std::vector<PCR>& pcrs, Hash bank, base::ByteView nonce) {
    std::vector<PCR> of_bank;
    for (const PCR& p : pcrs) {
      if (p.DigestAlg == bank) of_bank.push_back(p);
    }
    // The values file holds bare digests without indexes, so their order must match the selection
    // passed with -l. Both are filled from this one sorted list: for SHA-256 records 0, 7 and 16
    // the file is 3 × 32 = 96 bytes, and with 16 missing it is 64 bytes and the selection is 0 and
    // 7.
    std::ranges::sort(of_bank, {}, &PCR::Index);
    base::Bytes values;
    std::vector<int> indexes;
    for (const PCR& p : of_bank) {
      values.insert(values.end(), p.Digest.begin(), p.Digest.end());
      indexes.push_back(p.Index);
    }
    EXPECT_FALSE(tpm().WriteFile("check.pcrs", values));
    const tpm::testing::QuoteFiles& q = files_.at(std::string(stem));
    // The -g hash stays sha256 for the SHA-1 bank too: it is the hash of the key's scheme, which
    // ValidateQuote likewise uses for the composite whatever bank the values come from.
    auto run = tpm().Run({"tpm2_checkquote", "-u", tpm().Path("ak.pem"), "-m", q.attest_path, "-s",
                          q.signature_path, "-f", tpm().Path("check.pcrs"), "-l",
                          tpm::testing::PcrSelection(bank == Hash::kSHA1 ? "sha1" : "sha256", indexes),
                          "-g", "sha256", "-q", base::HexEncode(nonce)});
    // A tool that could not be run also returns false below, which a caller expecting a rejection
    // would take for a verdict; this check reports it as a failure.
    EXPECT_TRUE(run) << run.error().message();
    return run && run->exit_code == 0;
  }

  tpm::testing::AttestationKey ak_;
  std::map<std::string, tpm::testing::QuoteFiles> files_;
};

TEST_P(QuoteSwtpmTest, RealQuotesVerifyAndTamperingFails) {
  auto ak = ParseAKPublic(ak_.public_area);
  ASSERT_TRUE(ak) << ak.error().message();
  EXPECT_EQ(ak->Hash, Hash::kSHA256);
  const std::string ctx = tpm::testing::AttestationKeyContext(tpm(), GetParam());
  const std::vector<Quote> quotes = {MakeQuote(ctx, "sha256", "q256"), MakeQuote(ctx, "sha1", "q1")};
  const std::vector<PCR> pcrs = ReadPCRs();
  // Three indexes in two banks. The edits by position below rely on this count and on the SHA-256
  // records coming first.
  ASSERT_EQ(pcrs.size(), 6u);

  {
    // VerifyAll marks records in place, so each run works on its own copy and `pcrs` stays
    // unmarked for the cases below.
    std::vector<PCR> all = pcrs;
    EXPECT_FALSE(ak->VerifyAll(quotes, all, kNonce));
    for (const PCR& p : all) EXPECT_TRUE(p.quote_verified) << p.Index << " " << HashName(p.DigestAlg);
    EXPECT_TRUE(CheckQuote("q256", pcrs, Hash::kSHA256, kNonce));
    EXPECT_TRUE(CheckQuote("q1", pcrs, Hash::kSHA1, kNonce));
  }

  base::Bytes other_nonce = kNonce;
  // Turns the last byte from 0x30 into 0x31. The expected error prints the quote's nonce first and
  // the caller's altered one after "want".
  other_nonce[15] ^= 0x01;
  std::vector<PCR> changed = pcrs;
  // The digest keeps its 32 bytes, so it passes the size check and the change shows only in the
  // composite.
  changed[1].Digest[0] ^= 0x80;  // SHA-256 PCR 7
  std::vector<PCR> missing = pcrs;
  missing.erase(missing.begin() + 2);  // SHA-256 PCR 16
  Quote tampered = quotes[0];
  // Which field the flipped bit lands in does not matter, because the signature over the raw bytes
  // is checked before they are parsed.
  tampered.Quote[tampered.Quote.size() - 40] ^= 0x01;

  struct Case {
    const char* name;
    std::vector<Quote> quotes;
    std::vector<PCR> pcrs;
    base::Bytes nonce;
    std::string want;
    bool checkquote;  // whether tpm2_checkquote judges the same rule
  };
  // The first three cases fail on the SHA-256 quote, so the SHA-1 quote is never reached. With
  // that quote alone, the SHA-256 records are marked and the three SHA-1 records remain uncovered;
  // CheckQuote sees one bank at a time and cannot judge this. The tampered case skips the tool
  // because the files on disk still hold the genuine quote. Its text differs by key because only
  // the RSA branch appends the crypto error.
  const std::vector<Case> cases = {
      {"changed nonce", quotes, pcrs, other_nonce,
       "quote 0: nonce = " + std::string("[]byte{0x6e, 0x6f, 0x6e, 0x63, 0x65, 0x2d, 0x31, 0x32, 0x33, 0x34, 0x35, "
                                         "0x36, 0x37, 0x38, 0x39, 0x30}, want []byte{0x6e, 0x6f, 0x6e, 0x63, "
                                         "0x65, 0x2d, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x31}"),
       true},
      {"changed PCR value", quotes, changed, kNonce, "quote 0: quote digest didn't match pcrs provided", true},
      {"missing record", quotes, missing, kNonce, "quote 0: quote was over PCR 16 which wasn't provided", true},
      {"record in another bank", {quotes[0]}, pcrs, kNonce,
       "some PCRs were not covered by a quote: 0 (SHA-1), 7 (SHA-1), 16 (SHA-1)", false},
      {"tampered quote", {tampered, quotes[1]}, pcrs, kNonce,
       GetParam() == KeyKind::kRsa ? "quote 0: invalid quote signature: crypto: rsa verification error"
                                   : "quote 0: invalid quote signature",
       false},
  };
  for (const Case& c : cases) {
    std::vector<PCR> records = c.pcrs;
    base::Error err = ak->VerifyAll(c.quotes, records, c.nonce);
    EXPECT_EQ(err.message(), c.want) << c.name;
    if (c.checkquote) {
      EXPECT_FALSE(CheckQuote("q256", c.pcrs, Hash::kSHA256, c.nonce)) << c.name;
    }
  }
  // tpm2_checkquote refuses the tampered quote as well.
  ASSERT_FALSE(tpm().WriteFile("q256.attest", tampered.Quote));
  // CheckQuote passes file paths, not bytes, so this relies on q256.attest being the file written
  // for that stem. Under another name the tool would read the genuine quote and accept it.
  EXPECT_FALSE(CheckQuote("q256", pcrs, Hash::kSHA256, kNonce));
}

// Two records of PCR 7 in the same bank: the quote covers the second (the TPM's value), and a
// log forged to explain the first must not pass as verified.
TEST_P(QuoteSwtpmTest, DuplicateRecordForgedLogFails) {
  auto ak = ParseAKPublic(ak_.public_area);
  ASSERT_TRUE(ak) << ak.error().message();
  const std::string ctx = tpm::testing::AttestationKeyContext(tpm(), GetParam());
  // The fixture's own MakeQuote selects all of kQuoted; this quote must cover PCR 7 alone.
  auto q = tpm::testing::MakeQuote(tpm(), ctx, "sha256", std::vector<int>{7}, kNonce, "dup");
  ASSERT_TRUE(q) << q.error().message();
  const std::vector<Quote> quotes = {Quote{q->attest, q->signature}};

  testing::LogBuilder forged = testing::LogBuilder::CryptoAgile({Hash::kSHA256});
  forged.Add(7, 0x80000001, "SecureBoot variable: disabled");
  auto log = ParseEventLog(forged.Bytes());
  ASSERT_TRUE(log) << log.error().message();

  std::vector<PCR> real;
  // Other SHA-256 records have to be left out, since ValidateQuote rejects a provided record of
  // the quoted bank that the quote does not select.
  for (const PCR& p : ReadPCRs()) {
    if (p.Index == 7 && p.DigestAlg == Hash::kSHA256) real.push_back(p);
  }
  ASSERT_EQ(real.size(), 1u);
  // The order matters: of duplicates the later record enters the composite. With the real record
  // last the quote matches; swapped, the forged value would enter and the error would be a digest
  // mismatch instead.
  std::vector<PCR> pcrs = {PCR{7, forged.PCRValue(7, Hash::kSHA256), Hash::kSHA256}, real[0]};

  // The quote itself verifies here. The error comes from the coverage pass afterwards, which finds
  // the forged record unmarked because its digest differs from the one that entered the composite.
  EXPECT_EQ(ak->VerifyAll(quotes, pcrs, kNonce).message(),
            "some PCRs were not covered by a quote: 7 (SHA-256)");
  EXPECT_FALSE(pcrs[0].quote_verified);
  EXPECT_TRUE(pcrs[1].quote_verified);

  // The forged log explains the unproven record only; the proven value refutes it.
  std::vector<PCR> proven;
  // The marks are usable although VerifyAll returned an error, since it sets them as each quote
  // passes and does not undo them.
  for (const PCR& p : pcrs) {
    if (p.quote_verified) proven.push_back(p);
  }
  auto replay = Verify(*log, proven);
  ASSERT_FALSE(replay);
  const auto* detail = base::As<ReplayError>(replay.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->InvalidPCRs, std::vector<int>{7});
}

// The two key kinds exercise the RSA and the ECDSA branch of the signature check.
INSTANTIATE_TEST_SUITE_P(Keys, QuoteSwtpmTest, ::testing::Values(KeyKind::kRsa, KeyKind::kEcc),
                         [](const auto& info) { return std::string(tpm::testing::KeyKindName(info.param)); });

// An RSA key whose scheme is RSASSA-PSS: its real quotes are refused, since quotes are checked
// as PKCS #1 v1.5 with the key's hash only.
class PssQuoteSwtpmTest : public tpm::testing::SoftwareTpmTest {};

TEST_F(PssQuoteSwtpmTest, PssQuoteIsRefused) {
  auto p = [&](std::string_view f) { return tpm().Path(f); };
  // Each command reads files written by an earlier one, so the order is fixed: the primary key,
  // then the signing key under it, then loading that key into pss.ctx.
  const std::vector<std::vector<std::string>> steps = {
      {"tpm2_createprimary", "-Q", "-C", "o", "-g", "sha256", "-G", "ecc", "-c", p("srk.ctx")},
      {"tpm2_create", "-Q", "-C", p("srk.ctx"), "-g", "sha256", "-G", "rsa2048:rsapss-sha256:null", "-a",
       "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|sign", "-u", p("pss.tpm2b"), "-r",
       p("pss.priv")},
      {"tpm2_load", "-Q", "-C", p("srk.ctx"), "-u", p("pss.tpm2b"), "-r", p("pss.priv"), "-c", p("pss.ctx")},
  };
  for (const auto& step : steps) ASSERT_FALSE(tpm().Tool(step)) << step[0];
  auto sized = tpm().ReadFile("pss.tpm2b");
  ASSERT_TRUE(sized && sized->size() > 2);
  // The tool's public file starts with a two-byte size, while ParseAKPublic takes the bare public
  // area that follows it. The assertion above keeps the cut within range.
  auto ak = ParseAKPublic(base::ByteView(*sized).subspan(2));
  // Parsing succeeds because it requires a signing scheme to be present but does not look at which
  // one; the refusal comes only from VerifyAll.
  ASSERT_TRUE(ak) << ak.error().message();

  auto q = tpm::testing::MakeQuote(tpm(), p("pss.ctx"), "sha256", kQuoted, kNonce, "pss", "rsapss");
  ASSERT_TRUE(q) << q.error().message();
  auto out = tpm().ToolOutput({"tpm2_pcrread", "sha256:0,7,16"});
  ASSERT_TRUE(out);
  std::vector<PCR> pcrs = testing::ParseEventlogPCRs(*out, Hash::kSHA256);
  const std::vector<Quote> quotes = {Quote{q->attest, q->signature}};
  // The signature is genuine, but VerifySignature applies PKCS #1 v1.5 to any RSA key. It fails
  // before the nonce or the PCR values are looked at.
  EXPECT_EQ(ak->VerifyAll(quotes, pcrs, kNonce).message(),
            "quote 0: invalid quote signature: crypto: rsa verification error");
}

}  // namespace
}  // namespace attestation
