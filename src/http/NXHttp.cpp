// URL and header-item parsing, form encoding, the value classes, status
// codes, request methods, cache policy and the header collections.
#include "http/NXHttp.h"

#include <string>
#include <unordered_map>

#include "runtime/CLRClasses.h"
#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsTime.h"

namespace ombrix {

namespace {

// Compares with ASCII case folded and nothing trimmed, so callers that cut pieces out of a list
// trim them first.
bool SameItem(const AnsiString& a, const AnsiString& b) { return SameHttpText(a, b); }

// Holds for each position of a scheme, the first included. The '+' is needed for entries such as
// "whois++:" in the DefaultPort table.
bool IsSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool IsJsonSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// One leading and one trailing double quote removed.
AnsiString StripQuotes(AnsiString s) {
  // The two ends are tested independently, so an unpaired quote goes too. A lone quote is emptied
  // here, which is why the next step tests for empty again.
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// The high four bits come first, in upper case: 0x2F becomes "%2F".
void AppendPercent(AnsiString& out, uint8_t b) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  out += '%';
  out += Hex[b >> 4];
  out += Hex[b & 0x0F];
}

// The pair is joined by a colon before it is encoded: user "a" with password "b" gives "Basic
// YTpi".
AnsiString BasicCredentials(const AnsiString& user, const AnsiString& password) {
  const AnsiString pair = user + ":" + password;
  const TBytes text = TBase64::Encode(TBytes(pair.begin(), pair.end()));
  return "Basic " + AnsiString(text.begin(), text.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// TQbHttpParser

AnsiString TQbHttpParser::GetToEnd(char delimiter, AnsiString& text, bool keepDelimiter) {
  // Cuts at the first delimiter: "a#b" returns "#b", or "b" when the delimiter is not kept, and
  // leaves "a" in text. Without a delimiter the text stays whole and the result is empty.
  if (text.empty()) return AnsiString();
  const size_t k = text.find(delimiter);
  if (k == AnsiString::npos) return AnsiString();
  AnsiString result = text.substr(keepDelimiter ? k : k + 1);
  text.erase(k);
  return result;
}

AnsiString TQbHttpParser::ParseScheme(AnsiString& text) {
  // The size is unsigned, so the loop bound below would wrap round for a shorter text. The bound
  // also keeps text[i + 1] inside the string.
  if (text.size() < 3) return AnsiString();
  size_t i = 0;
  while (i < text.size() - 2 && IsSchemeChar(text[i])) ++i;
  if (text[i] != ':' || text[i + 1] != '/') return AnsiString();
  AnsiString scheme = text.substr(0, i + 1);
  text.erase(0, i + 1);
  return scheme;
}

AnsiString TQbHttpParser::ParseFragment(AnsiString& text) { return GetToEnd('#', text, true); }
AnsiString TQbHttpParser::ParseQuery(AnsiString& text) { return GetToEnd('?', text, true); }
AnsiString TQbHttpParser::ParseParameters(AnsiString& text) { return GetToEnd(';', text, true); }

// Accepts a location with or without leading slashes: "//h:1/p" and "h:1/p" both give "h:1" and
// leave "/p". A text that starts with a single slash is all path, and one without any slash is all
// location.
AnsiString TQbHttpParser::ParseNetworkLocation(AnsiString& text) {
  if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
    const size_t k = text.find('/', 2);
    AnsiString location = text.substr(2, k == AnsiString::npos ? AnsiString::npos : k - 2);
    text = k == AnsiString::npos ? AnsiString() : text.substr(k);
    return location;
  }
  const size_t k = text.find('/');
  if (k == 0) return AnsiString();
  AnsiString location;
  if (k == AnsiString::npos) {
    location.swap(text);
  } else {
    location = text.substr(0, k);
    text.erase(0, k);
  }
  return location;
}

// The dot is looked for in the whole path, not just its last segment: "/a.b/c" splits into "/a.b/"
// and "c", while "/a/c" stays whole. RequestTarget joins path and resource again, so both cases
// produce the same target.
AnsiString TQbHttpParser::ParseResource(AnsiString& path) {
  if (path.find('.') == AnsiString::npos) return AnsiString();
  const size_t k = path.rfind('/');
  if (k == AnsiString::npos) return AnsiString();
  AnsiString resource = path.substr(k + 1);
  path.erase(k + 1);
  return resource;
}

// Splits at the first '@'. Any further one stays in the host, where UrlCredentialsCutShort looks
// for it.
AnsiString TQbHttpParser::ParseUserPassword(AnsiString& location) {
  const size_t k = location.find('@');
  if (k == AnsiString::npos) return AnsiString();
  AnsiString user = location.substr(0, k);
  location.erase(0, k + 1);
  return user;
}

AnsiString TQbHttpParser::ParsePassword(AnsiString& user) { return GetToEnd(':', user, false); }

// The port keeps its colon: "h:81" gives ":81" and leaves "h". ParseAddress relies on that when it
// drops the first character.
AnsiString TQbHttpParser::ParsePort(AnsiString& location) {
  if (!location.empty() && location[0] == '[') {
    // An IPv6 literal: its colons belong to the host.
    const size_t close = location.find(']');
    if (close == AnsiString::npos) return AnsiString();
    // For "[::1]:8080" the rest is ":8080", so the port is ":8080" and the location shrinks to
    // "[::1]". Whatever stood between the bracket and the colon is put back behind the bracket.
    AnsiString rest = location.substr(close + 1);
    AnsiString port = GetToEnd(':', rest, true);
    location.erase(close + 1);
    location += rest;
    return port;
  }
  return GetToEnd(':', location, true);
}

void TQbHttpParser::ParseURL(const AnsiString& url, AnsiString& scheme, AnsiString& user, AnsiString& password,
                             AnsiString& host, AnsiString& port, AnsiString& path, AnsiString& resource,
                             AnsiString& parameters, AnsiString& query, AnsiString& fragment) {
  AnsiString text = url;
  scheme = ParseScheme(text);
  // The fragment goes before the query because a '?' after the '#' belongs to the fragment.
  fragment = ParseFragment(text);
  query = ParseQuery(text);
  // Taken before the parameters, so that a ';' in the user or password does not cut the location
  // short.
  host = ParseNetworkLocation(text);
  parameters = ParseParameters(text);
  resource = ParseResource(text);
  path = text.empty() ? AnsiString("/") : text;
  if (!host.empty()) {
    user = ParseUserPassword(host);
    password = ParsePassword(user);
    port = ParsePort(host);
  } else {
    // The outputs belong to the caller and may still hold the parts of an earlier URL.
    user.clear();
    password.clear();
    port.clear();
  }
}

// Words count from 1: word 2 of "a;b;c" is "b". An empty word and a missing one both return an
// empty string; WordsCount tells them apart.
AnsiString TQbHttpParser::NthWord(const AnsiString& text, char delimiter, int32_t n) {
  if (text.empty() || n < 1) return AnsiString();
  size_t start = 0;
  for (int32_t word = 1; word < n; ++word) {
    const size_t k = text.find(delimiter, start);
    if (k == AnsiString::npos) return AnsiString();
    start = k + 1;
  }
  const size_t end = text.find(delimiter, start);
  return text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
}

// Counts delimiters plus one, so empty words count as well: "a,,b" has three. Only an empty text
// has none.
int32_t TQbHttpParser::WordsCount(const AnsiString& text, char delimiter) {
  if (text.empty()) return 0;
  int32_t count = 1;
  for (char c : text)
    if (c == delimiter) ++count;
  return count;
}

// Splits at the first colon, so "Host: h:81" keeps "h:81" as its value. The value is trimmed and
// the name is not.
void TQbHttpParser::ParseKeyValue(const AnsiString& line, AnsiString& name, AnsiString& value) {
  const size_t k = line.find(':');
  if (k == AnsiString::npos) {
    name = line;
    value.clear();
    return;
  }
  name = line.substr(0, k);
  value = TrimBlanks(std::string_view(line).substr(k + 1));
}

// Empty tokens in the middle are kept, but a delimiter at the very end adds none: "a,,b" gives
// three tokens and "a," gives one.
std::vector<AnsiString> TQbHttpParser::ParseTokens(const AnsiString& text, char delimiter) {
  std::vector<AnsiString> tokens;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != delimiter) continue;
    tokens.push_back(TrimBlanks(std::string_view(text).substr(start, i - start)));
    start = i + 1;
  }
  if (start < text.size()) tokens.push_back(TrimBlanks(std::string_view(text).substr(start)));
  return tokens;
}

// Compares whole items, so "alive" is not found in "keep-alive". An empty last piece matches
// nothing, which makes an empty list false even for an empty item.
bool TQbHttpParser::ContainsItem(const AnsiString& item, const AnsiString& list) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    if (comma == AnsiString::npos) {
      const AnsiString piece = list.substr(start);
      return !piece.empty() && SameItem(TrimBlanks(piece), item);
    }
    if (SameItem(TrimBlanks(std::string_view(list).substr(start, comma - start)), item)) return true;
    start = comma + 1;
  }
}

