// The table-driven lexer under every text the provider takes apart (SQL,
// connection strings, filter expressions), its SQL dialect, the process-wide
// lexeme tables and the routines that find and rewrite the FROM, WHERE and
// ORDER BY parts of a SELECT.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/CLRClasses.h"
#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"

namespace ombrix {

// Token classes; positive codes are lexeme codes of a lexeme list.
constexpr int tokEnd = 0;
constexpr int tokSymbol = -102;
constexpr int tokIdent = -103;
constexpr int tokNumber = -105;
constexpr int tokString = -106;
constexpr int tokBlank = -107;
constexpr int tokComment = -108;

// Common symbol codes used by every dialect.
constexpr int lxLeftParen = 8;
constexpr int lxRightParen = 9;
constexpr int lxComma = 12;
constexpr int lxPoint = 14;
constexpr int lxSemicolon = 17;
constexpr int lxEqual = 19;

// SQL keyword codes of the dialect tables.
constexpr int lxALL = 100, lxAND = 101, lxAS = 102, lxBEGIN = 103, lxBY = 104,
              lxCASE = 105, lxCOMMIT = 106, lxDELETE = 108, lxDESC = 109,
              lxDISTINCT = 110, lxELSE = 111, lxEND = 112, lxEXECUTE = 113,
              lxFETCH = 114, lxFOR = 115, lxFROM = 116, lxFULL = 117,
              lxGROUP = 118, lxHAVING = 119, lxINNER = 120, lxINSERT = 121,
              lxINTO = 123, lxIS = 124, lxJOIN = 125,
              lxLEFT = 126, lxLIMIT = 127, lxLOCK = 128, lxMINUS = 129,
              lxNOT = 130, lxOFFSET = 131, lxON = 132, lxOR = 134,
              lxORDER = 135, lxOUTER = 137, lxRELEASE = 142,
              lxRETURNING = 143, lxRIGHT = 144, lxROLLBACK = 145,
              lxSAVEPOINT = 146, lxSELECT = 147, lxSET = 148, lxTHEN = 149,
              lxTO = 150, lxTRANSACTION = 151, lxUNION = 152, lxUPDATE = 153,
              lxWHEN = 154, lxWHERE = 155, lxWITH = 156, lxVALUES = 157,
              lxCONFLICT = 161;

// Size of one block read from a stream.
constexpr int ParserBlockSize = 65536;

// A list of (key, code) lexemes. Keys are kept upper-case; a list the lexer
// searches must be sorted. Lookups go through a per-length index built on
// first use and dropped on every change.
class TLexemList : public TIntValueStringList {
public:
  TLexemList();
  TLexemList(std::initializer_list<std::pair<const char*, int>> items);
  ~TLexemList() override;

  // Adds the key upper-cased (see TIntValueStringList::Add).
  int32_t Add(const AnsiString& key, int32_t value);

  // Length of the longest key (builds the index).
  int MaxLength() const;
  // Item position of the key equal to the upper-cased text, -1 when none.
  int FindLexem(const char* text, int length) const;

protected:
  void ListChanged() override;

private:
  struct TLengthIndex {
    std::vector<std::vector<int>> Entries;  // entry k: items of key length k
    int MaxLength = 0;
  };
  const TLengthIndex* GetIndex() const;
  void FreeIndexes();

  mutable std::mutex FIndexLock;
  mutable std::atomic<TLengthIndex*> FLengthIndex{nullptr};
};

// An ordered list of clause codes: the order in which clauses may follow
// each other in a statement.
class TClauseList {
public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int> codes) : FItems(codes) {}
  int Get(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void Put(int index, int code) { FItems.at(static_cast<size_t>(index)) = code; }
  int Add(int code) { FItems.push_back(code); return static_cast<int>(FItems.size()) - 1; }
  int IndexOf(int code) const;
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  std::vector<int> FItems;
};

class TParser;
class TSQLParser;

// Class references: one static record per concrete lexer class, so that code
// can create "a lexer of this dialect" over a text.
struct TParserClassRec {
  const char* ClassName;
  std::unique_ptr<TParser> (*CreateText)(const AnsiString& text);
  std::unique_ptr<TParser> (*CreateStream)(TStream* stream, int64_t count,
                                           const Encoding* encoding);
};
using TParserClass = const TParserClassRec*;

struct TSQLParserClassRec {
  const char* ClassName;
  std::unique_ptr<TSQLParser> (*Create)(const AnsiString& text);
};
using TSQLParserClass = const TSQLParserClassRec*;

// The table-driven lexer. Positions are 1-based character positions in the
// retained text; a position past TextEnd reads as character 0.
//
// Every constructor of a derived class that overrides InitParser calls
// InitParser() in its body, so that each level sets up its own lists after
// its base (a C++ constructor cannot dispatch to the derived level).
class TParser {
public:
  explicit TParser(const AnsiString& text);
  TParser(TStream* stream, const Encoding* encoding);
  TParser(TStream* stream, int64_t count, const Encoding* encoding);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  static TParserClass ClassInfo();

