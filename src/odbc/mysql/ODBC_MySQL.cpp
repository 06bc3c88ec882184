/*
 * Answers ODBC's questions about a MySQL connection and steers its transactions, passing whatever
 * it does not settle itself to TODBCConnection. The inner TMySQLConnection, reached through
 * MySQL(), holds the session state, such as autocommit, isolation and current database. Statements
 * of the application can change that state, so the methods reporting it settle the session or ask
 * the server first. On a read-only connection the driver wraps statements in read-only
 * transactions of its own, and these are kept apart from transactions the session holds open.
 * Changes of autocommit or access mode and the application's own transaction statements therefore
 * end the driver's transaction before they take effect. AfterConnect turns the string, timestamp
 * and application settings into type mapping rules.
 */
#include "odbc/mysql/ODBC_MySQL.h"

#include "conversion/NXDataTypeMap.h"
#include "odbc/api/ODBC_Common.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyConnectionString.h"
#include "odbc/api/ODBC_Consts.h"
#include "odbc/mysql/ODBC_MySQLConnectionString.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {

namespace {

class TODBCMySQLConnectionClass final : public TODBCConnectionClass {
public:
  std::shared_ptr<TODBCConnection> Create(THandleRef owner) const override {
    return TODBCObject::NewHandle<TODBCMySQLConnection>(std::move(owner));
  }
};

// The adjacent literals are joined into one list without spaces, so each line but the last must
// end in a comma: without the one after DATABASE, the list would hold the single word
// DATABASEDATABASES.
const char16_t SKeywords[] =
    u"ACCESSIBLE,ANALYZE,ASENSITIVE,BEFORE,BIGINT,BINARY,BLOB,CALL,CHANGE,CONDITION,DATABASE,"
    u"DATABASES,DAY_HOUR,DAY_MICROSECOND,DAY_MINUTE,DAY_SECOND,DELAYED,DETERMINISTIC,DISTINCTROW,"
    u"DIV,DUAL,EACH,ELSEIF,ENCLOSED,ESCAPED,EXIT,EXPLAIN,FLOAT4,FLOAT8,FORCE,FULLTEXT,"
    u"HIGH_PRIORITY,HOUR_MICROSECOND,HOUR_MINUTE,HOUR_SECOND,IF,IGNORE,INFILE,INOUT,INT1,INT2,"
    u"INT3,INT4,INT8,ITERATE,KEYS,KILL,LEAVE,LIMIT,LINEAR,LINES,LOAD,LOCALTIME,LOCALTIMESTAMP,LOCK,"
    u"LONG,LONGBLOB,LONGTEXT,LOOP,LOW_PRIORITY,MASTER_SSL_VERIFY_SERVER_CERT,MEDIUMBLOB,MEDIUMINT,"
    u"MEDIUMTEXT,MIDDLEINT,MINUTE_MICROSECOND,MINUTE_SECOND,MOD,MODIFIES,NO_WRITE_TO_BINLOG,"
    u"OPTIMIZE,OPTIONALLY,OUT,OUTFILE,PURGE,RANGE,READ_ONLY,READS,READ_WRITE,REGEXP,RELEASE,"
    u"RENAME,REPEAT,REPLACE,REQUIRE,RETURN,RLIKE,SCHEMAS,SECOND_MICROSECOND,SENSITIVE,SEPARATOR,"
    u"SHOW,SPATIAL,SPECIFIC,SQL_BIG_RESULT,SQL_CALC_FOUND_ROWS,SQLEXCEPTION,SQL_SMALL_RESULT,SSL,"
    u"STARTING,STRAIGHT_JOIN,TERMINATED,TINYBLOB,TINYINT,TINYTEXT,TRIGGER,UNDO,UNLOCK,UNSIGNED,"
    u"USE,UTC_DATE,UTC_TIME,UTC_TIMESTAMP,VARBINARY,VARCHARACTER,WHILE,X509,XOR,YEAR_MONTH,"
    u"ZEROFILL";

// MySQL database type codes the mapping rules name.
constexpr uint16_t kMyTinyintUnsigned = 203, kMySmallintUnsigned = 205, kMyMediumintUnsigned = 207,
                   kMyIntegerUnsigned = 209, kMyBigintUnsigned = 211, kMyTimestamp = 218, kMyYear = 219,
                   kMyChar = 220, kMyVarchar = 221, kMyTinyText = 226, kMyText = 227, kMyLongText = 232,
                   kMyMediumText = 233;
// Fixed-length 8-bit and UTF-16 strings.
constexpr uint16_t kFixedAStr = 5, kFixedWStr = 6;

// The underscore and the dollar sign are absent because MySQL accepts both in unquoted names.
const char16_t SSpecialCharacters[] = u" !\"#%&'()*+,-.:;<=>?@[\\]^`{|}~";

}  // namespace

