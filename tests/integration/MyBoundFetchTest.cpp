// The MySQL record set fetching blocks of a real result straight into bound
// application arrays (text and binary protocol, 8-bit and Unicode
// connections), compared value by value with the record path; reading a
// fetched row again after the fetch; and a streamed single SELECT stopped on
// the server (KILL QUERY) when it is closed early.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

using Value = std::optional<std::string>;
using Rows = std::vector<std::vector<Value>>;

// The bound-fetch tests point the fields' Bound members at memory of their own and let the record
// set fill it block by block. ReadRecordPath supplies the expected values one record at a time,
// ReadBoundPath those of the blocks, and both return raw bytes, so the two results compare
// directly. After a fetch, a null BoundData means that the value stayed in the record, so the
// targets are set again before the next block. Column arrays are filled with kGuard first, and a
// write past an element's capacity shows as a changed byte.
constexpr uint8_t kGuard = 0xCD;
constexpr int64_t kGuardBytes = 4;

// A value of a record as the record holds it: the bytes of text and byte
// values, the fixed-size value's bytes, the text of large objects.
Value RecordValue(TMySQLRecordSet& rs, TFieldDesc& f, void* rec) {
  // NULL is settled first and becomes nullopt, which keeps it apart from an empty string.
  if (rs.GetNull(f, rec)) return std::nullopt;
  const uint8_t* area = BytePtr(rec, f.DataOffset);
  // The length stands at Offset and the data at DataOffset. For wide text it counts UTF-16 units,
  // so the cases below double it to get bytes.
  const uint16_t len = f.HasValueLen() ? GetUnaligned<uint16_t>(BytePtr(rec, f.Offset)) : 0;
  switch (f.DataType()) {
    case dtAStr:
    case dtBytes:
    case dtVarBytes: return std::string(reinterpret_cast<const char*>(area), len);
    case dtWStr: return std::string(reinterpret_cast<const char*>(area), 2u * len);
    case dtExtAStr:
    case dtExtVarBytes:
      // The record holds only a pointer for these types; the bytes lie elsewhere and are copied
      // here.
      return std::string(static_cast<const char*>(GetUnalignedPtr(area)), len);
    case dtExtWStr: return std::string(static_cast<const char*>(GetUnalignedPtr(area)), 2u * len);
    // Two bytes, the same width as the dtInt16 buffer that BufferTypeOf chooses for this type, so
    // both paths give equal strings.
    case dtBool: return std::string(reinterpret_cast<const char*>(area), 2);
    case dtInt8:
    case dtUInt8: return std::string(reinterpret_cast<const char*>(area), 1);
    case dtMemo:
    case dtWideMemo:
    case dtBlob: {
      Variant v;
      // The value can come back as a shared blob object, as empty, as a byte array or as text, and
      // is tested in that order. NULL was ruled out above, so an empty variant here means a value
      // of length zero.
      rs.GetFieldAsVariant(f, rec, v);
      if (v.IsByRef())
        if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject())) return blob->AsAnsiString();
      if (v.IsEmptyOrNull()) return std::string();
      if (v.IsByteArray()) {
        const TBytes b = VarToBytes(v);
        return std::string(b.begin(), b.end());
      }
      return WideToUtf8(v.AsWideString());
    }
    // Fixed-size values are compared by their bytes, not as numbers or dates, so even a difference
    // in the last bit of a float counts.
    default: return std::string(reinterpret_cast<const char*>(area), static_cast<size_t>(f.Size));
  }
}

