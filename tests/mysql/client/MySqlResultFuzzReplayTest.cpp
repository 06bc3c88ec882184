// The entry point of fuzz/mysql_result_fuzz.cpp over its committed seeds
// (fuzz/corpus/mysql_result, from fuzz/make_mysql_result_corpus.py) plus
// seeded mutations: truncations, bit flips, byte changes and insertions.
// Every input must end in a clean error or success, never a crash, an
// overrun or a value outside its row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "../../../fuzz/MySqlStoredRowsFuzzEntry.h"
#include "common/SourceDir.h"
#include "runtime/NXModules.h"

namespace ombrix {
namespace {

std::filesystem::path SeedDir() {
  // Not from __FILE__: a compiler cache keyed relative to the checkout makes
  // __FILE__ relative to the build folder.
  return std::filesystem::path(test::SourceDir()) / "fuzz" / "corpus" / "mysql_result";
}

TBytes ReadSeed(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<TBytes> Seeds() {
  std::vector<TBytes> out;
  for (const auto& e : std::filesystem::directory_iterator(SeedDir())) out.push_back(ReadSeed(e.path()));
  return out;
}

int RunInput(const TBytes& input) {
  static std::once_flag once;
  std::call_once(once, [] { InitRuntime(); });
  int rows = 0;
  fuzz::FuzzQueryAnswer(input.data(), input.size(), &rows);
  return rows;
}

TEST(MySqlResultFuzzReplay, SeedsReadTheirRows) {
  struct Case {
    const char* Name;
    int Rows;
  } cases[] = {{"ok", 0},        {"error", 0},      {"rows", 3},         {"multi", 2},
               {"infile", 0},    {"row_error", 1},  {"prepared", 2},     {"more_defs", 0},
               {"fewer_defs", 0}, {"broken_err", 2}, {"null_count", 0}};
  for (const Case& c : cases) EXPECT_EQ(RunInput(ReadSeed(SeedDir() / c.Name)), c.Rows) << c.Name;
}

// Answers that do not fit the protocol end the query with client error 2027,
// on which the provider closes the connection (never success, nor 2000 or a
// refused file that leaves the session in use).
TEST(MySqlResultFuzzReplay, AnswersOutsideTheProtocolEndWith2027) {
  static std::once_flag once;
  std::call_once(once, [] { InitRuntime(); });
  for (const char* name : {"more_defs", "fewer_defs", "broken_err", "null_count"}) {
    const TBytes input = ReadSeed(SeedDir() / name);
    ASSERT_GT(input.size(), 1u) << name;
    TMySQLAPIDirect& api = MyAPIDirect();
    TMySqlSession session;
    fuzz::ScriptedSession(session, input.data() + 1, input.size() - 1);
    int32_t code = api.mysql_real_query(&session, reinterpret_cast<const uint8_t*>("SELECT 1"), 8);
    int rows = 0;
    if (code == 0) {
      if (MYSQL_RES res = api.mysql_use_result(&session)) {
        while (api.mysql_fetch_row(res)) ++rows;
        code = static_cast<int32_t>(api.mysql_errno(&session));
        api.mysql_free_result(res);
      }
    }
    EXPECT_EQ(code, CR_MALFORMED_PACKET) << name << ": " << api.mysql_error(&session) << ", " << rows << " rows";
  }
}

// Runs each seed, its truncations and 300 mutations (bit flips, byte
// changes, insertions; the first byte kept) through run; the number of runs.
template <class Run>
size_t SeedsAndMutations(const std::vector<TBytes>& seeds, uint32_t seed, Run run) {
  std::mt19937 rng(seed);
  size_t runs = 0;
  for (const TBytes& s : seeds) {
    EXPECT_NO_THROW(run(s));
    for (size_t n = 1; n < s.size(); ++n) {
      TBytes cut(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_NO_THROW(run(cut)) << "truncated to " << n;
      ++runs;
    }
    for (int i = 0; i < 300; ++i) {
      TBytes m = s;
      if (m.size() < 2) break;
      std::uniform_int_distribution<size_t> pos(1, m.size() - 1);
      switch (i % 3) {
        case 0: m[pos(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: m[pos(rng)] = static_cast<uint8_t>(rng()); break;
        default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos(rng)), static_cast<uint8_t>(rng())); break;
      }
      EXPECT_NO_THROW(run(m)) << "mutation " << i;
      ++runs;
    }
  }
  return runs;
}

TEST(MySqlResultFuzzReplay, SeedsAndMutations) {
  std::vector<TBytes> seeds = Seeds();
  ASSERT_GE(seeds.size(), 7u);
  EXPECT_GT(SeedsAndMutations(seeds, 20261214, RunInput), 2000u);
}

// The same answers with the rest of each read into memory after its first
// row (fuzz/mysql_stored_rows_fuzz.cpp): the seeds read the rows they hold,
// and no input reads more rows from memory than from the wire.
int RunStored(const TBytes& input) {
  static std::once_flag once;
  std::call_once(once, [] { InitRuntime(); });
  int rows = 0;
  fuzz::FuzzStoredRows(input.data(), input.size(), &rows);
  return rows;
}

TEST(MySqlResultFuzzReplay, StoredRowsSeedsAndMutations) {
  struct Case {
    const char* Name;
    int Rows;
  } cases[] = {{"rows", 3}, {"multi", 2}, {"row_error", 1}};
  for (const Case& c : cases) EXPECT_EQ(RunStored(ReadSeed(SeedDir() / c.Name)), c.Rows) << c.Name;
  EXPECT_GT(SeedsAndMutations(Seeds(), 20261216, RunStored), 2000u);
}

}  // namespace
}  // namespace ombrix