void InitODBCMySQL() { SetMySQLClientKeysBuilderClass(TMyConnectionStringBuilder::ClassInfo()); }

void FiniODBCMySQL() {}

const TODBCConnectionClass& MySQLConnectionClass() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const TODBCMySQLConnectionClass cls;
  return cls;
}

TODBCMySQLConnection::TODBCMySQLConnection(THandleRef owner) : TODBCConnection(std::move(owner)) {
  // A default only: a later SetConnectProperty with the same code reaches the same base method and
  // replaces it.
  TODBCConnection::SetConnectProperty(prEmptyStringsAsNullInMetadata, Variant(true));
}

std::unique_ptr<TODBCConnectionStringBuilder> TODBCMySQLConnection::CreateConnectionStringBuilder() {
  // The three callbacks capture this, so the builder must not be used after the connection is
  // gone. Going through this class's own property methods lets the builder reach the timestamp
  // mapping too, which the base does not handle here.
  return std::make_unique<TODBCMySQLConnectionStringBuilder>(
      [this](int32_t code) { return GetConnectProperty(code); },
      [this](int32_t code, const Variant& v) { SetConnectProperty(code, v); },
      [this](int32_t code, Variant& v) { GetInternalOption(code, v); });
}

Variant TODBCMySQLConnection::GetConnectProperty(int32_t code) {
  // Reported as the text True or False, not as a Boolean value.
  if (code == prMappingTimeStampAsVarChar)
    return Variant(FMappingTimeStampAsVarChar ? "True" : "False");
  return TODBCConnection::GetConnectProperty(code);
}

void TODBCMySQLConnection::SetConnectProperty(int32_t code, const Variant& value) {
  if (code == prMappingTimeStampAsVarChar) {
    // AfterConnect reads the flag when it adds the mapping rules, so a change on an open
    // connection adds no rule until the next connect.
    FMappingTimeStampAsVarChar = VariantAsBool(value, false);
    return;
  }
  TODBCConnection::SetConnectProperty(code, value);
}

uint32_t MaxUserNameLength(bool mariaDB, int32_t major, int32_t minor) {
  // MariaDB takes 80 characters (since 10.0); MySQL 32 since 5.7, 16 before
  // (a server not known yet: 32).
  if (mariaDB) return 80;
  if (major == 0) return 32;
  // The minor version counts for major 5 only: 5.6 gives 16 and 5.7 gives 32, while 8.0 gives 32
  // although its minor number is below 7.
  return major > 5 || (major == 5 && minor >= 7) ? 32 : 16;
}

uint32_t MaxStatementLength(int64_t maxAllowedPacket) {
  // 0 tells an ODBC application that there is no limit or that it is unknown, which matches the 0
  // StatementMaxValueBytes returns when it has no value.
  if (maxAllowedPacket <= 0) return 0;
  // Clamped because a plain cast keeps the low 32 bits only: 4294967296 would become 0 and read as
  // no limit, where this gives 4294967295.
  return maxAllowedPacket > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(maxAllowedPacket);
}

