// The data-access provider framework: the abstract connection, command and
// transaction of a provider, the parameter descriptors of a command and the
// class references through which a provider supplies its own classes.
//
// A provider derives from TNXConnection, TNXCommand, TNXTransaction and
// TNXRecordSet (NXAccessRecordSet.h) and hands out one static class object
// per concrete class; the generic code creates objects only through those.
// Options travel by property id (NXAccessProps.h): SetProp/GetProp answer
// whether the id was handled, a provider handles its own ids first and
// passes the others to its base class; an id that no class handles is an
// internal consistency failure whose text is the id.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "provider/NXAccessProps.h"
#include "provider/NXAccessSQLInfo.h"
#include "provider/NXParser.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTimeStamp.h"
#include "runtime/Variant.h"

namespace ombrix {

class TNXConnection;
class TNXCommand;
class TNXRecordSet;
class TNXTransaction;
class TParamDesc;
class TParamDescs;
struct TSQLTimeStamp;
class TFieldDesc;
class TProxyOptions;
class THttpOptions;
class TSSLOptions;
class TSSHOptions;
class TNXMapRules;
class TNXMapRulesClass;
class TNXMapRule;
class TOnDemandConverter;
class TFetchConverter;

// ---- message texts ----------------------------------------------------------------
inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SInvalidBatchOperation =
    "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParameters = "Invalid batch parameters count";
inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";
inline constexpr const char* SCantEncryptDataType = "Data type can't be encrypted: %s";
inline constexpr const char* STransactionInactive = "Can't perform operation on inactive transaction";
inline constexpr const char* STransactionActive = "Can't perform operation on active transaction";
inline constexpr const char* SMustBeOverrided = "Must be overridden";
inline constexpr const char* SAbstractMethodCalled = "Abstract method called";

// A failed internal consistency check of this module: EAssertionFailed with
// the text followed by the module name.
[[noreturn]] void NXAccessCheckFailed(const AnsiString& text);
// The same for an unhandled property id (the text is the id in decimal).
[[noreturn]] void NXAccessUnknownProp(int32_t id);
// The run time's error for an operation a provider must supply.
OMBRIX_DECLARE_EXCEPTION(EAbstractError, Exception);
[[noreturn]] void NXAccessAbstractError();
// A range error (array indexes of parameter descriptors).
OMBRIX_DECLARE_EXCEPTION(ERangeError, Exception);
// Errors of smart fetch (statements and record synchronisation).
OMBRIX_DECLARE_EXCEPTION(ESmartFetchError, Exception);
// The connection to the server is gone (a socket error, the session ended on
// the server): the provider has closed it, and every later use fails so.
OMBRIX_DECLARE_EXCEPTION(ENXLinkFailure, ENXError);
// A statement ran past its query time-out and was cancelled on the server.
OMBRIX_DECLARE_EXCEPTION(ENXTimeoutExpired, ENXError);

// ---- connection loss and fail-over ----------------------------------------------------
enum class TConnLostCause : uint8_t {
  clUnknown, clExecute, clOpen, clRefresh, clApply, clServiceQuery, clTransStart,
  clConnectionApply, clConnect
};

// Raised after a reconnect: the interrupted operation is to be repeated.
class EFailOver : public Exception {
public:
  explicit EFailOver(TConnLostCause cause) : FConnLostCause(cause) {}
  TConnLostCause ConnLostCause() const { return FConnLostCause; }
  const char* ClassName() const noexcept override { return "EFailOver"; }
  Exception* Clone() const override { return new EFailOver(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

private:
  TConnLostCause FConnLostCause;
};

// ---- enumerations --------------------------------------------------------------------
enum class TNXIsolationLevel : uint8_t {
  ilReadCommitted = 0, ilReadUnCommitted = 1, ilRepeatableRead = 2, ilIsolated = 3,
  ilSnapshot = 4, ilCustom = 5
};
enum class TNXTransactionAction : uint8_t { taCommit = 0, taRollback = 1 };

enum class TParsedSQLType : uint8_t {
  qtUnparsed = 0, qtUnknown = 1, qtSelect = 2, qtCursor = 3, qtInsert = 4, qtUpdate = 5,
  qtDelete = 6, qtInsertReturning = 7, qtUpdateReturning = 8, qtExecuteBlock = 9,
  qtCreate = 10, qtDrop = 11, qtCallProc = 12, qtSelectProc = 13, qtSelectInto = 14,
  qtDeleteReturning = 15, qtInsertOnConflict = 16, qtUpdateOrInsert = 17,
  qtInsertOnConflictReturning = 18
};

enum class TCursorState : uint8_t {
  csInactive, csOpen, csParsed, csPrepared, csBound, csExecuteFetchAll, csExecuting,
  csExecuted, csFetching, csFetchingAll, csFetched
};

enum class TCommandType : uint8_t { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

// The form of a piece of a parameter value sent ahead of an execution: bytes
// sent as they are, the driver's 8-bit text (UTF-8), or UTF-16 units.
enum class TParamPieceForm : uint8_t { pfBytes, pfText, pfWideText };

enum class TParamDirection : uint8_t {
  pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdResult = 4
};

// ---- class references -----------------------------------------------------------------
// One static object per concrete class, passed and compared by pointer.

class TNXTransactionClass {
public:
  virtual ~TNXTransactionClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXTransaction> Create() const = 0;
};

class TParamDescClass {
public:
  virtual ~TParamDescClass() = default;
  virtual const char* ClassName() const;
  virtual std::unique_ptr<TParamDesc> Create() const;
  static const TParamDescClass* Base();
};

class TNXCommandClass {
public:
  virtual ~TNXCommandClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXCommand> Create() const = 0;
  // The provider's lexer class; the base fails its consistency check.
  virtual TSQLParserClass GetParserClass() const;
  // A new identifier-rules object of the provider's class over the lexer.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo(TSQLParserClass parserClass) const;
  virtual TTableInfoClass GetTableInfoClass() const;
  virtual const TParamDescClass* GetParamDescClass() const;
  // The class of the data-type mapping rules of the provider.
  virtual const TNXMapRulesClass* GetMapRulesClass() const;
};

class TNXRecordSetClass {
public:
  virtual ~TNXRecordSetClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXRecordSet> Create() const = 0;
};

class TNXConnectionClass {
public:
  virtual ~TNXConnectionClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXConnection> Create() const = 0;
};

// Opaque class references of the metadata and loader classes (their
// frameworks are separate modules).
class TNXMetaDataClass;
class TNXLoaderClass;

// ---- parameter descriptors ---------------------------------------------------------------

// Encrypts plain bytes: data, the data-type code that says how to present
// the result, and the length (in: the bytes; out: the encrypted length, 0
// when nothing was encrypted). Answers the encrypted value.
using TEncryptionMethod =
    std::function<Variant(const void* data, uint16_t dataType, uint32_t& length)>;

// One parameter of a command: name, type, direction, sizes and its value,
// which is a scalar, a large object (a by-reference shared object) or, for a
// DML array, ArraySize items held in a Variant array of Variants.
class TParamDesc {
public:
  TParamDesc();
  virtual ~TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  virtual void AllocBuffer();
  virtual void FreeBuffer();
  virtual bool GetItemNull(int32_t index);
  virtual void SetItemNull(int32_t index, bool value);
  virtual TSharedObject* GetItemObject(int32_t index);
  virtual void SetItemObject(int32_t index, TSharedObject* obj);
  virtual Variant GetItemValue(int32_t index);
  virtual void SetItemValue(int32_t index, const Variant& value);
  // The same, taking the value over instead of copying it.
  void SetItemValue(int32_t index, Variant&& value);
  virtual void Assign(const TParamDesc& source);
  virtual void Clear();
  virtual int32_t GetMinDefaultSize() const { return 0; }
  virtual int32_t GetMaxStringSize(TNXConnection* connection) const;
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
  virtual void SetParamType(TParamDirection value) { FParamType = value; }
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value);
  virtual Variant GetValue() const { return FValue; }
  virtual void SetValue(const Variant& value);
  // The same, taking the value over instead of copying it.
  void SetValue(Variant&& value);
  // 8-bit text, or a SQL time stamp, as the value: into the value's own
  // holder when it holds one of the kind already, so that a statement
  // executed again and again allocates nothing for it.
  void SetText(std::string_view text);
  void SetSQLTimeStamp(const TSQLTimeStamp& value);
  // The value of a single-value descriptor (NULL when it holds none), taken
  // out: a plain value is moved and the descriptor is left NULL; a shared
  // object or an array is copied as GetValue gives it.
  Variant TakeValue();
  // Takes a Variant array of Variants as the items.
  virtual void SetValueArr(const Variant& items);
  virtual void SetObjectArr(const Variant& items) { SetValueArr(items); }
  virtual Variant* GetItemPtr(int32_t index);
  // Large-object parameters: makes sure every value holds a blob.
  virtual void CheckObject();
  virtual void FreeObject();
  virtual bool IsObjectValue() const;
  virtual TSharedObject* GetObject() const;
  virtual void SetObject(TSharedObject* obj);
  virtual bool GetNull() const { return FIsNull; }
  virtual void SetNull(bool value);
  virtual void SetIsBound(bool value) { FIsBound = value; }
  virtual bool GetNational() const { return FNational; }
  virtual void SetNational(bool value) { FNational = value; }
  virtual bool NeedAssignScalarValues() const { return false; }
  virtual bool NeedAssignObjectValues() const { return false; }

  const AnsiString& GetName() const { return FName; }
  void SetName(const AnsiString& value) { FName = value; }
  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  int32_t GetArraySize() const { return FArraySize; }
  int32_t GetSize() const { return FSize; }
  int32_t GetPrecision() const { return FPrecision; }
  void SetPrecision(int32_t value) { FPrecision = value; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t value) { FScale = value; }
  bool GetIsBound() const { return FIsBound; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool value) { FConvertEOL = value; }
  void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }
  bool HasEncryptor() const { return static_cast<bool>(FEncryptor); }
  TSharedObject* GetOwnObject() const { return FOwnObject; }
  TNXCommand* GetOwner() const { return FOwner; }
  void SetOwner(TNXCommand* value) { FOwner = value; }

  // An output value's text as the server described it in a character set
  // other than UTF-8 in a session whose 8-bit text is UTF-8 as it comes
  // (after the application's own SET character_set_results): it may hold
  // bytes that are no UTF-8. Set whenever an output value is read.
  bool ForeignText = false;

  Variant EncryptValue(uint16_t dataType, const Variant& value);
  TSharedObject* EncryptObject(uint16_t dataType, TSharedObject* obj);
  void CheckIndex(int32_t index) const;

protected:
  AnsiString FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TParamDirection FParamType = TParamDirection::pdUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
  Variant FValue;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TSharedObject* FOwnObject = nullptr;  // one reference, the descriptor's
  int32_t FArraySize = 1;
  TEncryptionMethod FEncryptor;
  TSharedObject* FEncryptedCopy = nullptr;  // one reference, the descriptor's
  Variant FItems;  // the owning Variant array of a DML array (ArraySize > 1)
  TNXCommand* FOwner = nullptr;

private:
  void SetItemRaw(int32_t index, const Variant& value);
};

// The parameters of one command; owns its descriptors.
class TParamDescs {
public:
  TParamDescs();
  TParamDescs(const TParamDescs&) = delete;
  TParamDescs& operator=(const TParamDescs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParamDesc* GetItems(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TParamDesc* Add(std::unique_ptr<TParamDesc> param);
  void Delete(int32_t index);
  // Moves the descriptor at from to the position to (both in range).
  void Move(int32_t from, int32_t to);
  int32_t IndexOf(const TParamDesc* param) const;
  void Clear();
  // A number that changes with every change of the list (a descriptor
  // added, deleted or moved, the list cleared); numbers are unique in the
  // process (a new list has one too), so that no other list ever shows the
  // same one.
  uint64_t Changes() const { return FChanges; }
  // The first descriptor of that name (case-insensitive), -1 when none.
  int32_t IndexByName(const AnsiString& name) const;
  TParamDesc* FindParam(const AnsiString& name) const;
  // The named descriptor; a missing name is a consistency failure.
  TParamDesc* ParamByName(const AnsiString& name) const;

private:
  void NoteChange();

  std::vector<std::unique_ptr<TParamDesc>> FItems;
  uint64_t FChanges = 0;
};

// One parameter written into a statement text: who carries its value and
// where its marker stands (1-based, MarkerEnd is the first position after).
struct TRKParamInfo {
  TFieldDesc* FieldDesc = nullptr;
  bool UsesOldValue = false;
  AnsiString MarkerName;
  TParamDirection Direction = TParamDirection::pdUnknown;
  TParamDesc* Param = nullptr;
  AnsiStringBuilder* TextBuilder = nullptr;
  int32_t MarkerStart = 0;
  int32_t MarkerEnd = 0;

  void AssignTo(TRKParamInfo& dest) const { dest = *this; }
};

class TRKParamsInfo {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TRKParamInfo* GetItem(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void SetItem(int32_t index, const TRKParamInfo& item) { item.AssignTo(*GetItem(index)); }
  TRKParamInfo* Add();
  void Delete(int32_t index) { FItems.erase(FItems.begin() + index); }
  // Moves the info at from to the position to (both in range).
  void Move(int32_t from, int32_t to);
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TRKParamInfo>> FItems;
};

// The connections a transaction spans (not owned).
class TNXConnections {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TNXConnection* GetItems(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  int32_t IndexOf(const TNXConnection* c) const;
  void Add(TNXConnection* c) { FItems.push_back(c); }
  void Remove(int32_t index) { FItems.erase(FItems.begin() + index); }

private:
  std::vector<TNXConnection*> FItems;
};

// ---- transactions ------------------------------------------------------------------------

// The provider-independent transaction: the connections it spans, its
// isolation level and read-only option, and whether it is active. A
// provider overrides StartTransaction, Commit and Rollback (and may supply
// savepoints and the retaining forms).
class TNXTransaction {
public:
  TNXTransaction();
  virtual ~TNXTransaction();
  TNXTransaction(const TNXTransaction&) = delete;
  TNXTransaction& operator=(const TNXTransaction&) = delete;

  virtual bool AddConnection(TNXConnection* connection);
  virtual bool RemoveConnection(TNXConnection* connection);
  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);
  virtual bool GetInTransaction() { return FInTransaction; }
  virtual bool DetectInTransaction(bool /*canActivate*/) { return GetInTransaction(); }
  virtual void AssignConnect(TNXTransaction* source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual int64_t GetMultiTransactionID() { return 0; }
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const AnsiString& name);
  virtual void ReleaseSavepoint(const AnsiString& name);
  virtual void RollbackToSavepoint(const AnsiString& name);
  virtual void Reset() { FInTransaction = false; }
  virtual bool CanRestoreAfterFailOver() { return false; }

  void Lock() { FCriticalSection.lock(); }
  void Unlock() { FCriticalSection.unlock(); }
  void CheckActive();
  void CheckInactive();

  const TNXConnections& Connections() const { return FConnections; }
  TNXIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetIsOwnTransaction() const { return FIsOwnTransaction; }

protected:
  std::recursive_mutex FCriticalSection;
  bool FInTransaction = false;
  TNXConnections FConnections;
  TNXIsolationLevel FIsolationLevel = TNXIsolationLevel::ilReadCommitted;
  bool FReadOnly = false;
  bool FIsOwnTransaction = true;
};

// ---- commands -------------------------------------------------------------------------

// The abstract SQL command: the text given and the text executed (parameter
// markers ":name" and "?" replaced by "?" with one descriptor each), the
// statement kind, the parameters and batch execution of parameter arrays.
// One value of a parameter set that goes into a batch's text as it stands
// in the application's buffer, already checked and converted by the
// caller: a whole number, a double, the digits of a decimal, the driver's
// 8-bit text, wide text or a time stamp's fields; DataType is its
// parameter's type.
enum class TBatchValueKind : uint8_t {
  bvNull, bvInteger, bvUnsigned, bvFloat, bvDecimal, bvText, bvWideText, bvTimeStamp
};
struct TBatchValue {
  TBatchValueKind Kind = TBatchValueKind::bvNull;
  uint16_t DataType = 0;
  int64_t Integer = 0;  // bvInteger; bvUnsigned as its bits
  double Float = 0;
  std::string_view Text;  // bvDecimal, bvText
  const WideString* Wide = nullptr;  // bvWideText
  TSQLTimeStamp TimeStamp{};
};

class TNXCommand {
public:
  TNXCommand();
  virtual ~TNXCommand();
  TNXCommand(const TNXCommand&) = delete;
  TNXCommand& operator=(const TNXCommand&) = delete;

  // The class object of this command's class.
  virtual const TNXCommandClass* GetClass() const = 0;

  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Hook called after each marker that became a parameter.
  virtual void CheckSQLParamType(AnsiStringBuilder& /*builder*/, TSQLParser& /*parser*/,
                                 TParamDesc* /*param*/) {}
  // True when the ":" read belongs to a label of the dialect.
  virtual bool IsLabelSyntax(int /*code*/, int /*prevCode*/) { return false; }
  virtual void CreateBatchCommand();
  virtual AnsiString GetBatchSQL(int32_t /*iters*/, int32_t /*offset*/) { return FFinalSQL; }
  // Gives the batch command the text of the sets from offset on.
  virtual void SetBatchCommandText(int32_t iters, int32_t offset);
  virtual int32_t GetBatchIters(int32_t iters) { return iters; }
  virtual bool NeedBatchTransaction() { return false; }
  virtual bool NeedBatchSavepoint() { return false; }
  virtual void InternalExecuteBatch(int32_t iters, int32_t offset);
  // A batch whose statements the caller writes set by set from the values
  // themselves, no parameter holding them: BeginBatchText answers whether
  // the command takes one for its statement (room for about `sets` sets);
  // AppendBatchTextSet writes one set's statement from its values in
  // parameter order (false, with nothing of the set written, when a value
  // has no literal here); the next ExecuteBatch of as many sets runs the
  // text written, and EndBatchText ends it (after the execution, or
  // instead of it).
  virtual bool BeginBatchText(int32_t /*sets*/) { return false; }
  virtual bool AppendBatchTextSet(const TBatchValue* /*values*/, int32_t /*count*/) { return false; }
  virtual int64_t BatchTextBytes() const { return 0; }
  virtual void CutBatchText(int64_t /*bytes*/) {}
  virtual void EndBatchText() { FBatchTextGiven = false; }
  bool BatchTextGiven() const { return FBatchTextGiven; }

  // The lexer class for this command's texts; a provider whose lexing
  // depends on the connection's state answers per command.
  virtual TSQLParserClass GetParserClass() const { return GetClass()->GetParserClass(); }
  TTableInfoClass GetTableInfoClass() const { return GetClass()->GetTableInfoClass(); }
  const TParamDescClass* GetParamDescClass() const { return GetClass()->GetParamDescClass(); }
  const TNXMapRulesClass* GetMapRulesClass() const { return GetClass()->GetMapRulesClass(); }

  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void Close() {}
  virtual void SetConnection(TNXConnection* value) { FConnection = value; }
  virtual void SetTransaction(TNXTransaction* /*value*/) {}
  virtual TNXTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState value) = 0;
  virtual void SetSQL(const AnsiString& value);
  virtual AnsiString ParseSQL(const AnsiString& sql, TParamDescs* params,
                              const AnsiString& renamePrefix);
  virtual void ParseSQLType();
  virtual void ParseSQLType(const AnsiString& sql);
  virtual bool IsValidBatchSQL();
  // The markers a batch's text is built from: the places the command's scan
  // finds in its text (the command itself is left as it was).
  int32_t CountMarkerPlaces();
  // While kept, what IsValidBatchSQL learnt from the server may answer the
  // next checks of the same statement without asking again; keeping
  // (true) and ending it (false) both forget it. Callers keep it for one
  // execution. (A provider may keep its answers longer on its own terms:
  // the MySQL command keeps them while its session's schema stays.)
  virtual void KeepBatchChecks(bool /*keep*/) {}
  // After a multi-row INSERT failed for the values of one of its rows:
  // whether its table took the statement back whole, asked of the server
  // again, past any answer kept (another session may have changed the
  // table's engine or triggers since). False when rows may have stayed:
  // its sets must not run again.
  virtual bool FailedBatchTakenBack() { return true; }
  // Whether a batch's error belongs to the values of one of its rows (a
  // key, a constraint, a conversion, a value too long), so that running
  // its rows again in smaller batches finds that row; false for an error
  // of the session or the server (a lock wait, a deadlock, a time-out, a
  // killed statement, a lost connection), which would only come again.
  virtual bool IsRowError(const std::exception_ptr& /*error*/) const { return false; }
  // Whether the error was raised by the statement's own code on purpose (a
  // SIGNAL of a procedure), as a refusal of the values it was given.
  virtual bool IsRaisedError(const std::exception_ptr& /*error*/) const { return false; }
  virtual void CreateProcCall(const AnsiString& name, bool needDescribe, bool isQuery);
  virtual bool ForceCreateSPParams() { return false; }
  virtual bool IsAllowedArrayType(uint16_t dataType) { return dataType < 34; }
  virtual TParamDesc* AddParam();
  virtual TSharedObject* GetCursor() { return nullptr; }
  virtual void SetCursor(TSharedObject* value);
  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);
  virtual void BreakExec() {}
  // Sends a piece of the value of param (one of this command's) to the
  // server ahead of the next execution, which then takes the pieces sent as
  // that value; a text piece holds whole characters. False, with nothing
  // sent, where the command does not take values so (the caller keeps the
  // value and sets it as usual).
  virtual bool SendParamPiece(TParamDesc& param, TParamPieceForm form, const void* data, size_t size) {
    (void)param;
    (void)form;
    (void)data;
    (void)size;
    return false;
  }
  // Forgets the pieces sent for the values being supplied: a new set of
  // values begins, or the execution they were for will not run.
  virtual void DropParamPieces() {}

  TNXConnection* GetConnection() const { return FConnection; }
  TSQLInfo* GetSQLInfo();
  TNXCommand* GetBatchCommand() const { return FBatchCommand.get(); }
  TNXCommand* GetBatchOwner() const { return FBatchOwner; }
  void ParseSQL() { FFinalSQL = ParseSQL(FSQL, &FParams, AnsiString()); }
  void AddParamPosition(const AnsiString& name, int32_t startPos, int32_t endPos,
                        TParamDesc* param);
  void ClearParams() { FParams.Clear(); }

  const AnsiString& GetSQL() const { return FSQL; }
  const AnsiString& GetFinalSQL() const { return FFinalSQL; }
  TParsedSQLType GetSQLType() const { return FSQLType; }
  // The kind of the text set last, where its maker knows it (a text set
  // again is parsed again when asked).
  void SetKnownSQLType(TParsedSQLType value) { FSQLType = value; }
  TParamDescs& Params() { return FParams; }
  TRKParamsInfo& ParamsInfo() { return FParamsInfo; }
  TCommandType GetCommandType() const { return FCommandType; }
  void SetCommandType(TCommandType value) { FCommandType = value; }
  void* GetComponent() const { return FComponent; }
  void SetComponent(void* value) { FComponent = value; }
  bool GetTrimFixedChar() const { return FTrimFixedChar; }
  void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
  int32_t GetBatchIters() const { return FBatchIters; }
  int32_t GetBatchOffset() const { return FBatchOffset; }
  int32_t GetBatchRowsProcessed() const { return FBatchRowsProcessed; }
  void SetBatchRowsProcessed(int32_t value) { FBatchRowsProcessed = value; }
  // The row of the last batch whose values could not be put into the
  // batch's text (it was never sent; the rows before it could be), or -1.
  int32_t GetBatchRowRefused() const { return FBatchRowRefused; }
  // The rows of the last batch after those processed whose statements the
  // server answered only after the batch was cancelled: their outcome is
  // not known (an answer "OK" may stand for a statement the cancel stopped).
  int32_t GetBatchRowsUnknown() const { return FBatchRowsUnknown; }
  bool GetCreateParamsFromSQL() const { return FCreateParamsFromSQL; }
  // The flag alone (the property also parses the text again when switched on).
  void SetCreateParamsFromSQL(bool value) { FCreateParamsFromSQL = value; }
  // Takes a generated text whose markers are already "?" and whose
  // parameters and parameter infos the caller has set: no parsing.
  void SetSQLDirect(const AnsiString& value) {
    FSQL = value;
    FFinalSQL = value;
  }
  bool GetDisableSQLParsing() const { return FDisableSQLParsing; }
  bool GetQuoteNames() const { return FQuoteNames; }

  // Called with false after a failed execution, true after a successful one.
  std::function<void(bool)> AfterExecute;

  // The savepoint a batch inside an active transaction sets:
  // "SAVEPOINT_BU_" and 16 upper-case hexadecimal digits of a process-wide
  // sequence number (never an object address).
  static AnsiString NewBatchSavepointName();

protected:
  // Reads the parameter after a marker; see ParseSQL.
  void ParseSQLParam(AnsiStringBuilder& builder, TSQLParser& parser, TParamDescs* params,
                     char leftQuote, char rightQuote, const AnsiString& renamePrefix,
                     int markerCode, int prevCode, int ordinal);

  std::unique_ptr<TSQLInfo> FSQLInfo;
  TNXCommand* FBatchOwner = nullptr;
  std::unique_ptr<TNXCommand> FBatchCommand;
  void* FComponent = nullptr;
  TNXConnection* FConnection = nullptr;
  TCommandType FCommandType = TCommandType::ctUnknown;
  AnsiString FFinalSQL;
  AnsiString FSQL;
  TParsedSQLType FSQLType = TParsedSQLType::qtUnparsed;
  TParamDescs FParams;
  TRKParamsInfo FParamsInfo;
  bool FSpare5 = false;
  bool FCreateParamsFromSQL = true;
  bool FDisableSQLParsing = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  bool FSpare27 = false;
  bool FSpare28 = false;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int32_t FBatchRowsProcessed = 0;
  int32_t FBatchRowRefused = -1;
  int32_t FBatchRowsUnknown = 0;
  // A batch text written by the caller stands for the parameters' values.
  bool FBatchTextGiven = false;
};

// ---- connections -----------------------------------------------------------------------

// A provider's connector object (the session behind a connection). Nothing
// in the framework creates one; a provider that has one derives from this.
class TNXConnector {
public:
  explicit TNXConnector(TNXConnection* connection) : FConnection(connection) {}
  virtual ~TNXConnector() = default;
  TNXConnector(const TNXConnector&) = delete;
  TNXConnector& operator=(const TNXConnector&) = delete;