// SetUp looks for the server once per test and keeps only the status; REQUIRE_DB then decides
// whether the test runs. A connection must outlive the record sets made from it, because they are
// given its plain address.
class MyBoundFetchTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::StartDriverModules();
    std::string reason;
    status = test::FindMariaDb(db, reason);
  }
  std::unique_ptr<TMySQLConnection> Connect(bool unicode) {
    auto c = std::make_unique<TMySQLConnection>();
    c->SetProp(prServer, Variant(Utf8ToWide(db.Host)));
    c->SetProp(prPort, Variant(db.Port));
    c->SetProp(prUsername, Variant(Utf8ToWide(db.User)));
    c->SetProp(prPassword, Variant(Utf8ToWide(db.Password)));
    c->SetProp(prDatabase, Variant(Utf8ToWide(db.Database)));
    c->SetProp(prUseUnicode, Variant(unicode));
    c->Connect("");
    return c;
  }
  std::unique_ptr<TMySQLRecordSet> NewRecordSet(TMySQLConnection& c, const AnsiString& sql) {
    auto base = c.CreateRecordSet();
    // The cast is unchecked and relies on a TMySQLConnection creating record sets of the MySQL
    // class.
    std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
    rs->SetConnection(&c);
    rs->SetSQL(sql);
    return rs;
  }

  // Every row through the record path.
  Rows ReadRecordPath(TMySQLConnection& c, const AnsiString& sql, bool prepared) {
    auto rs = NewRecordSet(c, sql);
    rs->SetProp(prFetchAll, Variant(true));
    if (prepared) rs->Prepare();
    rs->Open();
    Rows rows;
    // The first call moves to the first row and EOF is tested after each step, so an empty result
    // yields no rows.
    for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) {
      void* rec = rs->ItemRecord(rs->GetCurrentItem());
      std::vector<Value> row;
      for (int32_t i = 0; i < rs->Fields().Count(); ++i) row.push_back(RecordValue(*rs, *rs->Fields().Items(i), rec));
      rows.push_back(row);
    }
    rs->Close();
    return rows;
  }

  test::MariaDbServer db;
  // Starts as broken, so that a test cannot take the server for ready unless SetUp has found it.
  test::PeerStatus status = test::PeerStatus::psBroken;
};

// A macro and not a function, because the skip and the failed assertion must return from the test
// body itself. It searches for the server again to get the reason as text, which SetUp dropped. An
// absent server skips the test, while one that was found but is not ready fails it.
#define REQUIRE_DB()                                                       \
  do {                                                                     \
    std::string reason_;                                                   \
    if (test::FindMariaDb(db, reason_) == test::PeerStatus::psUnavailable) \
      GTEST_SKIP() << reason_;                                             \
    ASSERT_EQ(status, test::PeerStatus::psReady) << reason_;               \
  } while (0)

// The application's element form of a field's natural C type; 0 for fields
// the test binds with a form that needs a conversion (they must stay on
// the record path).
uint16_t BufferTypeOf(const TFieldDesc& f) {
  switch (f.DataType()) {
    case dtAStr:
    case dtExtAStr: return dtAStr;
    case dtWStr:
    case dtExtWStr: return dtWStr;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: return dtBytes;
    // An ODBC application has no buffer form of this type here other than a two-byte integer.
    case dtBool: return dtInt16;
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtSQLTimeStamp:
    case dtODBCDate:
    case dtODBCTime: return f.DataType();
    case dtMemo:
    case dtWideMemo: return dtAStr;  // a memo into a text buffer needs a converter
    // Blobs, among others, end here: they get no buffer, and ReadBoundPath takes their values from
    // the record.
    default: return 0;
  }
}

// Column-wise arrays of one field: elements of Capacity bytes, each followed
// by guard bytes, and 64-bit indicators.
struct Column {
  // 0 marks a field without a buffer; its vectors stay empty and it is never linked.
  uint16_t Type = 0;
  // Bytes that may be written to one element, for text including the terminator.
  int64_t Capacity = 0;
  std::vector<uint8_t> Data;
  std::vector<int64_t> Ind;

  // The distance between elements. With a capacity of 4 it is 8, so element 2 starts at byte 16
  // and its guard at byte 20.
  int64_t Stride() const { return Capacity + kGuardBytes; }
  void Link(TNXFieldDesc& f) const {
    // The record set writes through these addresses although Link is const. The vectors must not
    // be resized while they are linked.
    f.BoundData = const_cast<uint8_t*>(Data.data());
    f.BoundDataStride = static_cast<int32_t>(Stride());
    f.BoundIndicator = const_cast<int64_t*>(Ind.data());
    f.BoundIndicatorStride = 8;
    f.BoundDataType = Type;
    f.BoundDataLength = Capacity;
  }
  bool GuardsIntact() const {
    // The remainder is the position within an element, and positions from Capacity on are guard.
    // With a capacity of 4 these are bytes 4 to 7, 12 to 15 and so on.
    for (size_t i = 0; i < Data.size(); ++i)
      if (static_cast<int64_t>(i) % Stride() >= Capacity && Data[i] != kGuard) return false;
    return true;
  }
};

