// Signed certificate timestamps: a list made by a python script is placed in
// a certificate by `openssl req -addext` and read through the extension list;
// every field agrees with `openssl x509 -text`. Hand-made lists cover the
// length checks, and a malformed list that is not critical stays a raw
// extension.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "CertExtsTestUtil.h"
#include "common/SourceDir.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/QbCertificateExtsSCT.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::Hex;
using test::ToHex;

// Compares the product's reading of signed certificate timestamps with the text openssl prints for
// the same certificate, then feeds it lists built byte by byte. The text is cut into one record
// per timestamp and set side by side with the parsed items by index, with local times converted
// back to UTC first. OneSCT builds the hand-made input and can declare wrong lengths without
// changing the data, so that each length check is met on its own. Both the extension class and the
// general QbCreateExtension are tried, as they treat malformed data differently.
struct TTheirSCT {
  // LogID and SignatureHex hold lower-case hex without colons, as ToHex gives it. Timestamp is
  // kept as printed, and Signature holds only the algorithm name from the field's first line.
  std::string LogID, Timestamp, Signature, SignatureHex;
};

// The SCT sections of openssl's text, fields with their continuation lines.
std::vector<TTheirSCT> OpenSslSCTs(const std::string& text) {
  std::vector<TTheirSCT> out;
  std::istringstream in(text);
  std::string line;
  // Points at the string that following hex lines belong to, or is null when no field is open. It
  // leads into the last element of out, so it must be reset whenever an element is added, since
  // the vector may move its contents.
  std::string* continued = nullptr;
  auto hexOf = [](std::string s) {
    std::string h;
    for (char c : s)
      if (std::isxdigit(static_cast<unsigned char>(c))) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
  };
  while (std::getline(in, line)) {
    const size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    const std::string body = line.substr(b);
    auto field = [&](const char* name) -> std::string {
      const std::string key = name;
      // The mark \x01 stands for a line that is not this field. An empty string cannot serve for
      // that, because a field may be present with an empty value.
      if (body.compare(0, key.size(), key) != 0) return std::string("\x01");
      size_t colon = key.size();
      while (colon < body.size() && body[colon] == ' ') ++colon;
      // Blanks between name and colon are skipped because openssl pads the names. A line such as
      // "Signature Algorithm: ..." begins with the key "Signature" too, but the blank is followed
      // by a letter and not a colon, so it is not taken.
      if (colon >= body.size() || body[colon] != ':') return std::string("\x01");
      return colon + 2 <= body.size() ? body.substr(colon + 2) : std::string();
    };
    if (body == "Signed Certificate Timestamp:") {
      out.emplace_back();
      continued = nullptr;
      continue;
    }
    // Everything ahead of the first timestamp heading is passed over; it also keeps out.back()
    // from being called on an empty vector.
    if (out.empty()) continue;
    std::string v;
    if ((v = field("Log ID")) != "\x01") {
      out.back().LogID = hexOf(v);
      continued = &out.back().LogID;
    } else if ((v = field("Timestamp")) != "\x01") {
      out.back().Timestamp = v;
      continued = nullptr;
    } else if ((v = field("Signature")) != "\x01") {
      out.back().Signature = v;
      // The first line of this field carries the algorithm and the hex starts on the next one, so
      // the continuation goes to SignatureHex and not to Signature.
      continued = &out.back().SignatureHex;
    } else if ((v = field("Version")) != "\x01" || (v = field("Extensions")) != "\x01") {
      continued = nullptr;
    } else if (continued && body.find(':') != std::string::npos && body.find(' ') == std::string::npos) {
      *continued += hexOf(body);
    } else {
      // Hex lines contain colons and no blanks; any other line closes the field. The certificate's
      // own signature is printed in the same hex form after the extensions, and its heading ends
      // the field so that those bytes are not added to the last timestamp.
      continued = nullptr;
    }
  }
  return out;
}

// Our local timestamp back in UTC, in openssl's form "Mar 13 21:34:19.517 2018 GMT".
std::string AsOpenSslTime(TDateTime local) {
  const double utcDays = local.Value - GetLocalTimeZoneOffsetDays();
  // 25569 is the number of days from 30 December 1899, the zero of TDateTime, to 1 January 1970. A
  // fraction of a day cannot hold milliseconds exactly, so the product is rounded; cutting it off
  // could give 516 for 517. The time in the comment above gives 1520976859517, which splits into
  // 1520976859 seconds and 517 milliseconds.
  const auto ms = static_cast<int64_t>(std::llround((utcDays - 25569.0) * 86400000.0));
  const time_t secs = static_cast<time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The day is padded with a blank and the milliseconds with zeros, because the result is compared
  // as text.
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d.%03d %d GMT", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), tm.tm_year + 1900);
  return buf;
}

