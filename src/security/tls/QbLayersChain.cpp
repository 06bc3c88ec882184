#include "security/tls/QbLayersChain.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "runtime/NXDateTime.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbCryptoAPIStorage.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The labels of a name; empty when a label is empty.
std::vector<std::string_view> Labels(std::string_view text) {
  std::vector<std::string_view> labels;
  if (text.empty()) return labels;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    const std::string_view label = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty()) return {};
    labels.push_back(label);
    if (dot == std::string_view::npos) return labels;
    from = dot + 1;
  }
}

// An IPv6 literal, or four decimal labels: never matched by a wildcard.
bool IsIPAddress(std::string_view name, const std::vector<std::string_view>& labels) {
  if (name.find(':') != std::string_view::npos) return true;
  if (labels.size() != 4) return false;
  for (std::string_view label : labels)
    for (char c : label)
      if (c < '0' || c > '9') return false;
  return true;
}
using S = TQbCertificateStatus;
using TStatus = TQbCertificateStatusSet;

constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char* kClientAuth = "1.3.6.1.5.5.7.3.2";

uint16_t Bit(S status) { return static_cast<uint16_t>(1u << static_cast<int>(status)); }

bool IsSelfIssued(TQbCertificate* certificate) {
  return certificate->GetIssuerName()->Equals(certificate->GetSubjectName());
}

// The chain from the leaf up in issuer order; every certificate taken into
// it is moved to the next position of the list. A self-issued certificate
// (a root the peer sent) ends the chain without being part of it.
std::vector<TQbCertificate*> OrderChain(std::vector<TQbCertificate*>& list) {
  std::vector<TQbCertificate*> chain{list[0]};
  if (IsSelfIssued(list[0])) return chain;
  TQbCertificate* current = list[0];
  for (size_t next = 1; next < list.size(); ++next) {
    const auto found = std::find_if(list.begin() + static_cast<std::ptrdiff_t>(next), list.end(),
                                    [&](TQbCertificate* c) { return c->GetSubjectName()->Equals(current->GetIssuerName()); });
    if (found == list.end()) break;
    std::rotate(list.begin() + static_cast<std::ptrdiff_t>(next), found, found + 1);
    current = list[next];
    if (IsSelfIssued(current)) break;
    chain.push_back(current);
  }
  return chain;
}

// A public CA's chain may end with the cross-signed "ISRG Root X1" whose
// issuer has expired; the root store's own "ISRG Root X1" anchors it.
void DropExpiredCrossSign(std::vector<TQbCertificate*>& chain) {
  if (chain.size() < 2) return;
  TQbCertificate* last = chain.back();
  if (EqualNoCase(last->GetIssuer(), "DST Root CA X3") && EqualNoCase(last->GetSubject(), "ISRG Root X1"))
    chain.pop_back();
}

// The anchor of the chain, appended to it; none when no store knows the last
// certificate's issuer.
void AppendAnchor(std::vector<TQbCertificate*>& chain, TQbStorage* trusted) {
  TQbCryptoAPIStorage& roots = SystemRootStorage();
  const TQbDistinguishedName* issuer = chain.back()->GetIssuerName();
  if (TQbCertificate* anchor = roots.FindCertificateBySubject(issuer)) {
    chain.push_back(anchor);
    return;
  }
  if (!trusted) return;
  TQbCertificate* known = trusted->GetCertificates()->FindCertificateBySubject(issuer);
  if (!known) return;
  chain.push_back(known);
  if (!known->GetIsSelfSigned())
    if (TQbCertificate* anchor = roots.FindCertificateBySubject(known->GetIssuerName())) chain.push_back(anchor);
}

