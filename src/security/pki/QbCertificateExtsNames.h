// X.501 names and X.509 general names. A distinguished name is an ordered
// list of relative distinguished names (RDNs), each a set of attribute type
// and value pairs. Its text form joins the RDNs with "; " and an RDN's
// attributes with ", " (C=US; O=Example Org; CN=server1): users type names in
// that form, so it is kept exactly. Comparing a typed name with a name reads
// the typed text attribute by attribute (QbNameMatchesText), so a value that
// holds "; " or ", " cannot pass for an RDN boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "security/pki/QbCertificateExts.h"

namespace ombrix {

class TQbRelativeDistinguishedName : public TQbPersistent {
public:
  TQbRelativeDistinguishedName();
  ~TQbRelativeDistinguishedName() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Reads the SET OF "Attr" node of a name (or the root of asn1_RDN_FORMAT);
  // nil leaves the RDN empty.
  void Parse(TQbLexemInfo* lexem);
  // The DER SET OF the attributes, in list order.
  TBytes Encode() const;
  void Add(std::unique_ptr<TQbASN1Attribute> attribute);
  void Add(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType);
  void Clear() { FAttributes->Clear(); }
  // The first attribute whose dotted OID or friendly name equals the text
  // ignoring ASCII case; -1 when none.
  int32_t IndexOfOID(const AnsiString& text) const;
  void Remove(const AnsiString& text);
  void RemoveAt(int32_t index) { FAttributes->Delete(index); }
  TQbASN1Attribute* GetItem(int32_t index) const { return FAttributes->GetAttribute(index); }
  // The friendly name of the attribute's OID (its dotted text when unnamed).
  AnsiString GetName(int32_t index) const;
  AnsiString GetValueFromIndex(int32_t index) const;
  // Raises seDistinguishedNameNotFound when no attribute matches.
  AnsiString GetValue(const AnsiString& text) const;
  int32_t GetCount() const { return FAttributes->GetCount(); }
  // Same attributes (type, string type and octets), in any order.
  bool Equals(const TQbRelativeDistinguishedName* other) const;
  // Name=Value pieces joined by ", ".
  AnsiString ToString() const;

private:
  std::unique_ptr<TQbASN1Attributes> FAttributes;
};

class TQbDistinguishedName : public TQbPersistent {
public:
  TQbDistinguishedName();
  ~TQbDistinguishedName() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Reads the SEQUENCE OF RDNs node of a name; nil leaves the name empty.
  void Parse(TQbLexemInfo* lexem);
  // Reads DER bytes; bytes that are no name leave the name as it was.
  void Decode(const TBytes& data, int32_t offset, int32_t count);
  TBytes Encode() const;
  void Add(std::unique_ptr<TQbRelativeDistinguishedName> rdn);
  // A new RDN holding one attribute.
  void Add(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType);
  void Clear() { FRDNs.clear(); }
  void RemoveAt(int32_t index);
  TQbRelativeDistinguishedName* GetItem(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FRDNs.size()); }
  // Flat index over the attributes of all RDNs.
  int32_t IndexOfOID(const AnsiString& text) const;
  AnsiString GetName(int32_t index) const;
  AnsiString GetValueFromIndex(int32_t index) const;
  AnsiString GetValue(const AnsiString& text) const;
  int32_t GetValueCount() const;
  // Same RDNs in the same order.
  bool Equals(const TQbDistinguishedName* other) const;
  // RDN texts joined by "; ".
  AnsiString ToString() const;

private:
  // The RDN holding flat index `index` and the index inside it; raises the
  // list's index error with the caller's index past the last attribute.
  const TQbRelativeDistinguishedName* Locate(int32_t index, int32_t& inner) const;
  std::vector<std::unique_ptr<TQbRelativeDistinguishedName>> FRDNs;
};

class TQbDistinguishedNameList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbDistinguishedName::StaticClass(); }
  TQbDistinguishedName* GetName(int32_t index) const { return static_cast<TQbDistinguishedName*>(Get(index)); }
  void SetName(int32_t index, std::unique_ptr<TQbDistinguishedName> name);
};

// Whether a name typed in the text form ("C=US; O=Example; CN=server1")
// names exactly the given name: the same RDNs in the same order, each with
// the same attributes (by friendly name or dotted OID, ignoring ASCII case)
// and the same value texts. The text is split only where the name's own
// attribute texts end, so a value holding "; " or ", " is matched as a whole
// and never taken for a boundary.
bool QbNameMatchesText(const TQbDistinguishedName* name, const AnsiString& text);

// One X.509 GeneralName: its kind (the template's alternative name, or
// "Relative Name") and its value as text; a directory name is also parsed.
class TQbGeneralName : public TQbPersistent {
public:
  TQbGeneralName();
  ~TQbGeneralName() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Reads the chosen alternative of a GeneralName CHOICE.
  void Parse(TQbLexemInfo* lexem);
  // Names of different kinds are never equal; directory names compare as
  // names, other kinds by their value texts ignoring ASCII case.
  bool Equals(const TQbGeneralName* other) const;
  // Whether this is a directory name equal to the name; an empty name
  // matches nothing.
  bool Equals(const TQbDistinguishedName* name) const;
  AnsiString ToString() const;
  void SetDirectoryName(const TQbDistinguishedName* name);

  AnsiString Name;
  AnsiString Value;
  TQbDistinguishedName* DirectoryName() const { return FDirectoryName.get(); }

private:
  std::unique_ptr<TQbDistinguishedName> FDirectoryName;
};

class TQbGeneralNames : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbGeneralName::StaticClass(); }
  TQbGeneralName* GetGeneralName(int32_t index) const { return static_cast<TQbGeneralName*>(Get(index)); }
  void SetGeneralName(int32_t index, std::unique_ptr<TQbGeneralName> item);
  // The first item of the kind (ignoring ASCII case); nil when none.
  TQbGeneralName* FindByName(const AnsiString& kind) const;
  // Same items in the same order.
  bool Equals(const TQbGeneralNames* other) const;
  // Whether some item is a directory name equal to the name.
  bool HasEqual(const TQbDistinguishedName* name) const;
  // Appends one item per element of a SEQUENCE OF GeneralName node; a null
  // node (an absent element) appends nothing.
  void Parse(TQbLexemInfo* lexem);
  // The item texts joined by "; ".
  AnsiString ToString() const;
  TQbGeneralName* AddNew();
};

}  // namespace ombrix
