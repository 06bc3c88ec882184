// Revocation lists made by `openssl ca -gencrl`: read and searched as
// `openssl crl -text` reads them, revocation verdicts as `openssl verify
// -crl_check` gives them, and the supplier of the checks (own storage, the
// cache in $HOME/CRL, a download through a stand-in for the HTTP client).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "CertTestUtil.h"
#include "runtime/NXDateTime.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCertificateExtsCRL.h"

namespace ombrix::test {
namespace {

using S = TQbCertificateStatus;

// Makes revocation lists with openssl or by hand in DER, and holds the library's reading,
// searching and chain verdicts against openssl's answers. The CRL tests hand lists to VerifyChain
// through Supplier, a plain map from address to list. The CRLSupplier tests run the library's own
// DoObtainCRL instead, with downloads answered by FakeDownload from the object GHttp points to and
// the cache moved to a temporary HOME. In both groups Revoke changes just the CA's index, so a
// list shows the revocations made before its List call.
const char* kPointURL = "http://127.0.0.1:8/ca.crl";
// Serves two purposes: the delta list's address in one test, and the distribution point of leaves
// below an intermediate in another.
const char* kDeltaURL = "http://127.0.0.1:8/delta.crl";

// A CA whose leaves name kPointURL, with `openssl ca` revocations and lists.
class TCRLCA : public TTestCA {
public:
  // crl.cnf is ca.cnf plus sections for -crlexts. Issue keeps using ca.cnf, but both name the same
  // index.txt, so Revoke finds what Issue recorded.
  TCRLCA() {
    const std::vector<uint8_t> cnf = ReadFileBytes(Dir("ca.cnf"));
    WriteText("crl.cnf", std::string(cnf.begin(), cnf.end()) +
                             "[idp]\nissuingDistributionPoint=critical,@idps\n[idps]\nfullname=URI:" + kPointURL +
                             "\nindirectCRL=TRUE\n[delta]\n2.5.29.27=critical,DER:02:01:01\n"
                             "[fresh]\nfreshestCRL=URI:" + kDeltaURL + "\n[cacerts]\n"
                             "issuingDistributionPoint=critical,@cas\n[cas]\nonlyCA=TRUE\n");
  }
  // kLeafExt ends in a newline, so the distribution point and the lines in more can follow
  // directly. An address in the leaf is what makes the chain check ask its supplier for a list.
  bool Leaf(const std::string& name, const std::string& issuer = "ca", const std::string& more = "") const {
    return Key(name, "ec") &&
           Issue(name, issuer, std::string(kLeafExt) + "crlDistributionPoints=URI:" + kPointURL + "\n" + more);
  }
  // Marks the certificate's row in index.txt as revoked. The index does not record an issuer, so a
  // later List for another issuer carries the same revoked serial numbers.
  bool Revoke(const std::string& name, const std::string& reason, const std::string& issuer = "ca") const {
    return Shell("openssl ca -batch -config '" + Dir("crl.cnf") + "' -cert '" + Dir(issuer + ".pem") +
                 "' -keyfile '" + Dir(issuer + ".key") + "' -revoke '" + Dir(name + ".pem") + "' -crl_reason " +
                 reason);
  }
  // opts: -crlexts section, -crl_lastupdate / -crl_nextupdate.
  bool List(const std::string& name, const std::string& issuer = "ca", const std::string& opts = "") const {
    // An explicit -crl_nextupdate takes the place of the default 7 days, which is how tests make
    // lists that have already run out.
    return Shell("openssl ca -gencrl -config '" + Dir("crl.cnf") + "' -cert '" + Dir(issuer + ".pem") +
                 "' -keyfile '" + Dir(issuer + ".key") + "' " +
                 (opts.find("nextupdate") == std::string::npos ? "-crldays 7 " : "") + opts + " -out '" +
                 Dir(name + ".crl") + "'");
  }
  std::unique_ptr<TQbCRL> LoadCRL(const std::string& name) const {
    auto crl = std::make_unique<TQbCRL>();
    crl->ImportFrom(AnsiString(Dir(name + ".crl")));
    return crl;
  }
};

// Serial number -> reason text, as `openssl crl -text` prints them.
std::map<std::string, std::string> OpenSslEntries(const std::string& file) {
  std::map<std::string, std::string> out;
  const std::string text = ShellOutput("openssl crl -noout -text -in '" + file + "'");
  std::string serial;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may come without a newline; it then ends with the text, and pos = end + 1
    // stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    line.erase(0, line.find_first_not_of(' '));
    // rfind with position 0 is a prefix test. The prefix has 15 characters, so substr(15) leaves
    // just the hex digits.
    if (line.rfind("Serial Number: ", 0) == 0) {
      serial = line.substr(15);
      // Stands for an entry without a reason extension, for which openssl prints no reason; a
      // reason line further down overwrites it.
      out[serial] = "Unspecified";
    } else if (line.rfind("X509v3 CRL Reason Code", 0) == 0 && !serial.empty()) {
      // openssl prints the reason on the line after this heading. pos is not moved past it, so the
      // next round reads that line again and ignores it, as it matches none of the prefixes.
      end = text.find('\n', pos);
      std::string reason = text.substr(pos, end - pos);
      reason.erase(0, reason.find_first_not_of(' '));
      out[serial] = reason;
    } else if (line.rfind("Signature Algorithm", 0) == 0 && !serial.empty()) {
      // The text names a signature algorithm twice, in the header and after the entries. While
      // serial is empty it is the header's, which is passed over; the second one ends the entries.
      break;
    }
  }
  return out;
}

// Spells out the flags for failure messages, using each flag's ordinal from 0 to 15 as index into
// the library's error code table.
std::string FlagNames(TQbCertificateStatusSet set) {
  std::string out;
  for (int i = 0; i < 16; ++i)
    if (set.Contains(static_cast<S>(i)))
      out += std::string(QbErrorName(CERTIFICATE_STATUS_ERROR_CODE[static_cast<size_t>(i)])) + " ";
  return out;
}

// A supplier that answers every point with the list of its URL.
TQbObtainCRLEvent Supplier(std::map<std::string, TQbCRL*> lists, int* updates = nullptr) {
  // The map is copied into the closure but its lists are borrowed, so the caller keeps them alive
  // during the check. Setting crl to null first makes an unknown address or null names mean no
  // list. Where several names match, the last one wins.
  return [lists, updates](void*, const TQbGeneralNames* names, bool update, TQbCRL*& crl) {
    crl = nullptr;
    if (update && updates) ++*updates;
    for (int32_t i = 0; names && i < names->GetCount(); ++i) {
      auto it = lists.find(names->GetGeneralName(i)->Value);
      if (it != lists.end()) crl = it->second;
    }
  };
}

TEST(CRL, OpenSslListsReadAndSearched) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "rsa") && ca.Root("ca"));
  const std::vector<std::string> reasons = {"keyCompromise", "CACompromise", "affiliationChanged", "superseded",
                                            "cessationOfOperation", "certificateHold", "removeFromCRL",
                                            "unspecified"};
  std::vector<std::unique_ptr<TQbCertificate>> leaves;
  // Leaves r0 to r7 get one reason each, so the loop index ties a certificate to its reason and
  // all eight end up in one list.
  for (size_t i = 0; i < reasons.size(); ++i) {
    const std::string name = "r" + std::to_string(i);
    ASSERT_TRUE(ca.Leaf(name) && ca.Revoke(name, reasons[i])) << name;
    leaves.push_back(ca.Load(name));
  }
  ASSERT_TRUE(ca.Leaf("good"));
  auto good = ca.Load("good");
  auto root = ca.Load("ca");
  // Left is openssl's wording, right the library's. The two agree here, and at() throws on a
  // wording that is not listed, which fails the test.
  const std::map<std::string, std::string> kNames = {
      {"Key Compromise", "Key Compromise"}, {"CA Compromise", "CA Compromise"},
      {"Affiliation Changed", "Affiliation Changed"}, {"Superseded", "Superseded"},
      {"Cessation Of Operation", "Cessation Of Operation"}, {"Certificate Hold", "Certificate Hold"},
      {"Remove From CRL", "Remove From CRL"}, {"Unspecified", "Unspecified"}};
  struct TCase {
    const char* Exts;
    bool Indirect;
    bool Delta;
  };
  // The same eight revocations are listed three ways: plain, with a critical distribution point
  // that marks the list as indirect, and as a delta. The entries must read the same in all three.
  for (const TCase& c : {TCase{"", false, false}, TCase{"-crlexts idp", true, false},
                         TCase{"-crlexts delta", false, true}}) {
    SCOPED_TRACE(c.Exts);
    ASSERT_TRUE(ca.List("list", "ca", c.Exts));
    // PEM and DER read alike.
    ASSERT_TRUE(Shell("openssl crl -in '" + ca.Dir("list.crl") + "' -outform DER -out '" + ca.Dir("der.crl") + "'"));
    auto crl = ca.LoadCRL("list");
    auto der = ca.LoadCRL("der");
    EXPECT_TRUE(crl->Equals(der.get()));
    EXPECT_EQ(crl->GetVersion(), 2);  // entries with extensions make a version 2 list
    EXPECT_EQ(crl->GetIssuer(), "ca");
    EXPECT_GT(crl->GetNextUpdate(), NowUTC());
    auto* idp = static_cast<TQbCRLIssuingDistributionPointExtension*>(
        crl->GetExtensions()->FindExtensionByClass(TQbCRLIssuingDistributionPointExtension::StaticClass()));
    // A list without this extension counts as not indirect, so the one comparison covers an absent
    // extension and a cleared flag.
    EXPECT_EQ(idp != nullptr && idp->IndirectCRL, c.Indirect);
    EXPECT_EQ(crl->GetExtensions()->FindExtensionByClass(TQbCRLDeltaIndicatorExtension::StaticClass()) != nullptr,
              c.Delta);
    const auto expected = OpenSslEntries(ca.Dir("list.crl"));
    // Guards the parser above as well: were openssl's text laid out differently, the map would
    // come out short and the checks below would compare too little.
    ASSERT_EQ(expected.size(), reasons.size());
    // FindCertificate answers with the entry's reason from the first look-up on.
    for (auto& leaf : leaves) {
      // Left unset on purpose of use: its value is read just after a look-up that found the
      // certificate.
      TQbCRLReason reason;
      ASSERT_TRUE(crl->FindCertificate(leaf.get(), reason)) << leaf->GetSerialNumber();
      auto it = expected.find(leaf->GetSerialNumber());
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(CRLReasonName(reason), kNames.at(it->second));
    }
    TQbCRLReason reason;
    // The good leaf comes from the same issuer, so a search that matched by issuer alone would
    // find it.
    EXPECT_FALSE(crl->FindCertificate(good.get(), reason));
    EXPECT_EQ(crl->GetRevokedCertificates()->GetCount(), static_cast<int32_t>(reasons.size()));
    EXPECT_TRUE(crl->CheckSignature(root.get()));
    TQbCertificateStatusSet status;
    crl->VerifyCRLChain(root.get(), status);
    EXPECT_TRUE(status.Empty()) << FlagNames(status);
    // The list covers the leaves of its issuer at this point.
    auto* points = good->CheckCRLDistributionPointsExtension();
    ASSERT_NE(points, nullptr);
    // For the idp list this compares the address inside the list with the one in the leaf; both
    // are kPointURL. The plain list has no such extension and must be accepted too.
    EXPECT_TRUE(crl->CheckCompliance(good.get(), points->CRLDistributionPoints()->GetCRLDistributionPoint(0)));
    // Export: PEM as openssl writes it, DER byte for byte.
    TBytesStream pem, raw;
    crl->ExportTo(pem, TQbCertificateEncoding::cfPEM);
    crl->ExportTo(raw, TQbCertificateEncoding::cfCER);
    EXPECT_EQ(pem.Bytes(), ReadFileBytes(ca.Dir("list.crl")));
    EXPECT_EQ(raw.Bytes(), ReadFileBytes(ca.Dir("der.crl")));
  }
  // A list that only covers CA certificates does not cover a leaf.
  ASSERT_TRUE(ca.List("cas", "ca", "-crlexts cacerts"));
  auto cas = ca.LoadCRL("cas");
  EXPECT_FALSE(cas->CheckCompliance(
      good.get(), good->CheckCRLDistributionPointsExtension()->CRLDistributionPoints()->GetCRLDistributionPoint(0)));
}

