/*
 * Declares the connection-string keys of the MySQL builders, each tied to a property code, a value
 * type, a default and its other spellings. Each InitParams calls its base class first, so the
 * shared login keys are in place before a builder adds its own. The server builder also converts
 * the text of the Protocol key itself. The embedded builder keeps one key in a string list that
 * belongs to its owner, so ParamsList must be set before that key is read or written or the
 * parameters are reset.
 */
#include "mysql/provider/MyConnectionString.h"

#include "mysql/provider/MyClasses.h"
#include "provider/NXAccessProps.h"
#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

using P = TConnectionStringParamPriority;

// The first %s takes the refused text and the second the joined value names. The range "0 to 6" is
// fixed text, so it has to change together with the seven names in MyProtocolTypeInfo.
constexpr const char* SUnknownProtocolValue =
    "'%s' names no transport; the Protocol key takes one of %s, or its number from 0 to 6";

// The highest TCP port number.
constexpr int32_t kMaxPort = 65535;

// Handled by the ODBC connection (a mapping rule for TIMESTAMP columns).
constexpr int32_t kMappingTimeStampAsVarChar = 1032;

// The server parameters that name directories.
constexpr const char* kDirParams[] = {"--basedir", "--tmpdir", "--datadir", "--character-sets-dir",
                                      "--log-bin", "--log-bin-index"};

// The embedded server's defaults, which are not written back.
constexpr const char* kDefaultServerParams = "--basedir=.;--datadir=data";

// One instance of this template exists for each builder class. All share one signature, so the
// class records below can store them as plain function addresses.
template <class T>
std::unique_ptr<TConnectionStringBuilder> CreateBuilder(const TGetConnectionStringParamMethod& getProc,
                                                        const TSetConnectionStringParamMethod& setProc) {
  return std::make_unique<T>(getProc, setProc);
}

const TConnectionStringBuilderClassRec kMyBuilderClass{
    "TMyConnectionStringBuilder", &CreateBuilder<TMyConnectionStringBuilder>};
const TConnectionStringBuilderClassRec kMyEmbBuilderClass{
    "TMyEmbConnectionStringBuilder", &CreateBuilder<TMyEmbConnectionStringBuilder>};

}  // namespace

// A name's place in the list is its ordinal, so mpSSL is 4; a new name in the middle would
// renumber those after it. The local static is built on the first call, and its address stays
// valid for the builders that pass it to AddParam.
const TEnumTypeInfo& MyProtocolTypeInfo() {
  static const TEnumTypeInfo info{
      "TMyProtocol", {"mpDefault", "mpTCP", "mpPipe", "mpMemory", "mpSSL", "mpHttp", "mpSSLHttp"}};
  return info;
}

// Here too the ordinal is the place in the list: ivIPv4 is 0, the default given to the "IP
// Version" key.
const TEnumTypeInfo& IPVersionTypeInfo() {
  static const TEnumTypeInfo info{"TIPVersion", {"ivIPv4", "ivIPv6", "ivIPBoth"}};
  return info;
}

