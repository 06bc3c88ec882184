// A server-side prepared statement on one session: prepares SQL text, sends
// the parameter values in the binary protocol with each execution, sends
// long data, reads the binary result rows and closes the statement.
//
// The parameter values come from the data-access command. The command
// classes live above this library, so the statement reads them through the
// small interface below, which the provider's command implements.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mysql/client/MySqlResultSet.h"
#include "runtime/Variant.h"

namespace ombrix {

class TMySqlSession;
class TMySqlNet;

// The content of a blob parameter value: UTF-16 code units (little-endian
// byte pairs) for a Unicode blob, else the blob's bytes.
struct TMySqlBlobValue {
  bool IsUnicode = false;
  TBytes Data;
};

// What an execution reads first of one value of a parameter.
struct TMySqlParamItem {
  uint16_t DataType = 0;
  bool Null = false;
  // The value read in place (valid until it changes; never for a NULL
  // value), or nullptr where the parameter hands out copies only.
  const Variant* Ref = nullptr;
  // The value is not NULL and went to the server ahead of the execution
  // (TMySqlParamDesc::GetItemSentAhead).
  bool SentAhead = false;
};

// One parameter of the command, as an execution reads it.
class TMySqlParamDesc {
public:
  virtual ~TMySqlParamDesc() = default;
  // The data-type code of the value (dtInt32, dtWStr, ...).
  virtual uint16_t GetDataType() const = 0;
  // The parameter is the function result (it has no placeholder).
  virtual bool IsResult() const = 0;
  // Value number Index is NULL (a blob value: missing or NULL).
  virtual bool GetItemNull(int32_t Index) const = 0;
  // Value number Index.
  virtual Variant GetItemValue(int32_t Index) const = 0;
  // Value number Index read in place (valid until the value changes), or
  // nullptr where the parameter hands out copies only.
  virtual const Variant* GetItemRef(int32_t Index) const {
    (void)Index;
    return nullptr;
  }
  // The data type, whether value number Index is NULL and, when it is not,
  // the value read in place: one call for what every execution asks.
  virtual void GetItem(int32_t Index, TMySqlParamItem& Item) const {
    Item.DataType = GetDataType();
    Item.Null = GetItemNull(Index);
    Item.Ref = Item.Null ? nullptr : GetItemRef(Index);
    Item.SentAhead = !Item.Null && GetItemSentAhead(Index);
  }
  // The declared size in bytes.
  virtual int32_t GetSize() const = 0;
  // When value number Index is a blob: True and its content.
  virtual bool GetItemBlob(int32_t Index, TMySqlBlobValue& Blob) const {
    (void)Index;
    (void)Blob;
    return false;
  }
  // When value number Index is a byte array: True and its bytes, read in
  // place (valid until the value changes).
  virtual bool GetItemBytes(int32_t Index, const uint8_t*& Data, size_t& Size) const {
    (void)Index;
    (void)Data;
    (void)Size;
    return false;
  }
  // Value number Index went to the server in pieces ahead of the execution
  // (SendLongData): an execution whose statement holds no long data for it
  // is refused instead of sending the value the command holds.
  virtual bool GetItemSentAhead(int32_t Index) const {
    (void)Index;
    return false;
  }
};

// The parameters of the command being executed.
class TMySqlParamSource {
public:
  virtual ~TMySqlParamSource() = default;
  virtual int32_t GetParamCount() const = 0;
  virtual const TMySqlParamDesc* GetParam(int32_t Index) const = 0;
  // For a command generated for a batch: the number of marker entries of
  // the command it was generated from (0 for an ordinary command), the
  // parameter of entry Index, and the batch offset.
  virtual int32_t GetBatchEntryCount() const { return 0; }
  virtual const TMySqlParamDesc* GetBatchEntry(int32_t Index) const {
    (void)Index;
    return nullptr;
  }
  virtual int32_t GetBatchOffset() const { return 0; }
  // A text parameter in the bytes the session reads: the driver's 8-bit
  // text (UTF-8, or bytes of the application's that are no UTF-8) and
  // UTF-16 text. The defaults are a UTF-8 session's; a session of another
  // character set converts, refusing a character the set cannot hold.
  virtual AnsiString SessionText(const AnsiString& Text) const { return Text; }
  virtual AnsiString SessionText(const WideString& Text) const;
  // Whether SessionText answers every 8-bit text as it is, so that such a
  // text can be sent from where the parameter holds it.
  virtual bool SessionTakesText() const { return true; }
  // A number that changes whenever the parameters GetParam answers change
  // (other objects or another count) and that no other source answers;
  // 0 when the source does not keep one (the placeholders' parameters are
  // then looked up at every execution).
  virtual uint64_t GetParamsVersion() const { return 0; }
};

// One placeholder's parameter and its value number.
struct TMySqlParamSlot {
  const TMySqlParamDesc* Param;
  int32_t Index;
};

// Which parameter and value each of ParamCount placeholders takes: for a
// batch command the entries in turn, else the command's parameters after a
// function result. False (and no slots) when they do not match.
bool MySqlParamSlots(const TMySqlParamSource* Command, uint32_t ParamCount,
                     std::vector<TMySqlParamSlot>& Slots);
// The bytes a text, byte or blob parameter value sends: texts in the
// session's character set (through Command; without one, UTF-8 when
// asked), byte values never longer than the parameter's size.
AnsiString MySqlParamBytes(const TMySqlParamDesc& Param, int32_t Index, bool ConvertToUtf8,
                           const TMySqlParamSource* Command = nullptr);
// A date, time, date-and-time or timestamp parameter value.
MYSQL_TIME MySqlParamTime(const TMySqlParamDesc& Param, int32_t Index);

class TMySqlStmt {
public:
  explicit TMySqlStmt(TMySqlSession* Session);
  ~TMySqlStmt();
  TMySqlStmt(const TMySqlStmt&) = delete;
  TMySqlStmt& operator=(const TMySqlStmt&) = delete;

