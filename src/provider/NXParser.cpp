/*
 * Splits text or a stream into tokens for SQL and similar languages, using shared lookup lists of
 * symbols and keywords. InitNXParser must build those lists before a parser is created, and
 * FiniNXParser may run only after the parsers are gone, since they keep plain pointers to them.
 * GetNextToken drives the work: InternalGetNext finds the extent and class of a token, then the
 * text is copied and identifiers are looked up as keywords. Stream input arrives in blocks through
 * GetChar, with earlier blocks kept as long as the current token may need them. TSQLParser changes
 * the lists and the character classes but uses the same scanner.
 */
#include "provider/NXParser.h"

#include "provider/NXFilterParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ombrix {

namespace {

[[noreturn]] void ParserAssert(int line) {
  throw Exception(Format("Assertion failure (NXParser, line %d)", {line}));
}
// The do-while form makes the macro a single statement, so it can stand in an if without braces.
// Being a macro, it reports the line of the failed check.
#define NXPARSER_ASSERT(cond) \
  do {                        \
    if (!(cond)) ParserAssert(__LINE__); \
  } while (0)

inline char UpChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool IsBlankChar(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Positions are int while stream lengths are 64-bit. A length of 3000000000 is therefore cut to
// 2147483647, and a negative one becomes 0.
int ClampToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < 0) return 0;
  return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------- TLexemList

TLexemList::TLexemList() = default;

TLexemList::TLexemList(std::initializer_list<std::pair<const char*, int>> items) {
  for (const auto& it : items) Add(it.first, it.second);
  Sort();
}

TLexemList::~TLexemList() { FreeIndexes(); }

// Keys are stored in upper case because FindLexem raises just the searched text to upper case; a
// lower-case key would not be found.
int32_t TLexemList::Add(const AnsiString& key, int32_t value) {
  return TIntValueStringList::Add(UpperAscii(key), value);
}

// The index holds positions in the list, which any change can shift, so it is thrown away and
// rebuilt at the next search. The list must not be changed while another thread searches it,
// because this deletes the index that search is using.
void TLexemList::ListChanged() {
  TIntValueStringList::ListChanged();
  FreeIndexes();
}

void TLexemList::FreeIndexes() {
  std::lock_guard<std::mutex> lock(FIndexLock);
  delete FLengthIndex.exchange(nullptr, std::memory_order_acq_rel);
}

// Builds the index on first use with double-checked locking: the second load under the lock
// catches a thread that built it meanwhile, and the release store pairs with the acquire load so
// readers see finished contents.
const TLexemList::TLengthIndex* TLexemList::GetIndex() const {
  TLengthIndex* index = FLengthIndex.load(std::memory_order_acquire);
  if (index) return index;
  std::lock_guard<std::mutex> lock(FIndexLock);
  index = FLengthIndex.load(std::memory_order_acquire);
  if (index) return index;
  auto built = std::make_unique<TLengthIndex>();
  // Entries[n] lists the positions of keys with n characters, and slot 0 stays empty. For AND, NOT
  // and OR, Entries[2] holds OR, Entries[3] holds AND and NOT, and MaxLength is 3. An empty list
  // gives MaxLength 0.
  built->Entries.resize(1);
  for (int32_t i = 0; i < GetCount(); ++i) {
    size_t len = GetKey(i).size();
    if (len == 0) continue;
    if (built->Entries.size() < len + 1) built->Entries.resize(len + 1);
    built->Entries[len].push_back(static_cast<int>(i));
  }
  // Each entry is searched by byte order of its keys, whatever order the
  // list itself was sorted in.
  for (auto& entry : built->Entries)
    std::stable_sort(entry.begin(), entry.end(), [this](int a, int b) {
      return GetKey(a) < GetKey(b);
    });
  built->MaxLength = static_cast<int>(built->Entries.size()) - 1;
  index = built.release();
  FLengthIndex.store(index, std::memory_order_release);
  return index;
}

int TLexemList::MaxLength() const { return GetIndex()->MaxLength; }

// Returns a position in the list, not the lexeme's value, or -1. Just the keys of exactly this
// length are searched, so memcmp can compare that many bytes without looking at terminators.
int TLexemList::FindLexem(const char* text, int length) const {
  if (length <= 0) return -1;
  const TLengthIndex* index = GetIndex();
  if (static_cast<size_t>(length) >= index->Entries.size()) return -1;
  const std::vector<int>& entry = index->Entries[static_cast<size_t>(length)];
  if (entry.empty()) return -1;
  // Words of up to 64 characters are raised to upper case on the stack; longer ones need the
  // string.
  char small[64];
  std::string big;
  char* up = small;
  if (length > static_cast<int>(sizeof(small))) {
    big.resize(static_cast<size_t>(length));
    up = big.data();
  }
  for (int i = 0; i < length; ++i) up[i] = UpChar(text[i]);
  int lo = 0, hi = static_cast<int>(entry.size()) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const AnsiString& key = GetKey(entry[static_cast<size_t>(mid)]);
    // memcmp orders by unsigned bytes, the same order the index was sorted in, which the binary
    // search depends on.
    int c = std::memcmp(key.data(), up, static_cast<size_t>(length));
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else
      return entry[static_cast<size_t>(mid)];
  }
  return -1;
}

int TClauseList::IndexOf(int code) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == code) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- tables