  // A new plain exception with E's message.
  virtual std::unique_ptr<Exception> CloneException(const Exception& e) const {
    return std::make_unique<Exception>(e.Message());
  }
  virtual AnsiString GetClientVersionFull() const { return AnsiString(); }
  void SetSecureOptions(THttpOptions* http, TProxyOptions* proxy, TSSLOptions* ssl,
                        TSSHOptions* ssh) {
    FHttpOptions = http;
    FProxyOptions = proxy;
    FSSLOptions = ssl;
    FSSHOptions = ssh;
  }
  TNXConnection* GetConnection() const { return FConnection; }
  THttpOptions* GetHttpOptions() const { return FHttpOptions; }
  TProxyOptions* GetProxyOptions() const { return FProxyOptions; }
  TSSLOptions* GetSSLOptions() const { return FSSLOptions; }
  TSSHOptions* GetSSHOptions() const { return FSSHOptions; }

protected:
  TNXConnection* FConnection;
  THttpOptions* FHttpOptions = nullptr;
  TProxyOptions* FProxyOptions = nullptr;
  TSSLOptions* FSSLOptions = nullptr;
  TSSHOptions* FSSHOptions = nullptr;
};

// What runs when an error reaches the owner: E, in/out Fail, Reconnect and
// Reexecute, the reconnect attempt and the cause.
using TErrorProc = std::function<void(const Exception& e, bool& fail, bool& reconnect,
                                      bool& reexecute, int32_t reconnectAttempt,
                                      TConnLostCause& connLostCause)>;
using TReconnectProc = std::function<void()>;

// The abstract server connection of a provider.
class TNXConnection {
public:
  TNXConnection();
  virtual ~TNXConnection();
  TNXConnection(const TNXConnection&) = delete;
  TNXConnection& operator=(const TNXConnection&) = delete;

  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual const TNXCommandClass* GetInternalCommandClass() { return GetCommandClass(); }
  virtual bool CheckCommand(TNXCommand* /*command*/) { return true; }
  virtual void InitCommandProp(TNXCommand* /*command*/) {}
  virtual bool CheckRecordSet(TNXRecordSet* /*recordSet*/) { return true; }
  virtual void InitRecordSetProp(TNXRecordSet* recordSet);

