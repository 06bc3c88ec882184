// The table-driven ASN.1 codec of the security library. A structure is
// described by a template text; TQbASN1Compiler compiles each of the 80
// templates once per process into a tree of lexems, gives every use a private
// copy, reads DER (and indefinite-length BER) into the copy, recording where
// each element lies, and builds DER from values set on a copy. Values are
// decoded on access by TQbASN1Reader and encoded by TQbASN1Writer.
// InitQbASN1/FiniQbASN1 create and free the process-wide template cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {

enum class TQbASN1DataType : uint8_t {
  dtAny,
  dtImplicitArray,
  dtChoice,
  dtSimpleChoice,
  dtBoolean,
  dtInteger,
  dtBit,
  dtOctetString,
  dtNull,
  dtObjectIdentifier,
  dtEnumerated,
  dtUTF8String,
  dtNumericString,
  dtPrintableString,
  dtTeletexString,
  dtVideotexString,
  dtIA5String,
  dtGraphicString,
  dtVisibleString,
  dtGeneralString,
  dtUniversalString,
  dtBMPString,
  dtUTCTime,
  dtGeneralizedTime,
  dtSequence,
  dtSet
};
constexpr int QbASN1DataTypeCount = 26;

// One row of the class-info table: the template keyword of a data type and
// its identifier octet when it carries no tag (0x3F: a placeholder).
struct TASN1ClassInfo {
  const char* Keyword;
  uint8_t IdentNo;
};
const TASN1ClassInfo& ASN1ClassInfo(TQbASN1DataType type);

enum class TQbASN1Description : uint8_t {
  asn1_CERTIFICATE_DESC,
  asn1_EC_SIGN_DESC,
  asn1_X25519_PUBLIC_KEY_PARAMS_DESC,
  asn1_EC_DOMAIN_PARAMS_DESC,
  asn1_RSA_PUBLIC_KEY_PKCS1_DESC,
  asn1_RSA_PRIVATE_KEY_PKCS1_DESC,
  asn1_DSA_PUBLIC_KEY_PKCS1_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS1_DESC,
  asn1_EC_PUBLIC_KEY_DESC,
  asn1_EC_POINT_DESC,
  asn1_EC_PRIVATE_KEY_DESC,
  asn1_RSA_PKCS8_KEY_DESC,
  asn1_DSA_PKCS8_KEY_DESC,
  asn1_Ed25519_PKCS8_KEY_DESC,
  asn1_EC_PKCS8_KEY_DESC,
  asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC,
  asn1_RSAES_OAEP_PARAMS_DESC,
  asn1_RSASSA_PSS_PARAMS_DESC,
  asn1_ATTR_AND_VALUE_DESC,
  asn1_ATTRIBUTE_DESC,
  asn1_RDN_FORMAT,
  asn1_DISTINGUISHED_NAME_FORMAT,
  asn1_ISSUER_AND_SERIAL_NUMBER_DESC,
  asn1_SUBJECT_KEY_IDENTIFIER_DESC,
  asn1_RECIPIENT_KEY_IDENTIFIER_DESC,
  asn1_PUBLIC_KEY_DESC,
  asn1_SMIME_ATTRIBUTE_DESC,
  asn1_SIGNER_INFO_DESC,
  asn1_SIGNED_DATA_DESC,
  asn1_KEY_TRANS_RECIPIENT_INFO_DESC,
  asn1_KEY_AGREE_RECIPIENT_INFO_DESC,
  asn1_KEK_RECIPIENT_INFO_DESC,
  asn1_PASSWORD_RECIPIENT_INFO_DESC,
  asn1_ENVELOPED_DATA_DESC,
  asn1_DISTINGUISHED_NAMES,
  asn1_EC_PK_RESTRICTIONS_DESC,
  asn1_RSA_PUBLIC_KEY_OPENSSL_DESC,
  asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2,
  asn1_DSA_PUBLIC_KEY_OPENSSL_DESC,
  asn1_RSA_PRIVATE_KEY_OPENSSL_DESC,
  asn1_DSA_PRIVATE_KEY_OPENSSL_DESC,
  asn1_DSA_CERT_PUBLIC_KEY_DESC,
  asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC,
  asn1_PKCS8_KEY_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS8_DESC,
  asn1_PRIVATE_KEY_PKCS8ENC_DESC,
  asn1_PBES2_PARAMS_DESC,
  asn1_PBES1_PARAMS_DESC,
  asn1_PKCS12_PBE_PARAMS_DESC,
  asn1_BASIC_CONSTRAINTS_EXTENSION_DESC,
  asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC,
  asn1_KEY_USAGE_EXTENSION_DESC,
  asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC,
  asn1_SUBJECT_KEY_ID_EXTENSION_DESC,
  asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
  asn1_POLICY_MAPPINGS_EXTENSION_DESC,
  asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
  asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC,
  asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC,
  asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC,
  asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
  asn1_CRL_NUMBER_EXTENSION_DESC,
  asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC,
  asn1_CRL_REASON_EXTENSION_DESC,
  asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC,
  asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC,
  asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC,
  asn1_CERTIFICATE_LIST_DESC,
  asn1_PARTIAL_CERTIFICATE_LIST_DESC,
  asn1_EXTENSIONS_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2,
  asn1_ATTRIBUTES_DESC,
  asn1_SIGNED_ATTRS_DESC,
  asn1_UNSIGNED_ATTRS_DESC,
  asn1_PFX_DESC,
  asn1_AUTH_SAFE_DESC_EX,
  asn1_ENCRYPTED_DATA_DESC,
  asn1_SAFE_CONTENTS_DESC_EX,
  asn1_SAFE_BAG_VALUE_DESC
};
constexpr int QbASN1DescriptionCount = 80;

