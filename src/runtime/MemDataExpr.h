// Filter and constraint expressions of the record store: the node tree a
// parse builds, the conditions that own a text and its tree (filters,
// constraints, field constraints), and the hook through which the provider
// layer supplies the lexer the parser reads tokens from.
//
// The grammar (lowest precedence first):
//   or      := and { OR and }
//   and     := compare { AND compare }
//   compare := math [ op math | IS [NOT] NULL | [NOT] LIKE math
//                   | [NOT] IN ( items ) | [NOT] BETWEEN low AND high ]
//   math    := term { (+|-) term }
//   term    := argument { (*|/) argument }
// An argument is a field name (a.b.c, or [name with blanks]), a number, a
// string, TRUE, FALSE, NULL, GETDATE, a function of a field or string
// (LOWER UPPER YEAR MONTH DAY HOUR MINUTE SECOND DATE TIME TRIM TRIMLEFT
// TRIMRIGHT), a signed argument, NOT argument or a parenthesised expression.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/MemData.h"
#include "runtime/NXTypes.h"
#include "runtime/Variant.h"

namespace ombrix {

// ---- lexeme codes the filter lexer delivers ----

constexpr int lcEnd = 0;
constexpr int lcSymbol = -102;  // a symbol of no list
constexpr int lcIdent = -103;
constexpr int lcNumber = -105;
constexpr int lcString = -106;
constexpr int lcBlank = -107;   // a run of blanks while blank skipping is off

constexpr int lcEqual = 1, lcMore = 2, lcLess = 3, lcMoreEqual = 4, lcLessEqual = 5, lcNoEqual = 6,
              lcLeftParen = 7, lcInList = 8 /* the "(" that opens an IN list */, lcRightParen = 9,
              lcMinus = 10, lcPlus = 11, lcMul = 12, lcDiv = 13, lcLeftBracket = 14, lcRightBracket = 15;
constexpr int lcAND = 16, lcFALSE = 17, lcIS = 18, lcLIKE = 19, lcNOT = 20, lcNULL = 21, lcOR = 22,
              lcTRUE = 23, lcIN = 24, lcLOWER = 25, lcUPPER = 26, lcBETWEEN = 27, lcYEAR = 28,
              lcMONTH = 29, lcDAY = 30, lcHOUR = 31, lcMINUTE = 32, lcSECOND = 33, lcGETDATE = 34,
              lcDATE = 35, lcTIME = 36, lcTRIM = 37, lcTRIMLEFT = 38, lcTRIMRIGHT = 39;

inline constexpr const char* SIllegalFilter = "Illegal filter expression";
inline constexpr const char* SIllegalConstraint = "Illegal constraint expression";
inline constexpr const char* SIllegalAggregate = "Illegal aggregate expression";
inline constexpr const char* SIllegalInternalCalc = "Illegal internal calc expression";
inline constexpr const char* SNoFilterLexer = "No filter expression lexer is installed";

// The token source of the expression parser. The provider layer implements
// it on its table-driven lexer; positions and character classes are its own.
class TFilterLexer {
public:
  virtual ~TFilterLexer() = default;
  virtual void ToBegin() = 0;
  // The code of the next lexeme (lc... above) and its text: a string
  // literal without its quotes (doubled single quotes left as they are),
  // a keyword upper-cased.
  virtual int GetNext(AnsiString& lexeme) = 0;
  virtual bool GetSkipBlanks() const = 0;
  virtual void SetSkipBlanks(bool value) = 0;
  // While on, quote characters are not string quotes (they belong to a
  // bracketed name).
  virtual void SetBracketMode(bool value) = 0;
  virtual char GetDecimalSeparator() const = 0;
  virtual void SetDecimalSeparator(char value) = 0;
};

using TFilterLexerFactory = std::unique_ptr<TFilterLexer> (*)(const AnsiString& text);
// Installed by the provider layer's start-up; nil uninstalls. Parsing a
// non-empty expression without a lexer raises SNoFilterLexer.
void SetFilterLexerFactory(TFilterLexerFactory factory);
TFilterLexerFactory GetFilterLexerFactory();

// ---- the tree ----

enum class TExpressionType : uint8_t {
  ntUnknown, ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual, ntAnd, ntOr, ntNot,
  ntField, ntValue, ntTrue, ntFalse, ntLike, ntNotLike, ntIn, ntNotIn, ntLower, ntUpper,
  ntBetween, ntNotBetween, ntYear, ntMonth, ntDay, ntHour, ntMinute, ntSecond, ntDate, ntTime,
  ntTrim, ntTrimLeft, ntTrimRight, ntPlus, ntMinus, ntMul, ntDiv, ntMatch, ntGlob, ntRegExp,
  ntIsNull, ntIsNotNull
};

// One node. A field or value node that carries a function has the function
// node (no operands) as its LeftOperand. BETWEEN shares its left operand
// between two comparisons, so the tree is a directed graph there: nodes are
// owned by their condition's allocation list, never by their parents.
struct TExpressionNode {
  TExpressionNode* NextAlloc = nullptr;
  TExpressionType NodeType = TExpressionType::ntUnknown;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UseCalculatedFields = false;  // on the root: some field is calculated
};

// ---- conditions ----

// An expression text and the tree parsed from it for one record store.
class TCondition {
public:
  TCondition(TData* data, const AnsiString& text);
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  [[noreturn]] virtual void ExpressionError() = 0;
  virtual TFieldDesc* GetField(const AnsiString& name);
  // Parses Text (a blank text gives no expression). A failure leaves no
  // expression and no nodes and reaches the caller.
  virtual void CreateExpression();
  virtual void FreeExpression();

