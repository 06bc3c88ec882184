// The connection handle without a server: connecting up to the point where
// the provider connection would open, attributes, SQLGetInfoW,
// SQLGetFunctions, SQLEndTran and the application recognition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;

// Runs the connection tests twice, with 2-byte and with 4-byte application characters, calling the
// exported ODBC functions and then looking into the handle objects behind them. The fixture
// allocates an environment, fixes its character width and allocates one connection under it;
// helpers convert text to that width and read diagnostic records back as state and message. No
// server is reached, so a connect whose text and data source are accepted still returns SQL_ERROR,
// with 08001, and the state tells how far the call came. The InfoOrderTracker tests need no
// handle: they feed information types straight to a tracker.
struct TDiagRec {
  std::string State, Message;
};

// The parameter is the size of one application character in bytes, 2 or 4. Tests multiply by
// Unit() wherever a length is counted in bytes.
class ConnectionTest : public ::testing::TestWithParam<unsigned> {
protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &FEnv), SQL_SUCCESS);
    // ODBC wants the version set before a connection is allocated. The attribute is an integer
    // carried in the pointer argument, not an address.
    ASSERT_EQ(SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0),
              SQL_SUCCESS);
    // The width is written into the environment object directly, so the test parameter decides it.
    // It is set before the connection is allocated and before any text is exchanged.
    Env().UnicodeInfo().SetType(Unit() == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
    Env().UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  }
  // The environment is freed while FDbc is still allocated, and that must succeed: a test need not
  // free its connection first.
  void TearDown() override { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, FEnv), SQL_SUCCESS); }

  unsigned Unit() const { return GetParam(); }
  // The lookup result is dereferenced and cast unchecked, so FEnv must be a live environment
  // handle. Conn() asks the same of FDbc.
  TODBCEnvironment& Env() {
    return static_cast<TODBCEnvironment&>(*IsValidHandle(FEnv, THandleType::htEnvironment, false));
  }
  TODBCConnection& Conn() {
    return static_cast<TODBCConnection&>(*IsValidHandle(FDbc, THandleType::htConnection, false));
  }
  // Collects the records of a handle from number 1 up to the first call that does not return
  // SQL_SUCCESS. A null h stands for FDbc, so another type needs its handle passed too. Reading
  // does not use the records up: a test may call this twice after one failure.
  std::vector<TDiagRec> Diags(SQLSMALLINT type = SQL_HANDLE_DBC, SQLHANDLE h = nullptr) {
    std::vector<TDiagRec> out;
    if (!h) h = FDbc;
    for (int16_t i = 1;; ++i) {
      // Four bytes per character suffice for both widths. The state takes 5 characters and a
      // terminator, so 8 leave room.
      std::vector<uint8_t> st(8 * 4, 0), msg(1024 * 4, 0);
      int32_t native = 0;
      int16_t len = 0;
      // Only SQL_SUCCESS continues the loop. A message has to fit in 1024 characters with its
      // terminator to be listed.
      if (SQLGetDiagRecW(type, h, i, st.data(), &native, msg.data(), 1024, &len) != SQL_SUCCESS) break;
      out.push_back({AppText(st.data(), Unit()), AppText(msg.data(), Unit())});
    }
    return out;
  }
  // For tests that expect several records and do not depend on their order.
  bool HasState(const std::string& state) {
    for (auto& d : Diags())
      if (d.State == state) return true;
    return false;
  }
  // Sends the text in the width under test, null-terminated because its length is given as
  // SQL_NTS. bufferChars counts characters, not bytes. The final 0 is SQL_DRIVER_NOPROMPT, so no
  // dialog is asked for.
  SQLRETURN DriverConnect(const char32_t* text, std::vector<uint8_t>* out = nullptr,
                          int16_t bufferChars = 0, int16_t* outLen = nullptr) {
    auto in = AppChars(text, Unit());
    return SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, out ? out->data() : nullptr,
                             bufferChars, outLen, 0);
  }
  // Takes the answer from the connection object itself, without the copy into an application
  // buffer that SQLGetInfoW makes.
  TInfoAnswer InfoOf(uint16_t t) { return Conn().GetInfo(t); }

  SQLHANDLE FEnv = nullptr, FDbc = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Widths, ConnectionTest, ::testing::Values(2u, 4u));

