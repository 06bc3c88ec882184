/*
 * Converts between a connection string of "name=value" pairs and typed settings kept behind two
 * callbacks, which get and set a value by its parameter code. Setting a string resets the
 * parameters to their defaults, parses the text into a list and lets the builder and its chain of
 * extension builders take the pairs they know; a pair left over is an error, and on failure the
 * previous string is applied again. Writing leaves out values equal to a default, which is why
 * reading must reset first. Declarations are made on first use, and classes with fixed parameters
 * share one list under a lock.
 */
#include "provider/NXConnectionString.h"

#include <charconv>
#include <exception>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace ombrix {

namespace {

const char* const SConnectParamNameMissing = "Connection parameter name missing";
const char* const SConnectParamAddedTwice = "Connection parameter can't be added twice: %s";
const char* const SConnectParamNameUnknown = "Connection parameter name is unknown: %s";
// Each a single line: a diagnostic's text holds no line break.
const char* const SInvalidConnectParamValue = "Invalid connection parameter or value: %s=%s";
const char* const SConnectParamInternalError = "Internal error; connection parameter: %s";
const char* const SNotAnEnumValue = "'%s' is not one of %s, nor a number from 0 to %d";
// The mask has a fixed length, so it does not show how long the hidden value is.
const char* const SHiddenValue = "********";

[[noreturn]] void BuilderAssert(int line) {
  throw Exception(Format("Assertion failure (NXConnectionString, line %d)", {line}));
}

// Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
inline char UpChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpChar(a[i]) != UpChar(b[i])) return false;
  return true;
}

AnsiString MessageText(const Exception& e) { return WideToUtf8(e.Message()); }

// The parameter lists of the builder classes with fixed parameters, declared
// by the first builder of each class. Never changed once stored: a builder
// that changes its list copies it first.
using TSharedParams = std::vector<std::shared_ptr<TConnectionStringParam>>;

// Lists is read and filled under Lock. The key is the builder's dynamic type, so a derived class
// gets an entry apart from its base.
struct TSharedParamLists {
  std::mutex Lock;
  std::unordered_map<std::type_index, TSharedParams> Lists;
};

TSharedParamLists& SharedParamLists() {
  // Left to the end of the process: builders may outlive static destruction.
  static auto* lists = new TSharedParamLists;
  return *lists;
}

// The message with every occurrence of a secret value masked.
AnsiString Scrub(AnsiString text, const AnsiString& secret) {
  // An empty secret would be found at every position, and the loop below would insert masks
  // without end.
  if (secret.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != AnsiString::npos) {
    text.replace(pos, secret.size(), SHiddenValue);
    // The search goes on behind the mask. With the secret "*" it would otherwise find the
    // asterisks just inserted and never finish.
    pos += std::char_traits<char>::length(SHiddenValue);
  }
  return text;
}

// Expects a name already in upper case. The words are searched for anywhere in it, so "PROXY
// PASSWORD" counts as secret too.
bool IsSecretName(const AnsiString& upperName) {
  for (const char* word : {"PASSWORD", "PWD", "PASSPHRASE", "SECRET"})
    if (upperName.find(word) != AnsiString::npos) return true;
  return false;
}