  void Prepare(const uint8_t* Sql, int32_t Length);
  void Prepare(const AnsiString& Sql) {
    Prepare(reinterpret_cast<const uint8_t*>(Sql.data()), static_cast<int32_t>(Sql.size()));
  }
  // The next Prepare sends the statement's execution right behind it, in
  // the same round trip (MariaDB's direct execution: the last statement
  // prepared, id 0xFFFFFFFF); Execute then only reads the answer. For a
  // statement without placeholders; other servers prepare as usual.
  void SetExecuteBehindPrepare() { FExecuteBehind = true; }
  // The answer of an execution sent behind the prepare, read and dropped
  // before another command. The statement ran: Execute refuses to send it
  // again (a statement that ran once must not run twice for one request);
  // a new Prepare or Close starts afresh. True when the server refused
  // that execution.
  bool DropDirectAnswer();
  void BindResult();
  void Execute(const TMySqlParamSource* Command, bool ConvertToUtf8);
  // 0 when a row was read (Binds then points at the row), 100 at the end.
  int32_t Fetch(TMySqlBinds*& Binds);
  // Sends a piece of placeholder ParamIndex's value; the server joins the
  // pieces and answers nothing. The value then stands for the placeholder
  // at the next execution, which does not send it again (whatever value the
  // command holds for it).
  void SendLongData(int32_t ParamIndex, const uint8_t* Data, int32_t Length);
  // Whether the server holds pieces of a value for the next execution.
  bool HoldsLongData() const;
  // Drops the pieces the server holds (an execution that did not run must
  // leave no half value for the next one).
  void ResetLongData();
  void Close();
  void FreeResult();
  void SetResult(std::unique_ptr<TMySqlResultSet> Result);

  TMySqlSession* GetSession() const { return FSession; }
  TMySqlResultSet* GetResult() const { return FResult.get(); }
  uint32_t GetStatementId() const { return FStatementId; }
  bool GetPrepared() const { return FPrepared; }
  uint32_t GetParamCount() const { return FParamCount; }
  uint32_t GetColumnCount() const { return FColumnCount; }
  int64_t GetAffectedRows() const { return FAffectedRows; }