uint32_t TODBCMySQLConnection::GetInfoNumber(uint16_t t) {
  // Takes the unbroken run of conversion codes between these two. The interval and GUID codes lie
  // outside it and have cases of their own below.
  if (t >= SQL_CONVERT_BIGINT && t <= SQL_CONVERT_LONGVARBINARY) return 0x7FFFF;
  switch (t) {
    case SQL_MAX_COLUMN_NAME_LEN: case SQL_MAX_SCHEMA_NAME_LEN: case SQL_MAX_PROCEDURE_NAME_LEN: case SQL_MAX_CATALOG_NAME_LEN: case SQL_MAX_TABLE_NAME_LEN: return 64;
    case SQL_NULL_COLLATION: return 1;
    case SQL_ALTER_TABLE: return 0x13E8;
    case SQL_MAX_STATEMENT_LEN: return MaxStatementLength(StatementMaxValueBytes());
    // For the maximums 0 means no limit or not known; for the two interval codes it means that no
    // conversion is supported.
    case SQL_MAX_COLUMNS_IN_GROUP_BY: case SQL_MAX_COLUMNS_IN_ORDER_BY: case SQL_MAX_COLUMNS_IN_SELECT: case SQL_MAX_COLUMNS_IN_TABLE: case SQL_MAX_TABLES_IN_SELECT: case SQL_MAX_CHAR_LITERAL_LEN: case SQL_MAX_BINARY_LITERAL_LEN: case SQL_CONVERT_INTERVAL_DAY_TIME:
    case SQL_CONVERT_INTERVAL_YEAR_MONTH: return 0;
    case SQL_MAX_COLUMNS_IN_INDEX: return 32;
    case SQL_MAX_INDEX_SIZE: return 0x1000;
    case SQL_MAX_USER_NAME_LEN: {
      // Without a connection there is no server version to ask for; major 0 selects the answer for
      // an unknown server, 32.
      if (!GetConnected()) return MaxUserNameLength(false, 0, 0);
      int32_t major = 0, minor = 0, release = 0;
      GetServerVersion(major, minor, release);
      return MaxUserNameLength(MySQL().GetIsMariaDB(), major, minor);
    }
    case SQL_DATETIME_LITERALS: return 7;
    case SQL_CREATE_SCHEMA: return 5;
    case SQL_CREATE_TABLE: return 0x3C15;
    case SQL_INFO_SCHEMA_VIEWS: return 0x43B86A;
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE: case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE: return 0;
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS: return 0x3D2;
    case SQL_SQL92_REVOKE: return 0x7F80;
    case SQL_CONVERT_GUID: return 0x7FFFF;
    case SQL_MAX_IDENTIFIER_LEN: return 64;
    default: return TODBCConnection::GetInfoNumber(t);
  }
}

WideString TODBCMySQLConnection::GetInfoString(uint16_t t) {
  if (t == SQL_SPECIAL_CHARACTERS) return SSpecialCharacters;
  return TODBCConnection::GetInfoString(t);
}

uint32_t TODBCMySQLConnection::GetInfoCursorValue(uint16_t t) {
  if (t == SQL_GETDATA_EXTENSIONS) return 29;
  return TODBCConnection::GetInfoCursorValue(t);
}

bool TODBCMySQLConnection::GetInfoFlag(uint16_t t) {
  if (t == 36 || t == 37 || t == 90) return true;
  return TODBCConnection::GetInfoFlag(t);
}

WideString TODBCMySQLConnection::GetDriverName() {
  TODBCEnvironment* env = Environment();
  // The same flag switches GetDriverVersion, so the name and the version reported to such an
  // application change together. The environment may be null, hence the test before it.
  if (env && env->AppSignature4) return u"myodbc8.dll";
  return TODBCConnection::GetDriverName();
}

WideString Signature4DriverVersion(const WideString& version) {
  WideString v = version;
  if (v.size() < 2) return v;
  if (v[0] == u'0')
    v[1] = u'8';
  else
    v[0] = u'8';
  return v;
}

WideString TODBCMySQLConnection::GetDriverVersion() {
  WideString v = TODBCConnection::GetDriverVersion();
  TODBCEnvironment* env = Environment();
  return env && env->AppSignature4 ? Signature4DriverVersion(v) : v;
}

