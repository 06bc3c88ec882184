/*
 * Logs the client in by a small state machine. UserAuthentication alternates
 * SendAuthenticationRequest, which sends what FState calls for, with
 * ProcessAuthenticationResponse, which reads until a packet settles that request, and stops once
 * FState is asFinished. The first request is "none"; the configured method follows, and a public
 * key takes two steps, an unsigned query and then the signed request. OnFailure picks what follows
 * a refusal by changing FState, FSignatureAlgorithmName or the method in FParameters, so these
 * three must stay consistent with each other. Packets go through ISsh2AuthenticationLink, which
 * TSsh2ConnectionAuthLink implements by forwarding to the connection.
 */
#include "security/ssh/QbSSH2ConnectionAuth.h"

#include "runtime/NXConvert.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix {

namespace {

using valuetext::SameTextAscii;

// The service to start after login. It goes into the request head and into the signed data, and
// the two must agree or the server cannot verify the signature.
constexpr const char* ServiceName = "ssh-connection";

AnsiString AsText(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

WideString AsUtf8Text(const TBytes& b) {
  return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Whether the comma list names Name (compared without regard to case).
bool ListNames(const AnsiString& List, std::string_view Name) {
  // An empty item fails comma > at and is skipped. For "a,b" the items start at 0 and 2; the last
  // search finds no comma, is capped at the size 3, and at = 4 ends the loop.
  size_t at = 0;
  while (at <= List.size()) {
    const size_t comma = std::min(List.find(',', at), List.size());
    if (comma > at && SameTextAscii(std::string_view(List).substr(at, comma - at), Name)) return true;
    at = comma + 1;
  }
  return false;
}

// Wipes a payload that carried a secret.
void Burn(TBytes& b) {
  if (!b.empty()) ct::SecureZero(b.data(), b.size());
}

// Being noreturn, it also keeps the switch in ProcessAuthenticationResponse from falling through
// after it.
[[noreturn]] void Unexpected() { RaiseQbError(TQbErrorCode::seUnexpectedPacketType); }

}  // namespace

TSsh2Authenticator::TSsh2Authenticator(ISsh2AuthenticationLink& Link, TSshConnectionParameters& Parameters,
                                       void* Sender)
    : FLink(Link), FParameters(Parameters), FSender(Sender) {}

// ---- the pieces

AnsiString TSsh2Authenticator::ChooseSignatureAlgorithm(const TQbKey& Key, const AnsiString& ServerSignatureAlgorithms) {
  // The order of preference is this side's, not the server's: "rsa-sha2-512,rsa-sha2-256" still
  // gives "rsa-sha2-256". An RSA key whose server sent no list, or one with neither name, falls
  // through to the key's own name.
  if (Key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA && !ServerSignatureAlgorithms.empty()) {
    if (ListNames(ServerSignatureAlgorithms, "rsa-sha2-256")) return "rsa-sha2-256";
    if (ListNames(ServerSignatureAlgorithms, "rsa-sha2-512")) return "rsa-sha2-512";
  }
  return CipherFactory::PublicKeyAlgorithmToSSH2FullName(Key.GetAlgorithm(), Key.ECData().ECName);
}

// The chain runs one way, so the retries in OnFailure come to an end: starting from "ssh-rsa" a
// key is queried at most three times, starting from "rsa-sha2-512" once.
AnsiString TSsh2Authenticator::NextRSASignatureAlgorithm(const AnsiString& Name) {
  if (Name == "ssh-rsa") return "rsa-sha2-256";
  if (Name == "rsa-sha2-256") return "rsa-sha2-512";
  return AnsiString();
}

// From the message number on, these fields must match byte for byte, and in order, what
// SendPublicKeyRequest(true) writes before the signature. The session identifier in front is not
// sent in the request; it ties the signature to this connection.
TBytes TSsh2Authenticator::SignedData(const TBytes& SessionId, const WideString& User, const AnsiString& Algorithm,
                                      const TBytes& PublicKeyBlob) {
  TSSH2DataStream s;
  s.WriteAsString(SessionId);
  s.WritePacketType(SshMsg::UserAuthRequest);
  s.WriteWStr(User);
  s.WriteAStr(ServiceName);
  s.WriteAStr("publickey");
  s.WriteBool(true);
  s.WriteAStr(Algorithm);
  s.WriteAsString(PublicKeyBlob);
  return s.ToBytes();
}

// Algorithm does two jobs: it selects the hash for signing and is written in front of the
// signature, so both follow from the one name.
TBytes TSsh2Authenticator::SignatureBlob(TQbKey& Key, const AnsiString& Algorithm, const TBytes& Data) {
  if (Algorithm.empty()) RaiseQbError(TQbErrorCode::seInternalError);
  TBytes signature;
  if (Key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
    TQbCustomECCryptography* curve = Key.ECData().ECCryptography.get();
    if (!curve) RaiseQbError(TQbErrorCode::seInternalError);
    // The key may serve other protocols too: its signature form is switched
    // for this signature only.
    const bool was = curve->SSHFormat;
    curve->SSHFormat = true;
    try {
      signature = Key.Sign(Data, CipherFactory::SSH2NameToHashAlgorithm(Algorithm), TQbPaddingMode::pmPKCS1);
    } catch (...) {
      // The key object outlives this call, so a failed signature has to restore the format as well
      // before the exception goes on.
      curve->SSHFormat = was;
      throw;
    }
    curve->SSHFormat = was;
  } else {
    signature = Key.Sign(Data, CipherFactory::SSH2NameToHashAlgorithm(Algorithm), TQbPaddingMode::pmPKCS1);
  }
  TSSH2DataStream s;
  s.WriteAStr(Algorithm);
  s.WriteAsString(signature);
  return s.ToBytes();
}

std::vector<WideString> TSsh2Authenticator::DefaultResponses(const std::vector<bool>& Echo,
                                                              const WideString& Password) {
  std::vector<WideString> responses(Echo.size());
  // Two hidden prompts, Echo {false, false}, give two empty answers: the password is not repeated,
  // yet the count still matches the prompts.
  if (Echo.size() == 1 && !Echo[0] && !Password.empty()) responses[0] = Password;
  return responses;
}

// ---- requests

void TSsh2Authenticator::Send(const TBytes& Payload) {
  FLink.TransmitPacket(Payload, 0, static_cast<int32_t>(Payload.size()));
}

void TSsh2Authenticator::WriteRequestHead(TSSH2DataStream& S, const char* Method) {
  S.WritePacketType(SshMsg::UserAuthRequest);
  S.WriteWStr(FParameters.User);
  S.WriteAStr(ServiceName);
  S.WriteAStr(Method);
}

// Sends the query (Signed false) or the request with the signature. FState is left to the caller.
void TSsh2Authenticator::SendPublicKeyRequest(bool Signed) {
  TQbKey* key = FParameters.PrivateKey;
  if (!key) RaiseQbError(TQbErrorCode::sePrivateKeyNotFound);
  key->CheckReady();
  // Only the private half can sign: a public key alone is no login key.
  if (!key->GetIsPrivate()) RaiseQbError(TQbErrorCode::sePrivateKeyNotFound);
  // Chosen only while empty, so a name that OnFailure put in for a retry is kept. The signed
  // request never chooses: it must use the name the server accepted in the query.
  if (!Signed && FSignatureAlgorithmName.empty())
    FSignatureAlgorithmName = ChooseSignatureAlgorithm(*key, FLink.AuthServerSignatureAlgorithms());
  if (FSignatureAlgorithmName.empty()) RaiseQbError(TQbErrorCode::seInternalError);
  const TBytes blob = TQbKeyUtils::GetSSHKeyData(*key);
  TSSH2DataStream s;
  WriteRequestHead(s, "publickey");
  s.WriteBool(Signed);
  s.WriteAStr(FSignatureAlgorithmName);
  s.WriteAsString(blob);
  if (Signed) {
    const TBytes data = SignedData(FLink.AuthSessionId(), FParameters.User, FSignatureAlgorithmName, blob);
    s.WriteAsString(SignatureBlob(*key, FSignatureAlgorithmName, data));
  }
  Send(s.ToBytes());
}

// FState moves only after Send has returned, and before the answer is read, so the answer is
// judged against the new state.
void TSsh2Authenticator::SendAuthenticationRequest() {
  TSSH2DataStream s;
  TQbSSHAuthentication method = FParameters.Authentication;
  switch (FState) {
    case asStart:
      WriteRequestHead(s, "none");
      Send(s.ToBytes());
      FState = asMethodDue;
      return;
    case asMethodDue:
      if (method == TQbSSHAuthentication::atPublicKey) {
        // The state stays asMethodDue, so a refused query can be repeated under another name. The
        // server's acceptance is what moves it to asKeyAccepted.
        SendPublicKeyRequest(false);
        return;
      }
      break;
    case asKeyAccepted:
      if (method != TQbSSHAuthentication::atPublicKey) RaiseQbError(TQbErrorCode::seInternalError);
      SendPublicKeyRequest(true);
      FState = asSignedSent;
      return;
    case asSignedSent:
      // The signature was refused and the refusal chose the next method.
      if (method != TQbSSHAuthentication::atKeyboardInteractive) method = TQbSSHAuthentication::atPassword;
      break;
    default: RaiseQbError(TQbErrorCode::seInternalError);
  }
  if (method == TQbSSHAuthentication::atKeyboardInteractive) {
    WriteRequestHead(s, "keyboard-interactive");
    s.WriteAStr(AnsiString());  // language tag
    s.WriteAStr(AnsiString());  // submethods
    Send(s.ToBytes());
  } else {
    WriteRequestHead(s, "password");
    // False marks a plain login, not a password change. A server that answers with a change
    // request uses number 60, which ends in Unexpected for this method.
    s.WriteBool(false);
    s.WriteWStr(FParameters.Password);
    TBytes payload = s.ToBytes();
    try {
      Send(payload);
    } catch (...) {
      Burn(payload);
      throw;
    }
    Burn(payload);
  }
  // Set before the answer arrives: a refusal now ends the loop in UserAuthentication, and the info
  // requests of keyboard-interactive are accepted in this state only.
  FState = asFinished;
}

void TSsh2Authenticator::SendInfoResponse(const std::vector<WideString>& Responses) {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::UserAuthInfoResponse);
  s.WriteInt32(static_cast<uint32_t>(Responses.size()));
  for (const WideString& r : Responses) s.WriteWStr(r);
  TBytes payload = s.ToBytes();
  try {
    Send(payload);
  } catch (...) {
    Burn(payload);
    throw;
  }
  Burn(payload);
}

// ---- answers

void TSsh2Authenticator::OnFailure() {
  // The other methods need no decision here: after "none" the state is already asMethodDue, and
  // after their own request it is asFinished.
  if (FParameters.Authentication != TQbSSHAuthentication::atPublicKey) return;
  if (FState == asMethodDue) {
    if (FSignatureAlgorithmName.empty()) return;  // the answer to "none"
    // The key was refused: an RSA key asks again under its next name.
    if (FParameters.PrivateKey && FParameters.PrivateKey->GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA) {
      const AnsiString next = NextRSASignatureAlgorithm(FSignatureAlgorithmName);
      if (!next.empty()) {
        FSignatureAlgorithmName = next;
        return;
      }
    }
    FState = asFinished;
  } else if (FState == asSignedSent) {
    // The signature alone did not do: the password (through the method the
    // server asks for) follows, but only when there is one to give.
    const bool kbdOnly = SameTextAscii(FAuthenticationMessage, "keyboard-interactive");
    if (kbdOnly && (!FParameters.Password.empty() || FParameters.OnAuthenticationPrompt)) {
      // The change stays in FParameters. SendAuthenticationRequest reads it next,
      // ProcessAuthenticationResponse needs it to accept info requests, and a later refusal leaves
      // this method at its first line.
      FParameters.Authentication = TQbSSHAuthentication::atKeyboardInteractive;
    } else if (!kbdOnly && !FParameters.Password.empty()) {
      FParameters.Authentication = TQbSSHAuthentication::atPassword;
    } else {
      FState = asFinished;
    }
  }
}

void TSsh2Authenticator::AnswerInfoRequest(TSSH2DataReader& R) {
  const WideString name = AsUtf8Text(R.ReadString());
  const WideString instruction = AsUtf8Text(R.ReadString());
  R.ReadString();  // language tag
  // The five bytes are a four-byte string length and the echo flag, so 12 remaining bytes allow at
  // most 2 prompts. A count of 0 is valid and is answered with an empty response.
  const uint32_t count = R.ReadUInt32();
  // Each prompt takes at least five bytes: a count beyond what the packet
  // can hold is refused before anything is reserved for it.
  if (count > static_cast<uint32_t>(R.GetRest()) / 5) RaiseQbError(TQbErrorCode::seUnexpectedEOP);
  std::vector<WideString> prompts;
  std::vector<bool> echo;
  prompts.reserve(count);
  echo.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    prompts.push_back(AsUtf8Text(R.ReadString()));
    echo.push_back(R.ReadBool());
  }
  std::vector<WideString> responses;
  if (FParameters.OnAuthenticationPrompt) {
    // The handler starts with one empty answer per prompt. Should it change the number, the resize
    // afterwards cuts extra answers and fills missing ones with empty text.
    responses.assign(count, WideString());
    FParameters.OnAuthenticationPrompt(FSender, name, instruction, prompts, responses);
    // The server expects one answer per prompt.
    responses.resize(count);
  } else {
    responses = DefaultResponses(echo, FParameters.Password);
  }
  try {
    SendInfoResponse(responses);
  } catch (...) {
    for (WideString& r : responses) ct::SecureZero(r.data(), r.size() * sizeof(char16_t));
    throw;
  }
  for (WideString& r : responses) ct::SecureZero(r.data(), r.size() * sizeof(char16_t));
}

