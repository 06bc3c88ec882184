// Reading DER (and indefinite-length BER) into a copy of a compiled template,
// and building DER from the values set on one.
//
// Reading walks the data with the runtime's checked span reader: every
// identifier and length octet lies inside the content of the enclosing
// element, lengths are unsigned and fit what encloses them, an explicit
// wrapper holds exactly its inner element, and the indefinite form is taken
// only on constructed encodings that end in end-of-contents octets.
#include <algorithm>

#include "runtime/NXFunctions.h"
#include "runtime/NXSpanReader.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

namespace {

// The span reader of DER data: running out of data is a format error.
class TQbDERReader : public TSpanReader {
public:
  using TSpanReader::TSpanReader;

protected:
  [[noreturn]] void Fail(const AnsiString&) override { RaiseQbError(TQbErrorCode::seWrongDataFormat); }
};

struct THeader {
  uint8_t Tag = 0;
  uint64_t Length = 0;
  bool Indefinite = false;
};

// An explicit wrapper met on the way to an element: where its content starts
// (in the content of the node being read) and how long it is.
struct TWrap {
  uint64_t ContentStart = 0;
  uint64_t Length = 0;
  bool Indefinite = false;
};
constexpr int kMaxWraps = 8;

bool HasClass(uint8_t tag) { return (tag & 0xC0) != 0; }

// The tag of an element that must be met as it is: an explicit or implicit
// context tag (never the 0xFF of an untagged ANY).
bool IsTagged(const TQbLexemInfo* e) { return e->Tag() != 0xFF && HasClass(e->Tag()); }

bool IsChoice(const TQbLexemInfo* e) {
  return e->GetDataType() == TQbASN1DataType::dtChoice || e->GetDataType() == TQbASN1DataType::dtSimpleChoice;
}

// One identifier octet and one length field. False for what this codec
// cannot read (identifiers of more than one octet, the indefinite form on a
// primitive encoding); running out of data and length fields of more than 8
// octets, or beyond 63 bits, are format errors.
bool ReadHeader(TQbDERReader& r, THeader& h) {
  h = THeader();
  h.Tag = r.U8();
  if ((h.Tag & 0x1F) == 0x1F) return false;
  const uint8_t b = r.U8();
  if (b == 0x80) {
    h.Indefinite = true;
    return (h.Tag & 0x20) != 0;
  }
  if (b < 0x80) {
    h.Length = b;
    return true;
  }
  const int n = b & 0x7F;
  if (n > 8) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | r.U8();
  if (v > static_cast<uint64_t>(INT64_MAX)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  h.Length = v;
  return true;
}

enum class TSelect { slOk, slNoFit, slFail };

}  // namespace

class TQbASN1Compiler::TDerParser {
public:
  TDerParser(const uint8_t* data, uint64_t size, int64_t base) : FData(data), FSize(size), FBase(base) {}

  bool ParseData(TQbComplexLexemInfo* node, uint64_t& p);

private:
  // The content of a lexem within the data; checked against the data.
  const uint8_t* Content(const TQbLexemInfo* e) const {
    const TQbLexemData& d = e->FLexemData;
    const int64_t start = d.Offset - FBase + d.InfoSize;
    if (d.Offset < FBase || d.InfoSize < 0 || d.Size < 0 || static_cast<uint64_t>(start) > FSize ||
        static_cast<uint64_t>(d.Size) > FSize - static_cast<uint64_t>(start))
      AssertionFailed("QbASN1", __LINE__);
    return FData + start;
  }
  TQbDERReader ReaderAt(const TQbLexemInfo* node, uint64_t p) const {
    TQbDERReader r(Content(node), static_cast<size_t>(node->FLexemData.Size), "DER");
    r.Skip(static_cast<size_t>(p));
    return r;
  }
  bool Unwrap(TQbDERReader& r, uint64_t nodeSize, THeader& h, TWrap* wraps, int& nw);
  TSelect Select(TQbLexemInfo* c, TQbDERReader& r, uint64_t nodeSize, THeader& h, TWrap* wraps, int& nw,
                 TQbLexemInfo*& taker);
  bool Descend(TQbLexemInfo* c, TQbASN1DataType d);
  bool ParseItems(TQbArrayLexemInfo* a, uint64_t& q);
  bool SkipIndefinite(TQbLexemInfo* c);
  static uint64_t CountLexems(const TQbLexemInfo* e) {
    uint64_t n = 1;
    if (const TQbComplexLexemInfo* c = const_cast<TQbLexemInfo*>(e)->AsComplex())
      for (const auto& k : c->FElements) n += CountLexems(k.get());
    return n;
  }
  bool EndOfContentsAt(const TQbLexemInfo* node, uint64_t q) const {
    if (static_cast<uint64_t>(node->FLexemData.Size) < q + 2) return false;
    const uint8_t* c = Content(node) + q;
    return c[0] == 0 && c[1] == 0;
  }