namespace {
// The driver's own (read-only) transaction is open; a transaction the
// server opened under autocommit off is not the driver's to end.
bool OwnTransactionActive(TNXTransaction& t) {
  // A transaction of another class cannot tell the two kinds apart, so there any open transaction
  // counts as the driver's own.
  auto* my = dynamic_cast<TMySQLTransaction*>(&t);
  return my != nullptr ? my->GetOwnTransactionActive() : t.GetInTransaction();
}
}  // namespace

// Returns true when a read-only transaction of the driver is open for the coming statement. On a
// connection that is not read-only it still ends a leftover one, then returns false. AutoCommit()
// is evaluated before SessionInTransaction() and settles the session state, so the order within
// the condition matters.
bool TODBCMySQLConnection::StartTransactionIfNeeded() {
  bool own = OwnTransactionActive(Transaction());
  if (own && (AutoCommit() || !MySQL().SessionInTransaction())) {
    // Under autocommit each statement is a transaction of its own: the
    // read-only one of the statement before ends first, so that this one
    // sees what was committed since (and writes, once read-only is off).
    // Under manual commit it lasts until SQLEndTran, unless the server
    // ended it (a deadlock): the next statement starts a new one.
    EndOwnTransaction();
    // Cleared so that the last line starts a fresh transaction instead of reporting the one just
    // ended.
    own = false;
  }
  if (!IsReadOnly()) return false;
  return own || StartReadOnlyTransaction();
}

// Tells of the application's transaction only: while the driver's own is open the answer is false.
// TransactionToEnd is the test that counts both.
bool TODBCMySQLConnection::InTransaction() {
  SettleSessionState();
  TNXTransaction& t = Transaction();
  if (OwnTransactionActive(t)) return false;
  return t.GetInTransaction();
}

bool TODBCMySQLConnection::TransactionToEnd() {
  return InTransaction() || OwnTransactionActive(Transaction());
}

bool TODBCMySQLConnection::AutoCommit() {
  SettleSessionState();
  return MySQL().SessionAutoCommit();
}

void TODBCMySQLConnection::RollbackImplicitTransaction() {
  // On a connection that is not read-only nothing happens, so a transaction the server opened
  // under autocommit off stays open.
  if (IsReadOnly()) EndReadOnlyTransaction();
}

bool TODBCMySQLConnection::StartReadOnlyTransaction() {
  // Only a read-only connection wraps statements in read-only transactions;
  // on any other a data change would fail, or be rolled back afterwards.
  if (!IsReadOnly()) return false;
  TNXTransaction& t = Transaction();
  // Asked before GetInTransaction, which does not say whose transaction is open: in the other
  // order, the driver's own could be taken for the application's and yield false.
  if (OwnTransactionActive(t)) return true;
  // Inside a transaction the session holds open (the application's) the
  // statement runs in it: a read-only one cannot start there.
  if (t.GetInTransaction()) return false;
  return TODBCConnection::StartReadOnlyTransaction();
}

void TODBCMySQLConnection::EndReadOnlyTransaction() {
  // Does nothing under manual commit, where the read-only transaction must outlast the single
  // statement. EndOwnTransaction is the way to end it regardless of the mode.
  if (OwnTransactionActive(Transaction()) && MySQL().SessionAutoCommit()) TODBCConnection::EndReadOnlyTransaction();
}

void TODBCMySQLConnection::BeforeTransactionStatement(bool Starts) {
  // Ended whether or not the statement starts a transaction, so that the application's statement
  // never acts on the driver's.
  EndOwnTransaction();
  if (!Starts || !IsReadOnly()) return;
  TMySQLConnection& my = MySQL();
  // MySQL refuses SET TRANSACTION without a scope while a transaction is open, and starting a new
  // one would commit the old one implicitly anyway. The setting then holds for the next
  // transaction only, the one the application is about to start.
  if (my.SessionInTransaction()) my.ExecSQL("COMMIT");
  my.ExecSQL("SET TRANSACTION READ ONLY");
}