  // Class references that the provider supplies.
  virtual const TNXCommandClass* GetCommandClass() = 0;
  virtual const TNXRecordSetClass* GetRecordSetClass() = 0;
  virtual const TNXTransactionClass* GetTransactionClass() = 0;
  virtual const TNXLoaderClass* GetLoaderClass();
  virtual const TNXMetaDataClass* GetMetaDataClass();

  virtual const TNXMapRulesClass* GetMapRulesClass();
  virtual std::unique_ptr<TNXMapRules> CreateDataTypeMap();
  virtual TSharedObject* CreateObject(uint16_t dataType, TNXTransaction* transaction);
  virtual void DoError(const Exception& e, bool& fail);
  virtual void Connect(const AnsiString& connectString);
  virtual void Disconnect() = 0;
  virtual void Ping();
  virtual void Assign(TNXConnection* source);
  virtual void AssignConnect(TNXConnection* source);
  // The connection's own transaction, of the provider's transaction class
  // (made on first use, since a constructor cannot ask the provider).
  virtual TNXTransaction* GetInternalTransaction();
  virtual void SetIsolationLevel(TNXIsolationLevel value) { FIsolationLevel = value; }
  virtual void SetUsername(const WideString& value) { FUsername = value; }
  virtual void SetPassword(const WideString& value) { FPassword = value; }
  virtual void SetServer(const WideString& value) { FServer = value; }
  virtual bool CheckIsValid();
  virtual AnsiString GetServerVersion();
  virtual AnsiString GetServerVersionFull();
  virtual AnsiString GetClientVersion();
  virtual TNXConnector* GetConnector() { return nullptr; }
  virtual bool CanChangeDatabase() { return true; }
  virtual bool GetIdentityOnDemand() { return false; }
  virtual bool SetProp(int32_t id, const Variant& value);
  virtual bool GetProp(int32_t id, Variant& value);

