// The fuzz entry point of fuzz/odbc_conn_string_fuzz.cpp over its committed
// seed corpus (fuzz/corpus/odbc_conn_string) plus seeded mutations, so that
// the g++ build runs it too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/ODBCConnectionStringFuzzEntry.h"

namespace ombrix {
namespace {

TEST(ODBCConnectionStringFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("odbc_conn_string");
  ASSERT_GE(corpus.size(), 10u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 300, 20261214, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzODBCConnectionString(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (300 + 1) * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