TEST(CRL, SerialNumbersCompareAsIntegersAndBadDataIsRefused) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca"));
  // Serial 0x7F (one octet) and 0x80 (00 80): both listed, neither confused
  // with the other.
  ca.WriteText("serial", "7F\n");
  // The counter gives a, b and c the serials 7F, 80 and 81. c stays unrevoked, as the neighbour
  // that must not be found.
  ASSERT_TRUE(ca.Leaf("a") && ca.Leaf("b") && ca.Leaf("c") && ca.Revoke("a", "superseded") &&
              ca.Revoke("b", "keyCompromise"));
  ASSERT_TRUE(ca.List("list"));
  auto crl = ca.LoadCRL("list");
  auto a = ca.Load("a"), b = ca.Load("b"), c = ca.Load("c");
  // A DER INTEGER is signed, so 0x80 needs a leading zero octet to stay positive, and the text
  // form keeps it: 00 80 becomes 0080.
  EXPECT_EQ(b->GetSerialNumber(), "0080");
  TQbCRLReason reason;
  ASSERT_TRUE(crl->FindCertificate(b.get(), reason));
  EXPECT_EQ(reason, TQbCRLReason::crKeyCompromise);
  ASSERT_TRUE(crl->FindCertificate(a.get(), reason));
  EXPECT_EQ(reason, TQbCRLReason::crSuperseded);
  EXPECT_FALSE(crl->FindCertificate(c.get(), reason));

  TQbCRL bad;
  // Three ways to be no list: no data at all, a well-formed SEQUENCE that holds just the INTEGER
  // 1, and a PEM file of another kind, a certificate.
  for (const TBytes& data : {TBytes(), TBytes{0x30, 0x03, 0x02, 0x01, 0x01}, ReadFileBytes(ca.Dir("a.pem"))}) {
    try {
      // One object takes all three inputs in turn, so a refusal must also leave it not ready for
      // use.
      bad.SetRawData(data);
      ADD_FAILURE() << "accepted";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seWrongCRLContext);
    }
    EXPECT_FALSE(bad.GetReady());
  }
  TBytesStream out;
  // After the refusals the object holds no list, and export must say so with an error of its own
  // instead of writing an empty PEM block.
  try {
    bad.ExportTo(out, TQbCertificateEncoding::cfPEM);
    ADD_FAILURE() << "exported";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seCRLNotReady);
  }
}

