/*
 * Keeps one settings object behind an atomic pointer. InitDriverFormatSettings fills a copy of the
 * run time's settings and publishes it, readers load the pointer, and FiniDriverFormatSettings
 * clears it and deletes the object, so no reference obtained earlier may be used after that.
 */
#include "odbc/conversion/ODBC_FormatSettings.h"

#include <atomic>

namespace ombrix {

namespace {

std::atomic<TFormatSettings*> GDriverFormatSettings{nullptr};

void UpperAscii(AnsiString& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

const TFormatSettings& DriverFormatSettings() {
  if (TFormatSettings* s = GDriverFormatSettings.load()) return *s;
  // Before start-up or after teardown: the run time's defaults.
  return FormatSettings();
}

void InitDriverFormatSettings() {
  if (GDriverFormatSettings.load()) return;
  auto* s = new TFormatSettings(FormatSettings());
  s->DecimalSeparator = '.';
  s->ThousandSeparator = ' ';
  s->DateSeparator = '-';
  s->TimeSeparator = ':';
  s->ShortDateFormat = "yyyy-mm-dd";
  s->LongDateFormat = "yyyy-mmm-dd";
  s->ShortTimeFormat = "hh:mm";
  s->LongTimeFormat = "hh:mm:ss";
  for (auto& m : s->ShortMonthNames) UpperAscii(m);
  for (auto& d : s->ShortDayNames) UpperAscii(d);
  UpperAscii(s->TimeAMString);
  UpperAscii(s->TimePMString);
  // Stored last, so a reader sees either the defaults or the finished object.
  GDriverFormatSettings.store(s);
}

void FiniDriverFormatSettings() { delete GDriverFormatSettings.exchange(nullptr); }

}  // namespace ombrix
