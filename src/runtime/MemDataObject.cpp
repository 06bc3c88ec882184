// Object types, attributes, attribute paths and the structured-value base.
#include "runtime/MemDataObject.h"

#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "runtime/NXCodePage.h"
#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

// 8-bit (UTF-8) text upper-cased in the environment's locale.
AnsiString UpperText(const AnsiString& s) {
  auto loc = static_cast<locale_t>(EnvironmentLocale());
  WideString w = Utf8ToWide(s);
  // Surrogate halves (D800 to DFFF) pass unchanged, because one half alone is no character that
  // could be mapped. Without a locale object the C library's current locale decides.
  for (char16_t& c : w)
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(loc ? towupper_l(c, loc) : std::towupper(c));
  return WideToUtf8(w);
}

template <class T>
void ReplaceReference(T*& slot, T* value) {
  if (slot == value) return;
  // The new reference is taken before the old one is released: the old object may hold the last
  // other reference to value. The slot already points at value when Release runs, so code run by
  // that release does not meet the old pointer there.
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

[[noreturn]] void AttributeNotFound(const AnsiString& path) {
  throw Exception(Utf8ToWide(Format(SAttributeNotFound, {path})));
}

}  // namespace

// ---- TAttribute ----

TAttribute::~TAttribute() {
  if (FObjectType) FObjectType->Release();
}

void TAttribute::SetObjectType(TObjectType* value) { ReplaceReference(FObjectType, value); }

// ---- TAttributeChain ----

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index)
    : FAttribute(attribute), FIndex(index), FPrev(prev) {
  if (prev) {
    // A step already after prev is cut loose with the rest of its chain.
    if (prev->FNext) {
      TAttributeChain* rest = prev->FNext;
      // With its back link cut, rest deletes only itself and the steps after it. If the link
      // stayed, the destructor would walk back and delete prev and everything before it as well.
      rest->FPrev = nullptr;
      prev->FNext = nullptr;
      delete rest;
    }
    prev->FNext = this;
  }
}