  TExpressionNode* Expression() const { return FExpression; }
  TData* Data() const { return FData; }
  AnsiString Text;

protected:
  TExpressionNode* AllocNode();
  TExpressionNode* OrExpr();
  TExpressionNode* AndExpr();
  TExpressionNode* CompareExpr();
  TExpressionNode* BetweenExpr(TExpressionNode* left, TExpressionType kind);
  TExpressionNode* MathExpr();
  TExpressionNode* TermExpr();
  TExpressionNode* Argument();
  TExpressionNode* InExpr();
  TExpressionNode* FunctionExpr();
  static TExpressionType ConvertCodeToExpressionType(int code);
  static TExpressionType ConvertFunctionCodeToExpressionType(int code);

  TData* FData;
  TExpressionNode* FExpression = nullptr;
  TExpressionNode* FFirstAlloc = nullptr;

private:
  void NextToken();
  [[noreturn]] void SyntaxError();
  TExpressionNode* ValueNode(const Variant& value);
  TExpressionNode* FieldNode(const AnsiString& name);
  [[noreturn]] void FieldNotFound(const AnsiString& name);

  TFilterLexer* FParser = nullptr;
  int FCode = lcEnd;
  AnsiString FLexeme;
};

class TFilter : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

class TAggregateExpression : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

class TInternalCalcExpression : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

// A condition that must hold; ConstraintError raises its own message.
class TConstraint : public TCondition {
public:
  TConstraint(TData* data, const AnsiString& text, const WideString& errorMessage, bool createNow);
  [[noreturn]] void ExpressionError() override;
  [[noreturn]] void ConstraintError();
  void CreateExpression() override;
  void FreeExpression() override;

  WideString ErrorMessage;
  AnsiString AliasName;             // the first unknown name of a parse
  bool RefersToOtherFields = false;
};

// A constraint on one field: the field may be written under any name that
// no field has (the first such name is taken as the field's alias).
class TFieldConstraint : public TConstraint {
public:
  TFieldConstraint(TData* data, const AnsiString& text, const WideString& errorMessage, TFieldDesc* field,
                   bool createNow);
  TFieldDesc* GetField(const AnsiString& name) override;
  TFieldDesc* Field() const { return FField; }

private:
  TFieldDesc* FField;
};

// The owning list of a record store's constraints.
class TConstraintList : public TNXObjectList<TConstraint> {};

}  // namespace ombrix
