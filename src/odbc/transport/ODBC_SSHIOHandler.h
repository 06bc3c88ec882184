// The driver's SSH I/O handler: with "Use SSH" the MySQL session runs its
// byte stream through one direct-tcpip channel of an SSH connection to the
// "SSH Host name" server, opened to the MySQL host and port. With "Use SSL"
// as well, the TLS handler runs over this handler (no second socket).
//
// Keys: the client key ("SSH Client Key", decrypted with "SSH Client Key
// Password") and an expected server key ("SSH Server Key") are held in a
// memory storage of the connection only. Without an expected server key the
// server's key is learned on first use into a folder of public host keys:
// "SSH Storage Path", else a folder of the user's home (created 0700, files
// 0600), never the working directory; later connections to the same host
// name and port accept only that key. A key that cannot be stored is
// refused.
#pragma once

#include "transport/NXVio.h"

namespace ombrix {

class TQbKey;
class TQbStorage;

class TODBCSSHIOHandler : public TNXIOHandler {
public:
  TODBCSSHIOHandler();
  ~TODBCSSHIOHandler() override;

  WideString GetHandlerType() override;
  std::unique_ptr<TNXIOContext> Connect(const WideString& Server, int32_t Port, THttpOptions* HttpOptions,
                                        TProxyOptions* ProxyOptions, TSSLOptions* SSLOptions,
                                        TSSHOptions* SSHOptions, TIPVersion IPVersion) override;
  void Disconnect(TNXIOContext* Context) override;
  int32_t ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(TNXIOContext* Context, int32_t Timeout) override;
  int32_t GetTimeout(TNXIOContext* Context) override;
  void SetTimeout(TNXIOContext* Context, int32_t Value) override;
  // Reads and waits end at the deadline (a read that finds nothing then
  // raises a time-out); the connect, SSH log-in and channel open included.
  void SetDeadline(TNXIOContext* Context, int64_t MonotonicMs) override;

  // The suffix of every key name in the storages.
  static constexpr const char* KeyNameSuffix = "861690563F1B";

  // A host or file name as the start of a key name: ASCII letters, digits,
  // "-" and "_" stay (letters in lower case for host names), every other
  // byte of the UTF-8 text becomes "%XX"; so no name can leave its folder.
  static AnsiString EscapeKeyName(const WideString& Name, bool IsHostName);
  // The name of the server key of a host ("localhost" for an empty one).
  static AnsiString HostKeyName(const WideString& HostName);
  // The name a host key is learned under: as OpenSSH's known_hosts files
  // them, the host alone for port 22 (or 0, which means 22), "[host]:port"
  // for any other port.
  static AnsiString LearnedHostKeyName(const WideString& HostName, int32_t Port);
  // The name of a client key file: its file name without folder and
  // extension.
  static AnsiString ClientKeyName(const WideString& FileName);
  // The folder of learned host keys: Path when set, else ".ombrix/ssh" in
  // the home folder; empty when there is no home folder.
  static AnsiString HostKeyFolder(const WideString& Path);
  // The host-key decision without an expected key: the key stored under
  // Name in Folder must equal Received; with none stored, Received is
  // stored there and accepted. False (with Why) when the keys differ or the
  // key cannot be read or stored.
  static bool CheckLearnedHostKey(const AnsiString& Folder, const AnsiString& Name, TQbKey& Received,
                                  AnsiString& Why);
  // The file in Folder that holds the key learned under Name.
  static AnsiString LearnedHostKeyFile(const AnsiString& Folder, const AnsiString& Name);
  // Copies the key learned under Name in Folder into Storage (same name);
  // false when none is there or it cannot be read (the learning step then
  // decides).
  static bool LoadLearnedHostKey(const AnsiString& Folder, const AnsiString& Name, TQbStorage& Storage);

  // The keys of one connection: a storage in memory only.
  struct TKeyStorageDeleter {
    void operator()(TQbStorage* Storage) const;
  };
  using TKeyStoragePtr = std::unique_ptr<TQbStorage, TKeyStorageDeleter>;
  static TKeyStoragePtr NewKeyStorage();
  // Reads a key file (decrypted with Password) into the key Name of
  // Storage, created when missing; the file is read once and a file that
  // cannot be read or holds no key fails with its error. Answers Name.
  static AnsiString LoadKeyFile(TQbStorage& Storage, const AnsiString& Name, const WideString& File,
                                const WideString& Password);

private:
  int64_t FConnectDeadline = 0;  // for the connect about to start
};

}  // namespace ombrix