// Whether the host name is one the certificate was issued for: its DNS
// names, or its common name when it has no DNS name at all.
bool CoversHostName(TQbCertificate* certificate, const AnsiString& host) {
  bool anyDNSName = false;
  TQbExtensions* extensions = certificate->GetExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    auto* names = dynamic_cast<TQbCertSubjectAlternativeNameExtension*>(extensions->GetExtension(i));
    if (!names || !names->GeneralNames()) continue;
    for (int32_t j = 0; j < names->GeneralNames()->GetCount(); ++j) {
      const TQbGeneralName* name = names->GeneralNames()->GetGeneralName(j);
      if (!EqualNoCase(name->Name, "DNSName")) continue;
      anyDNSName = true;
      if (TQbTLSCertificateChain::MatchesDomainName(host, name->Value)) return true;
    }
  }
  if (anyDNSName) return false;
  const TQbDistinguishedName* subject = certificate->GetSubjectName();
  for (int32_t i = 0; i < subject->GetValueCount(); ++i)
    if (subject->GetName(i) == "2.5.4.3" || EqualNoCase(subject->GetName(i), "CN"))
      if (TQbTLSCertificateChain::MatchesDomainName(host, subject->GetValueFromIndex(i))) return true;
  return false;
}

// A key usage without digitalSignature, or an extended key usage (critical
// or not) that does not name the peer's purpose.
bool KeyUsageFits(TQbCertificate* certificate, const char* purpose) {
  TQbExtensions* extensions = certificate->GetExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i)
    if (auto* usage = dynamic_cast<TQbCertKeyUsageExtension*>(extensions->GetExtension(i)))
      if (!usage->KeyUsageFlags.Contains(TQbKeyUsageFlag::kfDigitalSignature)) return false;
  return certificate->AllowsKeyPurpose(purpose, false);
}

// A text from a certificate for a message: one line of printable
// characters, of bounded length.
AnsiString Printable(AnsiString text) {
  constexpr size_t kMaxShown = 200;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (text.size() > kMaxShown) text = text.substr(0, kMaxShown) + "...";
  return text;
}

// An address name of a certificate (its bytes in hexadecimal pairs) as an
// address is written: 127.0.0.1, or eight groups of an IPv6 address; other
// lengths as they stand.
AnsiString AddressText(const AnsiString& hexPairs) {
  std::vector<int> bytes;
  int value = 0, digits = 0;
  for (char c : hexPairs) {
    const char l = Lower(c);
    const int d = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (d < 0) {
      if (digits) bytes.push_back(value);
      value = digits = 0;
      continue;
    }
    value = value * 16 + d;
    if (++digits == 2) {
      bytes.push_back(value);
      value = digits = 0;
    }
  }
  if (digits) bytes.push_back(value);
  if (bytes.size() != 4 && bytes.size() != 16) return hexPairs;
  return CertificateAddressText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The names a certificate holds for a host: its DNS names and addresses, or
// its common name when it has no DNS name; "none" when it has neither.
AnsiString HostNamesOf(TQbCertificate* certificate) {
  AnsiString names;
  int32_t count = 0;
  auto add = [&](const AnsiString& name) {
    if (++count > 10) return;
    names += (names.empty() ? "'" : ", '") + Printable(name) + "'";
  };
  bool anyDNSName = false;
  TQbExtensions* extensions = certificate->GetExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    auto* alternative = dynamic_cast<TQbCertSubjectAlternativeNameExtension*>(extensions->GetExtension(i));
    if (!alternative || !alternative->GeneralNames()) continue;
    for (int32_t j = 0; j < alternative->GeneralNames()->GetCount(); ++j) {
      const TQbGeneralName* name = alternative->GeneralNames()->GetGeneralName(j);
      if (EqualNoCase(name->Name, "DNSName")) anyDNSName = true;
      if (EqualNoCase(name->Name, "DNSName")) add(name->Value);
      if (EqualNoCase(name->Name, "IPAddress")) add(AddressText(name->Value));
    }
  }
  if (!anyDNSName) {
    const TQbDistinguishedName* subject = certificate->GetSubjectName();
    for (int32_t i = 0; i < subject->GetValueCount(); ++i)
      if (subject->GetName(i) == "2.5.4.3" || EqualNoCase(subject->GetName(i), "CN"))
        add(subject->GetValueFromIndex(i));
  }
  if (count > 10) names += Format(" and %d more", {count - 10});
  return names.empty() ? AnsiString("none") : names;
}

