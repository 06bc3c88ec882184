/*
 * Implements the connection handle on top of a provider connection object that is made on first
 * use. Connection string keys and ODBC attributes arrive through the property methods, which hold
 * some values on the handle and pass the others to the provider. OpenConnection remembers the
 * settings it started with, connects, and prepares the format settings; ResetConnection later
 * returns to those remembered values. Transactions run either through explicit start calls or
 * through a pending mark kept in the provider property prSpare5. Closing frees the child handles
 * before the provider disconnects, and that order matters because they hold parts of it.
 */
#include "odbc/api/ODBC_Connection.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "conversion/NXDataTypeMap.h"

#include "odbc/api/ODBC_Common.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXMetaData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXTypes.h"

namespace ombrix {

namespace {

const char SInvalidODBCVersion[] = "Invalid ODBC version";
// The text above, then the value and the list (as every key with a fixed list).
const char SInvalidODBCVersionValue[] = "%s: %d is not one of 0, 2, 3";
const char SUnknownKeyIgnored[] =
    "Invalid connection string attribute: %s is no key of this driver and was ignored";
// A part without "=" is not named: it is mostly the rest of a value cut at
// a ";" (a password's, say).
const char SPartWithoutValueIgnored[] =
    "Invalid connection string attribute: text without \"=\" after the key %s was ignored (a value that "
    "holds \";\" goes in braces: %s={...})";
const char SPartWithoutValueAtStart[] = "Invalid connection string attribute: text without \"=\" was ignored";
const char SUnsupportedIsolation[] = "Internal error: unsupported transaction isolation level";
const char SCollationSQLNotOverridden[] =
    "The GetDefaultCollationSQL function must be overridden (ODBC_Connection)";
const char SConfigLibraryNotInstaller[] =
    "ConfigLibrary must name an ODBC installer library (libodbcinst.so.2 or libiodbcinst.so.2)";
// Raised where the provider connection would be opened.
const char16_t SNoConnectionLayer[] =
    u"This driver library contains no MySQL connection layer; no connection can be opened";

// Yields the words True and False as text, not a boolean variant; VariantAsBool reads both forms
// back.
Variant BoolText(bool v) { return Variant(v ? "True" : "False"); }

// The internal connection of a connection class without a provider: it keeps
// every property it is given and refuses to connect.
class TStandInConnection final : public TNXConnection {
public:
  ~TStandInConnection() override = default;
  const TNXCommandClass* GetCommandClass() override { return nullptr; }
  const TNXRecordSetClass* GetRecordSetClass() override { return nullptr; }
  const TNXTransactionClass* GetTransactionClass() override;
  void Connect(const AnsiString&) override { throw ENXError(0, WideString(SNoConnectionLayer)); }
  void Disconnect() override { FConnected = false; }
  // User name, password and server also go to the base class, because GetProp asks the base class
  // for these three and not the map.
  bool SetProp(int32_t id, const Variant& value) override {
    FProps[id] = value;
    if (id == prUsername || id == prPassword || id == prServer) TNXConnection::SetProp(id, value);
    return true;
  }
  // A property that was not set before reads as Null and still counts as answered. GetCatalog and
  // GetLoginTimeout rely on this and turn Null into an empty name or 0.
  bool GetProp(int32_t id, Variant& value) override {
    if (id == prUsername || id == prPassword || id == prServer) return TNXConnection::GetProp(id, value);
    auto it = FProps.find(id);
    value = it == FProps.end() ? Variant::Null() : it->second;
    return true;
  }

private:
  std::map<int32_t, Variant> FProps;
};

// Its transaction never starts: the stand-in never runs a statement.
class TStandInTransactionClass final : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "TStandInTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override { return std::make_unique<TNXTransaction>(); }
};

// Defined outside the class body because it needs the transaction class declared after it. The
// single static instance outlives the connections that receive its address.
const TNXTransactionClass* TStandInConnection::GetTransactionClass() {
  static const TStandInTransactionClass cls;
  return &cls;
}

class TStandInConnectionClass final : public TNXConnectionClass {
public:
  const char* ClassName() const override { return "TStandInConnection"; }
  std::unique_ptr<TNXConnection> Create() const override { return std::make_unique<TStandInConnection>(); }
};

}  // namespace

const TNXConnectionClass& StandInConnectionClass() {
  static const TStandInConnectionClass cls;
  return cls;
}

