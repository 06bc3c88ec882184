// TSshConnectionParameters: how the client component configures one SSH-2
// connection (offers, credentials, keys, limits, keep-alive, events). The
// connection takes a private copy; keys and the connection information are
// shared by reference, never owned.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "security/ssh/QbSSHUtils.h"

namespace ombrix {

class Exception;
class IQbRandom;
class TQbKey;
struct TChannelRequest;

class TSshConnectionParameters {
public:
  using TNotifyEvent = std::function<void(void* Sender)>;

  TSshConnectionParameters() = default;
  // Clears the password before the memory is released.
  ~TSshConnectionParameters();
  TSshConnectionParameters(const TSshConnectionParameters& Source) { Assign(Source); }
  TSshConnectionParameters& operator=(const TSshConnectionParameters& Source) {
    Assign(Source);
    return *this;
  }
  // Copies every field (keys, connection information and events by reference).
  void Assign(const TSshConnectionParameters& Source);

  TQbKey* GetHostKeys(TQbAsymmetricAlgorithm Algorithm) const;
  // A key whose algorithm differs raises seBadKeyAlgorithm and stores nothing.
  void SetHostKeys(TQbAsymmetricAlgorithm Algorithm, TQbKey* Key);

  std::shared_ptr<IQbRandom> Random;
  bool LineFeedOnly = false;
  AnsiString KeyExchangeAlgorithms;
  bool ShellRequestsEnabled = true;
  AnsiString HostKeyAlgorithms;
  AnsiString CompressionClient;
  AnsiString CompressionServer;
  TQbSSHAuthentication Authentication = TQbSSHAuthentication::atPassword;
  WideString User;
  WideString Password;
  int32_t WindowSize = 1048576;
  int32_t MaxPacketSize = 131072;
  int64_t RekeyLimit = 1073741824;
  int32_t ServerAliveCountMax = 3;
  int32_t ServerAliveInterval = 0;
  std::function<void(void* Sender, const WideString& Banner)> OnBanner;
  std::function<void(void* Sender, TQbKey* Key, bool& Accept)> OnServerKeyValidate;
  TQbKey* PrivateKey = nullptr;
  TQbKey* HostKey = nullptr;
  TQbSSHConnectionInfo* ConnectionInfo = nullptr;
  AnsiString ClientVersion;
  AnsiString ServerVersion;
  int32_t MsgIgnoreRate = 0;
  TNotifyEvent AfterConnect;
  TNotifyEvent AfterDisconnect;
  std::function<void(void* Sender, const Exception& E)> OnError;
  std::function<void(void* Sender, TQbSSHConnectionInfo* Info, const WideString& Address, int32_t Port, bool& Allow)>
      OnCheckRemoteForwarding;
  std::function<void(void* Sender, TQbSSHConnectionInfo* Info, const WideString& Address, int32_t Port)>
      OnCheckCancelRemoteForwarding;
  std::function<void(TChannelRequest& Request)> OnChannelOpenRequest;
  std::function<void(const WideString& Address, int32_t Port)> OnRemoteForwarding;
  std::function<void(const WideString& Address, int32_t Port)> OnCancelRemoteForwarding;
  std::function<void(TChannelRequest& Request)> OnSessionRequest;
  std::function<void(void* Sender)> OnChannelRequest;
  std::function<void(void* Sender, const WideString& Name, const WideString& Instruction,
                     const std::vector<WideString>& Prompts, std::vector<WideString>& Responses)>
      OnAuthenticationPrompt;

private:
  std::array<TQbKey*, 3> FHostKeys{};
};

}  // namespace ombrix
