// A TCP transport that switches its open connection to TLS through OpenSSL,
// loaded at run time ("libssl.so.3" unless SSLLib names another file) and
// bound function by function: no OpenSSL header or link in the product.
// Made for the in-band upgrade of the MySQL protocol: after the SSL request
// went out in plain TCP, SetIsSecure(true) runs the handshake on the same
// socket; from then on every read and write goes through TLS.
//
// The handshake sends the host name (SNI, not for an address), verifies the
// server's chain against the CA file or folder (else the system's default
// trust) and checks that the certificate names the host (or address); a
// failure of either refuses the connection. No call raises SIGPIPE in the
// host process.
#pragma once

#include "transport/NXVioTcp.h"

namespace ombrix {

class TNXVioTcpSSL : public TNXVioTcp {
public:
  // Creates the transport for Host:Port (no proxy) and loads OpenSSL, which
  // fails when the library cannot be loaded.
  TNXVioTcpSSL(const WideString& Host, int32_t Port, const WideString& KeyFile,
               const WideString& CertFile, const WideString& CAFile, const WideString& CAPath,
               const WideString& CipherList, TIPVersion IPVersion);
  ~TNXVioTcpSSL() override;

  // True: the TLS handshake on the connected socket. False is refused.
  void SetIsSecure(bool Value);
  bool GetIsSecure() const { return FSecure; }

  void Close() override;
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  // Under TLS: -1 (records of their own).
  int32_t WritePair(const uint8_t* First, int32_t FirstCount, const uint8_t* Second, int32_t SecondCount) override;
  int32_t WaitForBytes(int32_t Bytes, int32_t Timeout) override;
  int32_t GetAvailable() override;

  // The server's certificate (an OpenSSL X509 handle the caller frees with
  // FreePeerCertificate); requires a TLS connection.
  void* GetPeerCertificate();
  static void FreePeerCertificate(void* Certificate);

  // Loads and binds OpenSSL once per process; Silent answers False instead of
  // raising when it cannot be loaded.
  static bool LoadSSLLib(bool Silent);
  static bool InitSSLLib(bool Silent);

protected:
  // The read-ahead buffer receives through the TLS connection once it is up.
  int32_t ReadNoWaitInto(uint8_t* Data, int32_t Count) override;
  int32_t ReadAvailableInto(uint8_t* Data, int32_t Count) override;

private:
  void CreateContext();
  // One read or write under TLS: up to 10 attempts while OpenSSL wants to
  // go on; 0 with LastError on failure (and at the peer's close).
  int32_t Transfer(bool Write, uint8_t* Data, size_t Size, int32_t Offset, int32_t Count);
  void FreeConnection();
  [[noreturn]] void HandshakeFailed(int Result, int Error);

  bool FSecure = false;
  AnsiString FHost;
  AnsiString FKeyFile;
  AnsiString FCertFile;
  AnsiString FCAFile;
  AnsiString FCAPath;
  AnsiString FCipherList;
  void* FContext = nullptr;     // SSL_CTX
  const void* FMethod = nullptr;  // SSL_METHOD
  void* FConnection = nullptr;  // SSL
};

// The OpenSSL library file name; "libssl.so.3" when empty at load time.
AnsiString& SSLLib();

}  // namespace ombrix
