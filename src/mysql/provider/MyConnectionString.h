// The connection-string keys of the MySQL provider: the login keys shared by
// every MySQL builder, the keys of a server connection (host, port, transport,
// TLS, HTTP tunnel, proxy and SSH options) and the keys of an embedded server.
// The builders only declare the keys; parsing, quoting and writing belong to
// the framework builder.
#pragma once

#include <functional>

#include "provider/NXConnectionString.h"
#include "runtime/NXClasses.h"

namespace ombrix {

// The value names of the enumerated keys.
const TEnumTypeInfo& MyProtocolTypeInfo();
const TEnumTypeInfo& IPVersionTypeInfo();

// Declares the login keys: user, password, timeout, Unicode, character set.
class TCustomMyConnectionStringBuilder : public TNXConnectionStringBuilder {
public:
  using TNXConnectionStringBuilder::TNXConnectionStringBuilder;
  void InitParams() override;
  bool HasFixedParams() const override;
};

// The keys of a connection to a server.
class TMyConnectionStringBuilder : public TCustomMyConnectionStringBuilder {
public:
  using TCustomMyConnectionStringBuilder::TCustomMyConnectionStringBuilder;
  static TConnectionStringBuilderClass ClassInfo();
  void InitParams() override;
  // "Protocol" takes a value name or its number only: any other value fails,
  // so that a request for a secure transport never connects without it.
  Variant ConvertStrToVar(const TConnectionStringParam& param, const AnsiString& text) override;
};

// The builder's own code of the "Server Parameters" key.
constexpr int32_t prEmbServerParams = -201;

// The keys of an embedded server: "Data Source" names the database, and
// "Server Parameters" is the server's "name=value" list, held by the owner
// and reached through ParamsList.
class TMyEmbConnectionStringBuilder : public TCustomMyConnectionStringBuilder {
public:
  TMyEmbConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                                const TSetConnectionStringParamMethod& setProc);
  static TConnectionStringBuilderClass ClassInfo();
  void InitParams() override;
  Variant GetParamValue(const TConnectionStringParam& param) override;
  void SetParamValue(const TConnectionStringParam& param, const Variant& value) override;
  void ResetParams() override;

  // Yields the owner's server-parameter list; set by the owner.
  std::function<TStringList*()> ParamsList;

private:
  TStringList& Params();
};

}  // namespace ombrix
