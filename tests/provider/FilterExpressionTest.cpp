// Filter and constraint expressions of the record store, parsed with the
// provider's lexer: the trees the parser builds, its errors, evaluation of
// filters on fields of every data type, the options, and constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../runtime/MemDataTestUtil.h"
#include "provider/NXFilterParser.h"
#include "runtime/MemDataExpr.h"
#include "runtime/NXDateTime.h"

using namespace ombrix;
using namespace ombrix::test;
using NT = TExpressionType;

namespace {

// Returns the text of the exception f throws, so one comparison checks both that it failed and
// why. The sentinel "(no error)" equals no expected message, so a call that wrongly succeeds fails
// the test too.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A store with a few fields and nothing in it, for parsing.
struct Parsed {
  // D stands before F because F takes its address and members are built in declaration order and
  // destroyed in reverse. Calc is the one calculated field, there for the UseCalculatedFields
  // checks.
  TTestMemData D{{{"Price", dtFloat}, {"Name", dtExtAStr, 20}, {"Active", dtBool}, {"Qty", dtInt32},
                  {"Low", dtInt32}, {"High", dtInt32}, {"Code", dtInt32}, {"Order Date", dtDate},
                  {"a", dtInt32}, {"b", dtInt32}, {"Calc", dtInt32, 0, 0, TFieldDescKind::fdkCalculated}}};
  // Built while D is still closed. That works because the text is parsed in CreateExpression,
  // which Parse calls after the constructor body has opened D.
  TFilter F{&D, ""};
  Parsed() { D.Open(); }
  // Replaces the filter's expression and returns the new root, or nullptr for blank text. Finish
  // with one tree before calling Parse again, since the filter holds one expression at a time.
  TExpressionNode* Parse(const char* text) {
    F.Text = text;
    F.CreateExpression();
    return F.Expression();
  }
  // Compares the descriptor pointer with the store's own, so a node that merely carries a field of
  // the same name would not pass. A null node gives false.
  bool IsField(const TExpressionNode* n, const char* name) {
    return n && n->NodeType == NT::ntField && n->FieldDesc == D.FieldByName(name);
  }
};

// VarEqual alone could accept equal numbers of different types, so the variant type is compared as
// well: the literal 10 must be held as a 64-bit integer to match Variant(10LL).
bool IsValue(const TExpressionNode* n, const Variant& v) {
  return n && n->NodeType == NT::ntValue && n->Value.VarType() == v.VarType() && VarEqual(n->Value, v);
}

TEST(FilterExpression, LexerTablesAndQuotes) {
  // The lexer leaves the doubled quote in the lexeme, it''s; turning it into it's is left to the
  // parser. Double quotes also give lcString, and "--" is two minus signs here, not the start of a
  // comment.
  TBoolParser p("a >= 'it''s' [x] <> \"q\" -- 1.5");
  AnsiString lex;
  std::vector<std::pair<int, AnsiString>> got;
  // GetNext returns the code and writes the lexeme into lex. The loop stops at lcEnd without
  // storing it, so the expected list has no end entry.
  for (int code = p.GetNext(lex); code != lcEnd; code = p.GetNext(lex)) got.push_back({code, lex});
  const std::vector<std::pair<int, AnsiString>> want = {
      {lcIdent, "a"},      {lcMoreEqual, ">="}, {lcString, "it''s"}, {lcLeftBracket, "["}, {lcIdent, "x"},
      {lcRightBracket, "]"}, {lcNoEqual, "<>"}, {lcString, "q"},     {lcMinus, "-"},       {lcMinus, "-"},
      {lcNumber, "1.5"}};
  EXPECT_EQ(got, want);
  // Keywords are found whatever their case: lower and mixed spelling give the same codes.
  TBoolParser k("between Trimright getdate");
  EXPECT_EQ(k.GetNext(lex), lcBETWEEN);
  EXPECT_EQ(k.GetNext(lex), lcTRIMRIGHT);
  EXPECT_EQ(k.GetNext(lex), lcGETDATE);
}

TEST(FilterExpression, TreesOfTheParser) {
  Parsed p;
  // Blank text is no error: it leaves no tree at all, and callers must expect nullptr.
  EXPECT_EQ(p.Parse(""), nullptr);
  EXPECT_EQ(p.Parse("  \t "), nullptr);

  TExpressionNode* n = p.Parse("Price > 10 AND Name LIKE 'A%'");
  ASSERT_EQ(n->NodeType, NT::ntAnd);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntMore);
  EXPECT_TRUE(p.IsField(n->LeftOperand->LeftOperand, "Price"));
  EXPECT_TRUE(IsValue(n->LeftOperand->RightOperand, Variant(10LL)));
  EXPECT_EQ(n->RightOperand->NodeType, NT::ntLike);
  EXPECT_TRUE(IsValue(n->RightOperand->RightOperand, Variant("A%")));