// Acts on the first match only. In "a, b, c", replacing "b" by "x" gives "a, x, c", and an empty
// new item removes it, giving "a, c". When the old item is absent the new one is appended, and
// with an empty new item the list comes back unchanged.
AnsiString TQbHttpParser::AppendOrReplaceHeaderItem(const AnsiString& list, const AnsiString& oldItem,
                                                    const AnsiString& newItem) {
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const bool last = comma == AnsiString::npos;
    const size_t end = last ? list.size() : comma;
    if (SameItem(TrimBlanks(std::string_view(list).substr(start, end - start)), oldItem)) {
      if (!last) {
        if (newItem.empty()) return list.substr(0, start) + list.substr(comma + 1);
        if (start == 0) return newItem + list.substr(comma);
        return list.substr(0, start) + " " + newItem + list.substr(comma);
      }
      if (start == 0) return newItem;
      // start is just past the comma, so one character less drops that comma too: "a, b" without
      // "b" becomes "a".
      if (newItem.empty()) return list.substr(0, start - 1);
      return list.substr(0, start) + " " + newItem;
    }
    if (last) break;
    start = comma + 1;
  }
  if (list.empty()) return newItem;
  if (newItem.empty()) return list;
  return list + ", " + newItem;
}

// Reads one flat level of pairs and keeps every value as text: {"a":"1","b":2} gives a=1 and b=2.
// The braces are optional and '=' serves as well as ':'. Nested objects are not followed, and a
// backslash has no special meaning inside quotes.
std::unique_ptr<TStrValueStringList> TQbHttpParser::ParseJSONArray(const AnsiString& text) {
  auto result = std::make_unique<TStrValueStringList>();
  size_t b = 0, e = text.size();
  while (b < e && IsJsonSpace(text[b])) ++b;
  while (e > b && IsJsonSpace(text[e - 1])) --e;
  if (e - b >= 2 && text[b] == '{' && text[e - 1] == '}') {
    ++b;
    --e;
    while (b < e && IsJsonSpace(text[b])) ++b;
    while (e > b && IsJsonSpace(text[e - 1])) --e;
  }
  size_t i = b;
  while (i < e) {
    const size_t itemStart = i;
    size_t keyEnd = AnsiString::npos, valueStart = 0;
    while (i < e && text[i] != ',') {
      const char c = text[i];
      // A quoted run is skipped whole, so that commas, colons and equal signs inside it do not
      // split the item. An unclosed quote runs to the end of the text.
      if (c == '"') {
        ++i;
        while (i < e && text[i] != '"') ++i;
        if (i < e) ++i;
      } else if (c == '=' || c == ':') {
        keyEnd = i++;
        while (i < e && IsJsonSpace(text[i])) ++i;
        // The value starts after the blanks, because StripQuotes removes an opening quote only
        // when it is the first character.
        valueStart = i;
      } else {
        ++i;
      }
    }
    AnsiString key, value;
    if (keyEnd == AnsiString::npos) {
      key = text.substr(itemStart, i - itemStart);
    } else {
      key = text.substr(itemStart, keyEnd - itemStart);
      value = text.substr(valueStart, i - valueStart);
    }
    key = StripQuotes(std::move(key));
    // An item with an empty key, such as the one between two commas, is dropped. A key without a
    // separator is stored with an empty value.
    if (!key.empty()) result->Add(key, StripQuotes(std::move(value)));
    if (i < e) ++i;  // the comma
    while (i < e && IsJsonSpace(text[i])) ++i;
  }
  return result;
}

