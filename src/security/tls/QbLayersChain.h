// The TLS side of a peer's certificate chain check: which host names a
// certificate's DNS names cover.
#pragma once

#include <string_view>

namespace ombrix {

class TQbTLSCertificateChain {
public:
  // True when the certificate name pattern covers the host name, as RFC 6125
  // section 6.4 says: labels compared ignoring ASCII case, one trailing dot
  // ignored, and a wildcard only as the whole left-most label of a pattern
  // with at least two more labels, standing for exactly one non-empty label
  // of a host name that is not an IP address. Any other "*" (in the pattern
  // or the name) matches nothing.
  static bool MatchesDomainName(std::string_view name, std::string_view pattern);
};

}  // namespace ombrix
