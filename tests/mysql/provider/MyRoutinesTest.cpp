// Stored routines without a server: a routine's CREATE text split into its
// parameter list and return type, parameter lists described into infos and
// descriptors, and the call texts built from them.
#include <gtest/gtest.h>

#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyParser.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

// Runs SplitRoutineDefinition, DescribeParams and CreateProcCallByParams over literal inputs and
// compares their exact results. The split is checked alone; the call texts start from parameter
// lists that the Describe helper passes through DescribeParams. That method appends to a list of
// infos and, when given one, to the command's descriptors, so a parameter has the same index in
// both. A command reused for another routine needs both lists cleared first, and a return type is
// described ahead of the parameters.
TEST(MyRoutineDefinition, ParameterListAndReturnType) {
  struct Case {
    const char* Definition;
    const char* ParamList;
    // The type word with its parenthesised part, in its original letter case, and nothing after
    // it: "varchar(20) CHARSET utf8mb4" gives "varchar(20)". Without a RETURNS clause it is empty.
    const char* ReturnType;
  };
  const Case cases[] = {
      {"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`(IN a INT)\nBEGIN SELECT 1; END", "IN a INT", ""},
      {"CREATE FUNCTION f(a INT) RETURNS decimal(10,2) DETERMINISTIC RETURN a", "a INT", "decimal(10,2)"},
      {"CREATE FUNCTION f() RETURNS INT UNSIGNED RETURN 1", "", "INT"},
      {"CREATE FUNCTION f(x CHAR(3)) RETURNS varchar(20) CHARSET utf8mb4 RETURN x", "x CHAR(3)",
       "varchar(20)"},
      // Parentheses inside quoted names, strings and comments do not count.
      {"CREATE PROCEDURE `p(x`(a ENUM(')', '('), /* ) */ b INT) BEGIN END", "a ENUM(')', '('), /* ) */ b INT",
       ""},
      // A parameter named returns is no RETURNS clause.
      {"CREATE FUNCTION f(`returns` INT, returns2 INT) RETURNS BIGINT RETURN 1",
       "`returns` INT, returns2 INT", "BIGINT"},
      {"CREATE PROCEDURE p( a INT /* last */ )\nRETURNS_NOTHING: BEGIN END", "a INT", ""},
      {"CREATE FUNCTION f()\n  RETURNS /* type */ CHAR(10) CHARSET latin1 RETURN 'x'", "", "CHAR(10)"},
      {"CREATE PROCEDURE p(a INT", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Definition);
    // Both start as junk so that the rows expecting empty text, such as the unclosed "p(a INT",
    // prove that the outputs are overwritten and not just left alone.
    AnsiString params = "junk", returns = "junk";
    SplitRoutineDefinition(c.Definition, TMyParser::ClassInfo(), params, returns);
    EXPECT_EQ(params, c.ParamList);
    EXPECT_EQ(returns, c.ReturnType);
  }
}

class MyDescribeParams : public ::testing::Test {
protected:
  // gtest builds a new fixture for each test, so descriptors appended by one test cannot shift the
  // indexes in another.
  TMySQLCommand cmd;
};

