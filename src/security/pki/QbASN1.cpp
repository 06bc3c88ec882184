// The lexem classes, the template language and the process-wide cache of
// compiled templates. Reading and building are in QbASN1Der.cpp, the value
// conversions in QbASN1Values.cpp.
#include "security/pki/QbASN1.h"

#include <array>
#include <atomic>
#include <mutex>

#include "runtime/NXConvert.h"
#include "runtime/NXTypes.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

// Indexed by the numeric value of TQbASN1DataType, so the rows must stay in the order of the enum.
// The four leading rows have no identifier octet of their own and share one filler value. CHOICE
// stands twice; a keyword search from the top stops at the first of the two.
constexpr TASN1ClassInfo kClassInfo[QbASN1DataTypeCount] = {
    {"ANY", 0x3F},          {"ARRAY", 0x3F},        {"CHOICE", 0x3F},      {"CHOICE", 0x3F},
    {"BOOL", 0x01},         {"INT", 0x02},          {"BIT", 0x03},         {"OCTSTR", 0x04},
    {"NULL", 0x05},         {"OID", 0x06},          {"ENUM", 0x0A},        {"UTF8STR", 0x0C},
    {"NUMERICSTR", 0x12},   {"PRINTABLESTR", 0x13}, {"TELETEXSTR", 0x14},  {"VIDEOTEXSTR", 0x15},
    {"IA5STR", 0x16},       {"GRAPHICSTR", 0x19},   {"VISIBLESTR", 0x1A},  {"GENERALSTR", 0x1B},
    {"UNIVERSALSTR", 0x1C}, {"BMPSTR", 0x1E},       {"UTCTIME", 0x17},     {"GENTIME", 0x18},
    {"SEQ", 0x30},          {"SET", 0x31}};

// One text per TQbASN1Description, in the order of that enum, because the value itself is the
// index. A surplus text fails to compile, but a shortage would leave null pointers at the end of
// the array.
constexpr const char* kTemplates[QbASN1DescriptionCount] = {
#include "security/pki/QbASN1Templates.inc"
};

// Element names compare without regard to ASCII letter case.
bool SameName(const AnsiString& a, const AnsiString& b) { return valuetext::SameTextAscii(a, b); }

// The factories behind the class records below; Clone reaches them through Create() to make a
// lexem whose class is known only at run time.
std::unique_ptr<TQbLexemInfo> CreateLexem() { return std::make_unique<TQbLexemInfo>(); }
std::unique_ptr<TQbLexemInfo> CreateOidLexem() { return std::make_unique<TQbOidLexemInfo>(); }
std::unique_ptr<TQbLexemInfo> CreateComplexLexem() { return std::make_unique<TQbComplexLexemInfo>(); }
std::unique_ptr<TQbLexemInfo> CreateArrayLexem() { return std::make_unique<TQbArrayLexemInfo>(); }
std::unique_ptr<TQbLexemInfo> CreateRootLexem() { return std::make_unique<TQbRootLexemInfo>(); }

// Each record holds the class name, the record of the base class and the factory. Classes are
// compared by the address of their record, so there must be exactly one record per class.
constexpr TQbLexemInfoClass kLexemClass{"TQbLexemInfo", nullptr, CreateLexem};
constexpr TQbLexemInfoClass kOidLexemClass{"TQbOidLexemInfo", &kLexemClass, CreateOidLexem};
constexpr TQbLexemInfoClass kComplexLexemClass{"TQbComplexLexemInfo", &kLexemClass, CreateComplexLexem};
constexpr TQbLexemInfoClass kArrayLexemClass{"TQbArrayLexemInfo", &kComplexLexemClass, CreateArrayLexem};
constexpr TQbLexemInfoClass kRootLexemClass{"TQbRootLexemInfo", &kArrayLexemClass, CreateRootLexem};

}  // namespace

