// PuTTY key files, SSH2 (ssh.com) private blobs and RFC 4716 public blocks
// through TQbKey.ImportFrom / ExportTo and the storage object format, with
// puttygen, ssh-keygen, python3 and openssl as the oracles.
#include <cstdlib>
#include <gtest/gtest.h>

#include <sstream>

#include "common/OracleShell.h"
#include "runtime/NXBase64.h"
#include "security/crypto/QbHash.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvanePEM.h"
#include "security/pki/KelvanePuTTY.h"
#include "security/pki/KelvaneSSH2Keys.h"
#include "security/pki/KelvaneSSHKeys.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix::test {
namespace {

using E = TQbErrorCode;

// Copies byte for byte, so zero bytes and line ends in the data survive the change to a string.
std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// "type base64" of a one-line OpenSSH public key.
std::string TypeAndBlob(const std::string& line) {
  // Extraction stops at white space, so the comment and the line end are dropped. Two lines that
  // differ just in their comment therefore compare equal.
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

// Encodes the public half, makes a line of it with an empty comment and cuts that line to type and
// base64. PuttygenPublic cuts puttygen's output the same way, so the two results can be compared
// as strings.
std::string PublicLine(TQbKey& key) {
  return TypeAndBlob(TQbOpenSSHKeys::OpenSSHPublicKeyLine(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key), ""));
}

// Runs ExportTo into a memory stream and gives back the written text. The cipher defaults to
// Triple-DES; the SSH2 private export test passes AES-256 explicitly to see it refused.
std::string Export(TQbKey& key, bool publicOnly, const std::string& password, TQbKeyFormat format,
                   const std::string& comment = "", TQbSymmetricAlgorithm cipher = TQbSymmetricAlgorithm::saTripleDES_cbc) {
  TBytesStream out;
  key.ExportTo(out, publicOnly, password, cipher, format, comment);
  return Text(out.Bytes());
}

// Gives each test its own directory with two passphrase files, and helpers that run puttygen on
// key files in it. The tests take puttygen's view of a key as the expected value.
class PuTTYKeys : public ::testing::Test {
protected:
  void SetUp() override {
    // Without puttygen the tests are skipped on a developer's machine, but fail where the CI
    // variable is set, so a build server without the tool can't pass unnoticed.
    if (!Shell("command -v puttygen")) {
      if (getenv("CI")) FAIL() << "puttygen (putty-tools) is not installed";
      GTEST_SKIP() << "puttygen (putty-tools) is not installed";
    }
    // Passphrases reach puttygen through files, which keeps it from prompting. The empty file
    // stands for no passphrase; "pw" holds the one that the tests give to the library as "pass
    // word", without the line end.
    WriteFileBytes(P("empty"), TBytes());
    WriteFileBytes(P("pw"), Bytes("pass word\n"));
  }
  TempDir Dir;
  std::string P(const std::string& name) const { return Dir / name; }
  // puttygen with a passphrase file for the key read and one for the key written.
  bool Puttygen(const std::string& args, const std::string& oldPass = "empty", const std::string& newPass = "empty") {
    // oldPass and newPass are names of files in Dir, not the passphrases themselves. Both options
    // are given on every call, also when a key is generated and there is no old passphrase.
    return Shell("puttygen " + args + " --old-passphrase '" + P(oldPass) + "' --new-passphrase '" + P(newPass) + "'");
  }
  std::string PuttygenPublic(const std::string& file, const std::string& pass = "empty") {
    bool ok = false;
    // On failure the text "puttygen failed" is returned. It can't equal a type and blob, so the
    // caller's comparison fails and shows the reason.
    const std::string out =
        ShellOutput("puttygen '" + file + "' -O public-openssh --old-passphrase '" + P(pass) + "'", &ok);
    return ok ? TypeAndBlob(out) : "puttygen failed";
  }
  // A new PuTTY key of the type; its file name.
  std::string NewKey(const std::string& type, const std::string& bits) {
    // The file is named after the type alone, so a second key of the same type in one test
    // replaces the first. Some tests rely on the name and open "ed25519.ppk" directly. With empty
    // bits the -b option is left out, as Ed25519 has one fixed size.
    const std::string file = P(type + ".ppk");
    EXPECT_TRUE(Puttygen("-t " + type + (bits.empty() ? "" : " -b " + bits) + " -C '" + type + " key' -o '" + file + "'"));
    return file;
  }
};

// Type and size as puttygen's -t and -b take them. The order matters to the storage test, which
// picks the first two entries because they have an ssh.com private form.
const char* const kTypes[][2] = {{"rsa", "1024"}, {"dsa", "1024"}, {"ecdsa", "256"}, {"ed25519", ""}};

// For each type puttygen makes one plain key, then rewrites it in each form below. Every rewritten
// file has to import to the same public key and comment as the base file, and encrypted ones also
// have to refuse a wrong passphrase. RSA and DSA go through all nine forms, ECDSA and Ed25519
// through the seven PuTTY ones.
TEST_F(PuTTYKeys, PuttygenFilesOfBothVersionsImport) {
  struct TForm {
    const char* Name;
    const char* Params;  // --ppk-param or -O
    bool Encrypted;
  } const forms[] = {
      {"v2-plain", "--ppk-param version=2", false},
      {"v2", "--ppk-param version=2", true},
      {"v3-plain", "--ppk-param version=3", false},
      {"v3-default", "", true},
      {"argon2id", "--ppk-param kdf=argon2id,memory=256,passes=2", true},
      {"argon2i", "--ppk-param kdf=argon2i,memory=128,passes=3,parallelism=2", true},
      {"argon2d", "--ppk-param kdf=argon2d,memory=192,passes=1,parallelism=3", true},
      {"sshcom-plain", "-O private-sshcom", false},
      {"sshcom", "-O private-sshcom", true},
  };
  for (const auto& type : kTypes) {
    // The base file has no passphrase, so the later calls read it with "empty" as the old one. Its
    // public line is taken once and serves for all forms of the type.
    const std::string base = NewKey(type[0], type[1]);
    const std::string expected = PuttygenPublic(base);
    for (const TForm& form : forms) {
      // The ssh.com forms are recognised by their parameters. They carry their own -O option, so
      // "-O private" is added just for the others.
      const bool sshcom = std::string(form.Params).find("sshcom") != std::string::npos;
      // The ssh.com private format has no EC keys, so these pairs are left out.
      if (sshcom && (std::string(type[0]) == "ecdsa" || std::string(type[0]) == "ed25519")) continue;
      SCOPED_TRACE(std::string(type[0]) + " " + form.Name);
      const std::string file = P(std::string(type[0]) + "-" + form.Name);
      // The comment is given again: puttygen writes nothing for a change of parameters alone.
      ASSERT_TRUE(Puttygen("'" + base + "' " + (sshcom ? "" : "-O private ") + form.Params + " -C '" + type[0] +
                               " key' -o '" + file + "'",
                           "empty", form.Encrypted ? "pw" : "empty"));
      TQbKey key;
      AnsiString comment;
      // A version 2 file without encryption is checked with the empty
      // passphrase whatever is given.
      key.ImportFrom(AnsiString(file), form.Encrypted ? "pass word" : "anything", comment);
      EXPECT_TRUE(key.GetIsPrivate());
      EXPECT_EQ(PublicLine(key), expected);
      EXPECT_EQ(comment, std::string(type[0]) + " key");
      // The private half signs what the public half verifies.
      const TBytes data = Bytes("signed data");
      const TBytes sig = key.Sign(data, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1);
      EXPECT_TRUE(key.VerifySign(data, sig, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1));
      if (form.Encrypted) {
        // The passphrase differs from the right one in its last letter. A PuTTY file has a MAC
        // that exposes this, so the code is fixed. An ssh.com blob has none: the wrongly decrypted
        // bytes are parsed, and the error depends on where they stop making sense.
        const TQbErrorCode code = CodeOf([&] { key.ImportFrom(AnsiString(file), "pass wore"); });
        if (sshcom)
          EXPECT_NE(code, E::seSuccess);
        else
          EXPECT_EQ(code, E::seBrokenKey);
        // The same object held the key from the successful import above, so this also shows that a
        // failed import leaves no earlier key behind.
        EXPECT_FALSE(key.GetReady());
        if (!sshcom) {
          // An empty passphrase for an encrypted PuTTY file is reported with a code of its own, so
          // a caller can tell "ask for one" from "that one was wrong".
          EXPECT_EQ(CodeOf([&] { key.ImportFrom(AnsiString(file), ""); }), E::sePasswordNotSpecified);
        }
      }
    }
  }
}

// A PuTTY version 3 file without encryption: its MAC is HMAC-SHA-256 under
// the empty key, so a test can change it and sign again.
class PuTTYFile {
public:
  // Holds the file as lines without their ends. The methods edit these lines in place; Sign then
  // brings the MAC into line with them and Join gives the text back.
  explicit PuTTYFile(const std::string& text) : FLines(TQbPEMArmour::SplitLines(text)) {}
  // Returns the whole line by reference, name included, so whoever assigns to it has to write the
  // "name: " part again, as Sign does. The name has to stand at the start of the line and match in
  // case.
  std::string& Header(const std::string& name) {
    for (std::string& l : FLines)
      if (l.rfind(name + ": ", 0) == 0) return l;
    throw std::runtime_error("no header " + name);
  }
  // Cuts the name and the two characters ": ". From "Public-Lines: 2" the first 12 + 2 characters
  // go and "2" is left.
  std::string Value(const std::string& name) { return Header(name).substr(name.size() + 2); }
  // The header's value is the number of base64 lines that follow it. With "Public-Lines: 2" the
  // next two lines are joined and decoded as one text. The header has to be present.
  TBytes Blob(const std::string& name) {
    size_t i = 0;
    while (FLines[i].rfind(name + ": ", 0) != 0) ++i;
    std::string text;
    for (int n = std::stoi(Value(name)); n > 0; --n) text += FLines[++i];
    return TBase64::Decode(Bytes(text));
  }
  // Puts another public blob in place of the present one and leaves the MAC as it was, so a file
  // with a MAC needs Sign afterwards.
  void SetPublic(const TBytes& blob) {
    size_t i = 0;
    while (FLines[i].rfind("Public-Lines: ", 0) != 0) ++i;
    const int n = std::stoi(Value("Public-Lines"));
    // Removes the header and its n lines, n + 1 in all: for "Public-Lines: 2" that is three. The
    // new blob goes in at the same place as a single base64 line, however long, with the count set
    // to 1.
    FLines.erase(FLines.begin() + static_cast<ptrdiff_t>(i), FLines.begin() + static_cast<ptrdiff_t>(i + 1 + n));
    FLines.insert(FLines.begin() + static_cast<ptrdiff_t>(i), {"Public-Lines: 1", Text(TBase64::Encode(blob))});
  }
  // Recomputes the MAC from the current lines, so it has to be called after the last change.
  void Sign() {
    THMAC mac(THash_SHA2_256::ClassRef(), TBytes());
    // The MAC covers algorithm name, encryption, comment, public blob and private blob, in this
    // order. The algorithm is what follows ": " in the first line. The blobs go in decoded, so the
    // division into base64 lines has no effect on the result.
    for (const TBytes& field : {Bytes(FLines[0].substr(FLines[0].find(": ") + 2)), Bytes(Value("Encryption")),
                                Bytes(Value("Comment")), Blob("Public-Lines"), Blob("Private-Lines")}) {
      TSSHDataStream s;
      // Each field is written with its length in front, so bytes can't move from one field to the
      // next without changing the MAC.
      s.WriteAsString(field);
      const TBytes b = s.ToBytes();
      mac.HashCore(b.data(), 0, static_cast<int32_t>(b.size()));
    }
    Header("Private-MAC") = "Private-MAC: " + BytesToHexStr(mac.HashFinal());
  }
  // Ends each line with a bare line feed, whatever the file read had.
  std::string Join() const {
    std::string out;
    for (const std::string& l : FLines) out += l + "\n";
    return out;
  }
  std::vector<std::string> FLines;
};

// Starts from one plain and one encrypted Ed25519 file and changes one thing per case. Each case
// names the exact error code, so a refusal for some other reason fails the test.
TEST_F(PuTTYKeys, DamagedFilesAreRefused) {
  const std::string ed = Text(ReadFileBytes(NewKey("ed25519", "")));
  const std::string file = P("argon.ppk");
  // Small Argon2 costs keep the test quick. The values are spelt out because the cases below
  // search for "Argon2-Memory: 64" and "Argon2-Passes: 1" in the file.
  ASSERT_TRUE(Puttygen("'" + P("ed25519.ppk") + "' -O private --ppk-param memory=64,passes=1 -C 'ed25519 key' -o '" + file + "'",
                       "empty", "pw"));
  const std::string enc = Text(ReadFileBytes(file));
  // Unchanged content under a MAC computed here. That it imports shows Sign to be right, so the
  // refusal of the foreign file below can't be put down to a bad MAC.
  PuTTYFile resigned(ed);
  resigned.Sign();
  PuTTYFile foreign(ed);  // the public half of another Ed25519 key
  {
    ASSERT_TRUE(Puttygen("-t ed25519 -o '" + P("ed2.ppk") + "'"));
    // The MAC is valid for the mixed content, so the mismatch can be found just by comparing the
    // public half with the private one.
    foreign.SetPublic(PuTTYFile(Text(ReadFileBytes(P("ed2.ppk")))).Blob("Public-Lines"));
    foreign.Sign();
  }
  // Changes the first occurrence. A text that isn't found throws, as the case would otherwise run
  // on an unchanged file.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("not found: " + from);
    return text.replace(at, from.size(), to);
  };
  PuTTYFile publicOnly(ed);
  // The three lines are the Private-Lines header, its one base64 line and the MAC.
  publicOnly.FLines.resize(publicOnly.FLines.size() - 3);  // no private lines, no MAC
  PuTTYFile evenModulus = publicOnly;
  {
    TSSHDataStream rsa;
    rsa.WriteAStr("ssh-rsa");
    rsa.WriteBI(TBigInteger(65537));
    // One shifted left by 1023 is a number of 1024 bits with just the top bit set, hence even. The
    // file copied here has no MAC, so it needs no signing after the change.
    rsa.WriteBI(TBigInteger(1).Shl_(1023));
    evenModulus.SetPublic(rsa.ToBytes());
  }
  // Cases built from "ed" are not encrypted, those from "enc" are. Asking for three private lines
  // runs past the end, since just the base64 line and the MAC follow that header. Putting 00
  // before the salt makes another salt, so another key is derived and the MAC no longer fits.
  struct TCase {
    const char* Name;
    std::string Text;
    TQbErrorCode Code;  // seSuccess: imported
  } const cases[] = {
      {"resigned", resigned.Join(), E::seSuccess},
      {"header names in lower case", replace(replace(ed, "Comment:", "comment:"), "Encryption:", "ENCRYPTION:"),
       E::seSuccess},
      {"public half only", publicOnly.Join(), E::seSuccess},
      {"public half of another key", foreign.Join(), E::seBrokenKey},
      {"public RSA key of an even modulus", evenModulus.Join(), E::seBrokenKey},
      {"changed comment", replace(ed, "Comment: ed25519 key", "Comment: ed25519 kez"), E::seBrokenKey},
      {"changed MAC", replace(ed, "Private-MAC: ", "Private-MAC: 00"), E::seBrokenKey},
      {"no MAC", replace(ed, "Private-MAC: ", "Private-MAX: "), E::seBrokenKey},
      {"too many private lines", replace(ed, "Private-Lines: 1", "Private-Lines: 3"), E::seBrokenKey},
      {"line count not a number", replace(ed, "Public-Lines: 2", "Public-Lines: two"), E::seBrokenKey},
      {"no public lines", replace(ed, "Public-Lines:", "Public-Lins:"), E::seBrokenKey},
      {"unknown algorithm", replace(ed, "File-3: ssh-ed25519", "File-3: ssh-ed448"), E::seUnknownAlgorithm},
      {"unknown cipher", replace(enc, "aes256-cbc", "aes256-xyz"), E::seInvalidCipherAlgorithm},
      {"unknown derivation", replace(enc, "Key-Derivation: Argon2id", "Key-Derivation: scrypt"),
       E::seUnsupportedKeyEncryption},
      {"Argon2 memory beyond the limit", replace(enc, "Argon2-Memory: 64", "Argon2-Memory: 2000000"),
       E::seInvalidInputArgs},
      {"Argon2 passes beyond the limit", replace(enc, "Argon2-Passes: 1", "Argon2-Passes: 100000"),
       E::seInvalidInputArgs},
      {"Argon2 lanes beyond the limit", replace(enc, "Argon2-Parallelism: 1", "Argon2-Parallelism: 65"),
       E::seInvalidInputArgs},
      {"Argon2 memory not a number", replace(enc, "Argon2-Memory: 64", "Argon2-Memory: lots"),
       E::seInvalidInputArgs},
      {"other salt", replace(enc, "Argon2-Salt: ", "Argon2-Salt: 00"), E::seBrokenKey},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh key for each case, so GetReady tells about this import alone.
    TQbKey key;
    TBytesStream in(Bytes(c.Text));
    EXPECT_EQ(CodeOf([&] { key.ImportFrom(in, "pass word"); }), c.Code);
    EXPECT_EQ(key.GetReady(), c.Code == E::seSuccess);
  }
  // A file without its private half imports as a public key, and needs neither a MAC nor a
  // passphrase.
  TQbKey key;
  TBytesStream in(Bytes(publicOnly.Join()));
  key.ImportFrom(in, "");
  EXPECT_FALSE(key.GetIsPrivate());
  EXPECT_EQ(PublicLine(key), PuttygenPublic(P("ed25519.ppk")));
}

