// The HTTP tests start the library's modules as the driver does.
#include "common/SecurityTestModules.h"
#include "http/QbHttp.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbMemoryPool.h"
#include "security/tls/QbSSLTypes.h"

// Adds four modules to the list from PkiTestModules and gives the whole list to the runner. Each
// entry pairs a module's start function with its end function, and InitQbHttp stands last, behind
// the memory pool, events and SSL types.
int main(int argc, char** argv) {
  using namespace ombrix;
  std::vector<test::TTestModule> modules = test::PkiTestModules();
  modules.insert(modules.end(), {
                                    {InitQbMemoryPool, FiniQbMemoryPool},
                                    {InitQbAsyncEvents, FiniQbAsyncEvents},
                                    {InitQbSSLTypes, FiniQbSSLTypes},
                                    {InitQbHttp, FiniQbHttp},
                                });
  return test::RunTestsWithModules(argc, argv, std::move(modules));
}