// ---------------------------------------------------------------------------
// WWWUrlEncode

AnsiString WWWUrlEncode(const AnsiString& text, const Encoding* encoding) {
  // These characters pass through as they are; a space becomes '+' and everything else is escaped,
  // '~' included.
  static constexpr std::string_view Unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._";
  const Encoding* enc = encoding ? encoding : Encoding::UTF8();
  // Character by character; a byte that is not UTF-8 arrives as U+FFFD.
  const WideString wide = Utf8ToWide(text);
  AnsiString out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c == u' ') {
      out += '+';
      continue;
    }
    // The range test has to come before the cast, which keeps only the low byte: U+0141 would
    // otherwise pass as 'A'.
    if (c < 0x80 && Unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
      continue;
    }
    size_t units = 1;
    uint32_t code = c;
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. The two units must be encoded together, since neither half is a character by
    // itself.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      units = 2;
      code = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
    }
    const TBytes bytes = enc->GetBytes(WideToUtf8(std::u16string_view(wide).substr(i, units)));
    i += units - 1;
    // A '?' among the bytes, when the character was not '?' itself, means the encoding could not
    // represent it, and so does an empty result. U+20AC in such an encoding goes out as
    // "%26%238364%3B".
    bool held = !bytes.empty();
    if (held && c != u'?')
      for (uint8_t b : bytes)
        if (b == '?') held = false;
    if (held) {
      for (uint8_t b : bytes) AppendPercent(out, b);
    } else {
      // "&#N;" as a browser sends it, percent-encoded so that it stays one value.
      out += "%26%23";
      out += std::to_string(code);
      out += "%3B";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Values

void TQbVersion::Parse(const AnsiString& text) {
  // The limit is tested after every digit, so value * 10 + 9 stays far inside 64 bits and the
  // casts to int32_t lose nothing.
  static constexpr int64_t MaxNumber = 0x7FFFFFF;
  auto fail = [] { throw EConvertError("Invalid version format"); };
  int32_t dots = 0;
  int64_t value = 0;
  // Each dot stores the number before it, and the switch below stores the last one. "5.7.31" sets
  // Major 5 and Minor 7 here and Build 31 there. An empty number counts as 0, so "5." is 5.0.
  for (char c : text) {
    if (c == '.') {
      if (dots == 0) Major = static_cast<int32_t>(value);
      else if (dots == 1) Minor = static_cast<int32_t>(value);
      else if (dots == 2) Build = static_cast<int32_t>(value);
      else fail();
      ++dots;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > MaxNumber) fail();
    } else {
      fail();
    }
  }
  // At least one dot is required, so "5" and an empty text are refused. Parts that were not given
  // become -1, which ToString leaves out.
  switch (dots) {
    case 0: fail(); break;
    case 1: Minor = static_cast<int32_t>(value); Build = -1; Revision = -1; break;
    case 2: Build = static_cast<int32_t>(value); Revision = -1; break;
    default: Revision = static_cast<int32_t>(value); break;
  }
}

