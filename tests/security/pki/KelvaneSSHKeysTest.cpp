// OpenSSH public keys against ssh-keygen and python3: keys made by
// ssh-keygen read to the numbers python3 finds in the same line, written back
// to the same line, and fingerprinted as ssh-keygen prints; malformed blobs
// are refused and leave the key as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/OracleShell.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXBase64.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneSSHKeys.h"

namespace ombrix {
namespace {

using test::ShellOutput;
using test::TempDir;

// The public numbers of each .pub file, a line each: "e:n" in hex for RSA, the uncompressed
// SEC 1 point for ECDSA, the 32 raw bytes for Ed25519.
const char* kPubNumbers = R"PY(
import sys
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric import rsa, ec
for f in sys.argv[1:]:
    k = ser.load_ssh_public_key(open(f, 'rb').read())
    if isinstance(k, rsa.RSAPublicKey):
        n = k.public_numbers(); print(format(n.e, 'x') + ':' + format(n.n, 'x'))
    elif isinstance(k, ec.EllipticCurvePublicKey):
        print(k.public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint).hex())
    else:
        print(k.public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw).hex())
)PY";

std::string Hex(const TBytes& b) { return BytesToHexStr(b); }

std::string Lower(std::string s) {
  // The parameter is unsigned because tolower is undefined for negative values, which a plain char
  // can have.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Writes the public numbers in the form the python3 script prints, so the two compare as strings.
// RSA gives "e:n" in lower-case hex. The other types go through the point encoder, which has to
// give the uncompressed point for ECDSA and the 32 raw bytes for Ed25519.
std::string OurNumbers(const TQbKey& key) {
  if (key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA)
    return Lower(key.RSAData().PubExp->ToString(16) + ":" + key.RSAData().PubMod->ToString(16));
  const TQbECData& e = key.ECData();
  return Hex(e.ECCryptography->EncodePointToOctetString(e.PublicPoint.get()));
}

// The second field of "bits HASH:value comment (TYPE)".
std::string KeygenFingerprint(const std::string& pub, const char* hash) {
  // Reads two fields and drops the first. If the command prints nothing the result is empty and
  // the caller's comparison fails.
  std::istringstream out(ShellOutput("ssh-keygen -l -E " + std::string(hash) + " -f " + pub));
  std::string bits, fp;
  out >> bits >> fp;
  return fp;
}

// Options for ssh-keygen, and the type name that the .pub line has to start with.
struct TKeygenCase {
  const char* args;
  const char* type;
};

// Makes all keys first, has python3 read them in one run, then takes each .pub line through parse,
// decode, encode and fingerprint.
TEST(KelvaneSSHKeys, KeygenKeysReadWriteAndFingerprint) {
  TempDir dir("sshkeys");
  ASSERT_TRUE(dir.Ok());
  // strlen leaves the closing zero byte out of the script file.
  test::WriteFileBytes(dir / "pub.py", std::vector<uint8_t>(kPubNumbers, kPubNumbers + strlen(kPubNumbers)));
  const TKeygenCase cases[] = {
      {"-t rsa -b 2048", "ssh-rsa"},
      {"-t ecdsa -b 256", "ecdsa-sha2-nistp256"},
      {"-t ecdsa -b 384", "ecdsa-sha2-nistp384"},
      {"-t ecdsa -b 521", "ecdsa-sha2-nistp521"},
      {"-t ed25519", "ssh-ed25519"},
  };
  std::string files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string file = dir / ("k" + std::to_string(i));
    // The empty -N stops ssh-keygen from asking for a passphrase. The space in the comment shows
    // that the comment runs to the end of the line and not to the next space.
    ASSERT_TRUE(test::Shell("ssh-keygen -q " + std::string(cases[i].args) + " -N '' -C 'user@host two' -f " + file));
    files += " " + file + ".pub";
  }
  bool ok = false;
  // The script prints one line for each file in the order of its arguments, which is the order of
  // the cases. The loop below has to read exactly one line per case to stay in step.
  std::istringstream numbers(ShellOutput("python3 " + (dir / "pub.py") + files, &ok));
  ASSERT_TRUE(ok);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TKeygenCase& c = cases[i];
    SCOPED_TRACE(c.args);
    const std::string file = dir / ("k" + std::to_string(i));
    const auto raw = test::ReadFileBytes(file + ".pub");
    const std::string line(raw.begin(), raw.end());
    // The space is compared too, so a longer type name with the same beginning doesn't pass.
    ASSERT_EQ(line.compare(0, strlen(c.type) + 1, std::string(c.type) + " "), 0) << line;

    AnsiString comment;
    // The line still has its line end, which must not turn up in the comment.
    const TBytes blob = TQbOpenSSHKeys::ParseOpenSSHPublicKey(line, comment);
    EXPECT_EQ(comment, "user@host two");
    TQbKey key;
    TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, blob);
    ASSERT_TRUE(key.GetReady());
    EXPECT_FALSE(key.GetIsPrivate());

    std::string expected;
    std::getline(numbers, expected);
    EXPECT_EQ(OurNumbers(key), expected);

    const TBytes written = TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key);
    EXPECT_EQ(written, blob);
    // Compares with the whole file, line end included, so the line written has to match
    // ssh-keygen's byte for byte.
    EXPECT_EQ(TQbOpenSSHKeys::OpenSSHPublicKeyLine(written, comment), line);

    // ssh-keygen prints the name of the hash before the value. The MD5 text comes without that
    // prefix and gets it here; the SHA-256 text already has it.
    EXPECT_EQ("MD5:" + TQbOpenSSHKeys::GetFingerprintMD5Text(key), KeygenFingerprint(file + ".pub", "md5"));
    EXPECT_EQ(TQbOpenSSHKeys::GetFingerprintSHA256Text(key), KeygenFingerprint(file + ".pub", "sha256"));
  }
}

