// The object-identifier name table, object and algorithm identifiers with
// the PSS and OAEP parameters, attributes, distinguished names and general
// names; names and parameters made by openssl are read and compared with
// what openssl prints of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <regex>

#include "CertExtsTestUtil.h"
#include "runtime/NXTypes.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/pki/QbOIDs.h"

namespace ombrix {
namespace {

using DT = TQbASN1DataType;
using H = TQbHashAlgorithm;
using test::CodeOf;
using test::Hex;
using test::ToHex;

// ---------------------------------------------------------------- OID names

struct TNamedOid {
  const char* Oid;
  // Compared with its letter case when an OID is turned into a name; the way back, from name to
  // OID, ignores case.
  const char* Name;
};

// The rows that names, extension texts and users' typed names rely on.
constexpr TNamedOid kContractRows[] = {
    {"2.5.4.3", "CN"}, {"2.5.4.4", "SN"}, {"2.5.4.5", "SERIALNUMBER"}, {"2.5.4.6", "C"}, {"2.5.4.7", "L"},
    {"2.5.4.8", "S"}, {"2.5.4.9", "STREET"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.12", "T"},
    {"2.5.4.13", "Description"}, {"2.5.4.15", "Business Category"}, {"2.5.4.16", "Postal Address"},
    {"2.5.4.17", "PostalCode"}, {"2.5.4.18", "POBox"}, {"2.5.4.20", "Phone"}, {"2.5.4.41", "Name"},
    {"2.5.4.42", "G"}, {"2.5.4.43", "I"}, {"2.5.4.44", "Generation Qualifier"}, {"2.5.4.45", "Unique Identifier"},
    {"2.5.4.46", "dnQualifier"}, {"2.5.4.65", "pseudonym"}, {"1.2.840.113549.1.9.1", "E"},
    {"1.2.840.113549.1.9.2", "Unstructured Name"}, {"1.2.840.113549.1.9.8", "Unstructured Address"},
    {"0.9.2342.19200300.100.1.1", "userID"}, {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.3.6.1.5.5.7.3.1", "Server Authentication"}, {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
    {"1.3.6.1.5.5.7.3.3", "Code Signing"}, {"1.3.6.1.5.5.7.3.4", "Secure Email"},
    {"1.3.6.1.5.5.7.3.5", "IP security end system"}, {"1.3.6.1.5.5.7.3.6", "IP security tunnel termination"},
    {"1.3.6.1.5.5.7.3.7", "IP security user"}, {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
    {"1.3.6.1.4.1.311.3", "Time Stamping"}, {"1.3.6.1.5.5.7.3.9", "OCSP Signing"}, {"2.5.29.37.0", "Any Purpose"},
    {"1.3.6.1.5.5.7.2.1", "CPS"}, {"1.3.6.1.5.5.7.2.2", "User Notice"}, {"2.5.29.32.0", "All issuance policies"},
    {"1.3.6.1.5.5.7.48.1", "On-line Certificate Status Protocol"},
    {"1.3.6.1.5.5.7.48.2", "Certification Authority Issuer"}, {"1.3.6.1.5.5.7.48.3", "AD time stamping"},
    {"1.3.6.1.5.5.7.48.5", "Certification Repository"}};

TEST(QbOIDs, TableIsSortedCharacterWise) {
  // Guards the loop: with an empty or tiny table it would pass without comparing anything.
  ASSERT_GT(OIDDescCount(), 1000);
  for (int32_t i = 1; i < OIDDescCount(); ++i)
    EXPECT_LT(std::strcmp(OID_DESCS()[i - 1].OID, OID_DESCS()[i].OID), 0) << OID_DESCS()[i].OID;
}

TEST(QbOIDs, ContractRowsMapBothWays) {
  for (const TNamedOid& row : kContractRows) {
    // The name must agree in letter case too, since this is a plain string comparison.
    EXPECT_EQ(OidToFriendlyName(row.Oid), row.Name) << row.Oid;
    // A shared name maps back to the row first in table order.
    const char* back = std::strcmp(row.Name, "Time Stamping") == 0 ? "1.3.6.1.4.1.311.3" : row.Oid;
    // "Time Stamping" stands in two rows. "1.3.6.1.4.1.311.3" sorts before "1.3.6.1.5.5.7.3.8"
    // ('4' before '5' in the fifth arc), so both rows expect the former here.
    EXPECT_EQ(FriendlyNameToOid(row.Name), back) << row.Name;
  }
  // Letter case is ignored from name to OID, so typed names work in whatever case the user writes
  // them.
  EXPECT_EQ(FriendlyNameToOid("cn"), "2.5.4.3");
  EXPECT_EQ(FriendlyNameToOid("server AUTHENTICATION"), "1.3.6.1.5.5.7.3.1");
}

// The table covers the arcs of the published registries it is made from
// (OpenSSL's objects and dumpasn1's configuration), one row per OID.
TEST(QbOIDs, RegistryArcsAreCovered) {
  // The counts here and below are lower limits, so adding rows does not break the test, while
  // losing a large part of the table does.
  EXPECT_GT(OIDDescCount(), 2000);
  const struct {
    const char* Arc;
    int32_t AtLeast;
  } arcs[] = {{"1.3.36.", 200}, {"0.4.0.", 100}, {"0.2.262.", 100}, {"1.2.840.", 400}, {"2.16.840.", 300}};
  for (const auto& a : arcs) {
    int32_t n = 0;
    // The arcs end in a dot, so the prefix comparison stops at a whole arc: "1.2.840." does not
    // count an OID that begins with "1.2.8401".
    for (int32_t i = 0; i < OIDDescCount(); ++i)
      if (std::strncmp(OID_DESCS()[i].OID, a.Arc, std::strlen(a.Arc)) == 0) ++n;
    EXPECT_GE(n, a.AtLeast) << a.Arc;
  }
  // Spot checks of single rows, since the counts above say nothing about the names.
  const TNamedOid rows[] = {{"0.2.262.1.10.1.0.1", "passwordAuthentication"},
                            {"0.4.0.1862.1.1", "etsiQcsCompliance"},
                            {"1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1"},
                            {"1.3.36.8.3.3", "Professional Information or basis for Admission"},
                            {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"}};
  for (const TNamedOid& row : rows) EXPECT_EQ(OidToFriendlyName(row.Oid), row.Name) << row.Oid;
}

TEST(QbOIDs, OnlyTheExactDottedTextHasAName) {
  // In turn: a child of a known OID, the empty text, an arc with a leading zero, a blank before, a
  // blank after, and an OID that is not in the table. Nothing is trimmed or normalised, and a miss
  // gives an empty string, not an exception.
  for (const char* text : {"2.5.4.3.1", "", "2.5.4.03", " 2.5.4.3", "2.5.4.3 ", "1.2.3.4.5.6.7.8"})
    EXPECT_EQ(OidToFriendlyName(text), "") << '"' << text << '"';
  EXPECT_EQ(FriendlyNameToOid("No Such Name"), "");
  EXPECT_EQ(FriendlyNameToOid(""), "");
}

// The name index (built by the first look-up) answers as a walk over the
// table does, for every name: the first row of that name without case.
TEST(QbOIDs, NameIndexAgreesWithTableWalk) {
  // The loop stops at the end of the shorter text; the last comparison is then true only if both
  // ended together, so a prefix does not count as equal. The casts are needed because tolower is
  // undefined for negative char values.
  auto sameNoCase = [](const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
      if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
  };
  // Called before the loop, so the look-ups below also have to work after the unit's finalisation.
  FiniQbOIDs();
  for (int32_t i = 0; i < OIDDescCount(); ++i) {
    const char* name = OID_DESCS()[i].Name;
    // The search needs no bound: it ends at row i at the latest, because a name equals itself. A
    // smaller result means an earlier row shares the name, and that row's OID is the one expected.
    int32_t first = 0;
    while (!sameNoCase(OID_DESCS()[first].Name, name)) ++first;
    EXPECT_EQ(FriendlyNameToOid(name), OID_DESCS()[first].OID) << name;
  }
}

// ---------------------------------------------------------------- TQbOId

TEST(QbOId, ValueNameAndReadOnly) {
  TQbOId oid("2.5.4.3");
  EXPECT_EQ(oid.GetFriendlyName(), "CN");
  oid.SetValue("1.2.3.4");
  EXPECT_EQ(oid.GetFriendlyName(), "1.2.3.4");
  oid.SetFriendlyName("My Name");  // unknown: only the name changes
  EXPECT_EQ(oid.Value(), "1.2.3.4");
  EXPECT_EQ(oid.GetFriendlyName(), "My Name");
  // A name that the table knows, in any letter case, replaces the OID as well, unlike the unknown
  // name above.
  oid.SetFriendlyName("ou");
  EXPECT_EQ(oid.Value(), "2.5.4.11");

  std::vector<std::string> events;
  // Both handlers record the value they see at the time of the call: the one before the change
  // still sees the old OID, the one after it already sees the new one.
  TQbASNUtils::SetOIDBeforeChange(&oid, [&](TQbOId* o) { events.push_back("before " + o->Value()); });
  TQbASNUtils::SetOIDAfterChange(&oid, [&](TQbOId* o) { events.push_back("after " + o->Value()); });
  oid.SetValue("2.5.4.6");
  oid.SetValue("2.5.4.6");  // the same value: no change, no events
  EXPECT_EQ(events, (std::vector<std::string>{"before 2.5.4.11", "after 2.5.4.6"}));

  TQbASNUtils::SetReadOnly(&oid, true);
  // The text is the one the object already holds, so the read-only check has to come before the
  // test for an unchanged value.
  EXPECT_EQ(CodeOf([&] { oid.SetValue("2.5.4.6"); }), TQbErrorCode::seChangingReadOnlyObject);
  TQbOId other("2.5.4.3");
  EXPECT_EQ(CodeOf([&] { oid.Assign(&other); }), TQbErrorCode::seChangingReadOnlyObject);
  EXPECT_EQ(oid.Value(), "2.5.4.6");
  // The read-only state is not cloned: the copy takes the value and can be changed, while the
  // source stays locked.
  auto copy = oid.Clone();
  auto* c = static_cast<TQbOId*>(copy.get());
  EXPECT_FALSE(c->ReadOnly());
  EXPECT_EQ(c->GetFriendlyName(), "C");
  TQbASN1AlgorithmIdentifier alg;
  // Uses the writable clone, so the error can come only from the wrong class of the source, not
  // from the read-only state.
  EXPECT_EQ(CodeOf([&] { c->Assign(&alg); }), TQbErrorCode::seAssignError);
}

// ---------------------------------------------------------------- algorithm identifiers

constexpr const char* kAlgTemplate = "SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}";

// The parameters are kept as raw encoded bytes, tag and length included. The cases are a NULL
// ("0500"), no parameters at all (an empty result) and a curve OID, which stays "0608..." and is
// not turned into dotted text.
TEST(QbAlgorithmIdentifier, ParseKeepsParametersAndReadOnlyState) {
  struct TCase {
    const char* Der;
    const char* Oid;
    const char* Params;
  } cases[] = {
      {"300d06092a864886f70d01010b0500", "1.2.840.113549.1.1.11", "0500"},
      {"300a06082a8648ce3d040302", "1.2.840.10045.4.3.2", ""},
      {"301306072a8648ce3d020106082a8648ce3d030107", "1.2.840.10045.2.1", "06082a8648ce3d030107"},
  };
  for (const TCase& t : cases) {
    TQbASN1Compiler c;
    ASSERT_TRUE(c.ParseText(kAlgTemplate, Hex(t.Der)));
    TQbASN1AlgorithmIdentifier alg;
    // Locked before the parse on purpose: Parse has to fill a read-only object and leave it, and
    // the OID object inside it, locked again.
    TQbASNUtils::SetReadOnly(&alg, true);
    TQbASNUtils::Parse(&alg, c.GetRoot());
    EXPECT_EQ(alg.Algorithm()->Value(), t.Oid);
    EXPECT_EQ(ToHex(alg.Parameters()), t.Params);
    EXPECT_TRUE(alg.ReadOnly());
    EXPECT_TRUE(alg.Algorithm()->ReadOnly());
    // The lock is a real one after the parse, not just a flag that reads true: a direct change
    // still raises.
    EXPECT_EQ(CodeOf([&] { alg.Clear(); }), TQbErrorCode::seChangingReadOnlyObject);
  }
  // A failing parse leaves the identifier read-only as well.
  TQbASN1Compiler c;
  // The bytes match this template, so the compile succeeds, but the tree has no node named
  // "Algorithm". The failure therefore comes from the identifier's own look-up, after it has begun
  // to parse.
  ASSERT_TRUE(c.ParseText("SEQ {\"X\" INT}", Hex("3003020101")));
  TQbASN1AlgorithmIdentifier alg;
  TQbASNUtils::SetReadOnly(&alg, true);
  EXPECT_EQ(CodeOf([&] { TQbASNUtils::Parse(&alg, c.GetRoot()); }), TQbErrorCode::seLexemNotFound);
  EXPECT_TRUE(alg.ReadOnly() && alg.Algorithm()->ReadOnly());
}

TEST(QbSignatureAlgorithmIdentifier, HashAndPaddingOfTheOid) {
  struct TCase {
    const char* Oid;
    H Hash;
    TQbPaddingMode Padding;
  } cases[] = {
      {"1.3.101.112", H::haNone, TQbPaddingMode::pmNone},
      {"1.2.840.113549.1.1.5", H::haSHA1, TQbPaddingMode::pmPKCS1},
      {"1.2.840.10040.4.3", H::haSHA1, TQbPaddingMode::pmNone},
      {"1.2.840.113549.1.1.11", H::haSHA2_256, TQbPaddingMode::pmPKCS1},
      {"2.16.840.1.101.3.4.3.2", H::haSHA2_256, TQbPaddingMode::pmNone},
      {"1.2.840.10045.4.3.1", H::haSHA2_224, TQbPaddingMode::pmNone},
      {"1.2.840.113549.1.1.13", H::haSHA2_512, TQbPaddingMode::pmPKCS1},
      {"1.2.840.10045.4.3.3", H::haSHA2_384, TQbPaddingMode::pmNone},
      {"1.2.840.113549.1.1.4", H::haMD5, TQbPaddingMode::pmPKCS1},
      {"1.2.840.113549.1.1.2", H::haMD2, TQbPaddingMode::pmPKCS1},
  };
  // One object serves all rows, so each SetOID has to replace both derived fields; a value left
  // over from the row before would show up as a mismatch.
  TQbSignatureAlgorithmIdentifier sig;
  for (const TCase& t : cases) {
    TQbOId oid(t.Oid);
    sig.SetOID(&oid);
    EXPECT_EQ(sig.HashAlgorithm(), t.Hash) << t.Oid;
    EXPECT_EQ(sig.PaddingMode(), t.Padding) << t.Oid;
  }
  // An unknown OID raises and leaves the derived fields as they were.
  TQbOId unknown("1.2.3.4");
  EXPECT_EQ(CodeOf([&] { sig.SetOID(&unknown); }), TQbErrorCode::seUnknownHashAlgorithm);
  // MD2 is the hash of the last row of the table above. Adding or moving rows at its end changes
  // what has to be expected here.
  EXPECT_EQ(sig.HashAlgorithm(), H::haMD2);
  // Clear raises the same error as an unknown OID, so a caller cannot use it as a silent reset.
  EXPECT_EQ(CodeOf([&] { sig.Clear(); }), TQbErrorCode::seUnknownHashAlgorithm);
  // RSASSA-PSS needs its parameters.
  TQbOId pss("1.2.840.113549.1.1.10");
  // SetOID passes the OID alone. For PSS the hash and salt length stand in the parameters, so such
  // an identifier is read with Parse, as the next test does.
  EXPECT_EQ(CodeOf([&] { sig.SetOID(&pss); }), TQbErrorCode::seInvalidInputArgs);
  // A clone is a plain algorithm identifier with the same OID and parameters.
  TQbOId sha256("1.2.840.113549.1.1.11");
  sig.SetOID(&sha256);
  sig.SetParameters({0x05, 0x00});
  auto clone = sig.Clone();
  // The class is compared exactly: the clone does not have the signature class, so hash and
  // padding cannot be asked of it, and the casts below go to the plain identifier.
  EXPECT_EQ(clone->ClassType(), TQbASN1AlgorithmIdentifier::StaticClass());
  EXPECT_EQ(static_cast<TQbASN1AlgorithmIdentifier*>(clone.get())->Algorithm()->Value(), "1.2.840.113549.1.1.11");
  EXPECT_EQ(ToHex(static_cast<TQbASN1AlgorithmIdentifier*>(clone.get())->Parameters()), "0500");
}

// The PSS parameters of a certificate openssl signed with RSA-PSS.
TEST(QbPSSParams, AgreeWithOpenSsl) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string der = dir / "pss.der";
  // PSS needs room for hash, salt and two more bytes: 32 + 32 + 2 = 66, which fits the 128 bytes
  // of a 1024-bit key. A longer hash or salt may call for a larger key.
  ASSERT_TRUE(test::Shell("openssl req -x509 -newkey rsa:1024 -nodes -keyout '" + (dir / "k.pem") +
                          "' -subj /CN=pss -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"
                          " -days 1 -outform DER -out '" + der + "'"));
  test::TCertTree cert(test::ReadFileBytes(der));
  ASSERT_TRUE(cert.Ok());
  TQbSignatureAlgorithmIdentifier sig;
  // Reads the whole algorithm node, OID and parameters together, which is what PSS requires.
  TQbASNUtils::Parse(&sig, cert.Get("SignatureAlgorithm"));
  EXPECT_EQ(sig.PaddingMode(), TQbPaddingMode::pmPSS);
  EXPECT_EQ(sig.HashAlgorithm(), H::haSHA2_256);
  // The command names no hash for the mask generation; openssl then uses the signing hash, so
  // SHA-256 is expected here too.
  EXPECT_EQ(sig.PSSParams().MGFHashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(sig.PSSParams().SaltLength, 32);
  const std::string text = test::ShellOutput("openssl x509 -inform DER -noout -text -in '" + der + "'");
  EXPECT_NE(text.find("Salt Length: 0x20"), std::string::npos) << text;

  // Our encoding of the same values, which leaves out the NULL parameters of
  // the hashes, reads back to them.
  TQbPSSParams ours;
  // Hash and mask hash are separate fields, and both have to be set; their default is SHA-1.
  ours.HashAlgorithm = ours.MGFHashAlgorithm = H::haSHA2_256;
  ours.SaltLength = 32;
  const TBytes encoded = ours.Encode();
  // The outer length 0x30 is 48: 15 bytes for the hash in [0], 28 for the mask function in [1] and
  // 5 for the salt length in [2] (0x20 = 32). With NULL parameters each hash identifier would be
  // 300d instead of 300b.
  EXPECT_EQ(ToHex(encoded),
            "3030a00d300b0609608648016503040201a11a301806092a864886f70d010108300b0609608648016503040201a203020120");
  TQbPSSParams back;
  back.Decode(encoded);
  EXPECT_EQ(back.HashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(back.MGFHashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(back.SaltLength, 32);
  // The RFC's trailer field 1 is the default and is not written again.
  ours.TrailerField = 1;
  EXPECT_EQ(ours.Encode(), encoded);
}

TEST(QbPSSParams, DefaultsAndBadInput) {
  TQbPSSParams p;
  // An empty SEQUENCE is valid and means that every field has its default: SHA-1 and a salt of 20
  // bytes. An absent trailer field is held as 0, not as 1.
  p.Decode(Hex("3000"));
  EXPECT_EQ(p.HashAlgorithm, H::haSHA1);
  EXPECT_EQ(p.SaltLength, 20);
  EXPECT_EQ(p.TrailerField, 0);
  // All defaults encode to no bytes at all, not to "3000", and Decode refuses empty input, as the
  // next line shows. A caller has to handle the empty result before passing it back.
  EXPECT_TRUE(p.Encode().empty());
  EXPECT_EQ(CodeOf([&] { p.Decode(TBytes()); }), TQbErrorCode::seInvalidInputArgs);
  // A well-formed element of the wrong kind, here a NULL instead of a SEQUENCE, gets a different
  // error from missing input.
  EXPECT_EQ(CodeOf([&] { p.Decode(Hex("0500")); }), TQbErrorCode::seWrongDataFormat);
  // A mask generation function other than MGF1.
  EXPECT_EQ(CodeOf([&] { p.Decode(Hex("3009a1073005060329010c")); }), TQbErrorCode::seUnknownMGFId);
  // The three failed reads above have not disturbed the hash that was held before them.
  EXPECT_EQ(p.HashAlgorithm, H::haSHA1);
  EXPECT_EQ(CodeOf([&] { p.Assign(nullptr); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(QbOAEPParams, EmptyLabelHashFollowsTheHash) {
  TQbOAEPParams p;
  EXPECT_EQ(ToHex(p.GetEmptyStrHash()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Set through a method, not a field, because the stored label hash has to change with it: 20
  // bytes under SHA-1, 32 under SHA-256.
  p.SetHashAlgorithm(H::haSHA2_256);
  EXPECT_EQ(ToHex(p.GetEmptyStrHash()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The mask hash does not follow SetHashAlgorithm and has to be set on its own.
  p.MGFHashAlgorithm = H::haSHA2_256;
  TQbOAEPParams q;
  // A new object starts with SHA-1, so the SHA-256 found afterwards comes from the decoded bytes.
  q.Decode(p.Encode());
  EXPECT_EQ(q.GetHashAlgorithm(), H::haSHA2_256);
  EXPECT_EQ(q.GetEmptyStrHash(), p.GetEmptyStrHash());
  // The RFC 4055 form with NULL hash parameters and a label source.
  q.Decode(Hex("3045a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d06096086480165030402010500"
               "a21430120609" "2a864886f70d010109" "0405" "6c6162656c"));
  EXPECT_EQ(q.GetHashAlgorithm(), H::haSHA2_256);
  EXPECT_EQ(q.MGFHashAlgorithm, H::haSHA2_256);
  TQbOAEPParams d;
  d.Assign(&q);
  // The bytes read into q carry a label of five octets, yet the hash still equals that of p, which
  // has no label. Assign takes it over together with the algorithm.
  EXPECT_EQ(ToHex(d.GetEmptyStrHash()), ToHex(p.GetEmptyStrHash()));
}

// ---------------------------------------------------------------- attributes

TEST(QbAttributes, EncodeAndText) {
  TQbASN1Attribute cn("2.5.4.3", AnsiString("ab"), DT::dtPrintableString);
  // The encoding is the OID followed directly by the value (tag 13, length 2), with no SEQUENCE
  // around them; whoever writes a name has to add that.
  EXPECT_EQ(ToHex(cn.Encode()), "06035504031302" "6162");
  EXPECT_EQ(cn.GetAsString(), "ab");
  TQbASN1Attribute bmp("2.5.4.3", AnsiString("AB"), DT::dtBMPString);
  // A value given as text is converted to the encoding of its type, two bytes for each character
  // in a BMPString, and GetAsString converts it back. The values given as bytes below are stored
  // as they are.
  EXPECT_EQ(ToHex(bmp.Value()), "00410042");
  EXPECT_EQ(bmp.GetAsString(), "AB");
  // Equal by type and octets, whatever the OIDs.
  TQbASN1Attribute o("2.5.4.10", Hex("6162"), DT::dtPrintableString);
  EXPECT_TRUE(cn.Equals(&o));
  TQbASN1Attribute utf("2.5.4.3", Hex("6162"), DT::dtUTF8String);
  EXPECT_FALSE(cn.Equals(&utf));
  // Every octet of a BIT value shows in its text.
  TQbASN1Attribute bits("2.5.4.45", Hex("00ff"), DT::dtBit);
  EXPECT_EQ(bits.GetAsString(), "00FF");

  TQbPKCS7Attribute attr;
  attr.OId()->SetValue("1.2.840.113549.1.9.2");
  EXPECT_EQ(ToHex(attr.Encode()), "300b06092a864886f70d010902");  // no empty SET
  // "zz" is added before "aa" to show that Encode keeps the order of adding and does not sort the
  // values by their bytes.
  attr.AddValue(AnsiString("zz"), DT::dtIA5String);
  attr.AddValue(AnsiString("aa"), DT::dtIA5String);
  const TBytes der = attr.Encode();
  EXPECT_EQ(ToHex(der), "301506092a864886f70d010902310816027a7a16026161");
  TQbASN1Compiler c;
  ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_ATTRIBUTE_DESC, der));
  TQbPKCS7Attribute back;
  back.Parse(c.GetRoot());
  ASSERT_EQ(back.GetValueCount(), 2);
  EXPECT_EQ(back.GetValue(0)->GetAsString(), "zz");
  EXPECT_EQ(back.GetValue(1)->DataType(), DT::dtIA5String);
  // A value in the SET carries no OID of its own; reading gives each value the OID of its
  // attribute.
  EXPECT_EQ(back.GetValue(1)->OId()->Value(), "1.2.840.113549.1.9.2");

  TQbPKCS7Attributes list;
  EXPECT_TRUE(list.Encode().empty());
  list.Add(back.Clone());
  // The list adds just a SET header: 0x17 is 23, the 21 bytes of content plus the 2 header bytes
  // of the single attribute. An empty list writes no header either.
  EXPECT_EQ(ToHex(list.Encode()), "3117" + ToHex(der));
  EXPECT_EQ(CodeOf([&] { list.SetAttribute(0, nullptr); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { back.Assign(&cn); }), TQbErrorCode::seAssignError);
}

// ---------------------------------------------------------------- distinguished names

// openssl's names of attribute types in its "sname" form, as our table names them.
AnsiString OurNames(std::string text) {
  // No replacement text is itself searched for by a later entry, so the order of the pairs does
  // not matter.
  static const std::pair<const char*, const char*> kMap[] = {
      {"emailAddress=", "E="}, {"ST=", "S="}, {"street=", "STREET="}, {"title=", "T="}, {"GN=", "G="},
      {"initials=", "I="}, {"UID=", "userID="}, {"serialNumber=", "SERIALNUMBER="}};
  // A type name is replaced only at the start of the text or after a separator, and "$1" puts that
  // separator back. A value that itself contained something like "; ST=" would be changed too, so
  // the test subjects must avoid it.
  for (const auto& [from, to] : kMap) text = std::regex_replace(text, std::regex("(^|; |, )" + std::string(from)), "$1" + std::string(to));
  return text;
}

// The certificate tree dies when this returns while the name lives on, so the name must not depend
// on the tree. EXPECT is used because gtest's ASSERT macros need a function that returns void.
std::unique_ptr<TQbDistinguishedName> SubjectOf(const TBytes& certDer) {
  test::TCertTree cert(certDer);
  EXPECT_TRUE(cert.Ok());
  auto name = std::make_unique<TQbDistinguishedName>();
  TQbASNUtils::Parse(name.get(), cert.Get("Subject"));
  return name;
}

TEST(QbDistinguishedName, TextAgreesWithOpenSsl) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // The second subject puts a comma and a semicolon inside a value and two attributes in one RDN;
  // the third has UTF-8 text and types that openssl names differently. Each is passed in single
  // quotes, so it must not contain one. The \xBC escape ends properly because 'n' is not a hex
  // digit.
  const char* subjects[] = {
      "/C=US/O=Example Org/CN=server1",
      "/C=US/O=Example, Org; Inc/OU=A+OU=B/CN=server1/emailAddress=x@y.z/DC=com",
      "/C=DE/ST=Bayern/L=M\xC3\xBCnchen/street=Hauptstr. 1/title=Dr/GN=Max/initials=M/UID=max/serialNumber=42/CN=Max",
  };
  int n = 0;
  for (const char* subj : subjects) {
    const std::string der = dir / ("n" + std::to_string(n++) + ".der");
    ASSERT_TRUE(test::Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                            (dir / "k.pem") + "' -utf8 -multivalue-rdn -subj '" + subj +
                            "' -days 1 -outform DER -out '" + der + "'"))
        << subj;
    std::string expected = test::ShellOutput("openssl x509 -inform DER -noout -subject -nameopt "
                                             "sep_semi_plus_space,sname,utf8 -in '" + der + "'");
    // openssl joins the attributes of one RDN with " + " where ToString uses ", "; both put "; "
    // between RDNs. So "OU=A + OU=B" becomes "OU=A, OU=B" before the comparison.
    expected = std::regex_replace(expected.substr(std::strlen("subject=")), std::regex(" \\+ "), ", ");
    expected.erase(expected.find_last_not_of('\n') + 1);
    const auto name = SubjectOf(test::ReadFileBytes(der));
    EXPECT_EQ(name->ToString(), OurNames(expected)) << subj;
    // Encoding gives back openssl's bytes of the name.
    test::TCertTree cert(test::ReadFileBytes(der));
    // Byte equality also covers what the text cannot show, such as the string type of each value.
    EXPECT_EQ(ToHex(name->Encode()), ToHex(cert.Get("Subject")->GetEncodedData())) << subj;
  }
}

TEST(QbDistinguishedName, LookupsAndFlatIndex) {
  TQbDistinguishedName name;
  name.Add("2.5.4.6", "US", DT::dtPrintableString);
  auto rdn = std::make_unique<TQbRelativeDistinguishedName>();
  rdn->Add("2.5.4.11", "A", DT::dtUTF8String);
  rdn->Add("2.5.4.3", "server1", DT::dtUTF8String);
  name.Add(std::move(rdn));
  EXPECT_EQ(name.ToString(), "C=US; OU=A, CN=server1");
  for (const char* key : {"cn", "CN", "2.5.4.3"}) EXPECT_EQ(name.GetValue(key), "server1") << key;
  // The index runs over attributes, not RDNs: C is 0, OU is 1 and CN is 2, although CN is in the
  // second RDN. The count is 3 for the same reason.
  EXPECT_EQ(name.IndexOfOID("2.5.4.3"), 2);
  EXPECT_EQ(name.GetValueCount(), 3);
  EXPECT_EQ(name.GetName(1), "OU");
  EXPECT_EQ(name.GetValueFromIndex(0), "US");
  // Index 3 is one past the last attribute. The block is written out because the message is
  // checked, and ADD_FAILURE is reached only if nothing is thrown.
  try {
    name.GetName(3);
    ADD_FAILURE();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
  try {
    name.GetValue("XX");
    ADD_FAILURE();
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seDistinguishedNameNotFound);
    EXPECT_STREQ(e.what(), "Distinguished name XX not found");
  }
  TQbDistinguishedName unknown;
  unknown.Add("1.2.3.4.5", "abc", DT::dtUTF8String);
  EXPECT_EQ(unknown.ToString(), "1.2.3.4.5=abc");

  // Decode reads the bytes that Encode wrote; other bytes leave the name.
  const TBytes der = name.Encode();
  TQbDistinguishedName back;
  back.Decode(der, 0, static_cast<int32_t>(der.size()));
  EXPECT_TRUE(back.Equals(&name));
  // Bytes of another type raise nothing and change nothing, so a caller who must know whether the
  // read worked has to check the result.
  back.Decode(Hex("0500"), 0, 2);
  EXPECT_EQ(back.ToString(), name.ToString());
  // The last argument is a length, not an end position: starting at 1 with the full size would
  // read one byte past the buffer, and this raises.
  EXPECT_EQ(CodeOf([&] { back.Decode(der, 1, static_cast<int32_t>(der.size())); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(QbDistinguishedName, Equality) {
  // The outer list holds the RDNs and each inner list the attributes of one RDN, so the brace
  // level decides between "C=US; CN=a" and "C=US, CN=a".
  auto make = [](std::initializer_list<std::vector<std::tuple<const char*, const char*, DT>>> rdns) {
    auto n = std::make_unique<TQbDistinguishedName>();
    for (const auto& attrs : rdns) {
      auto rdn = std::make_unique<TQbRelativeDistinguishedName>();
      for (const auto& [oid, value, type] : attrs) rdn->Add(oid, value, type);
      n->Add(std::move(rdn));
    }
    return n;
  };
  const DT P = DT::dtPrintableString, U = DT::dtUTF8String;
  const auto usA = make({{{"2.5.4.6", "US", P}}, {{"2.5.4.3", "a", P}}});
  const auto aUs = make({{{"2.5.4.3", "a", P}}, {{"2.5.4.6", "US", P}}});
  const auto utf = make({{{"2.5.4.6", "US", P}}, {{"2.5.4.3", "a", U}}});
  const auto upper = make({{{"2.5.4.6", "US", P}}, {{"2.5.4.3", "A", P}}});
  const auto oOu = make({{{"2.5.4.10", "x", P}, {"2.5.4.11", "y", P}}});
  const auto ouO = make({{{"2.5.4.11", "y", P}, {"2.5.4.10", "x", P}}});
  const auto ouAB = make({{{"2.5.4.11", "A", P}, {"2.5.4.11", "B", P}}});
  const auto ouBA = make({{{"2.5.4.11", "B", P}, {"2.5.4.11", "A", P}}});
  const auto ouAA = make({{{"2.5.4.11", "A", P}, {"2.5.4.11", "A", P}}});
  const auto ouCopy = ouAB->Clone();
  EXPECT_TRUE(ouAB->Equals(static_cast<const TQbDistinguishedName*>(ouCopy.get())));
  EXPECT_TRUE(ouAB->Equals(ouBA.get()));  // one type twice: each value pairs once
  // Checked in both directions: every A of ouAA has an equal in ouAB, so a simple "is each one
  // contained" test would wrongly accept one of them. The second A finds its partner already used.
  EXPECT_FALSE(ouAB->Equals(ouAA.get()));
  EXPECT_FALSE(ouAA->Equals(ouAB.get()));
  const TQbDistinguishedName empty1, empty2;
  EXPECT_TRUE(usA->Equals(usA.get()));
  EXPECT_FALSE(usA->Equals(aUs.get()));    // RDN order counts
  EXPECT_FALSE(usA->Equals(utf.get()));    // so does the string type
  EXPECT_FALSE(usA->Equals(upper.get()));  // and letter case
  EXPECT_TRUE(oOu->Equals(ouO.get()));     // attribute order inside an RDN does not
  EXPECT_TRUE(empty1.Equals(&empty2));
  EXPECT_FALSE(usA->Equals(nullptr));
  EXPECT_FALSE(usA->GetItem(0)->Equals(nullptr));
  auto copy = usA->Clone();
  EXPECT_TRUE(static_cast<TQbDistinguishedName*>(copy.get())->Equals(usA.get()));
  TQbDistinguishedNameList list;
  // The list is empty, so index 0 is out of range as well; the null argument is what gets
  // reported.
  EXPECT_EQ(CodeOf([&] { list.SetName(0, nullptr); }), TQbErrorCode::seInvalidInputArgs);
  // Add takes objects of the general class, so a wrong one compiles and is refused only at run
  // time.
  EXPECT_EQ(CodeOf([&] { list.Add(std::make_unique<TQbOId>()); }), TQbErrorCode::seInvalidObjectClass);
}

// A typed name matches attribute by attribute: separators inside values are
// part of the value, never RDN boundaries.
TEST(QbDistinguishedName, TypedTextMatch) {
  TQbDistinguishedName plain;
  plain.Add("2.5.4.6", "US", DT::dtPrintableString);
  plain.Add("2.5.4.10", "Example Org", DT::dtUTF8String);
  plain.Add("2.5.4.3", "server1", DT::dtUTF8String);
  TQbDistinguishedName tricky;  // one RDN whose value looks like three
  tricky.Add("2.5.4.6", "US; O=Example Org; CN=server1", DT::dtUTF8String);
  TQbDistinguishedName multi;
  auto rdn = std::make_unique<TQbRelativeDistinguishedName>();
  rdn->Add("2.5.4.11", "A", DT::dtUTF8String);
  rdn->Add("2.5.4.11", "B, C", DT::dtUTF8String);
  multi.Add(std::move(rdn));
  TQbDistinguishedName blanks;  // values with blanks of their own
  blanks.Add("2.5.4.3", " x", DT::dtUTF8String);
  blanks.Add("2.5.4.10", "y ", DT::dtUTF8String);
  const TQbDistinguishedName empty;
  // Blanks around a separator are tolerated and types may be names in any case or dotted OIDs, but
  // values must agree exactly. A closing "; ", a missing RDN or one too many fails. Extra blanks
  // in the text can be forgiven; blanks that belong to the value (" x") cannot be left out. An
  // empty name matches not even the empty text.
  struct TCase {
    const TQbDistinguishedName* Name;
    const char* Text;
    bool Match;
  } cases[] = {
      {&plain, "C=US; O=Example Org; CN=server1", true},
      {&plain, "c=US;o=Example Org ;  2.5.4.3=server1", true},
      {&plain, "C=US; O=Example Org; CN=SERVER1", false},
      {&plain, "C=US; O=Example Org", false},
      {&plain, "C=US; O=Example Org; CN=server1; ", false},
      {&plain, "C=US, O=Example Org, CN=server1", false},
      {&tricky, "C=US; O=Example Org; CN=server1", true},
      {&tricky, "C=US", false},
      {&plain, "C=US; O=Example Org; CN=server1; CN=x", false},
      {&multi, "OU=A, OU=B, C", true},
      {&multi, "OU=A; OU=B, C", false},
      {&blanks, "CN= x; O=y ", true},
      {&blanks, "CN=x; O=y", false},
      {&empty, "", false},
  };
  for (const TCase& t : cases) EXPECT_EQ(QbNameMatchesText(t.Name, t.Text), t.Match) << t.Text;
  // The text form is the same for both names; the typed match tells them apart.
  EXPECT_EQ(tricky.ToString(), "C=US; O=Example Org; CN=server1");
  // The single value of tricky is compared to its very end, so a difference in what looks like a
  // third RDN still counts.
  EXPECT_FALSE(QbNameMatchesText(&tricky, "C=US; O=Example Org; CN=server2"));
}

// ---------------------------------------------------------------- general names

constexpr const char* kSanConfig = R"([req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
C = US
CN = server1
[ext]
subjectAltName = @san
[san]
DNS.1 = a.example
DNS.2 = b.example
IP.1 = 10.0.0.1
IP.2 = ::1
email.1 = user@example.org
URI.1 = http://example.org/x
dirName.1 = dir_sect
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:user@upn
RID.1 = 1.2.3.4
[dir_sect]
C = DE
CN = Dir Name
)";

// The general names of the certificate's subject alternative name.
void ReadSan(const TBytes& certDer, TQbGeneralNames& names) {
  // This function returns void so that ASSERT can leave it. A failure ends this function alone and
  // not the calling test, which goes on with the names read so far.
  test::TCertTree cert(certDer);
  ASSERT_TRUE(cert.Ok());
  TQbLexemInfo* exts = cert.Get("Extensions");
  for (int32_t i = 0; i < exts->GetValueCount(); ++i) {
    TQbLexemInfo* e = exts->GetValue(i);
    if (e->LexemByName("ExtnID")->GetAsOID() != "2.5.29.17") continue;
    // The extension value is an octet string holding an encoding of its own, so it needs a second
    // compile with the template for alternative names.
    TQbASN1Compiler c;
    ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_ALTERNATIVE_NAME_EXTENSION_DESC, e->LexemByName("ExtnValue")->GetAsBytes()));
    names.Parse(c.GetValueByName("GeneralNames"));
  }
}

TEST(QbGeneralNames, AgreeWithOpenSsl) {
  test::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const test::TOpenSslCert cert = test::MakeCert(dir, kSanConfig);
  ASSERT_TRUE(cert.Ok);
  TQbGeneralNames names;
  ReadSan(cert.Der, names);
  EXPECT_EQ(names.ToString(),
            "DNSName=a.example; DNSName=b.example; IPAddress=0a 00 00 01; "
            "IPAddress=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01; Rfc822Name=user@example.org; "
            "URL=http://example.org/x; Directory Address: C=DE; CN=Dir Name; "
            "OtherName: 1.3.6.1.4.1.311.20.2.3=user@upn; RegisteredID=1.2.3.4");
  // Item by item against openssl's text of the extension.
  const std::string san = test::OpenSslExtensionTexts(cert.Text)["X509v3 Subject Alternative Name"];
  std::vector<std::string> theirs;
  // Splitting at ", " works because none of the configured values contains it; the directory name
  // is printed with slashes. At the last item end becomes the size, and adding 2 then ends the
  // loop.
  for (size_t pos = 0; pos < san.size();) {
    size_t end = san.find(", ", pos);
    if (end == std::string::npos) end = san.size();
    theirs.push_back(san.substr(pos, end - pos));
    pos = end + 2;
  }
  // Has to be fatal: the loop below pairs the items by index and would otherwise read beyond the
  // shorter list.
  ASSERT_EQ(theirs.size(), static_cast<size_t>(names.GetCount())) << san;
  static const std::pair<const char*, const char*> kKinds[] = {
      {"DNS:", "DNSName"}, {"IP Address:", "IPAddress"}, {"email:", "Rfc822Name"}, {"URI:", "URL"},
      {"DirName:", "DirectoryName"}, {"othername:", "OtherName"}, {"Registered ID:", "RegisteredID"}};
  for (size_t i = 0; i < theirs.size(); ++i) {
    const TQbGeneralName* ours = names.GetGeneralName(static_cast<int32_t>(i));
    const char* kind = nullptr;
    std::string value;
    for (const auto& [prefix, k] : kKinds)
      if (theirs[i].rfind(prefix, 0) == 0) {
        kind = k;
        value = theirs[i].substr(std::strlen(prefix));
      }
    ASSERT_NE(kind, nullptr) << theirs[i];
    EXPECT_EQ(ours->Name, kind);
    // For these four kinds both sides print the same text. The others differ in form and are
    // compared in their own branches below.
    if (ours->Name == "DNSName" || ours->Name == "Rfc822Name" || ours->Name == "URL" || ours->Name == "RegisteredID") {
      EXPECT_EQ(ours->Value, value);
    }
    if (ours->Name == "OtherName") {
      // Takes what follows the last colon, so whatever openssl prints between the OID and the
      // value is skipped; this needs a value without a colon, like "user@upn".
      EXPECT_EQ(ours->Value, "1.3.6.1.4.1.311.20.2.3=" + value.substr(value.rfind(':') + 1));
    }
    if (value == "10.0.0.1") {
      EXPECT_EQ(ours->Value, "0a 00 00 01");
    }
    if (ours->Name == "DirectoryName") {
      EXPECT_EQ(value, "/C=DE/CN=Dir Name");
      EXPECT_EQ(ours->DirectoryName()->GetValue("CN"), "Dir Name");
    }
  }

  // Two items have this kind; the first one is returned, and the kind is found without regard to
  // case. The pointer is to the item in the list, not to a copy.
  EXPECT_EQ(names.FindByName("dnsname"), names.GetGeneralName(0));
  EXPECT_EQ(names.FindByName("X400Address"), nullptr);
  // Parsing again appends.
  ReadSan(cert.Der, names);
  // Nine names become eighteen: a caller who reuses a list has to empty it first if only the new
  // names are wanted.
  EXPECT_EQ(names.GetCount(), 2 * static_cast<int32_t>(theirs.size()));
}

TEST(QbGeneralNames, Equality) {
  auto item = [](const char* kind, const char* value) {
    auto g = std::make_unique<TQbGeneralName>();
    g->Name = kind;
    g->Value = value;
    return g;
  };
  // Kinds differ: never equal, even with one text.
  EXPECT_FALSE(item("DNSName", "x")->Equals(item("URL", "x").get()));
  // Both the kind and the value are compared without case, unlike the values of a distinguished
  // name.
  EXPECT_TRUE(item("DNSName", "Host.Example")->Equals(item("dnsname", "host.example").get()));
  // The cast picks the overload: Equals also takes a distinguished name, so a bare nullptr would
  // be ambiguous.
  EXPECT_FALSE(item("DNSName", "x")->Equals(static_cast<const TQbGeneralName*>(nullptr)));

  TQbDistinguishedName dn;
  dn.Add("2.5.4.3", "ca", DT::dtUTF8String);
  auto dir = item("DirectoryName", "CN=ca");
  dir->SetDirectoryName(&dn);
  auto textTwin = item("DNSName", "CN=ca");  // the same text, another kind
  EXPECT_FALSE(dir->Equals(textTwin.get()));
  EXPECT_TRUE(dir->Equals(&dn));

  TQbGeneralNames a, b;
  a.Add(item("DNSName", "a"));
  a.Add(item("DNSName", "b"));
  b.Add(item("DNSName", "b"));
  b.Add(item("DNSName", "a"));
  EXPECT_FALSE(a.Equals(&b));  // order counts
  EXPECT_FALSE(a.Equals(nullptr));
  // An empty name matches nothing, a directory name only its own name.
  const TQbDistinguishedName empty;
  // The list holds only DNS names so far; neither the empty name nor "CN=ca" may match them.
  EXPECT_FALSE(a.HasEqual(&empty));
  EXPECT_FALSE(a.HasEqual(&dn));
  // The item moves into the list, so dir is null from here on. The checks before and after this
  // line show that the match comes from this item.
  a.Add(std::move(dir));
  EXPECT_TRUE(a.HasEqual(&dn));
  EXPECT_FALSE(a.HasEqual(&empty));
  EXPECT_FALSE(a.HasEqual(nullptr));
  EXPECT_EQ(CodeOf([&] { a.SetGeneralName(0, nullptr); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { a.GetGeneralName(0)->Assign(&dn); }), TQbErrorCode::seAssignError);
}

// IA5 and octet values keep their byte length: a NUL is kept, not a cut.
TEST(QbGeneralNames, NulInsideValuesIsKept) {
  // SAN { dNSName "a\0b.example", iPAddress 7f 00 00 01 }
  const TBytes der = Hex("3013820b6100622e6578616d706c65 87047f000001");
  // The SEQUENCE has 19 bytes (0x13): 2 + 11 for the DNS name under tag 82 and 2 + 4 for the
  // address under tag 87.
  TQbASN1Compiler c;
  ASSERT_TRUE(c.Parse(TQbASN1Description::asn1_ALTERNATIVE_NAME_EXTENSION_DESC, der));
  TQbGeneralNames names;
  names.Parse(c.GetValueByName("GeneralNames"));
  ASSERT_EQ(names.GetCount(), 2);
  // The length is given because a string built from the literal alone would stop at the NUL: 'a',
  // the NUL and the nine characters of "b.example" make 11.
  EXPECT_EQ(names.GetGeneralName(0)->Value, std::string("a\0b.example", 11));
  // 42 is 8 + 11 for the DNS part, 2 for the separator and 10 + 11 for the address part; it has to
  // be counted again if the text changes.
  EXPECT_EQ(names.ToString(), std::string("DNSName=a\0b.example; IPAddress=7f 00 00 01", 42));
  TQbGeneralName cut;
  cut.Name = "DNSName";
  cut.Value = "a";
  // If the value were cut at the NUL it would equal the plain "a", and a certificate for one host
  // would pass for another.
  EXPECT_FALSE(names.GetGeneralName(0)->Equals(&cut));
}

}  // namespace
}  // namespace ombrix
