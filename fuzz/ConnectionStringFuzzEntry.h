// Entry point shared by the libFuzzer target conn_string_fuzz and the replay
// test ConnectionStringFuzzReplay (label provider): arbitrary bytes as a
// connection string given to a builder with a few typed parameters, one of
// them secret. A refusal is an EConnectionStringError; properties checked:
//  - an error message never shows the value given to a secret parameter;
//  - a string that was taken, written back and taken again by a fresh
//    builder gives the same values (the write-back is itself accepted).
// A failed property throws std::logic_error, which libFuzzer reports as a
// crash and the replay test as an unexpected exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "provider/NXConnectionString.h"

namespace ombrix::fuzz {

namespace connstr {

constexpr int32_t prServer = 1, prPort = 2, prPassword = 3, prCompress = 4, prMode = 5,
                  prDescription = 6, prProtocol = 7, prIgnored = -8;

inline const TEnumTypeInfo& ModeInfo() {
  static const TEnumTypeInfo info{"TFuzzMode", {"fmDefault", "fmAnsi", "fmUnicode"}};
  return info;
}

struct Owner {
  std::map<int32_t, Variant> Values;
  Variant Get(int32_t code) const {
    auto it = Values.find(code);
    return it == Values.end() ? Variant::Null() : it->second;
  }
};

class Builder : public TNXConnectionStringBuilder {
public:
  explicit Builder(Owner& owner)
      : TNXConnectionStringBuilder([&owner](int32_t c) { return owner.Get(c); },
                                   [&owner](int32_t c, const Variant& v) { owner.Values[c] = v; }) {}
  void InitParams() override {
    using P = TConnectionStringParamPriority;
    TNXConnectionStringBuilder::InitParams();
    AddParam(P::ppHighest, "Server", {"Host", "Data Source"}, prServer, varString, Variant(""));
    AddParam(P::ppNormal, "Port", {}, prPort, varInteger, Variant(3306));
    AddParam(P::ppNormal, "Password", {"PWD"}, prPassword, varString, Variant(""));
    AddParam(P::ppLow, "Compress", {}, prCompress, varBoolean, Variant(false));
    AddParam(P::ppNormal, "Mode", {}, prMode, varEnum, Variant(0), &ModeInfo(), "fm");
    AddParam(P::ppLowest, "Description", {}, prDescription, varString, Variant::Null());
    AddParam(P::ppLow, "Protocol", {}, prProtocol, varString, Variant("TCP"),
             std::vector<Variant>{Variant("tcp"), Variant("Default")});
    AddParam(P::ppNormal, "Ignored", {}, prIgnored, varString, Variant("x"));
  }
};

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("connection string property: " + what);
}

inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// The fixed texts a message is built of: a secret that is part of one of
// them shows up without being leaked.
inline bool InFixedText(const std::string& secret) {
  static const char* const fixed[] = {
      "Connection parameter name missing", "Connection parameter can't be added twice: ",
      "Connection parameter name is unknown: ", "Invalid connection parameter or value: ",
      "Internal error; connection parameter: ", "********", "Password", "PWD",
      "' is not a valid integer value", "' is not a valid boolean value", "' is not one of ",
      // the values of the enumeration's list, which a refusal names
      "Default, Ansi, Unicode", ", nor a number from 0 to ", "Could not convert into enumeration", "Value can't be ",
      "Unknown parameter type"};
  for (const char* f : fixed)
    if (std::string(f).find(secret) != std::string::npos) return true;
  return false;
}

}  // namespace connstr

inline void FuzzConnectionString(const uint8_t* data, size_t size) {
  using namespace connstr;
  const AnsiString text(reinterpret_cast<const char*>(data), size);
  // Owners start with the default values, as a component's properties do.
  Owner owner;
  Builder b(owner);
  b.ResetParams();

  // The values given to secret parameters, as the parser splits them.
  std::vector<AnsiString> secrets;
  try {
    auto pairs = b.Parse(text, true);
    for (int i = 0; i < pairs->GetCount(); ++i) {
      TConnectionStringParam* p = b.FindParamByName(pairs->GetKey(i));
      if (p && p->Secret) secrets.push_back(pairs->GetValue(i));
    }
  } catch (const EConnectionStringError&) {
  }
  try {
    (void)b.Parse(text, false);
  } catch (const EConnectionStringError&) {
  }

  try {
    b.SetConnectionString(text);
  } catch (const EConnectionStringError& e) {
    const std::string message = e.what();
    for (const AnsiString& s : secrets) {
      // Only a value that stands nowhere else in the text and in no fixed
      // text can be told apart as leaked.
      if (s.size() < 4 || Occurrences(text, s) != 1 || InFixedText(s)) continue;
      Require(message.find(s) == std::string::npos, "message shows a secret: " + message);
    }
    return;
  }

  const AnsiString written = b.GetConnectionString();
  Owner again;
  Builder b2(again);
  b2.ResetParams();
  try {
    b2.SetConnectionString(written);
  } catch (const EConnectionStringError& e) {
    Require(false, "written string refused: [" + written + "] " + e.what());
  }
  for (const auto& [code, value] : owner.Values) {
    if (code == prIgnored) continue;
    const Variant v2 = again.Get(code);
    // The extra default values stand for the default and are not written.
    auto isDefaultProtocol = [](const Variant& v) {
      const AnsiString t = VarToStr(v);
      return t == "TCP" || t == "tcp" || t == "Default";
    };
    if (code == prProtocol && isDefaultProtocol(value) && isDefaultProtocol(v2)) continue;
    Require(VarToStr(v2) == VarToStr(value) && v2.IsNull() == value.IsNull(),
            "value of " + std::to_string(code) + " changed: [" + VarToStr(value) + "] -> [" +
                VarToStr(v2) + "] via [" + written + "]");
  }
}

}  // namespace ombrix::fuzz
