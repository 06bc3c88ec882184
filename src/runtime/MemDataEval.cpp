// Evaluation of filter and constraint expressions against one record, the
// constraint checks and the record store's filter text.
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <wctype.h>

#include "runtime/MemDataExpr.h"
#include "runtime/MemDataFilter.h"
#include "runtime/MemDataStore.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXDateTime.h"

namespace ombrix {

namespace {

using NT = TExpressionType;

// The range tests here, in IsArithmetic and in IsFunction rely on the declaration order of
// TExpressionType. An enumerator inserted between ntEqual and ntNoEqual would count as a
// comparison, and InternalEval would send it to the equality branch unless it had a case of its
// own.
bool IsComparison(NT t) { return t >= NT::ntEqual && t <= NT::ntNoEqual; }
bool IsEqualityFamily(NT t) {
  return t == NT::ntEqual || t == NT::ntNoEqual || t == NT::ntLike || t == NT::ntNotLike || t == NT::ntIn ||
         t == NT::ntNotIn;
}
bool IsArithmetic(NT t) { return t >= NT::ntPlus && t <= NT::ntDiv; }
bool IsFunction(NT t) {
  return t == NT::ntLower || t == NT::ntUpper || (t >= NT::ntYear && t <= NT::ntTrimRight);
}
bool IsCalcKind(const TFieldDesc& f) {
  return f.FieldDescKind == TFieldDescKind::fdkCalculated || f.FieldDescKind == TFieldDescKind::fdkInternalCalc;
}
bool IsDateType(uint16_t t) { return t == dtDate || t == dtTime || t == dtDateTime; }
bool IsFloatType(uint16_t t) { return t == dtSingle || t == dtFloat || t == dtCurrency; }

// 8-bit (UTF-8) text in upper or lower case in the environment's locale.
AnsiString ChangeCase(const AnsiString& s, bool upper) {
  auto loc = static_cast<locale_t>(EnvironmentLocale());
  WideString w = Utf8ToWide(s);
  for (char16_t& c : w) {
    // Half of a surrogate pair is no character on its own, so both halves are copied unchanged.
    // Mapping goes one UTF-16 unit to one unit, so characters outside the basic plane keep their
    // case and the unit count never changes.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // With no locale handle the conversion falls back to the process's current C locale.
    if (upper)
      c = static_cast<char16_t>(loc ? towupper_l(c, loc) : std::towupper(c));
    else
      c = static_cast<char16_t>(loc ? towlower_l(c, loc) : std::towlower(c));
  }
  return WideToUtf8(w);
}

Variant UpperValue(const Variant& v) { return Variant(ChangeCase(v.AsAnsiString(), true)); }

// Booleans count as numbers, so a False divisor takes the zero-divisor path in InternalEval. The
// BCD type code comes from a function call rather than a constant, which is why it is tested under
// default.
bool IsNumberVariant(const Variant& v) {
  switch (v.VarType()) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varDecimal:
    case varBoolean: case varShortInt: case varByte: case varWord: case varLongWord: case varInt64:
    case varUInt64:
      return true;
    default:
      return v.VarType() == VarFMTBcd();
  }
}

// A string becomes a date-time (the process format settings first, then the
// Variant conversion, which raises for a text that is no date).
Variant ToDateValue(const Variant& v) {
  if (!v.IsText()) return v;
  TDateTime dt;
  if (TryStrToDateTime(v.AsAnsiString(), dt)) return Variant(dt);
  return Variant(v.AsDateTime());
}

// Everything up to U+0020 is trimmed, so tabs, line ends and other control characters go along
// with blanks. A no-break space (U+00A0) stays.
bool IsTrimmed(char16_t c) { return c <= u' '; }

// Callers filter out NULL first, as WithFunction does, because each branch converts the value
// straight away. Date and time parts come back as numbers, case and trim results as text, and that
// type steers the comparison that follows.
Variant ApplyFunction(NT kind, const Variant& v) {
  switch (kind) {
    case NT::ntLower:
    case NT::ntUpper:
      return Variant(ChangeCase(v.AsAnsiString(), kind == NT::ntUpper));
    case NT::ntYear:
    case NT::ntMonth:
    case NT::ntDay: {
      const TDateTime dt = v.IsText() ? StrToDate(v.AsAnsiString()) : v.AsDateTime();
      uint16_t y, m, d;
      DecodeDate(dt, y, m, d);
      return Variant(kind == NT::ntYear ? y : kind == NT::ntMonth ? m : d);
    }
    case NT::ntHour:
    case NT::ntMinute:
    case NT::ntSecond: {
      const TDateTime dt = v.IsText() ? StrToTime(v.AsAnsiString()) : v.AsDateTime();
      uint16_t h, n, s, ms;
      DecodeTime(dt, h, n, s, ms);
      return Variant(kind == NT::ntHour ? h : kind == NT::ntMinute ? n : s);
    }
    case NT::ntDate:
      if (v.IsText()) return Variant(StrToDate(v.AsAnsiString()));
      // The whole part of a date-time counts days and the fraction is the time of day: 45000.75
      // gives 45000 here, while the ntTime branch keeps 0.75, which is 18:00.
      return Variant(TDateTime(std::trunc(v.AsDateTime().Value)));
    case NT::ntTime:
      if (v.IsText()) return Variant(StrToTime(v.AsAnsiString()));
      {
        const double d = v.AsDateTime().Value;
        return Variant(TDateTime(d - std::trunc(d)));
      }
    case NT::ntTrim:
    case NT::ntTrimLeft:
    case NT::ntTrimRight: {
      const WideString w = v.AsWideString();
      // Both loops stop where b meets e, so a text made up only of trimmed characters yields an
      // empty string for all three functions.
      size_t b = 0, e = w.size();
      if (kind != NT::ntTrimRight)
        while (b < e && IsTrimmed(w[b])) ++b;
      if (kind != NT::ntTrimLeft)
        while (e > b && IsTrimmed(w[e - 1])) --e;
      return Variant(WideString(w, b, e - b));
    }
    default:
      MemDataAssert(__LINE__);
  }
}

// The value of an operand with its carried function applied (NULL stays).
Variant WithFunction(const TExpressionNode& node, Variant v) {
  // A field or value node is a leaf, so its LeftOperand is free to carry the function applied to
  // it. On operator nodes LeftOperand is a real operand, hence the check of the node type.
  if ((node.NodeType == NT::ntField || node.NodeType == NT::ntValue) && node.LeftOperand && !v.IsNull() &&
      IsFunction(node.LeftOperand->NodeType))
    return ApplyFunction(node.LeftOperand->NodeType, v);
  return v;
}

// NULL and unassigned count as false before AsBoolean is tried. AND, OR, NOT and both constraint
// checks read their results through this test.
bool IsTrue(const Variant& v) { return !v.IsEmptyOrNull() && v.AsBoolean(); }

}  // namespace

