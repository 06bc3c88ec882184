// The PEM armour of key files: reading a block's body and its "Comment:"
// header, and OpenSSL's traditional encryption of the body ("Proc-Type:
// 4,ENCRYPTED" and "DEK-Info: <cipher>,<hex IV>", key by EVP_BytesToKey with
// MD5 over the password and the IV's first 8 bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

class TQbPEMArmour {
public:
  // The lines of a text (LF or CR LF ends).
  static std::vector<AnsiString> SplitLines(const AnsiString& text);
  // The Base64 body of lines[1..] up to the line that starts with endLine
  // (ASCII case ignored). Lines with a colon are headers (a trailing
  // backslash continues one); "Comment:" sets comment. No end line raises
  // seBrokenKey.
  static TBytes ParsePEMKey(const std::vector<AnsiString>& lines, const AnsiString& endLine, AnsiString& comment);
  // ParsePEMKey, decrypted when lines 1 and 2 are the Proc-Type and DEK-Info
  // headers. An unknown cipher name raises seCipherNotSupported; a DEK-Info
  // without a comma, an IV that is not hexadecimal of the cipher's block
  // size, or a CBC body that is not whole blocks raises seBrokenKey; an
  // encrypted key without a password sePasswordNotSpecified. A valid
  // CBC padding is removed; other trailing bytes are left to the DER reader.
  static TBytes ParsePrivatePEMKey(const std::vector<AnsiString>& lines, const AnsiString& password,
                                   const AnsiString& endLine, AnsiString& comment);
  // Encrypts body in place (CBC bodies get 1..block bytes of padding) under
  // a random IV and returns the header lines that go after the BEGIN line:
  // Proc-Type, DEK-Info (lower-case IV) and an empty line. A cipher without
  // a DEK-Info name raises seCipherNotSupported; no random source raises
  // "Internal Error".
  static AnsiString CryptPrivatePEMKey(const AnsiString& password, TQbSymmetricAlgorithm cipher, TBytes& body,
                                       IQbRandom* random);
  // A complete block: BEGIN line, headers (each ending in LF), the Base64
  // body in 64-character lines, END line.
  static AnsiString WritePEM(const AnsiString& label, const AnsiString& headers, const TBytes& body);
  // The DEK-Info name of a cipher, and back; empty / false when none.
  static AnsiString DekInfoName(TQbSymmetricAlgorithm cipher);
  static bool DekInfoCipher(std::string_view name, TQbSymmetricAlgorithm& cipher);
};

}  // namespace ombrix