  // Options, set by the creator after construction.
  bool SkipBlanks = true;
  bool SkipComments = false;
  bool LineCommentsOff = false;
  bool UpperCaseKeywords = true;
  bool KeepQuotes = false;
  bool CountLinesInQuotes = false;
  char DecimalSeparator = '.';
  bool AltQuoteStrings = false;
  bool DollarQuoteStrings = false;
  bool KeywordsOff = false;
  AnsiString BlockCommentBegin;
  AnsiString BlockCommentEnd;
  // The lists in use (not owned).
  const TLexemList* SymbolLexems = nullptr;
  const TLexemList* KeywordLexems = nullptr;

  virtual void InitParser();
  virtual void ToBegin();
  void SetText(const AnsiString& text);
  TStream* GetStream() const { return FStream; }

  // The next token: its code, and its text in lexem.
  virtual int GetNext(AnsiString& lexem);
  int GetNextToken();
  // Scans one token without keyword lookup and without building its text.
  int InternalGetNext();
  // Steps back to the start of the last scan (one step only).
  void Back();
  // Moves the read position of a text source to a 0-based offset (clamped
  // to the end of the text); the next scan starts there. Line counting does
  // not follow the move.
  void SetPos(int64_t offset);

  int ToLexem(int code, bool countDepth = false);
  int ToLexem(std::initializer_list<int> codes, bool stopAtUnbalanced = false);
  int ToLexem(const std::vector<int>& codes, bool stopAtUnbalanced = false);
  bool ToLexem(const AnsiString& word);

  int GetTokenCode() const { return FTokenCode; }
  const AnsiString& GetTokenText() const { return FTokenText; }

  // Whole-source offsets from 0, lines and columns from 0.
  int64_t CurrPos() const { return FDiscardedLength + FPos - 1; }
  int64_t PrevPos() const { return FDiscardedLength + FScanStart - 1; }
  int64_t PrevPrevPos() const { return FPrevScanStart - 1; }
  int64_t CurrLine() const { return FLineNo; }
  int64_t PrevLine() const { return FScanStartLineNo; }
  int CurrCol() const { return FPos - FLineStart; }
  int PrevCol() const { return FScanStart - FScanStartLineStart; }

  // Character classes (8-bit characters).
  virtual bool IsSymbol(char ch) const;
  virtual bool IsAlpha(char ch) const;
  virtual bool IsNumber(char ch) const;
  virtual bool IsStringQuote(char ch) const;
  virtual bool IsIdentQuote(char ch) const;
  virtual bool IsInlineComment(char ch, int pos);
  // Length of a comment token of the dialect's own kind that starts at pos
  // (0 when none starts there). Asked at each token start, before line and
  // block comments; the base knows none.
  virtual int SpecialCommentLength(int pos);

  static bool IsSymbolCode(int code) { return code >= 1 && code <= 28; }
  AnsiString GetSymbolByCode(int code) const;

  // Text access used by derived lexers.
  char GetChar(int pos);
  AnsiString CopyText(int start, int length);
  void ReadNextBlock();
  char GetStoredChar(int pos) const;

  int GetPos() const { return FPos; }
  int GetTextEnd() const { return FTextEnd; }
  const AnsiString& GetText() const { return FText; }

protected:
  virtual void ToRightQuoteP(char quote);
  virtual void ToRightQuote(char quote);

