/*
 * Checks a growable in-memory byte stream and a list of strings that can be read as name=value
 * pairs, including their bounds errors.
 */
#include "runtime/NXClasses.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(NXClasses, BytesStream) {
  TBytesStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
  char buf[8];
  // Only two bytes remain after position 3, so Read returns a short count, while ReadBuffer throws
  // when it cannot fill the request.
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  // Shrinking pulls the position back from 5 to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.GetPosition(), 2);
  TBytesStream copy;
  s.SetPosition(0);
  // A count of 0 copies the whole source.
  EXPECT_EQ(copy.CopyFrom(s, 0), 2);
  EXPECT_EQ(copy.Bytes(), (TBytes{'h', 'e'}));
}

TEST(NXClasses, StringList) {
  TStringList l;
  l.Add("a=1");
  l.Add("b==2");
  l.Add("plain");
  EXPECT_EQ(l.Names(1), "b");
  EXPECT_EQ(l.ValueFromIndex(1), "=2");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.Values("a"), "1");
  EXPECT_EQ(l.IndexOfName("b"), 1);
  EXPECT_THROW(l.Strings(3), EListError);
  TStringList other;
  other.Assign(l);
  EXPECT_EQ(other.Count(), 3);
  EXPECT_EQ(other.Strings(2), "plain");
  other.Delete(0);
  // After the deletion two items remain, so index 2 equals the count and appends.
  other.Insert(2, "z");
  EXPECT_EQ(other.Strings(2), "z");
}