namespace {

struct TParserTables {
  TLexemList* CommonSymbols = nullptr;
  TLexemList* CommonKeywords = nullptr;
  TLexemList* SQLSymbols = nullptr;
  TLexemList* SQLKeywords = nullptr;
  TClauseList* SQLClauses = nullptr;
};

TParserTables& Tables() {
  // Created at the first call, so use from another file's static initialisation does not depend on
  // the order of files.
  static TParserTables tables;
  return tables;
}

// Makes a parser fail at construction, with a clear message, instead of later on a null list.
const TLexemList* RequireList(const TLexemList* list) {
  if (!list) throw Exception("The lexer tables are not initialised (InitNXParser)");
  return list;
}

}  // namespace

void InitNXParser() {
  TParserTables& t = Tables();
  // A repeated call does nothing, as the first list already exists.
  if (t.CommonSymbols) return;
  auto commonSymbols = std::make_unique<TLexemList>();
  const char* symbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
  // Codes are positions counted from 1: "(" is the eighth character and gets 8, the same value the
  // SQL list gives it. The 28 symbols use 1 to 28, so the common keywords start at 29.
  for (int i = 0; symbols[i]; ++i) commonSymbols->Add(AnsiString(1, symbols[i]), i + 1);
  commonSymbols->Sort();
  auto commonKeywords = std::make_unique<TLexemList>(
      std::initializer_list<std::pair<const char*, int>>{{"AND", 29}, {"NOT", 30}, {"OR", 31}});
  auto sqlSymbols = std::make_unique<TLexemList>(std::initializer_list<std::pair<const char*, int>>{
      {"(", 8}, {")", 9}, {"*", 10}, {",", 12}, {".", 14}, {"/", 15},
      {":", 16}, {";", 17}, {"=", 19}, {"?", 21}, {"@", 22}});
  auto sqlKeywords = std::make_unique<TLexemList>(std::initializer_list<std::pair<const char*, int>>{
      {"ALL", lxALL}, {"AND", lxAND}, {"AS", lxAS}, {"BEGIN", lxBEGIN}, {"BY", lxBY},
      {"CASE", lxCASE}, {"COMMIT", lxCOMMIT}, {"DELETE", lxDELETE}, {"DESC", lxDESC},
      {"DISTINCT", lxDISTINCT}, {"ELSE", lxELSE}, {"END", lxEND}, {"EXECUTE", lxEXECUTE},
      {"FETCH", lxFETCH}, {"FOR", lxFOR}, {"FROM", lxFROM}, {"FULL", lxFULL},
      {"GROUP", lxGROUP}, {"HAVING", lxHAVING}, {"INNER", lxINNER}, {"INSERT", lxINSERT},
      {"INTO", lxINTO}, {"IS", lxIS}, {"JOIN", lxJOIN}, {"LEFT", lxLEFT},
      {"LIMIT", lxLIMIT}, {"LOCK", lxLOCK}, {"MINUS", lxMINUS}, {"NOT", lxNOT},
      {"OFFSET", lxOFFSET}, {"ON", lxON}, {"OR", lxOR}, {"ORDER", lxORDER},
      {"OUTER", lxOUTER}, {"RELEASE", lxRELEASE}, {"RETURNING", lxRETURNING},
      {"RIGHT", lxRIGHT}, {"ROLLBACK", lxROLLBACK}, {"SAVEPOINT", lxSAVEPOINT},
      {"SELECT", lxSELECT}, {"SET", lxSET}, {"THEN", lxTHEN}, {"TO", lxTO},
      {"TRANSACTION", lxTRANSACTION}, {"UNION", lxUNION}, {"UPDATE", lxUPDATE},
      {"WHEN", lxWHEN}, {"WHERE", lxWHERE}, {"WITH", lxWITH}, {"VALUES", lxVALUES},
      {"CONFLICT", lxCONFLICT}});
  // 122 is the set-operation slot that a dialect's keyword list may fill.
  auto clauses = std::make_unique<TClauseList>(
      std::initializer_list<int>{lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER});
  // Ownership passes to the tables after all lists have been built, so an exception before this
  // point leaves the tables empty and leaks nothing.
  t.CommonSymbols = commonSymbols.release();
  t.CommonKeywords = commonKeywords.release();
  t.SQLSymbols = sqlSymbols.release();
  t.SQLKeywords = sqlKeywords.release();
  t.SQLClauses = clauses.release();
  InitNXFilterParser();
}

void FiniNXParser() {
  FiniNXFilterParser();
  TParserTables& t = Tables();
  delete t.CommonSymbols;
  delete t.CommonKeywords;
  delete t.SQLSymbols;
  delete t.SQLKeywords;
  delete t.SQLClauses;
  // Resetting the pointers lets InitNXParser build the lists again and keeps a second call from
  // deleting them twice.
  t = TParserTables{};
}

// These accessors return null until InitNXParser has run.
const TLexemList* CommonSymbolLexems() { return Tables().CommonSymbols; }
const TLexemList* CommonKeywordLexems() { return Tables().CommonKeywords; }
const TLexemList* SQLSymbolLexems() { return Tables().SQLSymbols; }
const TLexemList* SQLKeywordLexems() { return Tables().SQLKeywords; }
const TClauseList* SQLClauses() { return Tables().SQLClauses; }

// ---------------------------------------------------------------- TParser