// Writes one DER element: tag, length, body. A body under 128 octets has its length in one octet;
// a longer one gets 82 and two length octets, so 300 octets become 82 01 2C. Two octets reach up
// to 65535, far above what the lists here need.
TBytes Tlv(uint8_t tag, const TBytes& body) {
  TBytes out{tag};
  if (body.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(body.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SEQUENCE of OID, the BOOLEAN FF and an OCTET STRING around the value. The BOOLEAN is TRUE, so
// extensions built here are critical and a reader may not skip one it does not know.
TBytes Extension(const TBytes& oid, const TBytes& value) {
  return Tlv(0x30, Cat({Tlv(0x06, oid), Tlv(0x01, {0xFF}), Tlv(0x04, value)}));
}

// An indirect list of ca's whose later entries belong to other (a
// certificate-issuer extension), serial numbers written with a redundant
// leading octet: entries are told apart by issuer, serials compared as
// integers, reasons given from the first look-up on.
TEST(CRL, IndirectListEntriesBelongToTheirIssuer) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca") && ca.Key("other", "ec") && ca.Root("other"));
  ca.WriteText("serial", "1000\n");
  ASSERT_TRUE(ca.Leaf("mine"));
  // Setting the counter back gives theirs the serial 1000 that mine already has, under another
  // issuer. Only the issuer can then tell the two apart.
  ca.WriteText("serial", "1000\n");
  ca.WriteText("index.txt", "");  // the database refuses a serial number twice
  ASSERT_TRUE(ca.Leaf("theirs", "other"));
  // later is issued by ca, with a serial that the list below names for the other issuer.
  ca.WriteText("serial", "2000\n");
  ASSERT_TRUE(ca.Leaf("later"));
  auto root = ca.Load("ca"), other = ca.Load("other");
  auto mine = ca.Load("mine"), theirs = ca.Load("theirs"), later = ca.Load("later");
  ASSERT_EQ(mine->GetSerialNumber(), "1000");
  ASSERT_EQ(theirs->GetSerialNumber(), "1000");
  // Tag 17 is UTCTime, whose two-digit years below 50 count from 2000.
  const TBytes when = Tlv(0x17, {'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  const TBytes next = Tlv(0x17, {'4', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  auto reason = [](uint8_t code) { return Extension({0x55, 0x1D, 0x15}, Tlv(0x0A, {code})); };
  const TBytes otherName = other->GetSubjectName()->Encode();
  const TBytes entries = Tlv(
      0x30, Cat({Tlv(0x30, Cat({Tlv(0x02, {0x00, 0x10, 0x00}), when, Tlv(0x30, reason(1))})),
                 Tlv(0x30, Cat({Tlv(0x02, {0x10, 0x00}), when,
                                Tlv(0x30, Cat({Extension({0x55, 0x1D, 0x1D}, Tlv(0x30, Tlv(0xA4, otherName))),
                                               reason(4)}))})),
                 Tlv(0x30, Cat({Tlv(0x02, {0x20, 0x00}), when}))}));
  const TBytes alg = Tlv(0x30, Tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));
  const TBytes idp = Extension({0x55, 0x1D, 0x1C}, Tlv(0x30, Tlv(0x84, {0xFF})));
  // The leading INTEGER 1 means version 2, which a list needs to carry extensions; A0 wraps the
  // list's own extensions at the end.
  const TBytes tbs = Tlv(0x30, Cat({Tlv(0x02, {0x01}), alg, root->GetSubjectName()->Encode(), when, next, entries,
                                    Tlv(0xA0, Tlv(0x30, idp))}));
  TQbCRL crl;
  // The signature is a BIT STRING with no unused bits and the single octet 01. Reading the list
  // must still work, since the signature is checked in a separate step.
  crl.SetRawData(Tlv(0x30, Cat({tbs, alg, Tlv(0x03, {0x00, 0x01})})));
  // The first pass searches before the entry list has been asked for, the second after
  // GetRevokedCertificates. Both ways must give the same answers.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first look-up" : "after the entry list");
    TQbCRLReason r;
    ASSERT_TRUE(crl.FindCertificate(mine.get(), r));
    EXPECT_EQ(r, TQbCRLReason::crKeyCompromise);
    ASSERT_TRUE(crl.FindCertificate(theirs.get(), r));
    EXPECT_EQ(r, TQbCRLReason::crSuperseded);
    // Matching the serial alone would wrongly report this leaf as revoked through the third entry.
    EXPECT_FALSE(crl.FindCertificate(later.get(), r));
    ASSERT_EQ(crl.GetRevokedCertificates()->GetCount(), 3);
  }
  // The signature is no signature of ca's.
  TQbCertificateStatusSet status;
  crl.VerifyCRLChain(root.get(), status);
  EXPECT_TRUE(status.Contains(S::csInvalidSignature));
}

// Each row: what is revoked and how the lists look; the verdict of the
// library's chain check must agree with `openssl verify -crl_check`.
TEST(CRL, VerdictsAgreeWithOpenSslVerify) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "rsa") && ca.Root("ca") && ca.Key("other", "rsa") && ca.Root("other"));
  ASSERT_TRUE(ca.Leaf("ok") && ca.Leaf("revoked") && ca.Leaf("held") && ca.Leaf("removed"));
  ASSERT_TRUE(ca.Revoke("revoked", "keyCompromise") && ca.Revoke("held", "certificateHold") &&
              ca.Revoke("removed", "removeFromCRL"));
  // base and other are made after the revocations, from the same index; other differs in its
  // signer. old has a next update that lies in the past, so it is refused for its age.
  ASSERT_TRUE(ca.List("base") && ca.List("other", "other") &&
              ca.List("old", "ca", "-crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z"));
  struct TCase {
    const char* Leaf;
    const char* List;
    TQbCertificateStatusSet Expected;
  };
  auto flags = [](std::initializer_list<S> l) {
    TQbCertificateStatusSet s;
    for (S x : l) s.Include(x);
    return s;
  };
  // The rows fix the exact flags. A hold counts as revoked, while removeFromCRL does not, although
  // the certificate is in the list. The foreign list fails on issuer and signature as well as on
  // validity.
  const TCase cases[] = {
      {"ok", "base", {}},
      {"revoked", "base", flags({S::csCertificateIsRevoked})},
      {"held", "base", flags({S::csCertificateIsRevoked})},
      {"removed", "base", {}},
      {"ok", "old", flags({S::csCRLIsNotValid})},
      {"ok", "other", flags({S::csCRLIsNotValid, S::csIssuerNotEqualSubject, S::csInvalidSignature})},
  };
  auto root = ca.Load("ca");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Leaf) + " / " + c.List);
    auto leaf = ca.Load(c.Leaf);
    auto crl = ca.LoadCRL(c.List);
    int updates = 0;
    TQbCertificateStatusSet status;
    // The chain is given leaf first and root last. The supplier borrows crl, which lives until the
    // end of the round.
    TQbCertificateChain::VerifyChain(Supplier({{kPointURL, crl.get()}}, &updates), {leaf.get(), root.get()},
                                     status);
    EXPECT_EQ(status.Bits, c.Expected.Bits) << FlagNames(status);
    // A list past its next update is asked for anew once.
    EXPECT_EQ(updates, std::string(c.List) == "old" ? 1 : 0);
    const bool opensslOk = Shell("openssl verify -crl_check -CAfile '" + ca.Dir("ca.pem") + "' -CRLfile '" +
                                 ca.Dir(std::string(c.List) + ".crl") + "' '" + ca.Dir(std::string(c.Leaf) + ".pem") +
                                 "'");
    // openssl gives just a pass or a failure here, so that is all the two can be compared on; the
    // single flags are checked above.
    EXPECT_EQ(status.Empty(), opensslOk);
  }
}