// ---- evaluation ----

Variant TData::Eval(const TExpressionNode* node) {
  bool calculated = false;
  return InternalEval(node, nullptr, nullptr, 0, calculated);
}

Variant TData::Eval(const TExpressionNode* node, bool& calculated) {
  return InternalEval(node, nullptr, nullptr, 0, calculated);
}

Variant TData::Eval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
                    uint16_t valueLen) {
  bool calculated = false;
  return InternalEval(node, constraintField, value, valueLen, calculated);
}

Variant TData::Eval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
                    uint16_t valueLen, bool& calculated) {
  return InternalEval(node, constraintField, value, valueLen, calculated);
}

// The field is read from one of three places: the value being put, the buffer passed as value when
// the field is calculated, or the record in ExpressionRecBuf. The field being put is recognised by
// address, so the expression must point at the same TFieldDesc object the caller passes.
Variant TData::EvalFieldValue(const TFieldDesc& field, const TFieldDesc* constraintField, const void* value,
                              uint16_t valueLen, bool& calculated) {
  Variant v;
  if (constraintField && &field == constraintField) {
    // The value being put stands for the field; a NULL being put reads
    // NULL, not the value the record held before.
    if (value)
      GetMappedDataAsVariant(field, const_cast<void*>(value), valueLen, v, InPost, true);
    else
      v = Variant::Null();
  } else if (field.FieldDescKind == TFieldDescKind::fdkCalculated && value) {
    GetMappedFieldAsVariant(field, const_cast<void*>(value), v, InPost, false);
  } else {
    // ExpressionRecBuf has to be set before an expression that reads stored fields is evaluated;
    // the constraint checks do so just before calling Eval.
    if (!ExpressionRecBuf) MemDataAssert(__LINE__);
    GetMappedFieldAsVariant(field, ExpressionRecBuf, v, InPost, false);
  }
  // The flag is only ever raised here, never cleared, so it stays set for the rest of the
  // evaluation once a calculated field has been read.
  if (IsCalcKind(field)) calculated = true;
  return v;
}