// Writes each string with its length in front. The tail follows as raw bytes without a length,
// which is how the cases below get data after the last field.
TBytes Blob(std::initializer_list<TBytes> strings, const TBytes& tail = {}) {
  TSSHDataStream s;
  for (const auto& b : strings) s.WriteAsString(b);
  s.WriteBuf(tail);
  return s.ToBytes();
}

TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Decodes damaged blobs into a key that already holds an RSA key, and checks both the error code
// and that the RSA key is still there.
TEST(KelvaneSSHKeys, MalformedBlobsAreRefused) {
  // A valid nistp256 point (the curve's generator) and an Ed25519 public key.
  const TBytes g256 = {0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63,
                       0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39,
                       0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e,
                       0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e,
                       0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
  TBytes offCurve = g256;
  // The last byte of y goes from f5 to f4. A given x has just two values of y on the curve, and
  // this is neither.
  offCurve.back() ^= 1;
  const TBytes ecdsa = Blob({B("ecdsa-sha2-nistp256"), B("nistp256"), g256});
  const TBytes ed = Blob({B("ssh-ed25519"), TBytes(32, 7)});
  // The exponent 01 00 01 is 65537. The modulus starts with 5b, whose top bit is clear, so it is
  // positive without a leading zero byte and encodes back to the same bytes.
  const TBytes rsa = Blob({B("ssh-rsa"), {1, 0, 1}, TBytes(64, 0x5b)});  // an odd modulus

  TQbKey key;
  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, ecdsa);
  ASSERT_EQ(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key), ecdsa);
  // Decoded last on purpose of the checks below: they compare the key with this blob after each
  // refusal.
  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, rsa);
  ASSERT_EQ(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key), rsa);

  TBytes pastEnd = ed;
  // The type takes 4 + 11 bytes, so the next length starts at index 15 and its low byte is at 18.
  // It goes from 32 to 33 while 32 bytes follow.
  pastEnd[sizeof(uint32_t) + 11 + 3] = 33;  // the point's length one beyond the data
  // The codes tell the kinds of damage apart: seUnexpectedEOP for too little data, seBrokenKey for
  // extra bytes or a curve that contradicts the type, and seWrongECPointFormat for a point of the
  // wrong length or off the curve.
  struct {
    const char* what;
    TBytes blob;
    TQbErrorCode code;
  } const cases[] = {
      {"length past the end", pastEnd, TQbErrorCode::seUnexpectedEOP},
      {"trailing byte", Blob({B("ssh-ed25519"), TBytes(32, 7)}, {0}), TQbErrorCode::seBrokenKey},
      {"trailing byte RSA", Blob({B("ssh-rsa"), {3}, {5}}, {0}), TQbErrorCode::seBrokenKey},
      {"unknown type", Blob({B("ssh-foo"), TBytes(32, 7)}), TQbErrorCode::seInvalidPublicKeyAlgorithm},
      {"type and curve differ", Blob({B("ecdsa-sha2-nistp384"), B("nistp256"), g256}), TQbErrorCode::seBrokenKey},
      {"unknown curve", Blob({B("ecdsa-sha2-nistp256"), B("nistp999"), g256}),
       TQbErrorCode::seUnknownEllipticCurveId},
      {"point off the curve", Blob({B("ecdsa-sha2-nistp256"), B("nistp256"), offCurve}),
       TQbErrorCode::seWrongECPointFormat},
      {"short Ed25519 key", Blob({B("ssh-ed25519"), TBytes(31, 7)}), TQbErrorCode::seWrongECPointFormat},
      {"empty", TBytes(), TQbErrorCode::seUnexpectedEOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::CodeOf([&] { TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, c.blob); }), c.code);
    EXPECT_EQ(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key), rsa);  // the key is unchanged
  }
  // Every truncation of a valid blob.
  for (const TBytes* full : {&ecdsa, &ed, &rsa})
    for (size_t n = 0; n < full->size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(test::CodeOf([&] {
                  // Takes the first n bytes, from none to all but one. A cut at the border between
                  // two fields counts as well, since the next field's length is then absent.
                  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, TBytes(full->begin(), full->begin() + n));
                }),
                TQbErrorCode::seUnexpectedEOP);
    }
}

