// Relative and distinguished names, the name list, the typed-name match,
// and general names.
#include "security/pki/QbCertificateExtsNames.h"

#include <vector>

#include "runtime/NXConvert.h"
#include "runtime/NXTypes.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

using D = TQbASN1Description;

// Folds ASCII letters only, so two texts that differ in the case of an accented letter stay
// different.
bool SameText(std::string_view a, std::string_view b) { return valuetext::SameTextAscii(a, b); }

bool AttributeMatches(const TQbASN1Attribute* a, const AnsiString& text) {
  return SameText(a->OId()->Value(), text) || SameText(a->OId()->GetFriendlyName(), text);
}

// The text of a value under an explicit context tag ("[0] ANY"): the value
// inside the tag, read as an element of its own; the tag's content as it is
// when that content is not one element.
AnsiString ExplicitAnyText(TQbLexemInfo* e) {
  // A null element gives empty text before its tag or content is looked at.
  if (e->GetIsNull()) return AnsiString();
  // The mask keeps the two class bits and the constructed bit of the tag byte. 0xA0 to 0xBF pass,
  // being context-specific and constructed; 0x80 gives 0x80 and falls through to the plain
  // reading.
  if (!e->IsImplicit() && (e->Tag() & 0xE0) == 0xA0) {
    TQbASN1Compiler c;
    // The content bytes are parsed again under a one-element template, since the wrapper's own
    // text would still include the inner tag and length.
    if (c.ParseText("\"V\" ANY", e->GetAsBytes())) return c.GetValueByName("V")->GetAsString();
  }
  return e->GetAsString();
}

}  // namespace

// ---------------------------------------------------------------- RDN

TQbRelativeDistinguishedName::TQbRelativeDistinguishedName() : FAttributes(std::make_unique<TQbASN1Attributes>()) {}
TQbRelativeDistinguishedName::~TQbRelativeDistinguishedName() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbRelativeDistinguishedName, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbRelativeDistinguishedName::Clone() const { return QbCloneByAssign(this); }

// Deep copy: each attribute is rebuilt from its OID, value and data type, so later edits to one
// RDN do not reach the other.
void TQbRelativeDistinguishedName::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  // Must come before Clear, which would otherwise empty the source along with the target.
  if (source == this) return;
  const auto* src = static_cast<const TQbRelativeDistinguishedName*>(source);
  Clear();
  for (int32_t i = 0; i < src->GetCount(); ++i) {
    const TQbASN1Attribute* a = src->GetItem(i);
    FAttributes->Add(std::make_unique<TQbASN1Attribute>(a->OId()->Value(), a->Value(), a->DataType()));
  }
}

// Clears first, so a null node empties the RDN and a second call replaces the attributes instead
// of adding to them.
void TQbRelativeDistinguishedName::Parse(TQbLexemInfo* lexem) {
  Clear();
  if (!lexem) return;
  for (int32_t i = 0; i < lexem->GetValueCount(); ++i) {
    TQbLexemInfo* item = lexem->GetValue(i);
    const AnsiString oid = item->LexemByName("AttrType")->GetAsOID();
    TQbLexemInfo* value = item->LexemByName("AttrValue");
    // The raw octets are kept together with their string type, so Encode and Equals work on what
    // was read and not on a converted text.
    FAttributes->Add(std::make_unique<TQbASN1Attribute>(oid, value->GetAsBytes(), value->GetDataType()));
  }
}

TBytes TQbRelativeDistinguishedName::Encode() const {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_RDN_FORMAT) || !c.GetRoot()) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TQbLexemInfo* root = c.GetRoot();
  // The count has to be set before the loop, which fills the elements by index. Each one takes the
  // bytes the attribute encoded for itself.
  root->SetValueCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) root->GetValue(i)->LexemByName("Attr")->SetAsBytes(GetItem(i)->Encode());
  return c.Build();
}

// Takes ownership. Null is refused here because the other methods dereference every attribute
// without a check.
void TQbRelativeDistinguishedName::Add(std::unique_ptr<TQbASN1Attribute> attribute) {
  if (!attribute) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FAttributes->Add(std::move(attribute));
}