TEST_P(ConnectionTest, DriverConnectMergesTheDataSourceAndFailsAtOpening) {
  std::vector<uint8_t> out(1024 * 4, 0);
  int16_t len = 0;
  // The application's keys override the data source's; its empty keys are
  // dropped, so the data source's String Types stays.
  EXPECT_EQ(DriverConnect(U"DSN=src_api;ODBC Behavior=2;StringTypes=;Foo=1", &out, 1024, &len),
            SQL_ERROR);
  // The completed connection string is delivered although the call returned SQL_ERROR, since the
  // merge comes before the opening that fails.
  std::string text = AppText(out.data(), Unit());
  // The length is in characters, so the same number is expected at both widths.
  EXPECT_EQ(len, static_cast<int16_t>(text.size()));
  EXPECT_NE(text.find("DSN=src_api"), std::string::npos) << text;
  EXPECT_NE(text.find("String Types=Unicode"), std::string::npos) << text;
  EXPECT_NE(text.find("ODBC Behavior=2"), std::string::npos) << text;
  EXPECT_NE(text.find("Foo=1"), std::string::npos) << text;
  // The key wins over the environment, which SetUp declared as version 3.
  EXPECT_EQ(Conn().GetEffectiveODBCVersion(), 2);
  EXPECT_EQ(Conn().ConnectType(), TConnectType::ctDSN);
  auto d = Diags();
  ASSERT_GE(d.size(), 2u);
  // The error has to be the first record even though the call also leaves warnings. The loop below
  // therefore searches the whole list for the warning.
  EXPECT_EQ(d[0].State, "08001");
  EXPECT_NE(d[0].Message.find("MySQL connection layer"), std::string::npos) << d[0].Message;
  // The unknown key Foo, named in its warning.
  bool named = false;
  for (auto& r : d)
    named = named || (r.State == "01S00" && r.Message.find("Invalid connection string attribute: Foo is no key") !=
                                                std::string::npos);
  EXPECT_TRUE(named);
  TInfoAnswer dsName = InfoOf(2);
  EXPECT_EQ(WideToUtf8(dsName.String), "src_api");
}

TEST_P(ConnectionTest, DriverConnectOutputTruncates) {
  // The filler is not zero, so the text can end at the right place only if the driver writes the
  // terminator itself.
  std::vector<uint8_t> out(64 * 4, 0xAB);
  int16_t len = 0;
  EXPECT_EQ(DriverConnect(U"DRIVER={Ombrix Test};ODBC Behavior=3;RegionalNumberSettings=1", &out, 10,
                          &len),
            SQL_ERROR);
  // One call leaves both records: the truncation warning and the failure to open.
  EXPECT_TRUE(HasState("01004"));
  EXPECT_TRUE(HasState("08001"));
  std::string text = AppText(out.data(), Unit());
  // A buffer of 10 characters holds 9 and the terminator, while len reports more than 9 because it
  // gives the untruncated length.
  EXPECT_EQ(text.size(), 9u);
  EXPECT_GT(len, 9);
  // The first 9 characters are "DRIVER=Om". The braces of the input are gone, otherwise the text
  // would read "DRIVER={O".
  EXPECT_EQ(text, std::string("DRIVER=Ombrix Test").substr(0, 9));
}