namespace {
std::unique_ptr<TParser> CreateParserText(const AnsiString& text) {
  return std::make_unique<TParser>(text);
}
std::unique_ptr<TParser> CreateParserStream(TStream* stream, int64_t count,
                                            const Encoding* encoding) {
  return std::make_unique<TParser>(stream, count, encoding);
}
// Lets code that holds just a class reference create the parser, from text or from a stream.
const TParserClassRec kParserClass{"TParser", &CreateParserText, &CreateParserStream};
}  // namespace

TParserClass TParser::ClassInfo() { return &kParserClass; }

// With text the whole input is one block starting at position 1, so the block logic of stream mode
// has nothing to do.
TParser::TParser(const AnsiString& text) : FText(text) {
  FTextEnd = ClampToInt(static_cast<int64_t>(FText.size()));
  FBlockLength = FTextEnd;
  FTotalLength = FTextEnd;
  InitParser();
}

TParser::TParser(TStream* stream, const Encoding* encoding)
    : TParser(stream, -1, encoding) {}

// A negative count means the rest of the stream from its current position. The stream is not owned
// and must outlive the parser. The total length is at first an estimate from the byte count, which
// ReadNextBlock corrects as it decodes.
TParser::TParser(TStream* stream, int64_t count, const Encoding* encoding) {
  NXPARSER_ASSERT(stream != nullptr);
  FStream = stream;
  FEncoding = encoding ? encoding : Encoding::Default();
  FStreamStart = stream->GetPosition();
  if (count < 0) count = std::max<int64_t>(0, stream->GetSize() - FStreamStart);
  FStreamCount = count;
  FTotalLength = GetCharSize(count);
  FReadBuffer.resize(ParserBlockSize);
  FTextEnd = ClampToInt(FTotalLength);
  InitParser();
}

TParser::~TParser() = default;

// Sets the defaults and overwrites whatever was there, so callers must change options after
// construction. In a constructor this base version runs even for a derived parser, which is why
// TSQLParser calls its own again.
void TParser::InitParser() {
  SymbolLexems = RequireList(CommonSymbolLexems());
  KeywordLexems = RequireList(CommonKeywordLexems());
  BlockCommentBegin = "/*";
  BlockCommentEnd = "*/";
  DecimalSeparator = FormatSettings().DecimalSeparator;
  SkipBlanks = true;
  UpperCaseKeywords = true;
  KeepQuotes = false;
  ToBegin();
}

void TParser::ToBegin() {
  // Positions count from 1 and lines from 0.
  FPos = FScanStart = 1;
  FPrevScanStart = 1;
  FLineNo = FScanStartLineNo = 0;
  FLineStart = FScanStartLineStart = 1;
  FBlockStart = 1;
  FDiscardedLength = 0;
  if (FStream) {
    FBlockLength = 0;
    FText.clear();
    FStoredBlocks.clear();
    FStoredLength = 0;
    FTextEnd = ClampToInt(FTotalLength);
  }
  FTokenCode = tokBlank;
  FTokenText.clear();
}

// Starts over on new text but keeps the lexeme lists and options, since InitParser is not run.
void TParser::SetText(const AnsiString& text) {
  FText = text;
  FTextEnd = ClampToInt(static_cast<int64_t>(FText.size()));
  FBlockLength = FTextEnd;
  FTotalLength = FTextEnd;
  ToBegin();
}

// Converts bytes to an expected number of characters: 10 bytes give 5 with the Unicode encoding
// and 10 with others. The encoding is recognised by the identity of the object.
int64_t TParser::GetCharSize(int64_t bytes) const {
  return (FEncoding && FEncoding == Encoding::Unicode()) ? bytes / 2 : bytes;
}

// Gives 0 outside the text. The scanner relies on this: 0 is no blank, letter, digit or symbol, so
// its loops stop there. In stream mode the call may load blocks and move FBlockStart and FTextEnd.
char TParser::GetChar(int pos) {
  if (pos > FTextEnd || pos < 1) return 0;
  if (FStream) {
    while (pos >= FBlockStart + FBlockLength) {
      ReadNextBlock();
      // Tested again because reading a block can shorten the text once its real length is known.
      if (FBlockLength == 0 || pos > FTextEnd) return 0;
    }
    if (pos < FBlockStart) return GetStoredChar(pos);
  }
  size_t i = static_cast<size_t>(pos - FBlockStart);
  return i < FText.size() ? FText[i] : 0;
}

