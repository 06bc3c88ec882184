// "Use SSL" through the harness's SOCKS5 peer, the row of the transport
// matrix (tests/integration/odbc/dm_transports.c) that no connection key can
// select: the SOCKS version is the connection's property, set here on the
// handle in process. The real job: the 100,000-row table of text, numbers
// and BLOBs fetched whole with the server's checksums, and a 16 MiB BLOB
// written as a parameter and read back in pieces, byte for byte.
#include <array>
#include <cstring>
#include <vector>

#include "integration/odbc/live/LiveSupport.h"
#include "mysql/provider/MyClasses.h"
#include "provider/NXAccessProps.h"
#include "transport/NXVio.h"

namespace ombrix::test {
namespace {

// Five decimal digits number the rows 1 to 100000, so this must stay 10^5 to match the INSERT that
// fills the table.
constexpr int kRows = 100000;
// Statement attributes (the ODBC headers' kRowsFetchedPtr and
// kRowArraySize).
constexpr SQLINTEGER kRowsFetchedPtr = 26;
constexpr SQLINTEGER kRowArraySize = 27;
constexpr size_t kBlobSize = 16u << 20;

// CRC-32 as the server's CRC32() computes it, so sums from both sides can be compared. The table
// is built once, on the first call. With n = 0 the two inversions cancel and the result is 0.
uint32_t Crc32(const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight shifts carry one byte through the reflected polynomial: 0x80 moves down to 1 in
      // seven steps, and the eighth gives t[128] = 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

class LiveSocksTls : public LiveOdbcTest {
protected:
  // The fixture must not connect by itself, because the SOCKS version has to be set on the handle
  // before the connect.
  LiveSocksTls() { FConnectOnSetUp = false; }

  // Replaces FStmt with a fresh handle, which drops the old one's cursor, bindings and attributes.
  // FStmt is nulled in between so that it never keeps a freed handle.
  void Statement() {
    if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    FStmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_SUCCESS);
  }
};

TEST_F(LiveSocksTls, RealJobThroughSocks5) {
  if (!Ready()) return;
  TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  ASSERT_FALSE(ca.empty()) << "the harness's MariaDB runs without its test certificates";
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
  // This has to come after the handle is allocated and before SQLDriverConnectW; the proxy's host
  // and port follow in the connection string.
  ASSERT_TRUE(Conn().MySQL().SetProp(prProxySocksVersion, Variant(static_cast<int32_t>(TNXSocksVersion::svSocks5))));
  const std::string text =
      ConnectionString(FDb.Database, PeerValue("OMBRIX_MYSQL_SSL_USER"), PeerValue("OMBRIX_MYSQL_SSL_PASSWORD"),
                       ";Connect Timeout=30;Use SSL=True;SSL CA Cert=" + ca + ";Proxy Host Name=" + px.SocksHost +
                           ";Proxy Port=" + std::to_string(px.SocksPort));
  std::u16string in = U(text);
  ASSERT_TRUE(Ok(SQLDriverConnectW(FDbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0)))
      << DiagRecords(SQL_HANDLE_DBC, FDbc);
  EXPECT_EQ(ServerValue("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
                        "'SSL_VERSION'"),
            "TLSv1.2");
  // Every byte runs through the proxy: no socket of this process goes to the server.
  EXPECT_EQ(SocketsToPort(FDb.Port), 0);
  // The counterpart of the zero above: the connection does exist, and it ends at the proxy's port.
  EXPECT_GT(SocketsToPort(px.SocksPort), 0);

  // The shared table (made by the first of the runs that need it).
  const std::string digits =
      "(SELECT 0 i UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 "
      "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
  Statement();
  // A named lock of the server, so that two runs do not fill the table at once. It belongs to the
  // session and ends with it if the test stops early.
  Run("SELECT GET_LOCK('ombrix_w1_rows', 120)");
  Run("CREATE TABLE IF NOT EXISTS w1_rows (id INT PRIMARY KEY, t VARCHAR(80) CHARACTER SET utf8mb4 NOT NULL, "
      "d DOUBLE NOT NULL, b VARBINARY(64) NOT NULL)");
  Run("CREATE TABLE IF NOT EXISTS w1_blob (id INT PRIMARY KEY, b LONGBLOB)");
  // Any other count, such as that of a half-filled table, leads to a full rebuild.
  if (ServerValue("SELECT COUNT(*) FROM w1_rows") != std::to_string(kRows)) {
    const SQLRETURN cleared = ExecDirect("DELETE FROM w1_rows");  // SQL_NO_DATA when it was empty
    ASSERT_TRUE(Ok(cleared) || cleared == SQL_NO_DATA) << D();
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
    // Row n = 1 holds 'row 1 b' plus a two-byte letter, and d = -6.75. The text never exceeds 48
    // bytes, and SHA-512 gives exactly the 64 bytes of column b.
    Run("INSERT INTO w1_rows SELECT n, CONCAT('row ', n, ' ', REPEAT(CHAR(97 + n % 26), n % 37), _utf8mb4 X'C3A9'), "
        "n * 0.25 - 7, UNHEX(SHA2(CONCAT('b', n), 512)) FROM (SELECT a.i + 10 * b.i + 100 * c.i + 1000 * d.i + "
        "10000 * e.i + 1 AS n FROM " +
        digits + " a, " + digits + " b, " + digits + " c, " + digits + " d, " + digits + " e) s");
  }
  Run("SELECT RELEASE_LOCK('ombrix_w1_rows')");

  // The table in rowsets of 100, as UTF-8 text and binary BLOBs.
  constexpr int kRowset = 100;
  std::vector<int32_t> ids(kRowset);
  std::vector<char> texts(kRowset * 200);
  std::vector<double> doubles(kRowset);
  std::vector<uint8_t> blobs(kRowset * 64);
  // Four runs of 100 lengths, one run per column: the BLOB length of row 5 in a rowset is
  // ind[305].
  std::vector<SQLLEN> ind(kRowset * 4);
  SQLULEN fetched = 0;
  Statement();
  SQLSetStmtAttrW(FStmt, kRowArraySize, Int(kRowset), 0);
  SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0);
  SQLBindCol(FStmt, 1, SQL_C_SLONG, ids.data(), 4, ind.data());
  // Bound as binary, so the stored UTF-8 bytes arrive unconverted and without a terminator, as
  // CRC32(t) on the server sees them.
  SQLBindCol(FStmt, 2, SQL_C_BINARY, texts.data(), 200, ind.data() + kRowset);
  SQLBindCol(FStmt, 3, SQL_C_DOUBLE, doubles.data(), 8, ind.data() + 2 * kRowset);
  SQLBindCol(FStmt, 4, SQL_C_BINARY, blobs.data(), 64, ind.data() + 3 * kRowset);
  ASSERT_TRUE(Ok(ExecDirect("SELECT id, CAST(t AS BINARY), d, b FROM w1_rows ORDER BY id"))) << D();
  int64_t rows = 0, outOfOrder = 0;
  uint64_t idSum = 0, textSum = 0, blobSum = 0;
  double doubleSum = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(FStmt)) != SQL_NO_DATA) {
    ASSERT_TRUE(Ok(rc)) << "after " << rows << " rows: " << D();
    for (SQLULEN i = 0; i < fetched; ++i) {
      ++rows;
      // The ids run from 1 without gaps and the query sorts by them, so each must equal the
      // running count.
      if (ids[i] != rows) ++outOfOrder;
      idSum += uint64_t(ids[i]);
      // 100,000 values below 2^32 add up to less than 2^49, so the 64-bit sum cannot overflow.
      textSum += Crc32(reinterpret_cast<const uint8_t*>(texts.data()) + 200 * i, size_t(ind[kRowset + i]));
      blobSum += Crc32(blobs.data() + 64 * i, size_t(ind[3 * kRowset + i]));
      doubleSum += doubles[i];
    }
  }
  // Frees the statement that still points at the local arrays and at fetched.
  Statement();
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(std::to_string(idSum), ServerValue("SELECT SUM(id) FROM w1_rows"));
  EXPECT_EQ(std::to_string(textSum), ServerValue("SELECT SUM(CRC32(t)) FROM w1_rows"));
  EXPECT_EQ(std::to_string(blobSum), ServerValue("SELECT SUM(CRC32(b)) FROM w1_rows"));
  // Exact equality holds because every d is a multiple of 0.25 and the sums stay far below 2^53
  // quarters, so no addition rounds.
  EXPECT_EQ(doubleSum, std::stod(ServerValue("SELECT SUM(d) FROM w1_rows")));

  // 16 MiB each way.
  std::vector<uint8_t> blob(kBlobSize);
  // A xorshift generator with a fixed seed makes the same bytes in each run. The seed must not be
  // 0, which would stay 0 for ever.
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& b : blob) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  // The negated process id gives concurrent processes on one machine separate rows: process 4321
  // uses id -4321.
  const int id = -int(::getpid());
  SQLINTEGER pid = id;
  // The driver reads these variables and the buffers when the statement executes, not when they
  // are bound, so they must live until then.
  SQLLEN pidInd = 0, blobInd = SQLLEN(kBlobSize);
  SQLBindParameter(FStmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &pid, 0, &pidInd);
  SQLBindParameter(FStmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kBlobSize, 0, blob.data(),
                   SQLLEN(kBlobSize), &blobInd);
  // REPLACE also overwrites a row left behind by an earlier process with the same id.
  ASSERT_TRUE(Ok(ExecDirect("REPLACE INTO w1_blob (id, b) VALUES (?, ?)"))) << D();
  Statement();
  const std::string where = " FROM w1_blob WHERE id = " + std::to_string(id);
  EXPECT_EQ(ServerValue("SELECT LENGTH(b)" + where), std::to_string(kBlobSize));
  EXPECT_EQ(ServerValue("SELECT CRC32(b)" + where), std::to_string(Crc32(blob.data(), blob.size())));
  ASSERT_TRUE(Ok(ExecDirect("SELECT b" + where))) << D();
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  // The size does not divide the BLOB evenly: 16 full pieces make 16,000,048 bytes, and a last one
  // of 777,168 completes the 16,777,216.
  std::vector<uint8_t> piece(1000003);
  size_t at = 0;
  int64_t firstWrong = -1;
  for (;;) {
    SQLLEN got = 0;
    rc = SQLGetData(FStmt, 1, SQL_C_BINARY, piece.data(), SQLLEN(piece.size()), &got);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(Ok(rc)) << D();
    // On a truncated read, got reports what was left before the call (or that it is unknown), not
    // the bytes delivered, so the piece is the whole buffer.
    const size_t n = rc == SQL_SUCCESS_WITH_INFO ? piece.size() : size_t(got);
    // Checked before the memcmp, which would otherwise read past the end of blob.
    ASSERT_LE(at + n, kBlobSize);
    if (firstWrong < 0 && std::memcmp(piece.data(), blob.data() + at, n) != 0) firstWrong = int64_t(at);
    at += n;
    if (rc == SQL_SUCCESS) break;
  }
  EXPECT_EQ(at, kBlobSize);
  EXPECT_EQ(firstWrong, -1) << "the first piece that differs starts there";
  Statement();
  EXPECT_TRUE(Ok(ExecDirect("DELETE" + where))) << D();
}

}  // namespace
}  // namespace ombrix::test