// The failure's own text, then which certificate it is about and, for a
// name that does not match, the host asked for and the names it holds.
EQbError CertificateRejection(TQbErrorCode code, TQbCertificate* leaf, bool ofClient, const AnsiString& host) {
  AnsiString text = WideToUtf8(EQbError(code).Message());
  text += AnsiString(ofClient ? ": the client's certificate '" : ": the server's certificate '") +
          Printable(leaf->GetSubjectName()->ToString()) + "', issued by '" +
          Printable(leaf->GetIssuerName()->ToString()) + "'";
  if (code == TQbErrorCode::seInvalidSubjectName)
    text += "; the host asked for is '" + Printable(host) + "', the certificate names " + HostNamesOf(leaf);
  if (code == TQbErrorCode::seCertNotValidityPeriod) {
    const TDateTime now = NowUTC(), from = leaf->GetNotBefore(), to = leaf->GetNotAfter();
    const AnsiString period = "valid from " + FormatDateTime("yyyy-mm-dd hh:nn:ss", from) + " to " +
                              FormatDateTime("yyyy-mm-dd hh:nn:ss", to) + " (UTC)";
    if (now > to)
      text += "; it expired: it is " + period + ", and the clock says " + FormatDateTime("yyyy-mm-dd hh:nn:ss", now) +
              ": the server needs a new certificate";
    else if (now < from)
      text += "; it is not yet valid: it is " + period + ", and the clock says " +
              FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + ": check the clocks of both machines";
    else
      text += "; it is " + period + ", but a CA certificate of its chain has expired or is not yet valid";
  }
  return EQbError::CreateFmt("%s", {text}, code);
}

}  // namespace

uint16_t TQbTLSCertificateChain::IgnoredStatuses(const TQbSecurityOptions& options) {
  uint16_t bits = 0;
  if (options.IgnoreServerCertificateValidity) bits |= Bit(S::csOtherError) | Bit(S::csExpired);
  if (options.IgnoreServerCertificateConstraints) bits |= Bit(S::csInvalidBasicConstraints) | Bit(S::csInvalidKeyUsage);
  if (options.IgnoreServerCertificateInsecurity) bits |= Bit(S::csInsecureSignature);
  return bits;
}

namespace {

// The configured anchors: the CA certificate and the rest of its file.
std::vector<TQbCertificate*> ConfiguredAnchors(const TQbSecurityOptions& options) {
  std::vector<TQbCertificate*> anchors;
  if (!options.CACertificate) return anchors;
  anchors.push_back(options.CACertificate);
  for (TQbCertificate* more : options.MoreCACertificates)
    if (more) anchors.push_back(more);
  return anchors;
}

bool SameCertificate(TQbCertificate* a, TQbCertificate* b) { return a == b || a->GetRawData() == b->GetRawData(); }

bool Contains(const std::vector<TQbCertificate*>& list, TQbCertificate* certificate) {
  return std::any_of(list.begin(), list.end(), [&](TQbCertificate* c) { return SameCertificate(c, certificate); });
}

// Whether certificate's signature verifies with issuer's key (false where it
// cannot be checked); the names are the caller's to compare.
bool SignedWithKeyOf(TQbCertificate* issuer, TQbCertificate* certificate) {
  try {
    return certificate->CheckSignature(issuer);
  } catch (const Exception&) {
    return false;
  }
}

// The configured anchor for a chain that ends with last: null when last is
// one of them; else the one whose name and key issued it, else the first
// of that name, else the CA certificate (whose check then names the fault).
TQbCertificate* ConfiguredAnchorFor(TQbCertificate* last, const std::vector<TQbCertificate*>& anchors) {
  if (Contains(anchors, last)) return nullptr;
  TQbCertificate* named = nullptr;
  for (TQbCertificate* anchor : anchors) {
    if (!last->GetIssuerName()->Equals(anchor->GetSubjectName())) continue;
    if (!named) named = anchor;
    if (SignedWithKeyOf(anchor, last)) return anchor;
  }
  return named ? named : anchors.front();
}

// The paths from the leaf that the configured anchors and the received
// certificates make (a self-issued one received left out): every
// certificate whose name and key issued the last one of a path is tried,
// the configured ones first; a path ends at a
// self-signed configured certificate (complete), or where no certificate
// issued its last one (a dead end: with the first certificate of the
// issuer's name, else the configured CA certificate, whose check then
// names the fault).
struct TPathSearch {
  const std::vector<TQbCertificate*>& Received;
  const std::vector<TQbCertificate*>& Anchors;
  std::vector<std::vector<TQbCertificate*>> Complete, DeadEnds;
  static constexpr size_t kMaxDepth = 10, kMaxPaths = 32;

