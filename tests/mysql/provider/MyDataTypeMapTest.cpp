/*
 * Checks how a column description from the server becomes a provider type code, and how that code
 * and a requested data type select the type to fetch. The expected results stand in constant
 * tables that the tests walk row by row. GetDBType reduces field type, length, flags and character
 * set to a code from 201 to 234, or 0; DetectFetchConverter takes such a code further; TMyMapRules
 * accepts or refuses rules by the flags each code is registered with. The type registry and the
 * converter manager are shared objects that the tests only read, while rules are added to local
 * TMyMapRules objects.
 */
#include <gtest/gtest.h>

#include "mysql/provider/MyDataTypeMap.h"

namespace ombrix {
namespace {

// The expected registration of one type code. The two flags have an effect beyond this table: a
// mapping rule may give a length or scale range only for a type that has the matching flag.
struct TypeRow {
  uint16_t code;
  const char* name;
  bool hasLength;
  bool hasScale;
};

// The codes run from 201 to 234 without a gap; 200 is the provider's own number, not a type.
const TypeRow kTypeRows[] = {
    {201, "Bit", true, false},
    {202, "Tinyint", true, false},
    {203, "Tinyint Unsigned", true, false},
    {204, "Smallint", false, false},
    {205, "Smallint Unsigned", false, false},
    {206, "Mediumint", false, false},
    {207, "Mediumint Unsigned", false, false},
    {208, "Integer", false, false},
    {209, "Integer Unsigned", false, false},
    {210, "Bigint", true, false},
    {211, "Bigint Unsigned", true, false},
    {212, "Float", false, false},
    {213, "Double", false, false},
    {214, "Decimal", true, true},
    {215, "Date", false, false},
    {216, "Time", false, false},
    {217, "Datetime", false, false},
    {218, "Timestamp", true, false},
    {219, "Year", true, false},
    {220, "Char", true, false},
    {221, "Varchar", true, false},
    {222, "Binary", true, false},
    {223, "Varbinary", true, false},
    {224, "TinyBlob", false, false},
    {225, "Blob", false, false},
    {226, "TinyText", false, false},
    {227, "Text", false, false},
    {228, "Enum", false, false},
    {229, "Set", false, false},
    {230, "LongBlob", false, false},
    {231, "MediumBlob", false, false},
    {232, "LongText", false, false},
    {233, "MediumText", false, false},
    {234, "JSON", false, false},
};

TEST(MyDataTypeMap, EveryTypeCodeIsRegisteredWithItsNameAndFlags) {
  TDBTypeInfos& infos = DBTypeInfos();
  for (const TypeRow& row : kTypeRows) {
    TDBTypeInfo* info = infos.FindTypeInfo(row.code);
    // Fatal, because the checks below read through the pointer.
    ASSERT_NE(info, nullptr) << row.code;
    EXPECT_EQ(info->Name, row.name) << row.code;
    EXPECT_EQ(info->HasLength, row.hasLength) << row.code;
    EXPECT_EQ(info->HasScale, row.hasScale) << row.code;
    EXPECT_STREQ(MySQLDBTypeName(row.code), row.name);
    // Names are found within the provider's block, whatever their case.
    TDBTypeInfo* byName = infos.FindTypeInfo(row.name, 200);
    ASSERT_NE(byName, nullptr) << row.name;
    EXPECT_EQ(byName->DBType, row.code);
  }
  // The numbers just outside the block must be unknown, which catches a type added without a row
  // here.
  EXPECT_EQ(infos.FindTypeInfo(200), nullptr);
  EXPECT_EQ(infos.FindTypeInfo(235), nullptr);
  // For an unknown code the name is an empty string, not a null pointer, so it can be compared as
  // text.
  EXPECT_STREQ(MySQLDBTypeName(235), "");
  EXPECT_EQ(infos.FindTypeInfo("tinyint unsigned", 200)->DBType, 203);
}

// The order in which types are registered is fixed by this test as a whole list, so an extra,
// missing or moved type fails it.
TEST(MyDataTypeMap, RegistrationOrderPutsBlobsBySize) {
  TDBTypeInfos& infos = DBTypeInfos();
  std::vector<uint16_t> mine;
  // The registry is read through its common list, so entries of other providers are filtered out
  // by their provider number.
  for (int32_t i = 0; i < infos.Count(); ++i)
    if (DBProviderOf(infos.TypeInfos(i)->DBType) == 200) mine.push_back(infos.TypeInfos(i)->DBType);
  std::vector<uint16_t> expected;
  for (uint16_t c = 201; c <= 223; ++c) expected.push_back(c);
  // After the numeric run up to 223 the codes are out of sequence: the blobs as tiny, medium,
  // plain and long, the texts in the same pattern, then Enum, Set and JSON.
  for (uint16_t c : {224, 231, 225, 230, 226, 233, 227, 232, 228, 229, 234}) expected.push_back(c);
  EXPECT_EQ(mine, expected);
}

// One column description as the server sends it, with the type code it must give. An expected 0
// means that the field type is not supported.
struct DBTypeCase {
  uint16_t fieldType;
  // Counted in bytes for blob and text columns. For text from 4.1 on it is divided by the
  // character set's bytes per character before the size is judged.
  uint32_t length;
  // A combination of the bits U, B, E and S defined below.
  uint32_t flags;
  // The number of the column's collation; 63 is the binary one, which separates real binary data
  // from text that merely has a binary collation.
  int32_t charset;
  // False means that the character set is not used: TINY_BLOB with the binary flag and collation
  // 33 is then a blob (224), but text (226) when this is true.
  bool server41;
  uint16_t expected;
  const char* what;
};

// Flag bits of a column description: unsigned, binary, enumeration and set.
constexpr uint32_t U = 32, B = 128, E = 256, S = 2048;

// The size limits are 255, 65535 and 16777215. For utf8mb4 1020 bytes are 1020 / 4 = 255
// characters, a TINYTEXT, and 1024 bytes are 256 characters, a TEXT. With collation 33 there are
// three bytes per character, so 262140 bytes are 87380 characters and give MEDIUMTEXT. Blobs are
// not divided: BLOB(1020) stays 1020 and is a plain Blob.
const DBTypeCase kDBTypeCases[] = {
    {0, 10, 0, 63, true, 214, "DECIMAL"},
    {246, 12, U, 63, true, 214, "NEWDECIMAL unsigned"},
    {1, 4, 0, 63, true, 202, "TINYINT"},
    {1, 1, 0, 63, true, 202, "TINYINT(1)"},
    {1, 3, U, 63, true, 203, "TINYINT UNSIGNED"},
    {2, 6, 0, 63, true, 204, "SMALLINT"},
    {2, 5, U, 63, true, 205, "SMALLINT UNSIGNED"},
    {3, 11, 0, 63, true, 208, "INT"},
    {3, 10, U, 63, true, 209, "INT UNSIGNED"},
    {9, 9, 0, 63, true, 206, "MEDIUMINT"},
    {9, 8, U, 63, true, 207, "MEDIUMINT UNSIGNED"},
    {8, 20, 0, 63, true, 210, "BIGINT"},
    {8, 20, U | B, 63, true, 211, "BIGINT UNSIGNED"},
    {4, 12, 0, 63, true, 212, "FLOAT"},
    {5, 22, U, 63, true, 213, "DOUBLE (unsigned ignored)"},
    {7, 19, B, 63, true, 218, "TIMESTAMP"},
    {10, 10, 0, 63, true, 215, "DATE"},
    {14, 10, 0, 63, true, 215, "NEWDATE"},
    {11, 10, 0, 63, true, 216, "TIME"},
    {12, 19, 0, 63, true, 217, "DATETIME"},
    {13, 4, U, 63, true, 219, "YEAR"},
    {16, 1, U, 63, true, 201, "BIT"},
    {245, 4294967295u, B, 63, true, 234, "JSON (MySQL)"},
    {247, 1, 0, 33, true, 228, "ENUM"},
    {248, 5, 0, 33, true, 229, "SET"},
    {6, 0, B, 63, true, 221, "NULL column"},
    {15, 30, 0, 33, true, 221, "VARCHAR"},
    {253, 30, 0, 45, true, 221, "VAR_STRING utf8mb4"},
    {253, 30, B, 63, true, 223, "VARBINARY"},
    {253, 30, B, 83, true, 221, "VARCHAR utf8_bin: binary collation of a text charset"},
    {253, 30, 0, 63, true, 221, "VAR_STRING charset 63 without binary flag"},
    {15, 30, B, 63, true, 223, "VARCHAR type 15 binary"},
    {254, 16, B, 63, true, 222, "BINARY"},
    {254, 16, B | E, 63, true, 222, "BINARY test before ENUM"},
    {254, 4, E, 33, true, 228, "STRING with ENUM flag"},
    {254, 4, S, 33, true, 229, "STRING with SET flag"},
    {254, 10, B, 33, true, 220, "CHAR with a binary collation"},
    {254, 10, 0, 33, true, 220, "CHAR"},
    {249, 255, B, 33, true, 226, "TINY_BLOB utf8 on 4.1"},
    {249, 255, B, 33, false, 224, "TINY_BLOB before 4.1"},
    {249, 255, B, 63, true, 224, "TINYBLOB"},
    {249, 255, 0, 63, false, 226, "TINY_BLOB without binary flag"},
    {250, 16777215, B, 63, true, 231, "MEDIUMBLOB"},
    {250, 16777215, 0, 33, true, 233, "MEDIUMTEXT"},
    {251, 4294967295u, B, 63, true, 230, "LONGBLOB"},
    {251, 4294967295u, 0, 45, true, 232, "LONGTEXT"},
    {252, 255, B, 63, true, 224, "BLOB 255"},
    {252, 255, 0, 33, true, 226, "TEXT 255"},
    {252, 256, B, 63, true, 225, "BLOB 256"},
    {252, 256, 0, 8, true, 227, "TEXT 256 latin1"},
    {252, 65535, B, 63, true, 225, "BLOB 65535"},
    {252, 65535, 0, 33, true, 227, "TEXT 65535"},
    {252, 65536, B, 63, true, 231, "BLOB 65536"},
    {252, 65536, 0, 8, true, 233, "TEXT 65536 latin1"},
    {252, 16777215, B, 63, true, 231, "BLOB 16777215"},
    {252, 16777216, B, 63, true, 230, "BLOB above 16777215"},
    {252, 16777216, 0, 8, true, 232, "TEXT above 16777215 latin1"},
    // A text column's kind follows from its length in characters: the
    // server gives bytes of the result's character set.
    {252, 1020, 0, 45, true, 226, "TINYTEXT utf8mb4"},
    {252, 1020, 0, 224, true, 226, "TINYTEXT utf8mb4_unicode_ci"},
    {252, 1020, 0, 255, true, 226, "TINYTEXT utf8mb4_0900_ai_ci"},
    {252, 1020, 0, 2304, true, 226, "TINYTEXT utf8mb4_uca1400_ai_ci"},
    {252, 1020, 0, 1069, true, 226, "TINYTEXT utf8mb4_general_nopad_ci"},
    {252, 765, 0, 33, true, 226, "TINYTEXT utf8mb3"},
    {252, 510, 0, 35, true, 226, "TINYTEXT ucs2"},
    {252, 1024, 0, 45, true, 227, "TEXT(256) utf8mb4"},
    {252, 262140, 0, 45, true, 227, "TEXT utf8mb4"},
    {252, 262140, B, 46, true, 227, "TEXT utf8mb4_bin"},
    {252, 262144, 0, 45, true, 233, "MEDIUMTEXT(65536) utf8mb4"},
    {252, 67108860, 0, 45, true, 233, "MEDIUMTEXT utf8mb4"},
    {252, 67108864, 0, 45, true, 232, "TEXT beyond 16777215 utf8mb4 characters"},
    {252, 1020, B, 63, true, 225, "BLOB(1020) counts bytes"},
    {252, 1020, 0, 45, false, 227, "before 4.1 no character set divides"},
    {252, 262140, B, 33, true, 233, "TEXT 262140 with a binary collation"},
    {255, 4294967295u, B, 63, true, 230, "GEOMETRY"},
    {255, 100, B, 63, true, 224, "GEOMETRY short"},
    {17, 0, 0, 63, true, 0, "type 17"},
    {100, 0, 0, 63, true, 0, "type 100"},
    {244, 0, 0, 63, true, 0, "type 244"},
    {300, 0, 0, 63, true, 0, "beyond a byte"},
};

// Runs the table, then sweeps the unused numbers between the low and high field types, and last
// sets every flag bit except unsigned to show that a plain INT is still recognized.
TEST(MyConverterManager, GetDBTypeOverColumnDescriptions) {
  for (const DBTypeCase& c : kDBTypeCases)
    EXPECT_EQ(TMyConverterManager::GetDBType(c.fieldType, c.length, c.flags, c.charset, c.server41),
              c.expected)
        << c.what;
  // Covers 17 to 244, the gap between BIT (16) and JSON (245), so that a number in between cannot
  // slip into a neighbouring case.
  for (uint16_t t = 17; t <= 244; ++t)
    EXPECT_EQ(TMyConverterManager::GetDBType(t, 10, 0, 33, true), 0) << t;
  // Only the four documented flag bits are read.
  EXPECT_EQ(TMyConverterManager::GetDBType(3, 11, 0xFFFFFFFFu & ~32u, 33, true), 208);
}

TEST(MyConverterManager, FormatsAndProvider) {
  TMyConverterManager& m = MyConverterManager();
  EXPECT_EQ(m.GetDateFormat(), "YYYY-MM-DD");
  EXPECT_EQ(m.GetTimeFormat(), "HH:NN:SS");
  EXPECT_EQ(m.GetDateTimeFormat(), "YYYY-MM-DD HH:NN:SS");
  EXPECT_EQ(m.GetDBProvider(), 200);
  // An exact count of the registered fetch entries; adding or removing one means changing this
  // number as well.
  EXPECT_EQ(m.FetchConverters().Count(), 167);
  TMyMapRules rules;
  // Compared by address: a rules object refers to the one shared manager and does not own a copy.
  EXPECT_EQ(rules.GetConverterManager(), &m);
}

// A column type with its size and the data type a rule asks for, against the data type the value
// must be fetched as.
struct FetchCase {
  uint16_t dbType;
  // -1 stands for a column without a length; scale uses the same convention.
  int32_t length;
  int32_t scale;
  uint16_t requested;
  // The type the value is read in before it becomes the requested one. 0 is the table's own mark
  // for an expected null pointer.
  uint16_t fetch;  // 0: no entry
  const char* what;
};

// Length picks a fetch type wide enough for the column: BIT(8) is read as UInt16, BIT(9) as
// UInt32, BIT(40) as Int64, and BIT(65) has no entry. An entry whose fetch type equals the
// requested one wins over the length ranges: TINYINT UNSIGNED(3) is read as Int16 for Int16, but
// as UInt8 for Int8. A scale above zero rules out integers, so DECIMAL(12,2) has none.
const FetchCase kFetchCases[] = {
    {201, 5, 0, dtBool, dtUInt16, "BIT(5) as Boolean"},
    {201, 8, 0, dtInt64, dtUInt16, "BIT(8)"},
    {201, 9, 0, dtInt8, dtUInt32, "BIT(9)"},
    {201, 32, 0, dtInt32, dtUInt32, "BIT(32)"},
    {201, 40, 0, dtBool, dtInt64, "BIT(40)"},
    {201, 64, 0, dtUInt32, dtInt64, "BIT(64)"},
    {201, 65, 0, dtBool, 0, "BIT(65)"},
    {201, 5, 0, dtAStr, 0, "BIT as text: no entry"},
    {202, 1, 0, dtBool, dtInt8, "TINYINT(1)"},
    {202, 4, 0, dtInt64, dtInt8, "TINYINT(4)"},
    {202, 5, 0, dtInt16, dtInt16, "TINYINT(5)"},
    {202, 200, 0, dtBool, dtInt16, "TINYINT long"},
    {203, 3, 0, dtInt16, dtInt16, "TINYINT UNSIGNED to Int16: direct wins"},
    {203, 3, 0, dtInt8, dtUInt8, "TINYINT UNSIGNED(3)"},
    {203, 4, 0, dtInt8, dtUInt16, "TINYINT UNSIGNED(4)"},
    {219, 4, 0, dtInt16, dtInt16, "YEAR"},
    {205, -1, -1, dtInt32, dtInt32, "SMALLINT UNSIGNED"},
    {207, -1, -1, dtInt32, dtInt32, "MEDIUMINT UNSIGNED"},
    {207, -1, -1, dtUInt32, dtUInt32, "MEDIUMINT UNSIGNED to UInt32"},
    {209, 10, 0, dtInt64, dtInt64, "INT UNSIGNED"},
    {218, 19, 0, dtAStr, dtAStr, "TIMESTAMP as text"},
    {210, 9, 0, dtInt32, dtInt32, "BIGINT(9)"},
    {210, 11, 0, dtInt32, dtInt64, "BIGINT(11)"},
    {210, 20, 0, dtUInt16, dtInt64, "BIGINT(20)"},
    {210, 21, 0, dtInt64, 0, "BIGINT(21)"},
    {211, 5, 0, dtInt64, dtInt64, "BIGINT UNSIGNED to Int64 always direct"},
    {211, 5, 0, dtInt16, dtInt32, "BIGINT UNSIGNED(5)"},
    {211, 20, 0, dtInt32, dtInt64, "BIGINT UNSIGNED(20)"},
    {211, 20, 0, dtFmtBCD, dtFmtBCD, "BIGINT UNSIGNED as FmtBCD"},
    {211, 20, 0, dtAStr, dtAStr, "BIGINT UNSIGNED as text"},
    {214, 4, 0, dtInt32, dtInt16, "DECIMAL(4,0)"},
    {214, 9, 0, dtInt64, dtInt32, "DECIMAL(9,0)"},
    {214, 30, 0, dtInt8, dtInt64, "DECIMAL(30,0)"},
    {214, 12, 2, dtInt32, 0, "DECIMAL(12,2) as integer: none"},
    {214, 12, 2, dtFloat, dtFloat, "DECIMAL as Float"},
    {214, 65, 30, dtBCD, dtBCD, "DECIMAL as BCD"},
    {214, 12, 2, dtAStr, dtAStr, "DECIMAL as text"},
    {216, -1, -1, dtDateTime, dtDateTime, "TIME"},
    {216, -1, -1, dtDate, dtDateTime, "TIME as Date"},
    {216, -1, -1, dtVarBytes, dtDateTime, "TIME as VarBytes"},
    {220, 10, 0, dtBytes, dtVarBytes, "CHAR as Bytes"},
    {220, 10, 0, dtFixedAStr, dtAStr, "CHAR fixed"},
    {220, 10, 0, dtFixedWStr, dtWStr, "CHAR fixed wide"},
    {220, 10, 0, dtWStr, dtWStr, "CHAR wide"},
    {221, 10, 0, dtBytes, dtVarBytes, "VARCHAR as Bytes"},
    {221, 10, 0, dtFixedAStr, 0, "VARCHAR fixed: none"},
    {222, 16, 0, dtWStr, dtWStr, "BINARY as WStr"},
    {223, 16, 0, dtBytes, dtBytes, "VARBINARY as Bytes"},
    {228, -1, -1, dtWStr, dtWStr, "ENUM"},
    {229, -1, -1, dtAStr, dtAStr, "SET"},
    {224, -1, -1, dtAStr, dtMemo, "TINYBLOB as text"},
    {231, -1, -1, dtWideMemo, dtWideMemo, "MEDIUMBLOB wide memo"},
    {227, -1, -1, dtWStr, dtWideMemo, "TEXT as WStr"},
    {234, -1, -1, dtAStr, dtMemo, "JSON as text"},
    {234, -1, -1, dtInt32, 0, "JSON as integer: none"},
    {212, -1, -1, dtInt32, 0, "FLOAT: no entries"},
};

TEST(MyConverterManager, FetchEntriesChosenForMappingRules) {
  TMyConverterManager& m = MyConverterManager();
  for (const FetchCase& c : kFetchCases) {
    TFetchConverter* entry = m.DetectFetchConverter(c.dbType, c.length, c.scale, c.requested);
    if (c.fetch == 0) {
      EXPECT_EQ(entry, nullptr) << c.what;
      // An expected null entry has no fields to check, so the case ends here.
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.what;
    EXPECT_EQ(entry->InternalDataType, c.fetch) << c.what;
    // The entry keeps both ends: InternalDataType is what is fetched and DestDataType what was
    // asked for. For BIT(5) as Boolean they are dtUInt16 and dtBool.
    EXPECT_EQ(entry->DestDataType, c.requested) << c.what;
    EXPECT_EQ(entry->Converter, nullptr) << c.what;
  }
}

// An empty format in a rule is filled in from the converter manager, and a rule whose ranges do
// not fit the type's registration raises EInvalidDBTypeMapping.
TEST(MyMapRules, RulesAreCheckedAgainstTheMySQLTypesAndGetItsFormats) {
  TMyMapRules rules;
  // The four numbers after the type code are the bounds of length and scale, with -1 for no bound.
  // The empty last argument is what lets the manager's format in.
  TNXMapRule* rule = rules.AddRule("", myDatetime, -1, -1, -1, -1, dtDateTime, -1, -1, false, "");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Format, "YYYY-MM-DD HH:NN:SS");
  rule = rules.AddRule("", myDate, -1, -1, -1, -1, dtDate, -1, -1, false, "");
  EXPECT_EQ(rule->Format, "YYYY-MM-DD");
  rule = rules.AddRule("", myTime, -1, -1, -1, -1, dtTime, -1, -1, false, "");
  EXPECT_EQ(rule->Format, "HH:NN:SS");
  // A format given by the caller is kept and not replaced by the default.
  rule = rules.AddRule("", myDate, -1, -1, -1, -1, dtDate, -1, -1, false, "DD.MM.YYYY");
  EXPECT_EQ(rule->Format, "DD.MM.YYYY");
  // Length only for types registered with it, scale only for Decimal.
  EXPECT_NE(rules.AddRule("", myBigint, 1, 11, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  // Decimal is registered with both length and scale, so both ranges are allowed together.
  EXPECT_NE(rules.AddRule("", myDecimal, 1, 10, 0, 2, dtFloat, -1, -1, false, ""), nullptr);
  // Smallint is registered without a length, so the range 1 to 5 alone is enough to refuse the
  // rule.
  EXPECT_THROW(rules.AddRule("", mySmallint, 1, 5, -1, -1, dtInt32, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  // Varchar does have a length, so it is the scale range 0 to 1 that causes the refusal.
  EXPECT_THROW(rules.AddRule("", myVarchar, 1, 5, 0, 1, dtAStr, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  // 235 is not a registered code, so the rule fails although it sets no range at all.
  EXPECT_THROW(rules.AddRule("", 235, -1, -1, -1, -1, dtAStr, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  // Rules created through the class object must refer to the same manager as rules constructed
  // directly.
  EXPECT_EQ(TMyMapRulesClass::Instance().Create()->GetConverterManager(), &MyConverterManager());
}

}  // namespace
}  // namespace ombrix