int64_t CapacityOf(const TFieldDesc& f, uint16_t type) {
  switch (type) {
    // A memo gets a fixed 64 bytes, since its value is expected to stay in the record. Other text
    // needs one more place for the terminator: a Length of 20 gives 21 bytes here and 42 for
    // UTF-16 below.
    case dtAStr: return f.DataType() == dtMemo || f.DataType() == dtWideMemo ? 64 : f.Length + 1;
    case dtWStr: return 2 * (static_cast<int64_t>(f.Length) + 1);
    // At least one byte, so that a field of length 0 still has a buffer with an address.
    case dtBytes: return std::max<int64_t>(f.Length, 1);
    case dtInt16: return 2;
    default: return f.Size;
  }
}

// Fetches every block of the statement into bound arrays of fetchRows
// elements; fields that the record set does not write stay in the record.
Rows ReadBoundPath(TMySQLRecordSet& rs, int32_t fetchRows, int& blocks, bool& guardsIntact,
                   std::vector<bool>& direct) {
  Rows rows;
  std::vector<Column> cols(static_cast<size_t>(rs.Fields().Count()));
  for (size_t i = 0; i < cols.size(); ++i) {
    TFieldDesc& f = *rs.Fields().Items(static_cast<int32_t>(i));
    cols[i].Type = BufferTypeOf(f);
    if (!cols[i].Type) continue;
    cols[i].Capacity = CapacityOf(f, cols[i].Type);
    cols[i].Data.assign(static_cast<size_t>(cols[i].Stride() * fetchRows), kGuard);
    // The start value is neither -1 nor the length of a test value, so an indicator that was not
    // written does not pass for a result.
    cols[i].Ind.assign(static_cast<size_t>(fetchRows), 0x7777);
  }
  // An entry turns true once a fetched row finds the field still bound, and stays true for the
  // later blocks.
  direct.assign(cols.size(), false);
  guardsIntact = true;
  blocks = 0;
  for (;;) {
    // Linking is repeated for each block because a fetch may leave BoundData null for a field it
    // kept in the record.
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].Type) cols[i].Link(*static_cast<TNXFieldDesc*>(rs.Fields().Items(static_cast<int32_t>(i))));
    if (!rs.Fetch(false)) break;
    ++blocks;
    int r = 0;
    // The last item is recognised by comparison, before ItemNext would step beyond the block. The
    // counter r moves along with the items, as record r and array element r belong to the same
    // row.
    for (PItemHeader item = rs.GetFirstItem(); item; item = item == rs.GetLastItem() ? nullptr : ItemNext(item), ++r) {
      void* rec = rs.ItemRecord(item);
      std::vector<Value> row;
      for (size_t i = 0; i < cols.size(); ++i) {
        auto& f = *static_cast<TNXFieldDesc*>(rs.Fields().Items(static_cast<int32_t>(i)));
        // Covers fields that never had a buffer as well as those whose buffer the record set
        // turned down, such as memos bound as text.
        if (!f.BoundData) {
          row.push_back(RecordValue(rs, f, rec));
          continue;
        }
        direct[i] = true;
        const int64_t n = cols[i].Ind[static_cast<size_t>(r)];
        // The record's NULL byte agrees with the indicator.
        EXPECT_EQ(rs.GetNull(f, rec), n == -1) << f.Name;
        if (n == -1) {
          row.push_back(std::nullopt);
          continue;
        }
        const uint8_t* e = cols[i].Data.data() + cols[i].Stride() * r;
        // The indicator is a length in bytes without the terminator. The buffers are large enough
        // for whole values, so it is also the number of bytes present.
        row.push_back(std::string(reinterpret_cast<const char*>(e), static_cast<size_t>(n)));
      }
      rows.push_back(row);
    }
    // The guards are not refilled between blocks, so damage remains visible, also behind elements
    // that a short last block did not use.
    for (const Column& c : cols)
      if (c.Type && !c.GuardsIntact()) guardsIntact = false;
  }
  return rows;
}