  const uint8_t* FData;
  uint64_t FSize;
  int64_t FBase;
  // Array items copy their element pattern: a few octets of data can make a
  // large copy, so the lexems items may make for one reading are bounded.
  uint64_t FItemLexemBudget = kItemLexemBudget;
  static constexpr uint64_t kItemLexemBudget = 2000000;
};

// The header inside an explicit wrapper whose header h has just been read.
bool TQbASN1Compiler::TDerParser::Unwrap(TQbDERReader& r, uint64_t nodeSize, THeader& h, TWrap* wraps,
                                         int& nw) {
  if (!(h.Tag & 0x20) || nw >= kMaxWraps) return false;
  TWrap& w = wraps[nw++];
  w.ContentStart = r.Position();
  w.Length = h.Length;
  w.Indefinite = h.Indefinite;
  THeader inner;
  if (!ReadHeader(r, inner)) return false;
  const uint64_t p = r.Position();
  if (!inner.Indefinite && inner.Length > nodeSize - p) return false;
  if (!w.Indefinite) {
    const uint64_t used = p - w.ContentStart;
    if (used > w.Length) return false;
    if (!inner.Indefinite && used + inner.Length != w.Length) return false;
  }
  h = inner;
  return true;
}

// Chooses the alternative of the CHOICE c that takes the element with header
// h; a tagged CHOICE (whose tag has matched) is unwrapped first.
TSelect TQbASN1Compiler::TDerParser::Select(TQbLexemInfo* c, TQbDERReader& r, uint64_t nodeSize, THeader& h,
                                            TWrap* wraps, int& nw, TQbLexemInfo*& taker) {
  if (IsTagged(c) && !Unwrap(r, nodeSize, h, wraps, nw)) return TSelect::slFail;
  if (c->GetDataType() == TQbASN1DataType::dtSimpleChoice) {
    TQbASN1DataType d;
    if (!TQbASN1Compiler::IdentNoToClass(h.Tag, d) || !((c->ChoiceTypes() >> static_cast<int>(d)) & 1))
      return IsTagged(c) ? TSelect::slFail : TSelect::slNoFit;
    c->FLexemData.DataType = d;
    taker = c;
    return TSelect::slOk;
  }
  TQbComplexLexemInfo* cc = c->AsComplex();
  for (size_t i = 0; i < cc->FElements.size(); ++i) {
    TQbLexemInfo* alt = cc->FElements[i].get();
    if (IsChoice(alt) && !IsTagged(alt)) {
      const TSelect s = Select(alt, r, nodeSize, h, wraps, nw, taker);
      if (s == TSelect::slNoFit) continue;
      if (s == TSelect::slOk) cc->FChoiceIndex = static_cast<int32_t>(i);
      return s;
    }
    if (alt->GetDataType() == TQbASN1DataType::dtAny && !IsTagged(alt)) continue;
    if (alt->Tag() != h.Tag) continue;
    cc->FChoiceIndex = static_cast<int32_t>(i);
    if (IsChoice(alt)) {
      const TSelect s = Select(alt, r, nodeSize, h, wraps, nw, taker);
      return s == TSelect::slOk ? s : TSelect::slFail;
    }
    taker = alt;
    return TSelect::slOk;
  }
  // An untagged ANY alternative takes what no other alternative takes.
  for (size_t i = 0; i < cc->FElements.size(); ++i) {
    TQbLexemInfo* alt = cc->FElements[i].get();
    if (alt->GetDataType() == TQbASN1DataType::dtAny && !IsTagged(alt)) {
      cc->FChoiceIndex = static_cast<int32_t>(i);
      taker = alt;
      return TSelect::slOk;
    }
  }
  return IsTagged(c) ? TSelect::slFail : TSelect::slNoFit;
}

bool TQbASN1Compiler::TDerParser::ParseData(TQbComplexLexemInfo* node, uint64_t& p) {
  const uint64_t nodeSize = static_cast<uint64_t>(node->FLexemData.Size);
  auto& kids = node->FElements;
  size_t i = 0;
  while (i < kids.size()) {
    TQbLexemInfo* c = kids[i].get();
    if (nodeSize - p < 2) {
      if (c->IsOptional()) {
        ++i;
        continue;
      }
      return false;
    }
    const uint64_t s = p;
    const int64_t contentOffset = node->FLexemData.Offset + node->FLexemData.InfoSize;

    // A headerless array covers what is left of the content.
    if (c->GetDataType() == TQbASN1DataType::dtImplicitArray) {
      TQbArrayLexemInfo* a = c->AsArray();
      c->FLexemData.Offset = contentOffset + static_cast<int64_t>(s);
      c->FLexemData.InfoSize = 0;
      c->FLexemData.Size = static_cast<int64_t>(nodeSize - p);
      c->FLexemData.IndefiniteLength = false;
      c->FStatus.Exclude(TQbLexemStatus::lsIsNull);
      uint64_t q = 0;
      if (a) {
        if (!ParseItems(a, q)) return false;
        c->FLexemData.Size = static_cast<int64_t>(q);
      }
      p += static_cast<uint64_t>(c->FLexemData.Size);
      ++i;
      continue;
    }

    TQbDERReader r = ReaderAt(node, p);
    THeader h;
    if (!ReadHeader(r, h)) return false;
    p = r.Position();
    if (node->FLexemData.IndefiniteLength && h.Tag == 0 && !h.Indefinite && h.Length == 0) {
      for (size_t j = i; j < kids.size(); ++j)
        if (!kids[j]->IsOptional()) return false;
      p -= 2;
      return true;
    }
    if (!h.Indefinite && h.Length > nodeSize - p) return false;

    // The child that takes the element; OPTIONAL children that do not fit are
    // passed over. When no child is left the element stays unread.
    TWrap wraps[kMaxWraps];
    int nw = 0;
    TQbLexemInfo* taker = nullptr;
    for (;;) {
      if (i >= kids.size()) {
        p = s;
        return true;
      }
      c = kids[i].get();
      bool fits;
      if (IsChoice(c) && (!IsTagged(c) || c->Tag() == h.Tag)) {
        const TSelect sel = Select(c, r, nodeSize, h, wraps, nw, taker);
        if (sel == TSelect::slFail) return false;
        fits = sel == TSelect::slOk;
      } else if (c->GetDataType() == TQbASN1DataType::dtAny && !IsTagged(c)) {
        fits = true;
      } else {
        fits = c->Tag() == h.Tag;
      }
      if (fits) break;
      if (!c->IsOptional()) return false;
      ++i;
    }
    if (!taker) taker = c;

    // The data type of the element.
    TQbASN1DataType d = taker->GetDataType();
    if (d == TQbASN1DataType::dtSimpleChoice || taker->IsImplicit()) {
      // chosen by Select, or declared
    } else if (d == TQbASN1DataType::dtAny) {
      if (HasClass(h.Tag) || !TQbASN1Compiler::IdentNoToClass(h.Tag, d)) d = TQbASN1DataType::dtPrintableString;
      taker->FLexemData.DataType = d;
    } else {
      if (HasClass(h.Tag) && !Unwrap(r, nodeSize, h, wraps, nw)) return false;
      TQbASN1DataType read;
      if (!TQbASN1Compiler::IdentNoToClass(h.Tag, read) || read != d) return false;
    }
    p = r.Position();

    // Where the element lies.
    TQbLexemData& ld = taker->FLexemData;
    ld.Offset = contentOffset + static_cast<int64_t>(s);
    ld.InfoSize = static_cast<int32_t>(p - s);
    ld.TrailerSize = 0;
    if (h.Indefinite) {
      uint64_t bound = nodeSize - p;
      for (int k = nw - 1; k >= 0; --k) {
        if (!wraps[k].Indefinite) {
          const uint64_t end = wraps[k].ContentStart + wraps[k].Length;
          if (end < p) return false;
          bound = end - p;
          break;
        }
      }
      ld.Size = static_cast<int64_t>(bound);
      ld.IndefiniteLength = true;
    } else {
      ld.Size = static_cast<int64_t>(h.Length);
      ld.IndefiniteLength = false;
    }
    taker->FStatus.Exclude(TQbLexemStatus::lsIsNull);

    if (!Descend(taker, d)) return false;
    p += static_cast<uint64_t>(ld.Size);

    // Each wrapper holds exactly the element, or ends right after it.
    for (int k = nw - 1; k >= 0; --k) {
      if (wraps[k].Indefinite) {
        if (!EndOfContentsAt(node, p)) return false;
        p += 2;
        ld.TrailerSize += 2;
      } else if (p != wraps[k].ContentStart + wraps[k].Length) {
        return false;
      }
    }
    ++i;
  }
  return true;
}

// Checks the content of the element c of data type d and reads its children.
bool TQbASN1Compiler::TDerParser::Descend(TQbLexemInfo* c, TQbASN1DataType d) {
  TQbLexemData& ld = c->FLexemData;
  TQbComplexLexemInfo* cc = c->AsComplex();
  const bool hasChildren = cc && !cc->FElements.empty();
  if (ld.IndefiniteLength && !hasChildren) return SkipIndefinite(c);
  uint64_t q = 0;
  switch (d) {
    case TQbASN1DataType::dtImplicitArray:
    case TQbASN1DataType::dtOctetString:
    case TQbASN1DataType::dtSequence:
    case TQbASN1DataType::dtSet:
      if (!hasChildren) return true;
      if (TQbArrayLexemInfo* a = c->AsArray()) return ParseItems(a, q);
      if (!ParseData(cc, q)) return false;
      if (ld.IndefiniteLength) {
        TQbDERReader r = ReaderAt(c, q);
        THeader h;
        if (!ReadHeader(r, h) || h.Tag != 0 || h.Indefinite || h.Length != 0) return false;
        ld.Size = static_cast<int64_t>(r.Position());
      }
      return true;
    case TQbASN1DataType::dtBoolean:
      return ld.Size == 1;
    case TQbASN1DataType::dtBit:
      if (hasChildren) {
        if (ld.Size <= 0) RaiseQbError(TQbErrorCode::seWrongDataFormat);
        q = 1;
        return ParseData(cc, q);
      }
      return ld.Size > 0;
    case TQbASN1DataType::dtInteger:
    case TQbASN1DataType::dtEnumerated:
    case TQbASN1DataType::dtUTCTime:
    case TQbASN1DataType::dtGeneralizedTime:
      return ld.Size > 0;
    case TQbASN1DataType::dtNull:
      return ld.Size == 0;
    case TQbASN1DataType::dtObjectIdentifier: {
      if (ld.Size <= 0) return false;
      // An ANY typed as an OID by reading has no fixed value.
      if (c->ClassType() != TQbOidLexemInfo::StaticClass()) return true;
      const auto* oid = static_cast<const TQbOidLexemInfo*>(c);
      if (oid->FixedOID().empty()) return true;
      try {
        return TQbASN1Reader::DecodeOID(Content(c), static_cast<size_t>(ld.Size)) == oid->FixedOID();
      } catch (const EQbError&) {
        return false;
      }
    }
    case TQbASN1DataType::dtUTF8String:
    case TQbASN1DataType::dtNumericString:
    case TQbASN1DataType::dtPrintableString:
    case TQbASN1DataType::dtTeletexString:
    case TQbASN1DataType::dtVideotexString:
    case TQbASN1DataType::dtIA5String:
    case TQbASN1DataType::dtGraphicString:
    case TQbASN1DataType::dtVisibleString:
    case TQbASN1DataType::dtGeneralString:
    case TQbASN1DataType::dtUniversalString:
    case TQbASN1DataType::dtBMPString:
      return true;
    default:
      AssertionFailed("QbASN1", __LINE__);
  }
}

// The items of an array: one occurrence of its children each, up to the end
// of its content or, in the indefinite form, up to end-of-contents. An item
// that takes nothing ends the array.
bool TQbASN1Compiler::TDerParser::ParseItems(TQbArrayLexemInfo* a, uint64_t& q) {
  TQbLexemData& ad = a->FLexemData;
  a->FItems.clear();
  q = 0;
  const uint64_t perItem = CountLexems(a);
  for (;;) {
    const uint64_t size = static_cast<uint64_t>(ad.Size);
    if (ad.IndefiniteLength) {
      if (size - q < 2) RaiseQbError(TQbErrorCode::seWrongDataFormat);
      if (EndOfContentsAt(a, q)) break;
    } else if (q >= size) {
      break;
    }
    if (perItem > FItemLexemBudget) RaiseQbError(TQbErrorCode::seWrongDataFormat);
    FItemLexemBudget -= perItem;
    std::unique_ptr<TQbLexemInfo> item = a->Clone();
    item->FParent = a;
    TQbLexemData& id = item->FLexemData;
    id.Offset = ad.Offset + ad.InfoSize + static_cast<int64_t>(q);
    id.InfoSize = 0;
    id.Size = static_cast<int64_t>(size - q);
    id.IndefiniteLength = false;
    uint64_t iq = 0;
    if (!ParseData(item->AsComplex(), iq)) return false;
    if (iq == 0) {
      if (ad.IndefiniteLength) return false;
      break;
    }
    id.Size = static_cast<int64_t>(iq);
    item->FStatus.Exclude(TQbLexemStatus::lsIsNull);
    a->FItems.push_back(std::move(item));
    q += iq;
  }
  if (ad.IndefiniteLength) {
    q += 2;
    ad.Size = static_cast<int64_t>(q);
  }
  return true;
}

// An indefinite-length element read without a template of its content: its
// end is found by walking the nested encodings, without recursion.
bool TQbASN1Compiler::TDerParser::SkipIndefinite(TQbLexemInfo* c) {
  TQbDERReader r(Content(c), static_cast<size_t>(c->FLexemData.Size), "DER");
  uint64_t depth = 1;
  for (;;) {
    THeader h;
    if (!ReadHeader(r, h)) return false;
    if (h.Tag == 0 && !h.Indefinite && h.Length == 0) {
      if (--depth == 0) break;
    } else if (h.Indefinite) {
      ++depth;
    } else {
      if (h.Length > r.Remaining()) return false;
      r.Skip(static_cast<size_t>(h.Length));
    }
  }
  c->FLexemData.Size = static_cast<int64_t>(r.Position());
  return true;
}

namespace {

// One identifier octet and length field of a caller's stream at p, read
// without its content; false when the stream ends inside it or it is no
// header this codec reads (the parser then judges the bytes).
bool PeekHeader(TStream* stream, int64_t p, int64_t end, THeader& h, int64_t& headerSize) {
  uint8_t b[10];
  const int64_t n = std::min<int64_t>(end - p, sizeof b);
  if (n < 2) return false;
  stream->SetPosition(p);
  stream->ReadBuffer(b, n);
  h = THeader();
  h.Tag = b[0];
  if ((h.Tag & 0x1F) == 0x1F) return false;
  if (b[1] == 0x80) {
    h.Indefinite = true;
    headerSize = 2;
    return (h.Tag & 0x20) != 0;
  }
  if (b[1] < 0x80) {
    h.Length = b[1];
    headerSize = 2;
    return true;
  }
  const int k = b[1] & 0x7F;
  if (k > 8 || 2 + k > n) return false;
  uint64_t v = 0;
  for (int i = 0; i < k; ++i) v = (v << 8) | b[2 + i];
  if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  h.Length = v;
  headerSize = 2 + k;
  return true;
}

// The end of the element at p, found by walking headers only (nested ones
// for the indefinite form). Where a header cannot be read, or claims more
// than the stream holds, the walk stops there: the parser refuses the
// element that is cut short.
int64_t ElementEnd(TStream* stream, int64_t p, int64_t end) {
  uint64_t depth = 0;
  do {
    THeader h;
    int64_t headerSize = 0;
    if (!PeekHeader(stream, p, end, h, headerSize)) return p;
    p += headerSize;
    if (h.Indefinite) {
      ++depth;
    } else if (h.Tag == 0 && h.Length == 0 && depth > 0) {
      --depth;  // end-of-contents
    } else {
      if (h.Length > static_cast<uint64_t>(end - p)) return p;
      p += static_cast<int64_t>(h.Length);
    }
  } while (depth > 0);
  return p;
}

}  // namespace

int64_t TQbASN1Compiler::StreamValueEnd(TStream* stream, int64_t pos, int64_t size) const {
  // As many elements as the template has at its top; all of them when one
  // of those is a headerless array (it takes the rest).
  uint64_t elements = static_cast<uint64_t>(FTree->ElementCount());
  for (int32_t i = 0; i < FTree->ElementCount(); ++i)
    if (FTree->Element(i)->GetDataType() == TQbASN1DataType::dtImplicitArray) elements = UINT64_MAX;
  int64_t p = pos;
  for (uint64_t n = 0; n < elements && p < size; ++n) {
    const int64_t next = ElementEnd(stream, p, size);
    if (next == p) break;
    p = next;
  }
  return p;
}

bool TQbASN1Compiler::ParseTree(std::unique_ptr<TQbRootLexemInfo> tree, TStream* stream) {
  FTree = std::move(tree);
  if (!stream) return true;
  const int64_t pos = stream->GetPosition();
  int64_t size = stream->GetSize();
  if (pos < 0 || size < pos) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The data is read from memory: the bytes of an owned stream in place;
  // of a caller's stream, only the elements the value takes (found by
  // their headers) are copied, not whatever follows them.
  TBytes copy;
  const uint8_t* data;
  if (stream == FOwnedStream.get()) {
    data = static_cast<TBytesStream*>(FOwnedStream.get())->Bytes().data() + pos;
  } else {
    try {
      size = StreamValueEnd(stream, pos, size);
      copy.resize(static_cast<size_t>(size - pos));
      stream->SetPosition(pos);
      if (!copy.empty()) stream->ReadBuffer(copy.data(), static_cast<int64_t>(copy.size()));
    } catch (...) {
      stream->SetPosition(pos);
      throw;
    }
    stream->SetPosition(pos);
    data = copy.data();
  }
  TQbLexemData& rd = FTree->FLexemData;
  rd.Offset = pos;
  rd.InfoSize = 0;
  rd.Size = size - pos;
  FTree->FStream = stream;
  TDerParser parser(data, static_cast<uint64_t>(size - pos), pos);
  uint64_t p = 0;
  return parser.ParseData(FTree.get(), p);
}

// ---------------------------------------------------------------- building

namespace {

uint64_t AddSize(uint64_t a, uint64_t b) {
  if (b > static_cast<uint64_t>(INT64_MAX) - a) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return a + b;
}

uint8_t TypeOctet(TQbASN1DataType t) {
  if (static_cast<int>(t) < static_cast<int>(TQbASN1DataType::dtBoolean)) RaiseQbError(TQbErrorCode::seCannotConvert);
  return ASN1ClassInfo(t).IdentNo;
}

}  // namespace

class TQbASN1Compiler::TDerBuilder {
public:
  TBytes Build(TQbRootLexemInfo* root) {
    uint64_t total = 0;
    for (auto& e : root->FElements) total = AddSize(total, SizePass(e.get()));
    root->FLexemData.Offset = 0;
    root->FLexemData.Size = static_cast<int64_t>(total);
    FOut.assign(static_cast<size_t>(total - FPredefined), 0);
    FPos = 0;
    for (auto& e : root->FElements) WritePass(e.get());
    if (FPos != FOut.size()) AssertionFailed("QbASN1", __LINE__);
    return std::move(FOut);
  }

private:
  static bool IsExplicit(const TQbLexemInfo* e) { return IsTagged(e) && !e->IsImplicit(); }
  static uint64_t Header(uint64_t content) { return static_cast<uint64_t>(CalcInfoSize(static_cast<int64_t>(content))); }
  static bool HasBytes(const TQbLexemInfo* e) { return !e->FLexemData.Data.empty(); }