TEST_P(ConnectionTest, MissingDataSourceGivesIM002AndNothingIsApplied) {
  // This connect fails too, but only at opening, so its keys are applied. That gives the next call
  // a state which it must leave alone.
  EXPECT_EQ(DriverConnect(U"DRIVER=kept"), SQL_ERROR);
  std::vector<uint8_t> out(256 * 4, 0);
  // A start value no real length can have: finding -7 afterwards proves that the output length was
  // not written.
  int16_t len = -7;
  EXPECT_EQ(DriverConnect(U"DSN=no_such_source;ODBC Behavior=2", &out, 256, &len), SQL_ERROR);
  auto d = Diags();
  // Exactly one record: those of the earlier connect were cleared when this call began.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].State, "IM002");
  EXPECT_EQ(d[0].Message, "[Ombrix][ODBC]Data source name not found and no default driver specified");
  EXPECT_EQ(len, -7);
  EXPECT_EQ(Conn().Driver(), "kept");
  // The failed text asked for 2. The value is still 0, so a missing data source stops the call
  // before any key is taken over.
  EXPECT_EQ(Conn().ODBCBehavior(), 0);

  auto name = AppChars(U"no_such_source", Unit());
  // SQLConnectW reports the missing source with the same state.
  EXPECT_EQ(SQLConnectW(FDbc, name.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "IM002");
}

TEST_P(ConnectionTest, UnparsableOrInvalidTextFailsWithoutOpening) {
  EXPECT_EQ(DriverConnect(U"DRIVER=kept"), SQL_ERROR);
  struct Case {
    const char32_t* Text;
    const char* Message;
  } cases[] = {
      {U"DRIVER={unclosed;ODBC Behavior=2", "closing brace"},
      {U"=x;DRIVER=y", "Connection parameter name missing"},
      {U"DRIVER=y;ODBC Behavior=1", "Invalid ODBC version: 1 is not one of 0, 2, 3"},
      {U"DRIVER=y;String Types=Unicod",
       "String Types=Unicod; 'Unicod' is not one of Default, Ansi, Unicode, nor a number from 0 to 2"},
      {U"DRIVER=y;ConfigLibrary=/tmp/evil.so", "ConfigLibrary must name an ODBC installer library"},
  };
  // The cases share one connection, so each also shows that the one before left nothing behind.
  // Several contain the valid key DRIVER=y, which must not be applied when another part of the
  // text is refused.
  for (const Case& c : cases) {
    EXPECT_EQ(DriverConnect(c.Text), SQL_ERROR);
    auto d = Diags();
    ASSERT_EQ(d.size(), 1u) << c.Message;
    EXPECT_EQ(d[0].State, "HY000");
    EXPECT_NE(d[0].Message.find(c.Message), std::string::npos) << d[0].Message;
    // The keys held before stay, and no connect was attempted with them.
    EXPECT_EQ(Conn().Driver(), "kept");
  }
}

TEST_P(ConnectionTest, ConnectReadsTheDataSource) {
  auto name = AppChars(U"src_api", Unit());
  auto user = AppChars(U"someone", Unit());
  EXPECT_EQ(SQLConnectW(FDbc, name.data(), SQL_NTS, user.data(), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "08001");
  // The call passes only a name and a user, so these two values come from the data source src_api.
  EXPECT_EQ(Conn().StringTypes(), TStringTypesMode::stmUnicode);
  EXPECT_EQ(Conn().ODBCBehavior(), 3);
  EXPECT_EQ(WideToUtf8(Conn().GetUserName()), "someone");
  // Disconnecting succeeds although the provider connection never opened.
  EXPECT_EQ(SQLDisconnect(FDbc), SQL_SUCCESS);
}

TEST_P(ConnectionTest, GetInfoAnswers) {
  uint16_t v16 = 0xFFFF;
  int16_t len = 0;
  // A number ignores the buffer length, here 0, and len reports the size written. Starting from
  // 0xFFFF shows that both bytes were replaced.
  EXPECT_EQ(SQLGetInfoW(FDbc, 23, &v16, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(v16, 2);
  EXPECT_EQ(len, 2);
  len = 0;
  // With no buffer the call still succeeds and reports the size of the answer.
  EXPECT_EQ(SQLGetInfoW(FDbc, 24, nullptr, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 2);
  uint32_t v32 = 0;
  EXPECT_EQ(SQLGetInfoW(FDbc, 144, &v32, 0, &len), SQL_SUCCESS);
  // Dynamic cursors: no positioned UPDATE or DELETE (WHERE CURRENT OF).
  EXPECT_EQ(v32, 0x19E47u);
  EXPECT_EQ(len, 4);

  std::vector<uint8_t> buf(64 * 4, 0);
  // SQLGetInfoW counts in bytes, unlike SQLDriverConnectW: the 5 characters of "03.51" give 10 or
  // 20.
  EXPECT_EQ(SQLGetInfoW(FDbc, 77, buf.data(), static_cast<int16_t>(64 * Unit()), &len), SQL_SUCCESS);
  EXPECT_EQ(AppText(buf.data(), Unit()), "03.51");
  EXPECT_EQ(len, static_cast<int16_t>(5 * Unit()));
  // Room for 3 characters holds "03" and the terminator.
  EXPECT_EQ(SQLGetInfoW(FDbc, 77, buf.data(), static_cast<int16_t>(3 * Unit()), &len),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(AppText(buf.data(), Unit()), "03");
  EXPECT_EQ(Diags().at(0).State, "01004");
  EXPECT_EQ(SQLGetInfoW(FDbc, 77, buf.data(), -1, &len), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "HY090");

  for (uint16_t unsupported : {3, 4, 5, 8, 10, 12, 76, 80, 135, 174, 1749, 1751, 10006, 10023}) {
    // Reset for every type, so an unchanged -9 shows that a refused type writes no length.
    len = -9;
    EXPECT_EQ(SQLGetInfoW(FDbc, unsupported, &v32, 4, &len), SQL_ERROR) << unsupported;
    EXPECT_EQ(Diags().at(0).State, "HYC00") << unsupported;
    EXPECT_EQ(len, -9);
  }
  for (uint16_t zero : {0, 1, 22, 97, 105, 142, 1750, 10022}) {
    v32 = 77;
    EXPECT_EQ(SQLGetInfoW(FDbc, zero, &v32, 4, &len), SQL_SUCCESS) << zero;
    // The answer is 2 or 4 bytes wide depending on the type, and len tells which. For 2 bytes only
    // the low half of v32 counts. The 77 stored before makes an unwritten answer fail.
    EXPECT_EQ(len == 2 ? (v32 & 0xFFFF) : v32, 0u) << zero;
  }

  // The driver's real file name: here the test program itself.
  char path[PATH_MAX] = {};
  // readlink adds no terminator. The zeroed array and the byte held back by the size argument
  // supply it.
  ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
  std::string base = path;
  base = base.substr(base.rfind('/') + 1);
  EXPECT_EQ(WideToUtf8(InfoOf(6).String), base);
  EXPECT_EQ(WideToUtf8(InfoOf(7).String), "05.01.0100");
  EXPECT_EQ(InfoOf(92).Number, 31u);  // catalogs, with GRANT and procedures
  EXPECT_EQ(InfoOf(91).Number, 31u);  // the generic class supports schemas
  EXPECT_EQ(WideToUtf8(InfoOf(29).String), "\"");
}

TEST_P(ConnectionTest, GetFunctions) {
  // Neither 0 nor 1, so the first check proves that the call wrote its answer.
  uint16_t one = 7;
  EXPECT_EQ(SQLGetFunctions(FDbc, 6, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 1);
  // An unknown function number is no error: the call succeeds and answers 0.
  EXPECT_EQ(SQLGetFunctions(FDbc, 2000, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 0);
  EXPECT_EQ(SQLGetFunctions(FDbc, 17, &one), SQL_SUCCESS);
  EXPECT_EQ(one, 1);
  uint16_t all[100];
  EXPECT_EQ(SQLGetFunctions(FDbc, 0, all), SQL_SUCCESS);
  // Function 6 answers 1 when asked alone and has its bit set in the bitmap below, yet in this
  // array of 100 its entry is 0.
  EXPECT_EQ(all[6], 0);
  EXPECT_EQ(all[7], 1);
  EXPECT_EQ(all[57], 0);
  // Function f is bit f % 16 of word f / 16, so 17 is bit 1 of word 1. Word 62 starts at 992, and
  // 0xFE00 sets 1001 to 1007. Word 63 starts at 1008, and 0x3F5F sets 1008 to 1012, 1014 and 1016
  // to 1021.
  uint16_t bitmap[250];
  EXPECT_EQ(SQLGetFunctions(FDbc, 999, bitmap), SQL_SUCCESS);
  EXPECT_EQ(bitmap[62], 0xFE00);
  EXPECT_EQ(bitmap[63], 0x3F5F);
  EXPECT_NE(bitmap[1] & (1 << 1), 0);  // SQLGetCursorName
  EXPECT_NE(bitmap[1] & (1 << 5), 0);  // SQLSetCursorName
  EXPECT_NE(bitmap[0] & (1 << 6), 0);  // SQLColAttribute
  EXPECT_EQ(SQLGetFunctions(FDbc, 44, nullptr), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "HY000");
}

// Integer attributes travel by value in the pointer argument of SQLSetConnectAttrW.
SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

TEST_P(ConnectionTest, Attributes) {
  int32_t v = -1;
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 102, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 102, Int(2), 0), SQL_SUCCESS);  // only 1 means on
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 102, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0);

  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 108, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 2);
  // Isolation levels are single bits, so 3, which combines two of them, is refused.
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 108, Int(3), 0), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "HY024");
  EXPECT_EQ(Diags().at(0).Message, "[Ombrix][ODBC]Invalid attribute value");
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 108, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 2);  // an invalid level is never stored
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 108, Int(8), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 108, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 8);

  // The generic class has no read-only support: ignored, answers 0.
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 101, Int(1), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 101, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0);

  // SQL_ATTR_LOGIN_TIMEOUT (103) and SQL_ATTR_CONNECTION_TIMEOUT (113) are
  // two attributes: setting one leaves the other as it was.
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 103, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 15);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 113, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 103, Int(17), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 113, Int(12), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 103, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 17);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 113, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 103, Int(9), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 113, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 103, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 9);

  // Attribute 1 is accepted but writes nothing. The 64-bit variable would show a write of either 4
  // or 8 bytes.
  int64_t untouched = 0x1234;
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 1, &untouched, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(untouched, 0x1234);
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 1209, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 1);  // not connected

  // Attribute 115 answers through the return code alone: 1 is refused without leaving a record,
  // and 0 is accepted.
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 115, Int(1), 0), SQL_ERROR);
  EXPECT_TRUE(Diags().empty());
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 115, Int(0), 0), SQL_SUCCESS);

  for (int32_t attr : {-1, 2, 105, 999999}) {
    EXPECT_EQ(SQLGetConnectAttrW(FDbc, attr, &v, 0, nullptr), SQL_ERROR) << attr;
    EXPECT_EQ(Diags().at(0).State, "HYC00");
    EXPECT_EQ(SQLSetConnectAttrW(FDbc, attr, Int(0), 0), SQL_ERROR) << attr;
  }

  auto cat = AppChars(U"longdatabase", Unit());
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 109, cat.data(), SQL_NTS), SQL_SUCCESS);
  std::vector<uint8_t> buf(64, 0);
  int32_t len = 0;
  // Lengths are in bytes here. Room for 4 characters holds "lon" and the terminator, while len
  // gives all 12 characters, 24 or 48 bytes.
  EXPECT_EQ(SQLGetConnectAttrW(FDbc, 109, buf.data(), static_cast<int32_t>(4 * Unit()), &len),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(AppText(buf.data(), Unit()), "lon");
  EXPECT_EQ(len, static_cast<int32_t>(12 * Unit()));
  EXPECT_EQ(SQLSetConnectAttrW(FDbc, 109, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "HY009");
}

// Commit (0) and rollback (1) succeed even with no open connection. Any other completion type
// gives HY012, recorded on the handle that was passed, hence the second Diags call on the
// environment.
TEST_P(ConnectionTest, EndTranAcceptsOnlyCommitAndRollback) {
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, FDbc, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, FEnv, 1), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, FDbc, 7), SQL_ERROR);
  EXPECT_EQ(Diags().at(0).State, "HY012");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, FEnv, -1), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_ENV, FEnv).at(0).State, "HY012");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, FDbc, 0), SQL_ERROR);
  // A live handle of the wrong kind is told apart from a wrong handle type: it gives
  // SQL_INVALID_HANDLE, the line above SQL_ERROR.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, FEnv, 0), SQL_INVALID_HANDLE);
}

