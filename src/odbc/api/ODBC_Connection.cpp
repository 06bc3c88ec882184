#include "odbc/api/ODBC_Connection.h"

#include "odbc/api/ODBC_Common.h"
#include "runtime/NXConvert.h"
#include "runtime/NXTypes.h"

namespace ombrix {

namespace {

const char SInvalidODBCVersion[] = "Invalid ODBC version";
const char SUnsupportedIsolation[] = "Internal error: unsupported transaction isolation level";
const char SConfigLibraryNotInstaller[] =
    "ConfigLibrary must name an ODBC installer library (libodbcinst.so.2 or libiodbcinst.so.2)";
// Raised where the provider connection would be opened.
const char16_t SNoConnectionLayer[] =
    u"This driver library contains no MySQL connection layer; no connection can be opened";

Variant BoolText(bool v) { return Variant(v ? "True" : "False"); }

}  // namespace

bool VariantAsBool(const Variant& v, bool defaultValue) {
  if (v.VarType() == varBoolean) return v.AsBoolean();
  if (v.IsText()) {
    AnsiString t = v.AsAnsiString();
    if (SameTextNoCase(t, "true")) return true;
    if (SameTextNoCase(t, "false")) return false;
    int32_t n;
    if (TryStrToInt(t, n)) return n != 0;
    return defaultValue;
  }
  if (v.IsEmptyOrNull()) return defaultValue;
  try {
    return v.AsInteger() != 0;
  } catch (...) {
    return defaultValue;
  }
}

TNXIsolationLevel GetNXIsolationLevel(int32_t value) {
  switch (value) {
    case SQL_TXN_READ_UNCOMMITTED: return TNXIsolationLevel::ilReadUnCommitted;
    case SQL_TXN_READ_COMMITTED: return TNXIsolationLevel::ilReadCommitted;
    case SQL_TXN_REPEATABLE_READ: return TNXIsolationLevel::ilRepeatableRead;
    case SQL_TXN_SERIALIZABLE: return TNXIsolationLevel::ilIsolated;
    default: throw Exception(SUnsupportedIsolation);
  }
}

std::shared_ptr<TODBCConnection> TODBCConnectionClass::Create(THandleRef owner) const {
  return TODBCObject::NewHandle<TODBCConnection>(std::move(owner));
}

const TODBCConnectionClass& BaseConnectionClass() {
  static const TODBCConnectionClass cls;
  return cls;
}

TODBCConnection::TODBCConnection(THandleRef owner)
    : TODBCObject(THandleType::htConnection, std::move(owner)) {
  // The provider's defaults: connect timeout 15 seconds.
  FInternalProps[prConnectionTimeout] = Variant(15);
}

TODBCConnection::~TODBCConnection() = default;

TODBCEnvironment* TODBCConnection::Environment() const {
  TODBCObject* o = Owner();
  return o && o->HandleType() == THandleType::htEnvironment ? static_cast<TODBCEnvironment*>(o)
                                                             : nullptr;
}

int32_t TODBCConnection::GetEffectiveODBCVersion() const {
  int32_t behavior = ODBCBehavior();
  if (behavior != 0) return behavior;
  return Owner() ? Owner()->EffectiveODBCVersion() : 0;
}

// ---------------------------------------------------------------- provider

WideString TODBCConnection::GetServer() const {
  Variant v = GetInternalProp(prServer);
  return v.IsText() ? Utf8ToWide(v.AsAnsiString()) : WideString();
}

void TODBCConnection::OpenConnection() { throw ENXError(0, WideString(SNoConnectionLayer)); }

void TODBCConnection::CloseConnection() {
  FInfoOrder.Reset();
  FreeChildren();
}

Variant TODBCConnection::GetInternalProp(int32_t code) const {
  auto it = FInternalProps.find(code);
  return it == FInternalProps.end() ? Variant::Null() : it->second;
}

void TODBCConnection::SetInternalProp(int32_t code, const Variant& value) {
  FInternalProps[code] = value;
}

// ---------------------------------------------------------------- keys

std::unique_ptr<TODBCConnectionStringBuilder> TODBCConnection::CreateConnectionStringBuilder() {
  return std::make_unique<TODBCConnectionStringBuilder>(
      [this](int32_t code) { return GetConnectProperty(code); },
      [this](int32_t code, const Variant& v) { SetConnectProperty(code, v); },
      [this](int32_t code, Variant& v) { GetInternalOption(code, v); });
}

TODBCConnectionStringBuilder& TODBCConnection::StringBuilder() {
  if (!FStringBuilder) {
    FStringBuilder = CreateConnectionStringBuilder();
    if (const TConnectionStringParam* p = FStringBuilder->FindParamByCode(prConnectionTimeout))
      if (!p->DefaultValue.IsEmptyOrNull()) FLoginTimeout = p->DefaultValue.AsInteger();
  }
  return *FStringBuilder;
}

AnsiString TODBCConnection::GetConnectionString() { return StringBuilder().GetConnectionString(); }

void TODBCConnection::SetConnectionString(const AnsiString& text) {
  TODBCConnectionStringBuilder& b = StringBuilder();
  if (text == b.GetConnectionString()) return;
  CloseConnection();
  FConnectType = TConnectType::ctDriver;
  b.SetConnectionString(text);
  if (b.HasUnknownParams()) AddError(TSQLState::ss01S00);
}

Variant TODBCConnection::GetConnectProperty(int32_t code) {
  switch (code) {
    case prQueryTimeout: return Variant(static_cast<int>(FQueryTimeout));
    case prDriver: return Variant(FDriver);
    case prDSN: return Variant(FDSN);
    case prFileDSN: return Variant(FFileDSN);
    case prSaveFile: return Variant(FSaveFile);
    case prSpare10005: return Variant(FSpare10005);
    case prDescription: return Variant("");
    case prReadOnlyConnection: return Variant(FReadOnly);
    case prAllowNullStringsInMetadata: return BoolText(FAllowNullStringsInMetadata);
    case prEmptyStringsAsNullInMetadata: return BoolText(FEmptyStringsAsNullInMetadata);
    case prSpare10011: return BoolText(FSpare10011);
    case prRegionalNumberSettings: return BoolText(FRegionalNumberSettings);
    case prRegionalDateTimeSettings: return BoolText(FRegionalDateTimeSettings);
    case prScrollableFetchRows: return Variant(IntToStr(FScrollableFetchRows));
    case prStringTypes: return Variant(static_cast<int>(FStringTypes));
    case prODBCBehavior: return Variant(static_cast<int>(ODBCBehavior()));
    case prConfigLibrary: {
      TODBCEnvironment* env = Environment();
      return Variant(env ? env->DSN().LibraryName() : AnsiString());
    }
    default: return GetInternalProp(code);
  }
}

void TODBCConnection::SetConnectProperty(int32_t code, const Variant& value) {
  auto text = [&] { return value.IsEmptyOrNull() ? AnsiString() : value.AsAnsiString(); };
  switch (code) {
    case prQueryTimeout: FQueryTimeout = static_cast<uint32_t>(value.AsInteger()); break;
    case prDriver:
      FDriver = text();
      if (!FDriver.empty()) FConnectType = TConnectType::ctDriver;
      break;
    case prDSN:
      FDSN = text();
      if (!FDSN.empty()) FConnectType = TConnectType::ctDSN;
      break;
    case prFileDSN:
      FFileDSN = text();
      if (!FFileDSN.empty()) FConnectType = TConnectType::ctFileDSN;
      break;
    case prSaveFile:
      FSaveFile = text();
      if (!FSaveFile.empty()) FConnectType = TConnectType::ctSaveFile;
      break;
    case prSpare10005: FSpare10005 = text(); break;
    case prDescription: break;
    case prReadOnlyConnection: FReadOnly = VariantAsBool(value, false); break;
    case prAllowNullStringsInMetadata: FAllowNullStringsInMetadata = VariantAsBool(value, true); break;
    case prEmptyStringsAsNullInMetadata:
      FEmptyStringsAsNullInMetadata = VariantAsBool(value, false);
      break;
    case prSpare10011: FSpare10011 = VariantAsBool(value, true); break;
    case prRegionalNumberSettings: FRegionalNumberSettings = VariantAsBool(value, false); break;
    case prRegionalDateTimeSettings: FRegionalDateTimeSettings = VariantAsBool(value, false); break;
    case prScrollableFetchRows: break;
    case prStringTypes: {
      int v = value.AsInteger();
      if (v < 0 || v > 2) throw Exception("Could not convert into enumeration");
      FStringTypes = static_cast<TStringTypesMode>(v);
      break;
    }
    case prODBCBehavior: {
      int v = value.AsInteger();
      if (v != 0 && v != 2 && v != 3) throw Exception(SInvalidODBCVersion);
      SetODBCBehavior(v);
      break;
    }
    case prConfigLibrary: {
      AnsiString name = text();
      if (name.empty()) break;
      // Only one of the installer libraries may be named: a connection string
      // never makes the driver load a library of its choosing.
      if (!TODBCDSN::IsInstallerLibraryName(name)) throw Exception(SConfigLibraryNotInstaller);
      TODBCEnvironment* env = Environment();
      if (env && !env->DSN().GetLibraryHandle()) env->DSN().SetLibraryName(name);
      break;
    }
    default: SetInternalProp(code, value);
  }
}

void TODBCConnection::GetInternalOption(int32_t code, Variant& value) {
  switch (code) {
    case prConnectionTimeout: value = Variant(FLoginTimeout); break;
    case prDatabase:
      if (SupportsCatalogs()) value = Variant(FPendingCatalog);
      break;
    case prReadOnly:
    case prReadOnlyConnection:
      if (ReadOnlySupported() && FAccessMode == 1) value = Variant(true);
      break;
    default: break;
  }
}

WideString TODBCConnection::GetUserName() {
  Variant v = GetInternalProp(prUsername);
  return v.IsText() ? Utf8ToWide(v.AsAnsiString()) : WideString();
}

// ---------------------------------------------------------------- attributes

void TODBCConnection::SetAccessMode(int32_t v) {
  if (!ReadOnlySupported()) return;
  FAccessMode = v;
  FReadOnly = v == 1;
}

int32_t TODBCConnection::GetLoginTimeout() const {
  Variant v = GetInternalProp(prConnectionTimeout);
  return v.IsEmptyOrNull() ? 0 : v.AsInteger();
}

void TODBCConnection::SetLoginTimeout(int32_t seconds) {
  FLoginTimeout = seconds;
  SetInternalProp(prConnectionTimeout, Variant(seconds));
}

AnsiString TODBCConnection::GetCatalog() const {
  Variant v = GetInternalProp(prDatabase);
  return v.IsEmptyOrNull() ? AnsiString() : v.AsAnsiString();
}

void TODBCConnection::SetCatalog(const AnsiString& name) {
  if (GetCatalog() != name) SetInternalProp(prDatabase, Variant(name));
}

void TODBCConnection::SetCurrentCatalog(const AnsiString& name) {
  if (SupportsCatalogs()) SetCatalog(name);
}

// ---------------------------------------------------------------- transactions

void TODBCConnection::Commit() {}
void TODBCConnection::Rollback() {}

void TODBCConnection::SetAutoCommit(bool on) {
  if (on == FAutoCommit) return;
  if (on && InTransaction()) Commit();
  FAutoCommit = on;
}

void TODBCConnection::SetTxnIsolation(int32_t value) {
  TNXIsolationLevel level = GetNXIsolationLevel(value);
  FTxnIsolation = value;
  ApplyIsolationLevel(level);
}

}  // namespace ombrix
