#include "odbc/api/ODBC_ConnectionString.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

const char SNameMissing[] = "Connection parameter name missing";
const char SBraceNotClosed[] = "Connection parameter value has no closing brace: %s";
const char STextAfterBraces[] = "Connection parameter value continues after its closing brace: %s";
const char SQuoteNotClosed[] = "Connection parameter value has no closing quote: %s";
const char STextAfterQuotes[] = "Connection parameter value continues after its closing quote: %s";
const char SNulInValue[] =
    "Connection parameter value holds a NUL character: %s (a value ends at its length, never at a NUL)";
const char SNulInName[] = "Connection parameter name holds a NUL character";

// ------------------------------------------------------------ scramble table
//
// One entry per printable character 32..126: its image under the
// permutation, the inverse image, and for images that must not appear in a
// connection string unquoted the letter written after the escape character
// (and back). -1 where there is none.
constexpr int kPrintable = 95;
constexpr char kEscape = '\\';

struct TScrambleEntry {
  int32_t Image, Inverse, EscapeOut, EscapeIn;
};
using TScrambleTable = std::array<TScrambleEntry, kPrintable>;

std::atomic<const TScrambleTable*> GScrambleTable{nullptr};
std::once_flag GScrambleOnce;

void BuildScrambleTable() {
  auto* t = new TScrambleTable;
  // An affine map over the 95 printable characters (37 is prime to 95).
  for (int x = 0; x < kPrintable; ++x) {
    int y = (37 * x + 41) % kPrintable;
    (*t)[x].Image = y;
    (*t)[y].Inverse = x;
    (*t)[x].EscapeOut = -1;
    (*t)[x].EscapeIn = -1;
  }
  // Characters that would need quoting, the escape itself and the blank are
  // written as the escape character and a letter.
  const std::pair<char, char> pairs[] = {{'"', 'q'}, {';', 's'}, {'=', 'e'}, {'{', 'o'},
                                         {'}', 'c'}, {'\\', 'b'}, {' ', '_'}};
  for (auto [ch, letter] : pairs) {
    (*t)[ch - 32].EscapeOut = letter;
    (*t)[letter - 32].EscapeIn = ch;
  }
  GScrambleTable.store(t, std::memory_order_release);
}

const TScrambleTable& ScrambleTable() {
  std::call_once(GScrambleOnce, BuildScrambleTable);
  return *GScrambleTable.load(std::memory_order_acquire);
}

int PositionShift(size_t i) { return static_cast<int>((i * 7 + 3) % kPrintable); }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
const char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(AnsiString& out, uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 15]);
}

uint16_t WideMask(uint32_t checksum) {
  return static_cast<uint16_t>((checksum & 0xFFFF) ^ (checksum >> 16) ^ 0x5A3C);
}

AnsiString UpperCase(AnsiString s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

AnsiString Trim(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Reads a value enclosed in braces or double quotes from s[i] (the opening
// character) on; the closing character doubled stands for itself. i ends past
// the blanks after the value, which only ";" or the end may follow. Raises
// notClosed when the closing character is missing, textAfter when other
// text follows it.
AnsiString ScanEnclosedValue(const AnsiString& s, size_t& i, char close, const char* notClosed,
                             const char* textAfter, const AnsiString& name) {
  const size_t n = s.size();
  const size_t b = i++;
  bool closed = false;
  while (i < n && !closed) {
    if (s[i] == close && i + 1 < n && s[i + 1] == close)
      i += 2;
    else
      closed = s[i++] == close;
  }
  if (!closed) throw EConnectionStringError(Format(notClosed, {name}));
  AnsiString raw = s.substr(b, i - b);
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < n && s[i] != ';') throw EConnectionStringError(Format(textAfter, {name}));
  return raw;
}

// A properly braced value: "{" ... "}" with every inner "}" doubled.
bool IsBracedValue(const AnsiString& value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return false;
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    if (value[i] != '}') continue;
    if (i + 1 >= last || value[i + 1] != '}') return false;
    ++i;
  }
  return true;
}

class TStringTypesInfoHolder {
public:
  static const TEnumTypeInfo& Get() {
    static const TEnumTypeInfo info{"TStringTypesMode", {"stmDefault", "stmAnsi", "stmUnicode"}};
    return info;
  }
};

}  // namespace

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const TEnumTypeInfo& StringTypesModeInfo() { return TStringTypesInfoHolder::Get(); }