  // NOT binds tighter than "=", so this reads as (NOT Active) = TRUE and the root is the
  // comparison. To negate a comparison, put it in parentheses.
  n = p.Parse("NOT Active = TRUE");
  ASSERT_EQ(n->NodeType, NT::ntEqual);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntNot);
  EXPECT_TRUE(p.IsField(n->LeftOperand->LeftOperand, "Active"));
  EXPECT_TRUE(IsValue(n->RightOperand, Variant(true)));

  // BETWEEN has no node type of its own here: it becomes Qty >= 1 AND Qty <= 5, both ends
  // included. As both comparisons point at one Qty node, a walk that frees or rewrites operands
  // would meet that node twice.
  n = p.Parse("Qty BETWEEN 1 AND 5");
  ASSERT_EQ(n->NodeType, NT::ntAnd);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntMoreEqual);
  EXPECT_EQ(n->RightOperand->NodeType, NT::ntLessEqual);
  EXPECT_EQ(n->LeftOperand->LeftOperand, n->RightOperand->LeftOperand);  // one shared Qty node
  EXPECT_TRUE(p.IsField(n->LeftOperand->LeftOperand, "Qty"));
  // The negated form turns the whole range round: Qty < 1 OR Qty > 5. So 0 passes on the left, 6
  // on the right, and 1 and 5 fail both.
  n = p.Parse("Qty NOT BETWEEN 1 AND 5");
  ASSERT_EQ(n->NodeType, NT::ntOr);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntLess);
  EXPECT_EQ(n->RightOperand->NodeType, NT::ntMore);
  // A field may be one bound as long as the other is a constant; two field bounds are among the
  // parse errors below.
  EXPECT_NE(p.Parse("Qty BETWEEN Low AND 5"), nullptr);

  // The list is folded into one zero-based variant array, so four items give the bounds 0 and 3.
  // Each item keeps its own type, and the minus sign becomes part of the constant -3.
  n = p.Parse("Code IN (1, 2.5, 'x', -3)");
  ASSERT_EQ(n->NodeType, NT::ntIn);
  // A reference into the tree, so it has to be read before the next Parse replaces that tree.
  const Variant& list = n->RightOperand->Value;
  ASSERT_TRUE(list.IsArray());
  EXPECT_EQ(VarArrayLowBound(list, 1), 0);
  ASSERT_EQ(VarArrayHighBound(list, 1), 3);
  EXPECT_EQ(VarArrayGet(list, {0}).VarType(), varInt64);
  EXPECT_EQ(VarArrayGet(list, {1}).VarType(), varDouble);
  EXPECT_DOUBLE_EQ(VarArrayGet(list, {1}).AsDouble(), 2.5);
  EXPECT_EQ(VarToStr(VarArrayGet(list, {2})), "x");
  EXPECT_EQ(VarArrayGet(list, {3}).AsInteger(), -3);
  // The comma between items is optional.
  n = p.Parse("Code NOT IN (1 2)");
  EXPECT_EQ(n->NodeType, NT::ntNotIn);

  n = p.Parse("[Order Date] > '2020-01-01'");
  EXPECT_TRUE(p.IsField(n->LeftOperand, "Order Date"));

  // The function hangs below its field: the comparison's operand stays the Name node, and the
  // ntUpper node is that node's LeftOperand. Code looking for a field finds it directly but must
  // check for a function under it.
  n = p.Parse("UPPER(Name) = 'ABC'");
  ASSERT_TRUE(p.IsField(n->LeftOperand, "Name"));
  ASSERT_NE(n->LeftOperand->LeftOperand, nullptr);
  EXPECT_EQ(n->LeftOperand->LeftOperand->NodeType, NT::ntUpper);

  // A minus before a field becomes a multiplication, -1 * Qty, unlike the minus before a number,
  // which is folded into the constant.
  n = p.Parse("-Qty > 3");
  ASSERT_EQ(n->NodeType, NT::ntMore);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntMul);
  EXPECT_TRUE(IsValue(n->LeftOperand->LeftOperand, Variant(-1)));
  EXPECT_TRUE(p.IsField(n->LeftOperand->RightOperand, "Qty"));

  n = p.Parse("Name = 'it''s'");
  EXPECT_TRUE(IsValue(n->RightOperand, Variant("it's")));
  // IS NULL and IS NOT NULL become the ordinary equality nodes with a Null constant on the right,
  // so evaluation has to treat NULL = NULL as true for them to work.
  n = p.Parse("Name IS NULL OR Name IS NOT NULL");
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntEqual);
  EXPECT_TRUE(n->LeftOperand->RightOperand->Value.IsNull());
  EXPECT_EQ(n->RightOperand->NodeType, NT::ntNoEqual);

  // Groups as ((a + (b * 2)) - 1) = 7: with a = 2 and b = 3 that is 2 + 6 - 1 = 7. Operators of
  // equal rank group from the left, and the trailing comment is skipped.
  n = p.Parse("a + b * 2 - 1 = 7 /* note */");
  ASSERT_EQ(n->NodeType, NT::ntEqual);
  EXPECT_EQ(n->LeftOperand->NodeType, NT::ntMinus);
  EXPECT_EQ(n->LeftOperand->LeftOperand->NodeType, NT::ntPlus);
  EXPECT_EQ(n->LeftOperand->LeftOperand->RightOperand->NodeType, NT::ntMul);

  // The flag is read at the root, so a calculated field deep in one branch, here the right side of
  // OR, must be reported all the way up.
  EXPECT_FALSE(p.Parse("a = 1")->UseCalculatedFields);
  EXPECT_TRUE(p.Parse("a = 1 OR Calc = 2")->UseCalculatedFields);
}

