// The fuzz entry point of fuzz/ssh_auth_fuzz.cpp over its committed seed
// corpus (fuzz/corpus/ssh_auth) plus seeded mutations, so that the g++ and
// sanitizer builds run it too. Bounded: a fixed number of inputs.
#include <gtest/gtest.h>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/SSHAuthFuzzEntry.h"

namespace ombrix {
namespace {

TEST(SSHAuthFuzzReplay, CorpusAndSeededMutationsRunClean) {
  const std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("ssh_auth");
  ASSERT_GE(corpus.size(), 9u) << "seed corpus not found";
  int runs = fuzz::ReplayCorpus(corpus, 60, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzSSHAuth(d.data(), d.size())) << fuzz::Show(d);
  });
  EXPECT_EQ(runs, (60 + 1) * int(corpus.size()));
}

// The seeds reach the end of their script: each logs in (its last answer is
// a success) or is refused, and none runs out of answers or stops early.
TEST(SSHAuthFuzzReplay, SeedsPlayTheirWholeScript) {
  for (const fuzz::Bytes& seed : fuzz::LoadCorpus("ssh_auth")) {
    SCOPED_TRACE(fuzz::Show(seed));
    fuzz::TSSHAuthFuzzLink link;
    TSshConnectionParameters p;
    fuzz::SetUpSSHAuth(seed.data(), seed.size(), link, p);
    const bool success = link.Answers.back() == TBytes{52};
    TSsh2Authenticator a(link, p, nullptr);
    TQbErrorCode code = TQbErrorCode::seSuccess;
    try {
      a.UserAuthentication();
    } catch (const EQbError& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, success ? TQbErrorCode::seSuccess : TQbErrorCode::seAuthenticationFailed);
    EXPECT_TRUE(link.Answers.empty());
  }
}

}  // namespace
}  // namespace ombrix
