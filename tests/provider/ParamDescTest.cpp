// Parameter descriptors: scalar, large-object and DML-array values, index
// checks, encryption of put values, and the descriptor list.
#include <gtest/gtest.h>

#include "provider/NXAccess.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

// Runs f and returns the message of the Exception it throws. The fixed text for the quiet case
// makes a comparison with an expected message fail readably; exceptions of other types pass
// through.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(ParamDesc, NewDescriptorDefaults) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  // One element means a scalar; GetValue then returns the value itself and not an array.
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_EQ(p.GetParamType(), TParamDirection::pdUnknown);
  // A new descriptor holds an unassigned value, which is distinct from Null but also counts as
  // null.
  EXPECT_TRUE(p.GetValue().IsEmpty());
  EXPECT_TRUE(p.GetIsBound());
}

TEST(ParamDesc, ScalarValueAndNull) {
  TParamDesc p;
  p.SetValue(Variant(5));
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetValue().AsInteger(), 5);
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetValue(Variant());
  EXPECT_TRUE(p.GetNull());
  // Clearing the flag on a null value leaves the value empty, and the flag now reads False all the
  // same. The flag is thus not simply worked out from the value.
  p.SetNull(false);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  EXPECT_FALSE(p.GetNull());
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
  // With ArraySize 0 only the flag changes.
  p.SetValue(Variant(7));
  p.SetArraySize(0);
  // Put again after the size change, so the check below does not depend on that change having kept
  // the first value.
  p.SetValue(Variant(7));
  p.SetNull(true);
  EXPECT_TRUE(p.GetNull());
  EXPECT_EQ(p.GetValue().AsInteger(), 7);
}

TEST(ParamDesc, ArrayItemsAndIndexChecks) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  p.SetArraySize(3);
  // For an array the value is a reference to a variant array, not a copy of one item.
  EXPECT_EQ(p.GetValue().VarType(), varArray | varByRef | varVariant);
  p.SetItemValue(2, Variant(7));
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 7);
  EXPECT_TRUE(p.GetItemNull(0));
  EXPECT_FALSE(p.GetItemNull(2));
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  for (int32_t bad : {3, -1, 100}) {
    EXPECT_EQ(MessageOf([&] { p.SetItemValue(bad, Variant(1)); }), "Array index out of range");
    EXPECT_THROW(p.GetItemValue(bad), ERangeError);
  }
  // SetItemNull(False) changes nothing; True clears the item.
  p.SetItemNull(2, false);
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 7);
  p.SetItemNull(2, true);
  EXPECT_TRUE(p.GetItemNull(2));

  // A new size or type discards the items, keeping their number.
  p.SetItemValue(1, Variant(9));
  // Size and data type both describe the items, so changing either one empties them; the count of
  // 3 stays.
  p.SetSize(20);
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_TRUE(p.GetItemValue(1).IsEmpty());
  p.SetItemValue(1, Variant(9));
  p.SetDataType(dtInt64);
  EXPECT_TRUE(p.GetItemValue(1).IsEmpty());
  // Back to a scalar.
  p.Clear();
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_NO_THROW(p.GetItemValue(0));
}

TEST(ParamDesc, ValueArrayIsTakenOver) {
  TParamDesc p;
  Variant items = VarArrayOf({Variant(1), Variant("two"), Variant::Null()});
  // Passing an array by reference sets the array size from its length, with no SetArraySize call.
  p.SetValue(Variant::ArrayRef(items));
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_FALSE(p.GetNull());
  items.Clear();  // the descriptor keeps the array alive
  EXPECT_EQ(p.GetItemValue(1).AsAnsiString(), "two");
  EXPECT_TRUE(p.GetItemNull(2));
}