// Reads a flag from a boolean, a text or a number. "TRUE" gives true, "0" gives false and "2"
// gives true, while "yes" is neither a known word nor an integer and gives the default. Empty and
// Null also give the default.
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
  // A value that cannot be converted to an integer counts as unreadable and gives the default; the
  // conversion error does not reach the caller.
  try {
    return v.AsInteger() != 0;
  } catch (...) {
    return defaultValue;
  }
}

// Maps one ODBC isolation constant to the provider's level. Zero or several constants combined
// match no case and throw, so callers can use this as a check before they store a value.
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
    : TODBCObject(THandleType::htConnection, std::move(owner)), FFormatSettings(FormatSettings()) {}

TODBCConnection::~TODBCConnection() {
  // Statements and descriptors hold parts of the internal connection: they go
  // first. The internal connection disconnects itself when freed.
  try {
    // An exception must not leave a destructor, so a failure while freeing the children is dropped
    // and the catalog object and provider connection are still released.
    FreeChildren();
  } catch (...) {
  }
  FMetaData.reset();
  FInternal.reset();
}

namespace {
// The catalog class of a connection class that names none.
class TNoMetaDataClass final : public TODBCMetaDataClass {
public:
  std::shared_ptr<TODBCMetaData> Create(TODBCConnection&) const override {
    // Throws when the catalog object is first asked for, not when the connection is made, so a
    // connection class without a catalog class still works for everything else.
    throw EAssertionFailed("The connection class names no catalog class (ODBC_Connection)");
  }
};
}  // namespace

const TODBCMetaDataClass& TODBCConnection::MetaDataClass() const {
  static const TNoMetaDataClass cls;
  return cls;
}

TODBCMetaData& TODBCConnection::MetaData() {
  // The lock keeps two threads from both creating the catalog object. If Create throws, the
  // pointer stays empty and the next call tries again.
  std::lock_guard<std::mutex> guard(FMetaDataLock);
  if (!FMetaData) FMetaData = MetaDataClass().Create(*this);
  return *FMetaData;
}

// Gives null when the handle has no owner or its owner is not an environment; callers such as the
// ConfigLibrary key test for that.
TODBCEnvironment* TODBCConnection::Environment() const {
  TODBCObject* o = Owner();
  return o && o->HandleType() == THandleType::htEnvironment ? static_cast<TODBCEnvironment*>(o)
                                                             : nullptr;
}

// A behavior set on the connection wins over the environment's version. With behavior 2 under an
// environment of version 3 the answer is 2; with behavior 0 it is 3. Without an owner it is 0.
int32_t TODBCConnection::GetEffectiveODBCVersion() const {
  int32_t behavior = ODBCBehavior();
  if (behavior != 0) return behavior;
  return Owner() ? Owner()->EffectiveODBCVersion() : 0;
}

// ---------------------------------------------------------------- provider

const TNXConnectionClass& TODBCConnection::InternalConnectionClass() const {
  return StandInConnectionClass();
}

// Makes the provider connection on first use, so a mere read through this method can create it.
// Code that must not create one, such as GetConnected and CloseConnection, tests FInternal
// instead.
TNXConnection& TODBCConnection::Internal() {
  if (!FInternal) {
    auto internal = InternalConnectionClass().Create();
    // This is the mark that ImplicitTransactionPending reads: a new connection starts with no
    // implicit transaction open. The properties are set before the object moves into FInternal, so
    // a failure here leaves no half-prepared connection behind.
    internal->SetProp(prSpare5, Variant(true));
    internal->SetProp(prConnectionTimeout, Variant(static_cast<int32_t>(GetDefaultConnectionTimeout())));
    FInternal = std::move(internal);
  }
  return *FInternal;
}

bool TODBCConnection::GetConnected() const { return FInternal && FInternal->GetConnected(); }

// Adds a record to this handle's diagnostics and does not throw, so the caller still has to return
// the error itself. SQLSTATE 08S01 is the standard code for a communication link failure.
void TODBCConnection::PostLinkLost() {
  TODBCError record;
  record.SQLState = TSQLState::ss08S01;
  // The loss was found before this call (by an earlier call, or by a check
  // of the connection): this call ran nothing on the server.
  record.Message = u"The connection to the server was lost before this call, which ran nothing: disconnect and "
                   u"connect again (" + Internal().GetLinkLostReason() + u")";
  record.NativeError = GoneAwayNativeError();
  InsertRecord(std::move(record));
}

WideString TODBCConnection::GetServer() { return Internal().GetServer(); }

