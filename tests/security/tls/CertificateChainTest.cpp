// Which host names a certificate's DNS names cover.
#include <gtest/gtest.h>

#include <string>

#include "security/tls/QbLayersChain.h"

namespace ombrix {
namespace {

TEST(TlsCertificateChain, HostNamesMatchAsRfc6125Says) {
  const struct {
    const char* Name;
    const char* Pattern;
    bool Matches;
  } cases[] = {
      {"db.example.com", "db.example.com", true},
      {"DB.Example.COM", "db.example.com", true},
      {"db.example.com.", "db.example.com", true},
      // A certificate's name with a trailing dot matches nothing (openssl
      // refuses it; the name constraints see it as written).
      {"db.example.com", "db.example.com.", false},
      {"db.example.com.", "db.example.com.", false},
      {"db.example.com", "*.example.com.", false},
      {"db.example.com.", "*.example.com", true},
      {"db.example.com..", "db.example.com", false},
      {"db.example.com", "db.example.org", false},
      {"db.example.com", "example.com", false},
      {"example.com", "db.example.com", false},
      {"db.example.com", "*.example.com", true},
      {"DB.example.com", "*.EXAMPLE.com", true},
      {"a.db.example.com", "*.example.com", false},  // one label only
      {"example.com", "*.example.com", false},
      {".example.com", "*.example.com", false},      // empty label
      {"db..example.com", "db..example.com", false},
      {"db.example.com", "*.com", false},            // too wide
      {"example.com", "*.com", false},
      {"db.example.com", "d*.example.com", false},   // partial wildcards are not taken
      {"db.example.com", "*b.example.com", false},
      {"db.example.com", "db.*.com", false},         // only the left-most label
      {"db.example.com", "*.*.com", false},
      {"db.example.com", "?b.example.com", false},   // no mask characters
      {"db.example.com", "[a-z]b.example.com", false},
      {"*.example.com", "*.example.com", false},     // a star in a host name matches nothing
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "*.0.0.1", false},                // no wildcard for IP addresses
      {"::1", "::1", true},
      {"", "", false},
      {"", "*.example.com", false},
      {"db.example.com", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " / " + c.Pattern);
    EXPECT_EQ(TQbTLSCertificateChain::MatchesDomainName(c.Name, c.Pattern), c.Matches);
  }
}

}  // namespace
}  // namespace ombrix