void TCustomMyConnectionStringBuilder::InitParams() {
  TNXConnectionStringBuilder::InitParams();
  AddParam(P::ppNormal, "User ID", {"UserID", "UID", "User", "User Name", "UserName"}, prUsername,
           varString, Variant(""));
  AddParam(P::ppNormal, "Password", {"PWD"}, prPassword, varString, Variant(""));
  AddParam(P::ppNormal, "Connection Timeout",
           {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"}, prConnectionTimeout,
           varInteger, Variant(15));
  // Zero is inside the range; negative timeouts are not.
  SetParamRange(prConnectionTimeout, 0, INT32_MAX);
  AddParam(P::ppNormal, "Use Unicode", {"UseUnicode"}, prUseUnicode, varBoolean, Variant(false));
  AddParam(P::ppNormal, "Character Set", {"CharacterSet", "Charset"}, prCharset, varString,
           Variant(""));
}

bool TCustomMyConnectionStringBuilder::HasFixedParams() const { return true; }

TConnectionStringBuilderClass TMyConnectionStringBuilder::ClassInfo() { return &kMyBuilderClass; }

void TMyConnectionStringBuilder::InitParams() {
  TCustomMyConnectionStringBuilder::InitParams();
  const Variant empty("");
  const Variant no(false);
  // "Data Source" means the host in this builder, with the database under a key of its own. In the
  // embedded builder the same key names the database.
  AddParam(P::ppNormal, "Data Source", {"Host", "Server", "ServerName"}, prServer, varString, empty);
  AddParam(P::ppNormal, "Database", {}, prDatabase, varString, empty);
  AddParam(P::ppNormal, "Port", {}, prPort, varInteger, Variant(3306));
  // The range starts at 1 because this port has a real default, 3306, and needs no value for "not
  // set". The SSH port follows the same rule with 22.
  SetParamRange(prPort, 1, kMaxPort);
  AddParam(P::ppNormal, "Compress", {}, prCompress, varBoolean, no);
  // The default 0 is the ordinal of mpDefault, the first name in the type info.
  AddParam(P::ppNormal, "Protocol", {}, prProtocol, varEnum, Variant(0), &MyProtocolTypeInfo());
  AddParam(P::ppNormal, "IP Version", {"IPVersion"}, prIPVersion, varEnum, Variant(0),
           &IPVersionTypeInfo());
  AddParam(P::ppNormal, "Interactive", {}, prInteractive, varBoolean, no);
  AddParam(P::ppNormal, "Allow Public Key Retrieval", {}, prAllowPublicKeyRetrieval, varBoolean, no);
  AddParam(P::ppNormal, "Use SSL", {"UseSSL"}, prUseSSL, varBoolean, no);
  AddParam(P::ppNormal, "SSL CA Cert", {"SSL CACert"}, prSSLCA, varString, empty);
  AddParam(P::ppNormal, "SSL Cert", {}, prSSLCert, varString, empty);
  AddParam(P::ppNormal, "SSL Key", {}, prSSLKey, varString, empty);
  AddParam(P::ppNormal, "Ignore Server Certificate Validity", {"SSLIgnoreServerCertificateValidity"},
           prSSLIgnoreServerCertificateValidity, varBoolean, no);
  AddParam(P::ppNormal, "Ignore Server Certificate Constraints",
           {"SSLIgnoreServerCertificateConstraints"}, prSSLIgnoreServerCertificateConstraints,
           varBoolean, no);
  AddParam(P::ppNormal, "Trust Server Certificate", {"SSLTrustServerCertificate"},
           prSSLTrustServerCertificate, varBoolean, no);
  AddParam(P::ppNormal, "Ignore Server Certificate Insecurity",
           {"SSLIgnoreServerCertificateInsecurity"}, prSSLIgnoreServerCertificateInsecurity,
           varBoolean, no);
  AddParam(P::ppNormal, "Use Http", {"UseHttp"}, prUseHttp, varBoolean, no);
  AddParam(P::ppNormal, "Http Url", {}, prHttpUrl, varString, empty);
  AddParam(P::ppNormal, "Http User Name", {"Http Username"}, prHttpUsername, varString, empty);
  AddParam(P::ppNormal, "Http Password", {}, prHttpPassword, varString, empty);
  AddParam(P::ppNormal, "Http Trust Server Certificate", {"HttpTrustServerCertificate"},
           prHttpTrustServerCertificate, varBoolean, no);
  AddParam(P::ppNormal, "Proxy Host Name", {"Proxy Hostname"}, prProxyHostname, varString, empty);
  AddParam(P::ppNormal, "Proxy Port", {}, prProxyPort, varInteger, Variant(0));
  // 0, the default, names no port: it stays accepted.
  SetParamRange(prProxyPort, 0, kMaxPort);
  AddParam(P::ppNormal, "Proxy User Name", {"Proxy Username"}, prProxyUsername, varString, empty);
  AddParam(P::ppNormal, "Proxy Password", {}, prProxyPassword, varString, empty);
  AddParam(P::ppNormal, "Use SSH", {"UseSSH"}, prUseSSH, varBoolean, no);
  AddParam(P::ppNormal, "SSH Host name", {"SSH Hostname"}, prSSHHostname, varString, empty);
  AddParam(P::ppNormal, "SSH Port", {}, prSSHPort, varInteger, Variant(22));
  SetParamRange(prSSHPort, 1, kMaxPort);
  AddParam(P::ppNormal, "SSH User Name", {"SSH Username"}, prSSHUsername, varString, empty);
  AddParam(P::ppNormal, "SSH Password", {}, prSSHPassword, varString, empty);
  AddParam(P::ppNormal, "SSH Client Key", {"SSH ClientKey"}, prSSHClientKey, varString, empty);
  AddParam(P::ppNormal, "SSH Client Key Password", {"SSH ClientKeyPassword"},
           prSSHClientKeyPassword, varString, empty);
  AddParam(P::ppNormal, "SSH Server Key", {"SSH ServerKey"}, prSSHServerKey, varString, empty);
  AddParam(P::ppNormal, "SSH Storage Path", {"SSH StoragePath", "SSHStoragePath"},
           prSSHStoragePath, varString, empty);
  AddParam(P::ppNormal, "Mapping TimeStamp as VarChar", {"MappingTimeStampAsVarChar"},
           kMappingTimeStampAsVarChar, varBoolean, no);
  // A client key's pass phrase is as secret as a password.
  SetParamSecret(prSSHClientKeyPassword, true);
}

// Other keys, and an empty Protocol value, take the base conversion. Otherwise the text is tried
// as a name first and as a number second, and the answer is always an ordinal. "mpSSL" gives 4 by
// its name and "4" gives the same by its number, while "7" is not below the count of seven names
// and ends in the exception.
Variant TMyConnectionStringBuilder::ConvertStrToVar(const TConnectionStringParam& param,
                                                    const AnsiString& text) {
  if (param.Code != prProtocol || text.empty())
    return TCustomMyConnectionStringBuilder::ConvertStrToVar(param, text);
  const TEnumTypeInfo& info = MyProtocolTypeInfo();
  int ordinal = param.GetEnumValue(&info, text);
  int32_t number = -1;
  if (ordinal < 0 && TryStrToInt(text, number) && number >= 0 &&
      number < static_cast<int32_t>(info.Names.size()))
    ordinal = number;
  if (ordinal < 0) {
    AnsiString names;
    // The list is built from the type info, so the message names exactly the values the lookup
    // knows.
    for (const AnsiString& n : info.Names) names += (names.empty() ? "" : ", ") + n;
    throw Exception(Format(SUnknownProtocolValue, {text, names}));
  }
  return Variant(ordinal);
}

TMyEmbConnectionStringBuilder::TMyEmbConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc)
    : TCustomMyConnectionStringBuilder(getProc, setProc) {}