  // Block sizes of the children of a complex lexem, or of an array's items.
  uint64_t ChildrenSize(TQbLexemInfo* e) {
    uint64_t n = 0;
    if (TQbArrayLexemInfo* a = e->AsArray(); a && !a->FItems.empty()) {
      for (auto& item : a->FItems) {
        uint64_t c = 0;
        if (HasBytes(item.get())) {
          c = item->FLexemData.Data.size();
        } else {
          for (auto& k : item->AsComplex()->FElements) c = AddSize(c, SizePass(k.get()));
        }
        item->FLexemData.Size = static_cast<int64_t>(c);
        n = AddSize(n, c);
      }
      return n;
    }
    if (TQbComplexLexemInfo* cc = e->AsComplex())
      for (auto& k : cc->FElements) n = AddSize(n, SizePass(k.get()));
    return n;
  }

  // Sets the content size (Size) and header size (InfoSize) of e and answers
  // the octets its whole encoding takes; 0 when it has no value.
  uint64_t SizePass(TQbLexemInfo* e) {
    TQbLexemData& d = e->FLexemData;
    if (e->GetIsNull()) return 0;
    const bool encoded = e->Status().Contains(TQbLexemStatus::lsIsEncodedData);
    if (d.DataType == TQbASN1DataType::dtChoice && !encoded) {
      TQbLexemInfo* alt = e->GetChoiceLexem();
      if (alt == e) RaiseQbError(TQbErrorCode::seChoiceLexemNotDefined);
      const uint64_t inner = SizePass(alt);
      d.Size = static_cast<int64_t>(inner);
      d.InfoSize = 0;
      if (inner == 0 || !IsTagged(e)) return inner;
      d.InfoSize = static_cast<int32_t>(Header(inner));
      return AddSize(inner, static_cast<uint64_t>(d.InfoSize));
    }
    if (encoded) {
      d.Size = static_cast<int64_t>(d.Data.size());
      d.InfoSize = IsExplicit(e) ? static_cast<int32_t>(Header(d.Data.size())) : 0;
      return AddSize(d.Data.size(), static_cast<uint64_t>(d.InfoSize));
    }
    if (d.DataType == TQbASN1DataType::dtImplicitArray) {
      d.Size = static_cast<int64_t>(ChildrenSize(e));
      d.InfoSize = 0;
      return static_cast<uint64_t>(d.Size);
    }
    if (!e->IsImplicit()) TypeOctet(d.DataType);
    uint64_t content;
    if (e->Status().Contains(TQbLexemStatus::lsIsPreDefined)) {
      content = static_cast<uint64_t>(d.Size);
      FPredefined = AddSize(FPredefined, content);
    } else {
      content = ContentSize(e);
    }
    d.Size = static_cast<int64_t>(content);
    uint64_t info = Header(content);
    if (IsExplicit(e)) info += Header(AddSize(info, content));
    d.InfoSize = static_cast<int32_t>(info);
    return AddSize(content, info);
  }