TEST(FilterExpression, ParseErrors) {
  Parsed p;
  const std::string illegal = "Illegal filter expression";
  // Syntax errors share one message, while an unknown field is named in its own. Text in brackets
  // is taken character for character, so "Order  Date" with two spaces does not find "Order Date".
  const struct {
    const char* Text;
    std::string Want;
  } cases[] = {
      {"Qty BETWEEN Low AND High", illegal},
      {"Code IN ()", illegal},
      {"Code IN 1", illegal},
      {"Code IN (1, Qty)", illegal},
      {"Code IN (1", illegal},
      {"Date > 1", illegal},
      {"UPPER(TRIM(Name)) = 'A'", illegal},
      {"UPPER(1) = 'A'", illegal},
      {"-'x' = 1", illegal},
      {"a = 1 b", illegal},
      {"a = b = 1", illegal},
      {"a IS 1", illegal},
      {"a NOT 1", illegal},
      {"(a = 1", illegal},
      {"a =", illegal},
      {"Missing = 1", "Field Missing not found"},
      {"[Order  Date] = 1", "Field Order  Date not found"},
  };
  // One filter serves the whole table, so each failure must leave it fit for the next text.
  for (const auto& c : cases) {
    EXPECT_EQ(Message([&] { p.Parse(c.Text); }), c.Want) << c.Text;
    // A failed parse must leave no half-built tree that a later evaluation could pick up.
    EXPECT_EQ(p.F.Expression(), nullptr) << c.Text;
  }
  // The wording depends on the kind of expression, so each class is made to fail once.
  TConstraint constraint(&p.D, "a >", u"too small", false);
  EXPECT_EQ(Message([&] { constraint.CreateExpression(); }), "Illegal constraint expression");
  TAggregateExpression aggregate(&p.D, "a a");
  EXPECT_EQ(Message([&] { aggregate.CreateExpression(); }), "Illegal aggregate expression");
  TInternalCalcExpression calc(&p.D, "+");
  EXPECT_EQ(Message([&] { calc.CreateExpression(); }), "Illegal internal calc expression");
}

// ---- evaluation ----

// One record store with a field of each type; record 1 holds the low
// values, record 2 the high ones, record 3 only NULLs.
struct TypedRecords {
  // Describes one field together with the values it gets in records 1 and 2. The tests loop over
  // these entries, so a column added to the list is tested without further code.
  struct Column {
    const char* Name;
    uint16_t Type;
    uint16_t Length;
    Variant Low, High;
  };
  std::vector<Column> Columns;
  // A pointer because the store can be built only after the constructor has filled Columns.
  std::unique_ptr<TTestMemData> D;

