// Secrets in the texts a transport hands back: a peer's answer quoted in an
// error (a proxy's refusal, a web server's page) may repeat what the client
// sent it, or carry a session of its own.
#pragma once

#include "runtime/NXTypes.h"

namespace ombrix {

// A peer's text with the forms in which a user's credentials go out hidden:
// the password itself and the "Basic" token of the user and password, each
// replaced by "********". A server that shows the request it got (its
// headers included) shows the Authorization header. Nothing is hidden
// without a password.
AnsiString HideCredentials(AnsiString text, const AnsiString& user, const AnsiString& password);

// An HTTP head (status line and header lines, split by CR LF or LF) with the
// values of the header fields that carry credentials or a session hidden:
// Authorization and Proxy-Authorization keep their scheme ("Basic
// ********"), Cookie, Set-Cookie, Set-Cookie2, Authentication-Info and
// Proxy-Authentication-Info become "********", and the folded lines that
// continue such a field are left out. Every other line stays as it is.
AnsiString HideSecretHeaders(const AnsiString& head);

}  // namespace ombrix