  TSQLInfo* GetSQLInfo();
  // The connection's mapping rules (made on first use).
  TNXMapRules* GetDataTypeMap();
  // Takes the spare internal command, or a new one.
  std::unique_ptr<TNXCommand> GetCommand();
  // Keeps the command as the spare one, or frees it when a spare is kept.
  void ReleaseCommand(std::unique_ptr<TNXCommand>& command);
  void ExecuteSQL(const AnsiString& sql);
  std::unique_ptr<TNXRecordSet> GetRecordSet();
  void ReleaseRecordSet(std::unique_ptr<TNXRecordSet>& recordSet);
  // Opens a query on an internal record set; none when it holds no rows.
  std::unique_ptr<TNXRecordSet> OpenRecordSet(const AnsiString& sql);
  std::unique_ptr<TNXCommand> CreateCommand();
  std::unique_ptr<TNXRecordSet> CreateRecordSet();

  bool GetConnected() const { return FConnected; }
  void SetConnected(bool value);
  const WideString& GetUsername() const { return FUsername; }
  const WideString& GetPassword() const { return FPassword; }
  const WideString& GetServer() const { return FServer; }
  bool GetNativeConnection() const { return FNativeConnection; }
  bool GetIsValid() const { return FIsValid; }
  // The connection to the server was lost (set by the provider, which closed
  // the session); cleared by the next Connect. The reason is one line.
  bool GetLinkLost() const { return FLinkLost.load(); }
  WideString GetLinkLostReason() const;
  // Raises ENXLinkFailure with the reason when the link is lost.
  void CheckLinkAlive() const;
  bool GetConvertEOL() const { return FConvertEOL; }
  int32_t GetDefaultSortType() const { return FDefaultSortType; }
  TNXIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  uint64_t GetConnectTickCount() const { return FConnectTickCount; }
  bool GetReconnected() const { return FReconnected; }
  void* GetComponent() const { return FComponent; }
  void SetComponent(void* value) { FComponent = value; }
  bool HasSpareCommand();
  bool HasSpareRecordSet();

  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }
  TSSHOptions& SSHOptions() { return *FSSHOptions; }
  TSSLOptions& SSLOptions() { return *FSSLOptions; }