void InitODBCConnectionString() { ScrambleTable(); }

void FiniODBCConnectionString() {
  // The table stays until the process ends: builders of handles that are
  // still alive may use it.
}

// ------------------------------------------------------------ builder

TODBCConnectionStringBuilder::TODBCConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc)
    : TConnectionStringBuilder(getProc, setProc) {
  InstallHooks();
}

TODBCConnectionStringBuilder::TODBCConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc,
    const TCheckConnectionStringParamDefValueMethod& checkDefValueProc)
    : TConnectionStringBuilder(getProc, setProc, checkDefValueProc) {
  InstallHooks();
  FDecryptOnRead = true;
}

void TODBCConnectionStringBuilder::InstallHooks() {
  FHasUnknownParams = false;
  FDecryptOnRead = false;
  SetDecryptMethod([this](int32_t code, const AnsiString& v) { return DecryptValue(code, v); });
  SetEncryptMethod([this](int32_t code, const AnsiString& v) { return EncryptValue(code, v); });
}

void TODBCConnectionStringBuilder::InitParams() {
  using P = TConnectionStringParamPriority;
  AddParam(P::ppHigh, "DRIVER", {}, prDriver, varString, Variant(""));
  AddParam(P::ppHigh, "DSN", {}, prDSN, varString, Variant(""));
  AddParam(P::ppHigh, "FILEDSN", {}, prFileDSN, varString, Variant(""));
  AddParam(P::ppHigh, "SAVEFILE", {}, prSaveFile, varString, Variant(""));
  AddParam(P::ppHigh, "Description", {}, prDescription, varString, Variant(""));
  AddParam(P::ppNormal, "AllowNullStringsInMetadata", {}, prAllowNullStringsInMetadata, varBoolean,
           Variant(true));
  AddParam(P::ppNormal, "EmptyStringsAsNullInMetadata", {}, prEmptyStringsAsNullInMetadata,
           varBoolean, Variant(false));
  AddParam(P::ppNormal, "RegionalNumberSettings", {}, prRegionalNumberSettings, varBoolean,
           Variant(false));
  AddParam(P::ppNormal, "RegionalDateTimeSettings", {}, prRegionalDateTimeSettings, varBoolean,
           Variant(false));
  AddParam(P::ppNormal, "String Types", {"StringTypes"}, prStringTypes, varEnum, Variant(0),
           &StringTypesModeInfo(), "stm");
  AddParam(P::ppNormal, "ODBC Behavior", {"ODBCBehavior", "ODBC Behaviour", "ODBCBehaviour"},
           prODBCBehavior, varInteger, Variant(0));
  AddParam(P::ppNormal, "ConfigLibrary", {"Config Library"}, prConfigLibrary, varString,
           Variant(""));
}

bool TODBCConnectionStringBuilder::HasFixedParams() const { return true; }

bool TODBCConnectionStringBuilder::NeedParamEncryption(int32_t code,
                                                       std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == code) return true;
  return false;
}

bool TODBCConnectionStringBuilder::CheckParamEncryption(int32_t code) const {
  return NeedParamEncryption(code, {prPassword, prHttpPassword, prProxyPassword, prSSHPassword,
                                    prSSHClientKeyPassword});
}

void TODBCConnectionStringBuilder::ProcessParams(const AnsiString& connectionString) {
  FHasUnknownParams = false;
  FUnknownParams.clear();
  FValueless.clear();
  FPartsWithoutValue.clear();
  TConnectionStringBuilder::ProcessParams(connectionString);
  for (const auto& part : FValueless) FPartsWithoutValue.push_back(part.second);
}

bool TODBCConnectionStringBuilder::IsQuotedValue(const AnsiString& value) const {
  // Only a value whose inner closing braces are all doubled counts as braced;
  // "{a};SERVER=x;{b}" is not, and is written in double quotes instead.
  return IsBracedValue(value) || TConnectionStringBuilder::IsQuotedValue(value);
}

AnsiString TODBCConnectionStringBuilder::SpecCharsForQuotation() const {
  return TConnectionStringBuilder::SpecCharsForQuotation() + "{}";
}