  // Types whose content is the value bytes, else the encodings of the
  // children (or items).
  static bool BytesOrChildren(TQbASN1DataType t) {
    return t == TQbASN1DataType::dtAny || t == TQbASN1DataType::dtOctetString || t == TQbASN1DataType::dtSequence ||
           t == TQbASN1DataType::dtSet || t == TQbASN1DataType::dtSimpleChoice;
  }

  uint64_t ContentSize(TQbLexemInfo* e) {
    const TQbLexemData& d = e->FLexemData;
    if (BytesOrChildren(d.DataType)) return HasBytes(e) ? d.Data.size() : ChildrenSize(e);
    switch (d.DataType) {
      case TQbASN1DataType::dtBit:
        // Encapsulated content follows an unused-bits octet of its own.
        if (HasBytes(e)) return d.Data.size();
        if (e->AsComplex() && !e->AsComplex()->FElements.empty()) return AddSize(1, ChildrenSize(e));
        return 0;
      case TQbASN1DataType::dtInteger:
      case TQbASN1DataType::dtEnumerated:
        return HasBytes(e) ? d.Data.size() : 1;
      case TQbASN1DataType::dtObjectIdentifier:
        if (!HasBytes(e) && e->ClassType() == TQbOidLexemInfo::StaticClass()) {
          const auto* oid = static_cast<const TQbOidLexemInfo*>(e);
          if (!oid->FixedOID().empty()) e->FLexemData.Data = TQbASN1Writer::EncodeOID(oid->FixedOID());
        }
        return d.Data.size();
      case TQbASN1DataType::dtNull:
        return 0;
      default:
        return d.Data.size();
    }
  }