// Walks the tree recursively. Operators with two value operands take the first branch; logic,
// single fields, values and constants take the second. The calculated flag is input as well as
// output: arithmetic looks at it to decide how NULL behaves, so the order in which operands are
// evaluated matters.
Variant TData::InternalEval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
                            uint16_t valueLen, bool& calculated) {
  if (!node) MemDataAssert(__LINE__);
  const NT kind = node->NodeType;
  Variant result(false);
  bool nullKept = false;

  if (IsComparison(kind) || IsEqualityFamily(kind) || IsArithmetic(kind)) {
    if (!node->LeftOperand || !node->RightOperand) MemDataAssert(__LINE__);
    bool leftDate = false, rightDate = false, floating = false, boolean = false;
    auto operand = [&](const TExpressionNode* op, bool left) -> Variant {
      Variant v;
      switch (op->NodeType) {
        case NT::ntField: {
          const TFieldDesc& f = *op->FieldDesc;
          v = EvalFieldValue(f, constraintField, value, valueLen, calculated);
          const uint16_t dt = f.GetMapDataType();
          // The type flags come only from fields standing directly under this operator. A field
          // inside nested arithmetic is evaluated by its own call and does not set them here.
          if (IsDateType(dt)) (left ? leftDate : rightDate) = true;
          if (IsFloatType(dt)) floating = true;
          if (left && dt == dtBool) boolean = true;
          // A NULL from a calculated field may leave this call as NULL; without this mark the last
          // step would turn it into false.
          if (IsCalcKind(f) && v.IsNull()) nullKept = true;
          break;
        }
        case NT::ntValue:
          v = op->Value;
          break;
        case NT::ntPlus:
        case NT::ntMinus:
        case NT::ntMul:
        case NT::ntDiv:
        case NT::ntNot:
          v = InternalEval(op, constraintField, value, valueLen, calculated);
          break;
        default:
          break;
      }
      return v;
    };
    const TExpressionNode* leftNode = node->LeftOperand;
    // In NOT Name LIKE pattern the tree can hold NOT as the left operand of LIKE. The NOT is
    // skipped here to reach the field, and the outcome of the match is flipped later: if 'Bob'
    // does not match, the result is true.
    const bool likeOfNot = (kind == NT::ntLike || kind == NT::ntNotLike) && leftNode->NodeType == NT::ntNot;
    if (likeOfNot) {
      if (!leftNode->LeftOperand) MemDataAssert(__LINE__);
      leftNode = leftNode->LeftOperand;
    }
    Variant l = operand(leftNode, true);
    Variant r = operand(node->RightOperand, false);
    // A text compared with a date field becomes a date, so the two compare as points in time and
    // not as strings. Other values pass unchanged, which lets YEAR(D) = 2024 keep its number. This
    // precedes the case folding, so converted texts are no longer text by then.
    if (leftDate) r = ToDateValue(r);
    if (rightDate) l = ToDateValue(l);
    if (FilterCaseInsensitive) {
      if (l.IsText()) l = UpperValue(l);
      if (r.IsText()) r = UpperValue(r);
      if (r.IsArray()) {
        TVarArray* a = r.Array();
        for (size_t i = 0; a && i < a->Count(); ++i) {
          const Variant item = a->GetLinear(i);
          if (item.IsText()) a->PutLinear(i, UpperValue(item));
        }
      }
    }
    l = WithFunction(*leftNode, l);
    r = WithFunction(*node->RightOperand, r);

    switch (kind) {
      case NT::ntMore:
      case NT::ntLess:
      case NT::ntMoreEqual:
      case NT::ntLessEqual: {
        // An ordering test with NULL on either side is false, so for a NULL field both < 5 and >=
        // 5 fail.
        if (l.IsNull() || r.IsNull()) {
          result = Variant(false);
          break;
        }
        const int c = VarCompare(l, r);
        result = Variant(kind == NT::ntMore ? c > 0 : kind == NT::ntLess ? c < 0 : kind == NT::ntMoreEqual ? c >= 0 : c <= 0);
        break;
      }
      case NT::ntPlus:
      case NT::ntMinus:
      case NT::ntMul:
      case NT::ntDiv:
        // NULL is returned directly only if a calculated field has been read so far; otherwise the
        // variant arithmetic handles the NULL operand itself.
        if ((l.IsNull() || r.IsNull()) && calculated) {
          result = Variant::Null();
        } else if (kind == NT::ntPlus) {
          result = VarAdd(l, r);
        } else if (kind == NT::ntMinus) {
          result = VarSub(l, r);
        } else if (kind == NT::ntMul) {
          result = VarMul(l, r);
        } else if (!l.IsNull() && !r.IsNull() && IsNumberVariant(r) && r.AsDouble() == 0) {
          // A numeric zero divisor never reaches VarDiv: 5 / 0 gives infinity, -5 / 0 negative
          // infinity and 0 / 0 NaN.
          const double lv = l.AsDouble();
          result = lv == 0   ? Variant(std::numeric_limits<float>::quiet_NaN())
                   : lv > 0 ? Variant(std::numeric_limits<double>::infinity())
                            : Variant(-std::numeric_limits<double>::infinity());
        } else {
          result = VarDiv(l, r);
        }
        break;
      default: {  // the equality family
        const bool isLike = kind == NT::ntLike || kind == NT::ntNotLike;
        std::vector<Variant> items;
        // An IN list is unpacked into single items, while any other right side becomes a list of
        // one, so the loop below serves all six operators. An empty list matches nothing: IN is
        // false and NOT IN true.
        if ((kind == NT::ntIn || kind == NT::ntNotIn) && r.IsArray()) {
          const TVarArray* a = r.Array();
          for (size_t i = 0; a && i < a->Count(); ++i) items.push_back(a->GetLinear(i));
        } else {
          items.push_back(r);
        }
        bool equal = false;
        for (const Variant& item : items) {
          // Unless FilterExactEquality is set, text goes through the LIKE matcher even for =, <>
          // and IN. The operator matters when only the right side is text: 5 <> '5' compares as
          // strings by pattern, whereas 5 = '5' goes on to the typed comparison.
          if ((!FilterExactEquality || isLike) &&
              ((l.IsText() && item.VarType() != varDate) || (item.IsText() && kind != NT::ntEqual))) {
            equal = MatchLikePattern(VarToStr(l), VarToStr(item));
            if (likeOfNot) equal = !equal;
          } else {
            bool decided = false;
            // With a delta of 0.001, 1.0005 equals 1. A larger difference is not yet a mismatch,
            // as the comparisons below still decide.
            if (floating && DoubleValueDelta > 0 && IsNumberVariant(l) && IsNumberVariant(item) &&
                std::fabs(l.AsDouble() - item.AsDouble()) <= DoubleValueDelta) {
              equal = true;
              decided = true;
            }
            if (!decided) {
              if (boolean) {
                // NULL is kept away from AsBoolean and compared as a variant, so it is not
                // mistaken for False.
                equal = (l.IsNull() || item.IsNull()) ? VarEquals(l, item) : l.AsBoolean() == item.AsBoolean();
              } else if (l.VarType() == varDate && item.VarType() == varDate) {
                // Dates are fractions of a day in floating point, and 86400000 is the number of
                // milliseconds in a day. Values less than one millisecond apart count as equal,
                // which absorbs rounding.
                equal = std::fabs(l.AsDouble() - item.AsDouble()) < 1.0 / 86400000.0;
              } else {
                equal = VarEquals(l, item);
              }
            }
          }
          if (equal) break;
        }
        // Negation waits until the loop is done, so NOT IN means that no item matched. For 3 NOT
        // IN (1, 3) the second item matches, the loop ends and the result is false.
        if (kind == NT::ntNoEqual || kind == NT::ntNotLike || kind == NT::ntNotIn) equal = !equal;
        result = Variant(equal);
        break;
      }
    }
  } else {
    switch (kind) {
      case NT::ntAnd:
        if (!node->LeftOperand || !node->RightOperand) MemDataAssert(__LINE__);
        // The right side is skipped when the left is false, so its fields are not read and cannot
        // raise the calculated flag. OR skips it likewise when the left is true.
        result = Variant(IsTrue(InternalEval(node->LeftOperand, constraintField, value, valueLen, calculated)) &&
                         IsTrue(InternalEval(node->RightOperand, constraintField, value, valueLen, calculated)));
        break;
      case NT::ntOr:
        if (!node->LeftOperand || !node->RightOperand) MemDataAssert(__LINE__);
        result = Variant(IsTrue(InternalEval(node->LeftOperand, constraintField, value, valueLen, calculated)) ||
                         IsTrue(InternalEval(node->RightOperand, constraintField, value, valueLen, calculated)));
        break;
      case NT::ntNot:
        if (!node->LeftOperand) MemDataAssert(__LINE__);
        result = Variant(!IsTrue(InternalEval(node->LeftOperand, constraintField, value, valueLen, calculated)));
        break;
      case NT::ntField: {
        if (!node->FieldDesc) MemDataAssert(__LINE__);
        result = EvalFieldValue(*node->FieldDesc, constraintField, value, valueLen, calculated);
        // A NULL stays NULL for a calculated field or one carrying a function, so the caller can
        // tell it from false. A plain NULL data field ends as false.
        if (result.IsNull() && ((node->LeftOperand && IsFunction(node->LeftOperand->NodeType)) ||
                                IsCalcKind(*node->FieldDesc)))
          nullKept = true;
        result = WithFunction(*node, result);
        break;
      }
      case NT::ntValue:
        result = WithFunction(*node, node->Value);
        break;
      case NT::ntTrue:
        result = Variant(true);
        break;
      case NT::ntFalse:
        result = Variant(false);
        break;
      default:
        MemDataAssert(__LINE__);
    }
  }
  // Operands that are fields or constants are read directly by the comparison code and not through
  // this call, so comparisons still see their NULLs.
  if (result.IsNull() && !nullKept) result = Variant(false);
  return result;
}

