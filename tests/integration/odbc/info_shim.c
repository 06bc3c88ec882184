/* A test driver that records the information types an application asks with
   SQLGetInfoW and forwards every call to the real driver. Registered in
   place of the driver, it shows which SQLGetInfoW calls reach the driver from
   a driver manager and its tools.
     OMBRIX_SHIM_DRIVER  path of the real driver library
     OMBRIX_SHIM_LOG     file the information types are appended to, one a line */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("hidden"))) void* ombrix_shim_targets[64];

static const char* const kNames[] = {
    "ConfigDSNW",
    "SQLAllocHandle",
    "SQLFreeHandle",
    "SQLGetEnvAttr",
    "SQLSetEnvAttr",
    "SQLConnectW",
    "SQLDriverConnectW",
    "SQLDisconnect",
    "SQLGetDiagRecW",
    "SQLGetDiagFieldW",
    "SQLGetFunctions",
    "SQLGetConnectAttrW",
    "SQLSetConnectAttrW",
    "SQLEndTran",
    "SQLNativeSqlW",
    "SQLGetTypeInfoW",
    "SQLTablesW",
    "SQLColumnsW",
    "SQLColumnPrivilegesW",
    "SQLTablePrivilegesW",
    "SQLPrimaryKeysW",
    "SQLForeignKeysW",
    "SQLSpecialColumnsW",
    "SQLStatisticsW",
    "SQLProceduresW",
    "SQLProcedureColumnsW",
    "SQLGetStmtAttrW",
    "SQLSetStmtAttrW",
    "SQLPrepareW",
    "SQLExecute",
    "SQLExecDirectW",
    "SQLNumParams",
    "SQLDescribeParam",
    "SQLBindParameter",
    "SQLParamData",
    "SQLPutData",
    "SQLNumResultCols",
    "SQLRowCount",
    "SQLMoreResults",
    "SQLCancel",
    "SQLCloseCursor",
    "SQLFreeStmt",
    "SQLDescribeColW",
    "SQLColAttributeW",
    "SQLBindCol",
    "SQLFetch",
    "SQLFetchScroll",
    "SQLExtendedFetch",
    "SQLGetData",
    "SQLSetPos",
    "SQLBulkOperations",
    "SQLGetCursorNameW",
    "SQLSetCursorNameW",
    "SQLGetDescFieldW",
    "SQLSetDescFieldW",
    "SQLGetDescRecW",
    "SQLSetDescRec",
    "SQLCopyDesc",
};

typedef short (*GetInfoW_t)(void*, unsigned short, void*, short, short*);
static GetInfoW_t real_get_info;

__attribute__((constructor)) static void shim_load(void) {
  const char* path = getenv("OMBRIX_SHIM_DRIVER");
  void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
  if (!lib) {
    fprintf(stderr, "info shim: cannot load the driver %s: %s\n", path ? path : "(unset)", dlerror());
    abort();
  }
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    ombrix_shim_targets[i] = dlsym(lib, kNames[i]);
    if (!ombrix_shim_targets[i]) {
      fprintf(stderr, "info shim: the driver lacks %s\n", kNames[i]);
      abort();
    }
  }
  real_get_info = (GetInfoW_t)dlsym(lib, "SQLGetInfoW");
  if (!real_get_info) abort();
}

__attribute__((visibility("default"))) short SQLGetInfoW(void* dbc, unsigned short type, void* value,
                                                         short length, short* out) {
  const char* log = getenv("OMBRIX_SHIM_LOG");
  FILE* f = log ? fopen(log, "a") : NULL;
  if (f) {
    fprintf(f, "%u\n", type);
    fclose(f);
  }
  return real_get_info(dbc, type, value, length, out);
}
