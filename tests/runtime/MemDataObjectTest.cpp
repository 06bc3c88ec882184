// Object types and attributes: attribute paths resolved into chains, their
// text form, failures that leave nothing behind, reference counting of the
// types, and the structured-value base.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/MemDataObject.h"

using namespace ombrix;

namespace {

// Counts live attributes, to see that chains and types free what they own.
int gLiveAttributes = 0;
class TCountedAttribute : public TAttribute {
public:
  TCountedAttribute() { ++gLiveAttributes; }
  ~TCountedAttribute() override { --gLiveAttributes; }
};

TAttribute* AddAttribute(TObjectType* type, const char* name, uint16_t dataType, TObjectType* of = nullptr) {
  auto a = std::make_unique<TCountedAttribute>();
  a->Name = name;
  a->DataType = dataType;
  a->SetObjectType(of);
  TAttribute* p = a.get();
  type->AttributeList().Add(std::move(a));
  return p;
}

// PERSON: NAME (text), ADDRESS (object: CITY, ZIP), ITEMS (array of ITEM:
// NAME, QTY); the array type's one attribute is ELEMENT.
struct Types {
  TObjectType* Person = new TObjectType;
  TObjectType* Address = new TObjectType;
  TObjectType* Items = new TObjectType;
  TObjectType* Item = new TObjectType;
  TAttribute *Name, *AddressAttr, *City, *ItemsAttr, *Element, *ItemName;
  Types() {
    Name = AddAttribute(Person, "Name", 1);
    AddressAttr = AddAttribute(Person, "Address", 35, Address);
    ItemsAttr = AddAttribute(Person, "Items", 37, Items);
    City = AddAttribute(Address, "City", 1);
    AddAttribute(Address, "Zip", 9);
    Element = AddAttribute(Items, "ELEMENT", 35, Item);
    ItemName = AddAttribute(Item, "Name", 1);
    AddAttribute(Item, "Qty", 9);
    // The attributes hold their own references now.
    Address->Release();
    Items->Release();
    Item->Release();
  }
  ~Types() { Person->Release(); }
};

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(MemDataObject, PathsResolveToChains) {
  Types t;
  EXPECT_EQ(t.Person->AttributeCount(), 3);
  EXPECT_EQ(t.Person->Attributes(1), t.AddressAttr);

  std::unique_ptr<TAttributeChain> last = t.Person->ParseAttribute("address.city");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Attribute(), t.City);
  EXPECT_EQ(last->First()->Attribute(), t.AddressAttr);
  EXPECT_EQ(last->First()->AsString(), "Address.City");
  EXPECT_EQ(t.Person->FindAttribute(" Address.CITY"), t.City);

  std::unique_ptr<TAttributeChain> first = t.Person->GetAttributeChain("ITEMS[2].NAME");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Attribute(), t.ItemsAttr);
  EXPECT_EQ(first->Index(), -1);
  ASSERT_TRUE(first->Next());
  EXPECT_EQ(first->Next()->Attribute(), t.Element);
  EXPECT_EQ(first->Next()->Index(), 2);
  ASSERT_TRUE(first->Next()->Next());
  EXPECT_EQ(first->Next()->Next()->Attribute(), t.ItemName);
  EXPECT_EQ(first->Last(), first->Next()->Next());
  EXPECT_EQ(first->AsString(), "Items[2].Name");

  EXPECT_EQ(t.Person->FindAttribute("Items[7]"), t.Element);
  EXPECT_EQ(t.Person->FindAttribute("Name"), t.Name);
}

TEST(MemDataObject, UnresolvedPathsLeaveNothing) {
  Types t;
  const int live = gLiveAttributes;
  for (const char* bad : {"ITEMS[x]", "ITEMS[2", "NAME.X", "NOPE", "ADDRESS.NOPE", "ITEMS[1].NOPE", "", "ADDRESS."}) {
    EXPECT_FALSE(t.Person->ParseAttribute(bad)) << bad;
    EXPECT_EQ(t.Person->FindAttribute(bad), nullptr) << bad;
    EXPECT_EQ(Message([&] { t.Person->GetAttribute(bad); }), std::string("Attribute ") + bad + " not found");
    EXPECT_EQ(Message([&] { t.Person->GetAttributeChain(bad); }), std::string("Attribute ") + bad + " not found");
  }
  EXPECT_EQ(gLiveAttributes, live);
}

TEST(MemDataObject, ChainsAndTypesFreeAsAWhole) {
  // Freeing any step frees all three.
  auto* a = new TAttributeChain(nullptr, nullptr, -1);
  auto* b = new TAttributeChain(nullptr, a, 1);
  auto* c = new TAttributeChain(nullptr, b, -1);
  EXPECT_EQ(a->Last(), c);
  EXPECT_EQ(c->First(), a);
  delete b;  // a and c go with it (the sanitizer build sees any leak)

  // A long chain is freed without deep recursion.
  auto* head = new TAttributeChain(nullptr, nullptr, 0);
  TAttributeChain* tail = head;
  for (int i = 1; i < 200000; ++i) tail = new TAttributeChain(nullptr, tail, i);
  delete tail;

  {
    Types t;
    EXPECT_EQ(gLiveAttributes, 8);
    t.Person->AddRef();
    t.Person->Release();
  }
  EXPECT_EQ(gLiveAttributes, 0);

  // A type stays alive while an attribute or an object holds it.
  auto* type = new TObjectType;
  {
    TCountedAttribute holder;
    holder.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
    holder.SetObjectType(type);  // no change
    EXPECT_EQ(type->RefCount(), 2);
  }
  EXPECT_EQ(type->RefCount(), 1);
  type->Release();
}

class TNullObject : public TDBObject {
public:
  bool GetIsNull() const override { return true; }
};

TEST(MemDataObject, StructuredValueBase) {
  auto* type = new TObjectType;
  auto* obj = new TNullObject;
  obj->SetObjectType(type);
  EXPECT_EQ(obj->ObjectType(), type);
  EXPECT_EQ(type->RefCount(), 2);
  void* data = &data;
  uint16_t len = 7;
  bool blank = false, native = false;
  obj->GetAttributeValue("X", data, len, blank, native);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 7);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);
  obj->SetAttributeValue("X", "abc", 3);
  EXPECT_TRUE(obj->GetAttrIsNull("X"));
  EXPECT_TRUE(obj->GetIsNull());
  obj->SetObjectType(nullptr);
  EXPECT_EQ(type->RefCount(), 1);
  obj->Release();
  type->Release();
}

}  // namespace