void TParser::ReadNextBlock() {
  if (!FStream) return;
  // The finished block moves to the stored list, as the current token may have begun in it.
  // FBlockStart then points behind it, so positions stay continuous.
  if (FBlockLength > 0) {
    FBlockStart += FBlockLength;
    FStoredLength += FBlockLength;
    FStoredBlocks.push_back(std::move(FText));
  }
  FText.clear();
  FBlockLength = 0;
  int64_t n = std::min<int64_t>(FStreamCount - FStreamRead, ParserBlockSize);
  int64_t got = 0;
  if (n > 0) {
    // A stream may deliver fewer bytes a call; read until the block is full
    // or the stream has nothing more.
    auto readFull = [&](uint8_t* dest) {
      int64_t total = 0;
      while (total < n) {
        int64_t r = FStream->Read(dest + total, static_cast<int32_t>(n - total));
        if (r <= 0) break;
        total += std::min(r, n - total);
      }
      return total;
    };
    // Text in the default encoding is read straight into the block; other encodings go through the
    // byte buffer and are decoded.
    if (FEncoding == Encoding::Default()) {
      FText.resize(static_cast<size_t>(n));
      got = readFull(reinterpret_cast<uint8_t*>(FText.data()));
      FText.resize(static_cast<size_t>(got));
    } else {
      got = readFull(FReadBuffer.data());
      FText = FEncoding->GetAnsiString(FReadBuffer, 0, static_cast<int32_t>(got));
    }
  }
  FStreamRead += got;
  FBlockLength = ClampToInt(static_cast<int64_t>(FText.size()));
  // A decoded block can hold more or fewer characters than its bytes
  // promised; the total follows what was really decoded.
  int64_t diff = FBlockLength - GetCharSize(got);
  if (diff != 0) FTotalLength += diff;
  if (got < n || n <= 0) {
    // The stream ended early: the source ends with this block.
    FStreamCount = FStreamRead;
    // The absolute end is the discarded part, plus the characters before this block, plus the
    // block itself.
    FTotalLength = FDiscardedLength + FBlockStart - 1 + FBlockLength;
  }
  FTextEnd = ClampToInt(FTotalLength - FDiscardedLength);
}

// Walks the stored blocks by running total. With two blocks of 10 characters, position 11 passes
// the first and gives index 11 - 10 - 1 = 0 in the second. A position in no stored block is a
// logic error and raises.
char TParser::GetStoredChar(int pos) const {
  int64_t total = 0;
  for (const AnsiString& block : FStoredBlocks) {
    int64_t size = static_cast<int64_t>(block.size());
    if (total + size >= pos) {
      int64_t i = pos - total - 1;
      NXPARSER_ASSERT(i >= 0);
      return block[static_cast<size_t>(i)];
    }
    total += size;
  }
  ParserAssert(__LINE__);
}

// Frees stored blocks that end before the current token and shifts the relative positions by the
// same amount. With a first block of 100 characters and FScanStart at 150, FScanStart becomes 50
// and FDiscardedLength grows by 100, so their sum is unchanged. This may run only between tokens,
// because the scanner keeps positions in local variables while it reads one.
void TParser::DecreaseBlockParameters() {
  if (FScanStart < 0 || FStoredBlocks.empty()) return;
  int64_t dropped = 0;
  while (!FStoredBlocks.empty() &&
         dropped + static_cast<int64_t>(FStoredBlocks.front().size()) < FScanStart) {
    dropped += static_cast<int64_t>(FStoredBlocks.front().size());
    FStoredBlocks.pop_front();
  }
  if (dropped < 1) return;
  int d = static_cast<int>(dropped);
  FStoredLength -= dropped;
  FScanStartLineStart -= d;
  FLineStart -= d;
  FScanStart -= d;
  FPos -= d;
  FBlockStart -= d;
  FDiscardedLength += dropped;
  FTextEnd = ClampToInt(FTotalLength - FDiscardedLength);
}

// Copies a range that may begin in stored blocks and end in the current one. A length of zero or
// below gives an empty string, and a range past the end is cut.
AnsiString TParser::CopyText(int start, int length) {
  if (length <= 0) return AnsiString();
  if (FStream && start < FBlockStart) {
    AnsiString r;
    r.reserve(static_cast<size_t>(length));
    int64_t need = length;
    int64_t from = start;
    int64_t total = 0;
    for (const AnsiString& block : FStoredBlocks) {
      int64_t size = static_cast<int64_t>(block.size());
      if (need > 0 && from <= total + size) {
        int64_t offset = from - total - 1;
        // After the first match, from moves to the start of the next block, so the offset there is
        // 0 and the pieces join without a gap.
        NXPARSER_ASSERT(offset >= 0);
        int64_t take = std::min(size - offset, need);
        r.append(block, static_cast<size_t>(offset), static_cast<size_t>(take));
        need -= take;
        from += take;
      }
      total += size;
    }
    if (need > 0) r.append(FText, 0, static_cast<size_t>(std::min<int64_t>(need, FText.size())));
    return r;
  }
  int64_t i = static_cast<int64_t>(start) - FBlockStart;
  if (i < 0 || i >= static_cast<int64_t>(FText.size())) return AnsiString();
  return FText.substr(static_cast<size_t>(i), static_cast<size_t>(length));
}

// A token is one continuous range: the first piece sets the start and later ones just add length,
// so pieces must be adjacent and in order.
void TParser::AddToLexemArray(int start, int length) {
  FPendingStart = -1;
  if (FTokenStart == -1) FTokenStart = start;
  FTokenLength += length;
}

int TParser::FindLexemIndex(int start, int length, const TLexemList* list) {
  if (!list || length <= 0) return -1;
  // Searches in place when the whole range lies in the current block, and makes a copy just for a
  // range that crosses blocks.
  if (start >= FBlockStart && static_cast<int64_t>(start) - FBlockStart + length <=
                                  static_cast<int64_t>(FText.size()))
    return list->FindLexem(FText.data() + (start - FBlockStart), length);
  AnsiString text = CopyText(start, length);
  return list->FindLexem(text.data(), static_cast<int>(text.size()));
}

