// The platform layer that every module stands on: the string and byte types,
// the root exception, the message formatter and the format-settings record.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

using WideString = std::u16string;   // UTF-16, lengths in code units
using AnsiString = std::string;      // 8-bit text, code page given by context
using TBytes = std::vector<uint8_t>;
using WideChar = char16_t;

// UTF-8 <-> UTF-16 without a locale. Broken input is replaced by U+FFFD, never
// dropped silently; unpaired surrogates become U+FFFD on the way to UTF-8.
WideString Utf8ToWide(std::string_view s);
// The same, telling whether a byte sequence that is not UTF-8 became U+FFFD.
WideString Utf8ToWide(std::string_view s, bool& replaced);
AnsiString WideToUtf8(std::u16string_view s);

// 8-bit text helpers that need no locale: blanks and control characters
// (code 32 and below) removed at both ends; ASCII letters in upper case, every
// other byte (UTF-8 sequences included) unchanged.
AnsiString TrimBlanks(std::string_view s);
AnsiString UpperAscii(std::string_view s);
AnsiString LowerAscii(std::string_view s);

// The root of every exception of the system. The message is UTF-16; what()
// gives it as UTF-8.
class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(WideString msg) : FMessage(std::move(msg)) {}
  explicit Exception(std::string_view utf8Msg) : FMessage(Utf8ToWide(utf8Msg)) {}
  explicit Exception(const char* utf8Msg) : FMessage(Utf8ToWide(utf8Msg ? utf8Msg : "")) {}
  ~Exception() override = default;

  const WideString& Message() const noexcept { return FMessage; }
  void SetMessage(WideString msg) { FMessage = std::move(msg); FWhat.clear(); }
  const char* what() const noexcept override;

  // The exact class name, for code that recreates an exception by class.
  virtual const char* ClassName() const noexcept { return "Exception"; }
  // A heap copy of the same class and message (rethrow across threads).
  virtual Exception* Clone() const { return new Exception(*this); }
  [[noreturn]] virtual void Raise() const { throw *this; }

private:
  WideString FMessage;
  mutable std::string FWhat;
};

// Declares a plain exception class derived from `base` with the usual
// constructors and the class-name/clone overrides.
#define OMBRIX_DECLARE_EXCEPTION(name, base)                                  \
  class name : public base {                                                  \
  public:                                                                     \
    using base::base;                                                         \
    name() = default;                                                         \
    const char* ClassName() const noexcept override { return #name; }         \
    Exception* Clone() const override { return new name(*this); }            \
    [[noreturn]] void Raise() const override { throw *this; }                 \
  }

// The conversion error of text and number routines (NXConvert.h); declared
// here so that those routines need none of the stream and list classes.
OMBRIX_DECLARE_EXCEPTION(EConvertError, Exception);

// One argument of Format: an integer, a floating-point value or text.
class TVarRec {
public:
  enum class Kind { vkInt, vkUInt, vkFloat, vkAnsi, vkWide };
  TVarRec(int v) : FKind(Kind::vkInt), FInt(v) {}
  TVarRec(long v) : FKind(Kind::vkInt), FInt(v) {}
  TVarRec(long long v) : FKind(Kind::vkInt), FInt(v) {}
  TVarRec(unsigned v) : FKind(Kind::vkUInt), FUInt(v) {}
  TVarRec(unsigned long v) : FKind(Kind::vkUInt), FUInt(v) {}
  TVarRec(unsigned long long v) : FKind(Kind::vkUInt), FUInt(v) {}
  TVarRec(double v) : FKind(Kind::vkFloat), FFloat(v) {}
  TVarRec(const char* v) : FKind(Kind::vkAnsi), FAnsi(v ? v : "") {}
  TVarRec(std::string_view v) : FKind(Kind::vkAnsi), FAnsi(v) {}
  TVarRec(const AnsiString& v) : FKind(Kind::vkAnsi), FAnsi(v) {}
  TVarRec(const char16_t* v) : FKind(Kind::vkWide), FWide(v ? v : u"") {}
  TVarRec(std::u16string_view v) : FKind(Kind::vkWide), FWide(v) {}
  TVarRec(const WideString& v) : FKind(Kind::vkWide), FWide(v) {}

  Kind GetKind() const { return FKind; }
  int64_t AsInt() const;
  uint64_t AsUInt() const;
  double AsFloat() const;
  WideString AsWide() const;

private:
  Kind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FAnsi;
  std::u16string_view FWide;
};

// The one message formatter: %s %d %u %x %X %f %%, with optional '-' and '0'
// flags, a width and a precision (%.8x pads with zeros, %.3f gives digits).
// 8-bit arguments and the 8-bit overload's pattern are taken as UTF-8.
// A missing argument or a mismatched kind is formatted as text, never undefined.
WideString Format(std::u16string_view fmt, std::initializer_list<TVarRec> args);
AnsiString Format(std::string_view fmt, std::initializer_list<TVarRec> args);

// Regional settings for number, date and time text.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  AnsiString ShortDateFormat = "d/m/y";
  AnsiString LongDateFormat = "dd mmmm yyyy";
  AnsiString ShortTimeFormat = "hh:nn";
  AnsiString LongTimeFormat = "hh:nn:ss";
  AnsiString TimeAMString = "AM";
  AnsiString TimePMString = "PM";
  AnsiString ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  AnsiString LongMonthNames[12] = {"January", "February", "March", "April",
                                   "May", "June", "July", "August",
                                   "September", "October", "November", "December"};
  AnsiString ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  AnsiString LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
};

// The process's default record: built-in values, never read from the locale.
// Modules read it; only the start-up code and tests change it.
TFormatSettings& FormatSettings();

}  // namespace ombrix