// The template text of a description.
const char* QbASN1Template(TQbASN1Description description);

// The encoding data of one lexem.
struct TQbLexemData {
  TBytes Data;            // value bytes, or the complete encoding (lsIsEncodedData)
  int64_t Offset = 0;     // first octet of the encoding (explicit wrapper included)
  int64_t Size = 0;       // content octets
  int32_t InfoSize = 0;   // header octets (both headers for an explicit tag)
  TQbASN1DataType DataType = TQbASN1DataType::dtAny;
  bool IndefiniteLength = false;
  // End-of-contents octets of indefinite-length explicit wrappers, which
  // follow the content and belong to the element's encoding.
  int32_t TrailerSize = 0;
};

enum class TQbLexemStatus : uint8_t { lsIsEncodedData, lsIsNull, lsIsImplicit, lsIsOptional, lsIsPreDefined };

// A set of TQbLexemStatus values, bit n for ordinal n.
struct TQbLexemStatuses {
  uint8_t Bits = 0;
  bool Contains(TQbLexemStatus s) const { return (Bits >> static_cast<int>(s)) & 1; }
  void Include(TQbLexemStatus s) { Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(s))); }
  void Exclude(TQbLexemStatus s) { Bits = static_cast<uint8_t>(Bits & ~(1u << static_cast<int>(s))); }
};

class TQbLexemInfo;
class TQbComplexLexemInfo;
class TQbArrayLexemInfo;
class TQbRootLexemInfo;

// The class reference of a lexem class: its name, parent and constructor.
struct TQbLexemInfoClass {
  const char* Name;
  const TQbLexemInfoClass* Parent;
  std::unique_ptr<TQbLexemInfo> (*Create)();
};

// One element of a template: the base class, used for the simple types.
class TQbLexemInfo {
public:
  TQbLexemInfo();
  virtual ~TQbLexemInfo();
  TQbLexemInfo(const TQbLexemInfo&) = delete;
  TQbLexemInfo& operator=(const TQbLexemInfo&) = delete;

