// Local sorting of the in-memory list: the index-field-names text parsed into
// sort columns, the list sorted by relinking items (records are never
// copied), records moved to their place one at a time, and the order before
// the first sort brought back when the sort order is cleared.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "runtime/MemDataStore.h"

namespace ombrix {

namespace {

constexpr const char* SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

enum class TLexKind { Ident, Number, String, Symbol, End };

struct TLexeme {
  TLexKind Kind = TLexKind::End;
  AnsiString Text;
};

// The lexemes of an index-field-names text: identifiers, numbers, quoted
// strings (kept with their quotes) and one-character symbols; blanks skip.
class TIndexLexer {
public:
  explicit TIndexLexer(const AnsiString& text) : FText(text) {}

  // Returns the next lexeme and moves past it. At the end of the text it returns End with empty
  // Text, and does so again on further calls.
  TLexeme Next() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    TLexeme r;
    if (FPos >= FText.size()) return r;
    const size_t start = FPos;
    const auto c = static_cast<unsigned char>(FText[FPos]);
    // Digits, $ and # may follow but not begin an identifier. Bytes from 0x80 up count as letters,
    // which keeps UTF-8 names in one piece.
    auto identChar = [](unsigned char ch) { return std::isalnum(ch) || ch == '_' || ch == '$' || ch == '#' || ch >= 0x80; };
    if (std::isalpha(c) || c == '_' || c >= 0x80) {
      while (FPos < FText.size() && identChar(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      r.Kind = TLexKind::Ident;
    } else if (std::isdigit(c)) {
      while (FPos < FText.size() && (std::isdigit(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.')) ++FPos;
      r.Kind = TLexKind::Number;
    } else if (c == '\'' || c == '"') {
      ++FPos;
      while (FPos < FText.size() && FText[FPos] != static_cast<char>(c)) ++FPos;
      // A string without its closing quote runs to the end of the text and still counts as a
      // string.
      if (FPos < FText.size()) ++FPos;
      r.Kind = TLexKind::String;
    } else {
      ++FPos;
      r.Kind = TLexKind::Symbol;
    }
    r.Text = FText.substr(start, FPos - start);
    return r;
  }
  // The raw text up to the closing bracket (blanks kept), past the bracket.
  bool ReadBracketed(AnsiString& name) {
    // Expects the opening bracket to have been read already by Next. For "[Order Date] DESC" it
    // gives "Order Date" and leaves the position before the blank; without a closing bracket the
    // position does not move.
    const size_t close = FText.find(']', FPos);
    if (close == AnsiString::npos) return false;
    name = FText.substr(FPos, close - FPos);
    FPos = close + 1;
    return true;
  }

private:
  // Held by reference, so the text must outlive the lexer and stay unchanged while it is read.
  const AnsiString& FText;
  size_t FPos = 0;
};

[[noreturn]] void InvalidFormat() { DataError(Utf8ToWide(SInvalidIndexFieldNames)); }

}  // namespace

void TMemData::SetSortDefaults(TSortColumn& column) {
  column.DescendingOrder = false;
  column.SortType = TSortType::stCaseSensitive;
}

void TMemData::ClearIndexFields() {
  FCalcBuf1.clear();
  FCalcBuf2.clear();
  FIndexFields.clear();
}

void TMemData::ClearFields() {
  // The sort columns hold plain pointers to field descriptors, so they go before the base class
  // clears the descriptors.
  ClearIndexFields();
  TData::ClearFields();
}

void TMemData::SetIndexFieldNames(const AnsiString& value) {
  if (value == FIndexFieldNames) return;
  FIndexFieldNames = value;
  // An active store is parsed and sorted at once, while one that is only prepared is just parsed.
  // Otherwise the text is merely kept, since there may be no fields yet to look the names up in.
  if (Active()) {
    UpdateIndexFields();
    SortItems();
  } else if (Prepared()) {
    UpdateIndexFields();
  }
}

// Rebuilds the sort columns from the text. "Name DESC CIS; [Order Date]" gives two columns: Name
// descending and case-insensitive, then Order Date with the defaults, ascending and
// case-sensitive. Blank text leaves no columns, which SortItems takes as a request for the saved
// order.
void TMemData::UpdateIndexFields() {
  ClearIndexFields();
  const size_t first = FIndexFieldNames.find_first_not_of(" \t\r\n");
  if (first == AnsiString::npos) return;
  CheckIndexFields();
  TIndexLexer lexer(FIndexFieldNames);
  TLexeme lex = lexer.Next();
  while (lex.Kind != TLexKind::End) {
    if (lex.Kind == TLexKind::Symbol && (lex.Text == ";" || lex.Text == ",")) {
      lex = lexer.Next();  // an empty entry
      continue;
    }
    AnsiString name;
    if (lex.Kind == TLexKind::Ident || lex.Kind == TLexKind::Number || lex.Kind == TLexKind::String) {
      name = lex.Text;
    } else if (lex.Kind == TLexKind::Symbol && lex.Text == "[") {
      if (!lexer.ReadBracketed(name)) InvalidFormat();
    } else {
      InvalidFormat();
    }
    TFieldDesc* field = FindField(name);
    // The name is tried with its quotes first, so a field whose name really contains them is
    // found. Only then are they taken off, turning "Name" in quotes into plain Name.
    if (!field && name.size() >= 2 &&
        ((name.front() == '\'' && name.back() == '\'' && name.size() > 2) ||
         (name.front() == '"' && name.back() == '"')))
      field = FindField(name.substr(1, name.size() - 2));
    if (!field) DataError(Utf8ToWide(Format(SFieldNotFound, {name})));
    TSortColumn column;
    column.FieldDesc = field;
    SetSortDefaults(column);
    FIndexFields.push_back(column);
    // This reference stays valid while the options are read, because no column is added until the
    // next entry.
    TSortColumn& added = FIndexFields.back();
    // Direction and comparison type may come in either order but only once each: "Name CIS DESC"
    // is accepted, "Name DESC ASC" raises.
    bool direction = false, type = false;
    for (lex = lexer.Next(); lex.Kind != TLexKind::End; lex = lexer.Next()) {
      if (lex.Kind == TLexKind::Symbol && (lex.Text == ";" || lex.Text == ",")) break;
      if (lex.Kind != TLexKind::Ident) InvalidFormat();
      const AnsiString word = UpperAscii(lex.Text);
      if (word == "DESC" || word == "ASC") {
        if (direction) InvalidFormat();
        direction = true;
        added.DescendingOrder = word == "DESC";
      } else if (word == "CIS" || word == "CS" || word == "BIN") {
        if (type) InvalidFormat();
        type = true;
        added.SortType = word == "CIS"  ? TSortType::stCaseInsensitive
                         : word == "CS" ? TSortType::stCaseSensitive
                                        : TSortType::stBinary;
      } else {
        InvalidFormat();
      }
    }
    // The option loop stopped on a separator; step past it to the start of the next entry.
    if (lex.Kind != TLexKind::End) lex = lexer.Next();
  }
}

// Compares column by column, and the first difference decides. Returns 0 when every column is
// equal or there are no columns.
int32_t TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
  bool calcFilled = false;
  for (const TSortColumn& column : FIndexFields) {
    const TFieldDesc& field = *column.FieldDesc;
    void* r1 = recBuf1;
    void* r2 = recBuf2;
    if (field.FieldDescKind == TFieldDescKind::fdkCalculated) {
      const size_t size = static_cast<size_t>(RecordSize) + static_cast<size_t>(CalcRecordSize);
      // The buffers are members, so a sort does not allocate for each comparison. They only grow
      // here; ClearIndexFields empties them when the columns are rebuilt.
      if (FCalcBuf1.size() < size) FCalcBuf1.assign(size, 0);
      if (FCalcBuf2.size() < size) FCalcBuf2.assign(size, 0);
      // Both buffers are filled once a call, at the first calculated column, and serve the later
      // ones. Columns of other kinds go on reading the records passed in.
      if (!calcFilled) {
        if (OnGetCachedBuffer) {
          OnGetCachedBuffer(FCalcBuf1.data(), recBuf1);
          OnGetCachedBuffer(FCalcBuf2.data(), recBuf2);
        } else {
          // Without the hook the calculated areas read as they stand.
          std::memcpy(FCalcBuf1.data(), recBuf1, static_cast<size_t>(RecordSize));
          std::memcpy(FCalcBuf2.data(), recBuf2, static_cast<size_t>(RecordSize));
        }
        calcFilled = true;
      }
      r1 = FCalcBuf1.data();
      r2 = FCalcBuf2.data();
    }
    const int32_t c = CompareFields(r1, r2, field, GetSortOptions(column.SortType), false);
    if (c != 0) return column.DescendingOrder ? -c : c;
  }
  return 0;
}

int32_t TMemData::CompareBySavedOrder(PItemHeader item1, PItemHeader item2) const {
  const int32_t a = ItemSavedOrder(item1), b = ItemSavedOrder(item2);
  if (a == b) return 0;
  // Orders below 1 rank behind the real ones, which start at 1: 2 against 5 gives -1, but 0
  // against 5 gives 1, so the item with order 0 goes last.
  if (a < b) return a < 1 ? 1 : -1;
  return b < 1 ? -1 : 1;
}

int32_t TMemData::CompareRecordToBuf(PItemHeader item, void* recBuf) {
  if (FIndexFields.empty()) return 0;
  // The buffer is the first operand, so a positive result means that the buffer sorts behind the
  // item.
  return CompareRecords(recBuf, ItemRecord(item));
}

void TMemData::MoveSortedRecord(int32_t direction) { MoveSortedItem(CurrentItem, direction); }

// Moves one item whose key has changed, towards the end for a positive direction and towards the
// front for a negative one, and tells whether it moved. The other items must already be in order,
// since the search stops at the first neighbour that need not be passed. With 1 5 3 4 7 and the
// item 5, a positive direction passes 3 and 4 and gives 1 3 4 5 7.
bool TMemData::MoveSortedItem(PItemHeader item, int32_t direction) {
  if (direction == 0 || !item || FIndexFields.empty()) return false;
  // Joins the neighbours and adjusts the list ends, but leaves the item's own links as they were;
  // both branches below set them anew.
  auto unlink = [this](PItemHeader x) {
    PItemHeader p = ItemPrev(x), n = ItemNext(x);
    if (p) SetItemNext(p, n); else FirstItem = n;
    if (n) SetItemPrev(n, p); else LastItem = p;
  };
  if (direction > 0) {
    PItemHeader after = nullptr;
    // The comparison is strict, so an item stops in front of records with an equal key instead of
    // passing them.
    for (PItemHeader n = ItemNext(item); n && CompareRecords(ItemRecord(item), ItemRecord(n)) > 0; n = ItemNext(n))
      after = n;
    if (!after) return false;
    unlink(item);
    // Read after unlinking, so that it cannot be the item itself.
    PItemHeader n = ItemNext(after);
    SetItemPrev(item, after);
    SetItemNext(item, n);
    SetItemNext(after, item);
    if (n) SetItemPrev(n, item); else LastItem = item;
  } else {
    PItemHeader before = nullptr;
    for (PItemHeader p = ItemPrev(item); p && CompareRecords(ItemRecord(item), ItemRecord(p)) < 0; p = ItemPrev(p))
      before = p;
    if (!before) return false;
    unlink(item);
    PItemHeader p = ItemPrev(before);
    SetItemNext(item, before);
    SetItemPrev(item, p);
    SetItemPrev(before, item);
    if (p) SetItemNext(p, item); else FirstItem = item;
  }
  // Each item passed has shifted by one place, so the cached entries no longer hold. The early
  // returns keep the cache because nothing moved.
  FRecordNoCache->clear();
  return true;
}

void TMemData::SortItems() {
  // Without sort columns there is work only if a saved order is waiting to be restored. An empty
  // list also ends here, so items below has at least one entry and front() and back() are valid.
  if ((FIndexFields.empty() && !SavedOrderValid) || !FirstItem) return;
  std::vector<PItemHeader> items;
  for (PItemHeader x = FirstItem; x; x = ItemNext(x)) items.push_back(x);
  // A stable merge sort: records with equal keys keep their list order. A
  // failing comparison leaves the list as it was.
  if (!FIndexFields.empty())
    std::stable_sort(items.begin(), items.end(), [this](PItemHeader a, PItemHeader b) {
      return CompareRecords(ItemRecord(a), ItemRecord(b)) < 0;
    });
  else
    std::stable_sort(items.begin(), items.end(),
                     [this](PItemHeader a, PItemHeader b) { return CompareBySavedOrder(a, b) < 0; });
  // Every link is rewritten from the sorted array; the first item gets no predecessor and the last
  // no successor.
  for (size_t i = 0; i < items.size(); ++i) {
    SetItemPrev(items[i], i ? items[i - 1] : nullptr);
    SetItemNext(items[i], i + 1 < items.size() ? items[i + 1] : nullptr);
  }
  FirstItem = items.front();
  LastItem = items.back();
  if (!FIndexFields.empty()) {
    ReorderItems(nullptr, TReorderOption::roFull);
  } else {
    SavedOrderValid = true;
    ReorderItems(nullptr, TReorderOption::roFull);
    // The saved order has been used up. Another call without sort columns now returns at the top.
    SavedOrderValid = false;
  }
}

}  // namespace ombrix
