// Reads the column definitions and rows of a result set, in the text
// protocol (rows of a query) and the binary protocol (rows of a prepared
// statement), and locates every value inside the received row without
// copying it. Every length and offset is checked against the message: a row
// whose values run past its end, or that has bytes left over after its last
// column, is a malformed packet (2027).
#pragma once

#include <cstdint>
#include <memory>

#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlBind.h"

namespace ombrix {

class TMySqlSession;

class TMySqlResultSet {
public:
  // Over the session's current column descriptions.
  explicit TMySqlResultSet(TMySqlSession* Session);
  TMySqlResultSet(TMySqlSession* Session, TMySqlFieldInfos FieldInfos, int32_t FieldCount);
  TMySqlResultSet(TMySqlSession* Session, TMySqlSharedFieldInfos FieldInfos, int32_t FieldCount,
                  uint64_t FieldInfosSerial);
  ~TMySqlResultSet();
  TMySqlResultSet(const TMySqlResultSet&) = delete;
  TMySqlResultSet& operator=(const TMySqlResultSet&) = delete;

  // Reads Count column definitions and the EOF packet after them. Serial
  // names the descriptions: definitions that came as the same bytes as the
  // session's last ones give the same descriptions and the same serial.
  TMySqlSharedFieldInfos ReadFieldsInfo(int32_t Count, uint64_t& Serial);
  // Reads exactly Count messages and the EOF packet into the packet layer's
  // ring (2000 when the number differs).
  void ReceiveRows(int32_t Count);
  void SkipRows(int32_t Count) { ReceiveRows(Count); }
  // The next row (True) or the EOF packet after the rows (False).
  bool ReceiveRow();
  // Reads the next row and locates its values.
  bool Fetch(TMySqlBinds* Binds);
  // Locates the values of the row kept in the ring at Index.
  bool ReadRow(TMySqlBinds* Binds, int32_t Index);
  void FetchFields(TMySqlBinds* Binds);
  void FetchPreparedFields(TMySqlBinds* Binds);
  // Warning count and server status from the EOF packet in the buffer.
  void ReadStatus();
  const uint8_t* GCHandleData();
  void ClearGCHandleData() { FHandleData = nullptr; }
  // Drops the current result: forgets the row and the columns, lets the
  // session drain unread rows and detaches from the session.
  void ClearBuffer();

  int32_t GetFieldCount() const { return FFieldCount; }
  const TMySqlFieldInfos& GetFieldInfos() const;
  // Equal for two results only when their descriptions are the same list
  // (never 0).
  uint64_t GetFieldInfosSerial() const { return FFieldInfosSerial; }
  TMySqlSession* GetSession() const { return FSession; }
  void SetSession(TMySqlSession* Value) { FSession = Value; }
  bool GetEOF() const { return FEOF; }
  bool GetPrepared() const { return FPrepared; }
  void SetPrepared(bool Value) { FPrepared = Value; }
  TMySqlBinds* GetBinds() const { return FBinds.get(); }
  const uint8_t* GetRow() const { return FRow; }
  int32_t GetRowLength() const { return FRowLength; }

  // Set for the result of a prepared statement: the statement owns it and
  // freeing it through the facade only detaches it.
  bool StatementOwned = false;

  // Locates the values of a text row of Binds->Count() columns (static so
  // that it can be tested on its own).
  static void ParseTextRow(const uint8_t* Row, int32_t Length, TMySqlBinds& Binds,
                           bool AllowTrailing);
  // Locates the values of a binary row; Types gives each column's type.
  static void ParseBinaryRow(const uint8_t* Row, int32_t Length, const TMySqlFieldInfos& Types,
                             TMySqlBinds& Binds);

private:
  // Locates the values of the current row in the text or binary form.
  void Locate(TMySqlBinds* Binds);

  int32_t FFieldCount = 0;
  const uint8_t* FRow = nullptr;
  int32_t FRowLength = 0;
  TMySqlSharedFieldInfos FFieldInfos;
  uint64_t FFieldInfosSerial = 0;
  TMySqlSession* FSession = nullptr;
  bool FEOF = false;
  std::unique_ptr<TMySqlBinds> FBinds;
  bool FPrepared = false;
  const uint8_t* FHandleData = nullptr;
};

}  // namespace ombrix