void TODBCMySQLConnection::EndOwnTransaction() {
  TNXTransaction& t = Transaction();
  if (!OwnTransactionActive(t)) return;
  // With the link gone no statement can reach the server, so only the local transaction object is
  // reset. Otherwise the base method is called by its qualified name, because this class's
  // override would skip the work under manual commit.
  if (GetLinkLost())
    t.Reset();
  else
    TODBCConnection::EndReadOnlyTransaction();
}

int32_t TODBCMySQLConnection::TxnIsolation() {
  TNXIsolationLevel level;
  SettleSessionState();
  // The level is used only after SessionIsolation has returned true; without a connection or a
  // known level the base's answer stands.
  if (!GetConnected() || !MySQL().SessionIsolation(level)) return TODBCConnection::TxnIsolation();
  switch (level) {
    case TNXIsolationLevel::ilReadUnCommitted: return SQL_TXN_READ_UNCOMMITTED;
    case TNXIsolationLevel::ilReadCommitted: return SQL_TXN_READ_COMMITTED;
    case TNXIsolationLevel::ilRepeatableRead: return SQL_TXN_REPEATABLE_READ;
    case TNXIsolationLevel::ilIsolated: return SQL_TXN_SERIALIZABLE;
    default: return TODBCConnection::TxnIsolation();
  }
}

void TODBCMySQLConnection::SetAutoCommit(bool on) {
  EndOwnTransaction();
  TMySQLConnection& my = MySQL();
  // Before autocommit goes off, a level not set explicitly is fixed to the one TxnIsolation
  // reports, so the session's current isolation carries over into manual commit.
  if (!on && !my.GetIsolationLevelSet()) my.SetIsolationLevel(GetNXIsolationLevel(TxnIsolation()));
  my.SetAutoCommit(on);
  // Stored last: if the change on the session throws, the remembered mode stays as it was.
  StoreAutoCommit(on);
}

void TODBCMySQLConnection::SetAccessMode(int32_t v) {
  // 1 is ODBC's read-only mode. Setting the mode already in force leaves an open transaction of
  // the driver alone; only a real switch ends it.
  if ((v == 1) != IsReadOnly()) EndOwnTransaction();
  SettleSessionState();
  bool sessionReadOnly = false;
  // A statement of the application may have made the session itself read-only. Changing the
  // driver's mode alone would then leave the server refusing writes, so the session is switched
  // back as well.
  if (v != 1 && GetConnected() && MySQL().SessionReadOnly(sessionReadOnly) && sessionReadOnly)
    MySQL().ExecSQL("SET SESSION TRANSACTION READ WRITE");
  TODBCConnection::SetAccessMode(v);
}

void TODBCMySQLConnection::SettleSessionState() {
  if (GetConnected()) MySQL().SettleSessionState();
}

// Read-only by either side counts: the connection's own mode, answered without looking at the
// session, or the session's setting. Without a connection only the first can apply.
bool TODBCMySQLConnection::AccessReadOnly() {
  if (IsReadOnly()) return true;
  SettleSessionState();
  bool sessionReadOnly = false;
  return GetConnected() && MySQL().SessionReadOnly(sessionReadOnly) && sessionReadOnly;
}

void TODBCMySQLConnection::ResetSession() { MySQL().ResetSession(); }