// Banners and info requests do not settle an attempt, so the loop reads on after them; a server
// may send several rounds of prompts. The result arSuccess also stands for an accepted key query,
// so it does not by itself mean that the login is done.
TAuthenticationResult TSsh2Authenticator::ProcessAuthenticationResponse() {
  for (;;) {
    const TBytes payload = FLink.ReceivePayload();
    TSSH2DataReader r(payload);
    const PacketTypeSSH2 type = r.ReadPacketType();
    switch (type) {
      case SshMsg::UserAuthFailure:
        FAuthenticationMessage = AsText(r.ReadString());
        OnFailure();
        return TAuthenticationResult::arFailure;
      case SshMsg::UserAuthSuccess:
        // Must happen before another packet is read or sent, since delayed compression applies
        // from the message after this one.
        FLink.AuthSucceeded();
        FState = asFinished;
        return TAuthenticationResult::arSuccess;
      case SshMsg::UserAuthBanner: {
        const WideString banner = AsUtf8Text(r.ReadString());
        if (FParameters.OnBanner) FParameters.OnBanner(FSender, banner);
        continue;
      }
      case SshMsg::UserAuthPkOk:  // also SSH_MSG_USERAUTH_INFO_REQUEST
        // Number 60 has a different meaning per method, so method and state decide. A non-empty
        // algorithm name shows that a query went out, as the state is also asMethodDue right after
        // "none".
        if (FParameters.Authentication == TQbSSHAuthentication::atPublicKey && FState == asMethodDue &&
            !FSignatureAlgorithmName.empty()) {
          // Only the answer to a query is taken: a server that keeps
          // accepting the key never gets the client to sign forever.
          r.ReadString();  // algorithm name
          r.ReadString();  // key blob
          FState = asKeyAccepted;
          return TAuthenticationResult::arSuccess;
        }
        if (FParameters.Authentication == TQbSSHAuthentication::atKeyboardInteractive && FState == asFinished) {
          AnswerInfoRequest(r);
          continue;
        }
        Unexpected();
      default: Unexpected();
    }
  }
}