// The automatic id numbers the rows in the order of insertion, and the test's ORDER BY id relies
// on it to compare row by row.
const char* const kTable =
    "CREATE TABLE m5b_types ("
    " id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " ti TINYINT, tb TINYINT(1), tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED,"
    " mi MEDIUMINT, mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED,"
    " f FLOAT, d DOUBLE, dec1 DECIMAL(10,2), dec2 DECIMAL(65,30), bt BIT(10), y YEAR,"
    " dt DATE, tm TIME, tm3 TIME(3), dtt DATETIME, dt6 DATETIME(6), ts TIMESTAMP NULL,"
    " ch CHAR(5), vc VARCHAR(20), bn BINARY(4), vb VARBINARY(10), tx TEXT, bl BLOB,"
    " en ENUM('a','b'), st SET('x','y'), js JSON"
    ") CHARACTER SET utf8mb4";

// Four rows: mostly lowest values, then all NULL, then zeros and empty values, then mostly highest
// values. The second and third together show whether NULL and empty are kept apart, and the
// multi-byte characters make byte and character lengths differ.
const char* const kRows =
    "INSERT INTO m5b_types (ti,tb,tu,si,su,mi,mu,i,iu,bi,bu,f,d,dec1,dec2,bt,y,dt,tm,tm3,dtt,dt6,ts,"
    "ch,vc,bn,vb,tx,bl,en,st,js) VALUES "
    "(-128,1,255,-32768,65535,-8388608,16777215,-2147483648,4294967295,"
    " -9223372036854775808,18446744073709551615,1.5,-2.25e-300,-12345678.90,"
    " '-12345678901234567890123456789012345.123456789012345678901234567890',b'1000000001',2024,"
    " '2024-02-29','-838:59:59','-01:02:03.456','2024-01-31 23:59:59','1999-12-31 12:34:56.123456',"
    " '2020-01-02 03:04:05','ab','a\xF0\x9F\x98\x80z',x'00FF0102',x'DEADBEEF','long \xF0\x9F\x98\x80 text',"
    " x'000102','b','x,y','{\"k\": 1}'),"
    "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
    " NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
    "(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,b'0',0,'0000-00-00','00:00:00','00:00:00.000',"
    " '0000-00-00 00:00:00','0000-00-00 00:00:00.000000',NULL,'','',x'',x'','',x'','a','',"
    " '[]'),"
    "(127,0,0,32767,0,8388607,0,2147483647,0,9223372036854775807,0,-0.25,1e300,99999999.99,"
    " '1.000000000000000000000000000001',b'1',1901,'1000-01-01','838:59:59','00:00:00.999',"
    " '9999-12-31 23:59:59','2000-01-01 00:00:00.000001','2038-01-19 03:14:07','abcde',"
    " '\xC3\xA9\xE2\x82\xAC','abcd','','\xE2\x82\xAC','\xFF','a','x','{}')";

TEST_F(MyBoundFetchTest, BlocksIntoBoundArraysEqualTheRecordPath) {
  REQUIRE_DB();
  for (bool unicode : {false, true}) {
    auto c = Connect(unicode);
    // An empty mode lets the server accept the zero dates of the third row, whatever its default
    // mode is.
    c->ExecSQL("SET SESSION sql_mode = ''");
    c->ExecSQL("DROP TABLE IF EXISTS m5b_types");
    c->ExecSQL(kTable);
    c->ExecSQL(kRows);
    const AnsiString sql = "SELECT * FROM m5b_types ORDER BY id";
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(unicode ? "Unicode" : "8-bit") + (prepared ? ", binary" : ", text"));
      const Rows expected = ReadRecordPath(*c, sql, prepared);
      ASSERT_EQ(expected.size(), 4u);
      auto rs = NewRecordSet(*c, sql);
      EXPECT_TRUE(rs->CanFetchIntoBoundBuffers());
      rs->SetReadDataAfterFetch(true);
      rs->SetProp(prUniDirectional, Variant(true));
      // Four rows in blocks of three make one full block and one of a single row, hence the two
      // blocks expected below. The arrays passed to ReadBoundPath must have room for the same
      // number of rows.
      rs->SetProp(prFetchRows, Variant(3));
      // Preparing before the open selects the binary protocol; without it the result comes as
      // text.
      if (prepared) rs->Prepare();
      rs->Open();
      int blocks = 0;
      bool guards = false;
      std::vector<bool> direct;
      const Rows got = ReadBoundPath(*rs, 3, blocks, guards, direct);
      EXPECT_EQ(blocks, 2);
      EXPECT_TRUE(guards);
      // Must stop the test on a difference, because the loops below use the row numbers of one
      // result to index the other.
      ASSERT_EQ(got.size(), expected.size());
      for (size_t r = 0; r < got.size(); ++r)
        for (size_t k = 0; k < got[r].size(); ++k)
          EXPECT_EQ(got[r][k], expected[r][k]) << "row " << r << " column " << rs->Fields().Items(static_cast<int32_t>(k))->Name;
      // Text, bytes, integers, floats and date structures went straight to
      // the buffers; memos bound as text stayed in the record.
      for (int32_t k = 0; k < rs->Fields().Count(); ++k) {
        TFieldDesc& f = *rs->Fields().Items(k);
        const uint16_t b = BufferTypeOf(f);
        // A field goes straight to its buffer under two conditions: the test offered one, and the
        // decoder can write that pair of types without a conversion.
        EXPECT_EQ(direct[static_cast<size_t>(k)], b != 0 && TMyValueDecoder::CanWriteBound(f, b)) << f.Name;
      }
      // Two columns are also checked by name, since the comparison above would hold as well if the
      // decoder refused every type. FieldNo counts from 1, the vector from 0.
      EXPECT_TRUE(direct[static_cast<size_t>(rs->Fields().FindField("vc")->FieldNo - 1)]);
      EXPECT_TRUE(direct[static_cast<size_t>(rs->Fields().FindField("bu")->FieldNo - 1)]);
      rs->Close();
    }
    c->ExecSQL("DROP TABLE m5b_types");
  }
}