  static const TQbLexemInfoClass* StaticClass();
  virtual const TQbLexemInfoClass* ClassType() const { return StaticClass(); }

  // Structure. Names compare without regard to ASCII letter case.
  virtual TQbLexemInfo* GetValue(int32_t index);
  virtual int32_t GetValueCount() const { return 0; }
  virtual void SetValueCount(int32_t count);
  virtual void AssignTo(TQbLexemInfo* target) const;
  // A copy of the given class (own class when none) whose Parent is this lexem.
  virtual std::unique_ptr<TQbLexemInfo> Clone(const TQbLexemInfoClass* cls = nullptr) const;
  // Raises seLexemNotFound when no element has the name.
  virtual TQbLexemInfo* LexemByName(const AnsiString& name);
  // LexemByName; a CHOICE found gives its chosen alternative.
  TQbLexemInfo* GetValueByName(const AnsiString& name);
  virtual TQbLexemInfo* GetChoiceLexem() { return this; }
  virtual void SetChoiceLexem(const AnsiString& name);
  virtual TQbComplexLexemInfo* AsComplex() { return nullptr; }
  virtual TQbArrayLexemInfo* AsArray() { return nullptr; }
  virtual TQbRootLexemInfo* AsRoot() { return nullptr; }

  TQbLexemInfo* Parent() const { return FParent; }
  const AnsiString& Name() const { return FName; }
  uint8_t Tag() const { return FTag; }
  TQbLexemStatuses Status() const { return FStatus; }
  uint32_t ChoiceTypes() const { return FChoiceTypes; }
  const TQbLexemData& LexemData() const { return FLexemData; }

  TQbASN1DataType GetDataType() const { return FLexemData.DataType; }
  // Only on an element of type ANY; raises seDataTypeIsSet otherwise.
  void SetDataType(TQbASN1DataType type);
  bool GetIsNull() const { return FStatus.Contains(TQbLexemStatus::lsIsNull); }
  int64_t GetOffset() const { return FLexemData.Offset; }
  int64_t GetSize() const { return FLexemData.Size; }
  int32_t GetInfoSize() const { return FLexemData.InfoSize; }
  bool GetIndefiniteLength() const { return FLexemData.IndefiniteLength; }
  bool IsOptional() const { return FStatus.Contains(TQbLexemStatus::lsIsOptional); }
  bool IsImplicit() const { return FStatus.Contains(TQbLexemStatus::lsIsImplicit); }
  void SetParentNotNulls();
  // The data stream of the tree (none for a tree that was not read); raises
  // seInvalidInputArgs when the lexem is not in a tree.
  TStream* GetStream() const;

  // Values, read from the tree's data stream; set into the lexem's data.
  TBytes GetAsBytes() const;
  void SetAsBytes(const TBytes& value);
  AnsiString GetAsString() const;
  void SetAsString(const AnsiString& value);
  WideString GetAsWideString() const;
  void SetAsWideString(const WideString& value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  int64_t GetAsInteger() const;
  void SetAsInteger(int64_t value);
  TBytes GetAsBigInteger() const;
  void SetAsBigInteger(const TBytes& magnitude);
  AnsiString GetAsOID() const;
  void SetAsOID(const AnsiString& oid);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime value);
  // The complete encoding: InfoSize + Size octets from Offset.
  TBytes GetEncodedData() const;
  void SetEncodedData(const TBytes& encoding);
  TQbStreamInfoRec GetAsStreamInfo() const;
  // Announces a content size for Build without the content.
  void SetPredefinedSize(int64_t size);

protected:
  void MarkHasValue();

  TQbLexemData FLexemData;
  TQbLexemInfo* FParent = nullptr;
  AnsiString FName;
  TQbLexemStatuses FStatus;
  uint32_t FChoiceTypes = 0;
  uint8_t FTag = 0;

  friend class TQbASN1Compiler;
  friend class TQbComplexLexemInfo;
  friend class TQbArrayLexemInfo;
};