AnsiString TQbVersion::ToString() const {
  AnsiString s = std::to_string(Major) + "." + std::to_string(Minor);
  if (Build >= 0) s += "." + std::to_string(Build);
  if (Revision >= 0) s += "." + std::to_string(Revision);
  return s;
}

// A part that was not given is -1, not 0, so "5.7" and "5.7.0" are different versions.
bool TQbVersion::IsEqual(const TQbVersion& other) const {
  return Major == other.Major && Minor == other.Minor && Build == other.Build && Revision == other.Revision;
}

// Copies from this object into dest. A destination of another class goes to the base class, and
// the other AssignTo methods here follow the same pattern.
void TQbVersion::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TQbVersion*>(&dest);
  if (!target) return TPersistent::AssignTo(dest);
  target->Major = Major;
  target->Minor = Minor;
  target->Build = Build;
  target->Revision = Revision;
}

void TQbNetworkCredential::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TQbNetworkCredential*>(&dest);
  if (!target) return TPersistent::AssignTo(dest);
  target->AuthenticationType = AuthenticationType;
  target->Domain = Domain;
  target->Password = Password;
  target->UserName = UserName;
}

void TQbWebProxy::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TQbWebProxy*>(&dest);
  if (!target) return TPersistent::AssignTo(dest);
  target->Address = Address;
  target->FCredentials.Assign(FCredentials);
  target->Port = Port;
  target->SocksVersion = SocksVersion;
}

// ---------------------------------------------------------------------------
// Status codes, methods, cache policy

const int32_t HTTP_STATUS_CODES[HttpStatusCodeCount] = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226, 507,
    500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404, 501, 304,
    200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431, 408, 414, 205,
    303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506, 0};
// The table is indexed by TQbHttpStatusCode, and its closing 0 belongs to scUnknown. The assertion
// ties the entry count to the enumeration but cannot notice two entries that changed places.
static_assert(static_cast<int>(TQbHttpStatusCode::scUnknown) == HttpStatusCodeCount - 1);