TEST_F(MyBoundFetchTest, ManyBlocksOfARealResultArriveInOrder) {
  REQUIRE_DB();
  auto c = Connect(true);
  // With rows kept for reading after the fetch, and plain forward-only
  // (the first block then also waits for the buffers).
  for (int mode = 0; mode < 4; ++mode) {
    // Bit 0 chooses the protocol and bit 1 whether rows are kept, so modes 0 to 3 run through all
    // four combinations.
    const bool prepared = mode & 1;
    const bool keep = mode & 2;
    SCOPED_TRACE(std::string(prepared ? "binary" : "text") + (keep ? ", rows kept" : ""));
    auto rs = NewRecordSet(*c, "SELECT seq, CONCAT('n', seq) AS s FROM seq_1_to_1000");
    rs->SetReadDataAfterFetch(keep);
    rs->SetProp(prUniDirectional, Variant(true));
    rs->SetProp(prFetchRows, Variant(64));
    if (prepared) rs->Prepare();
    rs->Open();
    int blocks = 0;
    bool guards = false;
    std::vector<bool> direct;
    const Rows got = ReadBoundPath(*rs, 64, blocks, guards, direct);
    // 15 full blocks carry 960 rows and a sixteenth the remaining 40.
    EXPECT_EQ(blocks, 16);
    EXPECT_TRUE(guards);
    ASSERT_EQ(got.size(), 1000u);
    for (size_t r = 0; r < got.size(); ++r) {
      int64_t seq = 0;
      ASSERT_TRUE(got[r][0].has_value());
      // Copies no more than the value holds into a zeroed integer, so a column narrower than 8
      // bytes still reads correctly on a little-endian machine.
      std::memcpy(&seq, got[r][0]->data(), std::min<size_t>(8, got[r][0]->size()));
      EXPECT_EQ(seq, static_cast<int64_t>(r + 1));
      const std::u16string s = u"n" + Utf8ToWide(std::to_string(r + 1));
      // The connection is a Unicode one, so the bytes are those of UTF-16, two for each unit.
      EXPECT_EQ(*got[r][1], std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()));
    }
    EXPECT_TRUE(direct[0] && direct[1]);
    rs->Close();
  }
}