TAttributeChain::~TAttributeChain() {
  // Iterative, so a long path cannot exhaust the stack: the neighbours are
  // unlinked before they are deleted and delete nothing further.
  TAttributeChain* p = FPrev;
  while (p) {
    TAttributeChain* q = p->FPrev;
    p->FPrev = p->FNext = nullptr;
    delete p;
    p = q;
  }
  TAttributeChain* n = FNext;
  while (n) {
    TAttributeChain* q = n->FNext;
    n->FPrev = n->FNext = nullptr;
    delete n;
    n = q;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* s = this;
  while (s->FPrev) s = s->FPrev;
  return s;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* s = this;
  while (s->FNext) s = s->FNext;
  return s;
}

AnsiString TAttributeChain::GetAsString() const {
  AnsiString r;
  // Starts at this step, so only a call on the first step gives the whole path. The steps ITEMS,
  // index 2 and NAME give "ITEMS[2].NAME"; an indexed step writes its number and not the name of
  // its attribute.
  for (const TAttributeChain* s = this; s; s = s->FNext) {
    if (s->FIndex == -1) {
      if (!r.empty()) r += '.';
      r += s->FAttribute ? s->FAttribute->Name : AnsiString();
    } else {
      r += '[';
      r += std::to_string(s->FIndex);
      r += ']';
    }
  }
  return r;
}

// ---- TObjectType ----

TObjectType::TObjectType() : FAttributes(std::make_unique<TNXObjectList<TAttribute>>()) {}

TObjectType::~TObjectType() { ClearAttributes(); }

// Takes one step off the front of the text in each round and looks it up in the type the step
// before led to. ITEMS[2].NAME goes through three rounds: ITEMS leaves "[2].NAME", the index 2
// looks up ELEMENT and leaves "NAME", and NAME ends the path. Whichever return is taken on
// failure, last frees the steps built so far.
std::unique_ptr<TAttributeChain> TObjectType::ParseAttribute(const AnsiString& path) {
  AnsiString rest = UpperText(path);
  TObjectType* type = this;
  std::unique_ptr<TAttributeChain> last;  // owns the chain built so far
  for (;;) {
    const size_t start = rest.find_first_not_of(' ');
    rest = start == AnsiString::npos ? AnsiString() : rest.substr(start);
    const size_t dot = rest.find('.');
    const size_t bracket = rest.find('[');
    int32_t index = -1;
    AnsiString name;
    if (!rest.empty() && rest[0] == '[') {
      const size_t close = rest.find(']');
      if (close == AnsiString::npos) return nullptr;
      int32_t n = 0;
      if (!TryStrToInt(rest.substr(1, close - 1), n)) return nullptr;
      index = n;
      size_t next = close + 1;
      // The dot after an index belongs to the index step. Left in place, it would make the next
      // round look for an empty name.
      if (next < rest.size() && rest[next] == '.') ++next;
      name = "ELEMENT";
      rest = rest.substr(next);
    } else if (dot == AnsiString::npos || (bracket != AnsiString::npos && bracket < dot)) {
      if (bracket != AnsiString::npos) {
        name = rest.substr(0, bracket);
        rest = rest.substr(bracket);
      } else {
        name = rest;
        rest.clear();
      }
    } else {
      name = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    }
    // The previous attribute carried no object type, so there is nothing to look the next name up
    // in.
    if (!type) return nullptr;
    TAttribute* found = nullptr;
    for (int32_t i = 0; i < type->AttributeCount() && !found; ++i) {
      TAttribute* a = type->Attributes(i);
      // Both sides are upper-cased, so case does not matter; with equal names the first attribute
      // added wins.
      if (a && UpperText(a->Name) == name) found = a;
    }
    // While a dot is still ahead the path goes deeper, so in ADDRESS.CITY the attribute ADDRESS
    // must have a data type from 35 to 38.
    if (!found || (dot != AnsiString::npos && !IsObjectKindDataType(found->DataType))) return nullptr;
    auto* step = new TAttributeChain(found, last.get(), index);
    // The new step has linked itself behind last, and deleting either one deletes both. Ownership
    // is therefore given up first; a plain reset(step) would delete the old step and the new one
    // with it.
    last.release();
    last.reset(step);
    type = found->ObjectType();
    // dot and bracket were found before this round cut its part off. For "ITEMS[2]" the bracket
    // brings on a second round; there the same bracket is seen again, but rest is empty and the
    // loop ends.
    if (!(dot != AnsiString::npos || (bracket != AnsiString::npos && !rest.empty()))) break;
  }
  return last;
}

TAttribute* TObjectType::FindAttribute(const AnsiString& path) {
  std::unique_ptr<TAttributeChain> chain = ParseAttribute(path);
  // The chain is freed on return, but its steps do not own their attributes, so the pointer stays
  // good for as long as the type keeps the attribute.
  return chain ? chain->Attribute() : nullptr;
}

TAttribute* TObjectType::GetAttribute(const AnsiString& path) {
  TAttribute* a = FindAttribute(path);
  if (!a) AttributeNotFound(path);
  return a;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(const AnsiString& path) {
  std::unique_ptr<TAttributeChain> last = ParseAttribute(path);
  if (!last) AttributeNotFound(path);
  TAttributeChain* first = last->First();
  // Ownership passes from the last step to the first. Two owners in one chain would free it twice.
  last.release();
  return std::unique_ptr<TAttributeChain>(first);
}

// ---- TDBObject ----

TDBObject::~TDBObject() {
  if (FObjectType) FObjectType->Release();
}

void TDBObject::SetObjectType(TObjectType* value) { ReplaceReference(FObjectType, value); }

void TDBObject::GetAttributeValue(const AnsiString& /*name*/, void*& data, uint16_t& /*len*/, bool& isBlank,
                                  bool& nativeBuffer) {
  data = nullptr;
  isBlank = true;
  nativeBuffer = true;
}

void TDBObject::SetAttributeValue(const AnsiString& /*name*/, const void* /*data*/, uint16_t /*len*/) {}

bool TDBObject::GetAttrIsNull(const AnsiString& /*name*/) { return true; }

}  // namespace ombrix