void TODBCConnection::OpenConnection() {
  // Both values are taken before connecting, when they still hold what the keys and attributes
  // asked for. The catalog is read after connecting, so it reflects what the provider reports for
  // the open session. ResetConnection goes back to these three.
  FConnectReadOnly = FReadOnly;
  FConnectQueryTimeout = FQueryTimeout;
  Internal().Connect(AnsiString());
  FConnectCatalog = GetCatalog();
  // Runs after a successful connect, when the regional flags from the connection string are in
  // place. If Connect throws, the format settings stay as they were.
  ApplyFormatSettings();
  AfterConnect();
}

void TODBCConnection::ApplyFormatSettings() {
  const TFormatSettings& driver = DriverFormatSettings();
  // Written in place: the settings are copied once, not built aside first.
  TFormatSettings& fs = FFormatSettings;
  // Starts from the general format settings and then replaces the number group and the date and
  // time group with the driver's own, unless the matching regional flag is on. With only regional
  // numbers on, for example, the decimal separator stays regional while the date formats come from
  // the driver.
  fs = FormatSettings();
  if (!FRegionalNumberSettings) {
    fs.DecimalSeparator = driver.DecimalSeparator;
    fs.ThousandSeparator = driver.ThousandSeparator;
  }
  if (!FRegionalDateTimeSettings) {
    fs.DateSeparator = driver.DateSeparator;
    fs.TimeSeparator = driver.TimeSeparator;
    fs.ShortDateFormat = driver.ShortDateFormat;
    fs.LongDateFormat = driver.LongDateFormat;
    fs.TimeAMString = driver.TimeAMString;
    fs.TimePMString = driver.TimePMString;
    fs.ShortTimeFormat = driver.ShortTimeFormat;
    fs.LongTimeFormat = driver.LongTimeFormat;
    std::copy(std::begin(driver.ShortMonthNames), std::end(driver.ShortMonthNames), fs.ShortMonthNames);
    std::copy(std::begin(driver.LongMonthNames), std::end(driver.LongMonthNames), fs.LongMonthNames);
    std::copy(std::begin(driver.ShortDayNames), std::end(driver.ShortDayNames), fs.ShortDayNames);
    std::copy(std::begin(driver.LongDayNames), std::end(driver.LongDayNames), fs.LongDayNames);
  }
}

void TODBCConnection::AfterConnect() {
  // Rules exist only where the connection added them; a provider's rules
  // object is not made just to be cleared.
  if (FInternal && FMappingRulesAdded) FInternal->GetDataTypeMap()->Clear();
  FMappingRulesAdded = false;
}

void TODBCConnection::AddMappingRule(uint16_t dbType, uint16_t fieldType) {
  // Marked before the rule is added, so that AfterConnect clears the rules even if AddRule fails
  // partway. Reaching the map through Internal() may create the provider connection.
  FMappingRulesAdded = true;
  Internal().GetDataTypeMap()->AddRule("", dbType, -1, -1, -1, -1, fieldType, -1, -1, false, "");
}

// Ends the session but keeps the provider object and its properties, so the same handle can
// connect again. The cached collation name is dropped because the next server may have another
// one.
void TODBCConnection::CloseConnection() {
  FInfoOrder.Reset();
  FCollationCache.clear();
  std::exception_ptr failure;
  try {
    FreeChildren();
  } catch (...) {
    // The error is held back so that the disconnect still takes place, and is raised again
    // afterwards. Without this, one failing statement would leave the session open.
    failure = std::current_exception();
  }
  if (FInternal) FInternal->Disconnect();
  if (failure) std::rethrow_exception(failure);
}

// The result of GetProp is not examined: a property the provider does not fill in comes back as an
// empty variant, which callers must expect.
Variant TODBCConnection::GetInternalProp(int32_t code) {
  Variant v;
  Internal().GetProp(code, v);
  return v;
}

void TODBCConnection::SetInternalProp(int32_t code, const Variant& value) {
  Internal().SetProp(code, value);
}

// Returns one value from the first row, with columns counted from 1. No record set, no row, a
// column outside the range and a null value all give Null, so the caller cannot tell these cases
// apart. A failing query throws.
Variant TODBCConnection::QueryValue(const AnsiString& sql, int32_t column) {
  Variant result = Variant::Null();
  TNXConnection& internal = Internal();
  std::unique_ptr<TNXRecordSet> rs = internal.OpenRecordSet(sql);
  if (!rs) return result;
  try {
    // The helper works on the record set and lives inside the try block, so it is destroyed before
    // the record set is given back, on the normal path and on the error path alike.
    TDataHelper row(rs.get());
    row.AllocBuffer();
    if (row.NextRecord() && column >= 1 && column <= rs->Fields().Count()) {
      Variant v = row.GetFieldValue(column);
      if (!v.IsEmptyOrNull()) result = v;
    }
  } catch (...) {
    internal.ReleaseRecordSet(rs);
    throw;
  }
  internal.ReleaseRecordSet(rs);
  return result;
}