bool TODBCConnectionStringBuilder::ReadUnknownParam(const AnsiString& name, const AnsiString& value) {
  FHasUnknownParams = true;
  for (auto& p : FUnknownParams)
    if (SameTextNoCase(p.first, name)) {
      p.second = value;
      return true;
    }
  FUnknownParams.emplace_back(name, value);
  return true;
}

std::vector<AnsiString> TODBCConnectionStringBuilder::UnknownParamNames() const {
  std::vector<AnsiString> names;
  for (const auto& p : FUnknownParams) names.push_back(p.first);
  return names;
}

void TODBCConnectionStringBuilder::WriteUnknownParams(AnsiString& connectionString) {
  for (const auto& [name, value] : FUnknownParams) AppendParam(connectionString, name, value);
}

AnsiString TODBCConnectionStringBuilder::QuoteValue(const AnsiString& value) const {
  // ODBC's own quoting: braces, with every "}" inside doubled.
  if (!NeedQuoteValue(value)) return value;
  AnsiString r = "{";
  r.reserve(value.size() + 2);
  for (char c : value) {
    r.push_back(c);
    if (c == '}') r.push_back('}');
  }
  r.push_back('}');
  return r;
}

AnsiString TODBCConnectionStringBuilder::UnquoteValue(const AnsiString& value, bool& quoted) const {
  if (value.size() > 1 && value.front() == '{' && value.back() == '}') {
    // The text between the braces is the value, blanks and all.
    AnsiString inner = value.substr(1, value.size() - 2);
    AnsiString r;
    r.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      r.push_back(inner[i]);
      if (inner[i] == '}' && i + 1 < inner.size() && inner[i + 1] == '}') ++i;
    }
    quoted = true;
    return r;
  }
  return TConnectionStringBuilder::UnquoteValue(value, quoted);
}

std::unique_ptr<TStrValueStringList> TODBCConnectionStringBuilder::Parse(
    const AnsiString& connectionString, bool allowDuplicates) {
  auto list = std::make_unique<TStrValueStringList>();
  const AnsiString& s = connectionString;
  const size_t n = s.size();
  size_t i = 0;
  FValueless.clear();
  AnsiString previous;
  while (i < n) {
    // Name: up to "=" or ";".
    size_t start = i;
    while (i < n && s[i] != '=' && s[i] != ';') ++i;
    AnsiString name = Trim(s.substr(start, i - start));
    if (i >= n || s[i] == ';') {
      // A part without "=" sets nothing, not even when it reads as a key
      // ("Port=3307;Port" keeps 3307): it is mostly the rest of a value
      // that holds ";" outside braces, so only the key before it is named.
      if (!name.empty()) FValueless.emplace_back(name, previous);
      ++i;
      continue;
    }
    if (name.empty()) throw EConnectionStringError(SNameMissing);
    ++i;  // "="
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    AnsiString raw;
    if (i < n && s[i] == '{') {
      // Braced: ends at a "}" that is not doubled.
      raw = ScanEnclosedValue(s, i, '}', SBraceNotClosed, STextAfterBraces, name);
    } else if (i < n && s[i] == '"') {
      raw = ScanEnclosedValue(s, i, '"', SQuoteNotClosed, STextAfterQuotes, name);
    } else {
      size_t b = i;
      while (i < n && s[i] != ';') ++i;
      raw = s.substr(b, i - b);
    }
    ++i;  // ";" or past the end
    bool quoted = false;
    AnsiString value = UnquoteValue(Trim(raw), quoted);
    CheckParamValue(name, value, quoted);
    if (!allowDuplicates && list->IndexOf(name) >= 0)
      throw EConnectionStringError(Format("Connection parameter can't be added twice: %s", {name}));
    list->Add(name, value);
    previous = name;
  }
  return list;
}

