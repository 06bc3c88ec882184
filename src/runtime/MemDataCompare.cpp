// Comparison of field values: a typed value against a field of a record
// buffer, one field across two records with NULLs placed, and the text and
// binary routines under the compare options.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "runtime/MemDataInternal.h"
#include "runtime/MemData.h"
#include "runtime/MemUtils.h"
#include "runtime/NXClasses.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

[[noreturn]] void CannotConvert() { throw EConvertError(Utf8ToWide(SCannotConvertType)); }

using memdata::TTempBuf;

bool IsPointerCode(uint16_t t) { return t == dtExtAStr || t == dtExtWStr || t == dtExtVarBytes; }

// The value itself: pointer codes hold a pointer to it.
const void* Deref(const void* p, uint16_t type) { return IsPointerCode(type) ? GetUnalignedPtr(p) : p; }

// A null pointer becomes an empty text, but a length stored beside it does not change. Callers
// that use the length must set it to 0 themselves, as FieldAsText does.
const char* AnsiPtr(const void* p, uint16_t type) {
  const void* q = Deref(p, type);
  return q ? static_cast<const char*>(q) : "";
}

// UTF-16 text of len units (len <= 0: up to the NUL); the source may sit at
// any alignment.
WideString ReadWide(const void* p, int32_t len) {
  if (!p) return WideString();
  // A length of 0 does not mean empty here: the text is then measured up to its NUL, so one must
  // be present.
  if (len <= 0) {
    len = 0;
    while (GetUnaligned<char16_t>(BytePtr(p, len * 2)) != 0) ++len;
  }
  WideString s(static_cast<size_t>(len), u'\0');
  std::memcpy(s.data(), p, static_cast<size_t>(len) * 2);
  return s;
}

// Compares instead of subtracting, so that extremes such as INT32_MIN against 1 cannot overflow.
template <class T>
int32_t Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// With tolerance, a difference of exactly delta still counts as equal: 1.5 against 1.25 with delta
// 0.25 gives 0. Without it, an unordered pair (NaN) passes both tests and gives 0.
int32_t CompareFloat(double v, double f, double delta, bool tolerance) {
  if (tolerance) {
    if (std::fabs(v - f) <= delta) return 0;
    return v > f ? 1 : -1;  // an unordered pair counts as smaller
  }
  if (v < f) return -1;
  if (v > f) return 1;
  return 0;
}

// Maps one UTF-16 unit to one unit, so the length never changes. Surrogates are left alone,
// because half of a pair is not a character that can be mapped; letters outside the basic plane
// therefore keep their case.
WideString UpperW(const WideString& s) {
  // A null locale falls back to the C library's current one.
  auto loc = static_cast<locale_t>(EnvironmentLocale());
  WideString r(s);
  for (char16_t& c : r)
    if (c < 0xD800 || c > 0xDFFF)
      c = static_cast<char16_t>(loc ? towupper_l(c, loc) : std::towupper(c));
  return r;
}

// A 6-byte date or time structure as a TDateTime, as the Variant reading
// gives it.
double StructToDateTime(const void* p, uint16_t type) {
  const auto a = GetUnaligned<uint16_t>(p);
  const auto b = GetUnaligned<uint16_t>(BytePtr(p, 2));
  const auto c = GetUnaligned<uint16_t>(BytePtr(p, 4));
  TDateTime dt;
  if (type == dtDateStruct) {
    // Numbers that form no date give this fixed value instead of an exception, so two such dates
    // compare as equal. An impossible time gives 0, the same as midnight.
    if (!TryEncodeDate(a, b, c, dt)) return -693593.99999999;
  } else if (!TryEncodeTime(a, b, c, 0, dt)) {
    return 0;
  }
  return dt.Value;
}

// Copied bytewise because the value may sit at any alignment in a record.
TGUID ReadGUID(const void* p) {
  TGUID g;
  std::memcpy(&g, p, sizeof g);
  return g;
}

}  // namespace