// A decimal 32-bit integer with an optional sign.
bool TryParseInt32(const AnsiString& text, int32_t& value) {
  // On failure value is left untouched; GetAsVariant relies on this when it tries an enumeration's
  // text as a number.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stopping here keeps v far from overflowing on long digit strings. The bound is one above
    // INT32_MAX because the sign is applied later: "-2147483648" must get through.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  // Refuses 2147483648 without a minus sign, which the check in the loop lets pass.
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A decimal number (sign, digits, optional fraction after "."); its value
// only matters as zero or non-zero.
bool TryParseNumberIsNonZero(const AnsiString& text, bool& nonZero) {
  // "0.00" gives false and "-0.5" gives true in nonZero. The flag has a meaning only when the
  // function returns true: "1x" sets it before the text is refused.
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false, point = false;
  nonZero = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (c != '0') nonZero = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A sign or a point alone, such as "-" or ".", is not a number.
  return digits;
}

// Booleans count as ordinals here, so GetAsString accepts one for an integer or enumeration
// parameter.
bool IsOrdinalKind(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool IsKnownKind(const Variant& v) {
  // Arrays, references and custom variants are turned away before the kind is looked at, since the
  // conversions in GetAsString deal with single plain values.
  if (v.IsArray() || v.IsByRef() || v.IsCustom()) return false;
  switch (v.VarType()) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varOleStr: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64: case varUInt64: case varString:
    case varUString:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- parameter

TConnectionStringParam::TConnectionStringParam(
    TConnectionStringParamPriority priority, const AnsiString& name,
    const std::vector<AnsiString>& synonyms, int32_t code, TVarType dataType,
    const Variant& defaultValue, const Variant& extraDefaultValues,
    const TEnumTypeInfo* enumTypeInfo, const AnsiString& enumPrefix)
    : Priority(priority),
      Name(name),
      UpperName(UpperAscii(name)),
      Synonyms(synonyms),
      Code(code),
      DataType(dataType),
      DefaultValue(defaultValue),
      ExtraDefaultValues(extraDefaultValues),
      EnumTypeInfo(enumTypeInfo),
      EnumPrefix(enumPrefix) {
  // The names decide at first whether the value is masked in error messages; SetParamSecret can
  // override the result later.
  Secret = IsSecretName(UpperName);
  for (const AnsiString& s : Synonyms) {
    UpperSynonyms.push_back(UpperAscii(s));
    // One telling synonym is enough to make the parameter secret, even if its main name gives no
    // hint.
    if (IsSecretName(UpperSynonyms.back())) Secret = true;
  }
}

// The caller must pass the name in upper case, as the lookups do with UpperAscii; the comparison
// itself is exact. Converting once per lookup saves doing it again for each parameter and synonym.
bool TConnectionStringParam::CheckName(const AnsiString& upperName) const {
  if (upperName == UpperName) return true;
  for (const AnsiString& s : UpperSynonyms)
    if (upperName == s) return true;
  return false;
}

// Finds the ordinal of a name, ignoring ASCII case, or -1. The full names are tried first and then
// the text with the prefix put in front: with prefix "ab" and names abOne and abTwo, both "abTwo"
// and "two" give 1.
int TConnectionStringParam::GetEnumValue(const TEnumTypeInfo* typeInfo, const AnsiString& text) const {
  if (!typeInfo) return -1;
  for (size_t i = 0; i < typeInfo->Names.size(); ++i)
    if (SameTextAscii(typeInfo->Names[i], text)) return static_cast<int>(i);
  if (!EnumPrefix.empty()) {
    AnsiString prefixed = EnumPrefix + text;
    for (size_t i = 0; i < typeInfo->Names.size(); ++i)
      if (SameTextAscii(typeInfo->Names[i], prefixed)) return static_cast<int>(i);
  }
  return -1;
}

AnsiString TConnectionStringParam::GetEnumName(const TEnumTypeInfo* typeInfo, int ordinal) const {
  if (!typeInfo || ordinal < 0 || ordinal >= static_cast<int>(typeInfo->Names.size()))
    throw Exception("Could not convert into enumeration");
  AnsiString name = typeInfo->Names[static_cast<size_t>(ordinal)];
  // The prefix is removed only on an exact match of case. GetEnumValue adds it again, so the
  // shortened name can be read back: abTwo is written as "Two" and read as ordinal 1.
  if (!EnumPrefix.empty() && name.compare(0, EnumPrefix.size(), EnumPrefix) == 0)
    name.erase(0, EnumPrefix.size());
  return name;
}

// Lists the names in the short form used in connection strings, for the message about a refused
// value.
AnsiString TConnectionStringParam::EnumNames() const {
  AnsiString names;
  if (!EnumTypeInfo) return names;
  for (size_t i = 0; i < EnumTypeInfo->Names.size(); ++i)
    names += (i == 0 ? "" : ", ") + GetEnumName(EnumTypeInfo, static_cast<int>(i));
  return names;
}

AnsiString TConnectionStringParam::GetAsString(const Variant& value) const {
  if (value.IsEmpty()) throw Exception("Value can't be Empty");
  if (value.IsNull()) throw Exception("Value can't be Null");
  if (!IsKnownKind(value)) throw Exception("Value can't be Unknown");
  // Text is passed on as it stands whatever DataType is, before the type-specific checks.
  // PlainText follows the same rule and must be kept in step with this method.
  if (value.IsText()) return value.AsAnsiString();
  switch (DataType) {
    case varInteger:
      if (!IsOrdinalKind(value.VarType())) throw Exception("Could not convert into ordinal value");
      return Format("%d", {value.AsInteger()});
    case varBoolean:
      // Stricter than the integer case: a number is not accepted in place of a Boolean.
      if (value.VarType() != varBoolean) throw Exception("Could not convert into boolean value");
      return value.AsBoolean() ? "True" : "False";
    case varString:
      return value.AsAnsiString();
    case varEnum:
      if (!IsOrdinalKind(value.VarType())) throw Exception("Could not convert into enumeration");
      return GetEnumName(EnumTypeInfo, value.AsInteger());
    default:
      throw Exception("Unknown parameter type");
  }
}

// The reverse of GetAsString for text from a connection string: returns a variant that fits
// DataType, or throws a plain Exception, which ReadParam turns into an error naming the parameter.
Variant TConnectionStringParam::GetAsVariant(const AnsiString& text) const {
  switch (DataType) {
    case varInteger: {
      int32_t v = 0;
      if (!TryParseInt32(text, v)) throw Exception(Format("'%s' is not a valid integer value", {text}));
      // The limits are inclusive and come from SetParamRange where one was set for this parameter.
      if (v < MinValue || v > MaxValue)
        throw Exception(Format("'%s' is outside the range %d to %d", {text, MinValue, MaxValue}));
      return Variant(v);
    }
    case varBoolean: {
      if (SameTextAscii(text, "True")) return Variant(true);
      if (SameTextAscii(text, "False")) return Variant(false);
      bool nonZero = false;
      // Numbers stand for Booleans as well: "0" is false, while "1" and "-2" are true.
      if (TryParseNumberIsNonZero(text, nonZero)) return Variant(nonZero);
      throw Exception(Format("'%s' is not a valid boolean value", {text}));
    }
    case varString:
      return Variant(text);
    case varEnum: {
      // An empty value is the default; a value's number in the list (0 for
      // the first, as data sources written with numbers hold it) is that
      // value; any other name or number is refused: a misspelt value must
      // not pass as the default unnoticed.
      if (text.empty()) return DefaultValue;
      int ordinal = GetEnumValue(EnumTypeInfo, text);
      const int count = EnumTypeInfo ? static_cast<int>(EnumTypeInfo->Names.size()) : 0;
      int32_t number = -1;
      // Names go first, so a number is tried only when no name matches. With two names "0" and "1"
      // are accepted and "2" is refused.
      if (ordinal < 0 && TryParseInt32(text, number) && number >= 0 && number < count) ordinal = number;
      if (ordinal < 0) throw Exception(Format(SNotAnEnumValue, {text, EnumNames(), count - 1}));
      return Variant(ordinal);
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

// ---------------------------------------------------------------- builder

TConnectionStringBuilder::TConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                                                   const TSetConnectionStringParamMethod& setProc) {
  // Both callbacks are called later without a test, so a builder cannot exist without them. The
  // default-value callback of the next constructor is optional and is tested before use.
  if (!getProc || !setProc) BuilderAssert(__LINE__);
  FOnGetParamValue = getProc;
  FOnSetParamValue = setProc;
}

TConnectionStringBuilder::TConnectionStringBuilder(
    const TGetConnectionStringParamMethod& getProc, const TSetConnectionStringParamMethod& setProc,
    const TCheckConnectionStringParamDefValueMethod& checkDefValueProc)
    : TConnectionStringBuilder(getProc, setProc) {
  FOnCheckParamDefValue = checkDefValueProc;
}

TConnectionStringBuilder::~TConnectionStringBuilder() = default;

void TConnectionStringBuilder::EnsureParams() {
  // The parameters are declared on first use, when the object is complete,
  // so that InitParams reaches the most derived class.
  if (FParamsInitialized || FInitializing) return;
  const bool fixed = HasFixedParams();
  if (fixed) {
    TSharedParamLists& shared = SharedParamLists();
    std::lock_guard<std::mutex> lock(shared.Lock);
    // typeid sees the most derived class only once construction is finished, so the first use must
    // not come from a base constructor.
    auto it = shared.Lists.find(std::type_index(typeid(*this)));
    if (it != shared.Lists.end()) {
      FParams = it->second;
      FParamsShared = true;
      FParamsInitialized = true;
      return;
    }
  }
  FInitializing = true;
  try {
    InitParams();
  } catch (...) {
    // Clearing the flag lets the next use try the declaration again. Left set, it would make every
    // later call return early with an incomplete list.
    FInitializing = false;
    throw;
  }
  FInitializing = false;
  FParamsInitialized = true;
  if (fixed) {
    TSharedParamLists& shared = SharedParamLists();
    std::lock_guard<std::mutex> lock(shared.Lock);
    // The lock is not held while InitParams runs, so two builders of a class may both declare
    // their parameters. emplace keeps the list stored first; the later builder goes on with its
    // own equal one.
    shared.Lists.emplace(std::type_index(typeid(*this)), FParams);
    // The map now points to the same parameter objects, so this builder too must copy them before
    // it changes one.
    FParamsShared = true;
  }
}

// A class may return true only if InitParams declares the same parameters for each of its objects,
// because the first object's list then serves the others.
bool TConnectionStringBuilder::HasFixedParams() const { return false; }

// Must run before any change to a parameter or to the list. It also forces the declaration: a
// parameter added earlier would be lost when EnsureParams takes over a shared list.
void TConnectionStringBuilder::OwnParams() {
  EnsureParams();
  if (!FParamsShared) return;
  // The vector is already this builder's own, but its elements point to shared objects, so each
  // object is copied. Pointers fetched earlier keep pointing to the shared ones and no longer
  // belong to this builder.
  for (auto& p : FParams) p = std::make_shared<TConnectionStringParam>(*p);
  FParamsShared = false;
}

// A parameter for which this returns true is passed over when reading, writing and resetting,
// though its pair in a text is still accepted and removed.
bool TConnectionStringBuilder::IgnoreParam(int32_t) const { return false; }

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  return FOnGetParamValue(param.Code);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  FOnSetParamValue(param.Code, value);
}

// Encryption works on the finished text, and ConvertStrToVar undoes the steps in reverse: decrypt
// first, then convert.
AnsiString TConnectionStringBuilder::ConvertVarToStr(const TConnectionStringParam& param,
                                                     const Variant& value) {
  AnsiString text = param.GetAsString(value);
  if (FEncryptMethod) text = FEncryptMethod(param.Code, text);
  return text;
}

Variant TConnectionStringBuilder::ConvertStrToVar(const TConnectionStringParam& param,
                                                  const AnsiString& text) {
  AnsiString t = FDecryptMethod ? FDecryptMethod(param.Code, text) : text;
  return param.GetAsVariant(t);
}

// Called by Parse for each pair after unquoting and before the pair is stored, so an override can
// reject it by throwing. The flag tells whether the value stood in quotes.
void TConnectionStringBuilder::CheckParamValue(const AnsiString&, const AnsiString&, bool) {}

Variant TConnectionStringBuilder::GetParamDefaultValue(const TConnectionStringParam& param) {
  Variant d = param.DefaultValue;
  // The callback gets a copy and may replace it, so a default can depend on the current state
  // without touching the declaration, which may be shared.
  if (FOnCheckParamDefValue) FOnCheckParamDefValue(param.Code, d);
  return d;
}

bool TConnectionStringBuilder::IsQuotedValue(const AnsiString& value) const {
  // One properly quoted value: enclosed in double quotes with every inner
  // double quote doubled. A value that merely starts and ends with a quote
  // is quoted again, so that it cannot close the quotes early and add keys.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    if (value[i] != '"') continue;
    // The closing quote cannot serve as the second half of a doubled one: in the four characters
    // "a"" the quote at index 2 has only the closing quote after it, so the value is not properly
    // quoted.
    if (i + 1 >= last || value[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

// The characters that force quoting. The double quote must be among them, because QuoteValue
// doubles inner quotes only in values it decides to quote.
AnsiString TConnectionStringBuilder::SpecCharsForQuotation() const { return "\";="; }

bool TConnectionStringBuilder::NeedQuoteValue(const AnsiString& value) const {
  const AnsiString chars = SpecCharsForQuotation();
  for (char c : value) {
    if (chars.find(c) != AnsiString::npos) return true;
    // Control characters are taken apart only inside quotes.
    if (static_cast<unsigned char>(c) < 32 && c != 9) return true;
  }
  // Blanks at either end would be trimmed when the text is read.
  if (!value.empty() && (static_cast<unsigned char>(value.front()) <= ' ' ||
                         static_cast<unsigned char>(value.back()) <= ' '))
    return true;
  // An unquoted "/*" would start a comment that swallows what follows.
  return value.find("/*") != AnsiString::npos;
}

// The inverse of UnquoteValue: a;b becomes "a;b" and a"b becomes "a""b". An empty value needs no
// quotes and is written as nothing after the equals sign.
AnsiString TConnectionStringBuilder::QuoteValue(const AnsiString& value) const {
  if (!NeedQuoteValue(value)) return value;
  AnsiString r = "\"";
  for (char c : value) {
    r.push_back(c);
    if (c == '"') r.push_back('"');
  }
  r.push_back('"');
  return r;
}

AnsiString TConnectionStringBuilder::UnquoteValue(const AnsiString& value, bool& quoted) const {
  // Two characters are the minimum, so a lone quote is not taken for both the opening and the
  // closing one.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    // The text between the quotes is the value, blanks included.
    AnsiString inner = value.substr(1, value.size() - 2);
    AnsiString r;
    r.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      r.push_back(inner[i]);
      // Skips the second half of a doubled quote after the first has been copied, so "a""b" gives
      // a"b.
      if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    quoted = true;
    return r;
  }
  quoted = false;
  return value;
}

void TConnectionStringBuilder::AppendParamStr(AnsiString& connectionString, const AnsiString& piece) {
  // An empty piece must not leave a stray semicolon behind.
  if (piece.empty()) return;
  if (!connectionString.empty()) connectionString += ";";
  connectionString += piece;
}

void TConnectionStringBuilder::AppendParam(AnsiString& connectionString, const AnsiString& name,
                                           const AnsiString& value) const {
  // The outermost builder parses the whole text, so its quoting rules have to apply to the pairs
  // of extension builders as well.
  const TConnectionStringBuilder* writer = this;
  while (writer->FOwnerBuilder) writer = writer->FOwnerBuilder;
  AppendParamStr(connectionString, name + "=" + writer->QuoteValue(value));
}

void TConnectionStringBuilder::InitExtStringBuilder(TConnectionStringBuilderClass extClass) {
  ReleaseExtStringBuilder();
  FExtStringBuilderClass = extClass;
  if (extClass) {
    // The extension gets the same callbacks, so values of both builders end up in the same place,
    // told apart by their codes.
    FExtStringBuilder = extClass->Create(FOnGetParamValue, FOnSetParamValue);
    // A plain back pointer: this builder owns the extension, and AppendParam follows the pointer
    // to reach the outermost builder.
    FExtStringBuilder->FOwnerBuilder = this;
    FExtStringBuilder->FOnCheckParamDefValue = FOnCheckParamDefValue;
    FExtStringBuilder->SetDecryptMethod(FDecryptMethod);
    FExtStringBuilder->SetEncryptMethod(FEncryptMethod);
  }
}

void TConnectionStringBuilder::ReleaseExtStringBuilder() { FExtStringBuilder.reset(); }

void TConnectionStringBuilder::SetExtStringBuilderClass(TConnectionStringBuilderClass extClass) {
  // Asking for the class already set keeps the present extension, with any changes made to its
  // parameters.
  if (extClass != FExtStringBuilderClass) InitExtStringBuilder(extClass);
}

void TConnectionStringBuilder::SetDecryptMethod(const TDecryptEncryptMethod& method) {
  FDecryptMethod = method;
  // Passed down the chain, since each extension converts its own values with its own copy of the
  // method.
  if (FExtStringBuilder) FExtStringBuilder->SetDecryptMethod(method);
}

void TConnectionStringBuilder::SetEncryptMethod(const TDecryptEncryptMethod& method) {
  FEncryptMethod = method;
  if (FExtStringBuilder) FExtStringBuilder->SetEncryptMethod(method);
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriority priority,
                                        const AnsiString& name,
                                        const std::vector<AnsiString>& synonyms, int32_t code,
                                        TVarType dataType, const Variant& defaultValue,
                                        const TEnumTypeInfo* enumTypeInfo,
                                        const AnsiString& enumPrefix) {
  OwnParams();
  auto param = std::make_shared<TConnectionStringParam>(priority, name, synonyms, code, dataType,
                                                        defaultValue, Variant::Null(),
                                                        enumTypeInfo, enumPrefix);
  // A code is declared once per builder. Declaring it again, as a derived class may do, replaces
  // the parameter in place and keeps its position, which decides ties between equal priorities and
  // the order of writing.
  for (auto& p : FParams)
    if (p->Code == code) {
      p = std::move(param);
      return;
    }
  FParams.push_back(std::move(param));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriority priority,
                                        const AnsiString& name,
                                        const std::vector<AnsiString>& synonyms, int32_t code,
                                        TVarType dataType, const Variant& defaultValue,
                                        const std::vector<Variant>& extraDefaultValues,
                                        const TEnumTypeInfo* enumTypeInfo,
                                        const AnsiString& enumPrefix) {
  AddParam(priority, name, synonyms, code, dataType, defaultValue, enumTypeInfo, enumPrefix);
  Variant extra = VarArrayCreate({0, static_cast<int32_t>(extraDefaultValues.size()) - 1}, varVariant);
  for (size_t i = 0; i < extraDefaultValues.size(); ++i)
    VarArrayPut(extra, extraDefaultValues[i], {static_cast<int64_t>(i)});
  // The index is valid because the call above has just added or replaced this code, and the object
  // is this builder's own by then, so no shared parameter is altered.
  FParams[static_cast<size_t>(GetParamIndexByCode(code))]->ExtraDefaultValues = extra;
}

void TConnectionStringBuilder::DeleteParam(int32_t code) {
  OwnParams();
  for (auto it = FParams.begin(); it != FParams.end(); ++it)
    if ((*it)->Code == code) {
      // Erasing invalidates the iterator, so the loop has to end here; AddParam keeps codes
      // unique, so there is no second match to look for. An unknown code is ignored.
      FParams.erase(it);
      return;
    }
}

void TConnectionStringBuilder::SetParamSecret(int32_t code, bool secret) {
  // The copy has to come before the lookup below, which would otherwise return the object shared
  // with other builders of the class.
  if (GetParamIndexByCode(code) >= 0) OwnParams();
  if (TConnectionStringParam* p = FindParamByCode(code)) p->Secret = secret;
}

// The limits are applied when text is read in GetAsVariant; a value that arrives from the callback
// is written without this check.
void TConnectionStringBuilder::SetParamRange(int32_t code, int32_t minValue, int32_t maxValue) {
  if (GetParamIndexByCode(code) >= 0) OwnParams();
  if (TConnectionStringParam* p = FindParamByCode(code)) {
    p->MinValue = minValue;
    p->MaxValue = maxValue;
  }
}

TConnectionStringParam* TConnectionStringBuilder::GetParam(int index) {
  EnsureParams();
  if (index < 0 || index >= static_cast<int>(FParams.size()))
    throw Exception(Format("List index (%d) out of bounds", {index}));
  // The pointer stays owned by the list. Replacing or deleting the parameter can end its life.
  return FParams[static_cast<size_t>(index)].get();
}

int TConnectionStringBuilder::GetParamCount() {
  EnsureParams();
  return static_cast<int>(FParams.size());
}

int TConnectionStringBuilder::GetParamIndex(TConnectionStringParamPriority priority,
                                            const AnsiString& name) {
  EnsureParams();
  AnsiString upper = UpperAscii(name);
  // The same name may be declared at several priorities; this finds the one at the given priority,
  // while GetParamIndexByName takes the first in order of declaration.
  for (size_t i = 0; i < FParams.size(); ++i)
    if (FParams[i]->Priority == priority && FParams[i]->CheckName(upper)) return static_cast<int>(i);
  return -1;
}

int TConnectionStringBuilder::GetParamIndexByCode(int32_t code) {
  EnsureParams();
  for (size_t i = FParams.size(); i-- > 0;)
    if (FParams[i]->Code == code) return static_cast<int>(i);
  return -1;
}

int TConnectionStringBuilder::GetParamIndexByName(const AnsiString& name) {
  EnsureParams();
  AnsiString upper = UpperAscii(name);
  for (size_t i = 0; i < FParams.size(); ++i)
    if (FParams[i]->CheckName(upper)) return static_cast<int>(i);
  return -1;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByCode(int32_t code) {
  int i = GetParamIndexByCode(code);
  // This builder's own declaration wins over one with the same code in an extension; the
  // extensions are asked in turn only when nothing is found here.
  if (i >= 0) return FParams[static_cast<size_t>(i)].get();
  return FExtStringBuilder ? FExtStringBuilder->FindParamByCode(code) : nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByName(const AnsiString& name) {
  int i = GetParamIndexByName(name);
  if (i >= 0) return FParams[static_cast<size_t>(i)].get();
  return FExtStringBuilder ? FExtStringBuilder->FindParamByName(name) : nullptr;
}

// The builder's own parameters come first, followed by those of the extensions from the nearest to
// the deepest. The pointers are borrowed from the builders.
std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetFullParamList() {
  EnsureParams();
  std::vector<TConnectionStringParam*> list;
  for (auto& p : FParams) list.push_back(p.get());
  if (FExtStringBuilder) {
    auto ext = FExtStringBuilder->GetFullParamList();
    list.insert(list.end(), ext.begin(), ext.end());
  }
  return list;
}

bool TConnectionStringBuilder::CheckParamName(const std::vector<AnsiString>& names,
                                              const AnsiString& name) {
  for (const AnsiString& n : names)
    if (SameTextAscii(n, name)) return true;
  return false;
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::Parse(
    const AnsiString& connectionString, bool allowDuplicates) {
  auto list = std::make_unique<TStrValueStringList>();
  TConnectionStringParser parser(TrimBlanks(connectionString));
  // Blanks and letter case have to survive parsing: a name such as "User Name" holds a blank, and
  // values are taken as written. Blanks at the ends are trimmed below instead.
  parser.SkipBlanks = false;
  parser.LineCommentsOff = true;
  parser.KeepQuotes = true;
  parser.UpperCaseKeywords = false;
  AnsiString lexem;
  int code = tokBlank;
  while (code != tokEnd) {
    AnsiString name, value;
    for (;;) {
      code = parser.GetNext(lexem);
      if (code == tokEnd || code == lxSemicolon) break;
      if (code == lxEqual) {
        // A pair without a name, as in "=5", is an error, whereas an empty piece between two
        // semicolons is skipped further down.
        if (TrimBlanks(name).empty()) throw EConnectionStringError(SConnectParamNameMissing);
        break;
      }
      name += lexem;
    }
    name = TrimBlanks(name);
    if (name.empty()) continue;
    while (code != tokEnd) {
      code = parser.GetNext(lexem);
      if (code == tokEnd || code == lxSemicolon) break;
      // Only a semicolon ends the value, so a further equals sign belongs to it: a=b=c gives the
      // name a and the value b=c.
      value += lexem;
    }
    bool quoted = false;
    // Trimming comes before unquoting, so blanks outside the quotes are dropped while those inside
    // them are kept.
    value = UnquoteValue(TrimBlanks(value), quoted);
    CheckParamValue(name, value, quoted);
    if (!allowDuplicates && list->IndexOf(name) >= 0)
      throw EConnectionStringError(Format(SConnectParamAddedTwice, {name}));
    list->Add(name, value);
  }
  return list;
}

void TConnectionStringBuilder::ReadParam(const TConnectionStringParam& param, const AnsiString& text) {
  // A key given without a value is a key not given: a number, a Boolean or
  // a choice takes its default (a text is the empty text).
  if (text.empty() && param.DataType != varString) {
    // The default goes straight to the setter, since there is no text to decrypt or convert.
    SetParamValue(param, param.DefaultValue);
    return;
  }
  try {
    SetParamValue(param, ConvertStrToVar(param, text));
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& e) {
    // A secret value is never shown, neither in the pair nor in the cause.
    AnsiString shown = param.Secret ? AnsiString(SHiddenValue) : text;
    AnsiString cause = MessageText(e);
    if (param.Secret) cause = Scrub(cause, text);
    throw EConnectionStringError(Format(SInvalidConnectParamValue, {param.Name, shown}) + "; " +
                                 cause);
  }
}

void TConnectionStringBuilder::ReadParams(TStrValueStringList& list) {
  EnsureParams();
  // A pair is taken by the first parameter of the highest priority that has
  // its name; the pairs are applied by priority (highest first), each
  // priority's in their order in the text. Each name is looked up once.
  const int count = list.GetCount();
  // Holds for each pair the position of its parameter in FParams, or -1 if this builder has none.
  // The parameter list must not change until the pairs have been applied.
  std::vector<int> taker(static_cast<size_t>(count), -1);
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const AnsiString upper = UpperAscii(list.GetKey(i));
    int best = -1;
    for (size_t j = 0; j < FParams.size(); ++j) {
      const TConnectionStringParam& p = *FParams[j];
      // The strict comparison keeps the first declared parameter when two of equal priority share
      // the name.
      if ((best < 0 || p.Priority > FParams[static_cast<size_t>(best)]->Priority) && p.CheckName(upper))
        best = static_cast<int>(j);
    }
    taker[static_cast<size_t>(i)] = best;
    any = any || best >= 0;
  }
  if (!any) return;
  for (int prio = static_cast<int>(TConnectionStringParamPriority::ppHighest); prio >= 0; --prio)
    for (int i = 0; i < count; ++i) {
      // If "L=1;H=2" names a low and a high priority parameter, H is set first although it stands
      // second. A repeated name is applied in text order, so its last value remains.
      const int index = taker[static_cast<size_t>(i)];
      if (index < 0) continue;
      const TConnectionStringParam& param = *FParams[static_cast<size_t>(index)];
      if (static_cast<int>(param.Priority) == prio && !IgnoreParam(param.Code))
        ReadParam(param, list.GetValue(i));
    }
  // Deleting from the end keeps the remaining indexes in step with taker. Pairs of ignored
  // parameters go too; what stays is left to the extension builders and then to ReadUnknownParams.
  for (int i = count; i-- > 0;)
    if (taker[static_cast<size_t>(i)] >= 0) list.Delete(i);
}

bool TConnectionStringBuilder::ReadUnknownParam(const AnsiString&, const AnsiString&) { return false; }

void TConnectionStringBuilder::ReadUnknownParams(TStrValueStringList& list) {
  int i = 0;
  while (i < list.GetCount()) {
    // After a deletion the next pair moves to position i, so i advances only when the pair was
    // kept.
    if (ReadUnknownParam(list.GetKey(i), list.GetValue(i)))
      list.Delete(i);
    else
      ++i;
  }
}

void TConnectionStringBuilder::ProcessParams(const AnsiString& connectionString) {
  // Repeated names are allowed here, and a later pair overrides an earlier one of the same
  // parameter.
  std::unique_ptr<TStrValueStringList> list = Parse(connectionString, true);
  // This builder's pairs first, then those of each extension builder.
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->ReadParams(*list);
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get())
    b->ReadUnknownParams(*list);
  // By now the known pairs have already been applied. Undoing them is left to SetConnectionString,
  // which applies the old text again.
  if (list->GetCount() > 0)
    throw EConnectionStringError(Format(SConnectParamNameUnknown, {list->GetKey(0)}));
}

namespace {

// The text GetAsString gives for a value of a kind whose text needs no
// conversion (text, empty wide text, a boolean or an integer of the
// parameter's own type, an enumeration's ordinal that has a name), with no
// failure possible; false for any other kind.
bool PlainText(const TConnectionStringParam& param, const Variant& v, char (&room)[16], std::string_view& text) {
  // The resulting view points into the variant, the enumeration's names, a literal or room, so it
  // must not be used after these are gone.
  switch (v.VarType()) {
    case varString:
      text = v.RawAnsi();
      return true;
    case varOleStr:
    case varUString:
      // Wide text is told only when empty (most keys a connection leaves alone).
      if (!v.RawWide().empty()) return false;
      text = std::string_view();
      return true;
    case varBoolean:
      // Returning false leaves the case to GetAsString, which reports a Boolean that does not fit
      // the parameter's type.
      if (param.DataType != varBoolean) return false;
      text = v.AsBoolean() ? "True" : "False";
      return true;
    case varInteger: {
      if (param.DataType == varEnum) {
        // The value's name (without the prefix), when the ordinal has one.
        const int ordinal = v.AsInteger();
        // An ordinal without a name makes GetAsString throw; returning false here lets that happen
        // in the normal path.
        if (!param.EnumTypeInfo || ordinal < 0 || static_cast<size_t>(ordinal) >= param.EnumTypeInfo->Names.size())
          return false;
        text = param.EnumTypeInfo->Names[static_cast<size_t>(ordinal)];
        if (!param.EnumPrefix.empty() && text.substr(0, param.EnumPrefix.size()) == param.EnumPrefix)
          text.remove_prefix(param.EnumPrefix.size());
        return true;
      }
      if (param.DataType != varInteger) return false;
      // The longest 32-bit number, -2147483648, takes 11 characters, so the conversion cannot run
      // out of room.
      const auto r = std::to_chars(room, room + sizeof room, v.AsInteger());
      text = std::string_view(room, static_cast<size_t>(r.ptr - room));
      return true;
    }
    default:
      return false;
  }
}

// True when the value is sure to give the default's text, and to give it
// without failing (told without writing either text).
bool SameTextAsDefault(const TConnectionStringParam& param, const Variant& v, const Variant& d) {
  // Each view may point into its own buffer, so the two numbers need separate ones. A false result
  // does not prove that the texts differ; WriteParam then compares them in full.
  char valueRoom[16], defaultRoom[16];
  std::string_view value, byDefault;
  return PlainText(param, v, valueRoom, value) && PlainText(param, d, defaultRoom, byDefault) &&
         value == byDefault;
}

}  // namespace

void TConnectionStringBuilder::WriteParam(AnsiString& connectionString,
                                          const TConnectionStringParam& param) {
  AnsiString s;
  try {
    Variant v = GetParamValue(param);
    // Null means there is nothing to write. A Null default, by contrast, switches off the
    // comparisons below, so the value is then written even if it matches an extra default.
    if (v.IsNull()) return;
    // For these types an empty text would be read back as the default, so the key can be left out.
    if (param.DataType != varString && v.IsText() && v.AsAnsiString().empty()) return;
    Variant d = GetParamDefaultValue(param);
    // Most keys hold their default: told apart without writing both texts
    // (the encryption of a text depends on the text alone).
    if (!d.IsNull() && SameTextAsDefault(param, v, d)) return;
    s = ConvertVarToStr(param, v);
    if (!d.IsNull()) {
      // Both sides have passed through the same conversion and encryption, so equal values compare
      // equal here. With a default of 15, the value 15 is left out and 30 is written.
      if (s == ConvertVarToStr(param, d)) return;
      const Variant& extra = param.ExtraDefaultValues;
      // The AddParam overload with a list of extra defaults stores them as an array, while a
      // parameter constructed directly may carry a single value, handled below.
      if (extra.IsArray()) {
        int64_t low = VarArrayLowBound(extra, 1), high = VarArrayHighBound(extra, 1);
        for (int64_t i = low; i <= high; ++i)
          if (s == ConvertVarToStr(param, VarArrayGet(extra, {i}))) return;
      } else if (!extra.IsEmptyOrNull()) {
        if (s == ConvertVarToStr(param, extra)) return;
      }
    }
    // The main name is written even when the value was read under a synonym.
    AppendParam(connectionString, param.Name, s);
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const Exception& e) {
    AnsiString cause = MessageText(e);
    if (param.Secret) cause = Scrub(cause, s);
    throw EConnectionStringError(Format(SConnectParamInternalError, {param.Name}) + "; " +
                                 cause);
  }
}

void TConnectionStringBuilder::WriteParams(AnsiString& connectionString) {
  EnsureParams();
  // Keys are written from the highest priority down, the order in which ReadParams applies them,
  // and within a priority in order of declaration.
  for (int prio = static_cast<int>(TConnectionStringParamPriority::ppHighest); prio >= 0; --prio)
    for (size_t i = 0; i < FParams.size(); ++i) {
      const TConnectionStringParam& param = *FParams[i];
      if (static_cast<int>(param.Priority) == prio && !IgnoreParam(param.Code))
        WriteParam(connectionString, param);
    }
}

// The counterpart of ReadUnknownParam: a builder that accepts undeclared keys can append them
// here, after the declared keys of the whole chain.
void TConnectionStringBuilder::WriteUnknownParams(AnsiString&) {}

AnsiString TConnectionStringBuilder::GetConnectionString() {
  AnsiString text;
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->WriteParams(text);
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get())
    b->WriteUnknownParams(text);
  return text;
}

void TConnectionStringBuilder::ResetParams() {
  EnsureParams();
  for (auto& p : FParams) {
    Variant d = GetParamDefaultValue(*p);
    // A parameter whose default is Null has no value to return to and keeps its present one.
    if (!IgnoreParam(p->Code) && !d.IsNull()) SetParamValue(*p, d);
  }
}

void TConnectionStringBuilder::ApplyConnectionString(const AnsiString& text) {
  // Extension builders first (the deepest one first), then this one.
  std::vector<TConnectionStringBuilder*> chain;
  for (TConnectionStringBuilder* b = FExtStringBuilder.get(); b; b = b->FExtStringBuilder.get())
    chain.push_back(b);
  // This builder resets last, so its default prevails where an extension declares the same code.
  // The reset must come before the parsing, or a key missing from the new text would keep its old
  // value.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->ResetParams();
  ResetParams();
  ProcessParams(text);
}

void TConnectionStringBuilder::SetConnectionString(const AnsiString& text) {
  // The present values are written out before anything changes; the text serves both to detect an
  // unchanged string and to go back after a failure.
  SetConnectionString(text, GetConnectionString());
}

void TConnectionStringBuilder::SetConnectionString(const AnsiString& text, const AnsiString& old) {
  if (text == old) return;
  try {
    ApplyConnectionString(text);
  } catch (...) {
    // Back to the previous values; the original failure is what the caller
    // sees, also when restoring fails in turn.
    std::exception_ptr failure = std::current_exception();
    try {
      ApplyConnectionString(old);
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
}

// ---------------------------------------------------------------- provider base

namespace {
class TNXConnectionStringBuilderCreator {
public:
  static std::unique_ptr<TConnectionStringBuilder> Create(
      const TGetConnectionStringParamMethod& getProc,
      const TSetConnectionStringParamMethod& setProc) {
    return std::make_unique<TNXConnectionStringBuilder>(getProc, setProc);
  }
};
// SetExtStringBuilderClass compares classes by address, so each class needs a single record like
// this one that lasts for the whole run.
const TConnectionStringBuilderClassRec kNXConnectionStringBuilderClass{
    "TNXConnectionStringBuilder", &TNXConnectionStringBuilderCreator::Create};
}  // namespace

TConnectionStringBuilderClass TNXConnectionStringBuilder::ClassInfo() {
  return &kNXConnectionStringBuilderClass;
}

void TNXConnectionStringBuilder::InitParams() {}

// The parameter with this code is neither read, written nor reset, but a pair naming it is still
// accepted if a derived class declares it.
bool TNXConnectionStringBuilder::IgnoreParam(int32_t code) const { return code == -8; }

// Only the double quote opens a string, matching QuoteValue and UnquoteValue; an apostrophe in a
// value is an ordinary character.
bool TConnectionStringParser::IsStringQuote(char ch) const { return ch == '"'; }

bool TConnectionStringParser::IsSymbol(char ch) const {
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters are negative there
  // and would wrongly count as below 32.
  return TParser::IsSymbol(ch) || static_cast<unsigned char>(ch) < 32;
}

}  // namespace ombrix