  void Put(uint8_t b) { FOut[FPos++] = b; }
  void PutBytes(const TBytes& b) {
    if (!b.empty()) std::copy(b.begin(), b.end(), FOut.begin() + static_cast<ptrdiff_t>(FPos));
    FPos += b.size();
  }
  void PutHeader(uint8_t tag, uint64_t length) {
    Put(tag);
    if (length < 128) {
      Put(static_cast<uint8_t>(length));
      return;
    }
    int n = 0;
    for (uint64_t v = length; v; v >>= 8) ++n;
    Put(static_cast<uint8_t>(0x80 + n));
    for (int i = n - 1; i >= 0; --i) Put(static_cast<uint8_t>(length >> (8 * i)));
  }

  void WriteChildren(TQbLexemInfo* e) {
    if (TQbArrayLexemInfo* a = e->AsArray(); a && !a->FItems.empty()) {
      for (auto& item : a->FItems) {
        item->FLexemData.Offset = static_cast<int64_t>(FPos);
        if (HasBytes(item.get())) {
          PutBytes(item->FLexemData.Data);
        } else {
          for (auto& k : item->AsComplex()->FElements) WritePass(k.get());
        }
      }
      return;
    }
    if (TQbComplexLexemInfo* cc = e->AsComplex())
      for (auto& k : cc->FElements) WritePass(k.get());
  }