  TypedRecords() {
    // A TDateTime counts days, with the time as the fraction: 0.25 is 06:00, 0.5 is noon and 0.75
    // is 18:00. The date and time function tests below rely on these values.
    const TDateTime d1 = EncodeDate(2020, 1, 31), d2 = EncodeDate(2021, 6, 15);
    // The values serve several tests at once. The integers are 12 in record 1 and end in 5 in
    // record 2, for the LIKE tests; some high ones pass the signed range of their width, such as
    // 245 in 8 bits. 1.5 and 4.25 are exact in binary, so "=" holds for the floating types.
    Columns = {
        {"A", dtAStr, 20, Variant("apple"), Variant("banana")},
        {"XA", dtExtAStr, 20, Variant("apple"), Variant("banana")},
        {"W", dtWStr, 20, Variant(u"apple"), Variant(u"banana")},
        {"XW", dtExtWStr, 20, Variant(u"apple"), Variant(u"banana")},
        {"M", dtMemo, 0, Variant("apple"), Variant("banana")},
        {"WM", dtWideMemo, 0, Variant(u"apple"), Variant(u"banana")},
        {"G", dtGUID, 38, Variant("{00000000-0000-0000-0000-000000000001}"),
         Variant("{00000000-0000-0000-0000-000000000002}")},
        {"I8", dtInt8, 0, Variant(12), Variant(45)},
        {"I16", dtInt16, 0, Variant(12), Variant(45)},
        {"I32", dtInt32, 0, Variant(12), Variant(45)},
        {"I64", dtInt64, 0, Variant(12), Variant(9000000045LL)},
        {"U8", dtUInt8, 0, Variant(12), Variant(245)},
        {"U16", dtUInt16, 0, Variant(12), Variant(45)},
        {"U32", dtUInt32, 0, Variant(12), Variant(4000000045U)},
        {"U64", dtUInt64, 0, Variant(12), Variant(18000000000000000045ULL)},
        {"S", dtSingle, 0, Variant(1.5), Variant(4.25)},
        {"F", dtFloat, 0, Variant(1.5), Variant(4.25)},
        {"C", dtCurrency, 0, Variant(1.5), Variant(4.25)},
        {"B", dtBCD, 0, Variant(1.5), Variant(4.25)},
        {"FB", dtFmtBCD, 10, Variant(1.5), Variant(4.25)},
        {"D", dtDate, 0, Variant(d1), Variant(d2)},
        {"T", dtTime, 0, Variant(TDateTime(0.25)), Variant(TDateTime(0.75))},
        {"DT", dtDateTime, 0, Variant(TDateTime(d1.Value + 0.5)), Variant(TDateTime(d2.Value + 0.25))},
    };
    std::vector<TFieldSpec> specs{{"Id", dtInt32}, {"Flag", dtBool}};
    for (const Column& c : Columns) specs.push_back({c.Name, c.Type, c.Length, c.Type == dtFmtBCD ? uint16_t(2) : uint16_t(0)});
    D = std::make_unique<TTestMemData>(specs);
    D->Open();
    for (int id = 1; id <= 3; ++id) {
      TRecBuf rec(*D);
      D->InitRecord(rec);
      // Runs after InitRecord and before the first value is put, because this store has memo
      // fields.
      D->CreateComplexFields(rec, true);
      PutInt(*D, rec, "Id", id);
      // Record 3 gets nothing but its Id, so its other fields keep the NULL that InitRecord left.
      if (id < 3) D->PutFieldAsVariant(*D->FieldByName("Flag"), rec, Variant(id == 2));
      for (const Column& c : Columns)
        if (id < 3) D->PutFieldAsVariant(*D->FieldByName(c.Name), rec, id == 1 ? c.Low : c.High);
      D->AppendRecord(rec);
    }
  }

  // Sets the filter and returns the Ids of the records that pass, in store order. The filter stays
  // on the store afterwards, until the next call replaces it.
  std::vector<int> Ids(const std::string& filter) {
    D->SetFilterText(filter);
    D->FilterUpdated();
    std::vector<int> r;
    TRecBuf rec(*D);
    D->SetToBegin();
    // GetNextRecord moves first and then shows whether the end was hit, so it is called once
    // before the first test of GetEOF and once after each record.
    for (D->GetNextRecord(rec); !D->GetEOF(); D->GetNextRecord(rec)) r.push_back(GetInt(*D, rec, "Id"));
    // The store's own count must agree with the walk, which catches a filter that one of the two
    // ignores.
    EXPECT_EQ(D->GetRecordCount(), static_cast<int>(r.size())) << filter;
    return r;
  }
};