// The first match wins. 302, 303 and 307 stand in the table twice, so their later enumerators are
// never returned: 302 always yields index 11. A status that is not listed yields scUnknown.
TQbHttpStatusCode StatusCodeIndex(int32_t status) {
  for (int32_t i = 0; i < HttpStatusCodeCount; ++i)
    if (HTTP_STATUS_CODES[i] == status) return static_cast<TQbHttpStatusCode>(i);
  return TQbHttpStatusCode::scUnknown;
}

// One bit per enumerator: index 11 is bit 3 of byte 1. The enumerators that share a status number
// have separate bits, so a set that is tested with a StatusCodeIndex result must hold the earlier
// one.
bool TQbHttpStatusCodes::Contains(TQbHttpStatusCode code) const {
  const auto n = static_cast<uint8_t>(code);
  return (FBits[n / 8] >> (n % 8)) & 1u;
}

void TQbHttpStatusCodes::Include(TQbHttpStatusCode code) {
  const auto n = static_cast<uint8_t>(code);
  FBits[n / 8] = static_cast<uint8_t>(FBits[n / 8] | (1u << (n % 8)));
}

void TQbHttpStatusCodes::Exclude(TQbHttpStatusCode code) {
  const auto n = static_cast<uint8_t>(code);
  FBits[n / 8] = static_cast<uint8_t>(FBits[n / 8] & ~(1u << (n % 8)));
}

bool TQbHttpStatusCodes::Empty() const {
  for (uint8_t b : FBits)
    if (b) return false;
  return true;
}

const char* const REQUEST_METHOD_STR[RequestMethodCount] = {"GET", "HEAD", "OPTIONS", "POST", "PUT",
                                                            "DELETE", "TRACE", "CONNECT", "PATCH"};

const char* RequestMethodName(TQbRequestMethod method) {
  // The remainder keeps an out-of-range value inside the table; a value equal to
  // RequestMethodCount wraps to "GET".
  return REQUEST_METHOD_STR[static_cast<uint8_t>(method) % RequestMethodCount];
}

// Decides whether the request's ToString may send Content-Type and Content-Length; GET, HEAD and
// CONNECT send neither.
bool MethodHasBody(TQbRequestMethod method) {
  switch (method) {
    case TQbRequestMethod::rmOPTIONS:
    case TQbRequestMethod::rmPOST:
    case TQbRequestMethod::rmPUT:
    case TQbRequestMethod::rmDELETE:
    case TQbRequestMethod::rmTRACE:
    case TQbRequestMethod::rmPATCH:
      return true;
    default:
      return false;
  }
}

void TQbRequestCachePolicy::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TQbRequestCachePolicy*>(&dest);
  if (!target) return TPersistent::AssignTo(dest);
  target->Level = Level;
}

// ---------------------------------------------------------------------------
// Header collections

AnsiString TQbWebHeaderCollection::SaveToString(const AnsiString& separator) const {
  // Every header line ends in CRLF, and no blank line is added to close the header block.
  AnsiStringBuilder sb(1024);
  for (int32_t i = 0; i < GetCount(); ++i) {
    sb.Append(GetKey(i));
    sb.Append(separator);
    sb.Append(GetValue(i));
    sb.Append("\r\n");
  }
  return sb.ToString();
}

