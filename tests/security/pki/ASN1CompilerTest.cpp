// The template language, the compiled-template cache and the lexem tree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ASN1TestUtil.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"

namespace ombrix {
namespace {

using DT = TQbASN1DataType;
using D = TQbASN1Description;

using test::CodeOf;

// Every lexem of a tree with its depth, type, tag and name, one per line.
void Dump(const TQbLexemInfo* e, int depth, std::string& out) {
  // The depth becomes leading blanks, so two trees with the same lexems nested differently give
  // different text.
  out += std::string(static_cast<size_t>(depth), ' ') + std::to_string(int(e->GetDataType())) + "/" +
         std::to_string(e->Tag()) + "/" + std::to_string(e->Status().Bits) + "/" + std::to_string(e->ChoiceTypes()) +
         "/" + e->Name() + "\n";
  // AsComplex is called through a cast to non-const, but the walk changes nothing. A null result
  // marks a lexem without children and ends the recursion.
  auto* c = const_cast<TQbLexemInfo*>(e)->AsComplex();
  if (!c) return;
  for (int i = 0; i < c->ElementCount(); ++i) Dump(c->Element(i), depth + 1, out);
}

std::string DumpTree(const TQbLexemInfo* root) {
  std::string s;
  Dump(root, 0, s);
  return s;
}

TEST(ASN1Compiler, EveryTemplateCompilesAndCopiesEqual) {
  for (int i = 0; i < QbASN1DescriptionCount; ++i) {
    SCOPED_TRACE(i);
    TQbASN1Compiler c;
    ASSERT_TRUE(c.Parse(static_cast<D>(i)));
    ASSERT_NE(c.GetRoot(), nullptr);
    // The copy equals the cached compiled tree and is not the same object.
    const TQbRootLexemInfo* cached = TQbASN1Compiler::CompiledTemplate(static_cast<D>(i));
    // The compiler must own a separate tree: values set in it would otherwise show up in the
    // cached template that other compilers copy.
    EXPECT_NE(cached, c.Tree());
    EXPECT_EQ(DumpTree(cached), DumpTree(c.Tree()));
    EXPECT_EQ(TQbASN1Compiler::CompiledTemplate(static_cast<D>(i)), cached);
  }
}

// Two threads asking first for the same templates compile each once: both
// get the one published root.
TEST(ASN1Compiler, TwoThreadsAskingFirstShareOneCompiledTemplate) {
  // Stopping and starting the module drops the templates cached by earlier tests, so that both
  // threads really are the first to ask.
  FiniQbASN1();
  InitQbASN1();
  std::vector<const TQbRootLexemInfo*> seen[2];
  std::atomic<int> ready{0};
  auto run = [&](int k) {
    // Each thread counts itself and then spins until both have arrived, which makes their first
    // requests overlap as far as possible.
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    // The walk runs from the last template down to the first, so position n - 1 - i of the result
    // holds template i. The final loop relies on this.
    for (int i = QbASN1DescriptionCount - 1; i >= 0; --i)
      seen[k].push_back(TQbASN1Compiler::CompiledTemplate(static_cast<D>(i)));
  };
  // Each thread fills its own vector, so the vectors need no lock. They are read after both joins.
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  ASSERT_EQ(seen[0].size(), size_t(QbASN1DescriptionCount));
  EXPECT_EQ(seen[0], seen[1]);
  for (int i = 0; i < QbASN1DescriptionCount; ++i)
    EXPECT_EQ(seen[0][size_t(QbASN1DescriptionCount - 1 - i)], TQbASN1Compiler::CompiledTemplate(static_cast<D>(i)));
}

// Malformed template texts; the well-formed odd ones next to them compile.
TEST(ASN1Compiler, TemplateLanguageErrors) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"SEQ {\"A\" INT,}", true},                 // comma before the closing brace
      {"SEQ {SEQ {OID}}BIT {\"Y\" INT}", true},   // no comma between elements
      {"\"A\"SEQ {\"B\"  INT}", true},            // no space after a name, two before a type
      {"\"A\" INT, \"B\" OID", true},             // two top-level elements
      {"SEQ[] {INT}", true},
      {"FOO", false},                               // unknown keyword
      {"Int", false},                               // keywords are case-sensitive
      {"SEQ", false},                               // SEQ without body
      {"SET[]", false},
      {"CHOICE", false},
      {"SEQ {INT", false},                          // missing closing brace
      {"\"A INT", false},                           // missing closing quote
      {"[0 INT", false},                            // missing closing bracket
      {"OID(1.2.3", false},                         // missing closing parenthesis
      {"OID(1.x)", false},                          // fixed value that cannot be encoded
      {"INT [", false},                             // "[" not followed by "]"
      {"IMPLICIT INT", false},                      // IMPLICIT without tag
      {"[0] IMPLICIT ANY", false},
      {"[0] IMPLICIT CHOICE {INT}", false},
      {"[0] IMPLICIT ARRAY[] {INT}", false},
      {"[31] INT", false},                          // one identifier octet only
  };
  // Failures in this table must carry seWrongDataFormat. No data is passed, so the result is about
  // the template text alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TQbASN1Compiler comp;
    if (c.ok)
      EXPECT_TRUE(comp.ParseText(c.text));
    else
      EXPECT_EQ(CodeOf([&] { comp.ParseText(c.text); }), TQbErrorCode::seWrongDataFormat);
  }
  TQbASN1Compiler comp;
  // A tag that is not a number fails in the number conversion and raises EConvertError, so it
  // stands apart from the table, which compares error codes.
  EXPECT_THROW(comp.ParseText("[x] INT"), EConvertError);
}

