// The connection-string builder of MySQL connections: the ODBC keys, Query
// Timeout, EmptyStringsAsNullInMetadata (default True) and ReadOnly, chained to
// the MySQL client keys of the provider's builder.
#pragma once

#include "odbc/api/ODBC_ConnectionString.h"

namespace ombrix {

class TODBCMySQLConnectionStringBuilder : public TODBCConnectionStringBuilder {
public:
  TODBCMySQLConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                                    const TSetConnectionStringParamMethod& setProc);
  TODBCMySQLConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                                    const TSetConnectionStringParamMethod& setProc,
                                    const TCheckConnectionStringParamDefValueMethod& checkDefValueProc);
  void InitParams() override;
};

// The builder class of the MySQL client keys that every MySQL ODBC builder
// chains as its extension builder: the MySQL provider's keys unless another
// class was set (tests set a small stand-in).
TConnectionStringBuilderClass MySQLClientKeysBuilderClass();
void SetMySQLClientKeysBuilderClass(TConnectionStringBuilderClass cls);

}  // namespace ombrix