TEST(QbSignedCertificateTimestamps, AgreeWithOpenSslText) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  bool ok = false;
  std::string der = test::ShellOutput("python3 '" + test::SourceDir() + "/tests/security/pki/data/sct_list.py'", &ok);
  ASSERT_TRUE(ok);
  while (!der.empty() && (der.back() == '\n' || der.back() == '\r')) der.pop_back();
  const std::string cnf = dir / "c.cnf", out = dir / "c.der";
  const std::string config = "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=sct\n";
  test::WriteFileBytes(cnf, TBytes(config.begin(), config.end()));
  // The script's output is put into the command as hex after DER:, so its trailing line end had to
  // be removed first; it would cut the command in two.
  ASSERT_TRUE(test::Shell("openssl req -x509 -config '" + cnf +
                          "' -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + (dir / "k.pem") +
                          "' -days 2 -outform DER -out '" + out + "' -addext 1.3.6.1.4.1.11129.2.4.2=DER:" + der +
                          " </dev/null"));
  const std::string text = test::ShellOutput("TZ=UTC openssl x509 -inform DER -noout -text -in '" + out + "'", &ok);
  ASSERT_TRUE(ok);
  const std::vector<TTheirSCT> theirs = OpenSslSCTs(text);
  // An assertion that ends the test, because the loop below indexes theirs by the position of each
  // parsed item.
  ASSERT_EQ(theirs.size(), 2u) << text;

  test::TCertTree tree(test::ReadFileBytes(out));
  ASSERT_TRUE(tree.Ok());
  TQbExtensions exts;
  TQbASNUtils::Parse(&exts, tree.Get("Extensions"));
  // The search is by class, so a non-null result has the type of the cast. Had the list been
  // malformed, a plain extension of another class would be there and the result would be null.
  auto* e = static_cast<TQbCertSignedCertificateTimestampListExtension*>(
      exts.FindExtensionByClass(TQbCertSignedCertificateTimestampListExtension::StaticClass()));
  ASSERT_TRUE(e);
  TQbSignedCertificateTimestampList* list = e->SignedCertificateTimestamps();
  ASSERT_EQ(list->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TQbSignedCertificateTimestamp* sct = list->GetSCT(i);
    const TTheirSCT& t = theirs[static_cast<size_t>(i)];
    // The stored version counts from zero: 0 is what the text form shows as v1.
    EXPECT_EQ(sct->Version, 0);
    EXPECT_EQ(ToHex(sct->LogID), t.LogID);
    EXPECT_EQ(AsOpenSslTime(sct->Timestamp), t.Timestamp);
    EXPECT_EQ(ToHex(sct->Signature), t.SignatureHex);
    EXPECT_EQ(sct->HashAlgorithm, TQbHashAlgorithm::haSHA2_256);
    EXPECT_NE(t.Signature.find(sct->SignatureAlgorithm == TQbAsymmetricAlgorithm::aaEC ? "ecdsa-with-SHA256"
                                                                                     : "sha256WithRSAEncryption"),
              std::string::npos)
        << t.Signature;
    // The text: six lines of the item, then an empty line.
    const std::string mine = sct->ToString();
    EXPECT_EQ(mine.substr(0, 4), "v1\r\n");
    EXPECT_NE(mine.find("\r\n" + t.LogID + "\r\n"), std::string::npos);
    // The script's first timestamp is signed with EC and its second with RSA, so the expected name
    // depends on the index.
    EXPECT_NE(mine.find("\r\nSHA256\r\n" + std::string(i == 0 ? "EC" : "RSA") + "\r\n" + t.SignatureHex + "\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(e->ToString(), list->GetSCT(0)->ToString() + "\r\n" + list->GetSCT(1)->ToString() + "\r\n");
  auto copy = e->Clone();
  EXPECT_EQ(static_cast<TQbCertificateExtension*>(copy.get())->ToString(), e->ToString());
}

// A list of one SCT in an OCTET STRING: version, log id, ms, extensions,
// hash, signature algorithm, signature.
TBytes OneSCT(uint8_t version, uint64_t ms, const TBytes& ext, uint8_t hash, uint8_t sig, const TBytes& signature,
              int itemLengthDelta = 0, int listLengthDelta = 0) {
  TBytes item{version};
  // The log identifier is 32 bytes, A0 to BF, so a field read from the wrong offset is easy to
  // see.
  for (int i = 0; i < 32; ++i) item.push_back(static_cast<uint8_t>(0xA0 + i));
  // The time is written as eight bytes, highest first.
  for (int i = 7; i >= 0; --i) item.push_back(static_cast<uint8_t>(ms >> (8 * i)));
  item.push_back(static_cast<uint8_t>(ext.size() >> 8));
  item.push_back(static_cast<uint8_t>(ext.size()));
  item.insert(item.end(), ext.begin(), ext.end());
  item.push_back(hash);
  item.push_back(sig);
  item.push_back(static_cast<uint8_t>(signature.size() >> 8));
  item.push_back(static_cast<uint8_t>(signature.size()));
  item.insert(item.end(), signature.begin(), signature.end());
  // Only the declared length is altered; the bytes stay. With no extensions and a 3-byte signature
  // the item has 47 + 3 = 50 bytes, so a delta of -1 declares 49 while 50 follow.
  const size_t h = item.size() + static_cast<size_t>(itemLengthDelta);
  TBytes list{static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  list.insert(list.end(), item.begin(), item.end());
  // The list length counts the item's own two length bytes: 52 for the item of 50. Its delta works
  // independently of the item's.
  const size_t l = list.size() + static_cast<size_t>(listLengthDelta);
  TBytes body{static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
  body.insert(body.end(), list.begin(), list.end());
  TBytes der{0x04, 0x81, static_cast<uint8_t>(body.size())};
  // Lengths below 128 take the short form of one byte; the form with 81 in front reaches up to
  // 255, which limits how large the extensions and signature passed in may be.
  if (body.size() < 0x80) der = {0x04, static_cast<uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

TEST(QbSignedCertificateTimestamps, LengthsAndFieldValues) {
  const TBytes sig{1, 2, 3};
  using A = TQbAsymmetricAlgorithm;
  using H = TQbHashAlgorithm;
  struct TCase {
    const char* Name;
    TBytes Der;
    TQbErrorCode Code;
    H Hash;
    A Sig;
  };
  // An unknown hash number is accepted and read as haNone, whereas wrong lengths, an empty list,
  // an empty item and an empty signature are errors. For the failing rows the last two columns are
  // placeholders, as the loop leaves before comparing them.
  const TCase cases[] = {
      {"sha256 ec", OneSCT(0, 1, {}, 4, 3, sig), TQbErrorCode::seSuccess, H::haSHA2_256, A::aaEC},
      {"md5 dsa", OneSCT(0, 1, {9}, 1, 2, sig), TQbErrorCode::seSuccess, H::haMD5, A::aaDSA},
      {"sha512, sig 0 is rsa", OneSCT(0, 1, {}, 6, 0, sig), TQbErrorCode::seSuccess, H::haSHA2_512, A::aaRSA},
      {"unknown hash", OneSCT(0, 1, {}, 9, 1, sig), TQbErrorCode::seSuccess, H::haNone, A::aaRSA},
      {"only 00 00", Hex("04020000"), TQbErrorCode::seWrongExtensionData, H::haNone, A::aaDSA},
      {"item length 0", Hex("040400020000"), TQbErrorCode::seWrongExtensionData, H::haNone, A::aaDSA},
      {"list length one short", OneSCT(0, 1, {}, 4, 3, sig, 0, -1), TQbErrorCode::seWrongExtensionData, H::haNone,
       A::aaDSA},
      {"no signature", OneSCT(0, 1, {}, 4, 3, {}), TQbErrorCode::seWrongExtensionData, H::haNone, A::aaDSA},
      {"no OCTET STRING", Hex("0500"), TQbErrorCode::seWrongExtensionData, H::haNone, A::aaDSA},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TQbCertSignedCertificateTimestampListExtension> e;
    const TQbErrorCode code =
        CodeOf([&] { e = TQbCertSignedCertificateTimestampListExtension::Create("1.3.6.1.4.1.11129.2.4.2", true, c.Der); });
    EXPECT_EQ(code, c.Code) << c.Name;
    if (code != TQbErrorCode::seSuccess) continue;
    ASSERT_EQ(e->SignedCertificateTimestamps()->GetCount(), 1) << c.Name;
    const TQbSignedCertificateTimestamp* s = e->SignedCertificateTimestamps()->GetSCT(0);
    EXPECT_EQ(s->HashAlgorithm, c.Hash) << c.Name;
    EXPECT_EQ(s->SignatureAlgorithm, c.Sig) << c.Name;
    EXPECT_EQ(s->Signature, sig) << c.Name;
  }

  // Version 2: only the version is read, the rest stays empty.
  auto v2 = TQbCertSignedCertificateTimestampListExtension::Create("1.3.6.1.4.1.11129.2.4.2", false,
                                                                   OneSCT(1, 5, {}, 4, 3, sig));
  const AnsiString v2Text = v2->SignedCertificateTimestamps()->GetSCT(0)->ToString();
  // The version byte 1 shows as v2, and the empty line after it is the log identifier that was not
  // read.
  EXPECT_EQ(v2Text.substr(0, 6), "v2\r\n\r\n");
  // The item holds hash 4 and signature 3, which version 1 would read as SHA256 and EC. NONE, DSA
  // and an empty signature are the values of an item never filled in.
  EXPECT_NE(v2Text.find("\r\nNONE\r\nDSA\r\n\r\n"), std::string::npos) << v2Text;

  // The epoch in local time.
  auto epoch = TQbCertSignedCertificateTimestampListExtension::Create("1.3.6.1.4.1.11129.2.4.2", false,
                                                                      OneSCT(0, 0, {}, 4, 3, sig));
  // Zero milliseconds must come out as the epoch plus the zone offset, since Timestamp is kept in
  // local time.
  EXPECT_DOUBLE_EQ(epoch->SignedCertificateTimestamps()->GetSCT(0)->Timestamp.Value,
                   25569.0 + GetLocalTimeZoneOffsetDays());
}

// An item whose declared length is shorter than its fields: each field must
// lie in its own item, even when the list goes on behind it.
TEST(QbSignedCertificateTimestamps, FieldsStayInsideTheirItem) {
  const TBytes sig{1, 2, 3};
  // The item is declared one byte short: its signature reaches into the
  // single byte after it, which the list would skip as a leftover.
  const TBytes der = OneSCT(0, 1, {}, 4, 3, sig, -1, 0);
  EXPECT_EQ(CodeOf([&] { TQbCertSignedCertificateTimestampListExtension::Create("1.3.6.1.4.1.11129.2.4.2", true, der); }),
            TQbErrorCode::seWrongExtensionData);

  // Through the list of a certificate: a malformed list that is not critical
  // stays a raw extension; a critical one fails the list.
  for (bool critical : {false, true}) {
    std::unique_ptr<TQbCertificateExtension> e;
    // The creation by OID takes the same malformed bytes as above, but the critical flag now
    // decides between an error and a fallback.
    const TQbErrorCode code = CodeOf([&] { e = QbCreateExtension("1.3.6.1.4.1.11129.2.4.2", critical, der); });
    if (critical) {
      EXPECT_EQ(code, TQbErrorCode::seWrongExtensionData);
    } else {
      ASSERT_EQ(code, TQbErrorCode::seSuccess);
      // The class is compared exactly: it must be the plain base class and not the timestamp
      // extension with an empty list. The bytes are kept unchanged, so nothing of the extension is
      // lost.
      EXPECT_EQ(e->ClassType(), TQbCertificateExtension::StaticClass());
      EXPECT_EQ(e->RawData(), der);
    }
  }
}

TEST(QbSignedCertificateTimestamps, ListAndItemCopies) {
  auto e = TQbCertSignedCertificateTimestampListExtension::Create("1.3.6.1.4.1.11129.2.4.2", false,
                                                                  OneSCT(0, 1234567, {5, 6}, 5, 3, {7, 8}));
  // The item belongs to the list inside e, so the pointer is good only as long as e lives; the
  // clone is independent of it.
  const TQbSignedCertificateTimestamp* s = e->SignedCertificateTimestamps()->GetSCT(0);
  auto copy = s->Clone();
  EXPECT_EQ(static_cast<TQbSignedCertificateTimestamp*>(copy.get())->ToString(), s->ToString());
  TQbOId notSCT;
  // Assign takes only an object of a fitting class; an object identifier is refused with an error
  // and not ignored.
  EXPECT_EQ(CodeOf([&] { static_cast<TQbSignedCertificateTimestamp*>(copy.get())->Assign(&notSCT); }),
            TQbErrorCode::seAssignError);
  TQbSignedCertificateTimestampList list;
  // An empty list gives empty text, without even the blank line that follows each item.
  EXPECT_EQ(list.ToString(), "");
  EXPECT_EQ(CodeOf([&] { list.SetSCT(0, nullptr); }), TQbErrorCode::seInvalidInputArgs);
}

}  // namespace
}  // namespace ombrix
