// The secrets hidden in a peer's text quoted in an error: a user's password
// and its Basic token, and the header fields that carry credentials or a
// session.
#include <gtest/gtest.h>

#include "transport/NXVioSecrets.h"

using namespace ombrix;

TEST(HideSecretHeaders, CredentialAndSessionFieldsAreHidden) {
  struct {
    const char* Head;
    const char* Shown;
  } cases[] = {
      {"403 Forbidden\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\nVia: p",
       "403 Forbidden\r\nProxy-Authorization: Basic ********\r\nVia: p"},
      {"403 Forbidden\r\nauthorization:Digest username=\"u\", response=\"abc\"",
       "403 Forbidden\r\nauthorization: Digest ********"},
      {"Authorization: tokenONLY\r\n", "Authorization: ********\r\n"},
      {"407 X\r\nSet-Cookie: s=cookieSECRET; HttpOnly\r\nSet-Cookie2: t=2\r\nCOOKIE: a=b\r\n",
       "407 X\r\nSet-Cookie: ********\r\nSet-Cookie2: ********\r\nCOOKIE: ********\r\n"},
      {"Authentication-Info: nextnonce=\"n\"\nProxy-Authentication-Info: rspauth=\"r\"\n",
       "Authentication-Info: ********\nProxy-Authentication-Info: ********\n"},
      // A folded continuation of a hidden field is left out; of another, kept.
      {"Set-Cookie: a=1;\r\n  b=secret\r\nVia: 1.1 p,\r\n  1.1 q\r\n",
       "Set-Cookie: ********\r\nVia: 1.1 p,\r\n  1.1 q\r\n"},
      // Names that only contain a secret field's name, and values that name one.
      {"X-Set-Cookie-Policy: strict\r\nX-Seen: Cookie: a=b", "X-Set-Cookie-Policy: strict\r\nX-Seen: Cookie: a=b"},
      {"Proxy-Authenticate: Basic realm=\"p\"", "Proxy-Authenticate: Basic realm=\"p\""},
      {"200 OK", "200 OK"},
      {"", ""},
      {"Cookie:", "Cookie: ********"},
  };
  for (const auto& c : cases) EXPECT_EQ(HideSecretHeaders(c.Head), c.Shown) << c.Head;
}