void TODBCMySQLConnection::AfterConnect() {
  TODBCConnection::AfterConnect();
  auto add = [&](uint16_t dbType, uint16_t fieldType) { AddMappingRule(dbType, fieldType); };
  if (FMappingTimeStampAsVarChar) add(kMyTimestamp, dtAStr);
  // Under the default mode no string rule is added. In the other two modes, the CHAR type becomes
  // a fixed-length string, VARCHAR a variable one, and the four text types memos, in 8-bit or wide
  // form.
  switch (StringTypes()) {
    case TStringTypesMode::stmAnsi:
      add(kMyChar, kFixedAStr);
      add(kMyVarchar, dtAStr);
      for (uint16_t t : {kMyTinyText, kMyMediumText, kMyLongText, kMyText}) add(t, dtMemo);
      break;
    case TStringTypesMode::stmUnicode:
      add(kMyChar, kFixedWStr);
      add(kMyVarchar, dtWStr);
      for (uint16_t t : {kMyTinyText, kMyMediumText, kMyLongText, kMyText}) add(t, dtWideMemo);
      break;
    case TStringTypesMode::stmDefault: break;
  }
  TODBCEnvironment* env = Environment();
  if (env && env->AppSignature2) {
    // A signed type of the same width would hold only half of an unsigned range, so TINYINT up to
    // 255 goes to 16 bits, SMALLINT up to 65535 to 32 and INTEGER up to 4294967295 to 64.
    add(kMyTinyintUnsigned, dtInt16);
    add(kMyYear, dtInt16);
    add(kMySmallintUnsigned, dtInt32);
    add(kMyMediumintUnsigned, dtInt32);
    add(kMyIntegerUnsigned, dtInt64);
    add(kMyBigintUnsigned, dtInt64);
  }
}

const TODBCDescriptorsClass& TODBCMySQLConnection::DescriptorsClass() const {
  return MySQLDescriptorsClass();
}

const TODBCMetaDataClass& TODBCMySQLConnection::MetaDataClass() const { return MySQLMetaDataClass(); }

WideString TODBCMySQLConnection::GetReservedKeywords() { return SKeywords; }

const TNXConnectionClass& TODBCMySQLConnection::InternalConnectionClass() const {
  return *TMySQLConnection::ClassInfo();
}

// The cast is unchecked and relies on InternalConnectionClass naming TMySQLConnection; the two
// must change together.
TMySQLConnection& TODBCMySQLConnection::MySQL() { return static_cast<TMySQLConnection&>(Internal()); }

int64_t TODBCMySQLConnection::StatementMaxValueBytes() {
  if (!GetConnected()) return 0;
  try {
    return MySQL().GetMaxAllowedPacket();
  } catch (...) {
    // Not known: the server judges the value itself.
    return 0;
  }
}

// False means the text could not be encoded exactly for the session, and bytes is then left
// unassigned. Only EMyError is turned into false; other exceptions reach the caller.
bool TODBCMySQLConnection::SessionTextBytes(const WideString& text, AnsiString& bytes) {
  if (!GetConnected()) return TODBCStatementHost::SessionTextBytes(text, bytes);
  try {
    bytes = MySQL().EncodeTextExact(text);
    return true;
  } catch (const EMyError&) {
    return false;
  }
}

WideString TODBCMySQLConnection::SessionBytesText(const AnsiString& bytes) {
  if (!GetConnected()) return TODBCStatementHost::SessionBytesText(bytes);
  return MySQL().DecodeText(bytes);
}

// A connection that is not open counts as dead without a probe, as there is no session to test.
bool TODBCMySQLConnection::IsConnectionDead() { return !GetConnected() || !MySQL().ProbeAlive(); }

void TODBCMySQLConnection::GetServerVersion(int32_t& major, int32_t& minor, int32_t& release) {
  TMySQLConnection& my = MySQL();
  major = my.GetServerMajor();
  minor = my.GetServerMinor();
  release = my.GetServerRelease();
}

Variant TODBCMySQLConnection::QueryValue(const AnsiString& sql, int32_t column) {
  // The direct path below yields a single value, so any other column is left to the base.
  if (column != 1) return TODBCConnection::QueryValue(sql, column);
  TMySQLConnection& my = MySQL();
  bool isNull = true;
  AnsiString bytes = my.QueryValue(sql, isNull);
  // The separate flag keeps SQL NULL apart from an empty string, which would both arrive as empty
  // bytes.
  return isNull ? Variant::Null() : Variant(my.DecodeText(bytes));
}

