/* Ends a program while a connection of the driver is still open, the two ways
   an application can do it:
     exit_connected dm <connection string>
         through unixODBC: connect, then exit() without disconnecting or
         freeing anything (the driver's static objects are destroyed before
         its unload function runs)
     exit_connected dlclose <connection string> <driver.so>
         the driver loaded directly: connect, then dlclose the library with
         the handles still allocated, then exit
   Both must end with status 0: no crash at unload or exit. */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#define APP_WIDTH 2
#include "app_strings.h"

typedef SQLRETURN (*AllocHandle_t)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*SetEnvAttr_t)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnectW_t)(SQLHDBC, SQLHWND, void*, SQLSMALLINT, void*, SQLSMALLINT,
                                      SQLSMALLINT*, SQLUSMALLINT);

static int through_manager(const char* connstr) {
  SQLHENV env;
  SQLHDBC dbc;
  app_char in[1024];
  to_app(connstr, in);
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 2;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 2;
  SQLRETURN r = SQLDriverConnectW(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, NULL, 0, NULL,
                                  SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "SQLDriverConnectW answered %d", r);
  printf("connected through the driver manager; exiting without disconnecting\n");
  fflush(stdout);
  exit(g_failures ? 1 : 0);
}

static int direct(const char* connstr, const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  CHECK(lib != NULL, "dlopen: %s", dlerror());
  if (!lib) return 1;
  AllocHandle_t alloc = (AllocHandle_t)dlsym(lib, "SQLAllocHandle");
  SetEnvAttr_t set_env = (SetEnvAttr_t)dlsym(lib, "SQLSetEnvAttr");
  DriverConnectW_t connect = (DriverConnectW_t)dlsym(lib, "SQLDriverConnectW");
  SQLHANDLE env, dbc;
  app_char in[1024];
  to_app(connstr, in);
  if (alloc(SQL_HANDLE_ENV, NULL, &env) != SQL_SUCCESS) return 2;
  set_env(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (alloc(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 2;
  SQLRETURN r = connect(dbc, NULL, in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  CHECK(SQL_SUCCEEDED(r), "SQLDriverConnectW answered %d", r);
  CHECK(dlclose(lib) == 0, "dlclose: %s", dlerror());
  printf("driver unloaded with a connection open\n");
  return g_failures ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "dm") == 0) return through_manager(argv[2]);
  if (argc == 4 && strcmp(argv[1], "dlclose") == 0) return direct(argv[2], argv[3]);
  fprintf(stderr, "usage: %s dm <connection string> | dlclose <connection string> <driver.so>\n",
          argv[0]);
  return 2;
}