  // The C-API error state of the statement.
  uint32_t ErrorNumber = 0;
  AnsiString ErrorText;
  bool ServerError = false;
  AnsiString SqlState;  // the server's SQLSTATE of the last error; may be empty

  // The type byte and flag byte with which a value of DataType is sent.
  static uint16_t TypePair(uint16_t DataType);

private:
  // One placeholder as an execution sends it: its data type and type pair
  // (kept from one execution to the next, as they mostly stay), whether it
  // is NULL or went ahead as long data, and its bytes: a fixed-size value
  // as sent, or the bytes that follow a length (in place, or in the text
  // of the placeholder).
  struct TSlotValue {
    uint16_t DataType = 0;
    // The type pair of DataType, and the one this execution sends.
    uint16_t DataTypePair = 0;
    uint16_t Type = 0;
    bool Known = false;
    bool Null = false;
    bool SentAhead = false;
    bool Ahead = false;
    bool Fixed = false;
    uint8_t FixedSize = 0;
    uint8_t FixedBytes[13] = {};
    const Variant* Ref = nullptr;
    const uint8_t* Data = nullptr;
    size_t Size = 0;
  };

  void FreeResultObject();
  // The placeholders' parameters and values for Command (kept while the
  // command answers the same parameters version).
  bool FindSlots(const TMySqlParamSource* Command);
  // Reads the value of placeholder I into FValues[I] (and FTexts[I]).
  void ReadSlotValue(size_t I, const TMySqlParamSource* Command, bool ConvertToUtf8, const TFormatSettings& Fs);
  // A decimal's text (V.Data) typed as text when it has more digits than
  // the server's DECIMAL holds.
  static void KeepDecimalWithinServer(TSlotValue& V);
  // Writes the execute packet's body after the command byte: Size bytes,
  // with the types when NewTypes.
  void WriteExecute(bool Matches, bool NewTypes, size_t Size);
  // Forgets the types sent and the placeholders found (a statement
  // prepared again starts without them).
  void ForgetParams();

  TMySqlSession* FSession;
  std::unique_ptr<TMySqlResultSet> FResult;
  uint32_t FStatementId = 0;
  bool FPrepared = false;
  bool FExecuteBehind = false;
  // An execution went behind the prepare; its answer is not read yet.
  bool FDirectPending = false;
  // That execution's answer was dropped for another command: it ran, and
  // Execute does not send it again.
  bool FDirectSpent = false;
  uint32_t FParamCount = 0;
  uint32_t FColumnCount = 0;
  int64_t FAffectedRows = 0;
  std::vector<uint16_t> FTypesSent;
  // Room an execution works in, kept for the next one: each placeholder's
  // parameter and value number (with the source, parameters version and
  // function result they were found for, and whether they matched), its
  // value and the text holding its bytes.
  std::vector<TMySqlParamSlot> FSlots;
  const TMySqlParamSource* FSlotsSource = nullptr;
  uint64_t FSlotsVersion = 0;
  const TMySqlParamDesc* FSlotsFirst = nullptr;
  bool FSlotsSkipResult = false;
  bool FSlotsMatch = false;
  std::vector<TSlotValue> FValues;
  std::vector<AnsiString> FTexts;
  bool FTextsUsed = false;
  // The placeholders whose values the server holds from SendLongData.
  std::vector<bool> FLongData;
};

// A whole text or byte value at least this long goes to the server as long
// data before the execution instead of inside its packet.
constexpr size_t kMySqlLongDataPiece = size_t{1} << 20;
// Long data goes in packets of at most this many bytes: the packet buffer,
// which each packet is copied into, stays this small.
constexpr size_t kMySqlLongDataPacket = size_t{64} << 10;

// The double a REAL (a float) is sent as: the number its shortest decimal
// text reads as (0.1f is 0.1, as the text a statement would carry), or the
// float's own value when that number lies beyond the float's range (FLT_MAX,
// whose shortest text 3.4028235e38 is more than a FLOAT column holds).
double SingleAsDouble(float value);

}  // namespace ombrix