  void AddToLexemArray(int start, int length);
  int FindLexemIndex(int start, int length, const TLexemList* list);
  int64_t GetCharSize(int64_t bytes) const;
  void DecreaseBlockParameters();
  // Advances over one line break at FPos (CR LF counts once).
  void SkipLineBreak();
  [[noreturn]] void RaiseUnknownSymbol(char ch) const;

  int FScanStart = 1;
  int64_t FPrevScanStart = 1;
  int64_t FLineNo = 0;
  int64_t FScanStartLineNo = 0;
  int FLineStart = 1;
  int FScanStartLineStart = 1;
  int FPendingStart = -1;
  int FTokenStart = -1;
  int FTokenLength = 0;
  int FTokenCode = tokBlank;
  AnsiString FTokenText;
  AnsiString FScanKey;  // the list key of the last lexem token scanned

  const Encoding* FEncoding = nullptr;
  TStream* FStream = nullptr;
  int64_t FStreamStart = 0;
  int64_t FStreamCount = 0;
  int64_t FStreamRead = 0;  // bytes read from the stream so far
  std::deque<AnsiString> FStoredBlocks;
  int64_t FStoredLength = 0;

  AnsiString FText;
  int FBlockStart = 1;
  int FBlockLength = 0;
  std::vector<uint8_t> FReadBuffer;

  int FTextEnd = 0;
  int FPos = 1;
  int64_t FTotalLength = 0;
  int64_t FDiscardedLength = 0;

  AnsiString FSoughtWord;
  bool FSoughtFound = false;
};

// The SQL dialect of the lexer.
class TSQLParser : public TParser {
public:
  explicit TSQLParser(const AnsiString& text);
  TSQLParser(TStream* stream, int64_t count, const Encoding* encoding);

  static TSQLParserClass ClassInfo();
  static TParserClass ParserClassInfo();

  const TClauseList* ClauseLexems = nullptr;

  void InitParser() override;
  bool IsAlpha(char ch) const override;
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
  bool IsInlineComment(char ch, int pos) override;

  virtual bool IsJoinLexem(int code) const;
  virtual bool IsMacroAllowed(int code) const;
  virtual bool IsSelectModifier(int code) const;
  virtual bool IsNumericMacroNameAllowed() const;
  virtual bool IsFunctionOrConst(const AnsiString& name) const;
  virtual bool IsQuasiColumn(const AnsiString& name) const;

  bool IsClauseLexem(int code) const;
  int CompareClauseLexems(int a, int b) const;
};

// The process-wide tables; built by InitNXParser, freed by FiniNXParser.
void InitNXParser();
void FiniNXParser();
const TLexemList* CommonSymbolLexems();
const TLexemList* CommonKeywordLexems();
const TLexemList* SQLSymbolLexems();
const TLexemList* SQLKeywordLexems();
const TClauseList* SQLClauses();

// Clause routines over the outermost SELECT of a statement. Positions are
// 1-based character indexes in the text.
AnsiString _GetFrom(const AnsiString& SQL, TSQLParserClass parserClass,
                    bool omitComments, const AnsiString& macroChar);
AnsiString _GetWhere(const AnsiString& SQL, TSQLParserClass parserClass,
                     bool omitComments, const AnsiString& macroChar);
AnsiString _GetClause(const AnsiString& SQL, TSQLParserClass parserClass,
                      bool omitComments, int clause, const AnsiString& macroChar);
AnsiString _GetOrderBy(const AnsiString& SQL, TSQLParserClass parserClass);
void _FindWherePosition(const AnsiString& SQL, AnsiString& condition,
                        TSQLParserClass parserClass, bool omitComments,
                        const AnsiString& macroChar, int& startPos, int& endPos);
AnsiString _AddWhere(const AnsiString& SQL, const AnsiString& condition,
                     TSQLParserClass parserClass, bool omitComments,
                     const AnsiString& macroChar);
AnsiString _ReplaceWhere(const AnsiString& SQL, const AnsiString& condition,
                         TSQLParserClass parserClass, bool omitComments,
                         const AnsiString& macroChar);
AnsiString _SetWhere(const AnsiString& SQL, const AnsiString& condition,
                     TSQLParserClass parserClass, bool omitComments);
AnsiString _SetOrderBy(const AnsiString& SQL, const AnsiString& orderBy,
                       TSQLParserClass parserClass);

}  // namespace ombrix