  void From(std::vector<TQbCertificate*>& path) {
    if (Complete.size() + DeadEnds.size() >= kMaxPaths) return;
    TQbCertificate* last = path.back();
    if (Contains(Anchors, last) && last->GetIsSelfSigned()) {
      Complete.push_back(path);
      return;
    }
    bool extended = false;
    TQbCertificate* named = nullptr;
    if (path.size() < kMaxDepth)
      for (const std::vector<TQbCertificate*>* pool : {&Anchors, &Received})
        for (TQbCertificate* candidate : *pool) {
          // A root the peer sent along anchors nothing: the file supplies it.
          if (pool == &Received && IsSelfIssued(candidate)) continue;
          if (Contains(path, candidate)) continue;
          if (!last->GetIssuerName()->Equals(candidate->GetSubjectName())) continue;
          if (!named) named = candidate;
          if (!SignedWithKeyOf(candidate, last)) continue;
          extended = true;
          path.push_back(candidate);
          From(path);
          path.pop_back();
        }
    if (extended) return;
    std::vector<TQbCertificate*> dead = path;
    if (named) dead.push_back(named);
    else if (!Contains(Anchors, last)) dead.push_back(Anchors.front());
    DeadEnds.push_back(std::move(dead));
  }
};

// What names the certificate of a chain: its place and subject.
AnsiString ChainCertificateText(const std::vector<TQbCertificate*>& chain, size_t i) {
  const char* place = i == 0 ? "the server's certificate" : i + 1 == chain.size() ? "the CA certificate"
                                                                                  : "the intermediate CA certificate";
  return AnsiString(place) + " '" + Printable(chain[i]->GetSubjectName()->ToString()) + "', issued by '" +
         Printable(chain[i]->GetIssuerName()->ToString()) + "'";
}

// For each status a certificate above the leaf broke first: the text
// naming it (with its dates for the validity).
void NameCulprits(const std::vector<TQbCertificate*>& chain, const std::vector<TStatus>& each,
                  TQbChainFindings& findings) {
  for (int bit = 1; bit < 16; ++bit) {
    findings.Culprits[static_cast<size_t>(bit)].clear();
    for (size_t i = 0; i < each.size() && i < chain.size(); ++i) {
      if (!each[i].Contains(static_cast<S>(bit))) continue;
      if (i == 0) break;  // the leaf's own fault: the rejection names it
      AnsiString text = ChainCertificateText(chain, i);
      if (static_cast<S>(bit) == S::csExpired) {
        const TDateTime now = NowUTC();
        text += ", which is valid from " + FormatDateTime("yyyy-mm-dd hh:nn:ss", chain[i]->GetNotBefore()) + " to " +
                FormatDateTime("yyyy-mm-dd hh:nn:ss", chain[i]->GetNotAfter()) + " (UTC), and the clock says " +
                FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
      } else if (static_cast<S>(bit) == S::csInvalidSignature) {
        text += ", whose signature does not verify with the key of its issuer '" +
                Printable(chain[i + 1 < chain.size() ? i + 1 : i]->GetSubjectName()->ToString()) + "'";
      }
      findings.Culprits[static_cast<size_t>(bit)] = text;
      break;
    }
  }
}

}  // namespace

