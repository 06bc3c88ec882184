// The TLS side of a peer's certificate chain check: the chain is put in
// order, ended with a trust anchor and checked by the key store's chain
// check; then the host name, the key usage and the application's callback.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class EQbError;
class TQbCertificate;
class TQbSecurityOptions;
enum class TQbCertificateStatus : uint8_t;
template <class E>
struct TQbFlagSet16;

// What the chain check found beyond the status bits: the first finding of
// a rule over the whole chain (name constraints, a CA's purpose), and a
// certificate above the leaf (the anchor included) whose RSA key is shorter
// than the floor; texts naming the certificate and the rule, empty when none.
struct TQbChainFindings {
  TQbCertificateStatus RuleStatus{};
  AnsiString RuleText;
  AnsiString ShortKey;
  // By status: the certificate above the leaf that broke the chain with it
  // first (its place, subject and issuer, and what about it), empty when
  // none did or the leaf itself did.
  std::array<AnsiString, 16> Culprits;
};

class TQbTLSCertificateChain {
public:
  // The findings on a received list (leaf first; an empty list raises
  // seCertificateNotExists). With the options' OrderCertificateChain the
  // list is put in issuer order (a scrambled chain is reordered; a
  // self-issued certificate ends the chain and is left out of it). The
  // anchor:
  // - a lone self-signed certificate is trusted when TrustSelfSignedCertificate
  //   is set or when it is the options' CACertificate (then checked as its own
  //   anchor); otherwise it gets csOtherError and csUntrustedRoot;
  // - else, with the options' CACertificate and MoreCACertificates (the
  //   rest of its file) and an ordered list, every certificate of the file
  //   and every received one is a candidate issuer: each path from the leaf
  //   through certificates whose name and key issued the one below, up to a
  //   self-signed certificate of the file, is checked in turn (those of the
  //   file first) and the first that passes (the ignore switches applied)
  //   is taken; with none, the first such path (else the first path that
  //   found no issuer, with a certificate of the issuer's name, else the
  //   CACertificate) gives the result;
  // - else, unordered, the options' CACertificate, or the one of
  //   MoreCACertificates that issued the last certificate (by name and
  //   signature); a chain that ends with one of them is anchored by it;
  // - else the system root store's certificate named by the last issuer, or
  //   TrustedStorage's (with the root store's issuer of that one when it is
  //   not self-signed). Without an anchor the chain stays untrusted.
  // The key store's chain check judges signatures, dates, constraints and
  // revocation (OnObtainCRL). Then: the options' IdentityDNSName must match
  // a DNS name of the subject alternative names (the common name only when
  // there is none) else csInvalidSubjectName; a key usage without
  // digitalSignature, or an extended key usage that does not name
  // serverAuth (anyExtendedKeyUsage alone), gives csInvalidKeyUsage; OnServerCertificateValidation may
  // change the result last. Findings, when given, get the texts of the
  // rules over the whole chain and the RSA key floor
  // (max(1024, MinDHEKeyLength)) of every certificate above the leaf, and
  // the certificates above the leaf that broke the chain.
  static TQbFlagSet16<TQbCertificateStatus> VerifyChain(std::vector<TQbCertificate*>& list,
                                                        TQbSecurityOptions& options,
                                                        TQbChainFindings* findings = nullptr);

  // The statuses the options' ignore switches let pass, as status bits:
  // IgnoreServerCertificateValidity csOtherError and csExpired,
  // IgnoreServerCertificateConstraints csInvalidBasicConstraints and
  // csInvalidKeyUsage, IgnoreServerCertificateInsecurity csInsecureSignature.
  static uint16_t IgnoredStatuses(const TQbSecurityOptions& options);

  // True when the certificate name pattern covers the host name, as RFC 6125
  // section 6.4 says: labels compared ignoring ASCII case, one trailing dot
  // of the host name ignored (a pattern that ends in a dot, which the name
  // constraints take as written, matches nothing), and a wildcard only as the whole left-most label of a pattern
  // with at least two more labels, standing for exactly one non-empty label
  // of a host name that is not an IP address. Any other "*" (in the pattern
  // or the name) matches nothing.
  static bool MatchesDomainName(std::string_view name, std::string_view pattern);

  // The error for a server's handshake signature that does not verify with
  // the key of its certificate: the certificate named, and what it means.
  static EQbError ForgedServerSignature(TQbCertificate* certificate);
};

}  // namespace ombrix