// ---- constraints ----

void TData::CheckConstraint(const TFieldDesc& field, void* recBuf, const void* value, uint16_t valueLen,
                            TFieldConstraint* constraint) {
  // The buffer is set even when there is no constraint to check, and it stays set after the call.
  // It must therefore outlive any later evaluation that relies on it.
  ExpressionRecBuf = recBuf;
  if (!constraint || !constraint->Expression()) return;
  const Variant r = Eval(constraint->Expression(), &field, value, valueLen);
  // A NULL result fails the constraint, unlike an SQL CHECK, which accepts unknown. Qty > 0 with a
  // NULL Qty thus ends in ConstraintError.
  if (!IsTrue(r)) constraint->ConstraintError();
}

// No field is being put here, so expressions see the record exactly as it stands in recBuf. Empty
// list slots and constraints without an expression are passed over.
void TData::CheckConstraints(void* recBuf, TConstraintList* constraints) {
  if (!constraints) return;
  for (int32_t i = 0; i < constraints->Count(); ++i) {
    TConstraint* c = constraints->Items(i);
    if (!c) continue;
    ExpressionRecBuf = recBuf;
    if (!c->Expression()) continue;
    bool calculated = false;
    if (!IsTrue(Eval(c->Expression(), calculated))) c->ConstraintError();
  }
}

// ---- the filter text ----

bool TData::Filtered() const {
  // Cached updates alone make the store count as filtered, even with no filter text or callback.
  return CachedUpdates || FilterFunc || FilterRecordFunc || (FFilter && FFilter->Expression());
}

AnsiString TData::GetFilterText() const { return FFilter ? FFilter->Text : AnsiString(); }

void TData::SetFilterText(const AnsiString& value) {
  // A store with a parent ignores the assignment silently, so its own filter text stays as it was.
  if (FParent) return;
  if (!FFilter) FFilter = std::make_shared<TFilter>(this, value);
  FFilter->Text = value;
  // The expression is built at once only while the store is active; otherwise just the text is
  // kept here. An existing TFilter object is reused, so the text is assigned again after the
  // creation step above.
  if (FActive) FFilter->CreateExpression();
}

TExpressionNode* TData::GetFilterExpression() const { return FFilter ? FFilter->Expression() : nullptr; }

}  // namespace ombrix