TConnectionStringType TODBCConnectionStringBuilder::DetectConnectionStringType(const AnsiString& text) {
  TConnectionStringType r;
  std::unique_ptr<TStrValueStringList> list = Parse(text, true);
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    // A NUL inside the application's text (given with its length) would be
    // sent, cut at or echoed depending on where the value goes: refused,
    // naming the key only (the value may be secret).
    if (list->GetKey(i).find('\0') != AnsiString::npos) throw EConnectionStringError(SNulInName);
    if (list->GetValue(i).find('\0') != AnsiString::npos)
      throw EConnectionStringError(Format(SNulInValue, {list->GetKey(i)}));
    AnsiString name = UpperCase(list->GetKey(i));
    AnsiString value = list->GetValue(i);
    if (name == "DRIVER") {
      r.Driver = value;
      AppendParam(r.Rest, list->GetKey(i), value);
    } else if (name == "DSN") {
      r.DSN = value;
    } else if (name == "FILEDSN") {
      r.FileDSN = value;
    } else if (name == "SAVEFILE") {
      r.SaveFile = value;
    } else if (!value.empty()) {
      AppendParam(r.Rest, list->GetKey(i), value);
    }
  }
  return r;
}

namespace {

// The builder of the chain (this one or an extension) that declares a key.
TConnectionStringParam* FindOwnedParam(TConnectionStringBuilder* first, const AnsiString& name,
                                       TConnectionStringBuilder*& owner) {
  for (TConnectionStringBuilder* b = first; b; b = b->GetExtStringBuilder()) {
    const int index = b->GetParamIndexByName(name);
    if (index >= 0) {
      owner = b;
      return b->GetParam(index);
    }
  }
  return nullptr;
}

// Whether the text is a URL whose authority holds "user:password@".
bool UrlHoldsPassword(const AnsiString& text) {
  const size_t scheme = text.find("://");
  if (scheme == AnsiString::npos) return false;
  const size_t from = scheme + 3;
  const size_t end = text.find_first_of("/?#", from);
  const AnsiString authority = text.substr(from, end == AnsiString::npos ? AnsiString::npos : end - from);
  const size_t at = authority.rfind('@');
  return at != AnsiString::npos && authority.find(':') < at;
}

bool TrueText(const AnsiString& value) {
  return SameTextNoCase(value, "true") || SameTextNoCase(value, "yes") || SameTextNoCase(value, "on") ||
         value == "1" || SameTextNoCase(value, "t") || SameTextNoCase(value, "y");
}

const char STLSKeyWithoutUseSSL[] =
    "\"%s\" is given without \"Use SSL\", so the connection would not use TLS: add \"Use SSL=True\" to "
    "connect with TLS (or \"Use SSL=False\" to connect without it and leave \"%s\" unused)";
const char SOtherDriverTLSKey[] =
    "%s=%s is another MySQL driver's key asking for TLS, which this driver does not read, so the connection "
    "would not use TLS: write %s (see \"Coming from another MySQL ODBC driver\" in the README)";
const char SOtherDriverStatementKey[] =
    "%s is another MySQL driver's key that runs a statement when connecting, which this driver does not do: "
    "leave %s out and run the statement after connecting (SQLExecDirect on the new connection)";
const char SPinnedWithTrustedServer[] =
    "%s is another MySQL driver's key pinning the server's certificate, which this driver does not read, and "
    "\"Trust Server Certificate=True\" accepts any certificate, so nothing would check the server: write "
    "\"SSL CA Cert\" naming the CA of the server's certificate in place of \"Trust Server Certificate=True\"";
const char SPortAfterComma[] =
    "\"Data Source\" holds %s,%s: this driver reads no port after a comma (it would be taken as part of the host "
    "name): write Data Source=%s;Port=%s";
const char SCommaInHost[] =
    "\"Data Source\" holds a comma, which no host name holds: write the host alone in \"Data Source\" and the port "
    "in \"Port\"";
const char kVerifiedTLS[] = "\"Use SSL=True\" with \"SSL CA Cert\"";

// A key name as the users of other drivers write it: letters in one case,
// without blanks, dashes and underscores (SSL_MODE, "Ssl Mode" and SSL-MODE
// are SSLMODE).
AnsiString LooseKeyName(std::string_view name) {
  AnsiString loose;
  for (char c : name)
    if (c != ' ' && c != '\t' && c != '-' && c != '_') loose.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return loose;
}

enum class TForeignKind : uint8_t {
  fkMode,         // asks for TLS unless DISABLED or PREFERRED
  fkSwitch,       // asks for TLS unless false, DISABLED or PREFERRED
  fkFile,         // names a certificate, key, CA, cipher or version: asks for TLS
  fkFingerprint,  // pins the server's certificate: asks for TLS
  fkStatement,    // runs a statement at connect: never taken
};

struct TForeignKey {
  const char* Loose;  // the name as LooseKeyName gives it
  TForeignKind Kind;
  const char* Instead;  // this driver's keys to write; the verified TLS keys when null
};

const char kInsteadCA[] = "\"Use SSL=True\" with \"SSL CA Cert\" naming the same file";
const char kInsteadCert[] = "\"Use SSL=True\" with \"SSL Cert\" and \"SSL Key\" naming the same files";
const char kInsteadCAPath[] =
    "\"Use SSL=True\" with \"SSL CA Cert\" naming one PEM file that holds the CAs of the folder";
const char kInsteadCipher[] = "\"Use SSL=True\" (the driver offers its own cipher suites)";
const char kInsteadVersion[] = "\"Use SSL=True\" (the driver offers TLS 1.0 to 1.2 and uses the highest both sides have)";
const char kInsteadPin[] =
    "\"Use SSL=True\" with \"SSL CA Cert\" naming the CA of the server's certificate (this driver pins no "
    "fingerprint)";
const char kInsteadCRL[] = "\"Use SSL=True\" with \"SSL CA Cert\" (revocation lists are not checked)";
const char kInsteadKeyPassword[] = "\"Use SSL=True\" with \"SSL Key\" naming a key file without a pass phrase";
const char kInsteadTrust[] = "\"Use SSL=True\" with \"Trust Server Certificate=True\"";

// Other drivers' keys that ask for TLS or run statements, and this driver's
// own TLS keys written another way (Use_SSL, SSL_CA_Cert): each one refuses
// a connection that would not do what it asks.
constexpr TForeignKey kForeignKeys[] = {
    {"SSLMODE", TForeignKind::fkMode, nullptr},
    {"SSLVERIFY", TForeignKind::fkSwitch, nullptr},
    {"FORCETLS", TForeignKind::fkSwitch, nullptr},
    {"SSL", TForeignKind::fkSwitch, nullptr},
    {"USESSL", TForeignKind::fkSwitch, nullptr},
    {"TRUSTSERVERCERTIFICATE", TForeignKind::fkSwitch, kInsteadTrust},
    {"SSLTRUSTSERVERCERTIFICATE", TForeignKind::fkSwitch, kInsteadTrust},
    {"SSLCA", TForeignKind::fkFile, kInsteadCA},
    {"SSLCACERT", TForeignKind::fkFile, kInsteadCA},
    {"SSLCERT", TForeignKind::fkFile, kInsteadCert},
    {"SSLKEY", TForeignKind::fkFile, kInsteadCert},
    {"SSLCAPATH", TForeignKind::fkFile, kInsteadCAPath},
    {"SSLCIPHER", TForeignKind::fkFile, kInsteadCipher},
    {"SSLCRL", TForeignKind::fkFile, kInsteadCRL},
    {"SSLCRLPATH", TForeignKind::fkFile, kInsteadCRL},
    {"TLSVERSION", TForeignKind::fkFile, kInsteadVersion},
    {"TLSVERSIONS", TForeignKind::fkFile, kInsteadVersion},
    {"TLSKEYPWD", TForeignKind::fkFile, kInsteadKeyPassword},
    {"TLSPEERFP", TForeignKind::fkFingerprint, kInsteadPin},
    {"TLSPEERFPLIST", TForeignKind::fkFingerprint, kInsteadPin},
    {"SSLFP", TForeignKind::fkFingerprint, kInsteadPin},
    {"SSLFPLIST", TForeignKind::fkFingerprint, kInsteadPin},
    {"INITSTMT", TForeignKind::fkStatement, nullptr},
};

const TForeignKey* FindForeignKey(const AnsiString& loose) {
  for (const TForeignKey& key : kForeignKeys)
    if (loose == key.Loose) return &key;
  return nullptr;
}

bool FalseText(const AnsiString& value) {
  return SameTextNoCase(value, "false") || SameTextNoCase(value, "no") || SameTextNoCase(value, "off") ||
         value == "0" || SameTextNoCase(value, "f") || SameTextNoCase(value, "n");
}

// Whether a value of the key asks for what the key does (a non-empty value).
bool AsksForeignKey(const TForeignKey& key, const AnsiString& value) {
  const AnsiString loose = LooseKeyName(value);
  const bool off = loose == "DISABLED" || loose == "PREFERRED";
  switch (key.Kind) {
    case TForeignKind::fkMode: return !off;
    case TForeignKind::fkSwitch: return !off && !FalseText(value);
    default: return true;
  }
}

}  // namespace