TEST(CRL, ChainVerdictsAgreeWithOpenSslCrlCheckAll) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca"));
  // mid and mid2 have the same extensions and issuer and differ in the revocation of mid2 alone,
  // so any difference in verdict comes from that.
  ASSERT_TRUE(ca.Key("mid", "ec") &&
              ca.Issue("mid", "ca", std::string(kCAExt) + "crlDistributionPoints=URI:" + kPointURL + "\n"));
  ASSERT_TRUE(ca.Key("mid2", "ec") &&
              ca.Issue("mid2", "ca", std::string(kCAExt) + "crlDistributionPoints=URI:" + kPointURL + "\n"));
  ASSERT_TRUE(ca.Revoke("mid2", "CACompromise"));
  // The intermediates' lists name kDeltaURL for their leaves.
  ASSERT_TRUE(ca.Key("leaf", "ec") &&
              ca.Issue("leaf", "mid", std::string(kLeafExt) + "crlDistributionPoints=URI:" + kDeltaURL + "\n"));
  ASSERT_TRUE(ca.Key("leaf2", "ec") &&
              ca.Issue("leaf2", "mid2", std::string(kLeafExt) + "crlDistributionPoints=URI:" + kDeltaURL + "\n"));
  // The list root is signed by ca and covers the intermediates; mid and mid2 are signed by the
  // intermediates and cover the leaves.
  ASSERT_TRUE(ca.List("root") && ca.List("mid", "mid") && ca.List("mid2", "mid2"));
  auto root = ca.Load("ca");
  auto rootList = ca.LoadCRL("root");
  // The suffix picks the chain: leaf, mid and ca for the empty one, leaf2, mid2 and ca for 2.
  for (const std::string which : {"", "2"}) {
    auto mid = ca.Load("mid" + which), leaf = ca.Load("leaf" + which);
    auto midList = ca.LoadCRL("mid" + which);
    TQbCertificateStatusSet status;
    TQbCertificateChain::VerifyChain(Supplier({{kPointURL, rootList.get()}, {kDeltaURL, midList.get()}}),
                                     {leaf.get(), mid.get(), root.get()}, status);
    // With -crl_check_all openssl wants a list for every certificate of the chain, so the root's
    // and the intermediate's lists are joined into one file.
    ASSERT_TRUE(Shell("cat '" + ca.Dir("root.crl") + "' '" + ca.Dir("mid" + which + ".crl") + "' | tee '" +
                      ca.Dir("all.crl") + "'"));
    const bool opensslOk = Shell("openssl verify -crl_check_all -CAfile '" + ca.Dir("ca.pem") + "' -untrusted '" +
                                 ca.Dir("mid" + which + ".pem") + "' -CRLfile '" + ca.Dir("all.crl") + "' '" +
                                 ca.Dir("leaf" + which + ".pem") + "'");
    EXPECT_EQ(status.Empty(), opensslOk)
        << which << ": " << FlagNames(status)
        << ShellOutput("openssl verify -crl_check_all -CAfile '" + ca.Dir("ca.pem") + "' -untrusted '" +
                       ca.Dir("mid" + which + ".pem") + "' -CRLfile '" + ca.Dir("all.crl") + "' '" +
                       ca.Dir("leaf" + which + ".pem") + "' 2>&1 | cat");
    // Neither leaf is revoked itself; the flag in the second chain comes from the revoked
    // intermediate and must reach the verdict of the whole chain.
    EXPECT_EQ(status.Contains(S::csCertificateIsRevoked), which == "2");
  }
}

