// The statement tests' provider, shared with the tests of the ODBC layer.
#include "odbc/api/StatementTestProvider.cpp"