// An X25519 key is for key agreement and has no SSH key type, so encoding it is refused. The
// Ed25519 key shows that keys on the related curve still encode.
TEST(KelvaneSSHKeys, X25519KeyHasNoSSHForm) {
  TQbKey ed;
  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(ed, Blob({B("ssh-ed25519"), TBytes(32, 9)}));
  TQbKey x;
  x.GenerateEC(TQbECName::x25519);
  EXPECT_EQ(test::CodeOf([&] { TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(x); }),
            TQbErrorCode::seInvalidPublicKeyAlgorithm);
  EXPECT_EQ(TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(ed), Blob({B("ssh-ed25519"), TBytes(32, 9)}));
}

// Sets and reads the blob through TQbKeyUtils, then sets a short one on the key directly.
TEST(KelvaneSSHKeys, KeySSHDataRoundTrip) {
  const TBytes blob = Blob({B("ssh-ed25519"), TBytes(32, 3)});
  TQbKey key;
  TQbKeyUtils::SetSSHKeyData(key, blob);
  ASSERT_TRUE(key.GetReady());
  EXPECT_EQ(TQbKeyUtils::GetSSHKeyData(key), blob);
  EXPECT_EQ(test::CodeOf([&] { key.SetSSHKeyData(Blob({B("ssh-ed25519")})); }), TQbErrorCode::seUnexpectedEOP);
  // Here a failed call leaves the key not ready, unlike DecodePublicKeyFromOpenSSHFormat, which
  // keeps the key it had.
  EXPECT_FALSE(key.GetReady());
}

TEST(KelvaneSSHKeys, PublicLineFields) {
  // A value from before, to show that a line without a comment clears it.
  AnsiString comment = "old";
  const TBytes blob = Blob({B("ssh-ed25519"), TBytes(32, 1)});
  const TBytes encoded = TBase64::Encode(blob);
  const AnsiString b64(encoded.begin(), encoded.end());
  EXPECT_EQ(TQbOpenSSHKeys::ParseOpenSSHPublicKey("ssh-ed25519 " + b64, comment), blob);
  EXPECT_EQ(comment, "");
  // The space after the base64 is written even when the comment is empty.
  EXPECT_EQ(TQbOpenSSHKeys::OpenSSHPublicKeyLine(blob, ""), "ssh-ed25519 " + b64 + " \n");
  // Fields are split at single spaces. With two spaces the second field is empty, so the blob is
  // empty and the base64 ends up as the comment.
  EXPECT_EQ(TQbOpenSSHKeys::ParseOpenSSHPublicKey("ssh-ed25519  " + b64, comment), TBytes());
  EXPECT_EQ(comment, b64);
  // The type name for the line is read from the blob. The four letters are taken as the length
  // 6a756e6b in hex, far more than the data holds.
  EXPECT_EQ(test::CodeOf([&] { TQbOpenSSHKeys::OpenSSHPublicKeyLine(B("junk"), ""); }),
            TQbErrorCode::seUnexpectedEOP);
}

}  // namespace
}  // namespace ombrix