// ---- text and binary routines ----

int32_t TData::InternalAnsiStrComp(const char* s1, const char* s2, TCompareOptions options) {
  // The ordinal option is tested first and so wins over coCaseInsensitive. strcmp promises just
  // the sign of its result, hence the reduction to -1, 0 or 1.
  if (options & coOrdinalCompare) {
    const int r = std::strcmp(s1 ? s1 : "", s2 ? s2 : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return (options & coCaseInsensitive) ? AnsiStrICompS(s1, s2) : AnsiStrCompS(s1, s2);
}

// Takes whole strings, so the ordinal branch also compares what follows an embedded NUL, where
// InternalAnsiStrComp would stop.
int32_t TData::InternalAnsiCompareText(const AnsiString& s1, const AnsiString& s2, TCompareOptions options) {
  if (options & coOrdinalCompare) {
    const int r = s1.compare(s2);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return (options & coCaseInsensitive) ? AnsiCompareTextS(s1, s2) : AnsiCompareStrS(s1, s2);
}

// The ordinal branch goes by UTF-16 code unit, not by code point: a surrogate pair (units from
// D800) sorts before U+E000 and above.
int32_t TData::InternalWStrComp(const WideString& s1, const WideString& s2, TCompareOptions options) {
  if (options & coOrdinalCompare) {
    const int r = s1.compare(s2);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return (options & coCaseInsensitive) ? AnsiStrICompWS(s1, s2) : AnsiStrCompWS(s1, s2);
}

// Compares over the length of s1, the key being looked for. In the ordinal branch "ab" against
// "abc" cuts the second text to "ab" and gives 0.
int32_t TData::InternalWStrLComp(const WideString& s1, const WideString& s2, TCompareOptions options) {
  const auto n = static_cast<int32_t>(s1.size());
  if (options & coOrdinalCompare) return InternalWStrComp(s1, s2.substr(0, s1.size()), options);
  return (options & coCaseInsensitive) ? AnsiStrLICompWS(s1, s2, n) : AnsiStrLCompWS(s1, s2, n);
}

// The value is the text searched for and the field is the text searched in. coPartialCompare is
// tested before coPartialKey, and its answer is a match or no match (0 or 1), not an order, so it
// does not suit sorting.
int32_t TData::CompareStrValues(const AnsiString& value, const AnsiString& fieldValue, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (options & coCaseInsensitive) {
      // Upper-casing is done in UTF-16, so that characters of several bytes in the code page are
      // folded whole.
      const WideString a = UpperW(DefaultAnsiToWide(value)), b = UpperW(DefaultAnsiToWide(fieldValue));
      return b.find(a) != WideString::npos ? 0 : 1;
    }
    return fieldValue.find(value) != AnsiString::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    // An empty value is held against the whole field, so it matches an empty field and not every
    // field. Otherwise the field is cut to the value's length in bytes: "ab" against "abc"
    // compares "ab" with "ab". A shorter field cannot start with the value and gives 1.
    const size_t n = value.empty() ? fieldValue.size() : value.size();
    if (fieldValue.size() < n) return 1;
    return InternalAnsiCompareText(value, fieldValue.substr(0, n), options);
  }
  return InternalAnsiCompareText(value, fieldValue, options);
}

int32_t TData::CompareWideStrValues(const WideString& value, const WideString& fieldValue,
                                    TCompareOptions options) {
  // The same precedence as for 8-bit text: substring search first, then prefix, then the whole
  // text. The search again answers just 0 or 1.
  if (options & coPartialCompare) {
    if (options & coCaseInsensitive) return UpperW(fieldValue).find(UpperW(value)) != WideString::npos ? 0 : 1;
    return fieldValue.find(value) != WideString::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    if (fieldValue.size() < value.size()) return 1;
    return InternalWStrLComp(value, fieldValue, options);
  }
  return InternalWStrComp(value, fieldValue, options);
}

int32_t TData::CompareBinValues(const void* value, int32_t valueLen, const void* fieldValue, int32_t fieldLen,
                                TCompareOptions options) {
  const auto* a = static_cast<const uint8_t*>(value);
  const auto* b = static_cast<const uint8_t*>(fieldValue);
  auto cmp = [](const uint8_t* x, const uint8_t* y, int32_t n) {
    // memcmp is not called for a count of 0, so a null pointer with length 0 is acceptable.
    const int r = n > 0 ? std::memcmp(x, y, static_cast<size_t>(n)) : 0;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  if (options & coPartialCompare) {
    // A value longer than the field cannot occur in it, while an empty one is found in every
    // field. Returning early for both also keeps null pointers out of the search.
    if (valueLen > fieldLen) return 1;
    if (valueLen <= 0) return 0;
    const uint8_t* end = b + fieldLen;
    return std::search(b, end, a, a + valueLen) != end ? 0 : 1;
  }
  if (options & coPartialKey) {
    if (valueLen > fieldLen) return 1;
    return cmp(a, b, valueLen);
  }
  // The common part decides first, then the length: 01 02 sorts before 01 02 00, and 02 after 01
  // FF.
  const int32_t r = cmp(a, b, std::min(valueLen, fieldLen));
  if (r != 0) return r;
  return Order(valueLen, fieldLen);
}

TCompareOptions TData::GetSortOptions(TSortType sortType) const {
  switch (sortType) {
    case TSortType::stCaseInsensitive: return coCaseInsensitive;
    case TSortType::stBinary: return coOrdinalCompare;
    // No option means a case-sensitive comparison by the locale's rules, not by byte value.
    default: return 0;
  }
}

// ---- the field value as text for the text comparisons ----

namespace {

// Just one of Ansi and Wide is filled, chosen by the wide argument of FieldAsText. Immediate tells
// the caller to use the value text as it is, without trimming it.
struct TFieldText {
  bool Immediate = false;  // compare at once with coCaseInsensitive added
  AnsiString Ansi;
  WideString Wide;
};

}  // namespace

// Turns the field operand into text; wide selects the UTF-16 form.
static TFieldText FieldAsText(TData& data, const void* f, int32_t fl, uint16_t ft, bool hasParent, bool trim,
                              bool wide) {
  TFieldText r;
  // The conversions below produce 8-bit text; this turns it into UTF-16 when the value being
  // compared is wide.
  auto setAnsi = [&](const AnsiString& s) {
    if (wide)
      r.Wide = DefaultAnsiToWide(s);
    else
      r.Ansi = s;
  };
  auto dateOf = [&]() {
    double d = 0;
    data.GetDateFromBuf(f, &d, hasParent, TDateFormat::dfDateTime);
    return TDateTime(d);
  };
  switch (ft) {
    case dtAStr:
    case dtExtAStr: {
      const char* p = AnsiPtr(f, ft);
      // AnsiPtr has replaced a null pointer by an empty text, so the stored length would run past
      // its end.
      if (!Deref(f, ft)) fl = 0;
      // The length alone bounds the text here: 0 or less gives an empty text, and no NUL is looked
      // for.
      setAnsi(trim ? StrTrimmed(p, fl) : AnsiString(p, static_cast<size_t>(std::max(fl, 0))));
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const void* p = Deref(f, ft);
      WideString w = p ? ReadWide(p, fl) : WideString();
      if (trim) w = StrTrimmedW(w.data(), static_cast<int32_t>(w.size()));
      if (wide)
        r.Wide = w;
      else
        r.Ansi = DefaultWideToAnsi(w);
      break;
    }
    // Numbers are compared as their decimal text, so the order is that of text: the value "9"
    // against a field holding 10 comes out greater, because "9" sorts after "1".
    case dtInt8: setAnsi(IntToStr(GetUnaligned<int8_t>(f))); break;
    case dtInt16: setAnsi(IntToStr(GetUnaligned<int16_t>(f))); break;
    case dtInt32: setAnsi(IntToStr(GetUnaligned<int32_t>(f))); break;
    case dtInt64: setAnsi(IntToStr(GetUnaligned<int64_t>(f))); break;
    case dtUInt8: setAnsi(UIntToStr(GetUnaligned<uint8_t>(f))); break;
    case dtUInt16: setAnsi(UIntToStr(GetUnaligned<uint16_t>(f))); break;
    case dtUInt32: setAnsi(UIntToStr(GetUnaligned<uint32_t>(f))); break;
    case dtUInt64: setAnsi(UIntToStr(GetUnaligned<uint64_t>(f))); break;
    // A text value matches just when it is spelled as FloatToStr writes the number; "1.50" does
    // not equal the text of 1.5.
    case dtSingle: setAnsi(FloatToStr(GetUnaligned<float>(f))); break;
    case dtFloat:
    case dtCurrency: setAnsi(FloatToStr(GetUnaligned<double>(f))); break;
    case dtDate: setAnsi(DateToStr(dateOf())); break;
    case dtTime: setAnsi(TimeToStr(dateOf())); break;
    case dtDateTime: setAnsi(DateTimeToStr(dateOf())); break;
    case dtDateStruct: setAnsi(DateToStr(TDateTime(StructToDateTime(f, ft)))); break;
    case dtTimeStruct: setAnsi(TimeToStr(TDateTime(StructToDateTime(f, ft)))); break;
    case dtSQLTimeStamp: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, f, sizeof ts);
      const TFormatSettings& fs = FormatSettings();
      // Milliseconds are added just when there is a fraction, so a whole second matches a text
      // written without one.
      AnsiString pattern = fs.ShortDateFormat + " " + fs.LongTimeFormat;
      if (ts.Fractions != 0) pattern += AnsiString(1, fs.DecimalSeparator) + "zzz";
      AnsiString s;
      DateTimeToString(s, pattern, ts, fs);
      setAnsi(s);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetUnalignedPtr(f));
      // A missing object reads as a default Variant, as it does in the Variant comparison below.
      const Variant v = obj ? obj->Value : Variant();
      if (wide)
        r.Wide = VarToWideStr(v);
      else
        r.Ansi = VarToStr(v);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(TData::InternalGetObject(f));
      // No blob object leaves the text empty.
      if (!blob) break;
      if (wide)
        r.Wide = blob->AsWideString();
      else
        r.Ansi = blob->AsString();
      break;
    }
    case dtBCD:
      // The stored integer counts ten-thousandths, so 125000 becomes the text of 12.5.
      r.Immediate = true;
      setAnsi(CurrToStr(GetUnaligned<int64_t>(f)));
      break;
    case dtFmtBCD: {
      TBcd bcd;
      std::memcpy(&bcd, f, sizeof bcd);
      r.Immediate = true;
      setAnsi(BcdToStr(bcd));
      break;
    }
    case dtNumericStruct:
    case dtNumericStruct2: {
      DB_NUMERIC n;
      // Both type codes share the DB_NUMERIC layout. The copy gives the aligned structure the
      // conversion needs.
      std::memcpy(&n, f, sizeof n);
      r.Immediate = true;
      setAnsi(DBNumericToStr(n));
      break;
    }
    case dtGUIDStruct:
      // The added coCaseInsensitive lets hexadecimal digits match in either case.
      r.Immediate = true;
      setAnsi(ConvertGUIDToString(ReadGUID(f), true));
      break;
    case dtGUID:
      // GUID text in a record is 8-bit, and comparing it with a UTF-16 value is refused with
      // EConvertError.
      if (wide) CannotConvert();
      r.Immediate = true;
      r.Ansi = static_cast<const char*>(f);
      break;
    // A field type with no text form, such as dtBool or dtBytes, raises an exception; it does not
    // count as a mismatch.
    default: CannotConvert();
  }
  return r;
}

// ---- InternalCompareFieldValue ----

int32_t TData::InternalCompareFieldValue(const void* value, int32_t valueLen, uint16_t valueType,
                                         const void* fieldValue, int32_t fieldLen, uint16_t fieldType,
                                         bool hasParent, bool isFixed, TCompareOptions options) {
  // The value's type picks the comparison. Text and blob values turn the field into text, but most
  // others read the field's bytes as the value's own type, so the caller must pass a value whose
  // type fits the field. NULLs must be settled beforehand, as InternalCompareFields does.
  const void* v = value;
  const void* f = fieldValue;
  // The field's kind decides for both operands, so a padded fixed-length field can equal an
  // unpadded value.
  const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
  const bool partial = (options & (coPartialKey | coPartialCompare)) != 0;

  // The 8-bit text comparison of a value text against the field.
  auto ansiCompare = [&](const char* vp, int32_t vl, bool valueTrim, bool valueIsText12) -> int32_t {
    const bool useTrim = valueTrim;
    // The shortcut for two 8-bit texts compares them in place without copying. It reads both up to
    // their NUL and ignores the lengths, so it cannot serve trimming, prefix or substring
    // comparisons.
    if ((fieldType == dtAStr || fieldType == dtExtAStr) && !useTrim && !partial)
      return InternalAnsiStrComp(vp, AnsiPtr(f, fieldType), options);
    const TFieldText t = FieldAsText(*this, f, fieldLen, fieldType, hasParent, useTrim, false);
    if (t.Immediate) return CompareStrValues(AnsiString(vp), t.Ansi, options | coCaseInsensitive);
    AnsiString vt;
    // The value is trimmed just when the field is text too; against a number or date it is used as
    // written. The range test relies on the four string codes lying between dtAStr and dtExtWStr.
    if (useTrim && valueIsText12 && fieldType >= dtAStr && fieldType <= dtExtWStr)
      vt = StrTrimmed(vp, vl);
    else
      vt = vl > 0 ? AnsiString(vp, static_cast<size_t>(vl)) : AnsiString(vp);
    return CompareStrValues(vt, t.Ansi, options);
  };
  // Follows the steps of ansiCompare in UTF-16, but has no in-place shortcut: both operands are
  // copied.
  auto wideCompare = [&](const WideString& valueText, bool valueTrim, bool valueIsText) -> int32_t {
    const TFieldText t = FieldAsText(*this, f, fieldLen, fieldType, hasParent, valueTrim, true);
    if (t.Immediate) return CompareWideStrValues(valueText, t.Wide, options | coCaseInsensitive);
    WideString vt = valueText;
    if (valueTrim && valueIsText && fieldType >= dtAStr && fieldType <= dtExtWStr)
      vt = StrTrimmedW(vt.data(), static_cast<int32_t>(vt.size()));
    return CompareWideStrValues(vt, t.Wide, options);
  };

  switch (valueType) {
    case dtAStr:
    case dtExtAStr:
    case dtGUID: {
      const char* vp = AnsiPtr(v, valueType);
      // Keeps the length in step with the empty text AnsiPtr returns for a null pointer.
      if (!Deref(v, valueType)) valueLen = 0;
      return ansiCompare(vp, valueLen, trim, true);
    }
    case dtWStr:
    case dtExtWStr: {
      const void* vp = Deref(v, valueType);
      const WideString text = vp ? ReadWide(vp, valueLen) : WideString();
      return wideCompare(text, trim, true);
    }
    // Both operands are read with the value's width and sign, so the field must hold the same
    // integer type. A 16-bit value against a 32-bit field would look at two of its four bytes.
    case dtInt8: return Order(GetUnaligned<int8_t>(v), GetUnaligned<int8_t>(f));
    case dtUInt8: return Order(GetUnaligned<uint8_t>(v), GetUnaligned<uint8_t>(f));
    case dtInt16: return Order(GetUnaligned<int16_t>(v), GetUnaligned<int16_t>(f));
    case dtUInt16: return Order(GetUnaligned<uint16_t>(v), GetUnaligned<uint16_t>(f));
    case dtInt32: return Order(GetUnaligned<int32_t>(v), GetUnaligned<int32_t>(f));
    case dtUInt32: return Order(GetUnaligned<uint32_t>(v), GetUnaligned<uint32_t>(f));
    case dtInt64: return Order(GetUnaligned<int64_t>(v), GetUnaligned<int64_t>(f));
    case dtUInt64: return Order(GetUnaligned<uint64_t>(v), GetUnaligned<uint64_t>(f));
    case dtSingle:
      // A delta of 0 or less switches the tolerance off and asks for exact equality.
      return CompareFloat(GetUnaligned<float>(v), GetUnaligned<float>(f), SingleValueDelta, SingleValueDelta > 0);
    case dtFloat:
    case dtCurrency: {
      // A plain number can be compared with a date field, as a TDateTime: 1.5 is noon on 31
      // December 1899. The field's stored form is converted first, and the date tolerance applies
      // instead of DoubleValueDelta.
      if (fieldType == dtDate || fieldType == dtTime || fieldType == dtDateTime) {
        double fd = 0;
        GetDateFromBuf(f, &fd, hasParent, TDateFormat::dfDateTime);
        return CompareFloat(GetUnaligned<double>(v), fd, DateTimeValueDelta, true);
      }
      return CompareFloat(GetUnaligned<double>(v), GetUnaligned<double>(f), DoubleValueDelta,
                          DoubleValueDelta > 0);
    }
    case dtBCD: {
      // Each amount goes to currency units and back: 125000 becomes 12.5 and then 125000 again.
      // The comparison therefore has the precision of a double, not of the full 64 bits.
      auto scaled = [](int64_t c) { return std::llround(static_cast<double>(c) / 10000.0 * 10000.0); };
      return Order(scaled(GetUnaligned<int64_t>(v)), scaled(GetUnaligned<int64_t>(f)));
    }
    case dtFmtBCD: {
      TBcd a, b;
      // Copied to locals because a record field may not be aligned for the structure; the cases
      // below do the same.
      std::memcpy(&a, v, sizeof a);
      std::memcpy(&b, f, sizeof b);
      const int r = BcdCompare(a, b);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double a = 0, b = 0;
      // Both operands are decoded with the same hasParent, so the value must be stored in the same
      // form as the field. The tolerance absorbs rounding from the conversion to double.
      GetDateFromBuf(v, &a, hasParent, TDateFormat::dfDateTime);
      GetDateFromBuf(f, &b, hasParent, TDateFormat::dfDateTime);
      return CompareFloat(a, b, DateTimeValueDelta, true);
    }
    case dtNumericStruct:
    case dtNumericStruct2: {
      DB_NUMERIC a, b;
      std::memcpy(&a, v, sizeof a);
      std::memcpy(&b, f, sizeof b);
      // Going through BCD compares the amounts, not the bytes, so 1.5 and 1.50 stored with
      // different scales are equal.
      const int r = BcdCompare(DBNumericToBCD(a), DBNumericToBCD(b));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case dtDateStruct:
    case dtTimeStruct:
      // The field is decoded by the value's type, so a date structure must meet a date structure
      // and a time a time.
      return CompareFloat(StructToDateTime(v, valueType), StructToDateTime(f, valueType), DateTimeValueDelta,
                          true);
    case dtSQLTimeStamp: {
      TSQLTimeStamp a, b;
      std::memcpy(&a, v, sizeof a);
      std::memcpy(&b, f, sizeof b);
      const int r = SQLTimeStampCompare(a, b);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset a, b;
      std::memcpy(&a, v, sizeof a);
      std::memcpy(&b, f, sizeof b);
      const int r = SQLTimeStampOffsetCompare(a, b);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case dtBool:
    case dtBitByte: {
      // Any nonzero byte is true, so 1 and 255 are equal, and false sorts before true.
      const bool a = *BytePtr(v) != 0, b = *BytePtr(f) != 0;
      return a == b ? 0 : (a ? 1 : -1);
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      // Each side is dereferenced by its own type, so an inline value can meet a field held
      // through a pointer. A null pointer counts as zero bytes.
      const auto* a = static_cast<const uint8_t*>(valueType == dtExtVarBytes ? GetUnalignedPtr(v) : v);
      const auto* b = static_cast<const uint8_t*>(fieldType == dtExtVarBytes ? GetUnalignedPtr(f) : f);
      int32_t la = a ? valueLen : 0, lb = b ? fieldLen : 0;
      // AB 00 00 against AB shrinks to one byte and is equal. AB 01 against AB stops at once,
      // stays longer and is greater. The shorter value is never cut.
      if (valueType == dtBytes && la != lb) {
        // Fixed binary values: trailing zeros of the longer one do not count.
        if (la > lb)
          while (la > lb && a[la - 1] == 0) --la;
        else
          while (lb > la && b[lb - 1] == 0) --lb;
      }
      return CompareBinValues(a, la, b, lb, options);
    }
    case dtVariant: {
      auto* oa = static_cast<TVariantObject*>(GetUnalignedPtr(v));
      auto* ob = static_cast<TVariantObject*>(GetUnalignedPtr(f));
      const Variant a = oa ? oa->Value : Variant();
      const Variant b = ob ? ob->Value : Variant();
      const TVarType ta = a.VarType(), tb = b.VarType();
      // With a byte array on either side, NULL sorts first and different type codes sort by code.
      // Arrays then go by count before content, so FF sorts before 00 00, the reverse of the
      // dtBytes rule.
      if (a.IsByteArray() || b.IsByteArray()) {
        if (b.IsNull()) return 1;
        if (a.IsNull()) return -1;
        if (ta != tb) return ta > tb ? 1 : -1;
        const TVarArray* xa = a.Array();
        const TVarArray* xb = b.Array();
        if (!xa || !xb) return (!xa && !xb) ? 0 : (!xa ? -1 : 1);
        if (xa->Count() != xb->Count()) return xa->Count() < xb->Count() ? -1 : 1;
        return CompareBinValues(xa->Data(), static_cast<int32_t>(xa->Count()), xb->Data(),
                                static_cast<int32_t>(xb->Count()), options);
      }
      // Numeric Variants of different types are compared by value, so an integer 2 equals a
      // floating-point 2.0.
      auto inNumeric = [](TVarType t) { return (t >= varSmallint && t <= varCurrency) || (t >= 14 && t <= 20); };
      if (ta == tb || (inNumeric(ta) && inNumeric(tb))) {
        const TVarCompareResult r = VarCompareValue(a, b);
        return r == TVarCompareResult::vrLessThan ? -1 : (r == TVarCompareResult::vrGreaterThan ? 1 : 0);
      }
      // When one side is text, the other is converted to text too, so this is where the partial
      // and case options take effect.
      if (a.IsText() || b.IsText()) return CompareStrValues(VarToStr(a), VarToStr(b), options);
      // The types differ here, so the result is never 0; ordering by type code keeps unrelated
      // types in a stable order.
      return ta > tb ? 1 : -1;
    }
    case dtGUIDStruct: {
      const TGUID a = ReadGUID(v), b = ReadGUID(f);
      // The first three parts are compared as numbers. On a little-endian machine a bytewise
      // comparison would order them differently: a D1 of 0x100 is stored as 00 01 00 00 and would
      // sort before 2.
      if (a.D1 != b.D1) return Order(a.D1, b.D1);
      if (a.D2 != b.D2) return Order(a.D2, b.D2);
      if (a.D3 != b.D3) return Order(a.D3, b.D3);
      return CompareBinValues(a.D4, 8, b.D4, 8, options);
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(v));
      if (!blob) MemDataAssert(__LINE__);
      // The blob's own text flag chooses the route, not the value's type code. Blob text is not
      // trimmed.
      if (blob->IsUnicode()) return wideCompare(blob->AsWideString(), false, false);
      // A named local, because ansiCompare reads through its c_str pointer until the comparison is
      // over.
      const AnsiString text = blob->AsString();
      return ansiCompare(text.c_str(), static_cast<int32_t>(text.size()), false, false);
    }
    default: MemDataAssert(__LINE__);
  }
}

// ---- fields of records ----

int32_t TData::CompareFieldValue(const void* value, uint16_t valueLen, uint16_t valueType, const TFieldDesc& field,
                                 void* recBuf, TCompareOptions options, bool mapped) {
  // Finds the field's bytes by one of three routes: extracted from the parent object, through the
  // mapping, or straight from the record. isBlank is filled but not examined, so the caller must
  // have ruled out NULL.
  void* buf = nullptr;
  uint16_t len = 0, dataType = field.DataType();
  bool hasParent = field.HasParent(), fixed = field.Fixed, isBlank = false, native = true;
  if (field.ParentField()) {
    GetChildField(field, recBuf, buf, len, isBlank, native);
  } else if (mapped) {
    buf = GetMappedFieldBuf(recBuf, field, len, dataType, hasParent, fixed, isBlank, native);
  } else {
    buf = BytePtr(recBuf, field.DataOffset);
    // Variable-length fields keep a 16-bit length at Offset, apart from the data at DataOffset.
    // Other types pass 0.
    len = field.HasValueLen() ? GetUnaligned<uint16_t>(BytePtr(recBuf, field.Offset)) : 0;
  }
  // Set up before the assertion and the comparison, so a buffer that is not part of the record is
  // covered on every way out, exceptions included.
  TTempBuf hold(buf, native);
  if (!buf) MemDataAssert(__LINE__);
  return InternalCompareFieldValue(value, valueLen, valueType, buf, len, dataType, hasParent, fixed, options);
}

int32_t TData::InternalCompareFields(const void* value, uint16_t valueLen, bool isNullValue, uint16_t valueType,
                                     const TFieldDesc& field, void* recBuf, TCompareOptions options, bool mapped) {
  // NULLs are settled before any data is read. By default NULL sorts before every value, with
  // coInvertNullOrder after every value, and two NULLs are equal under either setting.
  const bool fieldNull = GetNull(field, recBuf);
  const bool invert = (options & coInvertNullOrder) != 0;
  if (isNullValue && !fieldNull) return invert ? 1 : -1;
  if (fieldNull && !isNullValue) return invert ? -1 : 1;
  if (isNullValue) return 0;
  return CompareFieldValue(value, valueLen, valueType, field, recBuf, options, mapped);
}

int32_t TData::CompareFields(void* recBuf1, void* recBuf2, const TFieldDesc& field, TCompareOptions options,
                             bool mapped) {
  // Extracts the field from recBuf1 as a plain value and leaves recBuf2 to InternalCompareFields,
  // so two records follow the same rules as a value against a record.
  void* buf = nullptr;
  uint16_t len = 0, dataType = field.DataType();
  bool hasParent = field.HasParent(), fixed = field.Fixed, isNull = false, native = true;
  if (mapped) {
    buf = GetMappedFieldBuf(recBuf1, field, len, dataType, hasParent, fixed, isNull, native);
  } else if (field.ParentField()) {
    GetChildField(field, recBuf1, buf, len, isNull, native);
  } else {
    // The other two branches report NULL through isNull themselves; here the record has to be
    // asked.
    isNull = GetNull(field, recBuf1);
    buf = BytePtr(recBuf1, field.DataOffset);
    len = field.HasValueLen() ? GetUnaligned<uint16_t>(BytePtr(recBuf1, field.Offset)) : 0;
  }
  TTempBuf hold(buf, native);
  // No data counts as NULL, so the comparison below does not receive a null buffer as a value.
  if (!buf) isNull = true;
  return InternalCompareFields(buf, len, isNull, dataType, field, recBuf2, options, mapped);
}

}  // namespace ombrix
