// Finding and rewriting the FROM, WHERE and ORDER BY parts of the outermost
// SELECT of a statement. Positions are 1-based character indexes.
#include <algorithm>

#include "provider/NXParser.h"

namespace ombrix {

namespace {

inline bool IsBlankChar(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Text from index start to index end (both 1-based, inclusive).
AnsiString CopyRange(const AnsiString& s, int64_t start, int64_t end) {
  // Bounds are clamped first, so a range that reaches past the text yields the part that exists:
  // "abcd" from 3 to 9 gives "cd". An inverted range yields an empty string.
  if (start < 1) start = 1;
  if (end > static_cast<int64_t>(s.size())) end = static_cast<int64_t>(s.size());
  if (end < start) return AnsiString();
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
}

// The new text starts at the 1-based index given, so size + 1 appends: "X" at 2 in "ab" gives
// "aXb". Indexes outside the text are pulled to its nearer end.
void InsertAt(AnsiString& s, const AnsiString& what, int64_t index) {
  int64_t at = std::clamp<int64_t>(index - 1, 0, static_cast<int64_t>(s.size()));
  s.insert(static_cast<size_t>(at), what);
}

void DeleteRange(AnsiString& s, int64_t start, int64_t end) {
  if (start < 1) start = 1;
  if (end > static_cast<int64_t>(s.size())) end = static_cast<int64_t>(s.size());
  // An inverted range is an empty clause here and deletes nothing; _SetWhere and _SetOrderBy rely
  // on that when the keyword has no text behind it.
  if (end < start) return;
  s.erase(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
}

std::unique_ptr<TSQLParser> MakeParser(const AnsiString& sql, TSQLParserClass parserClass) {
  if (!parserClass) parserClass = TSQLParser::ClassInfo();
  return parserClass->Create(sql);
}

// Moves to the outermost SELECT (after a WITH part); False when there is none.
bool FindSelect(TSQLParser& parser) {
  // Both searches leave the parser right behind SELECT, so the callers' next GetNext starts with
  // the select list. Without a WITH part the first search already ends there.
  int code = parser.ToLexem({lxWITH, lxSELECT});
  if (code == lxWITH) code = parser.ToLexem(lxSELECT, true);
  return code == lxSELECT;
}

// The index of the first character of a clause whose keyword the lexer has
// just read: the character directly after the keyword, or the one after
// that when the keyword is followed by one blank ("WHERE(a=1)" keeps its
// parenthesis).
int64_t ClauseTextStart(const TSQLParser& parser, const AnsiString& sql) {
  // CurrPos is the 1-based index of the keyword's last character. For "WHERE a" it is 5, next is
  // 6, and the blank at 6 moves the result to 7; "WHERE(a=1)" gives 6. At the end of the text the
  // result is one past it, which makes the range empty.
  int64_t next = parser.CurrPos() + 1;
  const int64_t size = static_cast<int64_t>(sql.size());
  if (next >= 1 && next <= size && IsBlankChar(sql[static_cast<size_t>(next - 1)])) {
    // A CR LF pair counts as one blank.
    if (sql[static_cast<size_t>(next - 1)] == '\r' && next < size && sql[static_cast<size_t>(next)] == '\n')
      ++next;
    ++next;
  }
  return next;
}

bool IsMacro(int code, const AnsiString& lexem, const AnsiString& macroChar) {
  return code != tokString && !macroChar.empty() && lexem == macroChar;
}

}  // namespace

// Scans from the outermost SELECT to the first clause keyword at depth 0 other than the wanted
// one, and copies the text between the wanted keyword and that point out of SQL itself, so
// comments the parser skips stay in the result. No SELECT or no such clause gives an empty string.
AnsiString _GetClause(const AnsiString& SQL, TSQLParserClass parserClass, bool omitComments,
                      int clause, const AnsiString& macroChar) {
  auto parser = MakeParser(SQL, parserClass);
  parser->SkipComments = omitComments;
  if (!FindSelect(*parser)) return AnsiString();
  int64_t start = 0;
  int depth = 0;
  bool afterMacro = false;
  AnsiString lexem;
  for (;;) {
    int code = parser->GetNext(lexem);
    // The flag from the previous lexem is saved before it is set anew below: a name right behind
    // the macro character, such as &where, must neither start nor end a clause.
    const bool macroName = afterMacro;
    if (code == clause && depth == 0 && !macroName)
      start = ClauseTextStart(*parser, SQL);
    else if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    afterMacro = IsMacro(code, lexem, macroChar);
    if (depth == 0 && !macroName && code != clause && parser->IsClauseLexem(code)) {
      // Stepping back puts CurrPos at the end of the clause instead of at the end of the keyword
      // that follows it.
      parser->Back();
      break;
    }
    if (code == tokEnd) break;
  }
  if (start > 0) return CopyRange(SQL, start, parser->CurrPos());
  return AnsiString();
}

AnsiString _GetFrom(const AnsiString& SQL, TSQLParserClass parserClass, bool omitComments,
                    const AnsiString& macroChar) {
  return _GetClause(SQL, parserClass, omitComments, lxFROM, macroChar);
}

AnsiString _GetWhere(const AnsiString& SQL, TSQLParserClass parserClass, bool omitComments,
                     const AnsiString& macroChar) {
  return _GetClause(SQL, parserClass, omitComments, lxWHERE, macroChar);
}

// The list runs from BY to OFFSET or the next clause keyword at depth 0: "ORDER BY a, b OFFSET 5"
// gives "a, b". ORDER without BY right behind it counts as no ordering.
AnsiString _GetOrderBy(const AnsiString& SQL, TSQLParserClass parserClass) {
  auto parser = MakeParser(SQL, parserClass);
  parser->SkipComments = true;
  if (!FindSelect(*parser)) return AnsiString();
  if (parser->ToLexem(lxORDER, true) != lxORDER) return AnsiString();
  AnsiString lexem;
  if (parser->GetNext(lexem) != lxBY) return AnsiString();
  int64_t start = ClauseTextStart(*parser, SQL);
  int depth = 0;
  for (;;) {
    int code = parser->GetNext(lexem);
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen)
      --depth;
    else if (depth == 0 && (code == lxOFFSET || parser->IsClauseLexem(code))) {
      parser->Back();
      break;
    }
    if (code == tokEnd) break;
  }
  return TrimBlanks(CopyRange(SQL, start, parser->CurrPos()));
}

// Rewrites condition so that it can be inserted at endPos + 1. If endPos >= startPos, the range
// holds an existing condition and the caller must put "(" at startPos; if not, the positions mark
// an empty place. For "SELECT a FROM t WHERE b=1" the range is 23 to 25. Both are -1 when there is
// no SELECT.
void _FindWherePosition(const AnsiString& SQL, AnsiString& condition,
                        TSQLParserClass parserClass, bool omitComments,
                        const AnsiString& macroChar, int& startPos, int& endPos) {
  auto parser = MakeParser(SQL, parserClass);
  parser->SkipComments = omitComments;
  if (!FindSelect(*parser)) {
    startPos = endPos = -1;
    return;
  }
  bool afterMacro = false, fromSeen = false, whereFound = false;
  int depth = 0, code = 0, prevCode = 0;
  int64_t whereStart = 0;
  AnsiString lexem;
  for (;;) {
    prevCode = code;
    code = parser->GetNext(lexem);
    const bool macroName = afterMacro;
    if (code == lxWHERE && depth == 0 && !macroName) {
      whereFound = true;
      whereStart = ClauseTextStart(*parser, SQL);
    } else if (code == lxFROM && depth == 0 && !macroName) {
      fromSeen = true;
    } else if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    }
    afterMacro = IsMacro(code, lexem, macroChar);
    if (code == tokEnd) break;
    if (fromSeen && depth == 0 && !macroName && code != lxWHERE && parser->IsClauseLexem(code))
      break;
  }
  int64_t end = parser->PrevPos();
  // With a closing ";" the end moves in front of it, so that the condition lands inside the
  // statement.
  if (code == tokEnd && prevCode == lxSemicolon) end = parser->PrevPrevPos();
  int64_t start;
  if (whereFound) {
    start = whereStart;
    // A trailing comment may be a line comment, which would swallow a ")" on the same line; the
    // line break in front of it prevents that.
    if (prevCode == tokComment) {
      condition = "\n) AND " + condition + " ";
    } else if (end < start) {
      condition = " " + condition;
      start = end + 1;
    } else {
      condition = ") AND " + condition + " ";
    }
  } else {
    condition = "\nWHERE " + condition + " ";
    start = end + 1;
  }
  startPos = static_cast<int>(start);
  endPos = static_cast<int>(end);
}

AnsiString _AddWhere(const AnsiString& SQL, const AnsiString& condition,
                     TSQLParserClass parserClass, bool omitComments,
                     const AnsiString& macroChar) {
  if (TrimBlanks(condition).empty()) return SQL;
  AnsiString cond = condition;
  int start = 0, end = 0;
  _FindWherePosition(SQL, cond, parserClass, omitComments, macroChar, start, end);
  if (start == -1) return SQL;
  AnsiString result = SQL;
  // The later position is filled first, because a "(" inserted at start would shift end by one.
  // "WHERE b=1" with c=2 becomes "WHERE (b=1) AND c=2".
  InsertAt(result, cond, static_cast<int64_t>(end) + 1);
  if (end >= start) InsertAt(result, "(", start);
  return result;
}

AnsiString _ReplaceWhere(const AnsiString& SQL, const AnsiString& condition,
                         TSQLParserClass parserClass, bool omitComments,
                         const AnsiString& macroChar) {
  if (TrimBlanks(condition).empty()) return SQL;
  AnsiString cond = condition;
  int start = 0, end = 0;
  _FindWherePosition(SQL, cond, parserClass, omitComments, macroChar, start, end);
  if (start == -1) return SQL;
  AnsiString result = SQL;
  // The leading blank keeps keyword and condition apart where the old text began right behind
  // WHERE, as in "WHERE(b=1)". If there was no old text, cond already carries the blank or the
  // WHERE it needs.
  AnsiString text = " " + condition;
  if (end < start)
    text = cond;
  else
    DeleteRange(result, start, end);
  InsertAt(result, text, start);
  return result;
}

// An empty condition removes the clause together with the blank before WHERE. blankStart is the
// last character before the current run of blanks, so the blanks in front of the next clause
// survive the deletion. In "SELECT a FROM t WHERE b=1 ORDER BY a" positions 23 to 25 are replaced,
// or 16 to 25 removed.
AnsiString _SetWhere(const AnsiString& SQL, const AnsiString& condition,
                     TSQLParserClass parserClass, bool omitComments) {
  auto parser = MakeParser(SQL, parserClass);
  // Blanks must come as lexems here, otherwise neither the blank before WHERE nor the end of the
  // clause could be located.
  parser->SkipBlanks = false;
  parser->SkipComments = omitComments;
  if (!FindSelect(*parser)) return SQL;
  const bool hasCondition = !condition.empty();
  int64_t whereStart = 0, blankStart = 0;
  bool blankAfterWhere = true;
  int depth = 0, prev = 0;
  AnsiString lexem;
  int code = parser->GetNext(lexem);
  for (;;) {
    if (code != tokBlank) blankStart = 0;
    if (code == lxWHERE && depth == 0) {
      if (hasCondition) {
        // The blank after WHERE, when there is one, stays.
        if (parser->GetNext(lexem) != tokBlank) {
          parser->Back();
          blankAfterWhere = false;
        }
        whereStart = parser->CurrPos() + 1;
      } else {
        whereStart = (prev == tokBlank ? parser->PrevPrevPos() : parser->PrevPos()) + 1;
      }
    } else if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    }
    if (code == tokBlank && blankStart == 0) blankStart = parser->PrevPos();
    prev = code;
    code = parser->GetNext(lexem);
    if (code == tokEnd) {
      // A closing ";" stays at the end.
      if (prev == lxSemicolon && blankStart == 0) blankStart = parser->PrevPrevPos();
      break;
    }
    if (depth == 0 && code != lxWHERE && parser->IsClauseLexem(code)) break;
  }
  if (blankStart == 0) blankStart = static_cast<int64_t>(SQL.size());
  AnsiString result = SQL;
  if (whereStart > 0) DeleteRange(result, whereStart, blankStart);
  if (hasCondition) {
    AnsiString text = condition;
    if (whereStart == 0) {
      whereStart = blankStart + 1;
      text = " WHERE " + text;
      // A statement that holds a CR up to this point gets the new clause on a line of its own.
      if (CopyRange(result, 1, whereStart).find('\r') != AnsiString::npos) text = "\n " + text;
    } else if (!blankAfterWhere) {
      text = " " + text;
    }
    InsertAt(result, text, whereStart);
  }
  return result;
}