// Exports each key in the ssh.com private form, with and without a password, and has both puttygen
// and the library read it back. For EC keys the refusal is what is checked.
TEST_F(PuTTYKeys, SSH2PrivateExportsImportInPuttygen) {
  for (const auto& type : kTypes) {
    SCOPED_TRACE(type[0]);
    TQbKey key;
    key.ImportFrom(AnsiString(NewKey(type[0], type[1])));
    const std::string expected = PuttygenPublic(P(std::string(type[0]) + ".ppk"));
    if (key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
      EXPECT_EQ(CodeOf([&] { Export(key, false, "", TQbKeyFormat::kfIETF); }), E::seNotCompatibleFormatWithECKey);
      continue;
    }
    // With a password the cipher matters: AES-256 is refused, while the default Triple-DES is used
    // for the exports below.
    EXPECT_EQ(CodeOf([&] { Export(key, false, "pw", TQbKeyFormat::kfIETF, "", TQbSymmetricAlgorithm::saAES256_cbc); }),
              E::seCipherNotSupported);
    // Long enough to need a continuation line, so the folding and the joining of header lines are
    // both covered.
    const std::string comment(100, 'c');
    for (const char* password : {"", "pass word"}) {
      SCOPED_TRACE(password);
      const std::string text = Export(key, false, password, TQbKeyFormat::kfIETF, comment);
      // The first line takes 60 characters of the comment: 9 for "Comment: ", 60 and the backslash
      // make 70. The other 40 follow on the next line. The BEGIN line says ENCRYPTED with an empty
      // password too.
      EXPECT_EQ(text.rfind("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: " + comment.substr(0, 60) + "\\\n", 0),
                0u)
          << text;
      const std::string file = P("ours.ssh2");
      WriteFileBytes(file, Bytes(text));
      // The passphrase file has to hold the password the text was exported with.
      EXPECT_EQ(PuttygenPublic(file, *password ? "pw" : "empty"), expected);
      // Read back here, with the comment.
      TQbKey back;
      AnsiString readComment;
      back.ImportFrom(AnsiString(file), password, readComment);
      EXPECT_TRUE(back.Equals(&key));
      EXPECT_EQ(readComment, comment);
      // Every line of the body is 70 characters but the last.
      const std::vector<AnsiString> lines = TQbPEMArmour::SplitLines(text);
      for (size_t i = 3; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u) << i;
    }
  }
}