// Tag octets, statuses and the CHOICE simplification.
TEST(ASN1Compiler, DefinitionsCompileToTheirLexems) {
  TQbASN1Compiler c;
  c.ParseText(
      "\"E\" [0] INT, \"I\" OPTIONAL [1] IMPLICIT OCTSTR, \"S\" [2] IMPLICIT SEQ {INT}, \"A\" ANY, "
      "\"T\" CHOICE {UTCTIME, GENTIME}, \"C\" CHOICE {OCTSTR, IA5STR, ANY}, \"N\" NULL, \"O\" OID(1.2.3), "
      "\"L\" SET[] {INT}");
  // Expected identifier octets. An explicit [0] is 0x80 + 0x20 + 0 = 0xA0, because the wrapper is
  // constructed. An implicit [1] on a primitive OCTSTR is 0x81, and an implicit [2] on a SEQ keeps
  // the constructed bit: 0xA2. ANY and an untagged CHOICE carry the markers 0xFF and 0x3F. NULL
  // and an OID with a fixed value are not null from the start, since there is nothing left to set.
  struct Row {
    const char* name;
    DT type;
    int tag;
    bool isNull, optional, implicit;
  } rows[] = {
      {"E", DT::dtInteger, 0xA0, true, false, false},   {"I", DT::dtOctetString, 0x81, true, true, true},
      {"S", DT::dtSequence, 0xA2, true, false, true},   {"A", DT::dtAny, 0xFF, true, false, false},
      {"T", DT::dtSimpleChoice, 0x3F, true, false, false}, {"C", DT::dtChoice, 0x3F, true, false, false},
      {"N", DT::dtNull, 0x05, false, false, false},     {"O", DT::dtObjectIdentifier, 0x06, false, false, false},
      {"L", DT::dtSet, 0x31, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TQbLexemInfo* e = c.GetValueByName(r.name);
    EXPECT_EQ(e->GetDataType(), r.type);
    EXPECT_EQ(e->Tag(), r.tag);
    EXPECT_EQ(e->GetIsNull(), r.isNull);
    EXPECT_EQ(e->IsOptional(), r.optional);
    EXPECT_EQ(e->IsImplicit(), r.implicit);
  }
  // The alternatives of this CHOICE are kept as a bit mask, one bit at the number of each data
  // type, and not as child lexems. C, which includes ANY, keeps three children instead.
  EXPECT_EQ(c.GetValueByName("T")->ChoiceTypes(), (1u << int(DT::dtUTCTime)) | (1u << int(DT::dtGeneralizedTime)));
  EXPECT_EQ(c.GetValueByName("T")->AsComplex(), nullptr);
  EXPECT_EQ(c.GetValueByName("C")->AsComplex()->ElementCount(), 3);
  EXPECT_NE(c.GetValueByName("L")->AsArray(), nullptr);
  // With several top-level elements, GetRoot gives the first.
  EXPECT_EQ(c.GetRoot()->Name(), "E");
}

TEST(ASN1Compiler, NamesAreFoundNearestFirstWithoutCase) {
  TQbASN1Compiler c;
  c.Parse(D::asn1_EC_PRIVATE_KEY_DESC);
  TQbLexemInfo* params = c.GetValueByName("params");
  EXPECT_EQ(params->GetDataType(), DT::dtChoice);
  // An explicit tag on a CHOICE replaces the marker 0x3F with the wrapper's octet.
  EXPECT_EQ(params->Tag(), 0xA0);
  EXPECT_EQ(params->Parent(), c.GetRoot());
  EXPECT_EQ(CodeOf([&] { c.GetValueByName("NoSuchName"); }), TQbErrorCode::seLexemNotFound);
  // CodeOf gives back the code alone, so the call is repeated here to compare the message. The
  // check above already proves that it raises.
  try {
    c.GetValueByName("NoSuchName");
  } catch (const EQbError& e) {
    EXPECT_STREQ(e.what(), "Lexem 'NoSuchName' not found");
  }
  // The certificate's first "Algorithm" is the one inside "Signature".
  c.Parse(D::asn1_CERTIFICATE_DESC);
  EXPECT_EQ(c.GetValueByName("Algorithm")->Parent()->Name(), "Signature");
  // Policies: the "Qualifier" CHOICE keeps its alternatives.
  c.Parse(D::asn1_CERTIFICATE_POLICIES_EXTENSION_DESC);
  EXPECT_EQ(c.GetValueByName("Qualifier")->GetDataType(), DT::dtChoice);
  c.Parse(D::asn1_SAFE_BAG_VALUE_DESC);
  EXPECT_EQ(c.GetValueByName("Value")->GetDataType(), DT::dtChoice);
  c.Parse(D::asn1_CERTIFICATE_DESC);
  EXPECT_EQ(c.GetValueByName("NotBefore")->GetDataType(), DT::dtSimpleChoice);
}

TEST(ASN1Compiler, ArraysChoicesAndTypesByOperation) {
  TQbASN1Compiler c;
  c.ParseText("\"L\" SEQ[] {\"V\" INT}, \"C\" CHOICE {\"X\" INT, \"Y\" [0] OID}, \"A\" ANY, \"I\" INT");
  TQbLexemInfo* list = c.GetValueByName("L");
  // Asking a list without items for one is an argument error. Once items exist, an index past the
  // end raises EListError, as checked below.
  EXPECT_EQ(CodeOf([&] { list->GetValue(0); }), TQbErrorCode::seInvalidInputArgs);
  list->SetValueCount(3);
  list->GetValue(0)->GetValueByName("V")->SetAsInteger(7);
  // Shrinking from 3 to 1 drops items from the end, so the first item and its value 7 must remain.
  list->SetValueCount(1);
  EXPECT_EQ(list->GetValueCount(), 1);
  EXPECT_FALSE(list->GetValue(0)->GetValueByName("V")->GetIsNull());
  EXPECT_THROW(list->GetValue(1), EListError);
  list->SetValueCount(0);
  EXPECT_EQ(list->GetValueCount(), 0);
  EXPECT_EQ(CodeOf([&] { c.GetValueByName("I")->SetValueCount(1); }), TQbErrorCode::seCannotConvert);
  EXPECT_EQ(CodeOf([&] { c.GetValueByName("I")->GetValue(0); }), TQbErrorCode::seInvalidInputArgs);

  TQbLexemInfo* choice = c.GetValueByName("C");
  EXPECT_EQ(CodeOf([&] { choice->SetChoiceLexem("Z"); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { c.GetValueByName("I")->SetChoiceLexem("X"); }), TQbErrorCode::seInvalidInputArgs);
  choice->SetChoiceLexem("y");
  // Once an alternative is chosen, looking up the CHOICE by name gives that alternative, hence the
  // name Y. The choice was made with a lower-case y, so case does not matter there either.
  EXPECT_EQ(c.GetValueByName("C")->Name(), "Y");

  EXPECT_EQ(CodeOf([&] { c.GetValueByName("I")->SetDataType(DT::dtSequence); }), TQbErrorCode::seDataTypeIsSet);
  // An ANY accepts a data type once. After that it is as fixed as an INT, and a second type is
  // refused.
  c.GetValueByName("A")->SetDataType(DT::dtUTF8String);
  EXPECT_EQ(CodeOf([&] { c.GetValueByName("A")->SetDataType(DT::dtInteger); }), TQbErrorCode::seDataTypeIsSet);

  // A value set deep down gives every ancestor a value.
  c.Parse(D::asn1_RSASSA_PSS_PARAMS_DESC);
  // This goes down by position: the second element of MaskGenAlgorithm, then the first element
  // inside that.
  TQbLexemInfo* alg = c.GetValueByName("MaskGenAlgorithm")->AsComplex()->Element(1)->AsComplex()->Element(0);
  EXPECT_TRUE(c.GetValueByName("MaskGenAlgorithm")->GetIsNull());
  alg->SetAsOID("2.16.840.1.101.3.4.2.1");
  // The loop ends at the root, which has no parent, so the root itself is not checked.
  for (TQbLexemInfo* p = alg; p->Parent(); p = p->Parent()) EXPECT_FALSE(p->GetIsNull()) << p->Name();
  // A sibling outside the path stays without a value.
  EXPECT_TRUE(c.GetValueByName("SaltLength")->GetIsNull());

  // A lexem that belongs to no compiler has no stream to give.
  TQbLexemInfo orphan;
  EXPECT_EQ(CodeOf([&] { orphan.GetStream(); }), TQbErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { orphan.SetPredefinedSize(-1); }), TQbErrorCode::seInvalidInputArgs);
}

TEST(ASN1Compiler, ClassInfoLookups) {
  TQbASN1DataType t;
  EXPECT_TRUE(TQbASN1Compiler::IdentNoToClass(0x30, t));
  EXPECT_EQ(t, DT::dtSequence);
  EXPECT_TRUE(TQbASN1Compiler::IdentNoToClass(0x18, t));
  EXPECT_EQ(t, DT::dtGeneralizedTime);
  // 0x3F is the marker for CHOICE and 0xA0 a context-specific tag; neither names a universal type.
  EXPECT_FALSE(TQbASN1Compiler::IdentNoToClass(0x3F, t));
  EXPECT_FALSE(TQbASN1Compiler::IdentNoToClass(0xA0, t));
  EXPECT_EQ(TQbASN1Compiler::DataTypeNameToType("CHOICE"), DT::dtChoice);
  EXPECT_EQ(CodeOf([] { TQbASN1Compiler::DataTypeNameToType("seq"); }), TQbErrorCode::seWrongDataFormat);
  // Size of identifier plus length octets. Up to 127 that is 1 + 1; from 128 on, one octet holds
  // the number of length octets that follow. For 65536 this gives 1 + 1 + 3 = 5, and for INT64_MAX
  // 1 + 1 + 8 = 10.
  const std::pair<int64_t, int> sizes[] = {{0, 2}, {127, 2}, {128, 3}, {255, 3}, {256, 4}, {65535, 4},
                                           {65536, 5}, {0xFFFFFFFFLL, 6}, {0x100000000LL, 7}, {INT64_MAX, 10}};
  for (auto [len, size] : sizes) EXPECT_EQ(TQbASN1Compiler::CalcInfoSize(len), size) << len;
}

}  // namespace
}  // namespace ombrix