// Row-wise binding: one structure per row, the strides are its size.
TEST_F(MyBoundFetchTest, RowWiseStructuresReceiveEachRow) {
  REQUIRE_DB();
  auto c = Connect(false);
  // Four members of 8 bytes make a stride of 32. The longest text, "r10", fits into Text with its
  // terminator.
  struct Row {
    int64_t Seq;
    int64_t SeqInd;
    char Text[8];
    int64_t TextInd;
  };
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "binary" : "text");
    auto rs = NewRecordSet(*c, "SELECT seq, IF(seq = 3, NULL, CONCAT('r', seq)) AS s FROM seq_1_to_10");
    rs->SetReadDataAfterFetch(true);
    rs->SetProp(prUniDirectional, Variant(true));
    rs->SetProp(prFetchRows, Variant(4));
    if (prepared) rs->Prepare();
    rs->Open();
    std::vector<Row> rows(4 + 1);  // one spare structure that must stay untouched
    std::vector<std::string> texts;
    std::vector<int64_t> seqs;
    for (;;) {
      // Refilled for each block, so that a structure the fetch does not reach shows the pattern
      // and not the row of an earlier block.
      std::memset(rows.data(), 0xCD, rows.size() * sizeof(Row));
      auto& seq = *static_cast<TNXFieldDesc*>(rs->Fields().Items(0));
      auto& txt = *static_cast<TNXFieldDesc*>(rs->Fields().Items(1));
      seq.BoundData = &rows[0].Seq;
      seq.BoundIndicator = &rows[0].SeqInd;
      seq.BoundDataType = seq.DataType();
      txt.BoundData = rows[0].Text;
      txt.BoundIndicator = &rows[0].TextInd;
      txt.BoundDataType = dtAStr;
      txt.BoundDataLength = sizeof rows[0].Text;
      // One stride serves values and indicators alike, since both move on by a whole structure
      // from row to row.
      seq.BoundDataStride = seq.BoundIndicatorStride = txt.BoundDataStride = txt.BoundIndicatorStride = sizeof(Row);
      if (!rs->Fetch(false)) break;
      // A null address here would mean that the value stayed in the record and that the structures
      // hold only the pattern.
      ASSERT_TRUE(seq.BoundData && txt.BoundData);
      int n = 0;
      for (PItemHeader item = rs->GetFirstItem(); item; item = item == rs->GetLastItem() ? nullptr : ItemNext(item)) ++n;
      for (int r = 0; r < n; ++r) {
        EXPECT_EQ(rows[r].SeqInd, 8);
        seqs.push_back(rows[r].Seq);
        // A negative indicator stands for NULL. Otherwise the text is read up to its terminator,
        // and its length is then checked against the indicator.
        texts.push_back(rows[r].TextInd < 0 ? "<null>" : std::string(rows[r].Text));
        if (rows[r].TextInd >= 0) {
          EXPECT_EQ(rows[r].TextInd, static_cast<int64_t>(std::strlen(rows[r].Text)));
        }
      }
      // After a full block this checks only the spare structure; after the last block, with rows 9
      // and 10, it checks structures 2, 3 and 4.
      for (int r = n; r < static_cast<int>(rows.size()); ++r) EXPECT_EQ(static_cast<uint64_t>(rows[r].SeqInd), 0xCDCDCDCDCDCDCDCDull);
    }
    EXPECT_EQ(seqs, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(texts, (std::vector<std::string>{"r1", "r2", "<null>", "r4", "r5", "r6", "r7", "r8", "r9", "r10"}));
    // The vector is destroyed before the record set, so the fields must not keep addresses into
    // it.
    static_cast<TNXFieldDesc*>(rs->Fields().Items(0))->BoundData = nullptr;
    static_cast<TNXFieldDesc*>(rs->Fields().Items(1))->BoundData = nullptr;
    rs->Close();
  }
}

