// The record set's field descriptor.
#include "provider/NXAccessFieldDesc.h"

#include "conversion/NXDataTypeMap.h"

namespace ombrix {

namespace {

// Lets code that holds only a TFieldDescClass create descriptors of this type; NXClass hands out
// one shared instance.
class TNXFieldDescClass : public TFieldDescClass {
public:
  std::unique_ptr<TFieldDesc> Create(TRecordSetClass recordSetClass) const override {
    return std::make_unique<TNXFieldDesc>(recordSetClass);
  }
};

}  // namespace

TNXFieldDesc::TNXFieldDesc(TRecordSetClass recordSetClass) : TFieldDesc(recordSetClass) {}

const TFieldDescClass& TNXFieldDesc::NXClass() {
  static const TNXFieldDescClass cls;
  return cls;
}

int32_t TNXFieldDesc::GetMapLength() const {
  return MapConverter ? MapLength : TFieldDesc::GetMapLength();
}

uint16_t TNXFieldDesc::GetMapDataType() const {
  return MapConverter ? MapConverter->DestDataType : TFieldDesc::GetMapDataType();
}

void TNXFieldDesc::Assign(const TFieldDesc& source) {
  TFieldDesc::Assign(source);
  const auto* s = dynamic_cast<const TNXFieldDesc*>(&source);
  if (!s) NXAccessCheckFailed("TNXFieldDesc.Assign");
  DBType = s->DBType;
  DBLength = s->DBLength;
  DBScale = s->DBScale;
  MapRule = s->MapRule;
  // Takes the source's effective length, so a source without a converter passes on its inherited
  // length rather than the -1 default.
  MapLength = s->GetMapLength();
  MapScale = s->MapScale;
  MapHasValueLen = s->MapHasValueLen;
  MapConverter = s->MapConverter;
}

void TNXFieldDesc::SetFieldReadOnly(bool value, const TNXTableInfo* updatingTable) {
  if (FieldDescKind != TFieldDescKind::fdkData) return;
  // A field without a table counts as foreign even when updatingTable is null; comparing the
  // pointers alone would make null equal null and pass it off as a field of the updating table.
  const bool otherTable = !TableInfo || TableInfo != updatingTable;
  if (value) {
    if (otherTable) ReadOnly = true;
  } else {
    ReadOnly = false;
    if (otherTable) Required = false;
  }
}

AnsiString TNXFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
  // Slot 1 holds the name with forced quoting, slot 0 the name quoted only when needed. An empty
  // slot means not computed yet, and a filled one is returned without consulting sqlInfo again.
  AnsiString& cached = ActualNameQuotedCache[quoteNames ? 1 : 0];
  if (!cached.empty()) return cached;
  if (quoteNames || sqlInfo.QuotesNeeded(ActualName))
    cached = sqlInfo.Quote(ActualName);
  else
    cached = ActualName;
  return cached;
}

}  // namespace ombrix