// Checks public blocks in both directions: ssh-keygen reads the library's block, and the library
// reads ssh-keygen's and its own.
TEST_F(PuTTYKeys, RFC4716BlocksAgreeWithSshKeygen) {
  for (const auto& type : kTypes) {
    SCOPED_TRACE(type[0]);
    TQbKey key;
    key.ImportFrom(AnsiString(NewKey(type[0], type[1])));
    const std::string line = PublicLine(key);
    const std::string comment(100, 'x');
    const std::string text = Export(key, true, "", TQbKeyFormat::kfIETF, comment);
    const std::vector<AnsiString> lines = TQbPEMArmour::SplitLines(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "---- BEGIN SSH2 PUBLIC KEY ----");
    // Public blocks fold earlier than private ones: 9 for "Comment: ", 54 and the backslash make
    // 64 characters. The remaining 46 are on the next line.
    EXPECT_EQ(lines[1], "Comment: " + comment.substr(0, 54) + "\\");
    EXPECT_EQ(lines[2], comment.substr(54));
    EXPECT_EQ(lines.back(), "---- END SSH2 PUBLIC KEY ----");
    WriteFileBytes(P("ours.pub"), Bytes(text));
    bool ok = false;
    // The import prints the one-line form, which is cut to type and blob before the comparison.
    EXPECT_EQ(TypeAndBlob(ShellOutput("ssh-keygen -i -m RFC4716 -f '" + P("ours.pub") + "'", &ok)), line);
    EXPECT_TRUE(ok);
    // ssh-keygen's block of the same key reads back to it, quoted comment and all.
    WriteFileBytes(P("key.pub"), Bytes(line + " c\n"));
    const std::string theirs = ShellOutput("ssh-keygen -e -m RFC4716 -f '" + P("key.pub") + "'", &ok);
    ASSERT_TRUE(ok);
    TQbKey back;
    TBytesStream in(Bytes(theirs));
    AnsiString readComment;
    back.ImportFrom(in, "", readComment);
    EXPECT_FALSE(back.GetIsPrivate());
    EXPECT_EQ(PublicLine(back), line);
    // ssh-keygen writes a comment of its own that names the key size, user and host. Just the part
    // that is the same on every machine is looked for.
    EXPECT_NE(readComment.find("converted by"), AnsiString::npos) << readComment;
    // The quotes around the comment belong to the header's syntax and are not part of the value
    // returned.
    EXPECT_NE(readComment.front(), '"');
    // The body of both blocks is the blob of the one-line form.
    TQbKey ourBack;
    TBytesStream ourIn(Bytes(text));
    // The two pieces of 54 and 46 characters have to come back as the one comment of 100.
    ourBack.ImportFrom(ourIn, "", readComment);
    EXPECT_EQ(readComment, comment);
    EXPECT_EQ(PublicLine(ourBack), line);
  }
}