// Writes a value as filter text: numbers bare, the rest in quotes. Quotes within the text are not
// doubled, so a column value must not contain an apostrophe.
std::string Literal(const Variant& v) {
  if (v.VarType() == varDate && v.AsDouble() < 1) {
    // A time of day alone: the date text would hold day 0.
    uint16_t h, m, s, ms;
    DecodeTime(v.AsDateTime(), h, m, s, ms);
    // 0.25 gives '06:00:00' and 0.75 gives '18:00:00'. Milliseconds are dropped, so a time in
    // Columns has to fall on a whole second for "=" to find it.
    return Format("'%.2d:%.2d:%.2d'", {h, m, s});
  }
  if (v.VarType() == varDate) return "'" + VarToStr(v) + "'";
  if (VarIsNumeric(v)) return VarToStr(v);
  return "'" + VarToStr(v) + "'";
}

using Ids = std::vector<int>;

TEST(FilterExpression, ComparisonsOnEveryDataType) {
  TypedRecords t;
  for (const auto& c : t.Columns) {
    const std::string f = c.Name, lo = Literal(c.Low), hi = Literal(c.High);
    SCOPED_TRACE(f);
    EXPECT_EQ(t.Ids(f + " = " + lo), Ids({1}));
    EXPECT_EQ(t.Ids(f + " = " + hi), Ids({2}));
    // Equality with NULL is False, so a NULL field passes "<>" and NOT.
    EXPECT_EQ(t.Ids(f + " <> " + lo), Ids({2, 3}));
    EXPECT_EQ(t.Ids("NOT (" + f + " = " + lo + ")"), Ids({2, 3}));
    // Order comparisons with NULL are False, so record 3 is missing from these four results.
    EXPECT_EQ(t.Ids(f + " > " + lo), Ids({2}));
    EXPECT_EQ(t.Ids(f + " >= " + lo), Ids({1, 2}));
    EXPECT_EQ(t.Ids(f + " < " + hi), Ids({1}));
    EXPECT_EQ(t.Ids(f + " <= " + hi), Ids({1, 2}));
    EXPECT_EQ(t.Ids(f + " IS NULL"), Ids({3}));
    EXPECT_EQ(t.Ids(f + " IS NOT NULL"), Ids({1, 2}));
    EXPECT_EQ(t.Ids(f + " = " + lo + " OR " + f + " = " + hi), Ids({1, 2}));
    EXPECT_EQ(t.Ids(f + " >= " + lo + " AND Id > 1"), Ids({2}));
    EXPECT_EQ(t.Ids(f + " BETWEEN " + lo + " AND " + hi), Ids({1, 2}));
  }
  EXPECT_EQ(t.Ids("Flag = TRUE"), Ids({2}));
  EXPECT_EQ(t.Ids("Flag = FALSE"), Ids({1}));
  EXPECT_EQ(t.Ids("Flag IS NULL"), Ids({3}));
  // A NULL Flag counts as not true, so NOT lets record 3 through together with the False of record
  // 1.
  EXPECT_EQ(t.Ids("NOT Flag"), Ids({1, 3}));
  EXPECT_EQ(t.Ids(""), Ids({1, 2, 3}));
}