AnsiString TODBCConnectionStringBuilder::CompletedConnectionString(const AnsiString& applicationText) {
  std::unique_ptr<TStrValueStringList> list = Parse(applicationText, true);
  AnsiString out;
  std::vector<AnsiString> written;  // upper-case key names, or "#code" of a declared key
  // The last of equal keys (and synonyms) wins: walked from the end, each
  // once, then written in the application's order.
  std::vector<std::pair<AnsiString, AnsiString>> kept;
  for (int32_t i = list->GetCount() - 1; i >= 0; --i) {
    const AnsiString key = list->GetKey(i);
    const AnsiString upper = UpperCase(Trim(key));
    if (upper.empty() || upper == "SAVEFILE") continue;
    TConnectionStringBuilder* owner = nullptr;
    TConnectionStringParam* param = FindOwnedParam(this, key, owner);
    const AnsiString id = param ? "#" + IntToStr(param->Code) : upper;
    if (std::find(written.begin(), written.end(), id) != written.end()) continue;
    written.push_back(id);
    AnsiString value = list->GetValue(i);
    AnsiString name = key;
    if (upper == "DSN" || upper == "FILEDSN" || upper == "DRIVER") {
      if (value.empty()) continue;
    } else if (param) {
      const bool secret = CheckParamEncryption(param->Code) || param->Secret;
      // A secret keeps the name the application gave it (PWD stays PWD):
      // the driver managers leave the names they know out of the files they
      // write, and a password must not reach a file under another name.
      name = secret ? Trim(key) : param->Name;
      // A key given empty is a key not given: the data source's value stays
      // in force, and a secret of the data source is its own.
      if (secret && Trim(value).empty()) {
        kept.emplace_back(name, AnsiString());
        continue;
      }
      const bool givenEmpty = Trim(value).empty();
      try {
        const Variant settled = owner->GetParamValue(*param);
        if (!settled.IsNull()) value = param->GetAsString(settled);
      } catch (...) {
        // The value as given.
      }
      // Nor the data source's URL when it carries a password.
      if (givenEmpty && UrlHoldsPassword(value)) value.clear();
      // Never a scrambled form: a secret goes back as the application gave it.
      if (secret) {
        const AnsiString plain = DecryptString(value);
        if (!plain.empty()) value = plain;
      }
    } else if (value.empty()) {
      // An unknown part without "=" may be the rest of a secret: left out.
      continue;
    }
    kept.emplace_back(name, value);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) AppendParam(out, it->first, it->second);
  return out;
}