void TQbRelativeDistinguishedName::Add(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType) {
  FAttributes->Add(std::make_unique<TQbASN1Attribute>(oid, value, dataType));
}

int32_t TQbRelativeDistinguishedName::IndexOfOID(const AnsiString& text) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (AttributeMatches(GetItem(i), text)) return i;
  return -1;
}

// Removes just the first match; an RDN with OU=A and OU=B keeps OU=B after Remove("OU"). A text
// that matches nothing changes nothing.
void TQbRelativeDistinguishedName::Remove(const AnsiString& text) {
  const int32_t i = IndexOfOID(text);
  if (i >= 0) RemoveAt(i);
}

AnsiString TQbRelativeDistinguishedName::GetName(int32_t index) const {
  return GetItem(index)->OId()->GetFriendlyName();
}

AnsiString TQbRelativeDistinguishedName::GetValueFromIndex(int32_t index) const {
  return GetItem(index)->GetAsString();
}

// Raises when the type is missing, so a caller for whom it is optional should ask IndexOfOID
// first.
AnsiString TQbRelativeDistinguishedName::GetValue(const AnsiString& text) const {
  const int32_t i = IndexOfOID(text);
  if (i < 0) RaiseQbErrorFmt(TQbErrorCode::seDistinguishedNameNotFound, {text});
  return GetValueFromIndex(i);
}

bool TQbRelativeDistinguishedName::Equals(const TQbRelativeDistinguishedName* other) const {
  // With equal counts and each match used once, finding a partner for every attribute here also
  // uses up every attribute there, so no reverse pass is needed.
  if (!other || other->GetCount() != GetCount()) return false;
  // Each attribute pairs with an equal attribute of the same type in the
  // other RDN that no earlier one took, so an RDN holding one type twice
  // (OU=A, OU=B) equals itself and its reordering.
  std::vector<bool> taken(static_cast<size_t>(other->GetCount()), false);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TQbASN1Attribute* a = GetItem(i);
    bool found = false;
    for (int32_t j = 0; j < other->GetCount() && !found; ++j) {
      const TQbASN1Attribute* b = other->GetItem(j);
      // The taken test stops one attribute from serving twice: OU=A, OU=A against OU=A, OU=B takes
      // the first OU=A, then finds no partner for the second.
      if (!taken[static_cast<size_t>(j)] && b->OId()->Value() == a->OId()->Value() && a->Equals(b))
        taken[static_cast<size_t>(j)] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

AnsiString TQbRelativeDistinguishedName::ToString() const {
  AnsiString s;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i > 0) s += ", ";
    s += GetName(i);
    s += '=';
    s += GetValueFromIndex(i);
  }
  return s;
}

// ---------------------------------------------------------------- distinguished name

TQbDistinguishedName::TQbDistinguishedName() = default;
TQbDistinguishedName::~TQbDistinguishedName() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbDistinguishedName, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbDistinguishedName::Clone() const { return QbCloneByAssign(this); }

// Copies RDN by RDN into new objects, so the two names share nothing afterwards. As with a single
// RDN, the self test has to stand before Clear.
void TQbDistinguishedName::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbDistinguishedName*>(source);
  Clear();
  for (const auto& rdn : src->FRDNs) {
    auto copy = std::make_unique<TQbRelativeDistinguishedName>();
    copy->Assign(rdn.get());
    FRDNs.push_back(std::move(copy));
  }
}

void TQbDistinguishedName::Parse(TQbLexemInfo* lexem) {
  Clear();
  if (!lexem) return;
  for (int32_t i = 0; i < lexem->GetValueCount(); ++i) {
    FRDNs.push_back(std::make_unique<TQbRelativeDistinguishedName>());
    // The RDN is already in the list when it is parsed, so if its Parse raises, the name keeps the
    // RDNs read so far and this one.
    FRDNs.back()->Parse(lexem->GetValue(i)->LexemByName("Attrs"));
  }
}