TEST(FilterExpression, LikeAndInOnTextAndNumbers) {
  TypedRecords t;
  for (const char* f : {"A", "XA", "W", "XW", "M", "WM"}) {
    SCOPED_TRACE(f);
    const std::string n = f;
    // "_" takes exactly one character and "%" any run: a, p, p, then "le" for the rest of apple.
    EXPECT_EQ(t.Ids(n + " LIKE 'a_p%'"), Ids({1}));
    EXPECT_EQ(t.Ids(n + " LIKE '%an%'"), Ids({2}));
    EXPECT_EQ(t.Ids(n + " LIKE 'ban_n'"), Ids({}));  // the whole value must match
    // LIKE on NULL is False, so the negated form lets the NULL record pass.
    EXPECT_EQ(t.Ids(n + " NOT LIKE 'a%'"), Ids({2, 3}));
    EXPECT_EQ(t.Ids("NOT " + n + " LIKE 'a%'"), Ids({2, 3}));
    EXPECT_EQ(t.Ids(n + " IN ('x', 'banana')"), Ids({2}));
    EXPECT_EQ(t.Ids(n + " = 'b%'"), Ids({2}));  // "=" takes patterns unless told otherwise
    // Neither value ends in b, so this must fail after trying the many ways to spread the a's of
    // banana over the wildcards.
    EXPECT_EQ(t.Ids(n + " LIKE '%a%a%a%a%b'"), Ids({}));
  }
  for (const char* f : {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64"}) {
    SCOPED_TRACE(f);
    const std::string n = f;
    // Numbers are matched by their text: "12" fits '1_', and the high values all end in 5.
    EXPECT_EQ(t.Ids(n + " LIKE '1_'"), Ids({1}));
    EXPECT_EQ(t.Ids(n + " LIKE '%5'"), Ids({2}));
    // The item 'x' is no number, yet it must not raise: 45 is compared with the whole list and
    // simply finds no match.
    EXPECT_EQ(t.Ids(n + " IN (3, 12, 'x')"), Ids({1}));
    EXPECT_EQ(t.Ids(n + " NOT IN (12)"), Ids({2, 3}));
  }
  EXPECT_EQ(t.Ids("F IN (4.25, 7)"), Ids({2}));
}

TEST(FilterExpression, ArithmeticFunctionsAndOptions) {
  TypedRecords t;
  // 12 * 2 + 1 = 25, while 45 gives 91.
  EXPECT_EQ(t.Ids("I32 * 2 + 1 = 25"), Ids({1}));
  // -45 is below -20 and -12 is not, so the sign must be applied before comparing.
  EXPECT_EQ(t.Ids("-I32 < -20"), Ids({2}));
  // (12 - 2) / 5 = 2; for 45 the quotient is 8.6.
  EXPECT_EQ(t.Ids("(I32 - 2) / 5 = 2"), Ids({1}));
  EXPECT_EQ(t.Ids("YEAR(D) = 1990 + 31"), Ids({2}));
  EXPECT_EQ(t.Ids("MONTH(D) = 1 AND DAY(D) = 31"), Ids({1}));
  EXPECT_EQ(t.Ids("HOUR(T) = 18"), Ids({2}));
  EXPECT_EQ(t.Ids("HOUR(DT) = 12 AND MINUTE(DT) = 0 AND SECOND(DT) = 0"), Ids({1}));
  // NULL equals NULL in the equality family.
  EXPECT_EQ(t.Ids("DATE(DT) = D"), Ids({1, 2, 3}));
  EXPECT_EQ(t.Ids("UPPER(A) = 'APPLE'"), Ids({1}));
  EXPECT_EQ(t.Ids("LOWER('BANANA') = A"), Ids({2}));
  // A function of NULL stays NULL: the record does not pass.
  EXPECT_EQ(t.Ids("YEAR(D) > 0"), Ids({1, 2}));

  EXPECT_EQ(t.Ids("A = 'APPLE'"), Ids({}));
  // The option is set on the store, and Ids then sets the filter again, so the next result is made
  // under the new setting.
  t.D->FilterCaseInsensitive = true;
  EXPECT_EQ(t.Ids("A = 'APPLE'"), Ids({1}));
  EXPECT_EQ(t.Ids("W IN ('BANANA')"), Ids({2}));
  t.D->FilterCaseInsensitive = false;
  // Takes patterns away from "=" but leaves LIKE alone, so 'b%' is now plain text for the first
  // and still a pattern for the second.
  t.D->FilterExactEquality = true;
  EXPECT_EQ(t.Ids("A = 'b%'"), Ids({}));
  EXPECT_EQ(t.Ids("A LIKE 'b%'"), Ids({2}));
  EXPECT_EQ(t.Ids("A = 'banana'"), Ids({2}));
}

TEST(FilterExpression, EvalValueRules) {
  TypedRecords t;
  // Evaluates the text on record id and returns the raw result, not just pass or fail. The store's
  // own filter is emptied first so that it cannot hide the record, and with a null buffer Eval
  // reads the record SetRecordNo moved to.
  auto eval = [&](const char* text, int id) {
    TFilter f(t.D.get(), text);
    f.CreateExpression();
    t.D->SetFilterText("");
    t.D->FilterUpdated();
    t.D->SetRecordNo(id);
    t.D->SetExpressionRecBuf(nullptr);
    return t.D->Eval(f.Expression());
  };
  // Division by zero does not raise: 4.25 / 0 is plus infinity, -4.25 / 0 minus infinity, and (1.5
  // - 1.5) / 0 is not a number.
  const Variant inf = eval("F / 0", 2);
  EXPECT_TRUE(std::isinf(inf.AsDouble()) && inf.AsDouble() > 0);
  EXPECT_TRUE(std::isinf(eval("-F / 0", 2).AsDouble()));
  EXPECT_LT(eval("-F / 0", 2).AsDouble(), 0);
  EXPECT_TRUE(std::isnan(eval("(F - F) / 0", 1).AsDouble()));
  // With ">" a NULL on either side gives False. With "=" two NULLs are equal and a single one is
  // not.
  EXPECT_EQ(eval("I32 > NULL", 1).AsBoolean(), false);
  EXPECT_EQ(eval("I32 > 1", 3).AsBoolean(), false);
  EXPECT_EQ(eval("I32 = NULL", 3).AsBoolean(), true);
  EXPECT_EQ(eval("I32 = NULL", 1).AsBoolean(), false);
  // Arithmetic on an ordinary NULL field gives False, a function of NULL
  // keeps the NULL.
  EXPECT_EQ(eval("I32 + 1", 3).VarType(), varBoolean);
  EXPECT_TRUE(eval("YEAR(D)", 3).IsNull());
  EXPECT_EQ(eval("YEAR(D)", 1).VarType(), varWord);
  EXPECT_EQ(VarToStr(eval("TRIM('  x y ')", 1)), "x y");
  EXPECT_EQ(VarToStr(eval("TRIMLEFT('  x ')", 1)), "x ");
  EXPECT_EQ(VarToStr(eval("TRIMRIGHT('  x ')", 1)), "  x");
  // GETDATE takes no parentheses. D is 2020-01-31 in record 1, so this holds under any clock set
  // later than that.
  EXPECT_EQ(eval("GETDATE > D", 1).AsBoolean(), true);
  // A string that is no date, compared with a date field, raises.
  EXPECT_THROW(eval("D = 'no date'", 1), Exception);
}

TEST(FilterExpression, PatternEscapesInFilters) {
  TTestMemData d({{"Id", dtInt32}, {"Name", dtAStr, 10}});
  d.Open();
  // "axb" and "500" are decoys: they match when "_" and "%" act as wildcards and must drop out
  // when these are escaped.
  const char* names[] = {"a_b", "axb", "50%", "500", "John"};
  for (int i = 0; i < 5; ++i) {
    TRecBuf rec(d);
    d.InitRecord(rec);
    PutInt(d, rec, "Id", i + 1);
    d.PutFieldAsVariant(*d.FieldByName("Name"), rec, Variant(names[i]));
    d.AppendRecord(rec);
  }
  auto ids = [&](const char* filter) {
    d.SetFilterText(filter);
    d.FilterUpdated();
    std::vector<int> r;
    TRecBuf rec(d);
    d.SetToBegin();
    for (d.GetNextRecord(rec); !d.GetEOF(); d.GetNextRecord(rec)) r.push_back(GetInt(d, rec, "Id"));
    return r;
  };
  // The filter receives a\_b, as the C++ literal needs the backslash doubled.
  EXPECT_EQ(ids("Name LIKE 'a\\_b'"), Ids({1}));
  EXPECT_EQ(ids("Name LIKE 'a_b'"), Ids({1, 2}));
  EXPECT_EQ(ids("Name LIKE '50\\%'"), Ids({3}));
  EXPECT_EQ(ids("Name = 'Jo%'"), Ids({5}));
  // "*" works as a wildcard like "%".
  EXPECT_EQ(ids("Name LIKE 'Jo*'"), Ids({5}));
  d.FilterExactEquality = true;
  EXPECT_EQ(ids("Name = 'Jo%'"), Ids({}));
  EXPECT_EQ(ids("Name LIKE 'Jo%'"), Ids({5}));
}

TEST(FilterExpression, FilterTextLifecycle) {
  TTestMemData d({{"Id", dtInt32}});
  d.SetFilterText("Id > 1");  // closed: only kept
  EXPECT_EQ(d.GetFilterText(), "Id > 1");
  EXPECT_EQ(d.GetFilterExpression(), nullptr);
  EXPECT_FALSE(d.Filtered());
  // Opening parses the text kept since SetFilterText, now that there are fields to look names up
  // in.
  d.Open();
  ASSERT_NE(d.GetFilterExpression(), nullptr);
  EXPECT_TRUE(d.Filtered());
  // On an open store the text is parsed at once. The failure also drops the earlier tree, so the
  // old filter does not stay in force under a new text.
  EXPECT_EQ(Message([&] { d.SetFilterText("Id >"); }), "Illegal filter expression");
  EXPECT_EQ(d.GetFilterExpression(), nullptr);
  d.SetFilterText("");
  EXPECT_FALSE(d.Filtered());
  // The extra function by itself does not make the store filtered; it counts once cached updates
  // are on.
  d.FilterExtraFunc = [](void*) { return true; };
  EXPECT_FALSE(d.Filtered());
  d.SetCachedUpdates(true);
  EXPECT_TRUE(d.Filtered());
  d.SetCachedUpdates(false);
  d.Close();

  // A filter text that names an unknown field fails the open and leaves
  // the store closed.
  TTestMemData e({{"Id", dtInt32}});
  // No error yet, since a closed store does not parse.
  e.SetFilterText("Nope = 1");
  EXPECT_EQ(Message([&] { e.Open(); }), "Field Nope not found");
  EXPECT_FALSE(e.Active());
  // The failed open has to undo its work by closing exactly once.
  EXPECT_EQ(e.InternalCloseCount, 1);

  // A clone reads its parent's filter and cannot change it.
  TTestMemData parent({{"Id", dtInt32}});
  parent.Open();
  for (int i = 1; i <= 3; ++i) {
    TRecBuf rec(parent);
    parent.InitRecord(rec);
    PutInt(parent, rec, "Id", i);
    parent.AppendRecord(rec);
  }
  parent.SetFilterText("Id <> 2");
  parent.FilterUpdated();
  EXPECT_EQ(parent.GetRecordCount(), 2);
  // Has no fields of its own; BindData attaches it to the parent's data.
  TTestMemData clone;
  clone.BindData(&parent);
  clone.SetFilterText("Id = 2");
  EXPECT_EQ(clone.GetFilterText(), "Id <> 2");
  EXPECT_TRUE(clone.Filtered());
  // Unbinding takes the filter from the clone and must leave the parent's tree alone.
  clone.UnBindData();
  EXPECT_FALSE(clone.Filtered());
  EXPECT_NE(parent.GetFilterExpression(), nullptr);
}

TEST(FilterExpression, ConstraintsGuardStoredValues) {
  TTestMemData d({{"Price", dtInt32}, {"Qty", dtInt32}, {"Name", dtAStr, 10}});
  d.Open();
  // "Value" is no field of the store: it is taken as the alias of the field being constrained, so
  // it does not count as a reference to another field.
  TFieldConstraint price(&d, "Value > 0", u"Price must be positive", d.FieldByName("Price"), true);
  EXPECT_EQ(price.AliasName, "Value");
  EXPECT_FALSE(price.RefersToOtherFields);
  TFieldConstraint both(&d, "Value > 0 AND Qty > 0", u"both", d.FieldByName("Price"), true);
  EXPECT_TRUE(both.RefersToOtherFields);
  // There is one alias, so a second unknown name is looked up as a field and fails. The last
  // argument is false here, and the error comes from the explicit CreateExpression call.
  TFieldConstraint other(&d, "Value > 0 AND Other > 0", u"x", d.FieldByName("Price"), false);
  EXPECT_EQ(Message([&] { other.CreateExpression(); }), "Field Other not found");

  TRecBuf rec(d);
  d.InitRecord(rec);
  d.FieldByName("Price")->FieldConstraint = &price;
  PutInt(d, rec, "Price", 5);
  EXPECT_EQ(GetInt(d, rec, "Price"), 5);
  EXPECT_EQ(Message([&] { PutInt(d, rec, "Price", -1); }), "Price must be positive");
  EXPECT_EQ(GetInt(d, rec, "Price"), 5);  // the check runs before the store
  // Setting NULL is checked against NULL, not against the old value.
  EXPECT_EQ(Message([&] { d.PutField(*d.FieldByName("Price"), rec, nullptr, 0); }), "Price must be positive");
  // The descriptor holds a plain pointer to the local price, which is destroyed before d, so it is
  // detached once the checks are done.
  d.FieldByName("Price")->FieldConstraint = nullptr;

  TConstraintList list;
  list.Add(std::make_unique<TConstraint>(&d, "Qty >= 0", u"no negative quantity", true));
  list.Add(std::make_unique<TConstraint>(&d, "Name <> 'x'", u"no x", true));
  PutInt(d, rec, "Qty", 3);
  d.PutFieldAsVariant(*d.FieldByName("Name"), rec, Variant("ok"));
  d.CheckConstraints(rec, &list);
  // A null list means there is nothing to check.
  d.CheckConstraints(rec, nullptr);
  // Storing -3 succeeds: constraints in a list are applied by CheckConstraints, not when a value
  // is put.
  PutInt(d, rec, "Qty", -3);
  EXPECT_EQ(Message([&] { d.CheckConstraints(rec, &list); }), "no negative quantity");
  // Qty is made valid again so that the second constraint is the one that fails.
  PutInt(d, rec, "Qty", 3);
  d.PutFieldAsVariant(*d.FieldByName("Name"), rec, Variant("x"));
  EXPECT_EQ(Message([&] { d.CheckConstraints(rec, &list); }), "no x");
}

}  // namespace