TStatus TQbTLSCertificateChain::VerifyChain(std::vector<TQbCertificate*>& list, TQbSecurityOptions& options,
                                            TQbChainFindings* findings) {
  if (list.empty()) RaiseQbError(TQbErrorCode::seCertificateNotExists);
  std::vector<TQbCertificate*> chain = options.OrderCertificateChain ? OrderChain(list) : list;
  // A root the peer sent along anchors nothing: the stores supply the anchor.
  while (chain.size() > 1 && IsSelfIssued(chain.back())) chain.pop_back();
  DropExpiredCrossSign(chain);
  TQbCertificate* leaf = chain.front();
  // A server's certificate must serve server authentication; a client's
  // (checked in the server role) client authentication.
  const char* purpose = options.ConnectionEnd == TQbSSLConnectionEnd::ceServer ? kClientAuth : kServerAuth;
  TStatus status;
  TQbChainRuleFinding rule;
  std::vector<TStatus> each;
  const std::vector<TQbCertificate*> anchors = ConfiguredAnchors(options);
  bool checked = false;
  if (chain.size() == 1 && leaf->GetIsSelfSigned()) {
    if (!anchors.empty() && !ConfiguredAnchorFor(leaf, anchors)) {
      // A configured CA itself: its own anchor, with its dates and
      // extensions still checked.
      TQbCertificateChain::VerifyChain(options.OnObtainCRL, chain, status, purpose, &rule);
      checked = true;
    } else if (!options.TrustSelfSignedCertificate) {
      status.Include(S::csOtherError);
      status.Include(S::csUntrustedRoot);
    }
  } else if (!anchors.empty() && options.OrderCertificateChain) {
    // Every path the configured certificates and the received ones make
    // is tried: the first that passes is taken, else the first complete
    // one (or, with none, the first dead end) names the fault.
    std::vector<TQbCertificate*> received;
    for (size_t i = 1; i < list.size(); ++i)
      if (!SameCertificate(list[i], leaf)) received.push_back(list[i]);
    TPathSearch search{received, anchors, {}, {}};
    std::vector<TQbCertificate*> path{leaf};
    search.From(path);
    const uint16_t ignored = IgnoredStatuses(options);
    bool chosen = false;
    auto judge = [&](const std::vector<TQbCertificate*>& candidate, bool keepFirst) {
      TStatus candidateStatus;
      TQbChainRuleFinding candidateRule;
      std::vector<TStatus> candidateEach;
      TQbCertificateChain::VerifyChain(options.OnObtainCRL, candidate, candidateStatus, purpose, &candidateRule,
                                       &candidateEach);
      const bool passes = (candidateStatus.Bits & ~ignored) == 0;
      if (passes || (keepFirst && !chosen)) {
        chain = candidate;
        status = candidateStatus;
        rule = candidateRule;
        each = candidateEach;
        chosen = true;
      }
      return passes;
    };
    bool passed = false;
    for (const std::vector<TQbCertificate*>& candidate : search.Complete)
      if ((passed = judge(candidate, true))) break;
    if (!passed && !chosen && !search.DeadEnds.empty()) judge(search.DeadEnds.front(), true);
    checked = true;
  } else {
    if (!anchors.empty()) {
      if (TQbCertificate* anchor = ConfiguredAnchorFor(chain.back(), anchors)) chain.push_back(anchor);
    } else {
      AppendAnchor(chain, options.TrustedStorage);
    }
    TQbCertificateChain::VerifyChain(options.OnObtainCRL, chain, status, purpose, &rule, &each);
    checked = true;
  }
  if (findings) {
    findings->RuleStatus = rule.Status;
    findings->RuleText = rule.Text;
    NameCulprits(chain, each, *findings);
    findings->ShortKey.clear();
    if (checked && chain.size() > 1) {
      // The leaf's own key is judged when it arrives; here the CAs above it.
      const int32_t floor = std::max(1024, options.MinDHEKeyLength);
      findings->ShortKey = TQbCertificateChain::ShortRSAKey(chain, floor, 1);
    }
  }
  if (!options.IdentityDNSName.empty() && !CoversHostName(leaf, options.IdentityDNSName))
    status.Include(S::csInvalidSubjectName);
  if (!KeyUsageFits(leaf, purpose)) status.Include(S::csInvalidKeyUsage);
  if (options.OnServerCertificateValidation) {
    uint32_t errors = status.Bits;
    options.OnServerCertificateValidation(nullptr, leaf, chain, errors);
    status.Bits = static_cast<uint16_t>(errors);
  }
  return status;
}

