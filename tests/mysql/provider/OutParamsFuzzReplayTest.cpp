// The entry point of fuzz/out_params_fuzz.cpp over its committed seeds
// (fuzz/corpus/out_params, from fuzz/make_out_params_corpus.py) and seeded
// mutations of them: the answers to a procedure or function call, read into
// the OUT, INOUT and result parameters by a record set on a connection to
// a scripted server. Every input ends in success or the driver's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/OutParamsFuzzEntry.h"

namespace ombrix {
namespace {

TEST(OutParamsFuzzReplay, SeedsReadTheirValues) {
  struct Case {
    const char* Name;
    bool Read;
    std::vector<std::string> Values;
  } cases[] = {
      {"proc_int_text", true, {"42", "hello"}},
      {"proc_dates", true, {"2024-02-29 00:00:00.000", "2021-03-04 05:06:07.123"}},
      {"proc_blob_text", true, {std::string("\0\xff'", 3), "quoted"}},
      {"proc_decimal_null", true, {"12.50", "NULL"}},
      // Column lengths past 2^31: the text's room is capped, the values read.
      {"proc_decimal_huge_length", true, {"12.50", "-125"}},
      // The procedure's own result comes first: the OUT row is not reached.
      {"proc_own_result", false, {}},
      {"proc_error", false, {}},
      {"proc_unicode", true, {"gr\xc3\xbc\xc3\x9f", "\xc3\xa9t\xc3\xa9"}},
      {"func_plain", true, {"7"}},
      {"func_prepared", true, {"seven"}},
  };
  const std::filesystem::path dir = std::filesystem::path(test::SourceDir()) / "fuzz" / "corpus" / "out_params";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ifstream in(dir / c.Name, std::ios::binary);
    const fuzz::Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 2u);
    bool read = false;
    std::vector<std::string> values;
    fuzz::FuzzOutParams(seed.data(), seed.size(), &read, &values);
    EXPECT_EQ(read, c.Read);
    EXPECT_EQ(values, c.Values);
  }
}

TEST(OutParamsFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("out_params");
  ASSERT_GE(corpus.size(), 9u);
  int runs = 0;
  EXPECT_EQ(fuzz::ReplayFindings(corpus, 30, 20261216u,
                                 [](const uint8_t* d, size_t n) { fuzz::FuzzOutParams(d, n); }, runs),
            std::vector<std::string>{});
  EXPECT_EQ(runs, int(corpus.size()) * 31);
}

}  // namespace
}  // namespace ombrix