AnsiString TParser::GetSymbolByCode(int code) const {
  if (!SymbolLexems) return AnsiString();
  for (int32_t i = 0; i < SymbolLexems->GetCount(); ++i)
    if (SymbolLexems->GetValue(i) == code) return SymbolLexems->GetKey(i);
  return AnsiString();
}

// The underscore, code 95, is left out of the ranges because IsAlpha claims it.
bool TParser::IsSymbol(char ch) const {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}

bool TParser::IsAlpha(char ch) const {
  auto c = static_cast<unsigned char>(ch);
  // Bytes from 128 up count as letters, which keeps national and multi-byte characters inside
  // identifiers.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

bool TParser::IsNumber(char ch) const { return ch >= '0' && ch <= '9'; }

bool TParser::IsStringQuote(char ch) const { return ch == '"' || ch == '\''; }

bool TParser::IsIdentQuote(char) const { return false; }

bool TParser::IsInlineComment(char ch, int pos) {
  return ch == '/' && pos < FTextEnd && GetChar(pos + 1) == '/';
}

// The scanner passes over as many characters as this returns and treats them as a comment; 0 means
// there is none at this position.
int TParser::SpecialCommentLength(int) { return 0; }

void TParser::SkipLineBreak() {
  char ch = GetChar(FPos);
  ++FPos;
  // CR followed by LF counts as one line break, and a lone CR or LF counts as one too.
  if (ch == 13 && GetChar(FPos) == 10) ++FPos;
  ++FLineNo;
  FLineStart = FPos;
}

// Stops on the quote without consuming it, or one past the end if there is none. Callers tell the
// cases apart by comparing FPos with FTextEnd.
void TParser::ToRightQuoteP(char quote) {
  while (FPos <= FTextEnd) {
    char ch = GetChar(FPos);
    if (ch == quote) return;
    if (ch == 10 || ch == 13)
      SkipLineBreak();
    else
      ++FPos;
  }
}

void TParser::ToRightQuote(char quote) {
  // Stream input takes the path that counts lines whatever the option says. For text without
  // CountLinesInQuotes, line breaks inside quotes do not advance FLineNo.
  if (CountLinesInQuotes || FStream) {
    ToRightQuoteP(quote);
    return;
  }
  while (FPos <= FTextEnd && GetChar(FPos) != quote) ++FPos;
}

void TParser::RaiseUnknownSymbol(char ch) const {
  auto code = static_cast<unsigned>(static_cast<unsigned char>(ch));
  throw Exception(Format("Parser: The unknown symbol $%.2X  '%s'", {code, AnsiString(1, ch)}));
}

// Scans one token and returns its code, leaving its range in FTokenStart and FTokenLength and a
// matched symbol in FScanKey. Blanks and comments come first, in a loop; then the first character
// decides between word, number, string, quoted name, dollar string and symbol. The order of these
// tests matters, because one character can satisfy several of them.
int TParser::InternalGetNext() {
  // Stored as an absolute position, so it needs no shift when blocks are discarded.
  FPrevScanStart = FDiscardedLength + FScanStart;
  FScanStart = FPos;
  FScanStartLineNo = FLineNo;
  FScanStartLineStart = FLineStart;
  if (FStream) DecreaseBlockParameters();
  FPendingStart = FTokenStart = -1;
  FTokenLength = 0;

  char ch;
  for (;;) {
    if (FPos > FTextEnd) {
      // Nothing but skipped comments before the end: an empty token.
      FTokenStart = -1;
      FTokenLength = 0;
      return tokEnd;
    }
    ch = GetChar(FPos);
    FTokenStart = -1;
    FTokenLength = 0;
    FPendingStart = FPos;
    int start = FPos;
    while (IsBlankChar(ch)) {
      if (ch == 10 || ch == 13)
        SkipLineBreak();
      else
        ++FPos;
      ch = GetChar(FPos);
    }
    if (FPos > start)
      AddToLexemArray(start, FPos - start);
    else
      FPendingStart = -1;
    // Blanks are reported before the end test, so trailing blanks come out as a token of their own
    // when SkipBlanks is off.
    if (!SkipBlanks && FTokenLength > 0) return tokBlank;
    if (FPos > FTextEnd) return tokEnd;

    FTokenStart = -1;
    FTokenLength = 0;
    bool comment = false;
    start = FPos;
    const int special = SpecialCommentLength(FPos);
    if (special > 0) {
      comment = true;
      // The length comes from a virtual-style hook, so the sum is done in 64 bits and held to one
      // past the end.
      FPos = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(FPos) + special, FTextEnd + 1LL));
    } else if (!LineCommentsOff && IsInlineComment(ch, FPos)) {
      comment = true;
      while (FPos <= FTextEnd && ch != 10 && ch != 13) {
        ++FPos;
        ch = GetChar(FPos);
      }
    } else if (!BlockCommentBegin.empty() &&
               static_cast<int64_t>(FPos) + static_cast<int64_t>(BlockCommentBegin.size()) - 1 <=
                   FTextEnd) {
      bool match = true;
      for (size_t i = 0; i < BlockCommentBegin.size() && match; ++i)
        match = GetChar(FPos + static_cast<int>(i)) == BlockCommentBegin[i];
      if (match) {
        comment = true;
        const int endLen = static_cast<int>(BlockCommentEnd.size());
        while (FPos <= FTextEnd) {
          char c = GetChar(FPos);
          if (c == 10 || c == 13) {
            SkipLineBreak();
            continue;
          }
          bool closes = endLen > 0 && static_cast<int64_t>(FPos) + endLen - 1 <= FTextEnd;
          for (int i = 0; i < endLen && closes; ++i)
            closes = GetChar(FPos + i) == BlockCommentEnd[static_cast<size_t>(i)];
          if (closes) {
            FPos += endLen;
            break;
          }
          ++FPos;
        }
      }
    }
    if (comment) {
      AddToLexemArray(start, FPos - start);
      if (!SkipComments) return tokComment;
      // Starts the loop again, since blanks or another comment may follow.
      continue;
    }
    break;
  }

  FTokenStart = -1;
  FTokenLength = 0;
  const int start = FPos;

  if (IsAlpha(ch)) {
    if (AltQuoteStrings && (ch == 'q' || ch == 'Q') && IsStringQuote(GetChar(FPos + 1))) {
      char quote = GetChar(FPos + 1);
      char open = GetChar(FPos + 2);
      // A bracket closes with its counterpart, and any other character closes with itself.
      char close = open == '(' ? ')' : open == '<' ? '>' : open == '[' ? ']' : open == '{' ? '}' : open;
      FPos += 3;
      if (FPos > FTextEnd + 1) FPos = FTextEnd + 1;
      bool afterClose = false;
      while (FPos <= FTextEnd) {
        // The string ends where the closing character is directly followed by the quote; a quote
        // elsewhere is content. For q'[it's]' the inner quote follows a t and is kept, giving
        // it's.
        char c = GetChar(FPos);
        if (c == quote && afterClose) {
          ++FPos;
          break;
        }
        afterClose = c == close;
        if (c == 10 || c == 13)
          SkipLineBreak();
        else
          ++FPos;
      }
      int len = FPos - start;
      if (KeepQuotes)
        AddToLexemArray(start, len);
      else if (len > 5)
        AddToLexemArray(start + 3, len - 5);
      return tokString;
    }
    const bool seek = !FSoughtWord.empty();
    // When ToLexem looks for a word, it is compared while the token is read, which saves copying
    // each token's text. The lengths must agree as well, so a mere prefix does not count.
    bool same = seek;
    size_t n = 0;
    for (;;) {
      if (seek && same) same = n < FSoughtWord.size() && UpChar(ch) == FSoughtWord[n];
      ++n;
      ++FPos;
      ch = GetChar(FPos);
      if (!(IsAlpha(ch) || IsNumber(ch) || ch == '$') || FPos > FTextEnd) break;
    }
    if (seek && same && n == FSoughtWord.size()) FSoughtFound = true;
    AddToLexemArray(start, FPos - start);
    return tokIdent;
  }

  if (IsNumber(ch)) {
    const bool seek = !FSoughtWord.empty();
    bool same = seek;
    size_t n = 0;
    while (FPos <= FTextEnd && IsNumber(ch)) {
      if (seek && same) same = n < FSoughtWord.size() && ch == FSoughtWord[n];
      ++n;
      ++FPos;
      ch = GetChar(FPos);
    }
    if (seek && same && n == FSoughtWord.size()) FSoughtFound = true;
    // The separator belongs to the number just when a digit follows. With a point, "12.5" is one
    // token, while "12.a" gives 12 and then the point.
    if (ch == DecimalSeparator && FPos < FTextEnd && IsNumber(GetChar(FPos + 1))) {
      ++FPos;
      while (FPos <= FTextEnd && IsNumber(GetChar(FPos))) ++FPos;
    }
    AddToLexemArray(start, FPos - start);
    return tokNumber;
  }

  if (!IsSymbol(ch)) RaiseUnknownSymbol(ch);

  if (IsStringQuote(ch)) {
    ++FPos;
    ToRightQuote(ch);
    const bool closed = FPos <= FTextEnd;
    // For 'abc' starting at 1, FPos stops at 5. With KeepQuotes the token has 5 - 1 + 1 = 5
    // characters; without it, 3 characters from position 2. An empty string leaves the length at 0
    // but is still a tokString.
    if (KeepQuotes)
      AddToLexemArray(start, FPos - start + (closed ? 1 : 0));
    else if (FPos - start - 1 > 0)
      AddToLexemArray(start + 1, FPos - start - 1);
    if (closed) ++FPos;
    return tokString;
  }

  if (IsIdentQuote(ch)) {
    ++FPos;
    ToRightQuote(ch);
    const bool closed = FPos <= FTextEnd;
    if (closed) ++FPos;
    // The quotes stay in the token whatever KeepQuotes says. This also keeps a quoted name from
    // matching a keyword in GetNextToken.
    AddToLexemArray(start, FPos - start);
    return tokIdent;
  }

  // Reached just when IsAlpha rejects the dollar sign, since words are tested earlier. A digit
  // after it, as in $1, is not the start of a string.
  if (DollarQuoteStrings && ch == '$' && FPos < FTextEnd && !IsNumber(GetChar(FPos + 1))) {
    ++FPos;
    const int tagStart = FPos;
    ToRightQuote('$');
    AnsiString tag = CopyText(tagStart, FPos - tagStart);
    if (FPos > FTextEnd) {  // no second "$": the rest is the token
      if (KeepQuotes) AddToLexemArray(start, FPos - start);
      else if (FPos - tagStart > 0) AddToLexemArray(tagStart, FPos - tagStart);
      return tokString;
    }
    ++FPos;  // the "$" after the tag
    // For $$abc$$ the tag is empty, the content starts at 3, and the dollars at 6 and 7 close it,
    // leaving abc.
    const int contentStart = FPos;
    int closeStart = -1;
    for (;;) {
      ToRightQuote('$');
      if (FPos > FTextEnd) break;
      const int dollar = FPos;
      ++FPos;
      const int candStart = FPos;
      ToRightQuote('$');
      if (FPos > FTextEnd) break;
      // On a mismatch FPos stays on the second dollar, which then serves as the possible start of
      // the closing tag.
      if (CopyText(candStart, FPos - candStart) == tag) {
        closeStart = dollar;
        break;
      }
    }
    if (closeStart >= 0) {
      ++FPos;  // the final "$"
      if (KeepQuotes)
        AddToLexemArray(start, FPos - start);
      else if (closeStart > contentStart)
        AddToLexemArray(contentStart, closeStart - contentStart);
    } else {
      if (KeepQuotes)
        AddToLexemArray(start, FPos - start);
      else if (FPos > contentStart)
        AddToLexemArray(contentStart, FPos - contentStart);
    }
    return tokString;
  }

  // Symbol: the longest key of the symbol list wins.
  int code = tokSymbol;
  // A symbol that is not in the list is a token of one character with the code tokSymbol.
  int end = start + 1;
  const int maxLength = SymbolLexems ? SymbolLexems->MaxLength() : 1;
  int len = 0;
  do {
    ++FPos;
    ++len;
    int index = FindLexemIndex(start, len, SymbolLexems);
    // Each longer match replaces the shorter one. With < and <> in a list, the text <> gives one
    // token, while <* falls back to < and leaves the star for the next call.
    if (index >= 0) {
      code = SymbolLexems->GetValue(index);
      FScanKey = SymbolLexems->GetKey(index);
      end = FPos;
    }
  } while (len < maxLength && FPos <= FTextEnd && IsSymbol(GetChar(FPos)));
  FPos = end;
  AddToLexemArray(start, end - start);
  if (!FSoughtWord.empty()) {
    // An unlisted symbol has no key, so its character is read from the source for the comparison.
    if (code == tokSymbol) {
      if (FSoughtWord.size() == 1 && FSoughtWord[0] == UpChar(GetChar(start))) FSoughtFound = true;
    } else if (FSoughtWord == FScanKey) {
      FSoughtFound = true;
    }
  }
  return code;
}

