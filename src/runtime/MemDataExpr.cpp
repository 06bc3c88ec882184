// Filter and constraint expressions: the recursive-descent parser that turns
// an expression text into a node tree, and the condition classes.
#include "runtime/MemDataExpr.h"

#include <atomic>
#include <cctype>

#include "runtime/MemDataStore.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"

namespace ombrix {

namespace {

// Turns the text of a filter or constraint into a tree of TExpressionNode by recursive descent.
// CreateExpression gets a lexer from the installed factory, reads one token ahead into FCode and
// FLexeme, and calls OrExpr, from which each level calls the next tighter one down to Argument. A
// parse method starts with its first token already current and leaves the first token it did not
// use in FCode. Nodes are threaded on a list the condition owns, so a throw can abandon a parse at
// any depth. The condition classes differ in the error they raise and, for field constraints, in
// how a name is looked up.
std::atomic<TFilterLexerFactory> GFilterLexerFactory{nullptr};

// Control characters count as blank too, and so does an empty text. The cast matters where char is
// signed: bytes from 0x80 up would be negative and pass for blanks.
bool IsBlankText(const AnsiString& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Folds single bytes, so the lengths must match. The casts are needed because toupper is undefined
// for negative values other than EOF.
bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Keeps the first quote of a pair and skips the second: it''s becomes it's, and four quotes in a
// row become two. A single quote stays.
AnsiString CollapseQuotes(const AnsiString& s) {
  AnsiString r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    r.push_back(s[i]);
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return r;
}

// A 64-bit integer when the whole text is one, otherwise a double read with
// the given decimal separator (a text the reader refuses raises).
Variant NumberValue(const AnsiString& text, const TFormatSettings& fs) {
  int64_t i = 0;
  // Integers are tried first because a double holds them exactly only up to 2^53: 9007199254740993
  // would turn into 9007199254740992.
  if (TryStrToInt64(text, i)) return Variant(static_cast<long long>(i));
  return Variant(StrToFloat(text, fs));
}

}  // namespace

void SetFilterLexerFactory(TFilterLexerFactory factory) { GFilterLexerFactory.store(factory); }
TFilterLexerFactory GetFilterLexerFactory() { return GFilterLexerFactory.load(); }

// ---- TCondition ----

TCondition::TCondition(TData* data, const AnsiString& text) : Text(text), FData(data) {}

TCondition::~TCondition() {
  // Every node is on the allocation list, also after a failed parse.
  TCondition::FreeExpression();
}

// Without a record store no name resolves, so FieldNode then raises for any field in the text.
// Virtual, because TFieldConstraint adds its alias here.
TFieldDesc* TCondition::GetField(const AnsiString& name) { return FData ? FData->FindField(name) : nullptr; }

// The node is linked in before the caller fills it, so a throw later in the parse cannot leak it.
// The list runs from newest to oldest.
TExpressionNode* TCondition::AllocNode() {
  auto* node = new TExpressionNode;
  node->NextAlloc = FFirstAlloc;
  FFirstAlloc = node;
  return node;
}

// Walks the allocation list and not the tree, since a node shared by the two halves of a BETWEEN
// would be deleted twice. Pointers handed out by Expression() dangle afterwards.
void TCondition::FreeExpression() {
  while (FFirstAlloc) {
    TExpressionNode* next = FFirstAlloc->NextAlloc;
    delete FFirstAlloc;
    FFirstAlloc = next;
  }
  FExpression = nullptr;
}

void TCondition::CreateExpression() {
  // The old tree goes first, so a blank text or a missing lexer also ends with no expression. The
  // call is virtual: a constraint clears its alias here as well.
  FreeExpression();
  if (IsBlankText(Text)) return;
  TFilterLexerFactory factory = GetFilterLexerFactory();
  if (!factory) DataError(Utf8ToWide(SNoFilterLexer));
  std::unique_ptr<TFilterLexer> parser = factory(Text);
  // FParser only borrows the local lexer, so both ways out set it back to null before the lexer is
  // destroyed.
  FParser = parser.get();
  try {
    FParser->ToBegin();
    NextToken();
    TExpressionNode* root = OrExpr();
    // Scanning the allocation list finds a calculated field at any depth without a tree walk. Only
    // the root carries the result.
    for (TExpressionNode* n = FFirstAlloc; n; n = n->NextAlloc)
      if (n->NodeType == TExpressionType::ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind == TFieldDescKind::fdkCalculated ||
           n->FieldDesc->FieldDescKind == TFieldDescKind::fdkInternalCalc))
        root->UseCalculatedFields = true;
    // A token left over means the grammar stopped early, as at the last parenthesis of "a = 1)".
    // Without this test the rest of the text would be ignored silently.
    if (FCode != lcEnd) SyntaxError();
    FExpression = root;
  } catch (...) {
    FParser = nullptr;
    FreeExpression();
    throw;
  }
  FParser = nullptr;
}

// Callers continue as if the token had been right, so this must not return. The message comes from
// the ExpressionError of the concrete class.
void TCondition::SyntaxError() {
  ExpressionError();
  MemDataAssert(__LINE__);  // an override that returned
}

// Overwrites both FCode and FLexeme, so anything still needed from the current token must be taken
// before the call.
void TCondition::NextToken() { FCode = FParser->GetNext(FLexeme); }

TExpressionNode* TCondition::ValueNode(const Variant& value) {
  TExpressionNode* n = AllocNode();
  n->NodeType = TExpressionType::ntValue;
  n->Value = value;
  return n;
}

void TCondition::FieldNotFound(const AnsiString& name) { DataError(Utf8ToWide(Format(SFieldNotFound, {name}))); }

// Names are resolved while parsing, so an unknown one raises the field-not-found error and not the
// class's illegal-expression error. The node keeps a plain pointer to the descriptor, which has to
// outlive the tree.
TExpressionNode* TCondition::FieldNode(const AnsiString& name) {
  TFieldDesc* field = GetField(name);
  if (!field) FieldNotFound(name);
  TExpressionNode* n = AllocNode();
  n->NodeType = TExpressionType::ntField;
  n->FieldDesc = field;
  return n;
}

TExpressionType TCondition::ConvertCodeToExpressionType(int code) {
  switch (code) {
    case lcEqual: return TExpressionType::ntEqual;
    case lcMore: return TExpressionType::ntMore;
    case lcLess: return TExpressionType::ntLess;
    case lcMoreEqual: return TExpressionType::ntMoreEqual;
    case lcLessEqual: return TExpressionType::ntLessEqual;
    case lcNoEqual: return TExpressionType::ntNoEqual;
    case lcAND: return TExpressionType::ntAnd;
    case lcOR: return TExpressionType::ntOr;
    case lcNOT: return TExpressionType::ntNot;
    case lcLIKE: return TExpressionType::ntLike;
    case lcIN: return TExpressionType::ntIn;
    case lcBETWEEN: return TExpressionType::ntBetween;
    case lcPlus: return TExpressionType::ntPlus;
    case lcMinus: return TExpressionType::ntMinus;
    case lcMul: return TExpressionType::ntMul;
    case lcDiv: return TExpressionType::ntDiv;
    case lcTRUE: return TExpressionType::ntTrue;
    case lcFALSE: return TExpressionType::ntFalse;
    default: return ConvertFunctionCodeToExpressionType(code);
  }
}

// Argument takes ntUnknown to mean "not a function", so a new function code must be mapped here
// before the parser accepts it.
TExpressionType TCondition::ConvertFunctionCodeToExpressionType(int code) {
  switch (code) {
    case lcLOWER: return TExpressionType::ntLower;
    case lcUPPER: return TExpressionType::ntUpper;
    case lcYEAR: return TExpressionType::ntYear;
    case lcMONTH: return TExpressionType::ntMonth;
    case lcDAY: return TExpressionType::ntDay;
    case lcHOUR: return TExpressionType::ntHour;
    case lcMINUTE: return TExpressionType::ntMinute;
    case lcSECOND: return TExpressionType::ntSecond;
    case lcDATE: return TExpressionType::ntDate;
    case lcTIME: return TExpressionType::ntTime;
    case lcTRIM: return TExpressionType::ntTrim;
    case lcTRIMLEFT: return TExpressionType::ntTrimLeft;
    case lcTRIMRIGHT: return TExpressionType::ntTrimRight;
    default: return TExpressionType::ntUnknown;
  }
}

// Builds to the left: a OR b OR c becomes (a OR b) OR c. Operands come from AndExpr, so a OR b AND
// c groups as a OR (b AND c).
TExpressionNode* TCondition::OrExpr() {
  TExpressionNode* left = AndExpr();
  while (FCode == lcOR) {
    NextToken();
    TExpressionNode* n = AllocNode();
    n->NodeType = TExpressionType::ntOr;
    n->LeftOperand = left;
    n->RightOperand = AndExpr();
    left = n;
  }
  return left;
}

TExpressionNode* TCondition::AndExpr() {
  TExpressionNode* left = CompareExpr();
  while (FCode == lcAND) {
    NextToken();
    TExpressionNode* n = AllocNode();
    n->NodeType = TExpressionType::ntAnd;
    n->LeftOperand = left;
    n->RightOperand = CompareExpr();
    left = n;
  }
  return left;
}

// Takes at most one comparison: in a = b = c the second = is left over and CreateExpression
// rejects it. With no operator the operand itself is returned, which lets a parenthesised
// condition stand alone.
TExpressionNode* TCondition::CompareExpr() {
  TExpressionNode* left = MathExpr();
  auto binary = [this, left](TExpressionType kind, TExpressionNode* right) {
    TExpressionNode* n = AllocNode();
    n->NodeType = kind;
    n->LeftOperand = left;
    n->RightOperand = right;
    return n;
  };
  switch (FCode) {
    case lcEqual:
    case lcMore:
    case lcLess:
    case lcMoreEqual:
    case lcLessEqual:
    case lcNoEqual: {
      // The kind is read before NextToken replaces FCode.
      const TExpressionType kind = ConvertCodeToExpressionType(FCode);
      NextToken();
      return binary(kind, MathExpr());
    }
    // IS NULL becomes an ntEqual node and IS NOT NULL an ntNoEqual node, each with a Null value on
    // the right, so both share the node types of = and <>.
    case lcIS: {
      NextToken();
      TExpressionType kind = TExpressionType::ntEqual;
      if (FCode == lcNOT) {
        kind = TExpressionType::ntNoEqual;
        NextToken();
      }
      if (FCode != lcNULL) SyntaxError();
      return binary(kind, Argument());
    }
    case lcLIKE:
      NextToken();
      return binary(TExpressionType::ntLike, MathExpr());
    case lcIN:
      NextToken();
      if (FCode != lcLeftParen) SyntaxError();
      // Recoding the parenthesis sends Argument to InExpr; as lcLeftParen it would be parsed as a
      // nested expression and fail at the first comma.
      FCode = lcInList;
      return binary(TExpressionType::ntIn, Argument());
    case lcBETWEEN:
      NextToken();
      return BetweenExpr(left, TExpressionType::ntBetween);
    // This NOT follows an operand, as in x NOT LIKE y. A NOT in front of an operand is handled in
    // Argument.
    case lcNOT:
      NextToken();
      switch (FCode) {
        case lcLIKE:
          NextToken();
          return binary(TExpressionType::ntNotLike, MathExpr());
        case lcIN:
          NextToken();
          if (FCode != lcLeftParen) SyntaxError();
          FCode = lcInList;
          return binary(TExpressionType::ntNotIn, Argument());
        case lcBETWEEN:
          NextToken();
          if (FCode != lcMinus && FCode != lcNumber && FCode != lcString) SyntaxError();
          return BetweenExpr(left, TExpressionType::ntNotBetween);
        default:
          // SyntaxError never returns, so control does not fall into the outer default.
          SyntaxError();
      }
    default:
      return left;
  }
}

// Rewrites the range as two comparisons: x BETWEEN 1 AND 5 becomes (x >= 1) AND (x <= 5), and NOT
// BETWEEN becomes (x < 1) OR (x > 5). Both comparisons point to the same left node.
TExpressionNode* TCondition::BetweenExpr(TExpressionNode* left, TExpressionType kind) {
  TExpressionNode* low = MathExpr();
  // MathExpr does not consume AND, so the one inside the range is still current here. An AND after
  // the high bound goes back to AndExpr as an ordinary conjunction.
  if (FCode != lcAND) SyntaxError();
  NextToken();
  if (FCode != lcMinus && FCode != lcNumber && FCode != lcString) SyntaxError();
  TExpressionNode* high = MathExpr();
  const bool between = kind == TExpressionType::ntBetween;
  TExpressionNode* lowCmp = AllocNode();
  lowCmp->NodeType = between ? TExpressionType::ntMoreEqual : TExpressionType::ntLess;
  lowCmp->LeftOperand = left;
  lowCmp->RightOperand = low;
  TExpressionNode* highCmp = AllocNode();
  highCmp->NodeType = between ? TExpressionType::ntLessEqual : TExpressionType::ntMore;
  highCmp->LeftOperand = left;
  highCmp->RightOperand = high;
  TExpressionNode* n = AllocNode();
  n->NodeType = between ? TExpressionType::ntAnd : TExpressionType::ntOr;
  n->LeftOperand = lowCmp;
  n->RightOperand = highCmp;
  return n;
}

// Groups to the left, which matters for minus: 10 - 4 - 3 is (10 - 4) - 3 = 3, not 9.
TExpressionNode* TCondition::MathExpr() {
  TExpressionNode* left = TermExpr();
  while (FCode == lcPlus || FCode == lcMinus) {
    const TExpressionType kind = ConvertCodeToExpressionType(FCode);
    NextToken();
    TExpressionNode* n = AllocNode();
    n->NodeType = kind;
    n->LeftOperand = left;
    n->RightOperand = TermExpr();
    left = n;
  }
  return left;
}

// Groups to the left as well, so 12 / 6 * 2 is (12 / 6) * 2 = 4, not 1.
TExpressionNode* TCondition::TermExpr() {
  TExpressionNode* left = Argument();
  while (FCode == lcMul || FCode == lcDiv) {
    const TExpressionType kind = ConvertCodeToExpressionType(FCode);
    NextToken();
    TExpressionNode* n = AllocNode();
    n->NodeType = kind;
    n->LeftOperand = left;
    n->RightOperand = Argument();
    left = n;
  }
  return left;
}

// Picks the operand by the current token. Each case must step past its own last token, or the
// operator loops above would see it again.
TExpressionNode* TCondition::Argument() {
  switch (FCode) {
    case lcString: {
      TExpressionNode* n = ValueNode(Variant(CollapseQuotes(FLexeme)));
      NextToken();
      return n;
    }
    case lcNumber: {
      TExpressionNode* n = ValueNode(NumberValue(FLexeme, FormatSettings()));
      NextToken();
      return n;
    }
    case lcIdent: {
      AnsiString name = FLexeme;
      NextToken();
      // a.b.c is one name; a "." followed by anything else is dropped.
      while (FCode == lcSymbol && FLexeme == ".") {
        NextToken();
        if (FCode != lcIdent) break;
        name += '.';
        name += FLexeme;
        NextToken();
      }
      return FieldNode(name);
    }
    case lcLeftBracket: {
      AnsiString name;
      {
        const bool skip = FParser->GetSkipBlanks();
        // Blanks must arrive as lexemes inside the brackets so that they are appended to the name:
        // [Order No] gives "Order No".
        FParser->SetSkipBlanks(false);
        FParser->SetBracketMode(true);
        try {
          NextToken();
          while (FCode != lcRightBracket && FCode != lcEnd) {
            name += FLexeme;
            NextToken();
          }
        } catch (...) {
          FParser->SetSkipBlanks(skip);
          FParser->SetBracketMode(false);
          throw;
        }
        // The modes are put back before the token after the bracket is read, so that one is
        // scanned by the normal rules again.
        FParser->SetSkipBlanks(skip);
        FParser->SetBracketMode(false);
      }
      TExpressionNode* n = FieldNode(name);
      if (FCode == lcRightBracket) NextToken();
      return n;
    }
    case lcLeftParen: {
      NextToken();
      TExpressionNode* n = OrExpr();
      if (FCode != lcRightParen) SyntaxError();
      NextToken();
      return n;
    }
    // A negated operand becomes a multiplication by -1: -5 is ntMul of -1 and 5. A second minus or
    // a function name right after the sign is a syntax error.
    case lcMinus: {
      NextToken();
      if (FCode != lcIdent && FCode != lcNumber && FCode != lcLeftParen && FCode != lcPlus) SyntaxError();
      TExpressionNode* n = AllocNode();
      n->NodeType = TExpressionType::ntMul;
      n->LeftOperand = ValueNode(Variant(-1));
      n->RightOperand = Argument();
      return n;
    }
    // A plus sign leaves no node, so +5 gives the same tree as 5.
    case lcPlus:
      NextToken();
      if (FCode != lcIdent && FCode != lcNumber && FCode != lcLeftParen && FCode != lcPlus && FCode != lcMinus)
        SyntaxError();
      return Argument();
    // The operand is a single argument, so NOT binds tighter than a comparison: NOT a = 1 parses
    // as (NOT a) = 1. Negating the comparison takes NOT (a = 1).
    case lcNOT: {
      NextToken();
      TExpressionNode* n = AllocNode();
      n->NodeType = TExpressionType::ntNot;
      n->LeftOperand = Argument();
      return n;
    }
    case lcTRUE:
    case lcFALSE:
    case lcNULL: {
      TExpressionNode* n = ValueNode(FCode == lcNULL ? Variant::Null() : Variant(FCode == lcTRUE));
      NextToken();
      return n;
    }
    // The clock is read while parsing, so the tree keeps that moment until the text is parsed
    // again.
    case lcGETDATE: {
      TExpressionNode* n = ValueNode(Variant(Now()));
      NextToken();
      return n;
    }
    case lcInList:
      return InExpr();
    default:
      if (ConvertFunctionCodeToExpressionType(FCode) != TExpressionType::ntUnknown) return FunctionExpr();
      SyntaxError();
  }
}

// Returns the argument, not the function: UPPER(Name) yields the field node of Name with an
// ntUpper node as its LeftOperand. That slot is free because only an identifier or a string is let
// in, which also rules out nested functions.
TExpressionNode* TCondition::FunctionExpr() {
  const TExpressionType kind = ConvertFunctionCodeToExpressionType(FCode);
  NextToken();
  if (FCode != lcLeftParen) SyntaxError();
  NextToken();
  if (FCode != lcIdent && FCode != lcString) SyntaxError();
  TExpressionNode* arg = Argument();
  if (FCode != lcRightParen) SyntaxError();
  NextToken();
  TExpressionNode* fn = AllocNode();
  fn->NodeType = kind;
  arg->LeftOperand = fn;
  return arg;
}

// Works in two passes: the item texts are collected while the lexer runs with a changed separator,
// then converted into one variant array held by a single value node.
TExpressionNode* TCondition::InExpr() {
  TFilterLexer* parser = FParser;
  const char separator = parser->GetDecimalSeparator();
  // With '.' as the decimal mark a comma can only separate items, so (1,5) is the two items 1 and
  // 5 even where the locale writes decimals with a comma.
  parser->SetDecimalSeparator('.');
  struct TItem {
    AnsiString Text;
    int Code;
  };
  std::vector<TItem> items;
  try {
    // The parenthesis is still the current token, so the first item is already read with the
    // changed separator.
    NextToken();
    if (FCode == lcRightParen || FCode == lcEnd) SyntaxError();
    while (FCode != lcRightParen && FCode != lcEnd) {
      if (FCode == lcSymbol && FLexeme == ",") {
        NextToken();
        continue;
      }
      AnsiString text;
      // The sign is a token of its own and is joined to the number text: - and 5 become "-5".
      if (FCode == lcPlus || FCode == lcMinus) {
        text.push_back(FCode == lcMinus ? '-' : '+');
        NextToken();
      }
      if (FCode != lcNumber && FCode != lcString) SyntaxError();
      text += FLexeme;
      items.push_back({text, FCode});
      NextToken();
    }
    if (FCode != lcRightParen) SyntaxError();
    NextToken();
  } catch (...) {
    parser->SetDecimalSeparator(separator);
    throw;
  }
  parser->SetDecimalSeparator(separator);
  // The upper bound is inclusive: three items give the bounds 0 to 2.
  Variant list = VarArrayCreate({0, static_cast<int32_t>(items.size()) - 1}, varVariant);
  const TFormatSettings& fs = FormatSettings();
  for (size_t i = 0; i < items.size(); ++i) {
    Variant v;
    if (items[i].Code == lcString) {
      v = Variant(items[i].Text);
    } else {
      AnsiString text = items[i].Text;
      int64_t n = 0;
      if (TryStrToInt64(text, n)) {
        v = Variant(static_cast<long long>(n));
      } else {
        // StrToFloat expects the locale's separator, so the mark the lexer used is swapped back:
        // "1.5" becomes "1,5" where the locale uses a comma.
        for (char& c : text)
          if (c == '.') c = fs.DecimalSeparator;
        v = Variant(StrToFloat(text, fs));
      }
    }
    VarArrayPut(list, v, {static_cast<int64_t>(i)});
  }
  return ValueNode(list);
}

// ---- the condition classes ----

void TFilter::ExpressionError() { DataError(Utf8ToWide(SIllegalFilter)); }
void TAggregateExpression::ExpressionError() { DataError(Utf8ToWide(SIllegalAggregate)); }
void TInternalCalcExpression::ExpressionError() { DataError(Utf8ToWide(SIllegalInternalCalc)); }

// A virtual call made in a constructor stops at this class, so a subclass with its own GetField
// has to pass false and parse in its own constructor.
TConstraint::TConstraint(TData* data, const AnsiString& text, const WideString& errorMessage, bool createNow)
    : TCondition(data, text), ErrorMessage(errorMessage) {
  if (createNow) CreateExpression();
}

void TConstraint::ExpressionError() { DataError(Utf8ToWide(SIllegalConstraint)); }

void TConstraint::ConstraintError() { DataError(ErrorMessage); }

// The flag is cleared before the parse because GetField sets it while names are being resolved.
void TConstraint::CreateExpression() {
  RefersToOtherFields = false;
  TCondition::CreateExpression();
}

void TConstraint::FreeExpression() {
  TCondition::FreeExpression();
  RefersToOtherFields = false;
  AliasName.clear();
}

TFieldConstraint::TFieldConstraint(TData* data, const AnsiString& text, const WideString& errorMessage,
                                   TFieldDesc* field, bool createNow)
    : TConstraint(data, text, errorMessage, false), FField(field) {
  // Parsed here, not in the base constructor: the parse must see this
  // class's field lookup.
  if (createNow) CreateExpression();
}

// Real fields win over the alias. For a constraint on Price with the text "Value > 0 AND value <
// 100" and no field called Value, the first lookup makes Value the alias and the second matches it
// regardless of case. Another unknown name returns null, and FieldNode raises.
TFieldDesc* TFieldConstraint::GetField(const AnsiString& name) {
  if (TFieldDesc* f = TCondition::GetField(name)) {
    if (!FField || !SameTextAscii(name, FField->Name)) RefersToOtherFields = true;
    return f;
  }
  if (AliasName.empty()) AliasName = name;
  return SameTextAscii(name, AliasName) ? FField : nullptr;
}

}  // namespace ombrix
