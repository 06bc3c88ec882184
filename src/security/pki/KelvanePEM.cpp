/*
 * Reads and writes the text armour of key files, including bodies encrypted under a password. On
 * reading, ParsePrivatePEMKey takes lines such as SplitLines yields, decides whether the body is
 * encrypted and in both cases leaves the Base64 to ParsePEMKey. On writing, CryptPrivatePEMKey
 * must come first, since it encrypts the body in place and returns the headers that WritePEM then
 * sets above that same body. The cipher table and the key derivation serve both directions, so
 * changing either also affects files already written. Nothing is kept between calls.
 */
#include "security/pki/KelvanePEM.h"

#include <string_view>

#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKDF.h"

namespace ombrix {

namespace {

constexpr std::string_view kProcType = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDekInfo = "DEK-Info: ";

struct DekRow {
  const char* Name;
  TQbSymmetricAlgorithm Cipher;
};
// Searched by cipher when writing and by name, with case significant, when reading. A new CBC row
// must also be added to IsCbc, or its bodies would be encrypted without padding and read back
// without the whole-block check.
constexpr DekRow kDekNames[] = {
    {"DES-EDE3-CBC", TQbSymmetricAlgorithm::saTripleDES_cbc}, {"AES-128-CBC", TQbSymmetricAlgorithm::saAES128_cbc},
    {"AES-192-CBC", TQbSymmetricAlgorithm::saAES192_cbc},     {"AES-256-CBC", TQbSymmetricAlgorithm::saAES256_cbc},
    {"AES-128-CTR", TQbSymmetricAlgorithm::saAES128_ctr},     {"AES-192-CTR", TQbSymmetricAlgorithm::saAES192_ctr},
    {"AES-256-CTR", TQbSymmetricAlgorithm::saAES256_ctr},
};

bool IsCbc(TQbSymmetricAlgorithm cipher) {
  return cipher == TQbSymmetricAlgorithm::saTripleDES_cbc || cipher == TQbSymmetricAlgorithm::saAES128_cbc ||
         cipher == TQbSymmetricAlgorithm::saAES192_cbc || cipher == TQbSymmetricAlgorithm::saAES256_cbc;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == LowerAscii(prefix);
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which the IV reader must test before
// joining two digits into a byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IV also serves as the salt of the key derivation, so a new random IV changes the key too,
// and a reader can rebuild both from the password and the DEK-Info line.
std::unique_ptr<TSymmetricAlgorithm> PemCipher(const AnsiString& password, TQbSymmetricAlgorithm cipher,
                                               const TBytes& iv) {
  TBytes key = TQbKeyDerivationProcessor::PBKDF1FromPassword(TQbHashAlgorithm::haMD5, password, iv,
                                                             CipherFactory::GetKeySize(cipher), 1, false);
  std::unique_ptr<TSymmetricAlgorithm> c = CipherFactory::CreateCipher(cipher, key, iv);
  // Has to follow CreateCipher, which reads the key; it clears this local buffer only.
  ct::SecureZero(key.data(), key.size());
  return c;
}

}  // namespace

// Empty lines are kept, but a final LF adds none: "a", CR LF, LF, "b", LF gives "a", "" and "b". A
// last line without LF runs to the end of the text.
std::vector<AnsiString> TQbPEMArmour::SplitLines(const AnsiString& text) {
  std::vector<AnsiString> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == AnsiString::npos) end = text.size();
    AnsiString line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

TBytes TQbPEMArmour::ParsePEMKey(const std::vector<AnsiString>& lines, const AnsiString& endLine,
                                 AnsiString& comment) {
  comment.clear();
  AnsiString body;
  for (size_t i = 1; i < lines.size(); ++i) {
    const AnsiString line = TrimBlanks(lines[i]);
    if (StartsWithNoCase(line, endLine)) {
      const TBytes text(body.begin(), body.end());
      return TBase64::Decode(text);
    }
    // The Base64 alphabet has no colon, so a line without one is body; the empty line after the
    // headers adds nothing.
    if (line.find(':') == AnsiString::npos) {
      body += line;
      continue;
    }
    AnsiString header = line;
    // Taking the next line with ++i keeps a continuation from being read again as body text.
    // "Comment: my " plus a backslash, followed by "key", gives the comment "my key".
    while (!header.empty() && header.back() == '\\' && i + 1 < lines.size()) {
      header.pop_back();
      header += lines[++i];
    }
    if (StartsWithNoCase(header, "Comment:")) comment = TrimBlanks(std::string_view(header).substr(8));
  }
  RaiseQbError(TQbErrorCode::seBrokenKey);
}

TBytes TQbPEMArmour::ParsePrivatePEMKey(const std::vector<AnsiString>& lines, const AnsiString& password,
                                        const AnsiString& endLine, AnsiString& comment) {
  // With fewer than four lines procType stays empty and the plain path is taken, which also keeps
  // lines[2] below within range.
  const std::string_view procType = lines.size() >= 4 ? std::string_view(lines[1]) : std::string_view();
  if (procType.substr(0, kProcType.size()) != kProcType) return ParsePEMKey(lines, endLine, comment);
  std::string_view name;
  TBytes iv;
  const std::string_view dek = lines[2];
  if (dek.substr(0, kDekInfo.size()) == kDekInfo) {
    const size_t comma = dek.find(',');
    if (comma == std::string_view::npos) RaiseQbError(TQbErrorCode::seBrokenKey);
    name = dek.substr(kDekInfo.size(), comma - kDekInfo.size());
    const AnsiString hex = TrimBlanks(dek.substr(comma + 1));
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) RaiseQbError(TQbErrorCode::seBrokenKey);
      iv.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  TQbSymmetricAlgorithm cipher;
  // A missing DEK-Info header leaves name empty, which matches no row and so ends here as well.
  if (!DekInfoCipher(name, cipher)) RaiseQbError(TQbErrorCode::seCipherNotSupported);
  const size_t block = static_cast<size_t>(CipherFactory::GetBlockSize(cipher));
  if (iv.size() != block) RaiseQbError(TQbErrorCode::seBrokenKey);
  // The full list can be passed on: Proc-Type and DEK-Info contain colons, so they are skipped as
  // headers.
  TBytes body = ParsePEMKey(lines, endLine, comment);
  if (IsCbc(cipher) && body.size() % block != 0) RaiseQbError(TQbErrorCode::seBrokenKey);
  // Without a passphrase the body would decrypt to noise that reads as one
  // error or another by chance: say what is missing instead.
  if (password.empty()) RaiseQbError(TQbErrorCode::sePasswordNotSpecified);
  std::unique_ptr<TSymmetricAlgorithm> c = PemCipher(password, cipher, iv);
  c->DecodeBuffer(body.data(), body.data(), static_cast<int32_t>(body.size()));
  if (IsCbc(cipher) && !body.empty()) {
    // With 8-byte blocks, a body ending in 03 03 03 loses three bytes. The range test comes first,
    // so the loop never reaches back more than one block, and a non-empty body has at least that
    // many bytes.
    const size_t pad = body.back();
    bool valid = pad >= 1 && pad <= block;
    for (size_t k = 1; valid && k <= pad; ++k) valid = body[body.size() - k] == pad;
    if (valid) body.resize(body.size() - pad);
  }
  return body;
}

AnsiString TQbPEMArmour::CryptPrivatePEMKey(const AnsiString& password, TQbSymmetricAlgorithm cipher, TBytes& body,
                                            IQbRandom* random) {
  const AnsiString name = DekInfoName(cipher);
  // This check and the next come before body is touched, so neither failure leaves it half
  // changed.
  if (name.empty()) RaiseQbError(TQbErrorCode::seCipherNotSupported);
  if (!random) throw Exception("Internal Error");
  const size_t block = static_cast<size_t>(CipherFactory::GetBlockSize(cipher));
  if (IsCbc(cipher)) {
    // Always at least 1, so the reader can tell padding from data: with 16-byte blocks, 30 bytes
    // get 2 more and 32 bytes get a full 16.
    const size_t pad = block - body.size() % block;
    body.insert(body.end(), pad, static_cast<uint8_t>(pad));
  }
  const TBytes iv = random->RandomBytes(static_cast<int32_t>(block));
  const AnsiString headers =
      AnsiString(kProcType) + "\n" + AnsiString(kDekInfo) + name + "," + BytesToHexStr(iv) + "\n\n";
  std::unique_ptr<TSymmetricAlgorithm> c = PemCipher(password, cipher, iv);
  c->EncodeBuffer(body.data(), body.data(), static_cast<int32_t>(body.size()));
  return headers;
}

AnsiString TQbPEMArmour::WritePEM(const AnsiString& label, const AnsiString& headers, const TBytes& body) {
  const TBytes b64 = TBase64::Encode(body);
  AnsiString out = "-----BEGIN " + label + "-----\n" + headers;
  // A body of 100 bytes becomes 136 characters, written as lines of 64, 64 and 8; an empty body
  // gives no lines.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64.begin() + static_cast<ptrdiff_t>(i),
               b64.begin() + static_cast<ptrdiff_t>(std::min(b64.size(), i + 64)));
    out += '\n';
  }
  return out + "-----END " + label + "-----\n";
}

AnsiString TQbPEMArmour::DekInfoName(TQbSymmetricAlgorithm cipher) {
  for (const DekRow& r : kDekNames)
    if (r.Cipher == cipher) return r.Name;
  return {};
}

bool TQbPEMArmour::DekInfoCipher(std::string_view name, TQbSymmetricAlgorithm& cipher) {
  for (const DekRow& r : kDekNames)
    if (name == r.Name) {
      cipher = r.Cipher;
      return true;
    }
  return false;
}

}  // namespace ombrix
