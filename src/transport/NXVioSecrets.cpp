/*
 * Masks credentials in text with a fixed run of asterisks, so that neither the secret nor its
 * length shows. One entry point replaces a known password and its Basic authentication token
 * wherever they occur; the other needs no known secret and goes through an HTTP head line by line,
 * choosing by field name what to mask. Both return a new string and share no state.
 */
#include "transport/NXVioSecrets.h"

#include <string_view>

#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

constexpr std::string_view Hidden = "********";

// An empty secret must return early, since find would match it at every position without end. The
// search resumes behind the inserted mask, so a secret of "*" does not match its own replacement
// forever.
void HideAll(AnsiString& text, const AnsiString& secret) {
  if (secret.empty()) return;
  for (size_t pos = text.find(secret); pos != AnsiString::npos; pos = text.find(secret, pos + Hidden.size()))
    text.replace(pos, secret.size(), Hidden);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// 0: a field shown as it is; 1: its value hidden; 2: its value hidden after
// the scheme word.
int SecretField(std::string_view name) {
  for (std::string_view n : {"Authorization", "Proxy-Authorization"})
    if (valuetext::SameTextAscii(name, n)) return 2;
  for (std::string_view n : {"Cookie", "Set-Cookie", "Set-Cookie2", "Authentication-Info", "Proxy-Authentication-Info"})
    if (valuetext::SameTextAscii(name, n)) return 1;
  return 0;
}

}  // namespace

AnsiString HideCredentials(AnsiString text, const AnsiString& user, const AnsiString& password) {
  if (password.empty()) return text;
  // The token first: the password may be a part of it.
  const AnsiString pair = user + ":" + password;
  const TBytes token = TBase64::Encode(TBytes(pair.begin(), pair.end()));
  HideAll(text, AnsiString(token.begin(), token.end()));
  HideAll(text, password);
  return text;
}

AnsiString HideSecretHeaders(const AnsiString& head) {
  AnsiString out;
  out.reserve(head.size());
  bool hiding = false;  // the line before was a hidden field
  for (size_t from = 0; from < head.size();) {
    size_t end = head.find('\n', from);
    end = end == AnsiString::npos ? head.size() : end + 1;
    const std::string_view line(head.data() + from, end - from);
    from = end;
    // A line starting with a blank continues the field above, so it shares that field's fate:
    // dropped after a hidden one, copied otherwise.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!hiding) out.append(line);
      continue;
    }
    const size_t colon = line.find(':');
    // "CONNECT host:443 HTTP/1.1" yields the name "CONNECT host", which matches no field and is
    // copied whole.
    const int kind = colon == std::string_view::npos ? 0 : SecretField(TrimSpaces(line.substr(0, colon)));
    hiding = kind != 0;
    if (!hiding) {
      out.append(line);
      continue;
    }
    std::string_view value = TrimSpaces(line.substr(colon + 1));
    // TrimSpaces stops at a line feed, so a carriage return before it goes only in the second
    // trim.
    if (value.ends_with('\n')) value.remove_suffix(1);
    value = TrimSpaces(value);
    out.append(line.substr(0, colon + 1));
    out += ' ';
    const size_t space = value.find_first_of(" \t");
    // "Basic abc" becomes "Basic ********"; a value without a blank is masked whole.
    if (kind == 2 && space != std::string_view::npos) {
      out.append(value.substr(0, space));
      out += ' ';
    }
    out.append(Hidden);
    // The line's own end.
    const size_t eol = line.find_first_of("\r\n");
    if (eol != std::string_view::npos) out.append(line.substr(eol));
  }
  return out;
}

}  // namespace ombrix