void TQbDistinguishedName::Decode(const TBytes& data, int32_t offset, int32_t count) {
  // The last test subtracts instead of adding offset and count, so large arguments cannot
  // overflow. With 10 bytes and offset 8, a count of 2 passes and 3 raises. The offset test before
  // it keeps the subtraction from wrapping.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > data.size() ||
      static_cast<size_t>(count) > data.size() - static_cast<size_t>(offset))
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbASN1Compiler c;
  // The name is cleared only inside Parse, after the bytes have fitted the template, which is why
  // bytes that do not fit leave it untouched and raise nothing here.
  if (c.Parse(D::asn1_DISTINGUISHED_NAMES, data, offset, count)) Parse(c.GetValueByName("Names"));
}

TBytes TQbDistinguishedName::Encode() const {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_DISTINGUISHED_NAME_FORMAT) || !c.GetRoot()) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TQbLexemInfo* root = c.GetRoot();
  root->SetValueCount(GetCount());
  // Each RDN encodes itself into a complete element, which is placed here as already encoded data.
  // The RDN order is the list order, and Equals depends on it too.
  for (int32_t i = 0; i < GetCount(); ++i) root->GetValue(i)->SetEncodedData(FRDNs[static_cast<size_t>(i)]->Encode());
  return c.Build();
}

void TQbDistinguishedName::Add(std::unique_ptr<TQbRelativeDistinguishedName> rdn) {
  if (!rdn) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FRDNs.push_back(std::move(rdn));
}

void TQbDistinguishedName::Add(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType) {
  auto rdn = std::make_unique<TQbRelativeDistinguishedName>();
  rdn->Add(oid, value, dataType);
  FRDNs.push_back(std::move(rdn));
}

// The index counts RDNs, not attributes, so a flat index from IndexOfOID must not be passed here.
// All attributes of the RDN go with it.
void TQbDistinguishedName::RemoveAt(int32_t index) {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
  FRDNs.erase(FRDNs.begin() + index);
}

// The name keeps ownership; the pointer is good until that RDN is removed or the name is cleared,
// assigned or parsed again.
TQbRelativeDistinguishedName* TQbDistinguishedName::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
  return FRDNs[static_cast<size_t>(index)].get();
}

// Adds the sizes of the RDNs passed over to the index inside the matching one. With RDNs of 2, 1
// and 3 attributes, a match on the second attribute of the third gives 3 + 1 = 4, the index that
// GetName and GetValueFromIndex take.
int32_t TQbDistinguishedName::IndexOfOID(const AnsiString& text) const {
  int32_t before = 0;
  for (const auto& rdn : FRDNs) {
    const int32_t i = rdn->IndexOfOID(text);
    if (i >= 0) return before + i;
    before += rdn->GetCount();
  }
  return -1;
}

// Undoes the flat numbering by taking off each RDN's size in turn. For sizes 2, 1 and 3, index 4
// becomes 2, then 1, which lies in the third RDN, so inner is 1. RDNs without attributes are
// stepped over, and a negative index goes straight to the error.
const TQbRelativeDistinguishedName* TQbDistinguishedName::Locate(int32_t index, int32_t& inner) const {
  if (index >= 0) {
    int32_t rest = index;
    for (const auto& rdn : FRDNs) {
      if (rest < rdn->GetCount()) {
        inner = rest;
        return rdn.get();
      }
      rest -= rdn->GetCount();
    }
  }
  ListIndexError(index);
}

AnsiString TQbDistinguishedName::GetName(int32_t index) const {
  int32_t inner = 0;
  return Locate(index, inner)->GetName(inner);
}

AnsiString TQbDistinguishedName::GetValueFromIndex(int32_t index) const {
  int32_t inner = 0;
  return Locate(index, inner)->GetValueFromIndex(inner);
}

// Returns the first match in RDN order; a type that occurs again later in the name can be reached
// only by its flat index.
AnsiString TQbDistinguishedName::GetValue(const AnsiString& text) const {
  for (const auto& rdn : FRDNs) {
    const int32_t i = rdn->IndexOfOID(text);
    if (i >= 0) return rdn->GetValueFromIndex(i);
  }
  RaiseQbErrorFmt(TQbErrorCode::seDistinguishedNameNotFound, {text});
}

// The upper bound for flat indexes. It differs from GetCount as soon as an RDN does not hold
// exactly one attribute.
int32_t TQbDistinguishedName::GetValueCount() const {
  int32_t n = 0;
  for (const auto& rdn : FRDNs) n += rdn->GetCount();
  return n;
}

