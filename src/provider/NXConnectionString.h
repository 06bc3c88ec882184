// Connection strings: "name=value" pairs separated by semicolons, turned into
// property values of an owner (through its callbacks, keyed by property
// code) and written back from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "provider/NXParser.h"
#include "runtime/NXTypes.h"
#include "runtime/Variant.h"

namespace ombrix {

OMBRIX_DECLARE_EXCEPTION(EConnectionStringError, Exception);

enum class TConnectionStringParamPriority : uint8_t {
  ppLowest = 0,
  ppLow = 1,
  ppNormal = 2,
  ppHigh = 3,
  ppHighest = 4
};

// Value type codes of a parameter: integer (varInteger), Boolean
// (varBoolean), text (varString) and enumeration.
constexpr TVarType varEnum = 511;

// The value names of an enumeration, by ordinal.
struct TEnumTypeInfo {
  const char* TypeName;
  std::vector<AnsiString> Names;
};

// One declared parameter of a builder.
class TConnectionStringParam {
public:
  TConnectionStringParam(TConnectionStringParamPriority priority, const AnsiString& name,
                         const std::vector<AnsiString>& synonyms, int32_t code, TVarType dataType,
                         const Variant& defaultValue, const Variant& extraDefaultValues,
                         const TEnumTypeInfo* enumTypeInfo, const AnsiString& enumPrefix);

  TConnectionStringParamPriority Priority;
  AnsiString Name;
  AnsiString UpperName;
  std::vector<AnsiString> Synonyms;
  std::vector<AnsiString> UpperSynonyms;
  int32_t Code;
  TVarType DataType;
  Variant DefaultValue;
  Variant ExtraDefaultValues;
  const TEnumTypeInfo* EnumTypeInfo;
  AnsiString EnumPrefix;
  // The value is secret (a password or the like): error messages never
  // show it. Set for names and synonyms that name a password, passphrase
  // or secret; a builder may set it for others.
  bool Secret = false;
  // The values an integer parameter takes; a text outside them is refused.
  int32_t MinValue = INT32_MIN;
  int32_t MaxValue = INT32_MAX;

  bool CheckName(const AnsiString& upperName) const;
  AnsiString GetAsString(const Variant& value) const;
  Variant GetAsVariant(const AnsiString& text) const;
  int GetEnumValue(const TEnumTypeInfo* typeInfo, const AnsiString& text) const;
  AnsiString GetEnumName(const TEnumTypeInfo* typeInfo, int ordinal) const;
  // The value names as written ("Default, Ansi, Unicode"), for messages.
  AnsiString EnumNames() const;
};

using TGetConnectionStringParamMethod = std::function<Variant(int32_t propCode)>;
using TSetConnectionStringParamMethod = std::function<void(int32_t propCode, const Variant& propValue)>;
using TCheckConnectionStringParamDefValueMethod = std::function<void(int32_t propCode, Variant& defValue)>;
using TDecryptEncryptMethod = std::function<AnsiString(int32_t code, const AnsiString& value)>;

class TConnectionStringBuilder;

// Class reference of a builder (for the extension builder).
struct TConnectionStringBuilderClassRec {
  const char* ClassName;
  std::unique_ptr<TConnectionStringBuilder> (*Create)(const TGetConnectionStringParamMethod& getProc,
                                                      const TSetConnectionStringParamMethod& setProc);
};
using TConnectionStringBuilderClass = const TConnectionStringBuilderClassRec*;

class TConnectionStringBuilder {
public:
  TConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                           const TSetConnectionStringParamMethod& setProc);
  TConnectionStringBuilder(const TGetConnectionStringParamMethod& getProc,
                           const TSetConnectionStringParamMethod& setProc,
                           const TCheckConnectionStringParamDefValueMethod& checkDefValueProc);
  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // Declares the parameters (called once, before the first use).
  virtual void InitParams() = 0;
  // True when InitParams declares the same parameters for every builder of
  // the class, whatever the builder's state: they are then declared once per
  // process and shared by the builders of the class (a builder that changes
  // its list afterwards gets a list of its own first).
  virtual bool HasFixedParams() const;
  virtual bool IgnoreParam(int32_t code) const;
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  virtual AnsiString ConvertVarToStr(const TConnectionStringParam& param, const Variant& value);
  virtual Variant ConvertStrToVar(const TConnectionStringParam& param, const AnsiString& text);
  virtual void CheckParamValue(const AnsiString& name, const AnsiString& value, bool quoted);
  virtual void ProcessParams(const AnsiString& connectionString);
  virtual Variant GetParamDefaultValue(const TConnectionStringParam& param);
  virtual bool IsQuotedValue(const AnsiString& value) const;
  // The characters that make a value need quotes.
  virtual AnsiString SpecCharsForQuotation() const;
  virtual void InitExtStringBuilder(TConnectionStringBuilderClass extClass);
  virtual void ReleaseExtStringBuilder();
  virtual void ResetParams();
  virtual void ReadParam(const TConnectionStringParam& param, const AnsiString& text);
  virtual bool ReadUnknownParam(const AnsiString& name, const AnsiString& value);
  virtual void ReadUnknownParams(TStrValueStringList& list);
  virtual void WriteParam(AnsiString& connectionString, const TConnectionStringParam& param);
  virtual void WriteUnknownParams(AnsiString& connectionString);
  virtual AnsiString UnquoteValue(const AnsiString& value, bool& quoted) const;