TConnectionStringBuilderClass TMyEmbConnectionStringBuilder::ClassInfo() {
  return &kMyEmbBuilderClass;
}

void TMyEmbConnectionStringBuilder::InitParams() {
  TCustomMyConnectionStringBuilder::InitParams();
  // "Database" is only another spelling of "Data Source" here, as there is no host to name.
  AddParam(P::ppNormal, "Data Source", {"Database"}, prDatabase, varString, Variant(""));
  AddParam(P::ppNormal, "Server Parameters", {"Params"}, prEmbServerParams, varString, Variant(""));
}

// The owner is asked again on each call, so no list pointer is kept between calls. A callback that
// is not set and one that yields null fail in the same way, and callers need no null check.
TStringList& TMyEmbConnectionStringBuilder::Params() {
  TStringList* list = ParamsList ? ParamsList() : nullptr;
  if (list == nullptr) throw EAssertionFailed("Server parameter list is not set (MyConnectionString)");
  return *list;
}

// Only "Server Parameters" is handled here; its entries are joined with ";" in list order.
Variant TMyEmbConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  if (param.Code != prEmbServerParams) return TCustomMyConnectionStringBuilder::GetParamValue(param);
  const TStringList& list = Params();
  AnsiString joined;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) joined += ';';
    joined += list.Strings(i);
  }
  // The comparison is on the whole joined text. "--basedir=." followed by "--datadir=data" answers
  // an empty value, but the same two entries in the other order, or with a third one added, are
  // given in full.
  if (joined == kDefaultServerParams) return Variant("");
  // Written in quotes by the builder, as any value holding ";" or "=".
  return Variant(joined);
}

// A new value for "Server Parameters" replaces the whole list instead of merging with it. Each
// parsed pair is stored as one "name=value" entry, in the order of the text, which is the form
// GetParamValue joins again.
void TMyEmbConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param,
                                                  const Variant& value) {
  if (param.Code != prEmbServerParams) {
    TCustomMyConnectionStringBuilder::SetParamValue(param, value);
    return;
  }
  TStringList& list = Params();
  list.Clear();
  std::unique_ptr<TStrValueStringList> pairs = Parse(value.AsAnsiString(), false);
  for (int32_t i = 0; i < pairs->GetCount(); ++i) {
    const AnsiString& name = pairs->GetKey(i);
    list.Add(name + "=" + pairs->GetValue(i));
    // The entry is already in the list at this point, because CheckDirParam receives the list and
    // the name, not the value. The names in kDirParams differ from each other, so it runs at most
    // once for an entry.
    for (const char* dir : kDirParams)
      if (valuetext::SameTextAscii(name, dir)) CheckDirParam(list, name);
  }
}

// The list is cleared before the two directories are set, so clearing cannot remove anything the
// setter stores there. Both values repeat those in kDefaultServerParams and must be kept in step
// with it, or GetParamValue would no longer recognise the defaults.
void TMyEmbConnectionStringBuilder::ResetParams() {
  TCustomMyConnectionStringBuilder::ResetParams();
  Params().Clear();
  // The setter is called directly because the InitParams methods here declare no key for these two
  // codes.
  FOnSetParamValue(prEmbBaseDir, Variant("."));
  FOnSetParamValue(prEmbDataDir, Variant("data"));
}

}  // namespace ombrix