// Order matters between RDNs but not inside one. Two empty names are equal here, while
// QbNameMatchesText and the general-name match refuse an empty name.
bool TQbDistinguishedName::Equals(const TQbDistinguishedName* other) const {
  if (!other || other->GetCount() != GetCount()) return false;
  for (size_t i = 0; i < FRDNs.size(); ++i)
    if (!FRDNs[i]->Equals(other->FRDNs[i].get())) return false;
  return true;
}

AnsiString TQbDistinguishedName::ToString() const {
  AnsiString s;
  for (size_t i = 0; i < FRDNs.size(); ++i) {
    if (i > 0) s += "; ";
    s += FRDNs[i]->ToString();
  }
  return s;
}

void TQbDistinguishedNameList::SetName(int32_t index, std::unique_ptr<TQbDistinguishedName> name) {
  QbPutItem(*this, index, std::move(name));
}

// ---------------------------------------------------------------- typed names

bool QbNameMatchesText(const TQbDistinguishedName* name, const AnsiString& text) {
  // Walks the name and the text side by side, with pos marking how far the text has been used up.
  // The name dictates what must come next, so the text is never split by guesswork.
  if (!name || name->GetCount() == 0) return false;
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  };
  skipBlanks();
  for (int32_t r = 0; r < name->GetCount(); ++r) {
    const TQbRelativeDistinguishedName* rdn = name->GetItem(r);
    for (int32_t a = 0; a < rdn->GetCount(); ++a) {
      // "<type>=" with the type as friendly name or dotted OID.
      const size_t eq = text.find('=', pos);
      // Also the way out when the text ends early: after a final separator pos may equal the text
      // size, and no further "=" is found.
      if (eq == AnsiString::npos) return false;
      const std::string_view typed = valuetext::TrimView(std::string_view(text).substr(pos, eq - pos));
      const TQbASN1Attribute* attribute = rdn->GetItem(a);
      if (!AttributeMatches(attribute, AnsiString(typed))) return false;
      // The value text as a whole (blanks of its own included, else after
      // blanks typed before it), then the separator that must follow it.
      const AnsiString value = attribute->GetAsString();
      pos = eq + 1;
      // The exact position is tried before blanks are skipped, so a value that itself starts with
      // a blank can match. For "O= Example" and the value "Example" the first try fails, the blank
      // is skipped and the second succeeds. As pos is at most the text size, compare does not
      // throw.
      if (text.compare(pos, value.size(), value) != 0) {
        skipBlanks();
        if (text.compare(pos, value.size(), value) != 0) return false;
      }
      pos += value.size();
      skipBlanks();
      const bool lastOfRdn = a + 1 == rdn->GetCount();
      const bool last = lastOfRdn && r + 1 == name->GetCount();
      // Nothing but blanks may follow the last value; "C=US;" does not match a name that holds
      // just C=US.
      if (last) return pos == text.size();
      // The separator has to fit the structure: "," inside an RDN and ";" between RDNs. "C=US,
      // O=Example" therefore fails against a name that keeps the two in separate RDNs.
      if (pos >= text.size() || text[pos] != (lastOfRdn ? ';' : ',')) return false;
      ++pos;
      skipBlanks();
    }
  }
  // Reached when the last RDN has no attributes, since the match is otherwise decided at the last
  // attribute.
  return false;
}

// ---------------------------------------------------------------- general names

TQbGeneralName::TQbGeneralName() : FDirectoryName(std::make_unique<TQbDistinguishedName>()) {}
TQbGeneralName::~TQbGeneralName() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbGeneralName, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbGeneralName::Clone() const { return QbCloneByAssign(this); }

// The parsed directory name is copied along with the two texts, because Equals compares that
// object and not Value for a directory name.
void TQbGeneralName::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbGeneralName*>(source);
  Name = src->Name;
  Value = src->Value;
  FDirectoryName->Assign(src->FDirectoryName.get());
}