// The bounds check catches enum values made by a cast, which would otherwise read past the table.
const TASN1ClassInfo& ASN1ClassInfo(TQbASN1DataType type) {
  const auto i = static_cast<size_t>(type);
  if (i >= static_cast<size_t>(QbASN1DataTypeCount)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return kClassInfo[i];
}

const char* QbASN1Template(TQbASN1Description description) {
  const auto i = static_cast<size_t>(description);
  if (i >= static_cast<size_t>(QbASN1DescriptionCount)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return kTemplates[i];
}

// ---------------------------------------------------------------- TQbLexemInfo

TQbLexemInfo::TQbLexemInfo() { FStatus.Include(TQbLexemStatus::lsIsNull); }
TQbLexemInfo::~TQbLexemInfo() = default;

const TQbLexemInfoClass* TQbLexemInfo::StaticClass() { return &kLexemClass; }
const TQbLexemInfoClass* TQbOidLexemInfo::StaticClass() { return &kOidLexemClass; }
const TQbLexemInfoClass* TQbComplexLexemInfo::StaticClass() { return &kComplexLexemClass; }
const TQbLexemInfoClass* TQbArrayLexemInfo::StaticClass() { return &kArrayLexemClass; }
const TQbLexemInfoClass* TQbRootLexemInfo::StaticClass() { return &kRootLexemClass; }

// A plain lexem has no items, so any index is refused; the array class overrides this.
TQbLexemInfo* TQbLexemInfo::GetValue(int32_t) { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

void TQbLexemInfo::SetValueCount(int32_t) { RaiseQbError(TQbErrorCode::seCannotConvert); }

// Copies the description of the lexem: position, sizes, type, name, tag, status and allowed choice
// types. The parent, the value bytes in Data and the trailer size are not carried over. Overrides
// call this first and then add the fields of their own class.
void TQbLexemInfo::AssignTo(TQbLexemInfo* target) const {
  if (!target) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  target->FLexemData.Offset = FLexemData.Offset;
  target->FLexemData.InfoSize = FLexemData.InfoSize;
  target->FLexemData.Size = FLexemData.Size;
  target->FLexemData.DataType = FLexemData.DataType;
  target->FName = FName;
  target->FTag = FTag;
  target->FStatus = FStatus;
  target->FChoiceTypes = FChoiceTypes;
}

// Without cls the copy gets the class of this object. Its parent becomes the lexem it was copied
// from, which suits items of an array; callers that place the copy elsewhere must set FParent
// again, as the complex Clone and CopyRoot do.
std::unique_ptr<TQbLexemInfo> TQbLexemInfo::Clone(const TQbLexemInfoClass* cls) const {
  std::unique_ptr<TQbLexemInfo> copy = (cls ? cls : ClassType())->Create();
  AssignTo(copy.get());
  copy->FParent = const_cast<TQbLexemInfo*>(this);
  return copy;
}

// A plain lexem has no children, so every name is unknown here.
TQbLexemInfo* TQbLexemInfo::LexemByName(const AnsiString& name) {
  RaiseQbErrorFmt(TQbErrorCode::seLexemNotFound, {name});
}

// When the name belongs to a CHOICE with a chosen alternative, the caller gets that alternative
// and not the CHOICE around it.
TQbLexemInfo* TQbLexemInfo::GetValueByName(const AnsiString& name) {
  return LexemByName(name)->GetChoiceLexem();
}

void TQbLexemInfo::SetChoiceLexem(const AnsiString&) { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }

// A type can be given once, and only to an ANY lexem: afterwards the type is no longer dtAny and a
// second call raises seDataTypeIsSet.
void TQbLexemInfo::SetDataType(TQbASN1DataType type) {
  if (FLexemData.DataType != TQbASN1DataType::dtAny) RaiseQbError(TQbErrorCode::seDataTypeIsSet);
  // Only a type with an identifier octet of its own can be written.
  if (static_cast<int>(type) < static_cast<int>(TQbASN1DataType::dtBoolean) ||
      static_cast<int>(type) >= QbASN1DataTypeCount)
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FLexemData.DataType = type;
}

// Climbs to the top of the tree, so a value set deep inside makes all enclosing elements count as
// present. The lexem's own flag is left alone.
void TQbLexemInfo::SetParentNotNulls() {
  for (TQbLexemInfo* p = FParent; p; p = p->FParent) p->FStatus.Exclude(TQbLexemStatus::lsIsNull);
}

void TQbLexemInfo::MarkHasValue() {
  FStatus.Exclude(TQbLexemStatus::lsIsNull);
  SetParentNotNulls();
}

// Only the root knows the stream, so every read climbs the parent links first. A wrong FParent
// would therefore read from another tree, and a chain that doesn't end in a root raises. The
// result is null for a tree parsed without data.
TStream* TQbLexemInfo::GetStream() const {
  const TQbLexemInfo* top = this;
  while (top->FParent) top = top->FParent;
  TQbRootLexemInfo* root = const_cast<TQbLexemInfo*>(top)->AsRoot();
  if (!root) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return root->Stream();
}

// The getters hand the stream and this lexem's position record to the reader at each call; no
// decoded value is cached here, so the stream must still be alive when a value is asked for.
TBytes TQbLexemInfo::GetAsBytes() const { return TQbASN1Reader::GetAsBytes(GetStream(), FLexemData); }
AnsiString TQbLexemInfo::GetAsString() const { return TQbASN1Reader::GetAsString(GetStream(), FLexemData); }
WideString TQbLexemInfo::GetAsWideString() const {
  return TQbASN1Reader::GetAsWideString(GetStream(), FLexemData);
}
bool TQbLexemInfo::GetAsBoolean() const { return TQbASN1Reader::GetAsBoolean(GetStream(), FLexemData); }
int64_t TQbLexemInfo::GetAsInteger() const { return TQbASN1Reader::GetAsInteger(GetStream(), FLexemData); }
TBytes TQbLexemInfo::GetAsBigInteger() const {
  return TQbASN1Reader::GetAsBigInteger(GetStream(), FLexemData);
}
AnsiString TQbLexemInfo::GetAsOID() const { return TQbASN1Reader::GetAsOID(GetStream(), FLexemData); }
TDateTime TQbLexemInfo::GetAsDateTime() const {
  return TQbASN1Reader::GetAsDateTime(GetStream(), FLexemData);
}

// In all the setters the writer converts first and the null flag is cleared after it. If the
// conversion raises, the lexem and its parents keep their null state.
void TQbLexemInfo::SetAsBytes(const TBytes& value) {
  TQbASN1Writer::SetAsBytes(FLexemData, value);
  MarkHasValue();
}
void TQbLexemInfo::SetAsString(const AnsiString& value) {
  TQbASN1Writer::SetAsString(FLexemData, value);
  MarkHasValue();
}
void TQbLexemInfo::SetAsWideString(const WideString& value) {
  TQbASN1Writer::SetAsWideString(FLexemData, value);
  MarkHasValue();
}
void TQbLexemInfo::SetAsBoolean(bool value) {
  TQbASN1Writer::SetAsBoolean(FLexemData, value);
  MarkHasValue();
}
void TQbLexemInfo::SetAsInteger(int64_t value) {
  TQbASN1Writer::SetAsInteger(FLexemData, value);
  MarkHasValue();
}
void TQbLexemInfo::SetAsBigInteger(const TBytes& magnitude) {
  TQbASN1Writer::SetAsBigInteger(FLexemData, magnitude);
  MarkHasValue();
}
void TQbLexemInfo::SetAsOID(const AnsiString& oid) {
  TQbASN1Writer::SetAsOID(FLexemData, oid);
  MarkHasValue();
}
void TQbLexemInfo::SetAsDateTime(TDateTime value) {
  TQbASN1Writer::SetAsDateTime(FLexemData, value);
  MarkHasValue();
}

TBytes TQbLexemInfo::GetEncodedData() const {
  // Without a stream there is nothing to read: no array is made from sizes
  // alone, which a predefined size may have made arbitrarily large.
  TStream* stream = GetStream();
  if (!stream) return TBytes();
  // Summed in 64 bits because a predefined size may itself need them.
  const int64_t total = static_cast<int64_t>(FLexemData.InfoSize) + FLexemData.Size + FLexemData.TrailerSize;
  if (FLexemData.InfoSize < 0 || FLexemData.Size < 0 || FLexemData.TrailerSize < 0 || total < FLexemData.Size)
    RaiseQbError(TQbErrorCode::seWrongDataFormat);
  // The range starts at the identifier octet, not at the content: with InfoSize 2, Size 5 and no
  // trailer, 7 bytes are read from Offset.
  return TQbASN1Reader::ReadRange(stream, FLexemData.Offset, total);
}

// Takes the bytes as they are, without parsing them; the lsIsEncodedData flag distinguishes them
// from a value converted by one of the setters above.
void TQbLexemInfo::SetEncodedData(const TBytes& encoding) {
  FLexemData.Data = encoding;
  FStatus.Include(TQbLexemStatus::lsIsEncodedData);
  MarkHasValue();
}

// Describes where the content lies instead of reading it, so large values need not be loaded.
// Stream is the tree's own stream, not a copy, and must not be used after that stream is gone. A
// null lexem may come back with a null Stream.
TQbStreamInfoRec TQbLexemInfo::GetAsStreamInfo() const {
  TStream* stream = GetStream();
  if (!GetIsNull() && !stream) RaiseQbError(TQbErrorCode::seInternalError);
  TQbStreamInfoRec r;
  r.Stream = stream;
  // Skips the header: an element at offset 10 with InfoSize 2 has its content at 12.
  r.Position = FLexemData.Offset + FLexemData.InfoSize;
  r.Size = FLexemData.Size;
  return r;
}

// Announces a content length without supplying the content. Zero withdraws the announcement, yet
// the lexem still counts as having a value afterwards.
void TQbLexemInfo::SetPredefinedSize(int64_t size) {
  if (size < 0) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FLexemData.Size = size;
  if (size > 0)
    FStatus.Include(TQbLexemStatus::lsIsPreDefined);
  else
    FStatus.Exclude(TQbLexemStatus::lsIsPreDefined);
  MarkHasValue();
}

// ---------------------------------------------------------------- TQbOidLexemInfo

void TQbOidLexemInfo::AssignTo(TQbLexemInfo* target) const {
  TQbLexemInfo::AssignTo(target);
  // The cast is valid only for exactly this class, which the comparison of class records ensures.
  // A copy made as another class loses the fixed OID.
  if (target->ClassType() == StaticClass()) static_cast<TQbOidLexemInfo*>(target)->FFixedOID = FFixedOID;
}

// ---------------------------------------------------------------- TQbComplexLexemInfo

void TQbComplexLexemInfo::AssignTo(TQbLexemInfo* target) const {
  TQbLexemInfo::AssignTo(target);
  // A target without alternatives has no place for the index, so it is dropped there.
  if (TQbComplexLexemInfo* c = target->AsComplex()) c->FChoiceIndex = FChoiceIndex;
}

// Copies the whole subtree. The cls argument applies to the top lexem alone; the children keep
// their own classes.
std::unique_ptr<TQbLexemInfo> TQbComplexLexemInfo::Clone(const TQbLexemInfoClass* cls) const {
  std::unique_ptr<TQbLexemInfo> copy = TQbLexemInfo::Clone(cls);
  if (TQbComplexLexemInfo* c = copy->AsComplex()) {
    c->FElements.reserve(FElements.size());
    for (const auto& e : FElements) {
      std::unique_ptr<TQbLexemInfo> child = e->Clone();
      // Clone has just pointed the child at the original element. Left that way, the child would
      // climb into the source tree to find its stream and would clear null flags there.
      child->FParent = c;
      c->FElements.push_back(std::move(child));
    }
  }
  return copy;
}

// Picks the class by what the lexem may have to hold. BIT and OCTSTR are complex because a
// template can give them a body in braces. For an array, type is kept as the data type of the
// lexem. The returned pointer is owned by FElements.
TQbLexemInfo* TQbComplexLexemInfo::AddElem(TQbASN1DataType type, bool isArray) {
  std::unique_ptr<TQbLexemInfo> e;
  if (isArray) {
    e = std::make_unique<TQbArrayLexemInfo>();
  } else {
    switch (type) {
      case TQbASN1DataType::dtAny:
      case TQbASN1DataType::dtImplicitArray:
      case TQbASN1DataType::dtChoice:
      case TQbASN1DataType::dtBit:
      case TQbASN1DataType::dtOctetString:
      case TQbASN1DataType::dtSequence:
      case TQbASN1DataType::dtSet:
        e = std::make_unique<TQbComplexLexemInfo>();
        break;
      case TQbASN1DataType::dtObjectIdentifier:
        e = std::make_unique<TQbOidLexemInfo>();
        break;
      default:
        e = std::make_unique<TQbLexemInfo>();
        break;
    }
  }
  e->FLexemData.DataType = type;
  e->FParent = this;
  FElements.push_back(std::move(e));
  return FElements.back().get();
}

// Falls back to the CHOICE itself while no alternative is chosen, so the result is never null.
TQbLexemInfo* TQbComplexLexemInfo::GetChoiceLexem() {
  if (FLexemData.DataType == TQbASN1DataType::dtChoice && FChoiceIndex >= 0 &&
      FChoiceIndex < static_cast<int32_t>(FElements.size()))
    return FElements[static_cast<size_t>(FChoiceIndex)].get();
  return this;
}

// Looks at the direct alternatives only. An unknown name raises and leaves the earlier choice in
// force.
void TQbComplexLexemInfo::SetChoiceLexem(const AnsiString& name) {
  if (FLexemData.DataType != TQbASN1DataType::dtChoice) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (SameName(FElements[i]->FName, name)) {
      FChoiceIndex = static_cast<int32_t>(i);
      return;
    }
  }
  RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

// The raising counterpart of FindByName, for callers that need the lexem to exist.
TQbLexemInfo* TQbComplexLexemInfo::LexemByName(const AnsiString& name) {
  if (TQbLexemInfo* found = FindByName(name)) return found;
  RaiseQbErrorFmt(TQbErrorCode::seLexemNotFound, {name});
}

// Searches this level first and descends afterwards, so a direct child wins over a deeper lexem of
// the same name. Among the deeper ones the first in template order wins.
TQbLexemInfo* TQbComplexLexemInfo::FindByName(const AnsiString& name) {
  for (const auto& e : FElements)
    if (SameName(e->FName, name)) return e.get();
  for (const auto& e : FElements) {
    TQbComplexLexemInfo* c = e->AsComplex();
    if (!c) continue;
    // Once an alternative is chosen, the others are hidden from the search, so a name in one of
    // them is not found. While none is chosen, the CHOICE is searched below like any other
    // container, through all its alternatives.
    if (c->FLexemData.DataType == TQbASN1DataType::dtChoice && c->FChoiceIndex >= 0 &&
        c->FChoiceIndex < static_cast<int32_t>(c->FElements.size())) {
      TQbLexemInfo* alt = c->FElements[static_cast<size_t>(c->FChoiceIndex)].get();
      if (SameName(alt->FName, name)) return alt;
      if (TQbComplexLexemInfo* ac = alt->AsComplex())
        if (TQbLexemInfo* found = ac->FindByName(name)) return found;
      continue;
    }
    if (c->FElements.empty()) continue;
    if (TQbLexemInfo* found = c->FindByName(name)) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------- TQbArrayLexemInfo

TQbLexemInfo* TQbArrayLexemInfo::GetValue(int32_t index) {
  // An empty array is reported as a wrong argument, a bad index into a filled one as a list index
  // error.
  if (FItems.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (index < 0 || index >= static_cast<int32_t>(FItems.size())) ListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// Existing items are kept as far as they fit: going from 2 items to 5 adds three null ones at the
// end, going back to 1 drops the last four. Arrays of other element types than the three tested
// here raise seCannotConvert.
void TQbArrayLexemInfo::SetValueCount(int32_t count) {
  const TQbASN1DataType t = FLexemData.DataType;
  if (t != TQbASN1DataType::dtImplicitArray && t != TQbASN1DataType::dtSequence && t != TQbASN1DataType::dtSet)
    RaiseQbError(TQbErrorCode::seCannotConvert);
  if (count <= 0) {
    FItems.clear();
    return;
  }
  while (FItems.size() > static_cast<size_t>(count)) FItems.pop_back();
  while (FItems.size() < static_cast<size_t>(count)) {
    // The array's own elements serve as the pattern for each item.
    std::unique_ptr<TQbLexemInfo> item = Clone();
    item->FParent = this;
    // The copied status may say that the array already has a value; a new item has none yet.
    item->FStatus.Include(TQbLexemStatus::lsIsNull);
    FItems.push_back(std::move(item));
  }
}

TQbLexemInfo* TQbArrayLexemInfo::FindByName(const AnsiString& name) {
  // Once there are items, they hold the values and the pattern elements do not, so the items alone
  // are searched and the first match wins. A root is also an array by class but keeps its content
  // in FElements, hence the exception.
  if (!AsRoot() && !FItems.empty()) {
    for (const auto& item : FItems)
      if (TQbComplexLexemInfo* c = item->AsComplex())
        if (TQbLexemInfo* found = c->FindByName(name)) return found;
    return nullptr;
  }
  return TQbComplexLexemInfo::FindByName(name);
}

// ---------------------------------------------------------------- template language

// Compiles the definitions of text[pos, end) into children of parent.
class TQbASN1Compiler::TTemplateParser {
public:
  // Keeps a reference, so the text must outlive the parser.
  explicit TTemplateParser(const AnsiString& text) : FText(text) {}

  // Spaces and commas separate definitions; a closing brace that closes
  // nothing is passed over as well (one of the texts ends with one).
  void CompileList(size_t pos, size_t end, TQbComplexLexemInfo* parent) {
    // Ends for any text: CompileDefinition either moves pos past at least a keyword or raises,
    // since an empty keyword is unknown too.
    for (;;) {
      while (pos < end && (FText[pos] == ' ' || FText[pos] == ',' || FText[pos] == '}')) ++pos;
      if (pos >= end) return;
      pos = CompileDefinition(pos, end, parent);
    }
  }

private:
  // The common exit for malformed template text.
  [[noreturn]] static void Bad() { RaiseQbError(TQbErrorCode::seWrongDataFormat); }

  void SkipSpaces(size_t& pos, size_t end) const {
    while (pos < end && FText[pos] == ' ') ++pos;
  }
  // Moves pos past the word and the spaces after it, or leaves pos untouched. It matches a prefix
  // without looking for a word end, so no type keyword may begin with OPTIONAL or IMPLICIT; none
  // in kClassInfo does.
  bool Word(size_t& pos, size_t end, std::string_view word) const {
    if (end - pos < word.size() || FText.compare(pos, word.size(), word) != 0) return false;
    pos += word.size();
    SkipSpaces(pos, end);
    return true;
  }
  // The position of the brace closing the one at pos (quoted names skipped).
  size_t ClosingBrace(size_t pos, size_t end) const {
    // In the text {A{B}} the depth goes 1, 2, 1, 0 and the result is index 5, the outer closing
    // brace.
    int depth = 0;
    for (size_t i = pos; i < end; ++i) {
      const char c = FText[i];
      if (c == '"') {
        const size_t q = FText.find('"', i + 1);
        if (q == AnsiString::npos || q >= end) Bad();
        i = q;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) return i;
      }
    }
    Bad();
  }

  // Reads one definition in fixed order: quoted name, OPTIONAL, [tag number], IMPLICIT, type
  // keyword, [] for an array, then a body in braces or a fixed OID in parentheses. Only the
  // keyword is required for every type. Returns the position after the definition.
  size_t CompileDefinition(size_t pos, size_t end, TQbComplexLexemInfo* parent) {
    AnsiString name;
    if (FText[pos] == '"') {
      const size_t q = FText.find('"', pos + 1);
      if (q == AnsiString::npos || q >= end) Bad();
      name = FText.substr(pos + 1, q - pos - 1);
      pos = q + 1;
      SkipSpaces(pos, end);
    }
    const bool optional = Word(pos, end, "OPTIONAL");
    bool tagged = false;
    int32_t tagNo = 0;
    if (pos < end && FText[pos] == '[') {
      const size_t q = FText.find(']', pos + 1);
      if (q == AnsiString::npos || q >= end) Bad();
      tagNo = StrToInt(std::string_view(FText).substr(pos + 1, q - pos - 1));
      // One identifier octet holds tag numbers 0 to 30.
      if (tagNo < 0 || tagNo > 30) Bad();
      tagged = true;
      pos = q + 1;
      SkipSpaces(pos, end);
    }
    const bool implicit = Word(pos, end, "IMPLICIT");
    const size_t kw = pos;
    while (pos < end && ((FText[pos] >= '0' && FText[pos] <= '9') || (FText[pos] >= 'A' && FText[pos] <= 'Z')))
      ++pos;
    const TQbASN1DataType type = TQbASN1Compiler::DataTypeNameToType(std::string_view(FText).substr(kw, pos - kw));
    SkipSpaces(pos, end);
    bool isArray = false;
    // A bracket after the keyword can only be the empty pair of an array; the tag number stands
    // before the keyword.
    if (pos < end && FText[pos] == '[') {
      if (pos + 1 >= end || FText[pos + 1] != ']') Bad();
      isArray = true;
      pos += 2;
      SkipSpaces(pos, end);
    }
    // An implicit tag replaces the identifier octet of the type, so there must be a tag and a type
    // that has such an octet. ANY, ARRAY and CHOICE have none.
    if (implicit && (!tagged || type == TQbASN1DataType::dtAny || type == TQbASN1DataType::dtImplicitArray ||
                     type == TQbASN1DataType::dtChoice))
      Bad();

    TQbLexemInfo* e = parent->AddElem(type, isArray);
    e->FName = name;
    if (optional) e->FStatus.Include(TQbLexemStatus::lsIsOptional);
    if (implicit) e->FStatus.Include(TQbLexemStatus::lsIsImplicit);
    const bool constructed = type == TQbASN1DataType::dtImplicitArray || type == TQbASN1DataType::dtSequence ||
                             type == TQbASN1DataType::dtSet;
    // Builds the identifier octet from the context class bit 0x80 and, for a constructed encoding,
    // 0x20. An explicit [0] gives 0xA0 because it wraps another element; [1] IMPLICIT OCTSTR gives
    // 0x81, while [1] IMPLICIT SEQ stays constructed and gives 0xA1.
    if (tagged)
      e->FTag = static_cast<uint8_t>(((!implicit || constructed) ? 0xA0 : 0x80) + tagNo);
    else
      e->FTag = type == TQbASN1DataType::dtAny ? 0xFF : ASN1ClassInfo(type).IdentNo;
    // NULL has no content that could be set later, so it counts as present from the start. Its
    // parents are not touched, unlike with a fixed OID.
    if (type == TQbASN1DataType::dtNull) e->FStatus.Exclude(TQbLexemStatus::lsIsNull);

    const bool needsBody = type == TQbASN1DataType::dtSequence || type == TQbASN1DataType::dtSet ||
                           type == TQbASN1DataType::dtChoice || type == TQbASN1DataType::dtImplicitArray;
    const bool mayHaveBody = needsBody || type == TQbASN1DataType::dtBit || type == TQbASN1DataType::dtOctetString;
    if (mayHaveBody && pos < end && FText[pos] == '{') {
      const size_t close = ClosingBrace(pos, end);
      // The nested list ends at the matching brace, so the braces that CompileList passes over
      // cannot lead it out of this body. AddElem makes a complex lexem for each type that gets
      // here, so AsComplex is not null.
      CompileList(pos + 1, close, e->AsComplex());
      pos = close + 1;
      SkipSpaces(pos, end);
    } else if (needsBody) {
      Bad();
    } else if (type == TQbASN1DataType::dtObjectIdentifier && !isArray && pos < end && FText[pos] == '(') {
      const size_t q = FText.find(')', pos + 1);
      if (q == AnsiString::npos || q >= end) Bad();
      // Valid because AddElem creates this class for an OID that is not an array, which the
      // condition above has checked.
      auto* oid = static_cast<TQbOidLexemInfo*>(e);
      oid->FFixedOID = FText.substr(pos + 1, q - pos - 1);
      // The fixed value must be one the writer can encode.
      try {
        TQbASN1Writer::EncodeOID(oid->FFixedOID);
      } catch (const EQbError&) {
        Bad();
      }
      // The fixed OID is already a value, so the lexem and all its parents stop being null at
      // compile time.
      e->FStatus.Exclude(TQbLexemStatus::lsIsNull);
      e->SetParentNotNulls();
      pos = q + 1;
      SkipSpaces(pos, end);
    }
    // Has to come last: it needs the compiled alternatives and may destroy the lexem e points to.
    if (type == TQbASN1DataType::dtChoice) SimplifyChoice(parent);
    return pos;
  }

  // A CHOICE whose alternatives are all simple untagged types becomes one
  // lexem that takes the type of the element read.
  static void SimplifyChoice(TQbComplexLexemInfo* parent) {
    // The CHOICE just compiled is the last child of parent.
    TQbComplexLexemInfo* choice = parent->FElements.back()->AsComplex();
    if (choice->AsArray()) return;
    uint32_t types = 0;
    for (const auto& alt : choice->FElements) {
      const auto t = static_cast<int>(alt->GetDataType());
      const bool simple = t == static_cast<int>(TQbASN1DataType::dtBoolean) ||
                          t == static_cast<int>(TQbASN1DataType::dtInteger) ||
                          t == static_cast<int>(TQbASN1DataType::dtNull) ||
                          (t >= static_cast<int>(TQbASN1DataType::dtEnumerated) &&
                           t <= static_cast<int>(TQbASN1DataType::dtGeneralizedTime));
      // A tagged alternative keeps the CHOICE complex: its tag tells it apart.
      if (!simple || alt->IsImplicit() || alt->AsArray() || alt->Tag() != ASN1ClassInfo(alt->GetDataType()).IdentNo)
        return;
      // One bit per type number: BOOL is 4 and INT is 5, so a CHOICE of both gives 0x30. The
      // highest simple type is 23, which fits into 32 bits.
      types |= 1u << t;
    }
    // The alternatives and their names vanish here; afterwards the value is found under the name
    // of the CHOICE alone.
    auto simple = std::make_unique<TQbLexemInfo>();
    simple->FLexemData.DataType = TQbASN1DataType::dtSimpleChoice;
    simple->FName = choice->FName;
    simple->FTag = choice->FTag;
    simple->FStatus = choice->FStatus;
    simple->FChoiceTypes = types;
    simple->FParent = parent;
    // Frees the old CHOICE, so everything needed from it must have been copied before this line.
    parent->FElements.back() = std::move(simple);
  }

  const AnsiString& FText;
};

namespace {

// The compiled-template cache: one slot per description, each filled once.
struct TTemplateCache {
  // A once_flag can be neither copied nor moved, so the slots live in an array of fixed size that
  // never relocates them.
  struct TSlot {
    std::once_flag Once;
    std::unique_ptr<TQbRootLexemInfo> Root;
  };
  std::array<TSlot, QbASN1DescriptionCount> Slots;
};

// Null before InitQbASN1 and again after FiniQbASN1.
std::atomic<TTemplateCache*> GCache{nullptr};

}  // namespace

// The comparison is exact, letter case included. CHOICE yields the first of its two rows; the
// second type is assigned by SimplifyChoice and never by a keyword.
TQbASN1DataType TQbASN1Compiler::DataTypeNameToType(std::string_view keyword) {
  for (int i = 0; i < QbASN1DataTypeCount; ++i)
    if (keyword == kClassInfo[i].Keyword) return static_cast<TQbASN1DataType>(i);
  RaiseQbError(TQbErrorCode::seWrongDataFormat);
}

// Starts at dtBoolean to pass over the rows that share a filler value. The whole octet must match,
// the constructed bit included: 0x30 gives the sequence type, 0x10 gives false and leaves type
// unchanged.
bool TQbASN1Compiler::IdentNoToClass(uint8_t octet, TQbASN1DataType& type) {
  for (int i = static_cast<int>(TQbASN1DataType::dtBoolean); i < QbASN1DataTypeCount; ++i) {
    if (kClassInfo[i].IdentNo == octet) {
      type = static_cast<TQbASN1DataType>(i);
      return true;
    }
  }
  return false;
}

// The size of a header with one identifier octet and a definite length in DER form. A length of
// 127 fits into one length octet, giving 2; 128 needs a count octet and one more, giving 3; 300
// needs two more, giving 4.
int32_t TQbASN1Compiler::CalcInfoSize(int64_t length) {
  if (length < 128) return 2;
  uint64_t v = static_cast<uint64_t>(length);
  int32_t n = 0;
  while (v) {
    ++n;
    v >>= 8;
  }
  return 2 + n;
}

std::unique_ptr<TQbRootLexemInfo> TQbASN1Compiler::CompileTemplate(const AnsiString& text) {
  auto root = std::make_unique<TQbRootLexemInfo>();
  TTemplateParser(text).CompileList(0, text.size(), root.get());
  return root;
}

// The returned tree belongs to the cache and is shared by all threads, so it must not be changed;
// CopyRoot makes the private copy to fill. InitQbASN1 must have run before. The pointer is valid
// until FiniQbASN1.
const TQbRootLexemInfo* TQbASN1Compiler::CompiledTemplate(TQbASN1Description description) {
  const auto i = static_cast<size_t>(description);
  if (i >= static_cast<size_t>(QbASN1DescriptionCount)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TTemplateCache* cache = GCache.load(std::memory_order_acquire);
  if (!cache) RaiseQbError(TQbErrorCode::seInternalError);
  TTemplateCache::TSlot& slot = cache->Slots[i];
  // A slot is published once, completely compiled; a failed compile leaves
  // it empty for the next caller to try again.
  std::call_once(slot.Once, [&] { slot.Root = CompileTemplate(kTemplates[i]); });
  return slot.Root.get();
}

// Must run before the first parse by description. A repeated call keeps the cache and what has
// been compiled in it.
void InitQbASN1() {
  if (!GCache.load()) GCache.store(new TTemplateCache(), std::memory_order_release);
}

// Takes the pointer out before deleting, so a second call deletes null and does nothing. Trees
// already copied from the cache are independent of it and stay usable.
void FiniQbASN1() { delete GCache.exchange(nullptr); }

// ---------------------------------------------------------------- TQbASN1Compiler

TQbASN1Compiler::TQbASN1Compiler() = default;
TQbASN1Compiler::~TQbASN1Compiler() = default;

// Returns the first top-level element of the template, not the root object that holds the stream.
// Null before the first successful parse.
TQbLexemInfo* TQbASN1Compiler::GetRoot() const {
  if (!FTree || FTree->FElements.empty()) return nullptr;
  return FTree->FElements.front().get();
}

// Without a tree the result is null, but a name that an existing tree doesn't contain raises
// seLexemNotFound.
TQbLexemInfo* TQbASN1Compiler::GetValueByName(const AnsiString& name) const {
  if (!FTree) return nullptr;
  return FTree->GetValueByName(name);
}

std::unique_ptr<TQbRootLexemInfo> TQbASN1Compiler::CopyRoot(const TQbRootLexemInfo* source) {
  std::unique_ptr<TQbLexemInfo> copy = source->Clone();
  std::unique_ptr<TQbRootLexemInfo> root(copy.release()->AsRoot());
  // Clone has made the cached template the parent of the copy. The link must be cut, or GetStream
  // would climb past this root to the template, which has no data stream of this parse.
  root->FParent = nullptr;
  return root;
}

// Makes an empty tree whose values are then set for writing. The earlier tree is gone even when
// this raises.
bool TQbASN1Compiler::Parse(TQbASN1Description description) {
  FTree.reset();
  FOwnedStream.reset();
  FTree = CopyRoot(CompiledTemplate(description));
  return true;
}

bool TQbASN1Compiler::Parse(TQbASN1Description description, const TBytes& data) {
  // Offsets are 32-bit: a larger array is refused, never cut.
  if (data.size() > static_cast<size_t>(INT32_MAX)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return Parse(description, data, 0, static_cast<int32_t>(data.size()));
}

bool TQbASN1Compiler::Parse(TQbASN1Description description, const TBytes& data, int32_t offset, int32_t count) {
  // The sum is formed in 64 bits, so a large offset and count cannot wrap around and pass.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The old tree goes before the stream it reads from.
  FTree.reset();
  // Copies the requested part, so the caller may free or change data afterwards and offsets in the
  // tree count from the start of that part.
  FOwnedStream = std::make_unique<TBytesStream>(TBytes(data.begin() + offset, data.begin() + offset + count));
  return ParseTree(CopyRoot(CompiledTemplate(description)), FOwnedStream.get());
}

// The stream stays the caller's and must live as long as values are read from the tree.
bool TQbASN1Compiler::Parse(TQbASN1Description description, TStream* stream) {
  FTree.reset();
  // If the caller passes the stream this object already owns, freeing it here would leave
  // ParseTree with a dangling pointer.
  if (FOwnedStream.get() != stream) FOwnedStream.reset();
  return ParseTree(CopyRoot(CompiledTemplate(description)), stream);
}

// Compiles the text anew at each call and bypasses the cache, so the fresh tree can be used
// without a copy.
bool TQbASN1Compiler::ParseText(const AnsiString& templateText) {
  FTree.reset();
  FOwnedStream.reset();
  FTree = CompileTemplate(templateText);
  return true;
}

// As above, but the values are read from a private copy of data that lives as long as the tree.
bool TQbASN1Compiler::ParseText(const AnsiString& templateText, const TBytes& data) {
  FTree.reset();
  FOwnedStream = std::make_unique<TBytesStream>(data);
  return ParseTree(CompileTemplate(templateText), FOwnedStream.get());
}

}  // namespace ombrix
