// Entry point shared by the libFuzzer target odbc_conn_string_fuzz and the
// replay test ODBCConnectionStringFuzzReplay (label odbc): arbitrary bytes as
// an ODBC connection string given to the MySQL ODBC builder with the MySQL
// client keys (braces, double quotes, DSN/FILEDSN/DRIVER/SAVEFILE, unknown
// keys, scrambled secrets). A refusal is an EConnectionStringError; the
// properties checked:
//  - any value written as name=value (braces, "}" doubled) reads back as the
//    same value, whatever bytes it holds;
//  - the classification takes DSN, FILEDSN and SAVEFILE out and its Rest
//    reads back as exactly the other non-empty pairs and DRIVER;
//  - a string that was taken, written back and taken again by a fresh builder
//    gives the same values, and is written the same way again;
//  - every secret is written in its scrambled form, which unscrambles to it.
// A failed property throws std::logic_error, which libFuzzer reports as a
// crash and the replay test as an unexpected exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzReplay.h"
#include "mysql/provider/MyConnectionString.h"
#include "odbc/mysql/ODBC_MySQLConnectionString.h"

namespace ombrix::fuzz {

namespace odbcconnstr {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("ODBC connection string property: " + what);
}

// The values the builder hands to its owner.
struct Owner {
  std::map<int32_t, Variant> Values;
  std::unique_ptr<TODBCMySQLConnectionStringBuilder> Builder;
  Owner() {
    Builder = std::make_unique<TODBCMySQLConnectionStringBuilder>(
        [this](int32_t c) {
          auto it = Values.find(c);
          return it == Values.end() ? Variant::Null() : it->second;
        },
        [this](int32_t c, const Variant& v) { Values[c] = v; }, [](int32_t, Variant&) {});
    // The MySQL client keys themselves, whatever stand-in a test may have set.
    Builder->InitExtStringBuilder(TMyConnectionStringBuilder::ClassInfo());
    // Owners start with the default values, as a connection's do.
    Builder->GetExtStringBuilder()->ResetParams();
    Builder->ResetParams();
  }
};

inline std::string Show(const AnsiString& s) { return fuzz::Show(Bytes(s.begin(), s.end())); }

inline bool SameValue(const Variant& a, const Variant& b) {
  return a.IsNull() == b.IsNull() && VarToStr(a) == VarToStr(b);
}

inline AnsiString Upper(AnsiString s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace odbcconnstr

inline void FuzzODBCConnectionString(const uint8_t* data, size_t size) {
  using namespace odbcconnstr;
  const AnsiString raw(reinterpret_cast<const char*>(data), size);
  Owner first;
  TODBCMySQLConnectionStringBuilder& b = *first.Builder;

  // Quoting: the whole input as one value, whatever its bytes.
  {
    AnsiString written;
    b.AppendParam(written, "Key", raw);
    std::unique_ptr<TStrValueStringList> pairs = b.Parse(written, false);
    Require(pairs->GetCount() == 1 && pairs->GetKey(0) == "Key" && pairs->GetValue(0) == raw,
            "value [" + Show(raw) + "] written as [" + Show(written) + "]");
  }

  // The driver's connection strings are UTF-8 made from the application's
  // wide characters (as SQLDriverConnectW and the data-source reader make
  // them): the input as such text.
  const AnsiString text = WideToUtf8(Utf8ToWide(raw));

  // Classification.
  std::unique_ptr<TStrValueStringList> pairs;
  try {
    pairs = b.Parse(text, true);
  } catch (const EConnectionStringError&) {
  }
  bool nul = false;
  for (int32_t i = 0; pairs && i < pairs->GetCount(); ++i)
    nul = nul || pairs->GetKey(i).find('\0') != AnsiString::npos ||
          pairs->GetValue(i).find('\0') != AnsiString::npos;
  if (pairs && nul) {
    // An application's text with a NUL in a key or value is refused.
    try {
      (void)b.DetectConnectionStringType(text);
      Require(false, "classification of text with a NUL [" + Show(text) + "]");
    } catch (const EConnectionStringError&) {
    }
  } else if (pairs) {
    const TConnectionStringType kind = b.DetectConnectionStringType(text);
    TConnectionStringType expected;
    std::vector<std::pair<AnsiString, AnsiString>> rest;
    for (int32_t i = 0; i < pairs->GetCount(); ++i) {
      const AnsiString name = Upper(pairs->GetKey(i));
      const AnsiString value = pairs->GetValue(i);
      if (name == "DSN") {
        expected.DSN = value;
      } else if (name == "FILEDSN") {
        expected.FileDSN = value;
      } else if (name == "SAVEFILE") {
        expected.SaveFile = value;
      } else {
        if (name == "DRIVER") expected.Driver = value;
        if (name == "DRIVER" || !value.empty()) rest.emplace_back(pairs->GetKey(i), value);
      }
    }
    Require(kind.Driver == expected.Driver && kind.DSN == expected.DSN &&
                kind.FileDSN == expected.FileDSN && kind.SaveFile == expected.SaveFile,
            "classification of [" + Show(text) + "]");
    std::unique_ptr<TStrValueStringList> again = b.Parse(kind.Rest, true);
    Require(again->GetCount() == static_cast<int32_t>(rest.size()),
            "rest [" + Show(kind.Rest) + "] of [" + Show(text) + "] has other pairs");
    for (int32_t i = 0; i < again->GetCount(); ++i)
      Require(again->GetKey(i) == rest[static_cast<size_t>(i)].first &&
                  again->GetValue(i) == rest[static_cast<size_t>(i)].second,
              "rest [" + Show(kind.Rest) + "] of [" + Show(text) + "] changes a pair");
  } else {
    try {
      (void)b.DetectConnectionStringType(text);
      Require(false, "classification of unsplittable text [" + Show(text) + "]");
    } catch (const EConnectionStringError&) {
    }
  }

  // Taken, written back, taken again.
  try {
    b.SetConnectionString(text);
  } catch (const EConnectionStringError&) {
    return;
  }
  const AnsiString written = b.GetConnectionString();
  Owner second;
  try {
    second.Builder->SetConnectionString(written);
  } catch (const EConnectionStringError& e) {
    Require(false, "written string refused: [" + Show(written) + "] " + e.what());
  }
  for (const auto& [code, value] : first.Values) {
    auto it = second.Values.find(code);
    const Variant other = it == second.Values.end() ? Variant::Null() : it->second;
    Require(SameValue(value, other), "value of " + std::to_string(code) + " changed: [" + Show(VarToStr(value)) +
                                         "] -> [" + Show(VarToStr(other)) + "] via [" + Show(written) + "]");
  }
  Require(second.Builder->GetConnectionString() == written,
          "written again differently: [" + Show(written) + "] -> [" + Show(second.Builder->GetConnectionString()) +
              "]");

  // Secrets appear only scrambled.
  std::unique_ptr<TStrValueStringList> out = b.Parse(written, true);
  for (int32_t i = 0; i < out->GetCount(); ++i) {
    TConnectionStringParam* param = b.FindParamByName(out->GetKey(i));
    if (!param || !b.CheckParamEncryption(param->Code)) continue;
    const AnsiString plain = VarToStr(first.Values[param->Code]);
    Require(TODBCConnectionStringBuilder::DecryptString(out->GetValue(i)) == plain,
            "secret " + param->Name + " not scrambled in [" + Show(written) + "]");
  }
}

}  // namespace ombrix::fuzz
