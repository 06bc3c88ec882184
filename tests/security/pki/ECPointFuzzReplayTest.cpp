// The elliptic-curve fuzz entry over its committed seeds (points and
// signatures made by openssl) and seeded mutations of them.
#include <gtest/gtest.h>

#include "../../../fuzz/ECPointFuzzEntry.h"
#include "../../../fuzz/FuzzReplay.h"

namespace ombrix {
namespace {

TEST(ECPointFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("ec_point");
  ASSERT_GE(corpus.size(), 10u);
  // The seeds hold the points they were made with: every point seed decodes.
  int points = 0;
  for (const fuzz::Bytes& seed : corpus) {
    if (seed.size() < 3 || seed[1] != 0 || (seed[2] != 2 && seed[2] != 3 && seed[2] != 4)) continue;
    TQbECCryptographyBI& curve = fuzz::FuzzCurve(seed[0]);
    const TBytes value(seed.begin() + 2, seed.end());
    EXPECT_NO_THROW(curve.DecodePointFromOctetString(value, 0, static_cast<int32_t>(value.size())))
        << fuzz::Show(seed);
    ++points;
  }
  EXPECT_GE(points, 10);
  const int runs = fuzz::ReplayCorpus(corpus, 8, 20261214u, [](const fuzz::Bytes& d) {
    try {
      fuzz::FuzzECPoint(d.data(), d.size());
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what() << " on " << fuzz::Show(d);
    }
  });
  EXPECT_EQ(runs, int(corpus.size()) * 9);
}

}  // namespace
}  // namespace ombrix