// An object identifier, with the fixed value of the template if any.
class TQbOidLexemInfo : public TQbLexemInfo {
public:
  static const TQbLexemInfoClass* StaticClass();
  const TQbLexemInfoClass* ClassType() const override { return StaticClass(); }
  void AssignTo(TQbLexemInfo* target) const override;
  const AnsiString& FixedOID() const { return FFixedOID; }

private:
  AnsiString FFixedOID;
  friend class TQbASN1Compiler;
};

// ANY, ARRAY, CHOICE, BIT, OCTSTR, SEQ and SET: an element with children.
class TQbComplexLexemInfo : public TQbLexemInfo {
public:
  static const TQbLexemInfoClass* StaticClass();
  const TQbLexemInfoClass* ClassType() const override { return StaticClass(); }
  void AssignTo(TQbLexemInfo* target) const override;
  std::unique_ptr<TQbLexemInfo> Clone(const TQbLexemInfoClass* cls = nullptr) const override;
  TQbLexemInfo* LexemByName(const AnsiString& name) override;
  TQbLexemInfo* GetChoiceLexem() override;
  void SetChoiceLexem(const AnsiString& name) override;
  TQbComplexLexemInfo* AsComplex() override { return this; }

  // Appends a child of the class the data type takes (an array lexem with
  // the flag set).
  TQbLexemInfo* AddElem(TQbASN1DataType type, bool isArray);
  int32_t ElementCount() const { return static_cast<int32_t>(FElements.size()); }
  TQbLexemInfo* Element(int32_t index) const { return FElements.at(static_cast<size_t>(index)).get(); }
  int32_t ChoiceIndex() const { return FChoiceIndex; }
  // The search of LexemByName; none when nothing has the name.
  virtual TQbLexemInfo* FindByName(const AnsiString& name);

protected:

  std::vector<std::unique_ptr<TQbLexemInfo>> FElements;
  int32_t FChoiceIndex = -1;
  friend class TQbASN1Compiler;
};

// An element written with "[]": its children describe one item.
class TQbArrayLexemInfo : public TQbComplexLexemInfo {
public:
  static const TQbLexemInfoClass* StaticClass();
  const TQbLexemInfoClass* ClassType() const override { return StaticClass(); }
  TQbLexemInfo* GetValue(int32_t index) override;
  int32_t GetValueCount() const override { return static_cast<int32_t>(FItems.size()); }
  void SetValueCount(int32_t count) override;
  TQbArrayLexemInfo* AsArray() override { return this; }
  TQbLexemInfo* FindByName(const AnsiString& name) override;

protected:
  std::vector<std::unique_ptr<TQbLexemInfo>> FItems;
  friend class TQbASN1Compiler;
};

// The top of every tree: its children are the template's top-level elements.
class TQbRootLexemInfo : public TQbArrayLexemInfo {
public:
  static const TQbLexemInfoClass* StaticClass();
  const TQbLexemInfoClass* ClassType() const override { return StaticClass(); }
  TQbRootLexemInfo* AsRoot() override { return this; }
  TStream* Stream() const { return FStream; }

private:
  TStream* FStream = nullptr;
  friend class TQbASN1Compiler;
};

// Conversions from the content octets of one element to program values.
// Offsets and sizes are checked against the stream before anything is read;
// a lexem without a stream has empty content.
class TQbASN1Reader {
public:
  static TBytes GetAsBytes(TStream* stream, const TQbLexemData& data);
  static AnsiString GetAsString(TStream* stream, const TQbLexemData& data);
  static WideString GetAsWideString(TStream* stream, const TQbLexemData& data);
  static bool GetAsBoolean(TStream* stream, const TQbLexemData& data);
  static int64_t GetAsInteger(TStream* stream, const TQbLexemData& data);
  static TBytes GetAsBigInteger(TStream* stream, const TQbLexemData& data);
  static AnsiString GetAsOID(TStream* stream, const TQbLexemData& data);
  static TDateTime GetAsDateTime(TStream* stream, const TQbLexemData& data);
  // The content octets, exactly Size of them from Offset + InfoSize.
  static TBytes ReadContent(TStream* stream, const TQbLexemData& data);
  // Octets of the stream from a position, checked against its size.
  static TBytes ReadRange(TStream* stream, int64_t position, int64_t count);
  // Decodings of content octets, shared with the attribute values kept
  // outside a tree.
  static AnsiString DecodeOID(const uint8_t* content, size_t size);
  static TDateTime DecodeTime(TQbASN1DataType type, const TBytes& content);
};