// Blobs written here from known numbers: the numbers are checked, so data
// decrypted under a wrong password is refused instead of read as a key.
TEST(SSH2Blobs, NumbersThatDoNotFormAKeyAreRefused) {
  // These keys come from the library itself, so this test runs without puttygen.
  TQbKey rsa, dsa;
  rsa.Generate(TQbAsymmetricAlgorithm::aaRSA, 1024);
  dsa.Generate(TQbAsymmetricAlgorithm::aaDSA, 1024);
  const TQbRSAData& r = rsa.RSAData();
  const TQbDSAData& d = dsa.DSAData();
  // Builds an unencrypted ssh.com blob: magic, total length, type, cipher name and the key data as
  // one string. The total length is written as 0, and the cases that import show that the reader
  // accepts this. DSA data has one more zero word before its numbers.
  auto blob = [](const char* type, const std::vector<TBigInteger>& numbers, bool dsaZero, int32_t bits = -1) {
    TSSH2DataStream data;
    data.WriteInt32(0);
    if (dsaZero) data.WriteInt32(0);
    for (const TBigInteger& n : numbers) data.WriteBigIntWithBits(n);
    // Adds the bit count of a further number without the number. 20000 bits would need 2500 bytes;
    // the case expects seBrokenKey and not the end-of-data code, so the count is judged before the
    // bytes are asked for.
    if (bits >= 0) data.WriteInt32(static_cast<uint32_t>(bits));
    TSSH2DataStream out;
    out.WriteInt32(0x3f6ff9eb);
    out.WriteInt32(0);
    out.WriteAStr(type);
    out.WriteAStr("none");
    out.WriteAsString(data.ToBytes());
    return out.ToBytes();
  };
  const char* rsaType = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
  const char* dsaType = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
  // The format stores the RSA numbers in the order e, d, n, u, q, p, with q ahead of p.
  const TBigInteger e = *r.PubExp, dd = *r.D, n = *r.PubMod, u = *r.U, p = *r.P, q = *r.Q;
  // The reader takes u for either order of the primes. With p = 11 and q = 3 this one is 2, since
  // 11 * 2 = 22 leaves 1 modulo 3, while the inverse of q modulo p is 4.
  const TBigInteger pInvQ = p.ModInverse(q);
  const TBigInteger one(1);
  // Each refused set of numbers breaks one relation. Adding 2 to d or n keeps them odd, so parity
  // alone can't give them away. The DSA numbers go in as p, g, q, y, x.
  struct TCase {
    const char* Name;
    TBytes Blob;
    TQbErrorCode Code;
  } const cases[] = {
      {"RSA as written here", blob(rsaType, {e, dd, n, u, q, p}, false), E::seSuccess},
      {"RSA with u = p^-1 mod q", blob(rsaType, {e, dd, n, pInvQ, q, p}, false), E::seSuccess},
      {"RSA d not inverse to e", blob(rsaType, {e, dd.Add(2), n, u, q, p}, false), E::seBrokenKey},
      {"RSA n not p q", blob(rsaType, {e, dd, n.Add(2), u, q, p}, false), E::seBrokenKey},
      {"RSA u of neither order", blob(rsaType, {e, dd, n, u.Add(one), q, p}, false), E::seBrokenKey},
      {"RSA number too long", blob(rsaType, {e, dd}, false, 20000), E::seBrokenKey},
      {"RSA cut short", blob(rsaType, {e, dd, n}, false), E::seUnexpectedEOP},
      {"DSA as written here", blob(dsaType, {*d.P, *d.G, *d.Q, *d.Y, *d.X}, true), E::seSuccess},
      {"DSA y not g^x", blob(dsaType, {*d.P, *d.G, *d.Q, d.Y->Add(1), *d.X}, true), E::seBrokenKey},
      {"unknown type", blob("ssh-rsa", {e, dd, n, u, q, p}, false), E::seBrokenKey},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbKey key;
    EXPECT_EQ(CodeOf([&] { TQbSSH2Keys::LoadKeyFromIETFFormat(key, c.Blob, ""); }), c.Code);
    EXPECT_EQ(key.GetReady(), c.Code == E::seSuccess);
    if (c.Code == E::seSuccess) {
      // The key read signs what the generated one verifies.
      TQbKey& source = std::string(c.Name).rfind("RSA", 0) == 0 ? rsa : dsa;
      const TBytes data = Bytes("data");
      EXPECT_TRUE(source.VerifySign(data, key.Sign(data, TQbHashAlgorithm::haSHA1, TQbPaddingMode::pmPKCS1),
                                    TQbHashAlgorithm::haSHA1, TQbPaddingMode::pmPKCS1));
    }
  }
  // A wrong password never gives a key.
  for (TQbKey* source : {&rsa, &dsa}) {
    // The format has no MAC, so a wrong password shows up just through the checks on the decrypted
    // numbers. The wrong ones include an empty password, another case and a trailing space.
    const TBytes encrypted = TQbSSH2Keys::EncodePrivateKeyToIETFFormat(*source, "right");
    for (const char* wrong : {"wrong", "", "Right", "right "}) {
      TQbKey key;
      EXPECT_NE(CodeOf([&] { TQbSSH2Keys::LoadKeyFromIETFFormat(key, encrypted, wrong); }), E::seSuccess) << wrong;
      EXPECT_FALSE(key.GetReady());
    }
    // The right password opens the same bytes, so the refusals above come from the password and
    // not from the blob.
    TQbKey key;
    TQbSSH2Keys::LoadKeyFromIETFFormat(key, encrypted, "right");
    EXPECT_TRUE(key.Equals(source));
  }
}