  void WritePass(TQbLexemInfo* e) {
    TQbLexemData& d = e->FLexemData;
    if (e->GetIsNull()) return;
    d.Offset = static_cast<int64_t>(FPos);
    const bool encoded = e->Status().Contains(TQbLexemStatus::lsIsEncodedData);
    if (d.DataType == TQbASN1DataType::dtChoice && !encoded) {
      if (d.Size == 0) return;
      if (IsTagged(e)) PutHeader(e->Tag(), static_cast<uint64_t>(d.Size));
      WritePass(e->GetChoiceLexem());
      return;
    }
    if (encoded) {
      if (IsExplicit(e)) PutHeader(e->Tag(), d.Data.size());
      PutBytes(d.Data);
      return;
    }
    if (d.DataType == TQbASN1DataType::dtImplicitArray) {
      WriteChildren(e);
      return;
    }
    const uint64_t content = static_cast<uint64_t>(d.Size);
    if (IsExplicit(e)) PutHeader(e->Tag(), Header(content) + content);
    PutHeader(e->IsImplicit() ? e->Tag() : TypeOctet(d.DataType), content);
    if (e->Status().Contains(TQbLexemStatus::lsIsPreDefined)) {
      // The caller inserts the content here.
      d.Offset = static_cast<int64_t>(FPos);
      return;
    }
    if (BytesOrChildren(d.DataType)) {
      if (HasBytes(e))
        PutBytes(d.Data);
      else
        WriteChildren(e);
      return;
    }
    switch (d.DataType) {
      case TQbASN1DataType::dtBit:
        if (HasBytes(e)) {
          PutBytes(d.Data);
        } else if (content > 0) {
          Put(0);
          WriteChildren(e);
        }
        break;
      case TQbASN1DataType::dtInteger:
      case TQbASN1DataType::dtEnumerated:
        if (HasBytes(e))
          PutBytes(d.Data);
        else
          Put(0);
        break;
      case TQbASN1DataType::dtNull:
        break;
      default:
        PutBytes(d.Data);
        break;
    }
  }

  TBytes FOut;
  size_t FPos = 0;
  uint64_t FPredefined = 0;
};

TBytes TQbASN1Compiler::Build() {
  if (!FTree || FTree->FElements.empty()) RaiseQbError(TQbErrorCode::seInternalError);
  return TDerBuilder().Build(FTree.get());
}

}  // namespace ombrix