TEST_F(MyBoundFetchTest, ShortBuffersAreCutWithTheirFullLength) {
  REQUIRE_DB();
  // A Unicode connection reads text as UTF-16, an 8-bit one as 8-bit text.
  for (bool unicode : {true, false}) {
    auto c = Connect(unicode);
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(unicode ? "Unicode" : "8-bit") + (prepared ? ", binary" : ", text"));
      // The value is a letter, a character outside the 16-bit range and another letter: 6 bytes as
      // UTF-8, or 4 units and 8 bytes as UTF-16. With the terminator it needs 7 or 10 bytes, and
      // the buffer offers 6 or 9.
      auto rs = NewRecordSet(*c, "SELECT CAST('a\xF0\x9F\x98\x80z' AS CHAR(10)) AS w");
      rs->SetReadDataAfterFetch(true);
      rs->SetProp(prUniDirectional, Variant(true));
      rs->SetProp(prFetchRows, Variant(1));
      if (prepared) rs->Prepare();
      rs->Open();
      auto& w = *static_cast<TNXFieldDesc*>(rs->Fields().Items(0));
      // One byte short of the value and its terminator.
      const int64_t capacity = unicode ? 9 : 6;
      std::vector<uint8_t> buf(static_cast<size_t>(capacity) + 4, kGuard);
      int64_t ind = 0;
      w.BoundData = buf.data();
      w.BoundDataType = unicode ? dtWStr : dtAStr;
      w.BoundDataLength = capacity;
      w.BoundIndicator = &ind;
      // A stride of 0 is enough, as the block has a single row.
      w.BoundDataStride = w.BoundIndicatorStride = 0;
      ASSERT_TRUE(rs->Fetch(false));
      ASSERT_TRUE(w.BoundData) << "the value was not written into the buffer";
      if (unicode) {
        // The indicator tells the full length of 8 bytes although only 6 bytes of text were
        // copied, so the caller can see that the value was cut.
        EXPECT_EQ(ind, 8);
        EXPECT_EQ(std::memcmp(buf.data(), u"a\xD83D\xDE00", 6), 0);
        EXPECT_EQ(GetUnaligned<char16_t>(buf.data() + 6), 0);
        // Of 9 bytes, 6 hold text and 2 the terminator. The odd one cannot hold half a unit and
        // stays untouched.
        EXPECT_EQ(buf[8], kGuard);
      } else {
        EXPECT_EQ(ind, 6);
        EXPECT_EQ(std::memcmp(buf.data(), "a\xF0\x9F\x98\x80", 5), 0);
        // Five bytes of text and the terminator fill all 6 bytes; the cut falls behind the
        // four-byte character and does not split it.
        EXPECT_EQ(buf[5], 0);
      }
      for (size_t i = static_cast<size_t>(capacity); i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard);
      w.BoundData = nullptr;
      w.BoundIndicator = nullptr;
      rs->Close();
    }
  }
}

TEST_F(MyBoundFetchTest, FetchedRowsAreReadAgainAfterTheFetch) {
  REQUIRE_DB();
  auto c = Connect(false);
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "binary" : "text");
    const AnsiString sql = "SELECT seq, CONCAT('row ', seq) AS s, IF(seq = 2, NULL, seq * 10) AS n FROM seq_1_to_10";
    auto rs = NewRecordSet(*c, sql);
    rs->SetReadDataAfterFetch(true);
    rs->SetProp(prUniDirectional, Variant(true));
    rs->SetProp(prFetchRows, Variant(4));
    if (prepared) rs->Prepare();
    rs->Open();
    EXPECT_TRUE(rs->ReadDataAfterFetchIsSupported());
    // The block holds seq 1 to 4, which the calls below address as rows 0 to 3.
    ASSERT_TRUE(rs->Fetch(false));
    // One column of row 1 into a single buffer.
    auto& s = *static_cast<TNXFieldDesc*>(rs->Fields().Items(1));
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    int64_t ind = 0;
    s.BoundData = buf;
    s.BoundDataType = dtAStr;
    s.BoundDataLength = sizeof buf;
    s.BoundIndicator = &ind;
    s.BoundDataStride = s.BoundIndicatorStride = 0;
    // Row and field both count from 0: this is the row with seq 2 and its column s, so the text is
    // "row 2" with a length of 5.
    rs->ReadDataFromField(1, 1);
    EXPECT_STREQ(buf, "row 2");
    EXPECT_EQ(ind, 5);
    rs->ReadDataFromField(3, 1);
    EXPECT_STREQ(buf, "row 4");
    s.BoundData = nullptr;
    s.BoundIndicator = nullptr;
    // Without targets the value goes to the block's record.
    rs->ReadDataFromField(1, 2);
    PItemHeader second = ItemNext(rs->GetFirstItem());
    // The query makes n NULL for seq 2 only, so the flag shows that the right row was read.
    EXPECT_TRUE(rs->GetNull(*rs->Fields().Items(2), rs->ItemRecord(second)));
    // A whole row into a record buffer, with the switch off.
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    // The fresh buffer is set up before the read and belongs to the test, which has to release it
    // below.
    rs->InitRecord(rec);
    rs->SetReadDataAfterFetch(false);
    rs->ReadDataFromRow(rec, 2);
    rs->SetReadDataAfterFetch(true);
    EXPECT_EQ(RecordValue(*rs, *rs->Fields().Items(1), rec), Value("row 3"));
    EXPECT_FALSE(rs->GetNull(*rs->Fields().Items(2), rec));
    // Values the record refers to are released first, while the record that leads to them still
    // exists.
    rs->FreeComplexFields(rec, true);
    TData::FreeRecBuf(rec);
    // Outside the block.
    try {
      rs->ReadDataFromField(4, 1);
      ADD_FAILURE() << "row 4 of a block of 4 was read";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid record number");
    }
    EXPECT_THROW(rs->ReadDataFromField(-1, 1), Exception);
    // The next block reads its own rows again.
    ASSERT_TRUE(rs->Fetch(false));
    std::memset(buf, 'x', sizeof buf);
    s.BoundData = buf;
    s.BoundIndicator = &ind;
    // Row numbers start again with each block: row 0 is now seq 5. Type, length and strides are
    // still set from before, as only the two addresses had been cleared.
    rs->ReadDataFromField(0, 1);
    EXPECT_STREQ(buf, "row 5");
    s.BoundData = nullptr;
    s.BoundIndicator = nullptr;
    rs->Close();
    try {
      rs->ReadDataFromField(0, 1);
      ADD_FAILURE() << "a closed record set was read";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Operation is not allowed when the recordset is closed");
    }
  }
}