TEST(ParamDesc, LargeObjectValues) {
  TParamDesc p;
  p.SetDataType(dtWideMemo);
  EXPECT_TRUE(p.IsObjectValue());
  // Creates the object that the data type calls for, here a Unicode blob. A second call keeps an
  // object that is already there.
  p.CheckObject();
  auto* blob = dynamic_cast<TBlob*>(p.GetObject());
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(p.GetOwnObject(), blob);
  p.CheckObject();
  EXPECT_EQ(p.GetObject(), blob);  // nothing new

  // Array of blobs: each item holds one reference of its own object.
  TParamDesc a;
  a.SetDataType(dtBlob);
  a.SetArraySize(2);
  a.CheckObject();
  auto* b0 = dynamic_cast<TBlob*>(a.GetItemObject(0));
  auto* b1 = dynamic_cast<TBlob*>(a.GetItemObject(1));
  ASSERT_NE(b0, nullptr);
  ASSERT_NE(b1, nullptr);
  EXPECT_NE(b0, b1);
  // The getter adds no reference: the only one is the descriptor's, so b0 and b1 must not be
  // released here.
  EXPECT_EQ(b0->RefCount(), 1);
  EXPECT_TRUE(a.GetItemNull(0));  // an empty blob is null
  const char data[] = "abc";
  b0->Write(0, 3, data);
  EXPECT_FALSE(a.GetItemNull(0));
  // On a large object, setting null makes the item count as null again although data had been
  // written.
  a.SetItemNull(0, true);
  EXPECT_TRUE(a.GetItemNull(0));

  // Putting another object releases the old one.
  auto* other = new TBlob(false);  // the test's own reference
  a.SetItemObject(1, other);
  // One reference is the test's and one the descriptor's. Replacing the item with nullptr gives
  // back the second, and the final Release drops the last.
  EXPECT_EQ(other->RefCount(), 2);
  a.SetItemObject(1, nullptr);
  EXPECT_EQ(other->RefCount(), 1);
  EXPECT_TRUE(a.GetItemValue(1).IsNull());
  other->Release();
}

TEST(ParamDesc, AssignCopiesDescriptionNotValue) {
  TParamDesc a, b;
  a.SetName("x");
  a.SetDataType(dtInt32);
  a.SetParamType(TParamDirection::pdInputOutput);
  a.SetSize(4);
  a.SetPrecision(10);
  a.SetScale(2);
  a.SetValue(Variant(3));
  // Name, data type, direction and size are carried over. Precision and scale read 0 afterwards,
  // and the value stays empty while the null flag is False.
  b.Assign(a);
  EXPECT_EQ(b.GetName(), "x");
  EXPECT_EQ(b.GetDataType(), dtInt32);
  EXPECT_EQ(b.GetParamType(), TParamDirection::pdInputOutput);
  EXPECT_EQ(b.GetSize(), 4);
  EXPECT_EQ(b.GetPrecision(), 0);
  EXPECT_EQ(b.GetScale(), 0);
  EXPECT_TRUE(b.GetValue().IsEmpty());
  EXPECT_FALSE(b.GetNull());
}

TEST(ParamDesc, EncryptionOfPutValues) {
  TParamDesc p;
  std::vector<std::pair<uint16_t, std::string>> seen;
  // The encryptor gets the raw bytes and their length, and reports the length of its result
  // through the same parameter.
  p.SetEncryptor([&](const void* data, uint16_t kind, uint32_t& length) {
    std::string plain(static_cast<const char*>(data), length);
    seen.emplace_back(kind, plain);
    if (plain == "skip") {
      // Length 0 tells the descriptor to keep the plain value, as the "skip" check below shows.
      length = 0;
      return Variant();
    }
    // Four more for the "enc:" prefix: 3 bytes of "abc" become 7.
    length = static_cast<uint32_t>(plain.size() + 4);
    return Variant("enc:" + plain);
  });
  p.SetDataType(dtAStr);
  p.SetValue(Variant("abc"));
  EXPECT_EQ(p.GetValue().AsAnsiString(), "enc:abc");
  p.SetValue(Variant("skip"));
  EXPECT_EQ(p.GetValue().AsAnsiString(), "skip");
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
  // Three values were put but only two reached the encryptor, because a null is not encrypted.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, dtAStr);

  p.SetDataType(dtWStr);
  p.SetValue(Variant(u"hi"));
  EXPECT_EQ(seen.back().first, dtWStr);
  // Wide text arrives as two bytes per character, low byte first. The explicit length is needed
  // because the literal contains NULs.
  EXPECT_EQ(seen.back().second, std::string("h\0i\0", 4));

  p.SetDataType(dtInt32);
  // The refusal comes when the value is put; choosing the data type with an encryptor in place
  // succeeds.
  EXPECT_EQ(MessageOf([&] { p.SetValue(Variant(1)); }), "Data type can't be encrypted: 9");
  p.SetDataType(dtExtBytes);
  EXPECT_EQ(MessageOf([&] { p.SetValue(Variant(1)); }), "Data type can't be encrypted: 29");

  // Objects: an encrypted copy that the descriptor owns.
  TParamDesc m;
  m.SetDataType(dtMemo);
  m.SetEncryptor([&](const void* data, uint16_t kind, uint32_t& length) {
    seen.emplace_back(kind, std::string(static_cast<const char*>(data), length));
    length = 3;
    return Variant("XYZ");
  });
  auto* blob = new TBlob(false);
  blob->Write(0, 5, "plain");
  // The descriptor stores a new blob with the encrypted bytes, so the one passed in remains the
  // test's to release.
  m.SetObject(blob);
  auto* copy = dynamic_cast<TBlob*>(m.GetObject());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, blob);
  EXPECT_EQ(seen.back(), (std::pair<uint16_t, std::string>{dtMemo, "plain"}));
  // Four zeroed bytes, so that the three read below end in a NUL for the string comparison.
  char buf[4] = {};
  EXPECT_EQ(copy->Read(0, 3, buf), 3u);
  EXPECT_STREQ(buf, "XYZ");
  blob->Release();
}