TEST(CRL, DeltaListsComeBeforeTheBase) {
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca"));
  // The leaf names both addresses: kPointURL for the base list and, through freshestCRL, kDeltaURL
  // for the delta.
  ASSERT_TRUE(ca.Leaf("leaf", "ca", std::string("freshestCRL=URI:") + kDeltaURL + "\n"));
  // The base is written while the index still says certificateHold; the edit below must not reach
  // it.
  ASSERT_TRUE(ca.Revoke("leaf", "certificateHold") && ca.List("base"));
  // The delta names the held certificate as removed from the list.
  ASSERT_TRUE(Shell("cp '" + ca.Dir("index.txt") + "' '" + ca.Dir("index.keep") + "'"));
  // The index keeps the reason behind the revocation time in one tab-separated field, such as
  // time,certificateHold. The pattern stops at the next tab, so the other columns stay as they
  // are.
  ASSERT_TRUE(Shell("sed -i 's/,certificateHold[^\t]*/,removeFromCRL/' '" + ca.Dir("index.txt") + "'"));
  ASSERT_TRUE(ca.List("delta", "ca", "-crlexts delta"));
  auto root = ca.Load("ca"), leaf = ca.Load("leaf");
  auto base = ca.LoadCRL("base"), delta = ca.LoadCRL("delta");
  TQbCRLReason reason;
  ASSERT_TRUE(delta->FindCertificate(leaf.get(), reason));
  ASSERT_EQ(reason, TQbCRLReason::crRemoveFromCRL);
  TQbCertificateStatusSet status;
  // The freshest address has no list in this call. The comparison of all bits shows that this adds
  // no flag of its own and the base's hold stands.
  TQbCertificateChain::VerifyChain(Supplier({{kPointURL, base.get()}}), {leaf.get(), root.get()}, status);
  TQbCertificateStatusSet revoked;
  revoked.Include(S::csCertificateIsRevoked);
  EXPECT_EQ(status.Bits, revoked.Bits) << FlagNames(status);
  // status still holds the revoked flag from the call before, so the check for empty below also
  // needs VerifyChain to start the set anew.
  TQbCertificateChain::VerifyChain(Supplier({{kPointURL, base.get()}, {kDeltaURL, delta.get()}}),
                                   {leaf.get(), root.get()}, status);
  EXPECT_TRUE(status.Empty()) << FlagNames(status);
  EXPECT_EQ(leaf->GetRevocationReason(), static_cast<uint8_t>(TQbCRLReason::crRemoveFromCRL));
}

