// The rows of a result kept as the server sent them (TMyStoredRows): every
// value read back as stored, whatever its length (the length forms of one to
// four bytes, NULL, values copied in pieces of fixed sizes), and rows stored
// after a clear that kept the chunks of the rows before.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mysql/provider/MyClassesRecordSet.h"

namespace ombrix {
namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// A value of len bytes that differ from byte to byte and from value to value.
std::string Bytes(size_t len, unsigned seed) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
  return s;
}

void Append(TMyStoredRows& rows, const Row& row) {
  std::vector<int32_t> lengths;
  std::vector<const uint8_t*> values;
  std::vector<uint8_t> nulls;
  for (const Value& v : row) {
    lengths.push_back(v ? static_cast<int32_t>(v->size()) : 0);
    values.push_back(v ? reinterpret_cast<const uint8_t*>(v->data()) : nullptr);
    nulls.push_back(v ? 0 : 1);
  }
  rows.Append(row.size(), lengths.data(), values.data(), nulls.data());
}

void ExpectRows(const TMyStoredRows& rows, const std::vector<Row>& expected) {
  ASSERT_EQ(rows.Count(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    const Row& want = expected[r];
    std::vector<int32_t> lengths(want.size());
    std::vector<const uint8_t*> values(want.size());
    std::vector<uint8_t> nulls(want.size());
    rows.Read(r, lengths.data(), values.data(), nulls.data());
    for (size_t c = 0; c < want.size(); ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
      ASSERT_EQ(nulls[c] != 0, !want[c]);
      if (!want[c]) continue;
      ASSERT_EQ(static_cast<size_t>(lengths[c]), want[c]->size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(values[c]), want[c]->size()), *want[c]);
    }
  }
}

// Rows of columns of every length up to 40 bytes (the piecewise copies),
// the edges of the length forms, NULLs, and now and then a long value.
std::vector<Row> MakeRows(size_t count, unsigned seed) {
  static const size_t kEdges[] = {0, 250, 251, 252, 65535, 65536, 70000};
  std::vector<Row> rows;
  for (size_t r = 0; r < count; ++r) {
    Row row;
    for (size_t c = 0; c < 41; ++c) row.push_back(Bytes((c + r) % 41, seed + static_cast<unsigned>(r * 41 + c)));
    row.push_back(std::nullopt);
    row.push_back(r % 50 == 0 ? Value(Bytes(kEdges[(r / 50) % std::size(kEdges)], seed + static_cast<unsigned>(r)))
                              : Value(std::nullopt));
    rows.push_back(row);
  }
  return rows;
}

TEST(MyStoredRowsTest, ValuesOfEveryLengthReadAsStored) {
  TMyStoredRows rows;
  const std::vector<Row> stored = MakeRows(3000, 1);
  for (const Row& r : stored) Append(rows, r);
  EXPECT_EQ(rows.Columns(), 43u);
  ExpectRows(rows, stored);
}

// A clear that keeps the chunks, then rows of other values in them (more
// and fewer than before, and a row longer than any chunk kept), then a
// clear that frees them.
TEST(MyStoredRowsTest, RowsStoredInTheChunksKeptByAClear) {
  TMyStoredRows rows;
  rows.SetKeepChunks(true);
  const struct {
    size_t Count;
    unsigned Seed;
    size_t LongRow;  // a row of a value of 3 MiB at this row, or none
  } cases[] = {{3000, 1, 0}, {500, 2, 0}, {6000, 3, 0}, {1200, 4, 700}, {3000, 5, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE("seed " + std::to_string(k.Seed));
    rows.Clear();
    std::vector<Row> stored = MakeRows(k.Count, k.Seed);
    if (k.LongRow) stored[k.LongRow].back() = Bytes(size_t{3} << 20, k.Seed);
    for (const Row& r : stored) Append(rows, r);
    ExpectRows(rows, stored);
  }
  rows.SetKeepChunks(false);
  rows.Clear();
  const std::vector<Row> stored = MakeRows(100, 9);
  for (const Row& r : stored) Append(rows, r);
  ExpectRows(rows, stored);
}

}  // namespace
}  // namespace ombrix
