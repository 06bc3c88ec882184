/*
 * Copies, wipes and indexes the settings of one SSH connection. Copy construction and assignment
 * both run through Assign, so each copy carries the password, which its destructor clears, while
 * keys stay raw pointers that must outlive the copies using them. Host keys sit in a small array
 * indexed by algorithm, and SetHostKeys checks a key before GetHostKeys can return it.
 */
#include "security/ssh/QbSSHConnectionParameter.h"

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

TSshConnectionParameters::~TSshConnectionParameters() {
  // The length is in bytes: an 8-unit password clears 16.
  if (!Password.empty()) ct::SecureZero(Password.data(), Password.size() * sizeof(char16_t));
}

// Fields are copied one by one, and the copy constructor relies on this too: a new field left out
// here would silently keep its default in the connection's copy.
void TSshConnectionParameters::Assign(const TSshConnectionParameters& s) {
  if (&s == this) return;
  Random = s.Random;
  LineFeedOnly = s.LineFeedOnly;
  KeyExchangeAlgorithms = s.KeyExchangeAlgorithms;
  ShellRequestsEnabled = s.ShellRequestsEnabled;
  HostKeyAlgorithms = s.HostKeyAlgorithms;
  CompressionClient = s.CompressionClient;
  CompressionServer = s.CompressionServer;
  Authentication = s.Authentication;
  User = s.User;
  Password = s.Password;
  WindowSize = s.WindowSize;
  MaxPacketSize = s.MaxPacketSize;
  RekeyLimit = s.RekeyLimit;
  ServerAliveCountMax = s.ServerAliveCountMax;
  ServerAliveInterval = s.ServerAliveInterval;
  OnBanner = s.OnBanner;
  OnServerKeyValidate = s.OnServerKeyValidate;
  PrivateKey = s.PrivateKey;
  HostKey = s.HostKey;
  FHostKeys = s.FHostKeys;
  ConnectionInfo = s.ConnectionInfo;
  ClientVersion = s.ClientVersion;
  ServerVersion = s.ServerVersion;
  MsgIgnoreRate = s.MsgIgnoreRate;
  AfterConnect = s.AfterConnect;
  AfterDisconnect = s.AfterDisconnect;
  OnError = s.OnError;
  OnCheckRemoteForwarding = s.OnCheckRemoteForwarding;
  OnCheckCancelRemoteForwarding = s.OnCheckCancelRemoteForwarding;
  OnChannelOpenRequest = s.OnChannelOpenRequest;
  OnRemoteForwarding = s.OnRemoteForwarding;
  OnCancelRemoteForwarding = s.OnCancelRemoteForwarding;
  OnSessionRequest = s.OnSessionRequest;
  OnChannelRequest = s.OnChannelRequest;
  OnAuthenticationPrompt = s.OnAuthenticationPrompt;
}

// The enum value is the index; one past the array gives null here, whereas SetHostKeys raises for
// it.
TQbKey* TSshConnectionParameters::GetHostKeys(TQbAsymmetricAlgorithm Algorithm) const {
  const size_t i = static_cast<size_t>(Algorithm);
  return i < FHostKeys.size() ? FHostKeys[i] : nullptr;
}

void TSshConnectionParameters::SetHostKeys(TQbAsymmetricAlgorithm Algorithm, TQbKey* Key) {
  const size_t i = static_cast<size_t>(Algorithm);
  if (i >= FHostKeys.size()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // A null key skips these checks and clears the slot.
  if (Key) {
    Key->SetReady(true);
    if (Key->GetAlgorithm() != Algorithm)
      throw EQbError::CreateFmt(QbErrorMessage(TQbErrorCode::seBadKeyAlgorithm),
                                {Key->GetItemName(), CipherFactory::PublicKeyAlgorithmToSSH2Name(Algorithm)},
                                TQbErrorCode::seBadKeyAlgorithm);
  }
  FHostKeys[i] = Key;
}

}  // namespace ombrix
