/*
 * Translates between SSH algorithm names and enum values, supplies default algorithm lists, and
 * turns a rekey limit text into bytes. The list items leave the name tables to CipherFactory and
 * clean incoming text with Normalised first. Connection and channel information objects can carry
 * a callback that runs as they are destroyed, and the connection's TCP details are created on
 * first use or replaced through TQbSSHConnectionInfoUtils.
 */
#include "security/ssh/QbSSHUtils.h"

#include <cmath>

#include "runtime/NXConvert.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbUtilsTCP.h"

namespace ombrix {

namespace {

// Trims spaces and control characters at both ends and lower-cases ASCII letters only, whatever
// the locale: " AES256-CTR " becomes "aes256-ctr".
std::string Normalised(const std::string& value) {
  size_t b = 0, e = value.size();
  while (b < e && static_cast<unsigned char>(value[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(value[e - 1]) <= ' ') --e;
  std::string s = value.substr(b, e - b);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string TQbSSHCipherItem::GetAsString() const { return CipherFactory::CipherAlgorithmToSSH2Name(Algorithm); }
void TQbSSHCipherItem::SetAsString(const std::string& value) {
  Algorithm = CipherFactory::SSH2NameToCipherAlgorithm(Normalised(value));
}

std::string TQbSSHHMacAlgorithmItem::GetAsString() const { return CipherFactory::HMACAlgorithmToSSH2Name(Algorithm); }
void TQbSSHHMacAlgorithmItem::SetAsString(const std::string& value) {
  Algorithm = CipherFactory::SSH2NameToHMACAlgorithm(Normalised(value));
}

std::string TQbSSHKeyExchangeAlgorithmItem::GetAsString() const {
  return CipherFactory::KeyExchangeAlgorithmToSSH2Name(Algorithm);
}
void TQbSSHKeyExchangeAlgorithmItem::SetAsString(const std::string& value) {
  Algorithm = CipherFactory::SSH2NameToKeyExchangeAlgorithm(Normalised(value));
}

std::string TQbSSHHostKeyAlgorithmItem::GetAsString() const {
  return CipherFactory::PublicKeyAlgorithmToSSH2Name(Algorithm);
}
void TQbSSHHostKeyAlgorithmItem::SetAsString(const std::string& value) {
  Algorithm = CipherFactory::SSH2NameToPublicKeyAlgorithm(Normalised(value));
}

// Order matters when such a list is offered, since SSH takes the client's first cipher that the
// server also supports: counter mode stands before CBC, with Blowfish and triple DES last. The
// list is built on the first call and shared by reference.
const std::vector<TQbSymmetricAlgorithm>& DefaultSSHCiphers() {
  using A = TQbSymmetricAlgorithm;
  static const std::vector<A> v = {A::saAES256_ctr, A::saAES192_ctr, A::saAES128_ctr, A::saAES256_cbc,
                                   A::saAES192_cbc, A::saAES128_cbc, A::saBlowfish_cbc, A::saTripleDES_cbc};
  return v;
}

const std::vector<TQbHMACAlgorithm>& DefaultSSHHMacAlgorithms() {
  using A = TQbHMACAlgorithm;
  static const std::vector<A> v = {A::hmacSHA2_256_etm, A::hmacSHA2_512_etm, A::hmacSHA2_256, A::hmacSHA2_512};
  return v;
}

const std::vector<TQbKeyExchangeAlgorithm>& DefaultSSHKeyExchangeAlgorithms() {
  using A = TQbKeyExchangeAlgorithm;
  static const std::vector<A> v = {A::keCurve25519Sha256, A::keECDHSha2Nistp521, A::keECDHSha2Nistp384,
                                   A::keECDHSha2Nistp256, A::keDHExchSha256,     A::keDHGroup16Sha512,
                                   A::keDHGroup18Sha512,  A::keDHGroup14Sha256};
  return v;
}

const std::vector<TQbAsymmetricAlgorithm>& DefaultSSHHostKeyAlgorithms() {
  static const std::vector<TQbAsymmetricAlgorithm> v = {TQbAsymmetricAlgorithm::aaRSA, TQbAsymmetricAlgorithm::aaEC};
  return v;
}

TQbSSHConnectionInfo::TQbSSHConnectionInfo() = default;

TQbSSHConnectionInfo::~TQbSSHConnectionInfo() {
  // The callback runs while the members still exist. Its exceptions are swallowed because one
  // leaving the destructor would end the program.
  if (FOnFree) {
    try {
      FOnFree(this);
    } catch (...) {
    }
  }
}

// Before SetTCPConnection, or after it was given null, the first call makes a default-constructed
// object, so callers need no null test.
TQbTCPConnection& TQbSSHConnectionInfo::GetTCPConnection() {
  if (!FTCPConnection) FTCPConnection = std::make_unique<TQbTCPConnection>();
  return *FTCPConnection;
}

void TQbSSHConnectionInfoUtils::SetTCPConnection(TQbSSHConnectionInfo& o, TNXVioTcp* Vio) {
  // This destroys the old object, so references from an earlier GetTCPConnection become invalid.
  o.FTCPConnection.reset();
  if (Vio) o.FTCPConnection = std::make_unique<TQbTCPConnection>(Vio, false);
}

TQbSSHChannelInfo::~TQbSSHChannelInfo() {
  if (FOnFree) {
    try {
      FOnFree(this);
    } catch (...) {
    }
  }
}

// GetRekeyLimitSize must be able to read these texts; "2G" gives 2147483648, one more than a
// signed 32-bit integer holds.
const char* const ListRekeyLimit[4] = {"256M", "512M", "1G", "2G"};

AnsiString TSshUtils::ClientVersionString(TQbSSHProtocol) { return "SSH-2.0-Ombrix_10.5"; }
AnsiString TSshUtils::ServerVersionString(TQbSSHProtocol) { return "SSH-2.0-Ombrix_10.5"; }

int64_t GetRekeyLimitSize(const std::string& Text) {
  if (Text.empty()) return 0;
  // Suffix letters match in upper case only, G before M before K. The text from the letter on is
  // dropped, so "512MB" counts as 512M; with no letter the number is in bytes.
  size_t at = Text.find('G');
  double multiplier = 1073741824.0;
  if (at == std::string::npos) {
    at = Text.find('M');
    multiplier = 1048576.0;
  }
  if (at == std::string::npos) {
    at = Text.find('K');
    multiplier = 1024.0;
  }
  std::string number = at == std::string::npos ? Text : Text.substr(0, at);
  size_t b = 0, e = number.size();
  while (b < e && static_cast<unsigned char>(number[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(number[e - 1]) <= ' ') --e;
  // Fractions are accepted: "1.5G" becomes 1.5 times 1073741824, which is 1610612736.
  const double value = StrToFloat(std::string_view(number).substr(b, e - b));
  // Rounded to the nearest integer, ties to even (the default rounding mode).
  const double bytes = std::nearbyint(value * multiplier);
  // The bound of 9.2e18 lies just below 2 to the power 63, about 9.22e18, so the cast cannot
  // overflow.
  if (!std::isfinite(bytes) || bytes >= 9.2e18 || bytes <= -9.2e18) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return static_cast<int64_t>(bytes);
}

}  // namespace ombrix