AnsiString TODBCConnection::GetDefaultCollationSQL() const {
  // GetCollationName catches this, so a connection class without its own query reports an empty
  // collation name there.
  throw EAssertionFailed(SCollationSQLNotOverridden);
}

WideString TODBCConnection::GetCollationName() {
  // An empty cache means the name is not yet known. A query that fails or finds nothing is
  // therefore repeated on the next call, while a found name is kept until the connection closes.
  if (GetConnected() && FCollationCache.empty()) {
    try {
      AnsiString sql = GetDefaultCollationSQL();
      if (!sql.empty()) {
        Variant v = QueryValue(sql, 1);
        if (!v.IsEmptyOrNull()) FCollationCache = v.AsWideString();
      }
    } catch (...) {
      FCollationCache.clear();
    }
  }
  return FCollationCache;
}

WideString TODBCConnection::GetDbmsVersion() { return Utf8ToWide(Internal().GetServerVersion()); }

// ---------------------------------------------------------------- keys

std::unique_ptr<TODBCConnectionStringBuilder> TODBCConnection::CreateConnectionStringBuilder() {
  // Gives the builder a reader, a writer and a source of values set through attributes. The three
  // functions capture this connection by pointer, so the builder must not outlive it.
  return std::make_unique<TODBCConnectionStringBuilder>(
      [this](int32_t code) { return GetConnectProperty(code); },
      [this](int32_t code, const Variant& v) { SetConnectProperty(code, v); },
      [this](int32_t code, Variant& v) { GetInternalOption(code, v); });
}

TODBCConnectionStringBuilder& TODBCConnection::StringBuilder() {
  if (!FStringBuilder) {
    FStringBuilder = CreateConnectionStringBuilder();
    // The key's default, unless the application set SQL_ATTR_LOGIN_TIMEOUT
    // before (which then stands for the key's default).
    if (const TConnectionStringParam* p = FStringBuilder->FindParamByCode(prConnectionTimeout))
      if (!p->DefaultValue.IsEmptyOrNull() && !FLoginTimeoutSet) FLoginTimeout = p->DefaultValue.AsInteger();
  }
  return *FStringBuilder;
}

AnsiString TODBCConnection::GetConnectionString() { return StringBuilder().GetConnectionString(); }

void TODBCConnection::SetConnectionString(const AnsiString& text) {
  TODBCConnectionStringBuilder& b = StringBuilder();
  const AnsiString current = b.GetConnectionString();
  // The same text again leaves an open connection and its statements untouched. Different text
  // closes the connection first, even if the new keys are refused later.
  if (text == current) return;
  // An open connection's keys may read differently once it is closed (the
  // defaults that depend on the server); a closed one's stay as read.
  const bool wasConnected = GetConnected();
  CloseConnection();
  // The starting choice, set before the keys are applied: SetConnectProperty, the builder's
  // writer, picks another type when it receives a non-empty DSN, FileDSN or SaveFile.
  FConnectType = TConnectType::ctDriver;
  b.SetConnectionString(text, wasConnected ? b.GetConnectionString() : current);
  std::vector<AnsiString> refusedKeys;
  // A refusal is stored here and not thrown. The names it covers are collected so that the loop
  // below does not also report them as ignored.
  FKeyRefusal = b.KeyRefusal(text, &refusedKeys);
  // One warning for each key the driver does not know, naming it: a key
  // spelt for another driver (SSLMODE, DB) changes nothing here. The key
  // that refuses the connection is not ignored: its refusal says so.
  for (const AnsiString& name : b.UnknownParamNames())
    if (std::none_of(refusedKeys.begin(), refusedKeys.end(),
                     [&](const AnsiString& key) { return SameTextNoCase(TrimBlanks(name), TrimBlanks(key)); }))
      AddError(TSQLState::ss01S00, Utf8ToWide(Format(SUnknownKeyIgnored, {name})));
  for (const AnsiString& before : b.PartsWithoutValue())
    AddError(TSQLState::ss01S00, Utf8ToWide(before.empty() ? AnsiString(SPartWithoutValueAtStart)
                                                           : Format(SPartWithoutValueIgnored, {before, before})));
}