TEST_F(MyDescribeParams, InfosAndDescriptors) {
  TParamInfos infos;
  cmd.DescribeParams(
      "a INT, OUT b VARCHAR(20), INOUT `c d` DECIMAL(10,2), IN e DECIMAL(10, 2) UNSIGNED, "
      "f TINYINT(1), g BOOL, h ENUM('a','b'), $x YEAR, i INT(11), `end` TEXT, status BLOB, j BIGINT UNSIGNED",
      false, infos, &cmd.Params());
  struct Expect {
    const char* Name;
    TParamDirection Direction;
    const char* TypeName;
    // The declared length, as 20 for VARCHAR(20) or 11 for INT(11), and -1 for a type written
    // without parentheses.
    int32_t Size;
    // YEAR counts as unsigned without the word being written, which agrees with the CAST(@y AS
    // UNSIGNED) in the call texts below.
    bool Unsigned;
    // The length matters here: TINYINT(1) becomes dtBool, but BOOL, written without one, becomes
    // dtInt8. BIGINT UNSIGNED maps to dtInt64, so its sign shows in the Unsigned flag instead.
    uint16_t DataType;
  };
  const Expect expected[] = {
      {"a", TParamDirection::pdInput, "INT", -1, false, dtInt32},
      {"b", TParamDirection::pdOutput, "VARCHAR", 20, false, dtAStr},
      {"c d", TParamDirection::pdInputOutput, "DECIMAL(10,2)", -1, false, dtFloat},
      {"e", TParamDirection::pdInput, "DECIMAL(10,2)", 10, true, dtFloat},
      {"f", TParamDirection::pdInput, "TINYINT", 1, false, dtBool},
      {"g", TParamDirection::pdInput, "BOOL", -1, false, dtInt8},
      {"h", TParamDirection::pdInput, "ENUM", -1, false, dtAStr},
      {"$x", TParamDirection::pdInput, "YEAR", -1, true, dtUInt16},
      {"i", TParamDirection::pdInput, "INT", 11, false, dtInt32},
      {"end", TParamDirection::pdInput, "TEXT", -1, false, dtMemo},
      {"status", TParamDirection::pdInput, "BLOB", -1, false, dtBlob},
      {"j", TParamDirection::pdInput, "BIGINT", -1, true, dtInt64},
  };
  // Both counts are asserted, not just expected, because the loop indexes both lists and would run
  // past the end of a shorter one.
  ASSERT_EQ(infos.size(), std::size(expected));
  ASSERT_EQ(cmd.Params().Count(), static_cast<int32_t>(std::size(expected)));
  for (size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(infos[i].Name, expected[i].Name);
    EXPECT_EQ(infos[i].Direction, expected[i].Direction);
    EXPECT_EQ(infos[i].TypeName, expected[i].TypeName);
    EXPECT_EQ(infos[i].Size, expected[i].Size);
    EXPECT_EQ(infos[i].IsUnsigned, expected[i].Unsigned);
    TParamDesc* p = cmd.Params().GetItems(static_cast<int32_t>(i));
    EXPECT_EQ(p->GetName(), expected[i].Name);
    EXPECT_EQ(p->GetParamType(), expected[i].Direction);
    EXPECT_EQ(p->GetDataType(), expected[i].DataType);
  }
  // The declared length reaches the descriptor as well as the info; index 1 is b VARCHAR(20).
  EXPECT_EQ(cmd.Params().GetItems(1)->GetSize(), 20);
}

TEST_F(MyDescribeParams, TinyInt1WithoutTheBooleanOptionAndResults) {
  // Set before anything is described: with the option off, TINYINT(1) gives dtInt8, where the test
  // above gets dtBool from the default.
  cmd.SetTinyInt1AsBoolean(false);
  TParamInfos infos;
  cmd.DescribeParams("decimal(10,2)", true, infos, &cmd.Params());
  // The second call adds to the same lists, so the result stays at index 0 and t lands at index 1.
  cmd.DescribeParams("t TINYINT(1)", false, infos, &cmd.Params());
  ASSERT_EQ(infos.size(), 2u);
  // A return type has no name in its info, while its descriptor is called "Result".
  EXPECT_EQ(infos[0].Name, "");
  EXPECT_EQ(infos[0].Direction, TParamDirection::pdResult);
  EXPECT_EQ(infos[0].TypeName, "DECIMAL(10,2)");
  EXPECT_EQ(cmd.Params().GetItems(0)->GetName(), "Result");
  EXPECT_EQ(cmd.Params().GetItems(1)->GetDataType(), dtInt8);
}

TEST_F(MyDescribeParams, UnknownTypesAndBadTokens) {
  TParamInfos infos;
  // Without descriptors an unknown type word is kept.
  cmd.DescribeParams("a UUID", false, infos, nullptr);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].TypeName, "UUID");
  try {
    // With descriptors the type word has to map to a data type, so the same text that passed above
    // now throws.
    cmd.DescribeParams("a UUID", false, infos, &cmd.Params());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message quotes both the type word and the declaration it came from.
    EXPECT_STREQ(e.what(), "Unknown column type \"UUID\" in \"a UUID\"");
  }
  // A string where a name belongs, a number where a type belongs, and a direction with nothing
  // after it. Passing no descriptors keeps the unknown-type error out of these checks.
  EXPECT_THROW(cmd.DescribeParams("IN 'a' INT", false, infos, nullptr), EAssertionFailed);
  EXPECT_THROW(cmd.DescribeParams("a 5", false, infos, nullptr), EAssertionFailed);
  EXPECT_THROW(cmd.DescribeParams("OUT", false, infos, nullptr), EAssertionFailed);
}

