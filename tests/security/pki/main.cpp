// The PKI tests start the library's modules as the driver does.
#include "common/SecurityTestModules.h"

int main(int argc, char** argv) { return ombrix::test::RunTestsWithModules(argc, argv, ombrix::test::PkiTestModules()); }