// The charset in use wins, then the Unicode setting, then the configured charset, with utf8 as the
// last resort. With none in use, Unicode on and latin1 configured, the answer is utf8, since only
// utf8mb4 is kept by name. A connection of another kind gives an empty string.
AnsiString TODBCMySQLConnection::GetServerCharset(TODBCConnection& connection) {
  auto* my = dynamic_cast<TODBCMySQLConnection*>(&connection);
  if (!my) return {};
  TMySQLConnection& internal = my->MySQL();
  if (!internal.GetUsedCharset().empty()) return internal.GetUsedCharset();
  if (internal.GetUseUnicode()) return internal.GetCharset() == "utf8mb4" ? "utf8mb4" : "utf8";
  return internal.GetCharset().empty() ? AnsiString("utf8") : internal.GetCharset();
}

int32_t TODBCMySQLConnection::GetServerMajorVersion(TODBCConnection& connection) {
  auto* my = dynamic_cast<TODBCMySQLConnection*>(&connection);
  if (!my) return 0;
  int32_t major, minor, release;
  my->GetServerVersion(major, minor, release);
  return major;
}

namespace {

// Whether the session can answer a query now: not while the rows of a result
// are still being read from it.
bool SessionReady(TMySQLConnection& my) {
  // The API test must come before the cast below: only a handle of the direct API is taken for a
  // TMySqlSession. With another API the session counts as not ready, and FollowCurrentCatalog
  // keeps the last known name.
  if (my.GetMySQL() == nullptr || my.GetMySQLAPI() != &MyAPIDirect()) return false;
  const auto* session = static_cast<const TMySqlSession*>(my.GetMySQL());
  return !session->Closed && session->Status == TMySqlStatus::msReady;
}

}  // namespace

AnsiString TODBCMySQLConnection::FollowCurrentCatalog() {
  // A statement of the application (USE) may have changed the session's
  // database: the server tells which one is current, and the connection
  // keeps it without selecting it again. While the session cannot answer,
  // the last one known stands.
  if (!GetConnected()) return GetCatalog();
  // A server that reports the session's database in its replies has told
  // it already.
  if (MySQL().TracksSession()) return WideToUtf8(MySQL().GetDatabase());
  if (!SessionReady(MySQL())) return GetCatalog();
  Variant current;
  try {
    current = QueryValue("SELECT DATABASE()");
  } catch (const Exception&) {
    // A failed query does not fail the caller: the last known catalog is returned and the stored
    // name is left alone.
    return GetCatalog();
  }
  // SELECT DATABASE() gives NULL when no database is selected, which becomes an empty name here
  // and clears the stored one.
  const WideString name = current.IsEmptyOrNull() ? WideString() : current.AsWideString();
  MySQL().Database = name;
  return WideToUtf8(name);
}

void TODBCMySQLConnection::SetCurrentCatalog(const AnsiString& name) {
  // Against the database the session really uses, so that a name equal to
  // the one the connection was opened with is selected again after a USE.
  FollowCurrentCatalog();
  TODBCConnection::SetCurrentCatalog(name);
}

WideString TODBCMySQLConnection::GetCurrentCatalogName() { return Utf8ToWide(FollowCurrentCatalog()); }

WideString TODBCMySQLConnection::GetDatabaseName() {
  AnsiString catalog = FollowCurrentCatalog();
  // With no database selected a schema that exists on the server is named instead:
  // information_schema came with MySQL 5.0, so older servers get mysql.
  if (!catalog.empty()) return Utf8ToWide(catalog);
  int32_t major, minor, release;
  GetServerVersion(major, minor, release);
  return major < 5 ? u"mysql" : u"information_schema";
}

WideString MySQLDbmsVersionText(int32_t major, int32_t minor, int32_t release) {
  // ODBC wants versions as two, two and four digits, so each part is padded with zeros: 8, 0 and
  // 36 give 08.00.0036.
  return Utf8ToWide(Format("%.2d.%.2d.%.4d", {major, minor, release}));
}

WideString TODBCMySQLConnection::GetDbmsVersion() {
  if (!GetConnected()) return {};
  int32_t major, minor, release;
  GetServerVersion(major, minor, release);
  return MySQLDbmsVersionText(major, minor, release);
}

}  // namespace ombrix
