// Entry point shared by the libFuzzer target asn1_fuzz and the replay test
// ASN1FuzzReplay (label pki): arbitrary bytes read with one of the 80 ASN.1
// templates (chosen by the first byte), then every getter on every element
// read. Properties: only the library's own errors are raised (EQbError, and
// the run time's EConvertError for an impossible date); every element read
// lies inside the data and no getter returns more than its content; a tree
// filled from what was read builds DER that reads again with the same
// template and builds the same bytes once more. A failed property throws
// std::logic_error.
//
// The tree copier is also used by the openssl round-trip tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"

namespace ombrix::fuzz {

namespace asn1 {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("asn1 property: " + what);
}

inline bool IsExplicit(const TQbLexemInfo* e) { return e->Tag() != 0xFF && (e->Tag() & 0xC0) && !e->IsImplicit(); }

// The encoding a lexem read holds without any wrapper: the innermost of the
// headers at its offset and its content (end-of-contents octets of
// indefinite wrappers left out). A tagged ANY holds its wrapper's content.
inline TBytes ValueEncoding(const TQbLexemInfo* e) {
  const TBytes enc = e->GetEncodedData();
  const size_t info = static_cast<size_t>(e->GetInfoSize()), end = info + static_cast<size_t>(e->GetSize());
  Require(end <= enc.size(), "encoding shorter than its sizes");
  size_t pos = 0, last = 0;
  int headers = 0;
  while (pos < info) {
    last = pos;
    Require(pos + 1 < enc.size(), "header past the encoding");
    const uint8_t b = enc[pos + 1];
    pos += 2 + ((b & 0x80) ? (b & 0x7F) : 0);
    ++headers;
  }
  Require(pos == info, "headers do not fill the header size");
  // An explicit element with one header is a tagged ANY: its value is the
  // content of the wrapper.
  if (headers == 1 && IsExplicit(e)) last = info;
  return TBytes(enc.begin() + static_cast<ptrdiff_t>(last), enc.begin() + static_cast<ptrdiff_t>(end));
}

// The DER of a lexem's own wrapper around an encoding.
inline TBytes Wrap(uint8_t tag, const TBytes& inner) {
  TBytes out{tag};
  const size_t n = inner.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    int k = 0;
    for (size_t v = n; v; v >>= 8) ++k;
    out.push_back(static_cast<uint8_t>(0x80 + k));
    for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

inline void CopyChildren(TQbLexemInfo* r, TQbLexemInfo* w);

// Gives w the values r was read with: arrays item by item, structures member
// by member, everything else as its encoding (without the wrappers that the
// builder writes itself).
inline void CopyElement(TQbLexemInfo* r, TQbLexemInfo* w, bool inChoice) {
  using DT = TQbASN1DataType;
  if (r->GetDataType() == DT::dtChoice) {
    TQbLexemInfo* alt = r->GetChoiceLexem();
    if (alt == r || alt->GetIsNull()) return;
    TQbLexemInfo* walt = w->AsComplex()->Element(r->AsComplex()->ChoiceIndex());
    if (!alt->Name().empty() && w->AsComplex()->FindByName(alt->Name()) == walt) {
      w->SetChoiceLexem(alt->Name());
      CopyElement(alt, walt, true);
    } else {
      // An alternative that its name does not single out: the CHOICE takes
      // the encoding of the alternative, in the alternative's own wrapper.
      const TBytes enc = ValueEncoding(alt);
      w->SetEncodedData(IsExplicit(alt) ? Wrap(alt->Tag(), enc) : enc);
    }
    return;
  }
  if (r->GetIsNull() || (r->GetInfoSize() == 0 && !r->AsArray())) return;
  if (TQbArrayLexemInfo* a = r->AsArray()) {
    w->SetValueCount(a->GetValueCount());
    w->SetPredefinedSize(0);  // present, also when empty
    for (int i = 0; i < a->GetValueCount(); ++i) CopyChildren(a->GetValue(i), w->GetValue(i));
    return;
  }
  TQbComplexLexemInfo* c = r->AsComplex();
  if (c && c->ElementCount() > 0 && r->GetDataType() != DT::dtAny) {
    w->SetPredefinedSize(0);  // present, also when no member is
    CopyChildren(r, w);
    return;
  }
  if (w->GetDataType() == DT::dtNull && !inChoice) return;  // always written
  w->SetEncodedData(ValueEncoding(r));
}

inline void CopyChildren(TQbLexemInfo* r, TQbLexemInfo* w) {
  TQbComplexLexemInfo* rc = r->AsComplex();
  TQbComplexLexemInfo* wc = w->AsComplex();
  Require(rc && wc && rc->ElementCount() == wc->ElementCount(), "trees of one template differ");
  for (int i = 0; i < rc->ElementCount(); ++i) CopyElement(rc->Element(i), wc->Element(i), false);
}

// The DER of a tree filled from the tree read.
inline TBytes Rebuild(TQbASN1Description description, TQbASN1Compiler& read) {
  TQbASN1Compiler w;
  w.Parse(description);
  CopyChildren(read.Tree(), w.Tree());
  return w.Build();
}

template <class Fn>
void Tolerant(Fn&& fn) {
  try {
    fn();
  } catch (const EQbError&) {
  } catch (const EConvertError&) {
  }
}

inline void Visit(TQbLexemInfo* e, int64_t dataEnd) {
  if (!e->GetIsNull() && e->GetInfoSize() > 0) {
    const TQbLexemData& d = e->LexemData();
    Require(d.Offset >= 0 && d.InfoSize >= 0 && d.Size >= 0 && d.TrailerSize >= 0 &&
                d.Offset + d.InfoSize + d.Size + d.TrailerSize <= dataEnd,
            "element outside the data");
    Tolerant([&] { Require(e->GetAsBytes().size() <= static_cast<size_t>(d.Size), "bytes past the content"); });
    Tolerant([&] { (void)e->GetAsString(); });
    Tolerant([&] { (void)e->GetAsWideString(); });
    Tolerant([&] { (void)e->GetAsBoolean(); });
    Tolerant([&] { (void)e->GetAsInteger(); });
    Tolerant([&] { (void)e->GetAsBigInteger(); });
    Tolerant([&] { (void)e->GetAsOID(); });
    Tolerant([&] { (void)e->GetAsDateTime(); });
    Tolerant([&] {
      Require(e->GetEncodedData().size() == static_cast<size_t>(d.InfoSize + d.Size + d.TrailerSize),
              "encoded data of another size");
    });
    Tolerant([&] { (void)e->GetAsStreamInfo(); });
  }
  TQbComplexLexemInfo* c = e->AsComplex();
  if (!c) return;
  for (int i = 0; i < c->ElementCount(); ++i) Visit(c->Element(i), dataEnd);
  for (int i = 0; i < e->GetValueCount(); ++i) Visit(e->GetValue(i), dataEnd);
}

}  // namespace asn1

inline void FuzzAsn1(const uint8_t* data, size_t size) {
  using namespace asn1;
  if (size == 0) return;
  const auto description = static_cast<TQbASN1Description>(data[0] % QbASN1DescriptionCount);
  const TBytes in(data + 1, data + size);
  TQbASN1Compiler c;
  bool ok = false;
  try {
    ok = c.Parse(description, in);
  } catch (const EQbError&) {
    return;
  }
  Visit(c.Tree(), static_cast<int64_t>(in.size()));
  if (!ok) return;
  TBytes built;
  try {
    built = Rebuild(description, c);
  } catch (const EQbError& e) {
    Require(false, std::string("rebuilding what was read failed: ") + e.what());
  }
  TQbASN1Compiler again;
  Require(again.Parse(description, built), "rebuilt DER does not read");
  Require(Rebuild(description, again) == built, "rebuilt DER does not build the same again");
}

}  // namespace ombrix::fuzz
