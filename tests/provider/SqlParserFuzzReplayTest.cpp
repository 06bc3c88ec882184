// The fuzz entry point of fuzz/sql_parser_fuzz.cpp over its committed seed corpus
// (fuzz/corpus/sql_parser) plus seeded mutations, so that the g++ build runs it
// too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../fuzz/SqlParserFuzzEntry.h"
#include "../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(SqlParserFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("sql_parser");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 200, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzSqlParser(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (200 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
