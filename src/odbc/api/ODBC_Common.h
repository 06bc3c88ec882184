// The environment handle, its class, the driver start-up and the driver-wide
// format settings.
#pragma once

#include <atomic>
#include <cstdint>

#include "odbc/api/ODBC_Base.h"
#include "odbc/api/ODBC_DSN.h"
#include "odbc/api/ODBC_Types.h"
#include "odbc/conversion/ODBC_FormatSettings.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TODBCConnectionClass;
class TODBCEnvironment;
class TConverterManager;
class TSQLODBCConverterManager;

// The class of an environment: the class functions that decide which
// connection class the driver uses and what DBMS it names. One constant
// instance per concrete environment class.
class TODBCEnvironmentClass {
public:
  virtual ~TODBCEnvironmentClass() = default;
  // The DBMS names reported to applications recognised by their SQLGetInfo
  // order.
  virtual WideString Signature2DbmsName() const { return DbmsName(); }
  virtual WideString Signature5DbmsName() const { return DbmsName(); }
  // Creates and registers an environment of this class.
  virtual std::shared_ptr<TODBCEnvironment> Create(THandleRef owner) const;
  virtual const TODBCConnectionClass& ConnectionClass() const = 0;
  // The DBMS name used in diagnostic messages; a concrete class must answer it.
  virtual WideString DbmsName() const;
  // The file name, without folder, of the driver library as loaded.
  virtual WideString DriverFileName() const;
  // The class that registers the ODBC converter pairs, and the process-wide
  // converter manager they go into (none while no provider has made one).
  virtual const TSQLODBCConverterManager& ConverterManagerClass() const;
  virtual TConverterManager* ProcessConverterManager() const { return nullptr; }
};

class TODBCEnvironment : public TODBCObject {
public:
  TODBCEnvironment(const TODBCEnvironmentClass& cls, THandleRef owner);

  const TODBCEnvironmentClass& Class() const { return FClass; }

  int32_t ODBCVersion() const { return FODBCVersion.load(std::memory_order_relaxed); }
  void SetODBCVersion(int32_t v) { FODBCVersion.store(v, std::memory_order_relaxed); }
  TUnicodeInfo& UnicodeInfo() { return FUnicodeInfo; }

  // Set when a connection received iODBC's application-name connect option
  // while the width was undecided: the manager passes 4-byte characters.
  std::atomic<bool> UCS4ManagerSeen{false};
  // Set when iODBC (and not unixODBC) was loaded in the process when the
  // environment was made.
  std::atomic<bool> IODBCLoaded{false};

  // Marks set by connections that recognise the application; never cleared.
  std::atomic<bool> AppSignature1{false}, AppSignature2{false}, AppSignature3{false},
      AppSignature4{false}, AppSignature5{false};

  // A new connection handle of the class's connection class.
  THandleRef NewConnection();
  size_t GetConnectionCount() const { return GetChildCount(); }
  TODBCObject* GetConnection(size_t index) const { return GetChild(index); }

  // The driver version as SQL_DRIVER_VER reports it, from a product version
  // "a.b.c.d": the first four parts, each at least two digits, joined as
  // "aa.bb.ccdd" (4.2.1.17 gives 04.02.0117; a missing or non-numeric part
  // counts 0).
  static WideString DriverVersionText(std::u16string_view productVersion);

  // The ODBC version the driver conforms to.
  static WideString ODBCVersionText() { return u"03.51"; }

  int32_t EffectiveODBCVersion() const override { return ODBCVersion(); }

  // The installer library and data-source reader of this environment.
  TODBCDSN& DSN() { return *FDSN; }

protected:
  WideString RootMessagePrefix() const override;

private:
  const TODBCEnvironmentClass& FClass;
  std::atomic<int32_t> FODBCVersion{0};
  TUnicodeInfo FUnicodeInfo;
  std::unique_ptr<TODBCDSN> FDSN;
};

// The environment at the root of a handle's tree, or null.
TODBCEnvironment* RootEnvironment(TODBCObject& obj);

// Which driver manager loaded the driver, from the manager libraries present
// in the process: libodbc.so.2 (unixODBC) gives UTF-16, libiodbc.so.2 (iODBC)
// UCS-4; none or both give utUnknown.
TUnicodeType DetectDriverManagerWidth();

// Driver start-up: stores the environment class every SQLAllocHandle for an
// environment uses and registers the ODBC converter pairs, once per process,
// in the class's process-wide converter manager.
void InitDriver(const TODBCEnvironmentClass& environmentClass);
const TODBCEnvironmentClass* EnvironmentClass();

// Starts and stops the modules of the ODBC layer in their fixed order.
void InitODBCModules();
void FiniODBCModules();

class TParamDescs;
class TNXCommand;

// Gives a command's parameters one (null) value each again when it ends:
// the value arrays of one batch do not outlive it.
struct TOneValueEach {
  TParamDescs& Params;
  ~TOneValueEach();
};

// Lets a command keep what its batch checks learnt from the server while
// one execution runs, and forget it when the execution ends.
class TBatchChecksKept {
 public:
  TBatchChecksKept() = default;
  TBatchChecksKept(const TBatchChecksKept&) = delete;
  TBatchChecksKept& operator=(const TBatchChecksKept&) = delete;
  ~TBatchChecksKept() { Keep(nullptr); }
  // Keeps them on `command` (ending the keeping on the one before).
  void Keep(TNXCommand* command);

 private:
  TNXCommand* FCommand = nullptr;
};

}  // namespace ombrix
