// The converters whose source is a Variant or a GUID (NXDataTypeMapVariant.cpp).
// Each takes the conversion record and returns its status, as the
// converter table (NXDataTypeMapTable.cpp) registers them.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"

namespace ombrix {
namespace DataConverters {

// ---- Variant and GUID sources -------------------------------------------------------

TConvertStatus VariantToInt8(TConvertInfo& info);
// Every converter declared here has the same shape, one TConvertInfo taken by non-const reference
// and a TConvertStatus returned, so one function pointer type fits them all. A converter with
// another signature could not be registered beside the others. The return value carries just the
// status, so the converted data itself has to travel by way of the record.
TConvertStatus VariantToUInt8(TConvertInfo& info);
TConvertStatus VariantToInt16(TConvertInfo& info);
TConvertStatus VariantToUInt16(TConvertInfo& info);
TConvertStatus VariantToInt32(TConvertInfo& info);
TConvertStatus VariantToUInt32(TConvertInfo& info);
TConvertStatus VariantToInt64(TConvertInfo& info);
TConvertStatus VariantToUInt64(TConvertInfo& info);
TConvertStatus VariantToSingle(TConvertInfo& info);
TConvertStatus VariantToFloat(TConvertInfo& info);
TConvertStatus VariantToExtended(TConvertInfo& info);
TConvertStatus VariantToBCD(TConvertInfo& info);
TConvertStatus VariantToFmtBCD(TConvertInfo& info);
TConvertStatus VariantToBool(TConvertInfo& info);
TConvertStatus VariantToDate(TConvertInfo& info);
TConvertStatus VariantToTime(TConvertInfo& info);
TConvertStatus VariantToDateTime(TConvertInfo& info);
// The text targets come as AStr and WStr and the byte targets as Bytes and VarBytes, each in a
// plain and an Ext form; a rule changed for one form usually concerns its siblings.
TConvertStatus VariantToAStr(TConvertInfo& info);
TConvertStatus VariantToExtAStr(TConvertInfo& info);
TConvertStatus VariantToWStr(TConvertInfo& info);
TConvertStatus VariantToExtWStr(TConvertInfo& info);
TConvertStatus VariantToBytes(TConvertInfo& info);
TConvertStatus VariantToVarBytes(TConvertInfo& info);
TConvertStatus VariantToExtBytes(TConvertInfo& info);
TConvertStatus VariantToExtVarBytes(TConvertInfo& info);
TConvertStatus VariantToBlob(TConvertInfo& info);
// A GUID source has the same eight text and byte targets as a Variant, and no numeric, date or
// blob converter is declared for it.
TConvertStatus GUIDToAStr(TConvertInfo& info);
TConvertStatus GUIDToExtAStr(TConvertInfo& info);
TConvertStatus GUIDToWStr(TConvertInfo& info);
TConvertStatus GUIDToExtWStr(TConvertInfo& info);
TConvertStatus GUIDToBytes(TConvertInfo& info);
TConvertStatus GUIDToVarBytes(TConvertInfo& info);
TConvertStatus GUIDToExtBytes(TConvertInfo& info);
TConvertStatus GUIDToExtVarBytes(TConvertInfo& info);

}  // namespace DataConverters
}  // namespace ombrix