// ---- the handshake layer's side

void TCustomHandshakeLayer::VerifyCertificate(std::vector<TQbCertificate*>& list, TStatus& status) {
  if (list.empty()) SendAlert(TQbAlertDescription::adHandshakeFailure, TQbErrorCode::seCertificateNotExists);
  Options().OrderCertificateChain = true;
  Options().IdentityDNSName = GetIdentityDNSName();
  TQbChainFindings findings;
  status = TQbTLSCertificateChain::VerifyChain(list, Options(), &findings);
  FChainFindings = findings;
}

void TCustomHandshakeLayer::ProcessCertificate(THandshakeMessage& message) {
  TQbSSLSessionInfo* session = SessionInfo();
  if (session && FPeerCertificate && session->PeerCertificate == FPeerCertificate.get())
    session->PeerCertificate = nullptr;
  FPeerCertificate.reset();
  TQbCertificateList received(nullptr);
  Service().ReadCertificateMessage(message, received);
  if (message.RestCount() != 0) SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::seInvalidMessage);
  TQbSecurityOptions& options = Options();
  const bool server = options.ConnectionEnd == TQbSSLConnectionEnd::ceServer;
  std::vector<TQbCertificate*> list;
  for (int32_t i = 0; i < received.GetCount(); ++i) list.push_back(received.GetCertificate(i));

  if (list.empty()) {
    if (!server) SendAlert(TQbAlertDescription::adDecodeError, TQbErrorCode::sePeerCertificateNotReceived);
    if (options.OnServerCertificateValidation) {
      uint32_t errors = 0;
      options.OnServerCertificateValidation(nullptr, nullptr, list, errors);
      if (errors != 0) SendAlert(TQbAlertDescription::adBadCertificate, TQbErrorCode::seCertificateNotValid);
    }
    return;
  }

  // The leaf outlives the list: the key exchange and the session use it.
  received.Remove(list[0]);
  FPeerCertificate.reset(list[0]);
  if (session) session->PeerCertificate = FPeerCertificate.get();
  if (server) PeerCertificateReceived = true;

  TQbKey* key = nullptr;
  try {
    key = FPeerCertificate->GetKey();
  } catch (const EQbError&) {
    SendAlert(TQbAlertDescription::adUnsupportedCertificate, TQbErrorCode::seInvalidPublicKeyAlgorithm);
  }
  if (key->GetAlgorithm() == TQbAsymmetricAlgorithm::aaDSA)
    SendAlert(TQbAlertDescription::adHandshakeFailure, TQbErrorCode::seInvalidPublicKeyAlgorithm);
  const int32_t minimum = server ? 1024 : std::max(1024, options.MinDHEKeyLength);
  if (key->GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA && key->GetBitCount() < minimum)
    SendAlert(TQbAlertDescription::adInsufficientSecurity,
              EQbError::CreateFmt("The %s certificate '%s' has a %d-bit RSA key, shorter than the %d bits required: "
                                  "it needs a certificate with a longer key",
                                  {AnsiString(server ? "client's" : "server's"),
                                   Printable(FPeerCertificate->GetSubjectName()->ToString()), key->GetBitCount(),
                                   minimum},
                                  TQbErrorCode::seErrorPublicKeyLength));

  bool needVerify = true;
  if (options.OnNeedVerifyCertificate) options.OnNeedVerifyCertificate(this, needVerify);
  if (!needVerify || options.TrustServerCertificate) return;
  TStatus status;
  FChainFindings = TQbChainFindings();
  VerifyCertificate(list, status);
  const uint16_t fatal = static_cast<uint16_t>(status.Bits & ~TQbTLSCertificateChain::IgnoredStatuses(options));
  for (int bit = 15; bit >= 1; --bit) {
    if (!((fatal >> bit) & 1)) continue;
    const TQbErrorCode code = CERTIFICATE_STATUS_ERROR_CODE[static_cast<size_t>(bit)];
    if (!FChainFindings.RuleText.empty() && bit == static_cast<int>(FChainFindings.RuleStatus))
      SendAlert(TQbAlertDescription::adBadCertificate,
                EQbError::CreateFmt("%s", {FChainFindings.RuleText}, code));
    if (!FChainFindings.Culprits[static_cast<size_t>(bit)].empty())
      SendAlert(TQbAlertDescription::adBadCertificate,
                EQbError::CreateFmt("%s: %s of the server's chain",
                                    {WideToUtf8(EQbError(code).Message()), FChainFindings.Culprits[static_cast<size_t>(bit)]},
                                    code));
    SendAlert(TQbAlertDescription::adBadCertificate,
                CertificateRejection(CERTIFICATE_STATUS_ERROR_CODE[static_cast<size_t>(bit)], FPeerCertificate.get(),
                                     server,
                                     options.IdentityDNSName.empty() ? options.RequestedHostName
                                                                     : options.IdentityDNSName));
  }
  if (!FChainFindings.ShortKey.empty())
    SendAlert(TQbAlertDescription::adInsufficientSecurity,
              EQbError::CreateFmt("%s", {FChainFindings.ShortKey}, TQbErrorCode::seErrorPublicKeyLength));
}