// The call texts of descriptors described from a parameter list.
void Describe(TMySQLCommand& cmd, const AnsiString& list, const AnsiString& returns,
              TParamInfos& infos) {
  // DescribeParams only appends, so clearing one list without the other would leave their indexes
  // out of step.
  cmd.Params().Clear();
  infos.clear();
  // The return type goes first and so takes index 0; empty text means a procedure, which has no
  // result entry.
  if (!returns.empty()) cmd.DescribeParams(returns, true, infos, &cmd.Params());
  cmd.DescribeParams(list, false, infos, &cmd.Params());
}

TEST(MyProcCall, Texts) {
  struct Case {
    const char* Name;
    const char* ParamList;
    const char* Returns;
    // The text with ? markers. An INOUT value is set before the call, so the markers need not
    // follow the declaration: for "IN a, INOUT b" the text is "SET @b = ?; CALL p(?, @b, @c)", and
    // the first marker belongs to b, the second to a.
    const char* Marker;
    const char* Named;
  };
  // OUT and INOUT values travel in user variables that a closing SELECT reads back, cast to the
  // declared kind except for VARCHAR and TEXT. A function needs none of this and becomes a plain
  // SELECT.
  const Case cases[] = {
      {"p", "IN a INT, INOUT b INT, OUT c VARCHAR(10)", "",
       "SET @b = ?; CALL p(?, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'",
       "SET @b = :b; CALL p(:a, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'"},
      {"f", "a INT", "INT", "SELECT f(?)", "SELECT f(:a)"},
      {"p", "a INT, b DATE", "", "CALL p(?, ?)", "CALL p(:a, :b)"},
      {"db.p", "", "", "CALL db.p()", "CALL db.p()"},
      {"p", "OUT u INT UNSIGNED, OUT y YEAR, OUT d DATE, OUT t TIME, OUT dt DATETIME, OUT bl BLOB, "
            "OUT n NUMERIC(8,3)",
       "",
       "CALL p(@u, @y, @d, @t, @dt, @bl, @n); SELECT CAST(@u AS UNSIGNED) AS '@u', CAST(@y AS "
       "UNSIGNED) AS '@y', CAST(@d AS DATE) AS '@d', CAST(@t AS TIME) AS '@t', CAST(@dt AS "
       "DATETIME) AS '@dt', CAST(@bl AS BINARY) AS '@bl', CAST(@n AS NUMERIC(8,3)) AS '@n'",
       nullptr},
      // Awkward names: the routine and the variables are quoted identifiers
      // (backticks doubled), the aliases escaped literals.
      {"`we``ird p`", "INOUT `x y` INT, OUT `it's` TEXT, OUT `a``b` INT", "",
       "SET @`x y` = ?; CALL `we``ird p`(@`x y`, @`it's`, @`a``b`); SELECT CAST(@`x y` AS "
       "SIGNED) AS '@x y', @`it's` AS '@it\\'s', CAST(@`a``b` AS SIGNED) AS '@a`b'",
       nullptr},
      {"we'ird", "a INT", "", "CALL `we'ird`(?)", "CALL `we'ird`(:a)"},
  };
  for (const Case& c : cases) {
    // Traced by the marker text because several rows share the routine name p.
    SCOPED_TRACE(c.Marker);
    TMySQLCommand cmd;
    TParamInfos infos;
    Describe(cmd, c.ParamList, c.Returns, infos);
    AnsiString marker, named;
    // The first character of Returns is 0 for an empty string, which makes the row a procedure
    // call.
    cmd.CreateProcCallByParams(c.Name, *c.Returns != 0, infos, marker, named);
    EXPECT_EQ(marker, c.Marker);
    if (c.Named) {
      EXPECT_EQ(named, c.Named);
    }
  }
}

TEST(MyProcCall, QuoteAllNames) {
  TMySQLCommand cmd;
  // With this option even plain names get backticks, in the call and in the variables, but the
  // alias '@a' stays a string literal.
  cmd.SetProp(prQuoteNames, Variant(true));
  TParamInfos infos;
  Describe(cmd, "OUT a INT", "", infos);
  AnsiString marker, named;
  cmd.CreateProcCallByParams("p", false, infos, marker, named);
  EXPECT_EQ(marker, "CALL `p`(@`a`); SELECT CAST(@`a` AS SIGNED) AS '@a'");
}

}  // namespace
}  // namespace ombrix
