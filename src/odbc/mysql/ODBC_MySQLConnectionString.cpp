/*
 * Defines the connection-string keys of a MySQL ODBC connection: the base ODBC keys, adjusted and
 * extended in InitParams, with a second builder for the client keys chained behind them. Both
 * constructors take the class of that second builder from one process-wide slot, so a class set
 * there reaches only builders made afterwards.
 */
#include "odbc/mysql/ODBC_MySQLConnectionString.h"

#include <atomic>

#include "mysql/provider/MyConnectionString.h"

namespace ombrix {

namespace {
// Null stands for the provider's own builder class.
std::atomic<TConnectionStringBuilderClass> GClientKeysClass{nullptr};
}  // namespace

TConnectionStringBuilderClass MySQLClientKeysBuilderClass() {
  TConnectionStringBuilderClass cls = GClientKeysClass.load(std::memory_order_acquire);
  return cls ? cls : TMyConnectionStringBuilder::ClassInfo();
}

void SetMySQLClientKeysBuilderClass(TConnectionStringBuilderClass cls) {
  // The release store pairs with the acquire load above: a thread that reads the new class pointer
  // also sees what was written before it was set.
  GClientKeysClass.store(cls, std::memory_order_release);
}

TODBCMySQLConnectionStringBuilder::TODBCMySQLConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc)
    : TODBCConnectionStringBuilder(getProc, setProc) {
  InitExtStringBuilder(MySQLClientKeysBuilderClass());
}

TODBCMySQLConnectionStringBuilder::TODBCMySQLConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc,
    const TCheckConnectionStringParamDefValueMethod& checkDefValueProc)
    : TODBCConnectionStringBuilder(getProc, setProc, checkDefValueProc) {
  InitExtStringBuilder(MySQLClientKeysBuilderClass());
}

void TODBCMySQLConnectionStringBuilder::InitParams() {
  using P = TConnectionStringParamPriority;
  // The base keys must be declared first, since the lookup by code below finds only existing ones.
  TODBCConnectionStringBuilder::InitParams();
  AddParam(P::ppNormal, "Query Timeout", {"QueryTimeout"}, prQueryTimeout, varInteger, Variant(0));
  SetParamRange(prQueryTimeout, 0, INT32_MAX);
  // Declared again in its place with the MySQL default.
  int idx = GetParamIndexByCode(prEmptyStringsAsNullInMetadata);
  if (idx >= 0) GetParam(idx)->DefaultValue = Variant(true);
  AddParam(P::ppNormal, "ReadOnly", {"Read Only", "Read Only Connection"}, prReadOnlyConnection,
           varBoolean, Variant(false));
}

}  // namespace ombrix