  TErrorProc OnError;
  TReconnectProc OnReconnectError;
  TReconnectProc OnReconnectSuccess;
  // Kept for providers; the base neither reads nor writes it.
  WideString Database;

protected:
  uint64_t FConnectTickCount = 0;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TNXMapRules> FDataTypeMap;
  std::unique_ptr<TNXCommand> FSpareCommand;
  std::unique_ptr<TNXRecordSet> FSpareRecordSet;
  std::mutex FLock;
  std::unique_ptr<TNXTransaction> FInternalTransaction;
  bool FConnected = false;
  bool FNativeConnection = true;
  WideString FUsername;
  WideString FPassword;
  WideString FServer;
  bool FSpare5 = false;
  bool FConvertEOL = false;
  bool FSpare19 = false;
  bool FSpare27 = false;
  bool FSpare28 = false;
  bool FSpare47 = true;
  uint8_t FSpare98 = 0;
  int32_t FDefaultSortType = 0;
  bool FIsValid = true;
  void* FComponent = nullptr;
  TNXIsolationLevel FIsolationLevel = TNXIsolationLevel::ilReadCommitted;
  bool FInProcessError = false;
  bool FReconnected = false;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::unique_ptr<TSSHOptions> FSSHOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;

  // Marks the link lost with its reason (a provider that closed its session).
  void SetLinkLost(const WideString& reason);

private:
  std::atomic<bool> FLinkLost{false};
  mutable std::mutex FLinkLostLock;
  WideString FLinkLostReason;
};

// From position pos (1-based) up to the next ";" or the end, trimmed; pos
// moves past the ";" (or to the end plus one).
AnsiString ExtractFieldName(const AnsiString& fields, int32_t& pos);

}  // namespace ombrix