// ---------------------------------------------------------------- the supplier

// Stands in for the HTTP client: bodies by address; a missing address is a 404.
struct TFakeHttp {
  // Guards Bodies and Last while downloads run in several threads. Requests is atomic because it
  // is counted before the lock is taken.
  std::mutex Lock;
  std::map<std::string, TBytes> Bodies;
  std::atomic<int> Requests{0};
  TQbCRLDownloadRequest Last;
};

// The download hook receives nothing but the request, so the bodies reach it through this pointer.
// A test sets it to a local object before the first download and clears it at the end.
TFakeHttp* GHttp = nullptr;

TBytes FakeDownload(const TQbCRLDownloadRequest& request) {
  // Counted before the look-up, so a request that ends in a 404 counts too.
  ++GHttp->Requests;
  std::lock_guard<std::mutex> lock(GHttp->Lock);
  GHttp->Last = request;
  auto it = GHttp->Bodies.find(request.Address);
  if (it == GHttp->Bodies.end()) throw Exception("HTTP 404 Not Found");
  return it->second;
}

// HOME points at a temporary folder for the cache while the test runs.
class THomeCache {
public:
  THomeCache() {
    const char* home = std::getenv("HOME");
    FOld = home ? home : "";
    FHad = home != nullptr;
    ::setenv("HOME", FHome.Path().c_str(), 1);
    // The library is shut down and started again after HOME has changed, so that it opens its
    // cache in the temporary folder and not in the user's own.
    FiniKelvane();
    InitKelvane();
    SetCRLDownloadHook(FakeDownload);
  }
  // Undoes the constructor: the hook goes first, then HOME gets its old value or is unset if there
  // was none, and the restart takes the library back to the old cache. FHome is destroyed after
  // this body, when the library no longer works in it.
  ~THomeCache() {
    SetCRLDownloadHook(nullptr);
    if (FHad) ::setenv("HOME", FOld.c_str(), 1);
    else ::unsetenv("HOME");
    FiniKelvane();
    InitKelvane();
  }
  std::string Path() const { return FHome.Path(); }

private:
  TempDir FHome{"ombrix-home"};
  std::string FOld;
  bool FHad = false;
};

void FillNames(TQbGeneralNames& names, std::initializer_list<std::pair<const char*, const char*>> items) {
  for (auto [kind, value] : items) {
    TQbGeneralName* n = names.AddNew();
    n->Name = kind;
    n->Value = value;
  }
}