  void AddParam(TConnectionStringParamPriority priority, const AnsiString& name,
                const std::vector<AnsiString>& synonyms, int32_t code, TVarType dataType,
                const Variant& defaultValue, const TEnumTypeInfo* enumTypeInfo = nullptr,
                const AnsiString& enumPrefix = AnsiString());
  void AddParam(TConnectionStringParamPriority priority, const AnsiString& name,
                const std::vector<AnsiString>& synonyms, int32_t code, TVarType dataType,
                const Variant& defaultValue, const std::vector<Variant>& extraDefaultValues,
                const TEnumTypeInfo* enumTypeInfo = nullptr,
                const AnsiString& enumPrefix = AnsiString());
  void DeleteParam(int32_t code);
  // Marks a parameter's value as secret (or not) in error messages.
  void SetParamSecret(int32_t code, bool secret);
  // Limits the values an integer parameter takes (both ends included).
  void SetParamRange(int32_t code, int32_t minValue, int32_t maxValue);

  TConnectionStringParam* GetParam(int index);
  int GetParamCount();
  int GetParamIndex(TConnectionStringParamPriority priority, const AnsiString& name);
  int GetParamIndexByCode(int32_t code);
  int GetParamIndexByName(const AnsiString& name);
  TConnectionStringParam* FindParamByCode(int32_t code);
  TConnectionStringParam* FindParamByName(const AnsiString& name);
  // The own parameters followed by those of the extension builders.
  std::vector<TConnectionStringParam*> GetFullParamList();
  static bool CheckParamName(const std::vector<AnsiString>& names, const AnsiString& name);

  virtual std::unique_ptr<TStrValueStringList> Parse(const AnsiString& connectionString,
                                             bool allowDuplicates);
  AnsiString GetConnectionString();
  void SetConnectionString(const AnsiString& text);
  // The same with the text GetConnectionString gives now, when the caller
  // has it already (it is what a failure restores).
  void SetConnectionString(const AnsiString& text, const AnsiString& current);

  void SetDecryptMethod(const TDecryptEncryptMethod& method);
  void SetEncryptMethod(const TDecryptEncryptMethod& method);
  TConnectionStringBuilderClass GetExtStringBuilderClass() const { return FExtStringBuilderClass; }
  void SetExtStringBuilderClass(TConnectionStringBuilderClass extClass);
  TConnectionStringBuilder* GetExtStringBuilder() const { return FExtStringBuilder.get(); }

  // The value as written into connection-string text, so that reading it
  // back gives the same value; values are held unquoted, so a value that
  // merely looks quoted is quoted again.
  virtual AnsiString QuoteValue(const AnsiString& value) const;
  bool NeedQuoteValue(const AnsiString& value) const;
  // Appends name=value; an extension builder writes its values the way the
  // builder that owns it quotes them.
  void AppendParam(AnsiString& connectionString, const AnsiString& name, const AnsiString& value) const;
  static void AppendParamStr(AnsiString& connectionString, const AnsiString& piece);

protected:
  void ReadParams(TStrValueStringList& list);
  void WriteParams(AnsiString& connectionString);
  void EnsureParams();
  // Parses and applies a text without the rollback of SetConnectionString.
  void ApplyConnectionString(const AnsiString& text);

  std::vector<std::shared_ptr<TConnectionStringParam>> FParams;
  TGetConnectionStringParamMethod FOnGetParamValue;
  TSetConnectionStringParamMethod FOnSetParamValue;
  TCheckConnectionStringParamDefValueMethod FOnCheckParamDefValue;
  TDecryptEncryptMethod FDecryptMethod;
  TDecryptEncryptMethod FEncryptMethod;
  TConnectionStringBuilderClass FExtStringBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtStringBuilder;
  // The builder this one extends; nil for a builder of its own.
  const TConnectionStringBuilder* FOwnerBuilder = nullptr;

private:
  // Makes the parameter list this builder's own when it is shared.
  void OwnParams();

  bool FParamsInitialized = false;
  bool FInitializing = false;
  bool FParamsShared = false;
};

// The provider builders' base: no parameters of its own; code -8 is ignored.
class TNXConnectionStringBuilder : public TConnectionStringBuilder {
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  static TConnectionStringBuilderClass ClassInfo();
  void InitParams() override;
  bool IgnoreParam(int32_t code) const override;
};

// The lexer of connection strings: only the double quote quotes. Control
// characters are ordinary symbols here, so that a value holding one is kept
// rather than refused with an error that would show the character.
class TConnectionStringParser : public TParser {
public:
  explicit TConnectionStringParser(const AnsiString& text) : TParser(text) {}
  bool IsStringQuote(char ch) const override;
  bool IsSymbol(char ch) const override;
};

}  // namespace ombrix