EQbError TQbTLSCertificateChain::ForgedServerSignature(TQbCertificate* certificate) {
  return EQbError::CreateFmt(
      "%s: the server's handshake is not signed by the key of its certificate '%s', issued by '%s': the server "
      "does not hold that certificate's private key (its certificate and key files do not belong together), or "
      "something on the way changed the handshake",
      {WideToUtf8(EQbError(TQbErrorCode::seHashVerificationNotCorrespond).Message()),
       Printable(certificate->GetSubjectName()->ToString()), Printable(certificate->GetIssuerName()->ToString())},
      TQbErrorCode::seHashVerificationNotCorrespond);
}

bool TQbTLSCertificateChain::MatchesDomainName(std::string_view name, std::string_view pattern) {
  // The host asked for may be written fully qualified, with one trailing
  // dot. A certificate's name is taken as written, as the name constraints
  // take it: one with a trailing dot matches no host (as openssl judges it),
  // so that it cannot match here while escaping an excluded subtree there.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::vector<std::string_view> names = Labels(name);
  const std::vector<std::string_view> patterns = Labels(pattern);
  if (names.empty() || names.size() != patterns.size() || name.find('*') != std::string_view::npos) return false;
  const bool wildcard = patterns[0] == "*";
  if (wildcard && (patterns.size() < 3 || IsIPAddress(name, names))) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 0 && wildcard) continue;
    if (patterns[i].find('*') != std::string_view::npos || !EqualNoCase(names[i], patterns[i])) return false;
  }
  return true;
}

}  // namespace ombrix