// Text and time stamps written into the value's own holder: a copy taken
// before keeps its value, NULL and back works, an invalid time stamp is
// refused with the old value kept; TakeValue moves a plain value out.
TEST(ParamDesc, ValuesIntoTheirOwnHolders) {
  TParamDesc p;
  p.SetText("first value, longer than a short string");
  const Variant before = p.GetValue();
  p.SetText("second");
  EXPECT_EQ(before.AsAnsiString(), "first value, longer than a short string");
  EXPECT_EQ(p.GetValue().AsAnsiString(), "second");
  EXPECT_FALSE(p.GetNull());
  p.SetNull(true);
  // An empty text is a value of its own and clears the null state.
  p.SetText("");
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetValue().VarType(), varString);
  EXPECT_EQ(p.GetValue().AsAnsiString(), "");

  TSQLTimeStamp ts{2024, 5, 6, 7, 8, 9, 0};
  p.SetSQLTimeStamp(ts);
  const Variant stamp = p.GetValue();
  // Changing the day after the copy was taken shows that the second put does not write through to
  // it: the copy keeps 6, the descriptor has 7.
  ts.Day = 7;
  p.SetSQLTimeStamp(ts);
  EXPECT_TRUE(VarIsSQLTimeStamp(p.GetValue()));
  EXPECT_EQ(VarToSQLTimeStamp(stamp).Day, 6);
  EXPECT_EQ(VarToSQLTimeStamp(p.GetValue()).Day, 7);
  TSQLTimeStamp bad = ts;
  bad.Month = 13;
  EXPECT_THROW(p.SetSQLTimeStamp(bad), EConvertError);
  EXPECT_EQ(VarToSQLTimeStamp(p.GetValue()).Month, 5);

  p.SetText("taken");
  // Taking the value leaves the descriptor null, so a second take returns Null.
  const Variant taken = p.TakeValue();
  EXPECT_EQ(taken.AsAnsiString(), "taken");
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.TakeValue().IsNull());
}

// Every change of a list gives it a number no list had before.
TEST(ParamDescs, ChangeNumbers) {
  TParamDescs a, b;
  // Two empty lists already differ, so a remembered number also tells one list from another.
  EXPECT_NE(a.Changes(), b.Changes());
  const uint64_t first = a.Changes();
  a.Add(std::make_unique<TParamDesc>());
  a.Add(std::make_unique<TParamDesc>());
  const uint64_t added = a.Changes();
  EXPECT_NE(added, first);
  a.Move(0, 1);
  EXPECT_NE(a.Changes(), added);
  const uint64_t moved = a.Changes();
  a.Delete(0);
  EXPECT_NE(a.Changes(), moved);
  const uint64_t deleted = a.Changes();
  a.Clear();
  EXPECT_NE(a.Changes(), deleted);
  EXPECT_NE(a.Changes(), b.Changes());
}

TEST(ParamDescs, LookupByName) {
  TParamDescs list;
  auto p = std::make_unique<TParamDesc>();
  p->SetName("id");
  // The list takes ownership and p is null from here on, which is why the later check compares
  // with GetItems(0).
  list.Add(std::move(p));
  EXPECT_EQ(list.IndexByName("ID"), 0);
  EXPECT_EQ(list.IndexByName("other"), -1);
  // Two ways to look up a name that may be missing: FindParam returns null, ParamByName throws.
  // Both ignore case, as IndexByName does.
  EXPECT_EQ(list.FindParam("other"), nullptr);
  EXPECT_EQ(list.ParamByName("Id"), list.GetItems(0));
  EXPECT_THROW(list.ParamByName("other"), EAssertionFailed);
}

}  // namespace
}  // namespace ombrix