int TParser::GetNextToken() {
  FTokenCode = InternalGetNext();
  // Codes from 1 up come from the symbol list, whose key is the text; lower ones are token classes
  // whose text must be copied from the source.
  if (FTokenCode < 1) {
    if (FTokenLength > 0) {
      NXPARSER_ASSERT(FTokenStart >= 0);
      FTokenText = CopyText(FTokenStart, FTokenLength);
    } else {
      FTokenText.clear();
    }
  } else {
    FTokenText = FScanKey;
    NXPARSER_ASSERT(!FTokenText.empty());
  }
  // Just plain identifiers are looked up, so a word inside a string stays text. With
  // UpperCaseKeywords, select is returned as SELECT, while other identifiers keep their case.
  if (!KeywordsOff && FTokenCode == tokIdent && KeywordLexems) {
    int index = FindLexemIndex(FTokenStart, FTokenLength, KeywordLexems);
    if (index >= 0) {
      FTokenCode = KeywordLexems->GetValue(index);
      NXPARSER_ASSERT(FTokenCode >= 1);
      if (UpperCaseKeywords) FTokenText = UpperAscii(FTokenText);
    }
  }
  return FTokenCode;
}

int TParser::GetNext(AnsiString& lexem) {
  int code = GetNextToken();
  lexem = FTokenText;
  return code;
}