void TSsh2Authenticator::UserAuthentication() {
  FAuthenticationMessage.clear();
  FSignatureAlgorithmName.clear();
  FState = asStart;
  TAuthenticationResult last = TAuthenticationResult::arFailure;
  // FState ends the loop, not the result: a refusal may lead to another attempt, and an accepted
  // key still needs its signature. Only the result of the final attempt counts below.
  while (FState != asFinished) {
    SendAuthenticationRequest();
    last = ProcessAuthenticationResponse();
  }
  if (last == TAuthenticationResult::arFailure)
    throw EQbError::CreateFmt("Authentication failed \r\n%s", {FAuthenticationMessage},
                              TQbErrorCode::seAuthenticationFailed);
}

// ---- the connection's authentication step

void TSsh2ConnectionAuthLink::TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) {
  FConnection.TransmitPacket(Payload, Offset, Count);
}

TBytes TSsh2ConnectionAuthLink::ReceivePayload() { return FConnection.SyncReceivePacket(); }

const TBytes& TSsh2ConnectionAuthLink::AuthSessionId() { return FConnection.SessionId(); }

AnsiString TSsh2ConnectionAuthLink::AuthServerSignatureAlgorithms() {
  return FConnection.ServerSignatureAlgorithms();
}

void TSsh2ConnectionAuthLink::AuthSucceeded() { FConnection.InstallPendingCompressors(); }

// Link and authenticator live for this one call. The connection itself is the sender, so the
// banner and prompt handlers get a TSsh2Connection pointer as void*.
void TSsh2Connection::UserAuthentication() {
  TSsh2ConnectionAuthLink link(*this);
  TSsh2Authenticator(link, Parameters(), this).UserAuthentication();
}

}  // namespace ombrix