AnsiString TODBCConnectionStringBuilder::KeyRefusal(const AnsiString& appliedText, std::vector<AnsiString>* refusedKeys) {
  if (refusedKeys) refusedKeys->clear();
  std::unique_ptr<TStrValueStringList> list = Parse(appliedText, true);
  // The last value of each key (synonyms of a declared key together).
  auto last = [&](std::initializer_list<const char*> names, AnsiString& value) {
    bool found = false;
    for (int32_t i = 0; i < list->GetCount(); ++i)
      for (const char* name : names)
        if (SameTextNoCase(Trim(list->GetKey(i)), name)) {
          value = Trim(list->GetValue(i));
          found = true;
        }
    return found;
  };
  // This driver's TLS keys, as the driver reads them.
  static const struct {
    const char* Name;
    const char* Synonym;
    bool Switch;  // a Boolean key: asks for TLS when true
  } own[] = {
      {"SSL CA Cert", "SSL CACert", false},
      {"SSL Cert", "SSL Cert", false},
      {"SSL Key", "SSL Key", false},
      {"Trust Server Certificate", "SSLTrustServerCertificate", true},
  };
  const auto ownTLSKey = [&](const AnsiString& key) {
    if (SameTextNoCase(key, "Use SSL") || SameTextNoCase(key, "UseSSL")) return true;
    for (const auto& k : own)
      if (SameTextNoCase(key, k.Name) || SameTextNoCase(key, k.Synonym)) return true;
    return false;
  };
  AnsiString useSSL;
  const bool useSSLGiven = last({"Use SSL", "UseSSL"}, useSSL) && !useSSL.empty();
  const bool tls = useSSLGiven && TrueText(useSSL);
  AnsiString trusted;
  const bool trustsAny = last({"Trust Server Certificate", "SSLTrustServerCertificate"}, trusted) && TrueText(trusted);
  AnsiString refusal;
  if (!useSSLGiven) {
    for (const auto& key : own) {
      AnsiString value;
      if (!last({key.Name, key.Synonym}, value) || value.empty() || (key.Switch && !TrueText(value))) continue;
      const AnsiString name = key.Name;
      refusal = Format(STLSKeyWithoutUseSSL, {name, name});
      break;
    }
  }
  // The other drivers' keys, each by its last value, in the order written;
  // a key of this driver (by its name as declared) is none of them.
  std::vector<std::pair<AnsiString, AnsiString>> foreign;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const AnsiString key = Trim(list->GetKey(i));
    if (key.empty() || ownTLSKey(key) || FindParamByName(key)) continue;
    const AnsiString loose = LooseKeyName(key);
    auto same = std::find_if(foreign.begin(), foreign.end(),
                             [&](const auto& p) { return LooseKeyName(p.first) == loose; });
    if (same != foreign.end()) foreign.erase(same);
    foreign.emplace_back(key, Trim(list->GetValue(i)));
  }
  for (const auto& [key, value] : foreign) {
    const TForeignKey* known = FindForeignKey(LooseKeyName(key));
    if (!known || value.empty()) continue;
    // Another driver's request for TLS is kept by "Use SSL=True"; a pinned
    // fingerprint is not, when nothing else checks the server's certificate.
    const bool asks = AsksForeignKey(*known, value);
    if (!asks) continue;
    if (known->Kind != TForeignKind::fkStatement && tls &&
        !(known->Kind == TForeignKind::fkFingerprint && trustsAny))
      continue;
    // Every spelling of the key is refused with it, none ignored.
    if (refusedKeys)
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (LooseKeyName(Trim(list->GetKey(i))) == LooseKeyName(key)) refusedKeys->push_back(Trim(list->GetKey(i)));
    if (!refusal.empty()) continue;
    if (known->Kind == TForeignKind::fkStatement)
      refusal = Format(SOtherDriverStatementKey, {key, key});
    else if (known->Kind == TForeignKind::fkFingerprint && tls)
      refusal = Format(SPinnedWithTrustedServer, {key});
    else
      refusal = Format(SOtherDriverTLSKey, {key, value, AnsiString(known->Instead ? known->Instead : kVerifiedTLS)});
  }
  // "host,port" as other drivers' users write it: the port would be taken
  // as part of the host name, and the connection would go to port 3306.
  AnsiString server;
  if (refusal.empty() && last({"Data Source", "Host", "Server", "ServerName"}, server)) {
    const size_t comma = server.find(',');
    if (comma != AnsiString::npos) {
      const AnsiString host = Trim(server.substr(0, comma)), port = Trim(server.substr(comma + 1));
      const bool number = !port.empty() && port.find_first_not_of("0123456789") == AnsiString::npos;
      refusal = number ? Format(SPortAfterComma, {host, port, host, port}) : AnsiString(SCommaInHost);
    }
  }
  return refusal;
}