TEST(CRLSupplier, HashedNames) {
  // The digest is the well-known SHA-1 test value for abc. The cache names its files by this hash,
  // so a change here would orphan the lists already stored.
  EXPECT_EQ(TQbCRLList::GetHashedName("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Upper and lower case count as different, so two spellings of one address get two cache
  // entries.
  EXPECT_NE(TQbCRLList::GetHashedName("http://a/x.crl"), TQbCRLList::GetHashedName("HTTP://a/x.crl"));
  EXPECT_EQ(TQbCRLList::GetHashedName(kPointURL), TQbCRLList::GetHashedName(kPointURL));
}

TEST(CRLSupplier, DownloadsCachesUpdatesAndFallsBack) {
  TFakeHttp http;
  GHttp = &http;
  THomeCache home;
  ASSERT_NE(CRLStorage(), nullptr);
  EXPECT_EQ(CRLStorage()->GetPath(), home.Path() + "/CRL");
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca") && ca.Key("other", "ec") && ca.Root("other"));
  // one is made before the leaf is revoked and two after, so their bytes differ and show which
  // list was served. foreign has another signer.
  ASSERT_TRUE(ca.Leaf("leaf") && ca.List("one") && ca.Revoke("leaf", "keyCompromise") && ca.List("two") &&
              ca.List("foreign", "other"));
  auto root = ca.Load("ca"), other = ca.Load("other");
  const AnsiString name = TQbCRLList::GetHashedName(kPointURL);
  const std::string cacheFile = home.Path() + "/CRL/" + name + ".crl";
  TQbGeneralNames names;
  // The usable address stands between an ldap name and a second http name, to show how the
  // supplier picks from a mixed set.
  FillNames(names, {{"URL", "ldap://127.0.0.1/cn=ca"}, {"URL", kPointURL}, {"URL", "http://127.0.0.1:8/second.crl"}});
  int finals = 0;
  TQbCRL fallback;
  // fallback holds the same bytes as one, so where a result equals one the bytes alone do not tell
  // its source; the counter finals does.
  fallback.ImportFrom(AnsiString(ca.Dir("one.crl")));
  TQbObtainCRLEvent last = [&](void*, const TQbGeneralNames*, bool, TQbCRL*& crl) {
    ++finals;
    crl = &fallback;
  };
  // Runs one request inside a check context for the given issuer. The raw bytes are copied out
  // while the context still exists, so the result does not depend on how long the list itself
  // lives.
  auto obtain = [&](bool update, TQbCertificate* issuer, TQbStorage* storage = nullptr) {
    TQbCRLCheckContext context(issuer, true);
    TQbCRL* crl = nullptr;
    TQbCRLList::DoObtainCRL(nullptr, storage, true, nullptr, &names, last, update, crl);
    return crl ? crl->GetRawData() : TBytes();
  };
  const TBytes one = ca.LoadCRL("one")->GetRawData(), two = ca.LoadCRL("two")->GetRawData();

  // Nothing served yet: the 404 falls back to the final event.
  EXPECT_EQ(obtain(false, root.get()), fallback.GetRawData());
  EXPECT_EQ(finals, 1);
  // The request made last is for kPointURL, although another http name follows it in the set.
  EXPECT_EQ(http.Last.Address, kPointURL);
  // The download must not ask for revocation checks itself, or fetching a list could require
  // fetching a list. Size and time limits must be set as well.
  EXPECT_FALSE(http.Last.CheckRevocation);
  EXPECT_GT(http.Last.MaxSize, 0);
  EXPECT_GT(http.Last.TimeoutMs, 0);
  // A body that is no list, and a list of another issuer, are not kept.
  http.Bodies[kPointURL] = TBytes{'<', 'h', 't', 'm', 'l', '>'};
  EXPECT_EQ(obtain(false, root.get()), fallback.GetRawData());
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("foreign.crl"));
  EXPECT_EQ(obtain(false, root.get()), fallback.GetRawData());
  EXPECT_FALSE(std::filesystem::exists(cacheFile));
  // Without a verified issuer nothing is downloaded.
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("one.crl"));
  const int before = http.Requests;
  EXPECT_EQ(obtain(false, nullptr), fallback.GetRawData());
  EXPECT_EQ(http.Requests, before);
  // Four calls so far ended in the final event: the 404, the HTML body, the foreign list and the
  // call without an issuer.
  EXPECT_EQ(finals, 4);
  // The download is cached under the hashed name, as PEM.
  EXPECT_EQ(obtain(false, root.get()), one);
  ASSERT_TRUE(std::filesystem::exists(cacheFile));
  EXPECT_TRUE(Shell("openssl crl -noout -in '" + cacheFile + "'"));
  // Without update the cache answers, with update a new download replaces it.
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("two.crl"));
  const int cachedRequests = http.Requests;
  // The server now has two, so getting one proves that the answer came from the cache; the
  // unchanged request count says the same.
  EXPECT_EQ(obtain(false, root.get()), one);
  EXPECT_EQ(http.Requests, cachedRequests);
  EXPECT_EQ(obtain(true, root.get()), two);
  EXPECT_EQ(ReadFileBytes(cacheFile), ReadFileBytes(ca.Dir("two.crl")));
  // A failed update keeps the cached list and asks the final event.
  http.Bodies.erase(kPointURL);
  EXPECT_EQ(obtain(true, root.get()), fallback.GetRawData());
  // Up by just one since the count of four, so the downloads and cache answers in between did not
  // use the final event.
  EXPECT_EQ(finals, 5);
  EXPECT_EQ(obtain(false, root.get()), two);
  // A cache read anew from the folder finds the list.
  FiniKelvane();
  InitKelvane();
  // The download hook has to outlast this restart too, because the update further down relies on
  // it without setting it again.
  EXPECT_EQ(obtain(false, root.get()), two);
  // The client's storage: its list wins a tie and receives a copy of a download.
  TQbMemoryStorage storage;
  auto mine = std::make_unique<TQbCRL>();
  mine->SetItemName(name);
  mine->SetRawData(two);
  // After release() the unique_ptr no longer deletes the list; the pointer is handed to the
  // storage.
  storage.GetCRLs()->Add(mine.release(), true);
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("one.crl"));
  // The server has gone back to one while both stores hold two, so finding one in the result, the
  // client's storage and the cache shows that all three were updated.
  EXPECT_EQ(obtain(true, root.get(), &storage), one);
  EXPECT_EQ(storage.GetCRLs()->CRLByName(name)->GetRawData(), one);
  EXPECT_EQ(CRLStorage()->GetCRLs()->CRLByName(name)->GetRawData(), one);
  // Downloading not allowed and no final event: nothing.
  {
    TQbCRLCheckContext context(root.get(), true);
    // Starts as a valid pointer, so the null below proves that the call cleared it.
    TQbCRL* crl = &fallback;
    TQbCRLList::DoObtainCRL(nullptr, nullptr, false, nullptr, &names, nullptr, true, crl);
    EXPECT_EQ(crl, nullptr);
  }
  GHttp = nullptr;
}