// Returns to where the last scan began, including skipped blanks and comments, so the next call
// reads the same token again. It goes back one token at most, and FTokenCode and FTokenText keep
// their values.
void TParser::Back() {
  FPos = FScanStart;
  FLineNo = FScanStartLineNo;
  FLineStart = FScanStartLineStart;
}

void TParser::SetPos(int64_t offset) {
  NXPARSER_ASSERT(FStream == nullptr);
  // The offset counts from 0 and FPos from 1, so 0 becomes 1. Values outside the text are held
  // between the first character and one past the last.
  FPos = static_cast<int>(std::clamp<int64_t>(offset + 1, 1, static_cast<int64_t>(FTextEnd) + 1));
  FScanStart = FPos;
}

int TParser::ToLexem(int code, bool countDepth) {
  int depth = 0;
  for (;;) {
    int c = GetNextToken();
    if (c == tokEnd) return c;
    // The match is tested before the depth changes, so a search for the right parenthesis finds
    // the one closing the current level: from behind the first parenthesis of "(a (b) c)" it stops
    // at the last one.
    if (c == code && (!countDepth || depth == 0)) return c;
    if (countDepth) {
      if (c == lxLeftParen)
        ++depth;
      else if (c == lxRightParen)
        --depth;
    }
  }
}

int TParser::ToLexem(std::initializer_list<int> codes, bool stopAtUnbalanced) {
  return ToLexem(std::vector<int>(codes), stopAtUnbalanced);
}

