// Auto-login wallet files for the tests: the password record in front of a
// PKCS#12 file, its password block encrypted by openssl enc (AES-128-CBC
// with the wallet's fixed IV, or DES-CBC with a zero IV).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/OracleShell.h"

namespace ombrix::test {

inline std::string HexText(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The block openssl enc gives for plain (no padding added); empty on failure.
inline std::vector<uint8_t> OpenSslEncrypt(const TempDir& dir, const std::string& cipher, const std::string& keyHex,
                                           const std::string& ivHex, const std::vector<uint8_t>& plain) {
  WriteFileBytes(dir / "wallet.plain", plain);
  const std::string legacy = cipher == "des-cbc" ? " -provider legacy -provider default" : "";
  if (!Shell("openssl enc" + legacy + " -" + cipher + " -nopad -K " + keyHex + " -iv " + ivHex + " -in " +
             (dir / "wallet.plain") + " -out " + (dir / "wallet.block")))
    return {};
  return ReadFileBytes(dir / "wallet.block");
}

inline std::vector<uint8_t> SsoHeader(char version, uint8_t v1, uint8_t v2) {
  return {0xA1, 0xF8, 0x4E, static_cast<uint8_t>(version), 0, 0, 0, 6, 0, 0, 0, v1, v2};
}

// A 45-byte AES record whose password block decrypts to plain (16 bytes).
inline std::vector<uint8_t> SsoAesRecord(const TempDir& dir, const std::vector<uint8_t>& plain, char version = '6') {
  const std::vector<uint8_t> key = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const std::vector<uint8_t> block =
      OpenSslEncrypt(dir, "aes-128-cbc", HexText(key), "5e9a27b3d06f4c18a7e2935b0d6c4f81", plain);
  if (block.size() != 16) return {};
  std::vector<uint8_t> record = SsoHeader(version, 0x21, 0x06);
  record.insert(record.end(), key.begin(), key.end());
  record.insert(record.end(), block.begin(), block.end());
  return record;
}

// A 77-byte DES record whose block decrypts to plain (24 bytes, padding
// included as the caller wrote it).
inline std::vector<uint8_t> SsoDesRecord(const TempDir& dir, const std::vector<uint8_t>& plain) {
  const std::string key = "0f1e2d3c4b5a6978";
  const std::vector<uint8_t> block = OpenSslEncrypt(dir, "des-cbc", key, "0000000000000000", plain);
  if (block.size() != 24) return {};
  std::vector<uint8_t> record = SsoHeader('7', 'A', '5');
  record.insert(record.end(), key.begin(), key.end());
  const std::string text = HexText(block);
  record.insert(record.end(), text.begin(), text.end());
  return record;
}

// plain with n bytes of value n appended, n making it 24 bytes long.
inline std::vector<uint8_t> DesPadded(const std::string& password) {
  std::vector<uint8_t> plain(password.begin(), password.end());
  const uint8_t n = static_cast<uint8_t>(24 - plain.size());
  plain.insert(plain.end(), n, n);
  return plain;
}

}  // namespace ombrix::test