// Key objects of the storage object format, made by python3 with openssl
// doing the Triple-DES: the SSH2 blob of a puttygen key as the private
// payload, its SSH blob as the public one.
TEST_F(PuTTYKeys, StorageObjectsMadeElsewhereLoadThroughAFileStorage) {
  // The payload is two bytes, 01 and 01 for private or 01 and 00 for public, then the blob. The
  // key is the SHA-1 of the password, 20 bytes, filled up to the 24 of Triple-DES. VKE2 and VKP2
  // end in a SHA-1 of the plain payload, VKE1 in one of the encrypted bytes. Padding fills the
  // last block: a base of 613 leaves 5 modulo 8, so three bytes of value 3 are added.
  const char* script = R"PY(
import base64, hashlib, struct, subprocess, sys
sshcom, pubblob, folder, password = sys.argv[1:5]
body = ''.join(l.strip() for l in open(sshcom).read().splitlines()
               if l.strip() and not l.startswith('----') and ':' not in l)
blob = base64.b64decode(body)
def read(b, o):
    n = struct.unpack('>I', b[o:o + 4])[0]
    return b[o + 4:o + 4 + n], o + 4 + n
def string(b): return struct.pack('>I', len(b)) + b
magic = blob[:4]
kind, o = read(blob, 8); cipher, o = read(blob, o); data, o = read(blob, o)
# The key data gets padding so that the payload is whole Triple-DES blocks.
base = 2 + 8 + 4 + len(kind) + 4 + len(cipher) + 4 + len(data)
pad = (-base) % 8
rest = string(kind) + string(cipher) + string(data + bytes([pad]) * pad)
new = magic + struct.pack('>I', 8 + len(rest)) + rest
payload = b'\x01\x01' + new
key = hashlib.sha1(password.encode()).digest() + b'\0' * 4
enc = subprocess.run(['openssl', 'enc', '-des-ede3-cbc', '-nopad', '-K', key.hex(), '-iv', '0'],
                     input=payload, capture_output=True, check=True).stdout
def obj(name, sig, data, digest):
    text = sig + base64.b64encode(data + digest).decode()
    open(folder + '/' + name + '.key', 'w').write(''.join(text[i:i + 64] + '\n' for i in range(0, len(text), 64)))
obj('private2', 'VKE2', enc, hashlib.sha1(payload).digest())
obj('private1', 'VKE1', enc, hashlib.sha1(enc).digest())
obj('plain', 'VKP2', payload, hashlib.sha1(payload).digest())
pub = b'\x01\x00' + base64.b64decode(pubblob)
obj('public', 'VKP2', pub, hashlib.sha1(pub).digest())
)PY";
  WriteFileBytes(P("make.py"), Bytes(script));
  ASSERT_TRUE(Shell("mkdir '" + P("store") + "'"));
  // RSA and DSA, the types puttygen can write as ssh.com private keys. The second round overwrites
  // the object files of the first.
  for (const auto& type : {kTypes[0], kTypes[1]}) {
    SCOPED_TRACE(type[0]);
    const std::string base = NewKey(type[0], type[1]);
    // Written without a passphrase, because the script takes the key data from the blob as it
    // stands.
    ASSERT_TRUE(Puttygen("'" + base + "' -O private-sshcom -o '" + P("key.sshcom") + "'"));
    const std::string line = PuttygenPublic(base);
    // The script wants the bare base64, so the type name and the space after it are cut from the
    // line.
    ASSERT_TRUE(Shell("python3 '" + P("make.py") + "' '" + P("key.sshcom") + "' '" + line.substr(line.find(' ') + 1) +
                      "' '" + P("store") + "' 'storage pass'"));
    TQbFileStorage storage;
    storage.SetPath(P("store"));
    storage.SetPassword("storage pass");
    storage.SetAlgorithm(TQbSymmetricAlgorithm::saTripleDES_cbc);
    for (const char* name : {"private2", "private1", "plain", "public"}) {
      SCOPED_TRACE(name);
      // A key's name is its file name without ".key".
      TQbKey* key = storage.GetKeys()->KeyByName(name);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->GetIsPrivate(), std::string(name) != "public");
      // All four objects come from one key, so they share its public half.
      EXPECT_EQ(PublicLine(*key), line);
    }
    TQbFileStorage wrong;
    wrong.SetPath(P("store"));
    wrong.SetPassword("storage pas");
    // The digest in private2 covers the payload before encryption, so bytes decrypted under the
    // wrong password don't match it.
    EXPECT_EQ(CodeOf([&] { wrong.GetKeys()->KeyByName("private2"); }), E::seWrongDataFormat);
  }
}

}  // namespace
}  // namespace ombrix::test
