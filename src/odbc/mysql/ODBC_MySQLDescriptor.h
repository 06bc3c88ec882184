// The MySQL descriptor classes: what an implementation row descriptor
// reports for MySQL result columns (SQL types and lengths per MySQL column
// type, the MySQL type names), and access from the MySQL classes of the
// driver to the internal MySQL connection behind an ODBC connection.
#pragma once

#include <memory>
#include <vector>

#include "odbc/api/ODBC_Descriptor.h"

namespace ombrix {

class TMySQLConnection;
class TNXRecordSet;

class TODBCMySQLDescriptors : public TODBCDescriptors {
public:
  using TODBCDescriptors::TODBCDescriptors;

  std::unique_ptr<TIRDesc> CreateIRDRecord() override;
  // Currency values travel as numeric structures.
  int16_t InternalTypeToCType(uint16_t internalType) const override;
  int16_t InternalTypeToSQLType(uint16_t internalType, uint16_t subType) const override;
  const TODBCColumnRules& ColumnRules() const override;
  // MySQL's DECIMAL holds up to 65 digits.
  int16_t GetMaxPrecision() const override { return 65; }

  // The application marks of the environment.
  bool AppSignature1() const;
  bool AppSignature2() const;
};

// An IRD record of a MySQL result column.
class TMyIRDesc : public TIRDesc {
public:
  explicit TMyIRDesc(TODBCDescriptors* owner) : TIRDesc(owner) {}

  int16_t GetConciseType() const override;
  int64_t GetLength() const override;
  // A numeric column declared UNSIGNED is unsigned, whatever type holds it.
  bool IsSigned() const override;
  // BIT(n) as binary data: its ceil(n / 8) bytes, the most significant
  // first; a YEAR as text: its digits, zero-padded ("0000"); a decimal held
  // as text into text as a number (22003 when its whole digits do not fit);
  // a FLOAT or DOUBLE as text with the server's small "e".
  TOnDemandConverter* ColumnConverter(uint16_t sourceType, uint16_t bufferType) const override;
  // Text the server describes in a set other than UTF-8 in a UTF-8 session.
  TOnDemandConverter* CheckedTextConverter(uint16_t sourceType, uint16_t bufferType) const override;

private:
  const TODBCMySQLDescriptors* MyOwner() const;
};

// The column-attribute rules and type facts of MySQL columns.
class TODBCMySQLColumnRules : public TODBCColumnRules {
public:
  int64_t DefaultVarCharColumnSize() const override { return 2000; }
  bool LongSizeForOtherTypes() const override { return true; }
  // The integer types keep the size they are given.
  int64_t GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                        bool isUnsigned) const override;
  // A BIGINT (and a BIT(n) it holds) takes the 8 bytes of its C type.
  std::optional<int64_t> GetOctetLengthValue(int16_t sqlType, int64_t columnSize) const override;
  // The type words of the MySQL column (its declared type) or, for a
  // parameter, of the MySQL type that holds the SQL type.
  TODBCTypeFacts GetTypeFacts(int16_t sqlType, uint16_t subType, const TFieldDesc* field) const override;
};

const TODBCDescriptorsClass& MySQLDescriptorsClass();

class TODBCMyUtils {
public:
  TODBCMyUtils() = delete;
  // The internal MySQL connection of a MySQL ODBC connection; null for any
  // other object or null.
  static TMySQLConnection* FindServerSession(TODBCObject* connection);
  // The same; raises "Connection is not defined" when there is none.
  static TMySQLConnection& GetServerSession(TODBCObject* connection);
  // Runs the SQL on the record set and adds the value of one column of every
  // row, as text, to the list. The record set stays open.
  static void QueryToStrings(const AnsiString& sql, TNXRecordSet* recordSet,
                             std::vector<AnsiString>* list, int32_t fieldIndex);
};

}  // namespace ombrix