// Conversions from program values to content octets, stored in Data. A
// failed conversion leaves Data unchanged.
class TQbASN1Writer {
public:
  static void SetAsBytes(TQbLexemData& data, const TBytes& value);
  static void SetAsString(TQbLexemData& data, const AnsiString& value);
  static void SetAsWideString(TQbLexemData& data, const WideString& value);
  static void SetAsBoolean(TQbLexemData& data, bool value);
  static void SetAsInteger(TQbLexemData& data, int64_t value);
  static void SetAsBigInteger(TQbLexemData& data, const TBytes& magnitude);
  static void SetAsOID(TQbLexemData& data, const AnsiString& oid);
  static void SetAsDateTime(TQbLexemData& data, TDateTime value);
  static TBytes EncodeOID(const AnsiString& oid);
};

class TQbASN1Compiler {
public:
  TQbASN1Compiler();
  ~TQbASN1Compiler();
  TQbASN1Compiler(const TQbASN1Compiler&) = delete;
  TQbASN1Compiler& operator=(const TQbASN1Compiler&) = delete;

  // A new tree from the template, without data; always True.
  bool Parse(TQbASN1Description description);
  // A new tree read from a copy of the bytes; True when they match the template.
  bool Parse(TQbASN1Description description, const TBytes& data);
  bool Parse(TQbASN1Description description, const TBytes& data, int32_t offset, int32_t count);
  // A new tree read from the stream's position to its end. The stream must
  // stay alive and unchanged while the tree is used.
  bool Parse(TQbASN1Description description, TStream* stream);
  // The same for a template text of the caller's, compiled for this use only.
  bool ParseText(const AnsiString& templateText);
  bool ParseText(const AnsiString& templateText, const TBytes& data);

  TQbLexemInfo* GetRoot() const;
  TQbRootLexemInfo* Tree() const { return FTree.get(); }
  TQbLexemInfo* GetValueByName(const AnsiString& name) const;
  // The DER encoding of the tree.
  TBytes Build();

  static int32_t CalcInfoSize(int64_t length);
  // Raises seWrongDataFormat for an unknown keyword.
  static TQbASN1DataType DataTypeNameToType(std::string_view keyword);
  // False when no data type has the octet.
  static bool IdentNoToClass(uint8_t octet, TQbASN1DataType& type);
  // A new root compiled from a template text; seWrongDataFormat when malformed.
  static std::unique_ptr<TQbRootLexemInfo> CompileTemplate(const AnsiString& text);
  // The cached compiled root of a description (compiled on first use).
  static const TQbRootLexemInfo* CompiledTemplate(TQbASN1Description description);

private:
  class TTemplateParser;
  class TDerParser;
  class TDerBuilder;
  bool ParseTree(std::unique_ptr<TQbRootLexemInfo> tree, TStream* stream);
  // Where the value that the tree reads ends in a caller's stream.
  int64_t StreamValueEnd(TStream* stream, int64_t pos, int64_t size) const;
  static std::unique_ptr<TQbRootLexemInfo> CopyRoot(const TQbRootLexemInfo* source);

  std::unique_ptr<TQbRootLexemInfo> FTree;
  std::unique_ptr<TStream> FOwnedStream;
};

void InitQbASN1();
void FiniQbASN1();

}  // namespace ombrix
