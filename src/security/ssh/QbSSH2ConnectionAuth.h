// User authentication of an SSH-2 connection (RFC 4252): the "none",
// "publickey" (RFC 8332 rsa-sha2 names chosen from the server's
// "server-sig-algs", RFC 8308), "password" and "keyboard-interactive"
// (RFC 4256) methods. It runs on the connecting thread after the service
// request and reads the server's answers synchronously through a small link
// to its connection, so that it also runs against a scripted peer.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/ssh/QbSSH2Connection.h"

namespace ombrix {

class TQbKey;
class TSSH2DataReader;
class TSSH2DataStream;
class TSshConnectionParameters;

enum class TAuthenticationResult : uint8_t { arSuccess, arFailure, arDisconnected };

// What authentication needs of its connection.
class ISsh2AuthenticationLink {
public:
  virtual ~ISsh2AuthenticationLink() = default;
  // Sends one payload (message number first).
  virtual void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) = 0;
  // The next payload from the server, message number first; ignore and
  // debug messages are skipped, a disconnect raises.
  virtual TBytes ReceivePayload() = 0;
  // The session identifier (the exchange hash of the first key exchange).
  virtual const TBytes& AuthSessionId() = 0;
  // The value of "server-sig-algs" from the server's extension message;
  // empty when none came.
  virtual AnsiString AuthServerSignatureAlgorithms() = 0;
  // Compressors that wait for a successful login start now.
  virtual void AuthSucceeded() = 0;
};

// The link to a TSsh2Connection during its set-up.
class TSsh2ConnectionAuthLink : public ISsh2AuthenticationLink {
public:
  explicit TSsh2ConnectionAuthLink(TSsh2Connection& Connection) : FConnection(Connection) {}
  void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) override;
  TBytes ReceivePayload() override;
  const TBytes& AuthSessionId() override;
  AnsiString AuthServerSignatureAlgorithms() override;
  void AuthSucceeded() override;

protected:
  TSsh2Connection& FConnection;
};

class TSsh2Authenticator {
public:
  enum : uint8_t {
    asStart = 0,        // "none" due
    asMethodDue = 1,    // the method's request due
    asKeyAccepted = 2,  // the server takes the key: the signed request due
    asSignedSent = 3,   // the signed request is out
    asFinished = 4
  };

  // Parameters is the connection's copy (the method may change in it);
  // Sender is what the banner and prompt events get.
  TSsh2Authenticator(ISsh2AuthenticationLink& Link, TSshConnectionParameters& Parameters, void* Sender);

  // Runs attempts until authentication has finished; raises
  // seAuthenticationFailed with the server's method list when the last one
  // failed.
  void UserAuthentication();
  // Builds and sends the request of the current state.
  void SendAuthenticationRequest();
  // Reads packets until one ends the attempt.
  TAuthenticationResult ProcessAuthenticationResponse();
  void SendInfoResponse(const std::vector<WideString>& Responses);

  uint8_t State() const { return FState; }
  // The method list of the last refusal.
  const AnsiString& AuthenticationMessage() const { return FAuthenticationMessage; }
  // The public-key algorithm name of the requests, empty until chosen.
  const AnsiString& SignatureAlgorithmName() const { return FSignatureAlgorithmName; }

  // ---- the pieces, public for their tests

  // The first name of the key's algorithm: for RSA "rsa-sha2-256" or
  // "rsa-sha2-512" when the server's signature list names it, else the
  // key's own SSH name ("ssh-rsa", "ecdsa-sha2-nistp256", "ssh-ed25519").
  static AnsiString ChooseSignatureAlgorithm(const TQbKey& Key, const AnsiString& ServerSignatureAlgorithms);
  // The name an RSA key tries after Name was refused; empty when none is left.
  static AnsiString NextRSASignatureAlgorithm(const AnsiString& Name);
  // The bytes a public-key signature covers (RFC 4252 section 7).
  static TBytes SignedData(const TBytes& SessionId, const WideString& User, const AnsiString& Algorithm,
                           const TBytes& PublicKeyBlob);
  // The signature field: string algorithm name, string signature.
  static TBytes SignatureBlob(TQbKey& Key, const AnsiString& Algorithm, const TBytes& Data);
  // The answers to one keyboard-interactive request when no prompt handler
  // is set: the password answers a single prompt that is not echoed, when a
  // password is set; everything else is answered empty.
  static std::vector<WideString> DefaultResponses(const std::vector<bool>& Echo, const WideString& Password);

private:
  void WriteRequestHead(TSSH2DataStream& S, const char* Method);
  void SendPublicKeyRequest(bool Signed);
  void Send(const TBytes& Payload);
  void OnFailure();
  void AnswerInfoRequest(TSSH2DataReader& R);

  ISsh2AuthenticationLink& FLink;
  TSshConnectionParameters& FParameters;
  void* FSender;
  uint8_t FState = asStart;
  AnsiString FAuthenticationMessage;
  AnsiString FSignatureAlgorithmName;
};

}  // namespace ombrix
