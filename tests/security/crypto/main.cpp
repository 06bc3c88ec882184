// The crypto tests start the library's modules as the driver does.
#include "common/TestModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

int main(int argc, char** argv) {
  using namespace ombrix;
  return test::RunTestsWithModules(argc, argv, {
      {InitQbBigInteger, FiniQbBigInteger},
      {InitQbUtils, FiniQbUtils},
  });
}