void TQbGeneralName::Parse(TQbLexemInfo* lexem) {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Name = lexem->Name();
  // Drops the directory name of an earlier parse, so an item reused for another kind does not keep
  // it.
  FDirectoryName->Clear();
  if (SameText(Name, "OtherName")) {
    // The type OID and the value share one text, so equality of Value covers both: type 1.2.3 with
    // the value "abc" becomes "1.2.3=abc".
    Value = lexem->LexemByName("TypeId")->GetAsString() + "=" + ExplicitAnyText(lexem->LexemByName("Value"));
  } else if (SameText(Name, "DirectoryName")) {
    FDirectoryName->Parse(lexem);
    // Value is only the display form here; changing DirectoryName() afterwards does not update it.
    Value = FDirectoryName->ToString();
  } else if (SameText(Name, "EdiPartyName")) {
    // A null assigner leaves the text starting with "=", which keeps the party name on the right
    // side.
    Value = ExplicitAnyText(lexem->LexemByName("NameAssigner")) + "=" + ExplicitAnyText(lexem->LexemByName("PartyName"));
  } else {
    Value = lexem->GetAsString();
  }
}

bool TQbGeneralName::Equals(const TQbGeneralName* other) const {
  if (!other || !SameText(Name, other->Name)) return false;
  // Comparing the parsed names keeps string types and RDN boundaries in play, which two equal
  // display texts could hide.
  if (SameText(Name, "DirectoryName")) return FDirectoryName->Equals(other->FDirectoryName.get());
  return SameText(Value, other->Value);
}

bool TQbGeneralName::Equals(const TQbDistinguishedName* name) const {
  // The empty-name test comes first because two empty names would count as equal in the comparison
  // below.
  if (!name || name->GetCount() == 0 || !SameText(Name, "DirectoryName")) return false;
  return FDirectoryName->Equals(name);
}

// With the value "abc", an item without a kind prints "abc", an OtherName prints "OtherName: abc",
// and a kind not singled out here prints its name, "=" and "abc".
AnsiString TQbGeneralName::ToString() const {
  if (Name.empty()) return Value;
  if (SameText(Name, "DirectoryName")) return "Directory Address: " + Value;
  if (SameText(Name, "OtherName") || SameText(Name, "EdiPartyName") || SameText(Name, "Relative Name"))
    return Name + ": " + Value;
  return Name + "=" + Value;
}

// Copies the name, so the caller keeps its own object; null raises the assign error.
void TQbGeneralName::SetDirectoryName(const TQbDistinguishedName* name) { FDirectoryName->Assign(name); }

void TQbGeneralNames::SetGeneralName(int32_t index, std::unique_ptr<TQbGeneralName> item) {
  QbPutItem(*this, index, std::move(item));
}

// The list still owns the returned item. Later items of the same kind are not reported.
TQbGeneralName* TQbGeneralNames::FindByName(const AnsiString& kind) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameText(GetGeneralName(i)->Name, kind)) return GetGeneralName(i);
  return nullptr;
}

// Compares position by position, so the same names in another order are not equal.
bool TQbGeneralNames::Equals(const TQbGeneralNames* other) const {
  if (!other || other->GetCount() != GetCount()) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetGeneralName(i)->Equals(other->GetGeneralName(i))) return false;
  return true;
}

bool TQbGeneralNames::HasEqual(const TQbDistinguishedName* name) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetGeneralName(i)->Equals(name)) return true;
  return false;
}

void TQbGeneralNames::Parse(TQbLexemInfo* lexem) {
  // Items already in the list stay, so a caller that wants a fresh result must clear the list
  // first.
  if (!lexem || lexem->GetIsNull()) return;
  for (int32_t i = 0; i < lexem->GetValueCount(); ++i) {
    // The item joins the list before it is read; if its Parse raises, it remains there as the last
    // entry.
    TQbGeneralName* item = AddNew();
    item->Parse(lexem->GetValue(i)->GetValueByName("Name"));
  }
}

AnsiString TQbGeneralNames::ToString() const {
  AnsiString s;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i > 0) s += "; ";
    s += GetGeneralName(i)->ToString();
  }
  return s;
}

// The raw pointer is taken before the move, which empties the unique_ptr. The list owns the item;
// the result is for filling it in.
TQbGeneralName* TQbGeneralNames::AddNew() {
  auto item = std::make_unique<TQbGeneralName>();
  TQbGeneralName* added = item.get();
  Add(std::move(item));
  return added;
}

}  // namespace ombrix
