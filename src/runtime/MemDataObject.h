// Object types of the record store: a structured value's type is a list of
// attributes, an attribute can itself be of an object type, and attribute
// paths such as ADDRESS.CITY or ITEMS[2].NAME resolve into chains of steps.
// A structured value (TDBObject) reads its attribute values through its
// type; this base holds none.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXShared.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"

namespace ombrix {

// The data-type codes of object kinds, through which a path may continue:
// 35 object, 36 (reserved), 37 array (members by index), 38 structure.
constexpr uint16_t dtObjectKindFirst = 35;
constexpr uint16_t dtObjectKindLast = 38;
inline bool IsObjectKindDataType(uint16_t dataType) {
  return dataType >= dtObjectKindFirst && dataType <= dtObjectKindLast;
}

inline constexpr const char* SAttributeNotFound = "Attribute %s not found";

class TObjectType;

// One attribute of an object type. An object-kind attribute holds one
// reference of its own object type.
class TAttribute {
public:
  TAttribute() = default;
  virtual ~TAttribute();
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  virtual AnsiString GetActualName() const { return Name; }
  virtual void SetActualName(const AnsiString& /*value*/) {}
  TObjectType* ObjectType() const { return FObjectType; }
  // Releases the old type and adds a reference to the new one.
  void SetObjectType(TObjectType* value);

  AnsiString Name;
  uint16_t DataType = 0;
  // Filled by a provider; nothing here reads them.
  uint16_t Length = 0;
  uint16_t Scale = 0;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t AttributeNo = 0;

private:
  TObjectType* FObjectType = nullptr;
};

// One step of a parsed attribute path. Steps are linked both ways and freed
// as a whole: deleting any step deletes every step of its chain.
class TAttributeChain {
public:
  // Links itself after prev (nil: the first step).
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index);
  ~TAttributeChain();
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttributeChain* First();
  TAttributeChain* Last();
  // The path from this step to the last: names joined by ".", indexed
  // steps as [n].
  AnsiString GetAsString() const;
  AnsiString AsString() const { return GetAsString(); }

  TAttribute* Attribute() const { return FAttribute; }
  int32_t Index() const { return FIndex; }  // -1 for a step by name
  TAttributeChain* Prev() const { return FPrev; }
  TAttributeChain* Next() const { return FNext; }

private:
  TAttribute* FAttribute;
  int32_t FIndex;
  TAttributeChain* FPrev = nullptr;
  TAttributeChain* FNext = nullptr;
};

// A reference-counted object type: its attributes in the order added.
class TObjectType : public TSharedObject {
public:
  TObjectType();

  void ClearAttributes() { FAttributes->Clear(); }
  int32_t AttributeCount() const { return FAttributes->Count(); }
  int32_t GetAttributeCount() const { return AttributeCount(); }
  TAttribute* Attributes(int32_t index) const { return FAttributes->Items(index); }
  TAttribute* GetAttributes(int32_t index) const { return Attributes(index); }
  TNXObjectList<TAttribute>& AttributeList() const { return *FAttributes; }

  // The last step of the path's chain (the caller owns the chain), or nil
  // when the path does not resolve (no chain is left behind).
  std::unique_ptr<TAttributeChain> ParseAttribute(const AnsiString& path);
  // The attribute the path ends at, or nil.
  virtual TAttribute* FindAttribute(const AnsiString& path);
  // As FindAttribute; nil raises "Attribute %s not found".
  TAttribute* GetAttribute(const AnsiString& path);
  // The first step of the path's chain; a path that does not resolve raises
  // "Attribute %s not found".
  std::unique_ptr<TAttributeChain> GetAttributeChain(const AnsiString& path);

protected:
  ~TObjectType() override;

private:
  std::unique_ptr<TNXObjectList<TAttribute>> FAttributes;
};

// A structured value. The base has no attribute values: reads give nothing
// and report blank, writes are ignored.
class TDBObject : public TSharedObject {
public:
  TDBObject() = default;

  TObjectType* ObjectType() const { return FObjectType; }
  virtual void SetObjectType(TObjectType* value);
  virtual bool GetIsNull() const = 0;
  // data receives no pointer, isBlank and nativeBuffer True; len is left.
  virtual void GetAttributeValue(const AnsiString& name, void*& data, uint16_t& len, bool& isBlank,
                                 bool& nativeBuffer);
  virtual void SetAttributeValue(const AnsiString& name, const void* data, uint16_t len);
  virtual bool GetAttrIsNull(const AnsiString& name);

protected:
  ~TDBObject() override;

private:
  TObjectType* FObjectType = nullptr;
};

}  // namespace ombrix
