// Argon2 against the test vectors of RFC 9106 (section 5) and its parameter checks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "runtime/CLRClasses.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/pki/KelvaneArgon2.h"

namespace ombrix {
namespace {

// Checks the Argon2 classes from outside: known inputs must give known tags, and parameters out of
// range must be refused with a fixed message. Make turns a type number into one of three variants,
// with TArgon2id for anything but 0 and 1, and the caller fills its public fields before
// ComputeHash. The second test also watches MemorySize, because ComputeHash writes the rounded
// amount back to the object.
std::unique_ptr<TArgon2> Make(int type, int32_t length) {
  if (type == 0) return std::make_unique<TArgon2d>(length);
  if (type == 1) return std::make_unique<TArgon2i>(length);
  return std::make_unique<TArgon2id>(length);
}

TEST(Argon2, RfcTestVectorsOfAllThreeVariants) {
  struct TCase {
    int Type;
    const char* Tag;
  } const cases[] = {
      {0, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {1, "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
      {2, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    std::unique_ptr<TArgon2> argon = Make(c.Type, 32);
    EXPECT_EQ(argon->GetType(), c.Type);
    argon->MemorySize = 32;
    argon->Iterations = 3;
    argon->DegreeOfParallelism = 4;
    // Salt, secret, associated data and password repeat different octets (2, 3, 4 and 1), so
    // mixing them up would change the tag.
    argon->Salt = TBytes(16, 2);
    argon->Secret = TBytes(8, 3);
    argon->AssociatedData = TBytes(12, 4);
    EXPECT_EQ(BytesToHexStr(argon->ComputeHash(TBytes(32, 1))), c.Tag);
    // The same object hashes again to the same tag.
    EXPECT_EQ(BytesToHexStr(argon->ComputeHash(TBytes(32, 1))), c.Tag);
  }
}

TEST(Argon2, ParametersAreCheckedBeforeHashing) {
  struct TCase {
    int32_t Length, Memory, Passes, Lanes;
    const char* Message;  // null: the hash is made
    // MemorySize after the call. Memory is rounded down to a multiple of 4 blocks per lane: 100
    // with 3 lanes gives 100 / 12 = 8, times 12 = 96, while 7 with 2 lanes gives 7 / 8 = 0 and is
    // then refused. The other refusals leave the field as it was set.
    int32_t MemoryAfter;
  } const cases[] = {
      {1024, 8, 1, 1, nullptr, 8},
      {1025, 8, 1, 1, "Current implementation of Argon2 only supports generating up to 1024 bytes", 8},
      {32, 8, 0, 1, "Cannot perform an Argon2 Hash with out at least 1 iteration", 8},
      {32, 3, 1, 1, "Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)", 3},
      {32, 8, 1, 0, "Argon2 requires at least 1 thread (DegreeOfParallelism)", 8},
      {32, 7, 1, 2, "Memory should be enough to provide at least 4 blocks per DegreeOfParallelism", 0},
      {32, 4, 1, 1, nullptr, 4},
      {32, 100, 1, 3, nullptr, 96},
      // Costs from hostile files are refused before any memory is taken.
      {32, TArgon2::MaxMemorySize + 1, 1, 1, "Argon2 supports at most 1 GiB of memory", TArgon2::MaxMemorySize + 1},
      {32, 8, TArgon2::MaxIterations + 1, 1, "Argon2 supports at most 1000 iterations", 8},
      {32, 1024, 1, TArgon2::MaxDegreeOfParallelism + 1, "Argon2 supports at most 64 lanes (DegreeOfParallelism)",
       1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Length << " " << c.Memory << " " << c.Passes << " " << c.Lanes);
    TArgon2id argon(c.Length);
    argon.MemorySize = c.Memory;
    argon.Iterations = c.Passes;
    argon.DegreeOfParallelism = c.Lanes;
    argon.Salt = TBytes(8, 1);
    if (c.Message) {
      try {
        argon.ComputeHash(TBytes{'p'});
        ADD_FAILURE() << "no exception";
      } catch (const InvalidOperationException& e) {
        // The refusals share one exception class, so the message is what tells which check fired.
        EXPECT_STREQ(e.what(), c.Message);
      }
    } else {
      EXPECT_EQ(argon.ComputeHash(TBytes{'p'}).size(), static_cast<size_t>(c.Length));
    }
    EXPECT_EQ(argon.MemorySize, c.MemoryAfter);
  }
}

}  // namespace
}  // namespace ombrix