// Finds any of the codes outside parentheses, so an ORDER in a subquery is passed over.
// Parentheses just steer the depth and are not matched themselves. With stopAtUnbalanced, the
// parenthesis that closes the surrounding level ends the search and is returned.
int TParser::ToLexem(const std::vector<int>& codes, bool stopAtUnbalanced) {
  int depth = 0;
  for (;;) {
    int c = GetNextToken();
    if (c == lxLeftParen) {
      ++depth;
    } else if (c == lxRightParen) {
      --depth;
      if (stopAtUnbalanced && depth < 0) return c;
    } else if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) {
      return c;
    }
    if (c == tokEnd) return tokEnd;
  }
}

// Looks for a whole word or symbol without regard to case and stops just behind it. It uses the
// scanner directly, so FTokenText and FTokenCode are not updated. Strings, quoted names and
// comments do not match, and an empty word gives false.
bool TParser::ToLexem(const AnsiString& word) {
  FSoughtWord = UpperAscii(word);
  FSoughtFound = false;
  bool found = false;
  try {
    if (!FSoughtWord.empty()) {
      int code;
      do {
        code = InternalGetNext();
      } while (code != tokEnd && !FSoughtFound);
      found = FSoughtFound;
    }
  } catch (...) {
    // The sought word must be cleared on an exception too, or later scans would go on comparing
    // tokens with it.
    FSoughtWord.clear();
    FSoughtFound = false;
    throw;
  }
  FSoughtWord.clear();
  FSoughtFound = false;
  return found;
}

// ---------------------------------------------------------------- TSQLParser

namespace {
std::unique_ptr<TSQLParser> CreateSQLParser(const AnsiString& text) {
  return std::make_unique<TSQLParser>(text);
}
std::unique_ptr<TParser> CreateSQLParserText(const AnsiString& text) {
  return std::make_unique<TSQLParser>(text);
}
std::unique_ptr<TParser> CreateSQLParserStream(TStream* stream, int64_t count,
                                               const Encoding* encoding) {
  return std::make_unique<TSQLParser>(stream, count, encoding);
}
// Two class records exist because the first creates a TSQLParser from text, while the second fits
// the general parser interface and also accepts a stream.
const TSQLParserClassRec kSQLParserClass{"TSQLParser", &CreateSQLParser};
const TParserClassRec kSQLParserParserClass{"TSQLParser", &CreateSQLParserText,
                                            &CreateSQLParserStream};
}  // namespace

TSQLParserClass TSQLParser::ClassInfo() { return &kSQLParserClass; }
TParserClass TSQLParser::ParserClassInfo() { return &kSQLParserParserClass; }

// The base constructor has already run the base InitParser; this call adds the SQL settings.
TSQLParser::TSQLParser(const AnsiString& text) : TParser(text) { InitParser(); }

TSQLParser::TSQLParser(TStream* stream, int64_t count, const Encoding* encoding)
    : TParser(stream, count, encoding) {
  InitParser();
}

void TSQLParser::InitParser() {
  // The base must come first, as it would otherwise overwrite the SQL lists.
  TParser::InitParser();
  KeywordLexems = RequireList(SQLKeywordLexems());
  SymbolLexems = RequireList(SQLSymbolLexems());
  ClauseLexems = SQLClauses();
  // Numbers in SQL use a point whatever the local format settings say.
  DecimalSeparator = '.';
}

// The scanner tests letters before symbols, so both characters can start a name here as well as
// continue one.
bool TSQLParser::IsAlpha(char ch) const { return TParser::IsAlpha(ch) || ch == '#' || ch == '$'; }

// Here double quotes enclose names and single quotes strings, whereas the base treats both as
// string quotes.
bool TSQLParser::IsStringQuote(char ch) const { return ch == '\''; }

bool TSQLParser::IsIdentQuote(char ch) const { return ch == '"'; }

bool TSQLParser::IsInlineComment(char ch, int pos) {
  return ch == '-' && pos + 1 <= FTextEnd && GetChar(pos + 1) == '-';
}

bool TSQLParser::IsJoinLexem(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT ||
         code == lxOUTER || code == lxRIGHT;
}

bool TSQLParser::IsMacroAllowed(int code) const { return code != tokString; }

bool TSQLParser::IsSelectModifier(int code) const { return code == lxALL || code == lxDISTINCT; }

bool TSQLParser::IsNumericMacroNameAllowed() const { return false; }

// Compares exactly, so callers must pass the name in upper case.
bool TSQLParser::IsFunctionOrConst(const AnsiString& name) const { return name == "NULL"; }

bool TSQLParser::IsQuasiColumn(const AnsiString&) const { return false; }

bool TSQLParser::IsClauseLexem(int code) const {
  return ClauseLexems && ClauseLexems->IndexOf(code) >= 0;
}

// Gives -1, 0 or 1 by position in the clause list and -2 if a code is not in it. WHERE is at 0 and
// ORDER at 6, so comparing them gives -1. Callers must test for -1 itself, as a test for below
// zero would also accept -2.
int TSQLParser::CompareClauseLexems(int a, int b) const {
  if (!ClauseLexems) return -2;
  int ia = ClauseLexems->IndexOf(a);
  int ib = ClauseLexems->IndexOf(b);
  if (ia < 0 || ib < 0) return -2;
  if (ia > ib) return 1;
  if (ia < ib) return -1;
  return 0;
}

}  // namespace ombrix