// A supplier asked again from inside a download of the same address on the
// same thread (an https handshake that checks revocation although asked
// not to) neither waits for itself nor downloads.
TEST(CRLSupplier, ASupplierInsideADownloadDoesNotDownload) {
  TFakeHttp http;
  GHttp = &http;
  THomeCache home;
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca") && ca.Leaf("leaf") && ca.List("one"));
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("one.crl"));
  auto root = ca.Load("ca");
  TQbGeneralNames names;
  FillNames(names, {{"URL", kPointURL}});
  int nested = 0;
  // inner points at a real object beforehand, so a null afterwards shows that the nested call ran
  // and answered with no list.
  TQbCRL placeholder;
  TQbCRL* inner = &placeholder;  // the nested supplier sets it
  // Replaces the hook set by THomeCache. The nested request runs on the downloading thread, for
  // the same address and before the body is returned, which is where a plain lock per address
  // would wait for itself.
  SetCRLDownloadHook([&](const TQbCRLDownloadRequest& request) {
    ++nested;
    TQbCRLCheckContext context(root.get(), true);
    TQbCRLList::DoObtainCRL(nullptr, nullptr, true, nullptr, &names, nullptr, true, inner);
    return FakeDownload(request);
  });
  TQbCRLCheckContext context(root.get(), true);
  TQbCRL* crl = nullptr;
  TQbCRLList::DoObtainCRL(nullptr, nullptr, true, nullptr, &names, nullptr, true, crl);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->GetRawData(), ca.LoadCRL("one")->GetRawData());
  // One run of the hook means the nested call did not start a download of its own; the outer one
  // still completed and delivered its list.
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(inner, nullptr);
  GHttp = nullptr;
}

// Two checks ask for one address while downloads replace its list: each
// check's list stays alive while it uses it.
TEST(CRLSupplier, ConcurrentChecksOfOneAddress) {
  TFakeHttp http;
  GHttp = &http;
  THomeCache home;
  TCRLCA ca;
  ASSERT_TRUE(ca.Key("ca", "ec") && ca.Root("ca"));
  ASSERT_TRUE(ca.Leaf("leaf") && ca.Leaf("bad") && ca.Revoke("bad", "keyCompromise"));
  // bad is revoked before this list is made, so the expired list still names it.
  ASSERT_TRUE(ca.List("expired", "ca", "-crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z"));
  http.Bodies[kPointURL] = ReadFileBytes(ca.Dir("expired.crl"));
  auto root = ca.Load("ca");
  std::atomic<int> wrong{0};
  // Each thread loads its own leaf, while root, the cache and the served body are shared. Wrong
  // verdicts are counted in an atomic and judged after both threads have ended.
  auto run = [&](const std::string& which, TQbCertificateStatusSet expected) {
    auto leaf = ca.Load(which);
    // Every list served is past its next update, so each check downloads again.
    TQbObtainCRLEvent supplier = [](void*, const TQbGeneralNames* names, bool update, TQbCRL*& crl) {
      TQbCRLList::DoObtainCRL(nullptr, nullptr, true, nullptr, names, nullptr, update, crl);
    };
    for (int i = 0; i < 15; ++i) {
      TQbCertificateStatusSet status;
      TQbCertificateChain::VerifyChain(supplier, {leaf.get(), root.get()}, status);
      if (status.Bits != expected.Bits) ++wrong;
    }
  };
  // Both sets hold csCRLIsNotValid, because the served list has expired. The one called valid thus
  // means not revoked, and the other adds the revocation.
  TQbCertificateStatusSet revoked, valid;
  revoked.Include(S::csCRLIsNotValid);
  revoked.Include(S::csCertificateIsRevoked);
  valid.Include(S::csCRLIsNotValid);
  std::thread a(run, "leaf", valid), b(run, "bad", revoked);
  // Both threads are joined before GHttp is cleared, as a download still running would use it.
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  // Two threads with 15 checks each, and at least one download per check, make 30. More is
  // allowed, since a check may download twice when the cache is still empty.
  EXPECT_GE(http.Requests, 30);
  GHttp = nullptr;
}

}  // namespace
}  // namespace ombrix::test
