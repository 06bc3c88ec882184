// Value access of mapped fields: a field with an on-demand converter is
// read and written in the type its mapping rule asks for, converted from
// and to the stored type on every access.
#include <cstdlib>
#include <memory>

#include "conversion/NXDataTypeMap.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {

namespace {

// The converter form of a date or time type.
bool DateFormOf(uint16_t dataType, TDateFormat& format, size_t& size) {
  // On false, format and size stay unset, so callers must test the answer before using them; they
  // take false to mean that the value can be converted in place.
  switch (dataType) {
    case dtDate: format = TDateFormat::dfDate; size = 4; return true;
    case dtTime: format = TDateFormat::dfTime; size = 4; return true;
    case dtDateTime: format = TDateFormat::dfMSecs; size = 8; return true;
    default: return false;
  }
}

// Text of a stored value for an error message (simple types only).
AnsiString ValueText(const TFieldDesc& field, const void* buf, int32_t len) {
  switch (field.DataType()) {
    case dtInt8: return std::to_string(*static_cast<const int8_t*>(buf));
    case dtInt16: return std::to_string(GetUnaligned<int16_t>(buf));
    case dtInt32: return std::to_string(GetUnaligned<int32_t>(buf));
    case dtInt64: return std::to_string(GetUnaligned<int64_t>(buf));
    case dtUInt8: return std::to_string(*static_cast<const uint8_t*>(buf));
    case dtUInt16: return std::to_string(GetUnaligned<uint16_t>(buf));
    case dtUInt32: return std::to_string(GetUnaligned<uint32_t>(buf));
    case dtUInt64: return std::to_string(GetUnaligned<uint64_t>(buf));
    case dtAStr:
      // The length is held between 0 and the field's declared length: with Length 10, a len of 12
      // reads 10 bytes and a negative len reads none.
      return AnsiString(static_cast<const char*>(buf),
                        static_cast<size_t>(len > 0 ? std::min<int32_t>(len, field.Length) : 0));
    default: return AnsiString();
  }
}

struct FreeBuf {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

// Dates and times need a separate work buffer because the converter's form differs from the
// record's; other types get buf itself back. The caller tells the two apart by comparing pointers,
// and must free only a result that differs from buf. With fill false the work buffer stays zeroed,
// for use as a destination.
void* TNXRecordSet::GetBufForDataMappingConverter(void* buf, uint16_t dataType, bool hasParent, bool fill) const {
  TDateFormat format;
  size_t size = 0;
  if (!DateFormOf(dataType, format, size)) return buf;
  // Freed here if reading the date fails; the caller owns it otherwise.
  std::unique_ptr<void, FreeBuf> work(std::calloc(1, size));
  if (!work) throw std::bad_alloc();
  if (fill) GetDateFromBuf(buf, work.get(), hasParent, format);
  return work.release();
}

void TNXRecordSet::PutBufAfterDataMappingConverter(void* from, void* to, uint16_t dataType, bool hasParent) const {
  TDateFormat format;
  size_t size = 0;
  // Other types need no step here: the converter already wrote straight into the destination
  // buffer.
  if (DateFormOf(dataType, format, size)) PutDateToBuf(to, from, hasParent, format);
}

void TNXRecordSet::GetFieldData(const TFieldDesc& field, void* dataBuf, uint16_t& len, void* dest,
                                bool needConvert) {
  const auto* nx = dynamic_cast<const TNXFieldDesc*>(&field);
  if (!needConvert || !nx || !nx->MapConverter) {
    TMemData::GetFieldData(field, dataBuf, len, dest, needConvert);
    return;
  }
  void* source = GetBufForDataMappingConverter(dataBuf, field.DataType(), field.HasParent(), true);
  // Owned only when it is a separate work buffer; freeing dataBuf here would free memory that
  // belongs to the record.
  std::unique_ptr<void, FreeBuf> owned(source != dataBuf ? source : nullptr);
  TConvertInfo info;
  info.StringHeap = &StringHeap();
  info.Source = source;
  // A type that stores its length passes the actual length of this value, while a fixed-size type
  // passes the declared length.
  info.SourceLen = field.HasValueLen() ? len : field.Length;
  info.SourceScale = field.Scale;
  info.Dest = dest;
  info.DestLen = nx->GetMapLength();
  info.DestScale = nx->MapScale;
  info.IgnoreConvertErrors = nx->MapRule && nx->MapRule->IgnoreErrors;
  if (nx->MapRule) info.Format = nx->MapRule->Format;
  info.FormatSettings = &FormatSettings();
  const TConvertStatus status = nx->MapConverter->Converter(info);
  if (status != TConvertStatus::csSuccess && !info.IgnoreConvertErrors) {
    // Cleared before the throw so that the caller's length does not keep describing a value that
    // was not delivered.
    len = 0;
    throw MakeDataMappingError(field.Name, status, ValueText(field, source, info.SourceLen));
  }
  // DestLen goes in as the mapped length and is read back here as the length of the value. Ignored
  // conversion errors also reach this line.
  len = nx->MapHasValueLen ? static_cast<uint16_t>(info.DestLen) : 0;
}

void TNXRecordSet::PutFieldData(const TFieldDesc& field, void* dataBuf, uint8_t* valueLenPtr, const void* source,
                                uint16_t len, bool needConvert, bool isDatabaseValue) {
  const auto* nx = dynamic_cast<const TNXFieldDesc*>(&field);
  if (!needConvert || !nx || !nx->MapConverter) {
    TMemData::PutFieldData(field, dataBuf, valueLenPtr, source, len, needConvert, isDatabaseValue);
    return;
  }
  // Not filled from the record, since the old value is about to be replaced.
  void* target = GetBufForDataMappingConverter(dataBuf, field.DataType(), field.HasParent(), false);
  std::unique_ptr<void, FreeBuf> owned(target != dataBuf ? target : nullptr);
  TConvertInfo info;
  info.StringHeap = &StringHeap();
  info.Source = source;
  // Source and destination swap roles compared with GetFieldData: the mapped length and scale now
  // describe the input, the stored ones the output.
  info.SourceLen = nx->MapHasValueLen ? len : nx->GetMapLength();
  info.SourceScale = nx->MapScale;
  info.Dest = target;
  info.DestLen = field.Length;
  info.DestScale = field.Scale;
  info.IgnoreConvertErrors = nx->MapRule && nx->MapRule->IgnoreErrors;
  if (nx->MapRule) info.Format = nx->MapRule->Format;
  info.FormatSettings = &FormatSettings();
  const TConvertStatus status = nx->MapConverter->ReverseConverter(info);
  if (status != TConvertStatus::csSuccess && !info.IgnoreConvertErrors) {
    if (field.HasValueLen() && valueLenPtr) PutUnaligned<uint16_t>(valueLenPtr, 0);
    // No value text here: ValueText reads by the stored type, but source is in the mapped type.
    throw MakeDataMappingError(field.Name, status, AnsiString());
  }
  if (field.HasValueLen() && valueLenPtr) PutUnaligned<uint16_t>(valueLenPtr, static_cast<uint16_t>(info.DestLen));
  // Must follow the conversion, because for dates and times only this call moves the result from
  // the work buffer into the record. After a throw above, such a field keeps its old bytes.
  PutBufAfterDataMappingConverter(target, dataBuf, field.DataType(), field.HasParent());
}

// Builds a new buffer holding the value in the mapped type and gives it to the caller, who must
// release it with std::free. Until the final release the smart pointers free everything if the
// conversion throws.
void* TNXRecordSet::GetMappedDataBuf(const TFieldDesc& field, void* dataBuf, uint16_t& len, uint16_t& dataType,
                                     bool hasParent, bool fixed, bool& nativeBuffer) {
  const auto* nx = dynamic_cast<const TNXFieldDesc*>(&field);
  if (!nx || !nx->MapConverter)
    return TMemData::GetMappedDataBuf(field, dataBuf, len, dataType, hasParent, fixed, nativeBuffer);
  dataType = nx->GetMapDataType();
  const int32_t size = GetBufferSize(dataType, nx->GetMapLength());
  // At least one byte is requested, because calloc may return null for size 0 and that would be
  // mistaken for lack of memory.
  std::unique_ptr<void, FreeBuf> answer(std::calloc(1, static_cast<size_t>(size > 0 ? size : 1)));
  if (!answer) throw std::bad_alloc();
  // Uses the mapped type, already put into dataType, not the stored one: a field mapped to
  // dtDateTime gets an 8-byte work buffer here, whatever type it is stored in.
  void* work = GetBufForDataMappingConverter(answer.get(), dataType, field.HasParent(), false);
  std::unique_ptr<void, FreeBuf> ownedWork(work != answer.get() ? work : nullptr);
  // needConvert is true so that the call takes the converter branch; the next line then turns a
  // date result from the converter's form into the record's form.
  GetFieldData(field, dataBuf, len, work, true);
  PutBufAfterDataMappingConverter(work, answer.get(), dataType, field.HasParent());
  nativeBuffer = false;
  return answer.release();
}

}  // namespace ombrix