// ------------------------------------------------------------ scrambling

uint32_t TODBCConnectionStringBuilder::Checksum(const AnsiString& value) {
  return static_cast<uint32_t>(BobJenkinsHashStr(value, 0));
}

AnsiString TODBCConnectionStringBuilder::EncryptAsciString(const std::u16string& value) {
  const TScrambleTable& t = ScrambleTable();
  AnsiString out;
  for (size_t i = 0; i < value.size(); ++i) {
    int x = (value[i] - 32 + PositionShift(i)) % kPrintable;
    int y = t[x].Image;
    if (t[y].EscapeOut >= 0) {
      out.push_back(kEscape);
      out.push_back(static_cast<char>(t[y].EscapeOut));
    } else {
      out.push_back(static_cast<char>(y + 32));
    }
  }
  return out;
}

bool TODBCConnectionStringBuilder::DecrypeAsciString(const AnsiString& body, std::u16string& value) {
  const TScrambleTable& t = ScrambleTable();
  value.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 32 || c > 126) return false;
    int y;
    if (c == static_cast<unsigned char>(kEscape)) {
      if (++i >= body.size()) return false;
      auto e = static_cast<unsigned char>(body[i]);
      if (e < 32 || e > 126 || t[e - 32].EscapeIn < 0) return false;
      y = t[e - 32].EscapeIn - 32;
    } else {
      if (t[c - 32].EscapeOut >= 0) return false;  // must have been escaped
      y = c - 32;
    }
    int x = t[y].Inverse;
    int v = (x - PositionShift(value.size()) + kPrintable) % kPrintable;
    value.push_back(static_cast<char16_t>(v + 32));
  }
  return true;
}