// Answers the keys held on the handle from its fields and asks the provider for the rest. The form
// differs by key: several flags come back as the words True and False, while prReadOnlyConnection
// gives a boolean and the enumerations give integers.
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
  // Null and empty values both become an empty string, so clearing a text key needs no special
  // case.
  auto text = [&] { return value.IsEmptyOrNull() ? AnsiString() : value.AsAnsiString(); };
  switch (code) {
    case prQueryTimeout: FQueryTimeout = static_cast<uint32_t>(value.AsInteger()); break;
    case prDriver:
      FDriver = text();
      // A non-empty value also selects how to connect, and the last one set wins: DSN followed by
      // FileDSN ends as ctFileDSN. An empty value clears the field but leaves the type alone.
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
    // The fallback for an unreadable value differs by key: true here and for prSpare10011, false
    // for the other flags in this switch.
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
      // The range is checked before the cast, because a cast to an enumeration accepts values that
      // name none of its members.
      if (v < 0 || v > 2) throw Exception("Could not convert into enumeration");
      FStringTypes = static_cast<TStringTypesMode>(v);
      break;
    }
    case prODBCBehavior: {
      int v = value.AsInteger();
      if (v != 0 && v != 2 && v != 3) throw Exception(Format(SInvalidODBCVersionValue, {SInvalidODBCVersion, v}));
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
      // The name counts only until the installer library is loaded; after that it is passed over
      // without an error. The environment is shared, so the choice applies to its other
      // connections too.
      if (env && !env->DSN().GetLibraryHandle()) env->DSN().SetLibraryName(name);
      break;
    }
    default: SetInternalProp(code, value);
  }
}

// Offers values set through attributes before connecting. Where the connection has nothing to add,
// value is left as the caller passed it, so callers must give it a meaningful content first.
// Read-only is reported only as true; another access mode leaves value unchanged.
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
  // Starts from the name given for the login and replaces it only when the server returns a
  // non-null name, since the server may know the user under a different one.
  WideString result = Internal().GetUsername();
  if (GetConnected()) {
    try {
      AnsiString sql = GetUserNameSQL();
      if (!sql.empty()) {
        Variant v = QueryValue(sql, 1);
        if (!v.IsEmptyOrNull()) result = v.AsWideString();
      }
    } catch (...) {
      // The user name as given stays the answer.
    }
  }
  return result;
}

// ---------------------------------------------------------------- attributes

void TODBCConnection::SetAccessMode(int32_t v) {
  // Without read-only support the request is dropped silently and both fields keep their values.
  // Otherwise mode 1 means read-only and any other mode means read-write.
  if (!ReadOnlySupported()) return;
  FAccessMode = v;
  FReadOnly = v == 1;
}

int32_t TODBCConnection::GetLoginTimeout() {
  Variant v = GetInternalProp(prConnectionTimeout);
  return v.IsEmptyOrNull() ? 0 : v.AsInteger();
}

void TODBCConnection::SetLoginTimeout(int32_t seconds) {
  // The value goes to three places: the field answers GetInternalOption, the flag stops the key's
  // default from replacing it in StringBuilder, and the property is what the provider and
  // GetLoginTimeout use.
  FLoginTimeout = seconds;
  FLoginTimeoutSet = true;
  SetInternalProp(prConnectionTimeout, Variant(seconds));
}

AnsiString TODBCConnection::GetCatalog() {
  Variant v = GetInternalProp(prDatabase);
  return v.IsEmptyOrNull() ? AnsiString() : v.AsAnsiString();
}

void TODBCConnection::SetCatalog(const AnsiString& name) {
  // Setting the catalog already in use is skipped, so the provider is not asked to change to the
  // database it has.
  if (GetCatalog() != name) SetInternalProp(prDatabase, Variant(name));
}

void TODBCConnection::SetCurrentCatalog(const AnsiString& name) {
  if (SupportsCatalogs()) SetCatalog(name);
}

// ---------------------------------------------------------------- transactions

bool TODBCConnection::ImplicitTransactionPending() {
  // A missing or unreadable mark counts as pending, meaning that no implicit transaction is open.
  return VariantAsBool(GetInternalProp(prSpare5), true);
}

void TODBCConnection::SetImplicitTransactionPending(bool value) {
  SetInternalProp(prSpare5, Variant(value));
}