// The new list may be separated by ";", and an empty one removes the clause. "SELECT a FROM t
// ORDER BY a DESC" with "b;c" becomes "SELECT a FROM t ORDER BY b,c".
AnsiString _SetOrderBy(const AnsiString& SQL, const AnsiString& orderBy,
                       TSQLParserClass parserClass) {
  AnsiString list = orderBy;
  std::replace(list.begin(), list.end(), ';', ',');
  auto parser = MakeParser(SQL, parserClass);
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  if (!FindSelect(*parser)) return SQL;
  const bool hasList = !list.empty();
  int64_t orderStart = 0, blankStart = 0;
  bool orderFound = false, blankAfterBy = true;
  int depth = 0, prev = 0;
  AnsiString lexem;
  int code = parser->GetNext(lexem);
  for (;;) {
    if (code != tokBlank) blankStart = 0;
    if (code == lxLeftParen)
      ++depth;
    else if (code == lxRightParen && depth > 0)
      --depth;
    if (code == lxORDER && depth == 0) {
      // Taken before reading on, since the next GetNext moves PrevPos away from ORDER.
      int64_t before = (prev == tokBlank ? parser->PrevPrevPos() : parser->PrevPos()) + 1;
      int next = parser->GetNext(lexem);
      while (next == tokBlank) next = parser->GetNext(lexem);
      if (next != lxBY) {
        // Not ORDER BY: the token just read goes through the scan.
        prev = code;
        code = next;
        if (code == tokEnd) break;
        continue;
      }
      orderFound = true;
      if (hasList) {
        if (parser->GetNext(lexem) != tokBlank) {
          parser->Back();
          blankAfterBy = false;
        }
        orderStart = parser->CurrPos() + 1;
      } else {
        orderStart = before;
      }
      // The old list ends at depth 0, outside CASE ... END, at the first
      // keyword other than DESC, or at the end of the text.
      int listDepth = 0, caseDepth = 0;
      int64_t lastEnd = parser->CurrPos();
      for (;;) {
        code = parser->GetNext(lexem);
        if (code == tokEnd) break;
        if (code == lxLeftParen) {
          ++listDepth;
        } else if (code == lxRightParen) {
          if (listDepth > 0) --listDepth;
        } else if (code == lxCASE) {
          ++caseDepth;
        } else if (code == lxEND) {
          if (caseDepth > 0) --caseDepth;
        } else if (code > 99 && code != lxDESC && listDepth == 0 && caseDepth == 0) {
          break;
        }
        // Blanks and ";" do not extend the old list, so they stay in the text behind the new one.
        if (code != tokBlank && code != lxSemicolon) lastEnd = parser->CurrPos();
      }
      blankStart = lastEnd;
      break;
    }
    if (code == tokBlank && blankStart == 0) blankStart = parser->PrevPos();
    prev = code;
    code = parser->GetNext(lexem);
    if (code == tokEnd) {
      if (prev == lxSemicolon) blankStart = parser->PrevPrevPos();
      break;
    }
    // When the comparison with ORDER gives 1 the scan ends, and a new ORDER BY is placed in front
    // of the blanks before this lexem.
    if (depth == 0 && parser->CompareClauseLexems(code, lxORDER) == 1) break;
  }
  if (blankStart == 0) blankStart = static_cast<int64_t>(SQL.size());
  AnsiString result = SQL;
  if (orderFound && orderStart > 0) DeleteRange(result, orderStart, blankStart);
  if (hasList) {
    AnsiString text = list;
    if (!orderFound) {
      orderStart = blankStart + 1;
      text = " ORDER BY " + text;
      if (CopyRange(result, 1, orderStart).find('\r') != AnsiString::npos) text = "\n " + text;
    } else if (!blankAfterBy) {
      text = " " + text;
    }
    InsertAt(result, text, orderStart);
  }
  return result;
}

}  // namespace ombrix