AnsiString TODBCConnectionStringBuilder::EncryptWideString(const std::u16string& value,
                                                           uint32_t checksum) {
  uint16_t mask = WideMask(checksum);
  AnsiString out;
  for (char16_t u : value) {
    auto m = static_cast<uint16_t>(u ^ mask);
    AppendHexByte(out, static_cast<uint8_t>(m & 0xFF));
    AppendHexByte(out, static_cast<uint8_t>(m >> 8));
  }
  return out;
}

bool TODBCConnectionStringBuilder::DecrypeWideString(const AnsiString& body, uint32_t checksum,
                                                     std::u16string& value) {
  value.clear();
  if (body.size() % 4 != 0) return false;
  for (char c : body)
    if (!IsHex(c)) return false;
  uint16_t mask = WideMask(checksum);
  for (size_t i = 0; i < body.size(); i += 4) {
    int lo = HexValue(body[i]) * 16 + HexValue(body[i + 1]);
    int hi = HexValue(body[i + 2]) * 16 + HexValue(body[i + 3]);
    value.push_back(static_cast<char16_t>(((hi << 8) | lo) ^ mask));
  }
  return true;
}

AnsiString TODBCConnectionStringBuilder::EncryptString(const AnsiString& value) {
  if (value.empty()) return {};
  uint32_t sum = Checksum(value);
  std::u16string wide = Utf8ToWide(value);
  bool ascii = true;
  for (char16_t u : wide)
    if (u < 32 || u > 126) ascii = false;
  AnsiString out = "$";
  out += ascii ? EncryptAsciString(wide) : EncryptWideString(wide, sum);
  out += '$';
  out += ascii ? 'A' : 'W';
  for (int k = 0; k < 4; ++k) AppendHexByte(out, static_cast<uint8_t>(sum >> (8 * k)));
  out += '$';
  return out;
}

AnsiString TODBCConnectionStringBuilder::DecryptString(const AnsiString& text) {
  const size_t n = text.size();
  if (n <= 12 || text[0] != '$' || text[n - 1] != '$' || text[n - 11] != '$') return {};
  uint32_t stored = 0;
  for (int k = 0; k < 4; ++k) {
    char h = text[n - 9 + 2 * k], l = text[n - 8 + 2 * k];
    if (!IsHex(h) || !IsHex(l)) return {};
    stored |= static_cast<uint32_t>(HexValue(h) * 16 + HexValue(l)) << (8 * k);
  }
  AnsiString body = text.substr(1, n - 12);
  char kind = text[n - 10];
  std::u16string wide;
  bool ok = false;
  if (kind == 'A')
    ok = DecrypeAsciString(body, wide);
  else if (kind == 'W')
    ok = DecrypeWideString(body, stored, wide);
  if (!ok || wide.empty()) return {};
  AnsiString plain = WideToUtf8(wide);
  if (Checksum(plain) != stored) return {};
  return plain;
}

AnsiString TODBCConnectionStringBuilder::DecryptValue(int32_t code, const AnsiString& value) const {
  if (!value.empty() && FDecryptOnRead && CheckParamEncryption(code)) {
    AnsiString plain = DecryptString(value);
    if (!plain.empty()) return plain;
  }
  return value;
}

AnsiString TODBCConnectionStringBuilder::EncryptValue(int32_t code, const AnsiString& value) const {
  if (value.empty() || !CheckParamEncryption(code)) return value;
  if (!DecryptString(value).empty()) return value;
  return EncryptString(value);
}

}  // namespace ombrix