// Every statement runs in the connection's one session, also while another
// result streams (that result goes on from memory); a single SELECT closed
// long before its end is stopped on the server (KILL QUERY) instead of read
// to its end.
TEST_F(MyBoundFetchTest, ASingleSelectClosedEarlyIsStoppedOnTheServer) {
  REQUIRE_DB();
  auto c = Connect(false);
  // The server's number for this session, compared below with CONNECTION_ID() to show that no
  // second connection was used.
  const uint32_t session = c->GetThreadId();
  // Every row takes a millisecond on the server: reading 20000 of them to
  // their end would take far longer than a stopped statement does.
  for (int rowsLeft : {20000, 25, 5}) {
    SCOPED_TRACE(rowsLeft);
    auto first = NewRecordSet(*c, "SELECT seq FROM seq_1_to_100");
    first->SetProp(prFetchAll, Variant(false));
    first->Open();
    // Takes a single row, so the first result is still open with 99 rows to come when the second
    // statement starts.
    first->GetNextRecord(nullptr);
    auto second = NewRecordSet(*c, "SELECT seq, SLEEP(0.001) AS z, CONNECTION_ID() AS id FROM seq_1_to_" +
                                       std::to_string(25 + rowsLeft));
    second->SetProp(prFetchAll, Variant(false));
    second->Open();
    second->GetNextRecord(nullptr);
    // The second statement runs in the session; the first reads from memory.
    EXPECT_TRUE(first->GetMyCommand()->HasStoredRows());
    Variant id;
    second->GetFieldAsVariant(*second->Fields().Items(2), second->ItemRecord(second->GetCurrentItem()), id);
    EXPECT_EQ(id.AsInt64(), session);
    // Times the close alone, before the rest of the first result is read.
    const auto t0 = std::chrono::steady_clock::now();
    second->Close();
    const double closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The first result is intact and complete.
    int count = 1;
    // One row was read before the second statement, so the count starts at 1 and this loop must
    // deliver 2 to 100 without a gap.
    for (first->GetNextRecord(nullptr); !first->GetEOF(); first->GetNextRecord(nullptr)) {
      Variant v;
      first->GetFieldAsVariant(*first->Fields().Items(0), first->ItemRecord(first->GetCurrentItem()), v);
      EXPECT_EQ(v.AsInt64(), ++count);
    }
    EXPECT_EQ(count, 100);
    first->Close();
    // Reading on would take at least 20 seconds for 20000 rows, well above the limit of 5. For 25
    // or 5 rows it takes milliseconds, so the time would prove nothing.
    if (rowsLeft > 25) {
      EXPECT_LT(closeSeconds, 5.0);
    }
    // The session goes on, in step, the same one.
    auto check = NewRecordSet(*c, "SELECT 7, CONNECTION_ID()");
    check->SetProp(prFetchAll, Variant(true));
    check->Open();
    check->GetNextRecord(nullptr);
    Variant v;
    check->GetFieldAsVariant(*check->Fields().Items(0), check->ItemRecord(check->GetCurrentItem()), v);
    EXPECT_EQ(v.AsInt64(), 7);
    check->GetFieldAsVariant(*check->Fields().Items(1), check->ItemRecord(check->GetCurrentItem()), v);
    EXPECT_EQ(v.AsInt64(), session);
    check->Close();
  }
}

}  // namespace
}  // namespace ombrix