bool TODBCConnection::InTransaction() {
  // With implicit transactions, a cleared mark alone means one is open, whatever the transaction
  // object says. A set mark, or a driver without implicit transactions, leaves the answer to the
  // transaction object.
  if (!UsesImplicitTransactions() || ImplicitTransactionPending())
    return Transaction().GetInTransaction();
  return true;
}

void TODBCConnection::StartTransaction() {
  TNXTransaction& t = Transaction();
  // A read-only transaction before leaves its mark on the transaction object.
  t.SetProp(prTransactionReadOnly, Variant(false));
  // Both properties are set before the start, so they apply to the transaction about to begin.
  t.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(GetNXIsolationLevel(FTxnIsolation))));
  t.StartTransaction();
}

bool TODBCConnection::StartTransactionIfNeeded() {
  // Returns true only when this call began the transaction. Read-only connections, autocommit and
  // a transaction already open need no start.
  if (IsReadOnly() || FAutoCommit || InTransaction()) return false;
  // No start call is made in this mode: clearing the mark is enough for InTransaction to answer
  // true until a commit or rollback sets it again.
  if (UsesImplicitTransactions())
    SetImplicitTransactionPending(false);
  else
    StartTransaction();
  return true;
}

void TODBCConnection::Commit() {
  Transaction().Commit();
  // Set only after the commit has succeeded. If it throws, the mark stays cleared and the
  // transaction still counts as open, so the caller can roll back.
  if (UsesImplicitTransactions()) SetImplicitTransactionPending(true);
}

void TODBCConnection::Rollback() {
  Transaction().Rollback();
  if (UsesImplicitTransactions()) SetImplicitTransactionPending(true);
}

void TODBCConnection::CommitRetaining() { Transaction().CommitRetaining(); }

void TODBCConnection::CommitRetainingIfNeeded() {
  if (UsesCommitRetaining() && FAutoCommit) CommitRetaining();
}

// In implicit mode this only restores the mark, without a rollback call to the provider; otherwise
// it is a full rollback.
void TODBCConnection::RollbackImplicitTransaction() {
  if (UsesImplicitTransactions())
    SetImplicitTransactionPending(true);
  else
    Rollback();
}

bool TODBCConnection::StartReadOnlyTransaction() {
  TNXTransaction& t = Transaction();
  // This mark stays on the transaction object after the transaction ends, so StartTransaction sets
  // it back to false for the next ordinary one.
  t.SetProp(prTransactionReadOnly, Variant(true));
  t.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(GetNXIsolationLevel(FTxnIsolation))));
  t.StartTransaction();
  return true;
}

void TODBCConnection::EndReadOnlyTransaction() { Rollback(); }

void TODBCConnection::SetAutoCommit(bool on) {
  if (on == FAutoCommit) return;
  // Turning autocommit on commits open work, as ODBC requires. The new mode is stored last, so if
  // the commit or ApplyAutoCommit throws, FAutoCommit still holds the old mode.
  if (on && InTransaction()) {
    if (UsesImplicitTransactions()) SetImplicitTransactionPending(true);
    Commit();
  }
  ApplyAutoCommit(on);
  FAutoCommit = on;
}

// Prepares the handle for its next user without closing it. Read-only and the query timeout return
// to the values OpenConnection saved, while the other attributes go back to fixed defaults.
void TODBCConnection::ResetConnection() {
  FInfoOrder.Reset();
  FAutoCommit = true;
  FTxnIsolation = SQL_TXN_READ_COMMITTED;
  FAccessMode = 0;
  FReadOnly = FConnectReadOnly;
  FMetadataID = false;
  FQueryTimeout = FConnectQueryTimeout;
  FConnectionTimeout = 0;
  // The database is changed back only on a live session: on a lost link the call could not
  // succeed.
  if (GetConnected() && !GetLinkLost()) {
    SetPendingCatalog(FConnectCatalog);
    // The session gives back the database it was given: the one the keys
    // named, whatever the last user chose.
    if (!FConnectCatalog.empty() && SupportsCatalogs()) SetInternalProp(prDatabase, Variant(FConnectCatalog));
  }
  // Also without a session: the next connect applies no setting of the last
  // user.
  ResetSession();
}

void TODBCConnection::SetTxnIsolation(int32_t value) {
  // Converted first, because an unsupported value throws here before anything has changed. The
  // stored constant is used again by StartTransaction and StartReadOnlyTransaction.
  TNXIsolationLevel level = GetNXIsolationLevel(value);
  FTxnIsolation = value;
  Internal().SetIsolationLevel(level);
}

}  // namespace ombrix