// The order is what identifies the application, not the set of types: 81 occurs twice, and each
// occurrence has its own place.
const uint16_t kSignature1[] = {23, 24, 81, 79, 83, 78, 81, 72, 82, 44,
                                43, 144, 150, 167, 146, 151, 168, 111, 16};

// Only the sequence of requested types matters here, so the return codes and the value in v are
// ignored. The marks are read from the environment, though the calls are made on the connection.
TEST_P(ConnectionTest, ApplicationRecognitionMarksTheEnvironment) {
  uint32_t v;
  for (uint16_t t : kSignature1) {
    SQLGetInfoW(FDbc, t, &v, 4, nullptr);
    SQLGetInfoW(FDbc, 2, nullptr, 0, nullptr);  // one stray call between matches
  }
  EXPECT_TRUE(Env().AppSignature1);
  EXPECT_FALSE(Env().AppSignature2);
  for (uint16_t t : {23, 24, 46, 17}) SQLGetInfoW(FDbc, t, &v, 4, nullptr);
  // Five repeated calls do not break the sequence begun above, nor do they complete it. The mark
  // appears only with type 93.
  for (int i = 0; i < 5; ++i) SQLGetInfoW(FDbc, 9, &v, 4, nullptr);
  EXPECT_FALSE(Env().AppSignature2);
  SQLGetInfoW(FDbc, 93, &v, 4, nullptr);
  EXPECT_TRUE(Env().AppSignature2);
  EXPECT_FALSE(Env().AppSignature4);
  EXPECT_FALSE(Env().AppSignature5);
}