// Takes "name=value" lines ended by CRLF, CR or LF. It runs over them twice, first collecting
// values and then adding, because each line is added with the value of the first line of its name:
// "A=1" followed by "a=2" adds 1 both times.
void TQbWebHeaderCollection::SetText(const AnsiString& text) {
  std::vector<AnsiString> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CRLF is one break; without this step it would leave an empty line that is then added as a
    // key.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  // The value of the first line of each name.
  std::unordered_map<AnsiString, AnsiString> first;
  for (const AnsiString& line : lines) {
    const size_t eq = line.find('=');
    if (eq != AnsiString::npos && eq > 0) first.emplace(LowerAscii(line.substr(0, eq)), line.substr(eq + 1));
  }
  BeginUpdate();
  try {
    Clear();
    for (const AnsiString& line : lines) {
      const size_t eq = line.find('=');
      // A line without '=' or with nothing before it is no pair and is added whole as a key.
      if (eq != AnsiString::npos && eq > 0) {
        const AnsiString name = line.substr(0, eq);
        Add(name, first[LowerAscii(name)]);
      } else {
        Add(line, AnsiString());
      }
    }
  } catch (...) {
    // EndUpdate has to match BeginUpdate on the failing path as well, before the exception goes
    // on.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

namespace {

// The request's ToString writes each of these itself from the request's own state, so an entry of
// the same name in the collection would go out a second time.
constexpr const char* ProtectedRequestHeaders[] = {
    "Accept", "Cache-Control", "Connection", "Content-Length", "Content-Type", "Cookie", "Date",
    "Expect", "From", "Host", "If-Modified-Since", "Port", "Pragma", "Proxy-Connection", "Range",
    "Referer", "Transfer-Encoding", "Upgrade", "User-Agent"};

// A header line; a CR or LF in its name or value would end it early and
// let the rest pass as further lines, so it is refused.
void AppendHeader(AnsiString& out, const AnsiString& name, const AnsiString& value) {
  // Both strings are tested before anything is appended, so a refused header leaves out as it was.
  if (name.find_first_of("\r\n") != AnsiString::npos || value.find_first_of("\r\n") != AnsiString::npos)
    throw ArgumentException(Format("The '%s' header holds a line break", {name}));
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// Joins the entries with ';' and quotes those that need it, doubling inner quotes: a="1" becomes
// "a=""1""".
AnsiString CookieHeader(const TStringList& cookies) {
  AnsiString out;
  for (int32_t i = 0; i < cookies.Count(); ++i) {
    const AnsiString& entry = cookies.Strings(i);
    if (i > 0) out += ';';
    bool quote = false;
    // The cast keeps bytes from 0x80 up from counting as negative, which would make them look like
    // control characters where char is signed.
    for (char c : entry)
      if (static_cast<uint8_t>(c) <= ' ' || c == '"' || c == ';') quote = true;
    if (!quote) {
      out += entry;
      continue;
    }
    out += '"';
    for (char c : entry) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace

void TQbWebRequestHeaderCollection::CheckNewValue(const AnsiString& key, const AnsiString& /*value*/) {
  for (const char* name : ProtectedRequestHeaders)
    if (SameItem(key, name))
      throw Exception(Format("The '%s' header must be modified using the appropriate property or method", {key}));
}

// Without a request this is a plain dump of the collection. With one, the lines come from the
// request's properties, and the collection's own entries follow near the end.
AnsiString TQbWebRequestHeaderCollection::ToString() {
  if (!FRequest) return SaveToString(": ");
  TQbCustomHttpWebRequest& r = *FRequest;
  AnsiString out;
  // An explicit Host wins; otherwise the URL's host is used, with the port part just as the URL
  // spelled it, colon included.
  AppendHeader(out, "Host", r.Host().empty() ? r.UrlHost() + r.UrlPortPart() : r.Host());
  if (r.ThroughHttpProxy()) {
    if (r.KeepAlive()) AppendHeader(out, "Proxy-Connection", "keep-alive");
    AppendHeader(out, "Port", std::to_string(r.Port()));
    const TQbNetworkCredential& proxyCredentials = r.Proxy().Credentials();
    // The proxy's credentials go out only with CONNECT and only after the proxy has asked for
    // them, so they are not part of requests forwarded to the server.
    if (r.Method() == TQbRequestMethod::rmCONNECT && r.ProxyBasicChallenged() &&
        !proxyCredentials.UserName.empty() && !proxyCredentials.Password.empty())
      AppendHeader(out, "Proxy-Authorization",
                   BasicCredentials(proxyCredentials.UserName, proxyCredentials.Password));
  }
  // While a tunnel is being opened the proxy reads this text, so the server's credentials, cookies
  // and the other request headers are held back until the tunnel stands. A CONNECT that the caller
  // asked for itself is not held back, because BeginTunnelConnect leaves the flag false for it.
  if (!r.OpeningTunnel()) {
    switch (r.CachePolicy().Level) {
      case TQbRequestCacheLevel::clNoCacheNoStore:
        AppendHeader(out, "Cache-Control", "no-store,no-cache");
        AppendHeader(out, "Pragma", "no-cache");
        break;
      case TQbRequestCacheLevel::clReload:
        AppendHeader(out, "Cache-Control", "no-cache");
        AppendHeader(out, "Pragma", "no-cache");
        break;
      case TQbRequestCacheLevel::clDefault:
        break;
    }
    const TQbNetworkCredential& credentials = r.Credentials();
    if (credentials.AuthenticationType == TQbWebAuthenticationType::watBasic && r.BasicChallenged() &&
        !credentials.UserName.empty() && !credentials.Password.empty())
      AppendHeader(out, "Authorization", BasicCredentials(credentials.UserName, credentials.Password));
    if (!r.Upgrade().empty()) AppendHeader(out, "Upgrade", r.Upgrade());
    // Must run before Connection is read, since it rewrites that value to agree with KeepAlive.
    r.CheckKeepAliveHeader();
    if (!r.Connection().empty()) AppendHeader(out, "Connection", r.Connection());
    // A zero date stands for one that is not set; If-Modified-Since below works the same way.
    if (r.Date().Value != 0) AppendHeader(out, "Date", DateTimeToHttpStr(r.Date()));
    if (!r.TransferEncoding().empty()) AppendHeader(out, "Transfer-Encoding", r.TransferEncoding());
    if (!r.Accept().empty()) AppendHeader(out, "Accept", r.Accept());
    if (!r.Expect().empty()) AppendHeader(out, "Expect", r.Expect());
    if (!r.From().empty()) AppendHeader(out, "From", r.From());
    if (r.IfModifiedSince().Value != 0) AppendHeader(out, "If-Modified-Since", DateTimeToHttpStr(r.IfModifiedSince()));
    if (!r.Range().empty()) AppendHeader(out, "Range", r.Range());
    if (!r.Referer().empty()) AppendHeader(out, "Referer", r.Referer());
    if (r.Cookies().Count() > 0) AppendHeader(out, "Cookie", CookieHeader(r.Cookies()));
    if (MethodHasBody(r.Method())) {
      if (!r.ContentType().empty()) AppendHeader(out, "Content-Type", r.ContentType());
      // A negative length means that it is not known. A chunked body carries its own lengths, so
      // Content-Length is left out for it.
      if (r.ContentLength() >= 0 && !r.SendChunked())
        AppendHeader(out, "Content-Length", std::to_string(r.ContentLength()));
    }
    for (int32_t i = 0; i < GetCount(); ++i) AppendHeader(out, GetKey(i), GetValue(i));
  }
  if (!r.UserAgent().empty()) AppendHeader(out, "User-Agent", r.UserAgent());
  return out;
}

// ---------------------------------------------------------------------------
// TQbCustomHttpWebRequest

TQbCustomHttpWebRequest::TQbCustomHttpWebRequest(const AnsiString& url) : FHeaders(this) {
  FCookies.NameValueSeparator = '=';
  FRequestUri = TrimBlanks(url);
  // ParseAddress works from FAddress, and neither this constructor nor SetRequestUri calls it, so
  // the URL parts and the port do not follow a new address until it runs.
  FAddress = FRequestUri;
}

TQbCustomHttpWebRequest::~TQbCustomHttpWebRequest() = default;

void TQbCustomHttpWebRequest::SetKeepAlive(bool v) {
  CheckInactive();
  if (v == FKeepAlive) return;
  FKeepAlive = v;
  CheckKeepAliveHeader();
}

void TQbCustomHttpWebRequest::SetRequestUri(const AnsiString& v) {
  CheckInactive();
  FRequestUri = TrimBlanks(v);
  FAddress = FRequestUri;
}

void TQbCustomHttpWebRequest::SetSendChunked(bool v) {
  CheckInactive();
  FSendChunked = v;
  // Together with the check in SetTransferEncoding this keeps "binary" and chunked sending from
  // being set at once: here the encoding gives way, there the new value is refused.
  if (v && SameItem(FTransferEncoding, "binary")) FTransferEncoding = "chunked";
}

void TQbCustomHttpWebRequest::SetTransferEncoding(const AnsiString& v) {
  CheckInactive();
  if (FSendChunked && SameItem(v, "binary"))
    throw ArgumentException("TransferEncoding can not be 'binary' when SendChunked is set");
  FTransferEncoding = v;
}

// Removes the opposite token, then replaces the wanted one by itself, which appends it when it is
// absent. With keep-alive on, "close" becomes "keep-alive" and "Upgrade" becomes "Upgrade,
// keep-alive". A repeated call adds no second token, which matters because ToString calls this
// each time.
void TQbCustomHttpWebRequest::CheckKeepAliveHeader() {
  const char* drop = FKeepAlive ? "close" : "keep-alive";
  const char* keep = FKeepAlive ? "keep-alive" : "close";
  FConnection = TQbHttpParser::AppendOrReplaceHeaderItem(FConnection, drop, "");
  FConnection = TQbHttpParser::AppendOrReplaceHeaderItem(FConnection, keep, keep);
}

// The scheme is matched with its colon, as ParseScheme returns it. An empty or unlisted scheme
// gets "80".
AnsiString TQbCustomHttpWebRequest::DefaultPort(const AnsiString& scheme) {
  static constexpr struct {
    const char* Scheme;
    const char* Port;
  } Ports[] = {{"http:", "80"},     {"https:", "443"},  {"ws:", "80"},       {"wss:", "443"},   {"ftp:", "21"},
               {"telnet:", "23"},   {"smtp:", "25"},    {"whois:", "43"},    {"whois++:", "63"}, {"gopher:", "70"},
               {"pop3:", "110"},    {"nntp:", "119"},   {"news:", "119"},    {"imap2:", "143"}, {"irc:", "194"},
               {"wais:", "210"},    {"imap3:", "220"},  {"ldap:", "389"}};
  for (const auto& p : Ports)
    if (SameItem(scheme, p.Scheme)) return p.Port;
  return "80";
}

void TQbCustomHttpWebRequest::ParseAddress() {
  TQbHttpParser::ParseURL(FAddress, FUrlScheme, FUrlUser, FUrlPassword, FUrlHost, FUrlPortPart, FUrlPath,
                          FUrlResource, FUrlParameters, FUrlQuery, FUrlFragment);
  // An empty port (nothing after the colon) means the scheme's.
  const AnsiString digits = FUrlPortPart.size() < 2 ? DefaultPort(FUrlScheme) : FUrlPortPart.substr(1);
  int32_t port = 0;
  for (char c : digits) {
    // Testing the value before the next digit is added keeps port * 10 + 9 within int32_t however
    // long the text is. ":70000" leaves the loop as 70000 and is refused by the range test below.
    if (c < '0' || c > '9' || port > 65535) {
      port = -1;
      break;
    }
    port = port * 10 + (c - '0');
  }
  if (digits.empty() || port < 1 || port > 65535)
    throw ArgumentException(Format("Invalid port number in the URL: \"%s\"", {FUrlPortPart}));
  FPort = port;
}

bool UrlCredentialsCutShort(const AnsiString& url) {
  AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
  TQbHttpParser::ParseURL(url, scheme, user, password, host, port, path, resource, parameters, query, fragment);
  if (host.find('@') != AnsiString::npos || port.find('@') != AnsiString::npos) return true;
  if (!user.empty() || url.find('@') == AnsiString::npos || port.size() < 2) return false;
  for (size_t i = 1; i < port.size(); ++i)
    if (port[i] < '0' || port[i] > '9') return true;
  return false;
}

bool SameHttpText(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

// CONNECT names just host and port, such as "h:443". Otherwise the URL parts are joined again,
// with a space as "%20" in the path and '+' after it: "/a b?q=c d" becomes "/a%20b?q=c+d". Other
// characters are copied, so existing escapes are not escaped twice.
AnsiString TQbCustomHttpWebRequest::RequestTarget() const {
  if (FMethod == TQbRequestMethod::rmCONNECT) return FUrlHost + ":" + std::to_string(FPort);
  AnsiString path = (FUrlPath.empty() ? AnsiString("/") : FUrlPath) + FUrlResource + FUrlParameters;
  AnsiString out;
  for (char c : path) {
    if (c == ' ') out += "%20";
    else out += c;
  }
  for (char c : FUrlQuery + FUrlFragment) out += c == ' ' ? '+' : c;
  return out;
}

void TQbCustomHttpWebRequest::BeginTunnelConnect() {
  FSavedMethod = FMethod;
  // Has to be worked out before FMethod is overwritten in the next step. There is one slot for the
  // saved method, so each call needs its EndTunnelConnect before the next one; a second call in
  // between would save CONNECT as the method to restore.
  FOpeningTunnel = FMethod != TQbRequestMethod::rmCONNECT;
  FMethod = TQbRequestMethod::rmCONNECT;
}

void TQbCustomHttpWebRequest::EndTunnelConnect() {
  FMethod = FSavedMethod;
  FOpeningTunnel = false;
}

// A SOCKS proxy does not count here, so such a request gets none of the proxy headers that
// ToString adds.
bool TQbCustomHttpWebRequest::ThroughHttpProxy() const {
  return !FProxy.Address.empty() && FProxy.SocksVersion == TNXSocksVersion::svNoSocks;
}

}  // namespace ombrix