TEST(InfoOrderTracker, Signatures) {
  struct Case {
    std::vector<uint16_t> Calls;
    uint8_t Marks;
  } cases[] = {
      {{23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}, TInfoOrderTracker::kSignature4},
      {{23, 24, 81, 111, 39, 2, 29, 17, 18, 13, 16, 6}, 0},  // 4a allows no stray
      {{23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, TInfoOrderTracker::kSignature4},
      {{23, 24, 81, 52, 105, 17}, TInfoOrderTracker::kSignature5},
      {{23, 24, 52, 105, 17}, TInfoOrderTracker::kSignature5},
      {{23, 24, 46, 23, 9, 17, 18, 7, 77, 152, 118, 92}, TInfoOrderTracker::kSignature3},
      {{23, 9, 24, 46, 23, 9, 17, 18, 7, 77, 152, 118, 92}, 0},  // two strays in total
      // What isql, iusql and iodbctest ask while connecting marks nothing.
      {{23, 24}, 0},
      {{6, 7, 10, 77, 18, 17, 2}, 0},
  };
  // Each case gets a fresh tracker, and the results of all steps are combined, so Marks must match
  // exactly: an extra signature fails as well as a missing one.
  for (const Case& c : cases) {
    TInfoOrderTracker tracker;
    uint8_t marks = 0;
    for (uint16_t t : c.Calls) marks |= tracker.Step(t);
    EXPECT_EQ(marks, c.Marks) << c.Calls.size();
  }
  // A reset starts recognition again.
  TInfoOrderTracker tracker;
  // These calls give the tracker some history before Reset. The sequence after it must then be
  // recognised as by a new tracker.
  tracker.Step(999);
  tracker.Step(998);
  tracker.Reset();
  uint8_t marks = 0;
  for (uint16_t t : {23, 24, 52, 105, 17}) marks |= tracker.Step(t);
  EXPECT_EQ(marks, TInfoOrderTracker::kSignature5);
}

TEST(InfoOrderTracker, ConcurrentCallsKeepOneConsistentState) {
  // Eight threads feed the same tracker; each full signature-5b run by one
  // thread interleaves with the others, so any outcome is possible except a
  // crash or a torn state; afterwards a reset tracker still recognises.
  TInfoOrderTracker tracker;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // 80,000 steps in total over the eight threads. Their results are dropped because they
      // depend on the interleaving.
      for (int k = 0; k < 2000; ++k)
        for (uint16_t t : {23, 24, 52, 105, 17}) tracker.Step(t);
    });
  // All threads must end before the reset, or a late step could disturb the final sequence. They
  // also hold the tracker by reference.
  for (auto& t : threads) t.join();
  tracker.Reset();
  uint8_t marks = 0;
  for (uint16_t t : {23, 24, 52, 105, 17}) marks |= tracker.Step(t);
  EXPECT_EQ(marks, TInfoOrderTracker::kSignature5);
}

}  // namespace
}  // namespace ombrix
