// Blob piece chains and blob values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/MemDataBlob.h"
#include "runtime/NXClasses.h"
#include "runtime/NXFunctions.h"

using namespace ombrix;

namespace {

using DataPtr = TSharedPtr<TNXBlobData>;

DataPtr NewData() { return MakeShared<TNXBlobData>(); }

// A chain whose pieces hold the given parts (each piece has `spare` unused bytes).
DataPtr ChainOf(const std::vector<std::string>& parts, int spare = 0) {
  DataPtr d = NewData();
  for (const std::string& s : parts) {
    PPieceHeader p = nullptr;
    // AllocPiece refuses a size of 0, so an empty part without spare room gets a piece of one byte
    // whose used length stays 0.
    TNXBlobData::AllocPiece(p, static_cast<int32_t>(s.size()) + spare + (s.empty() && spare == 0 ? 1 : 0));
    std::memcpy(PieceData(p), s.data(), s.size());
    // A new piece counts as empty until its used length is set. This comes before AppendPiece, so
    // the chain gets the piece with its final length.
    SetPieceUsed(p, static_cast<int32_t>(s.size()));
    d->AppendPiece(p);
  }
  return d;
}

std::string ReadAll(const TNXBlobData& d) {
  std::string s(d.GetSize(), '\0');
  // Count 0 reads to the end. Cutting the string to what Read returned makes a disagreement
  // between Read and GetSize show up as a wrong length.
  s.resize(d.Read(0, 0, s.data()));
  return s;
}

std::vector<int32_t> UsedOf(const TNXBlobData& d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d.FirstPiece(); p; p = NextPiece(p)) v.push_back(PieceUsed(p));
  return v;
}

std::vector<int32_t> SizesOf(const TNXBlobData& d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d.FirstPiece(); p; p = NextPiece(p)) v.push_back(PieceSize(p));
  return v;
}

// Every piece carries its chain's identity and the links agree both ways.
void CheckChain(const TNXBlobData& d) {
  // Trails one step behind the walk, so each back link is compared with the piece actually visited
  // before it, and the first piece must have none.
  PPieceHeader prev = nullptr;
  for (PPieceHeader p = d.FirstPiece(); p; p = NextPiece(p)) {
    EXPECT_EQ(PieceOwner(p), &d);
    EXPECT_EQ(PiecePrev(p), prev);
    EXPECT_LE(PieceUsed(p), PieceSize(p));
    prev = p;
  }
}

// Takes a view with its own length, so NUL units inside the text are kept. The bytes are in host
// order.
std::string Wide(std::u16string_view w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// The flat reference of the line-end conversions.
std::string AddCRRef(const std::string& s, int unit) {
  std::string out;
  // Whether the unit before was a CR has to be carried along, so that an LF that already has its
  // CR gets no second one.
  bool prevCR = false;
  size_t i = 0;
  // Walks whole units only. In UTF-16 a single byte left over at the end is copied below as it is,
  // even if its value is that of an LF.
  for (; i + unit <= s.size(); i += unit) {
    const std::string u = s.substr(i, unit);
    const bool isLF = u[0] == '\n' && (unit == 1 || u[1] == 0);
    const bool isCR = u[0] == '\r' && (unit == 1 || u[1] == 0);
    if (isLF && !prevCR) out += unit == 1 ? std::string("\r") : std::string("\r\0", 2);
    out += u;
    prevCR = isCR;
  }
  out += s.substr(i);
  // Just the 8-bit form completes a CR that ends the value: "ab\r" becomes "ab\r\n". In UTF-16 the
  // final CR stays alone.
  if (unit == 1 && prevCR) out += '\n';
  return out;
}

std::string RemoveCRRef(const std::string& s, int unit) {
  std::string out;
  size_t i = 0;
  for (; i + unit <= s.size(); i += unit) {
    const bool isCR = s[i] == '\r' && (unit == 1 || s[i + 1] == 0);
    // The bounds test comes first, so a CR in the last unit has no follower and stays. In "\r\r\n"
    // the first CR stays as well, since its follower is another CR, and the result is "\r\n".
    const bool nextLF = i + 2 * unit <= s.size() && s[i + unit] == '\n' && (unit == 1 || s[i + unit + 1] == 0);
    if (isCR && nextLF) continue;
    out += s.substr(i, unit);
  }
  return out + s.substr(i);
}

// A single-byte 8-bit code page (Latin-1) for the arithmetic paths.
WideString Latin1ToWide(std::string_view s) {
  WideString w;
  // The loop variable is unsigned because plain char may be signed: the byte 0xE9 would then widen
  // to 0xFFE9 and not to 0x00E9.
  for (unsigned char c : s) w += static_cast<char16_t>(c);
  return w;
}
AnsiString WideToLatin1(std::u16string_view w) {
  AnsiString s;
  // Each unit gives exactly one byte, with '?' for units above 255. That fixed ratio is what lets
  // sizes be halved and doubled.
  for (char16_t c : w) s += static_cast<char>(c < 256 ? c : '?');
  return s;
}
const TAnsiCodec kLatin1{false, Latin1ToWide, WideToLatin1};

// Sets the single-byte code page for the life of a local variable. The setting is shared by all
// blobs, and the destructor puts the default back even when a failing ASSERT leaves the test
// early.
class SingleByteLocale {
public:
  SingleByteLocale() { SetBlobAnsiCodec(&kLatin1); }
  ~SingleByteLocale() { SetBlobAnsiCodec(nullptr); }
};

using BlobPtr = TSharedPtr<TBlob>;
BlobPtr NewBlob(bool unicode = false) { return MakeShared<TBlob>(unicode); }

}  // namespace

// ---- pieces ----

TEST(MemDataPieces, PieceFormat) {
  // With the 34 bytes in front of the data, both defaults fill whole 64 KiB blocks: 65502 + 34 =
  // 65536 and 1114078 + 34 = 17 * 65536.
  EXPECT_EQ(DefaultPieceSize, 65502);
  EXPECT_EQ(DefaultLargePieceSize, 1114078);
  PPieceHeader p = nullptr;
  TNXBlobData::AllocPiece(p, 10);
  EXPECT_EQ(PieceSize(p), 10);
  EXPECT_EQ(PieceUsed(p), 0);
  EXPECT_EQ(PieceOwner(p), nullptr);
  EXPECT_EQ(NextPiece(p), nullptr);
  // The data starts at byte 34, behind a header with the size at byte 8 and the used length at
  // byte 12. Code that goes to these offsets directly depends on this layout.
  EXPECT_EQ(PieceData(p), BytePtr(p, 34));
  EXPECT_EQ(PieceUsedPtr(p), BytePtr(p, 12));
  EXPECT_EQ(GetUnaligned<int32_t>(BytePtr(p, 8)), 10);
  // Both helpers pass null through, so a walk along the chain needs no test of its own before
  // asking for the next piece.
  EXPECT_EQ(NextPiece(nullptr), nullptr);
  EXPECT_EQ(PieceData(nullptr), nullptr);
  PPieceHeader bad = nullptr;
  EXPECT_THROW(TNXBlobData::AllocPiece(bad, 0), EAssertionFailed);

  DataPtr d = NewData();
  d->AppendPiece(p);
  EXPECT_EQ(PieceOwner(p), d.Get());
  DataPtr other = NewData();
  // A piece may be taken out only by the chain that owns it. The recorded owner is compared, so
  // the call on the other chain fails and the piece stays where it is.
  EXPECT_THROW(other->DeletePiece(p), EAssertionFailed);
  // Unlinks the piece without freeing it, which is why its owner can still be read afterwards. The
  // memory is given back by FreePiece at the end.
  d->DeletePiece(p);
  EXPECT_EQ(PieceOwner(p), nullptr);
  EXPECT_EQ(d->FirstPiece(), nullptr);
  d->FreePiece(p);
}

TEST(MemDataPieces, ReallocKeepsLinks) {
  DataPtr d = ChainOf({"aaaa", "bbbb", "cccc"});
  PPieceHeader first = d->FirstPiece();
  PPieceHeader mid = NextPiece(first);
  // The piece is passed by reference and mid is updated if the memory moves. The links of both
  // neighbours must then point to the new address, which CheckChain verifies.
  d->ReallocPiece(mid, 100000);  // likely moves
  EXPECT_EQ(PieceSize(mid), 100000);
  CheckChain(*d);
  EXPECT_EQ(ReadAll(*d), "aaaabbbbcccc");
  // Shrinking below the used length cuts the value: of "bbbb" two bytes remain and the used length
  // drops from 4 to 2.
  d->ReallocPiece(mid, 2);
  EXPECT_EQ(PieceUsed(mid), 2);
  EXPECT_EQ(ReadAll(*d), "aaaabbcccc");
  PPieceHeader head = d->FirstPiece();
  // The first piece has no neighbour before it; if it moves, the chain's own pointer to its head
  // has to follow.
  d->ReallocPiece(head, 64);
  EXPECT_EQ(d->FirstPiece(), head);
  // Size 0 removes the piece from the chain, frees it and sets the variable to null, so "bb" drops
  // out of the value.
  d->ReallocPiece(mid, 0);
  EXPECT_EQ(mid, nullptr);
  EXPECT_EQ(ReadAll(*d), "aaaacccc");
  CheckChain(*d);
}

TEST(MemDataPieces, ReadAcrossPieceBoundaries) {
  // Each piece has three unused bytes, and one is empty altogether. A read has to step over both
  // without counting them.
  DataPtr d = ChainOf({"abc", "", "defg", "h", "ijklm"}, 3);
  const std::string all = "abcdefghijklm";
  EXPECT_EQ(d->GetSize(), all.size());
  // Tries each position up to one past the end plus one, with counts from 0 to more than the value
  // holds, so every piece boundary is met as a start and as an end.
  for (uint32_t pos = 0; pos <= all.size() + 1; ++pos) {
    for (uint32_t count = 0; count <= all.size() + 2; ++count) {
      std::string out(all.size() + 4, '#');
      const uint32_t n = d->Read(pos, count, out.data());
      std::string expect;
      // Count 0 means the rest of the value. The test on pos is needed because substr throws
      // beyond the end, where Read just returns 0.
      if (pos <= all.size()) expect = all.substr(pos, count == 0 ? std::string::npos : count);
      EXPECT_EQ(n, expect.size()) << pos << "," << count;
      EXPECT_EQ(out.substr(0, n), expect) << pos << "," << count;
      // The buffer was filled with '#', so the first byte behind the result shows whether Read
      // wrote too far.
      EXPECT_EQ(out[n], '#');
    }
  }
  DataPtr empty = NewData();
  char c;
  EXPECT_EQ(empty->Read(0, 0, &c), 0u);
}

TEST(MemDataPieces, WriteAcrossPieceBoundaries) {
  // Overwrites within used bytes, runs into the last piece's spare room,
  // then into a new piece of the call's own size.
  DataPtr d = ChainOf({"abc", "def", "gh"}, 2);
  // Runs from the last byte of the first piece through the second into the third. It stays within
  // the value, so the used lengths 3, 3, 2 do not change.
  d->Write(2, 5, "12345");
  EXPECT_EQ(ReadAll(*d), "ab12345h");
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{3, 3, 2}));
  d->Write(7, 6, "XYZUVW");  // "h" overwritten, 2 spare bytes, then a new piece
  EXPECT_EQ(ReadAll(*d), "ab12345XYZUVW");
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{3, 3, 4, 3}));
  // Of the six bytes one replaces "h", two fill the spare room and three are left over. The new
  // piece still gets room for the whole call, 6, and uses 3 of it.
  EXPECT_EQ(SizesOf(*d).back(), 6);
  CheckChain(*d);
  // A write past the end starts at the end: no gap.
  d->Write(1000, 2, "!?");
  EXPECT_EQ(ReadAll(*d), "ab12345XYZUVW!?");
  // The middle pieces' spare room is never used by an overwrite.
  d->Write(0, 15, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(ReadAll(*d), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(d->GetSize(), 15u);
}

TEST(MemDataPieces, WriteSizesNewPiecesByTheCall) {
  DataPtr d = NewData();
  std::vector<uint8_t> big(3000000);
  // The pattern differs from one byte to the next and repeats after 256, so bytes that were lost
  // or moved at a piece boundary would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  d->Write(0, static_cast<uint32_t>(big.size()), big.data());
  // A large call is cut into pieces of the large size, and the last one gets the full size as
  // well: 3000000 - 2 * 1114078 = 771844 bytes are used in it.
  EXPECT_EQ(SizesOf(*d), (std::vector<int32_t>{1114078, 1114078, 1114078}));
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{1114078, 1114078, 771844}));
  std::vector<uint8_t> back(big.size());
  EXPECT_EQ(d->Read(0, 0, back.data()), big.size());
  EXPECT_EQ(back, big);

  DataPtr small = NewData();
  small->Write(0, 100, big.data());
  // A small call gets a piece of exactly its own size, not one of the default size.
  EXPECT_EQ(SizesOf(*small), (std::vector<int32_t>{100}));
}

TEST(MemDataPieces, NullEmptyAndSize) {
  DataPtr d = NewData();
  EXPECT_TRUE(d->IsNull());
  EXPECT_TRUE(d->IsEmpty());
  // A write of no bytes adds nothing but ends the NULL state. NULL and empty are kept apart, and
  // Clear is what brings NULL back.
  d->Write(0, 0, "");
  EXPECT_FALSE(d->IsNull());
  EXPECT_TRUE(d->IsEmpty());
  d->Clear();
  EXPECT_TRUE(d->IsNull());

  d->Write(0, 4, "abcd");
  d->SetSize(10);  // six zero bytes in one piece of the difference
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(ReadAll(*d), std::string("abcd\0\0\0\0\0\0", 10));
  d->Truncate(20);  // beyond: nothing
  EXPECT_EQ(d->GetSize(), 10u);
  d->Truncate(3);
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{3, 0}));  // later pieces stay, empty
  d->SetSize(2);
  EXPECT_EQ(ReadAll(*d), "ab");
  // Cutting to 0 frees the pieces, whereas cutting to 3 above left the later piece in the chain
  // with nothing in it.
  d->Truncate(0);
  EXPECT_EQ(d->FirstPiece(), nullptr);
  EXPECT_FALSE(d->IsNull());  // truncating is no Clear
}

TEST(MemDataPieces, DefragAndCompress) {
  {
    DataPtr d = ChainOf({"ab", "", "cde", "f", "", "ghij"}, 5);
    d->Defrag();
    // Without an argument the whole value ends up in a single piece; the empty pieces and the
    // spare room of 5 do not matter.
    EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{10}));
    EXPECT_EQ(ReadAll(*d), "abcdefghij");
    CheckChain(*d);
  }
  {
    DataPtr d = ChainOf({"ab", "", "cde", "f", "", "ghij"}, 5);
    d->Defrag(-1);  // only the empty pieces go
    EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{2, 3, 1, 4}));
    EXPECT_EQ(ReadAll(*d), "abcdefghij");
  }
  {
    // Targets of 4 bytes: the pieces are refilled in order, the rest freed.
    DataPtr d = ChainOf({"abcdef", "g", "hi", "", "jklmnop", "q"});
    d->Defrag(4);
    EXPECT_EQ(ReadAll(*d), "abcdefghijklmnopq");
    // The first piece already has 6 bytes, at least the 4 asked for, and stays. The other 11 bytes
    // are spread over the following pieces as "ghij", "klmn" and "opq".
    EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{6, 4, 4, 3}));
    CheckChain(*d);
  }
  {
    DataPtr d = ChainOf({"abc", "de", "fgh"}, 7);
    // Gives back spare room without merging: the pieces stay apart, each cut to its used length.
    // An empty piece has nothing to keep and goes, as the second chain shows.
    d->Compress();
    EXPECT_EQ(SizesOf(*d), (std::vector<int32_t>{3, 2, 3}));
    DataPtr e = ChainOf({"abc", "", "fgh"}, 2);
    e->Compress();
    EXPECT_EQ(SizesOf(*e), (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(ReadAll(*e), "abcfgh");
    CheckChain(*e);
  }
  // Random chains: every minimum size keeps the value.
  std::mt19937 rng(4);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> parts;
    std::string all;
    const int pieces = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < pieces; ++i) {
      std::string s(rng() % 9, 'x');
      for (char& c : s) c = static_cast<char>('a' + rng() % 26);
      parts.push_back(s);
      all += s;
    }
    DataPtr d = ChainOf(parts, static_cast<int>(rng() % 4));
    // Gives values from -2 to 9, so negative sizes, zero and sizes larger than some pieces are all
    // covered.
    const int32_t minSize = static_cast<int32_t>(rng() % 12) - 2;
    d->Defrag(minSize);
    EXPECT_EQ(ReadAll(*d), all);
    CheckChain(*d);
    for (int32_t u : UsedOf(*d)) {
      // Whatever the size asked for, Defrag leaves no empty piece behind.
      EXPECT_GT(u, 0);
    }
  }
}

TEST(MemDataPieces, CopyToHandsPiecesOver) {
  DataPtr d = ChainOf({"abc", "def"}, 3);
  PPieceHeader oldFirst = d->FirstPiece();
  DataPtr dest = ChainOf({"zzz"});
  d->CopyTo(*dest);
  // The destination receives the very pieces of the source, and the source keeps a new single
  // piece with the same 6 bytes. A piece pointer taken from the source before the call therefore
  // belongs to the destination afterwards.
  EXPECT_EQ(dest->FirstPiece(), oldFirst);
  CheckChain(*dest);
  CheckChain(*d);
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{6}));
  EXPECT_EQ(ReadAll(*d), "abcdef");
  EXPECT_EQ(ReadAll(*dest), "abcdef");
  // Checks that the two chains share no memory: a change to the source must not reach the copy.
  d->Write(0, 1, "X");
  EXPECT_EQ(ReadAll(*dest), "abcdef");

  DataPtr nul = NewData();
  nul->CopyTo(*dest);
  // Copying a NULL value makes the destination NULL and drops the pieces it had.
  EXPECT_TRUE(dest->IsNull());
  EXPECT_EQ(dest->FirstPiece(), nullptr);
}

TEST(MemDataPieces, LineEndsIn8BitText) {
  struct Case {
    std::vector<std::string> pieces;
    std::string added;
    std::string removed;
  };
  // Whether a CR was seen has to survive the step to the next piece, even across an empty one:
  // "x\r", "", "\n" is one CR LF pair, not a lone CR and a lone LF.
  const Case cases[] = {
      {{"a\nb"}, "a\r\nb", "a\nb"},
      {{"a\r\nb"}, "a\r\nb", "a\nb"},
      {{"a\r", "\nb"}, "a\r\nb", "a\nb"},  // a pair split across pieces
      {{"a\rb"}, "a\rb", "a\rb"},
      {{"ab\r"}, "ab\r\n", "ab\r"},  // a CR that ends the value gains an LF
      {{"\n\n", "\n"}, "\r\n\r\n\r\n", "\n\n\n"},
      {{"x\r", "", "\n", "\r\n\r"}, "x\r\n\r\n\r\n", "x\n\n\r"},
      {{"", "a"}, "a", "a"},
  };
  for (const Case& c : cases) {
    DataPtr a = ChainOf(c.pieces, 1);
    a->AddCRString();
    EXPECT_EQ(ReadAll(*a), c.added);
    CheckChain(*a);
    DataPtr r = ChainOf(c.pieces);
    r->RemoveCRString();
    EXPECT_EQ(ReadAll(*r), c.removed);
    CheckChain(*r);
    // And back: removing what was added leaves single LFs.
    a->RemoveCRString();
    // The result is compared with the reference applied to the added text, not with the input,
    // because adding cannot always be undone: "ab\r" becomes "ab\r\n" and then "ab\n".
    EXPECT_EQ(ReadAll(*a), RemoveCRRef(c.added, 1));
  }
}

TEST(MemDataPieces, LineEndsInUtf16Text) {
  const std::string text = Wide(u"a\nb\r\nc\r");
  // The pieces have 3, 6 and 5 bytes, and both cuts fall in the middle of an LF unit. The
  // conversion has to put the two halves together before it can recognise the LF.
  DataPtr d = ChainOf({text.substr(0, 3), text.substr(3, 6), text.substr(9)});  // units split too
  d->AddCRUnicode();
  EXPECT_EQ(ReadAll(*d), Wide(u"a\r\nb\r\nc\r"));  // the final CR stays alone
  d->RemoveCRUnicode();
  EXPECT_EQ(ReadAll(*d), Wide(u"a\nb\nc\r"));
  // 0x0A00 and 0x0D00 are no line ends; a trailing odd byte is kept.
  const std::string odd = Wide(u"\x0A00\x0D00") + std::string("\n", 1);
  DataPtr o = ChainOf({odd});
  o->AddCRUnicode();
  EXPECT_EQ(ReadAll(*o), odd);
}

TEST(MemDataPieces, LineEndsMatchTheReferenceOnRandomChains) {
  std::mt19937 rng(99);
  const char alphabet[] = {'\r', '\n', 'a', '\0'};
  for (int round = 0; round < 300; ++round) {
    // Even rounds test 8-bit text, odd rounds UTF-16.
    const int unit = 1 + static_cast<int>(round % 2);
    std::string all(rng() % 40, 'a');
    // NUL is in the alphabet because a UTF-16 line end needs a zero high byte. Lengths may be odd,
    // so the byte left over at the end is tested too.
    for (char& c : all) c = alphabet[rng() % 4];
    std::vector<std::string> parts;
    for (size_t i = 0; i < all.size();) {
      // The length may come out as 0, which puts an empty piece into the chain; the loop then
      // tries again at the same position.
      const size_t n = std::min<size_t>(all.size() - i, rng() % 6);
      parts.push_back(all.substr(i, n));
      i += n;
    }
    for (bool add : {true, false}) {
      DataPtr d = ChainOf(parts, static_cast<int>(rng() % 3));
      d->PieceSize = 3 + static_cast<int32_t>(rng() % 10);  // small output pieces
      if (add) unit == 1 ? d->AddCRString() : d->AddCRUnicode();
      else unit == 1 ? d->RemoveCRString() : d->RemoveCRUnicode();
      EXPECT_EQ(ReadAll(*d), add ? AddCRRef(all, unit) : RemoveCRRef(all, unit)) << round;
      CheckChain(*d);
    }
  }
}

TEST(MemDataPieces, LineEndOutputPieceSizes) {
  // Adding: capacity 2R below half the piece size; a piece is full with one unit left.
  DataPtr d = ChainOf({"ab\ncd"});
  d->AddCRString();
  // Five bytes of input get room for ten, since in the worst case every unit is an LF that gains a
  // CR. One CR is added, so 6 are used.
  EXPECT_EQ(SizesOf(*d), (std::vector<int32_t>{10}));
  EXPECT_EQ(UsedOf(*d), (std::vector<int32_t>{6}));
  DataPtr s = ChainOf({"abcdefgh"});
  s->PieceSize = 6;
  s->AddCRString();
  EXPECT_EQ(SizesOf(*s), (std::vector<int32_t>{6, 6}));
  // With a piece size of 6 the first piece stops at 5 bytes, keeping one unit free, and the
  // remaining 3 go to a second piece.
  EXPECT_EQ(UsedOf(*s), (std::vector<int32_t>{5, 3}));
  // Removing: capacity min(R, piece size), full when no room is left.
  DataPtr r = ChainOf({"abcdefgh"});
  r->PieceSize = 5;
  r->RemoveCRString();
  EXPECT_EQ(SizesOf(*r), (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(UsedOf(*r), (std::vector<int32_t>{5, 3}));
}

TEST(MemDataPieces, PositionsWithSingleByteLocale) {
  SingleByteLocale locale;
  DataPtr d = ChainOf({"0123456789"});
  // The chain does not know which form its bytes have; each call assumes one. ToAnsi and
  // GetSizeAnsi take the ten bytes as UTF-16, so 8-bit position 5 is byte 10. ToUni and GetSizeUni
  // take them as 8-bit text, so UTF-16 position 10 is byte 5.
  EXPECT_EQ(d->TranslatePositionToAnsi(5), 10u);
  EXPECT_EQ(d->TranslatePositionToUni(10), 5u);
  EXPECT_EQ(d->GetSizeUni(), 20u);
  EXPECT_EQ(d->GetSizeAnsi(), 5u);
}

TEST(MemDataPieces, PositionsWithMultiByteLocale) {
  // 8-bit content "aé" is 61 C3 A9: two characters, four UTF-16 bytes.
  DataPtr a = ChainOf({"a\xC3\xA9"});
  EXPECT_EQ(a->GetSizeUni(), 4u);
  EXPECT_EQ(a->TranslatePositionToUni(0), 0u);
  // The argument is a byte position in the UTF-16 form and the result one in the 8-bit content:
  // position 2 is behind 'a', so byte 1, and position 4 is behind é, so byte 3. Position 6 lies
  // past the end and is refused.
  EXPECT_EQ(a->TranslatePositionToUni(2), 1u);
  EXPECT_EQ(a->TranslatePositionToUni(4), 3u);
  EXPECT_THROW(a->TranslatePositionToUni(6), EMemDataError);

  // UTF-16 content u"aé" over two pieces: three 8-bit bytes.
  const std::string w = Wide(u"a\u00E9b");
  DataPtr u = ChainOf({w.substr(0, 4), w.substr(4)});
  EXPECT_EQ(u->GetSizeAnsi(), 4u);
  // Here the argument counts 8-bit bytes and the result UTF-16 bytes: 1 is behind 'a', 3 behind é
  // and 4 behind 'b', giving 2, 4 and 6. Position 2 has no counterpart, which the next check
  // covers.
  EXPECT_EQ(u->TranslatePositionToAnsi(1), 2u);
  EXPECT_EQ(u->TranslatePositionToAnsi(3), 4u);
  EXPECT_EQ(u->TranslatePositionToAnsi(4), 6u);
  try {
    u->TranslatePositionToAnsi(2);  // inside the two bytes of é
    FAIL() << "no exception";
  } catch (const EMemDataError& e) {
    EXPECT_STREQ(e.what(), "Invalid BLOB position");
  }
  EXPECT_THROW(u->TranslatePositionToAnsi(9), EMemDataError);
}

TEST(MemDataPieces, SizesBeyond4GBAreRefused) {
  DataPtr d = ChainOf({"x"});
  const char dummy = 0;
  // The end would pass 4 GB: refused before any byte is touched.
  EXPECT_THROW(d->Write(1, UINT32_MAX, &dummy), EMemDataError);
  EXPECT_EQ(ReadAll(*d), "x");
  EXPECT_FALSE(d->IsNull());

  // A chain filled from outside whose used counts add up beyond 4 GB.
  DataPtr huge = ChainOf({"a", "b", "c"});
  // Sets used lengths far beyond the memory really there, so just the size functions may be called
  // while they stand. Three times 1500000000 is 4.5 billion, more than 32 bits hold.
  for (PPieceHeader p = huge->FirstPiece(); p; p = NextPiece(p)) SetPieceUsed(p, 1500000000);
  EXPECT_THROW(huge->GetSize(), EMemDataError);
  for (PPieceHeader p = huge->FirstPiece(); p; p = NextPiece(p)) SetPieceUsed(p, 1000000000);
  {
    SingleByteLocale locale;
    EXPECT_EQ(huge->GetSize(), 3000000000u);
    // 3000000000 fits in 32 bits, but the UTF-16 size is twice that. The doubling has to be
    // checked too and not left to wrap around.
    EXPECT_THROW(huge->GetSizeUni(), EMemDataError);  // twice 3 GB
    EXPECT_THROW(huge->TranslatePositionToAnsi(3000000000u), EMemDataError);
  }
  // Puts the true lengths back, so that the chain describes its memory again before it is
  // destroyed.
  for (PPieceHeader p = huge->FirstPiece(); p; p = NextPiece(p)) SetPieceUsed(p, 1);
}

// The kept size and place of a chain: a read at a later position starts from
// the piece an earlier read or write ended in. Every change to the chain
// must drop them; each case primes them at a middle and at the last piece,
// changes the chain, and reads first at the high positions (where a stale
// place or size would answer) and then everything.
TEST(MemDataPieces, KeptPlaceFollowsEveryChange) {
  // Four pieces of four bytes each, 16 in all, so positions are easy to place: 5 lies in the
  // second piece and 15 is the last byte of the last one.
  const std::vector<std::string> parts{"ab\nc", "d\nef", "gh\ni", "jkl\n"};
  std::string base;
  for (const std::string& s : parts) base += s;
  // Counts pieces from 0, so nth(*d, 1) is the second. There is no test for the end; the cases use
  // 1 to 3 on the four pieces.
  auto nth = [](const TNXBlobData& d, int n) {
    PPieceHeader p = d.FirstPiece();
    while (n-- > 0) p = NextPiece(p);
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(DataPtr&)> change;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"Write inside", [](DataPtr& d) { d->Write(5, 3, "XYZ"); }, "ab\ncdXYZgh\nijkl\n"},
      {"Write at the end", [](DataPtr& d) { d->Write(16, 5, "12345"); }, base + "12345"},
      {"Write past the end", [](DataPtr& d) { d->Write(30, 2, "QR"); }, base + "QR"},
      {"Write across the end", [](DataPtr& d) { d->Write(14, 4, "WXYZ"); }, base.substr(0, 14) + "WXYZ"},
      {"Truncate", [](DataPtr& d) { d->Truncate(10); }, base.substr(0, 10)},
      {"Truncate to 0", [](DataPtr& d) { d->Truncate(0); }, ""},
      {"SetSize larger", [](DataPtr& d) { d->SetSize(20); }, base + std::string(4, '\0')},
      {"SetSize smaller", [](DataPtr& d) { d->SetSize(3); }, base.substr(0, 3)},
      {"Clear", [](DataPtr& d) { d->Clear(); }, ""},
      {"Clear and Write", [](DataPtr& d) { d->Clear(); d->Write(0, 3, "xyz"); }, "xyz"},
      {"Compress", [](DataPtr& d) { d->Compress(); }, base},
      {"Defrag", [](DataPtr& d) { d->Defrag(); }, base},
      {"Defrag to 6", [](DataPtr& d) { d->Defrag(6); }, base},
      {"CopyTo, the copy cut",
       [](DataPtr& d) {
         DataPtr other = NewData();
         // The copy receives the old pieces, including the one the place was kept in. The copy is
         // then cut and written to, so a source that still used the old place would read the
         // changed bytes.
         d->CopyTo(*other);
         other->Truncate(2);
         other->Write(2, 1, "#");
       },
       base},
      {"CopyTo from another", [](DataPtr& d) { ChainOf({"zz", "yy"})->CopyTo(*d); }, "zzyy"},
      {"ResetKeepingPiece of one piece",
       [](DataPtr& d) {
         // Merges to one piece first, and the read that follows keeps a place and a size on it.
         // Resetting the chain while keeping that piece must forget both, or the old bytes would
         // still be read.
         d->Defrag();
         char b[2];
         d->Read(d->GetSize() - 2, 2, b);  // a place and size of the one piece
         d->ResetKeepingPiece(1 << 20);
       },
       ""},
      {"ResetKeepingPiece and Write",
       [](DataPtr& d) {
         d->ResetKeepingPiece(1 << 20);
         d->Write(0, 2, "hi");
       },
       "hi"},
      {"AddCRString", [](DataPtr& d) { d->AddCRString(); }, AddCRRef(base, 1)},
      {"RemoveCRString", [](DataPtr& d) { d->RemoveCRString(); }, base},
      {"AddCRUnicode", [](DataPtr& d) { d->AddCRUnicode(); }, AddCRRef(base, 2)},
      {"AppendPiece",
       [](DataPtr& d) {
         PPieceHeader p = nullptr;
         TNXBlobData::AllocPiece(p, 3);
         std::memcpy(PieceData(p), "XYZ", 3);
         SetPieceUsed(p, 3);
         d->AppendPiece(p);
       },
       base + "XYZ"},
      {"DeletePiece",
       [&](DataPtr& d) {
         PPieceHeader p = nth(*d, 1);
         d->DeletePiece(p);
         std::free(p);  // unlinked: the memory is the caller's
       },
       "ab\ncgh\nijkl\n"},
      {"FreePiece", [&](DataPtr& d) { d->FreePiece(nth(*d, 2)); }, "ab\ncd\nefjkl\n"},
      {"ReallocPiece", [&](DataPtr& d) {
         PPieceHeader p = nth(*d, 2);
         // Cuts "gh\ni" to "gh", so the text behind it moves up by two and a kept position in the
         // last piece would be off by that much.
         d->ReallocPiece(p, 2);
       },
       "ab\ncd\nefghjkl\n"},
      {"CompressPiece", [&](DataPtr& d) {
         PPieceHeader p = nth(*d, 3);
         d->CompressPiece(p);
       },
       base},
      {"a piece changed from outside", [&](DataPtr& d) {
         // Setting the used length directly goes past the chain, which cannot notice it.
         // ForgetPlace has to follow, or later reads could answer from the old place and size.
         SetPieceUsed(nth(*d, 1), 1);
         d->ForgetPlace();
       },
       "ab\ncdgh\nijkl\n"},
  };
  for (const Case& c : cases) {
    for (uint32_t prime : {5u, 15u}) {
      SCOPED_TRACE(std::string(c.name) + ", kept place at " + std::to_string(prime));
      DataPtr d = ChainOf(parts, 2);
      char b[4] = {};
      ASSERT_EQ(d->GetSize(), 16u);
      // GetSize above makes the chain keep its size, and this read makes it keep a place. ASSERT
      // is used since the rest of the case has no meaning without them.
      ASSERT_EQ(d->Read(prime, 1, b), 1u);
      ASSERT_EQ(b[0], base[prime]);
      c.change(d);
      // From the top down: the first reads meet whatever was kept.
      for (uint32_t pos = static_cast<uint32_t>(c.expected.size()) + 2; pos-- > 0;) {
        // The first position is one past the expected end, then the end itself, where both must
        // give no bytes. A stale size or place would answer there with leftovers.
        char got[2] = {};
        const uint32_t n = d->Read(pos, 2, got);
        const std::string want = pos < c.expected.size() ? c.expected.substr(pos, 2) : "";
        ASSERT_EQ(std::string(got, n), want) << "at " << pos;
      }
      EXPECT_EQ(d->GetSize(), c.expected.size());
      // And upwards byte by byte, as a value read in small pieces.
      std::string up;
      // Read returns 0 at the end, which is the one way out of this loop.
      for (uint32_t pos = 0;; ++pos) {
        char got = 0;
        if (d->Read(pos, 1, &got) == 0) break;
        up += got;
      }
      EXPECT_EQ(up, c.expected);
      EXPECT_EQ(ReadAll(*d), c.expected);
      CheckChain(*d);
    }
  }
}

// Reads, writes and size changes at random positions of a chain of random
// pieces against a flat copy of the value.
TEST(MemDataPieces, KeptPlaceMatchesAFlatValue) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> parts;
    std::string model;
    const int pieces = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < pieces; ++i) {
      std::string s(rng() % 9, '\0');
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 26);
      parts.push_back(s);
      model += s;
    }
    DataPtr d = ChainOf(parts, static_cast<int>(rng() % 3));
    // With pieces this small a write at the end soon makes more of them, so random positions fall
    // on many boundaries.
    d->PieceSize = 4;
    d->LargePieceSize = 4;
    for (int step = 0; step < 200; ++step) {
      const uint32_t size = static_cast<uint32_t>(model.size());
      // Goes up to two past the end, to cover reads that find nothing, writes that are moved to
      // the end and cuts that do nothing.
      const uint32_t pos = static_cast<uint32_t>(rng() % (size + 3));
      const uint32_t count = static_cast<uint32_t>(rng() % 7);
      // Half of the steps are reads, so a kept place is often used again right after a write or a
      // size change.
      switch (rng() % 6) {
        case 0:
        case 1:
        case 2: {
          char got[8] = {};
          // Count 0 would read the whole rest, which the 8-byte buffer may not hold, so it is
          // replaced with 1.
          const uint32_t n = d->Read(pos, count == 0 ? 1 : count, got);
          const std::string want = pos < size ? model.substr(pos, count == 0 ? 1 : count) : "";
          ASSERT_EQ(std::string(got, n), want) << "round " << round << " step " << step;
          break;
        }
        case 3: {
          std::string w(count, '\0');
          for (char& ch : w) ch = static_cast<char>('A' + rng() % 26);
          d->Write(pos, count, w.data());
          // The model follows the chain's rule that a write beyond the end starts at the end and
          // leaves no gap. Bytes behind the written part stay, if there are any.
          const uint32_t at = std::min(pos, size);
          model = model.substr(0, at) + w + (at + count < size ? model.substr(at + count) : "");
          break;
        }
        case 4:
          d->Truncate(pos);
          // Truncate makes a value shorter but never longer, hence the test. SetSize below goes
          // both ways and fills with zero bytes.
          if (pos < size) model.resize(pos);
          break;
        case 5:
          d->SetSize(pos);
          model.resize(pos, '\0');
          break;
      }
      ASSERT_EQ(d->GetSize(), model.size()) << "round " << round << " step " << step;
    }
    EXPECT_EQ(ReadAll(*d), model);
    CheckChain(*d);
  }
}

// ---- TBlob ----

TEST(MemDataBlob, FreshBlobIsNull) {
  BlobPtr b = NewBlob();
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_EQ(b->GetSize(), 0u);
  b->EnableRollback();
  b->Clear();  // NULL: no rollback copy
  EXPECT_FALSE(b->CanRollback());
}

TEST(MemDataBlob, TextForms) {
  BlobPtr a = NewBlob();
  a->SetAsAnsiString("abc");
  EXPECT_EQ(a->AsWideString(), u"abc");
  a->SetAsWideString(u"\u00E9t\u00E9");
  EXPECT_EQ(a->AsBytes(), (TBytes{0xC3, 0xA9, 't', 0xC3, 0xA9}));
  EXPECT_EQ(a->AsString(), "\xC3\xA9t\xC3\xA9");
  // Two é and a 't' take 5 bytes in the default code page but three units, 6 bytes, in UTF-16.
  EXPECT_EQ(a->GetSizeUni(), 6u);

  BlobPtr w = NewBlob(true);
  w->Write(0, 3, "a\0b");
  // Three raw bytes are one and a half units. The odd byte is not dropped: the text has two units,
  // the first of them 'a'.
  EXPECT_EQ(w->AsWideString().size(), 2u);
  EXPECT_EQ(w->AsWideString()[0], u'a');
  w->SetAsWideString(u"xyz");
  EXPECT_EQ(w->GetSize(), 6u);
  EXPECT_EQ(w->AsAnsiString(), "xyz");
  EXPECT_EQ(w->GetSizeAnsi(), 3u);
  // Each size question is allowed just for the other form: GetSizeUni on an 8-bit blob,
  // GetSizeAnsi on a UTF-16 one. For the blob's own form GetSize is the call to use.
  EXPECT_THROW(w->GetSizeUni(), EAssertionFailed);
  EXPECT_THROW(a->GetSizeAnsi(), EAssertionFailed);
  EXPECT_THROW(a->TranslatePositionToAnsi(1), EAssertionFailed);

  BlobPtr c = NewBlob();
  c->SetAsAnsiString("abc");
  // Changing the flag converts the stored bytes as well, so the text stays the same while the size
  // goes from 3 to 6 and back.
  c->SetIsUnicode(true);
  EXPECT_EQ(c->AsBytes(), (TBytes{'a', 0, 'b', 0, 'c', 0}));
  c->SetIsUnicode(false);
  EXPECT_EQ(c->AsBytes(), (TBytes{'a', 'b', 'c'}));
  BlobPtr e = NewBlob();
  e->SetIsUnicode(true);
  EXPECT_TRUE(e->IsUnicode());
  EXPECT_EQ(e->GetSize(), 0u);
}

TEST(MemDataBlob, CancelAndCommit) {
  BlobPtr b = NewBlob();
  b->SetAsString("old");
  b->EnableRollback();
  b->Write(0, 1, "N");
  // The copy is taken by the first change alone. Were it taken again here, Cancel would bring back
  // "Nld" and not "old".
  b->Write(3, 3, "!!!");
  EXPECT_TRUE(b->CanRollback());
  EXPECT_EQ(b->AsString(), "Nld!!!");
  b->Cancel();
  EXPECT_EQ(b->AsString(), "old");
  EXPECT_FALSE(b->CanRollback());

  b->Write(0, 1, "X");
  b->Commit();
  EXPECT_FALSE(b->CanRollback());
  EXPECT_EQ(b->AsString(), "Xld");
  b->Write(0, 1, "Y");  // the switch is still on: a new rollback copy
  EXPECT_TRUE(b->CanRollback());
  b->Cancel();
  EXPECT_EQ(b->AsString(), "Xld");

  b->SetSize(10);  // no rollback copy for SetSize
  EXPECT_FALSE(b->CanRollback());
  b->Truncate(2);
  EXPECT_TRUE(b->CanRollback());
  b->Cancel();
  // The size is 10 and not 3, because Truncate saved the value as SetSize had left it.
  EXPECT_EQ(b->GetSize(), 10u);

  b->AddCR();
  b->Commit();
  b->Clear();
  EXPECT_TRUE(b->CanRollback());
  b->Cancel();
  EXPECT_EQ(b->GetSize(), 10u);
}

TEST(MemDataBlob, RollbackNeedsTheSwitch) {
  BlobPtr b = NewBlob();
  b->SetAsString("v");
  try {
    // EnableRollback was not called, so a copy may not be made; the blob says so with an exception
    // and does not ignore the call.
    b->SaveToRollback();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Blob must be in cached mode");
  }
  b->Cancel();  // nothing to cancel
  EXPECT_EQ(b->AsString(), "v");
  b->SetUseRollback(true);  // no rollback copy: stays off
  EXPECT_FALSE(b->GetUseRollback());
}

TEST(MemDataBlob, UseRollbackShowsTheOldValue) {
  BlobPtr b = NewBlob();
  b->SetAsString("before");
  b->EnableRollback();
  b->SetAsString("after");
  // Switches what the blob shows, not what it holds: reads now give the rollback copy, and
  // switching back gives "after" again.
  b->SetUseRollback(true);
  EXPECT_TRUE(b->GetUseRollback());
  EXPECT_EQ(b->AsString(), "before");
  // While the old value is shown, the data may not be exchanged, because it would be unclear which
  // of the two values is meant.
  EXPECT_THROW(b->SetData(b->GetData()), EAssertionFailed);
  b->SetUseRollback(false);
  EXPECT_EQ(b->AsString(), "after");
  // Destroying a blob while the rollback copy is in use releases both values.
  b->SetUseRollback(true);
}

TEST(MemDataBlob, ClonesShareData) {
  BlobPtr b = NewBlob(true);
  b->SetAsWideString(u"old");
  b->EnableRollback();
  b->SetAsWideString(u"new");

  // Clone hands out a reference that already counts for the caller. Adopt takes it over without
  // adding one; anything else would leave the blob alive for good.
  BlobPtr fromRollback = BlobPtr::Adopt(b->Clone(true));
  EXPECT_TRUE(fromRollback->IsUnicode());
  EXPECT_EQ(fromRollback->AsWideString(), u"old");
  // The clone was made from the old value, but the source still shows its new one.
  EXPECT_FALSE(b->GetUseRollback());
  EXPECT_EQ(b->AsWideString(), u"new");

  // With the second argument true the clone shares the current data; with false it takes over no
  // value and starts as NULL.
  BlobPtr current = BlobPtr::Adopt(b->Clone(false, true));
  EXPECT_EQ(current->GetData(), b->GetData());
  BlobPtr empty = BlobPtr::Adopt(b->Clone(false, false));
  EXPECT_TRUE(empty->IsNull());

  b->Commit();
  // After Commit there is no rollback copy, so asking for a clone of it gives the current value.
  BlobPtr noRollback = BlobPtr::Adopt(b->Clone(true));
  EXPECT_EQ(noRollback->AsWideString(), u"new");
}

TEST(MemDataBlob, CloneThenWrite) {
  BlobPtr src = NewBlob();
  src->SetAsString("shared");
  BlobPtr clone = BlobPtr::Adopt(src->Clone());
  EXPECT_EQ(clone->GetData(), src->GetData());
  // Cloning copies no bytes: one data object now has two holders.
  EXPECT_EQ(src->GetData()->RefCount(), 2);
  // The clone keeps its own rollback copy of what it saw; the live data is
  // shared, so the source sees the new value.
  clone->EnableRollback();
  clone->Write(0, 1, "S");
  EXPECT_EQ(src->AsString(), "Shared");
  clone->Cancel();
  EXPECT_EQ(clone->AsString(), "shared");
  // Cancel gives the clone its saved copy as data of its own and leaves the shared object to the
  // source. From here on writes to one no longer reach the other.
  EXPECT_NE(clone->GetData(), src->GetData());
  EXPECT_EQ(src->AsString(), "Shared");
  clone->Write(0, 2, "XY");  // now separate
  EXPECT_EQ(src->AsString(), "Shared");
  EXPECT_EQ(clone->AsString(), "XYared");
  // The source goes away first, to show that the clone does not depend on it.
  src.Reset();
  EXPECT_EQ(clone->AsString(), "XYared");
}

TEST(MemDataBlob, AssignCopiesInChunks) {
  BlobPtr src = NewBlob(true);
  std::u16string text(100000, u'q');
  // The text takes 200000 bytes, more than three default pieces of 65502. Its last unit differs
  // from the others, so a missing or misplaced end would be seen.
  text[99999] = u'\u20AC';
  src->SetAsWideString(text);
  BlobPtr dst = NewBlob();
  dst->SetAsString("gone");
  dst->Assign(*src);
  EXPECT_TRUE(dst->IsUnicode());
  EXPECT_EQ(dst->AsWideString(), text);
  // Assigning a blob to itself must change nothing. Emptying the target before reading the source
  // would lose the value.
  dst->Assign(*dst);
  EXPECT_EQ(dst->GetSize(), 200000u);
  BlobPtr clone = BlobPtr::Adopt(src->Clone());
  // The two blobs are different objects with the same data, so comparing the blobs alone would not
  // catch this case; clearing the target would also clear the source.
  clone->Assign(*src);  // same data: unchanged
  EXPECT_EQ(src->AsWideString(), text);
}

TEST(MemDataBlob, CRConversionFollowsTheTextFlag) {
  BlobPtr a = NewBlob();
  a->SetAsString("x\ny\r");
  // The CR at the end gains an LF in 8-bit text, so RemoveCR afterwards gives "x\ny\n" and not the
  // text it started from. The UTF-16 blob below keeps its final CR alone.
  a->AddCR();
  EXPECT_EQ(a->AsString(), "x\r\ny\r\n");
  a->RemoveCR();
  EXPECT_EQ(a->AsString(), "x\ny\n");
  BlobPtr w = NewBlob(true);
  w->SetAsWideString(u"x\ny\r");
  w->AddCR();
  EXPECT_EQ(w->AsWideString(), u"x\r\ny\r");
}

TEST(MemDataBlob, DefragThroughTheBlob) {
  BlobPtr b = NewBlob();
  b->SetPieceSize(4);
  EXPECT_EQ(b->GetLargePieceSize(), DefaultLargePieceSize);
  // Appends at the current end, three bytes at a time, so the value grows over several pieces.
  // Defrag without an argument then brings the 30 bytes into one.
  for (int i = 0; i < 10; ++i) b->Write(b->GetSize(), 3, "abc");
  EXPECT_GT(UsedOf(*b->GetData()).size(), 1u);
  b->Defrag();
  EXPECT_EQ(UsedOf(*b->GetData()).size(), 1u);
  EXPECT_EQ(b->GetSize(), 30u);
}

TEST(MemDataBlob, StreamsAndFiles) {
  BlobPtr b = NewBlob();
  b->SetPieceSize(7);  // several chunks
  std::string text;
  for (int i = 0; i < 50; ++i) text += static_cast<char>('a' + i % 26);
  b->SetAsString(text);

  TBytesStream out(TBytes(200, 'z'));
  // The stream starts with 200 bytes and a position in the middle. Saving has to replace
  // everything, so exactly the 50 bytes of the text remain.
  out.SetPosition(150);
  b->SaveToStream(out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), text);

  TBytesStream in(TBytes{'n', 'e', 'w', '!', '?'});
  in.SetPosition(3);  // read from the start whatever the position
  b->LoadFromStream(in);
  EXPECT_EQ(b->AsString(), "new!?");

  TBytesStream none;
  b->LoadFromStream(none);
  EXPECT_TRUE(b->IsEmpty());
  // Saving an empty blob still empties the stream, so nothing of the earlier text stays in it.
  b->SaveToStream(out);
  EXPECT_EQ(out.GetSize(), 0);

  const AnsiString path = testing::TempDir() + "memdata_blob_file.bin";
  BlobPtr w = NewBlob(true);
  w->SetAsWideString(u"file\u20AC");
  w->SaveToFile(path);
  BlobPtr r = NewBlob(true);
  r->LoadFromFile(path);
  EXPECT_EQ(r->AsWideString(), u"file\u20AC");
  // Removes the test's file and at the same time prepares the next check, which loads from a path
  // where nothing exists.
  std::remove(path.c_str());
  EXPECT_THROW(r->LoadFromFile(path), Exception);
  EXPECT_EQ(r->AsWideString(), u"file\u20AC");  // unchanged
}

// A blob taken back for a later value: only one held by its caller alone,
// of the plain class, with data of its own and no rollback copy; it comes
// out empty and NULL with rollback off (a write makes no rollback copy), as
// a new blob, keeping a lone small piece and no more.
TEST(MemDataBlobs, RecycleOnlyUnsharedBlobsWithoutRollback) {
  const std::string big(5000, 'b');
  struct Case {
    const char* Name;
    std::string Value;
    int Setup;  // 0 plain, 1 shared blob, 2 shared data, 3 rollback copy, 4 compressed class
    bool Taken;
    bool KeepsPiece;
  } cases[] = {
      {"short", "abc", 0, true, true},       {"empty", "", 0, true, false},
      {"long", big, 0, true, false},         {"shared blob", "abc", 1, false, false},
      {"shared data", "abc", 2, false, false}, {"rollback", "abc", 3, false, false},
      {"compressed", "abc", 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cast on the first branch brings both branches to one type, which the conditional
    // operator needs.
    BlobPtr b = c.Setup == 4 ? BlobPtr(MakeShared<TCompressedBlob>(false)) : NewBlob();
    BlobPtr other;
    if (!c.Value.empty()) b->SetAsAnsiString(AnsiString(c.Value));
    // Stands for a second holder of the blob. It is given back right after the Recycle call,
    // before the test can leave the loop.
    if (c.Setup == 1) b->AddRef();
    if (c.Setup == 2) {
      other = NewBlob();
      other->CloneBlobData(*b);
    }
    if (c.Setup == 3) {
      b->EnableRollback();
      // Enabling rollback alone makes no copy; this second value does, and it is the copy that
      // rules out recycling.
      b->SetAsAnsiString(AnsiString("changed"));
      ASSERT_TRUE(b->CanRollback());
    }
    // The limit of 1024 separates "abc", whose piece is kept for the next value, from the 5000
    // bytes, whose memory is given up although the blob itself is taken.
    ASSERT_EQ(b->Recycle(1024), c.Taken);
    if (c.Setup == 1) b->Release();
    if (!c.Taken) {
      // Untouched.
      EXPECT_EQ(std::string(b->AsAnsiString()), c.Setup == 3 ? std::string("changed") : c.Value);
      continue;
    }
    EXPECT_TRUE(b->IsNull());
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(b->FirstPiece() != nullptr, c.KeepsPiece);
    if (c.KeepsPiece) {
      EXPECT_EQ(NextPiece(b->FirstPiece()), nullptr);
    }
    EXPECT_EQ(b->PieceSize(), DefaultPieceSize);
    EXPECT_FALSE(b->CanRollback());
    b->Write(0, 2, "xy");
    EXPECT_FALSE(b->CanRollback());
    EXPECT_EQ(std::string(b->AsAnsiString()), "xy");
  }
}

namespace {

// The pieces of a blob's data: each piece's size and used length.
std::vector<std::pair<int32_t, int32_t>> PieceLayoutOf(TBlob& b) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (PPieceHeader p = b.FirstPiece(); p; p = NextPiece(p)) out.emplace_back(PieceSize(p), PieceUsed(p));
  return out;
}

// What the caller sees of a blob without changing it.
void ExpectSameAnswers(TBlob& packed, TBlob& plain) {
  EXPECT_EQ(packed.GetSize(), plain.GetSize());
  EXPECT_EQ(packed.IsNull(), plain.IsNull());
  EXPECT_EQ(packed.IsEmpty(), plain.IsEmpty());
  EXPECT_EQ(packed.IsUnicode(), plain.IsUnicode());
  EXPECT_EQ(packed.PieceSize(), plain.PieceSize());
  EXPECT_EQ(packed.GetLargePieceSize(), plain.GetLargePieceSize());
  const uint32_t size = plain.GetSize();
  for (uint32_t pos : {0u, 1u, size / 2, size ? size - 1 : 0u, size, size + 1}) {
    // Count 0 asks for the rest, and size + 5 asks for more than there is at any position.
    for (uint32_t count : {0u, 1u, 3u, size, size + 5}) {
      // Eight bytes more than the value, filled alike on both sides. Comparing the whole buffers
      // also finds bytes written behind the result, not just wrong ones inside it.
      std::vector<uint8_t> a(size + 8, 0xAA), b(size + 8, 0xAA);
      EXPECT_EQ(packed.Read(pos, count, a.data()), plain.Read(pos, count, b.data())) << pos << " " << count;
      EXPECT_EQ(a, b) << pos << " " << count;
    }
  }
}

}  // namespace

TEST(MemDataBlobs, PackedBlobsAnswerAsTheBlobOneWriteMakes) {
  std::string text1k;
  for (int i = 0; i < 1024; ++i) text1k += static_cast<char>('a' + i % 26);
  // The length is given explicitly because the text is full of NUL bytes, at which a plain literal
  // would end: seven units, 14 bytes.
  const std::string wideText("h\0\xE9\0l\0l\0o\0\r\0\n\0", 14);
  struct Case {
    const char* Name;
    bool Unicode;
    std::string Value;
  } cases[] = {
      {"null", false, ""},
      {"bytes", false, std::string("\x00\x01\xFF\x10row\r\nend", 11)},
      {"text", false, "line one\r\nline two\n"},
      {"1 KiB", false, text1k},
      {"one piece", false, std::string(DefaultPieceSize, 'p')},
      {"wide", true, wideText},
      {"wide null", true, ""},
  };
  // Each operation on a packed blob and on the blob a write made: the same
  // answers, the same value and pieces afterwards.
  const std::vector<std::pair<const char*, std::function<void(TBlob&)>>> ops = {
      {"nothing", [](TBlob&) {}},
      {"write", [](TBlob& b) { b.Write(2, 3, "XYZ"); }},
      {"write, cancel", [](TBlob& b) { b.Write(0, 1, "Q"); b.Cancel(); }},
      {"write, commit", [](TBlob& b) { b.Write(0, 1, "Q"); b.Commit(); }},
      {"truncate", [](TBlob& b) { b.Truncate(1); }},
      {"clear", [](TBlob& b) { b.Clear(); }},
      {"clear, cancel", [](TBlob& b) { b.Clear(); b.Cancel(); }},
      {"set size", [](TBlob& b) { b.SetSize(4); }},
      {"add CR", [](TBlob& b) { b.AddCR(); }},
      {"remove CR", [](TBlob& b) { b.RemoveCR(); }},
      {"text flag", [](TBlob& b) { b.SetIsUnicode(!b.IsUnicode()); }},
      {"rollback view", [](TBlob& b) { b.SetUseRollback(true); b.SetUseRollback(false); }},
      {"save to rollback", [](TBlob& b) { b.SaveToRollback(); b.Write(0, 1, "R"); b.Cancel(); }},
      {"defrag", [](TBlob& b) { b.Defrag(); }},
      {"compress", [](TBlob& b) { b.Compress(); }},
      {"assign", [](TBlob& b) {
         // The other blob has the same text form, so that the assignment compares the change of
         // value and leaves the flag alone.
         BlobPtr other = NewBlob(b.IsUnicode());
         other->Write(0, 4, "four");
         b.Assign(*other);
       }},
  };
  for (const Case& c : cases) {
    for (const auto& [opName, op] : ops) {
      SCOPED_TRACE(std::string(c.Name) + ": " + opName);
      const auto count = static_cast<uint32_t>(c.Value.size());
      BlobPtr packed = BlobPtr::Adopt(TBlob::NewPacked(c.Unicode, c.Value.data(), count));
      BlobPtr plain = NewBlob(c.Unicode);
      // A write of no bytes would end the NULL state, while a blob packed from no bytes is NULL.
      // Skipping the write keeps the two alike.
      if (count > 0) plain->Write(0, count, c.Value.data());
      ASSERT_TRUE(packed->IsPacked());
      ASSERT_FALSE(plain->IsPacked());
      // Both need the switch before the operation, or "cancel" and "save to rollback" would have
      // no copy to work with.
      packed->EnableRollback();
      plain->EnableRollback();
      ExpectSameAnswers(*packed, *plain);
      // Reading, through the rollback view too (a record store's reads),
      // leaves it packed.
      packed->SetUseRollback(true);
      // There is no rollback copy yet, so the switch does not turn on and the reads that follow
      // give the current value.
      EXPECT_FALSE(packed->GetUseRollback());
      ExpectSameAnswers(*packed, *plain);
      packed->SetUseRollback(false);
      EXPECT_TRUE(packed->IsPacked());
      op(*packed);
      op(*plain);
      ExpectSameAnswers(*packed, *plain);
      // Whether a copy was made must match as well, since it decides what a later Cancel would do.
      EXPECT_EQ(packed->CanRollback(), plain->CanRollback());
      EXPECT_EQ(packed->AsBytes(), plain->AsBytes());
      // The pieces a packed blob turns into are those of the written blob.
      EXPECT_EQ(PieceLayoutOf(*packed), PieceLayoutOf(*plain));
      // Holds for the operation "nothing" too, so the checks since then include calls that turn a
      // packed blob into pieces. This is why the check that reading keeps it packed stands before
      // the operation.
      EXPECT_FALSE(packed->IsPacked());
    }
  }
}

TEST(MemDataBlobs, PackedBlobsShareAndCloneAsOrdinaryOnes) {
  const std::string value = "shared value";
  const auto count = static_cast<uint32_t>(value.size());
  BlobPtr packed = BlobPtr::Adopt(TBlob::NewPacked(false, value.data(), count));
  // Never a spare: its bytes live in the blob.
  EXPECT_FALSE(packed->Recycle(1024));
  EXPECT_EQ(std::string(packed->AsAnsiString()), value);
  EXPECT_TRUE(packed->IsPacked());
  // A clone shares the data object, and packed bytes have none to share. The source is therefore
  // turned into an ordinary blob first, and both then hold the same data.
  BlobPtr clone = BlobPtr::Adopt(packed->Clone());
  EXPECT_FALSE(packed->IsPacked());
  EXPECT_EQ(clone->GetData(), packed->GetData());
  EXPECT_EQ(std::string(clone->AsAnsiString()), value);
  // A packed blob given other data drops its bytes.
  BlobPtr target = BlobPtr::Adopt(TBlob::NewPacked(false, "other", 5));
  target->CloneBlobData(*clone);
  EXPECT_FALSE(target->IsPacked());
  EXPECT_EQ(target->GetData(), clone->GetData());
  EXPECT_EQ(std::string(target->AsAnsiString()), value);
  // Clones of a packed blob from its (absent) rollback copy hold the value.
  BlobPtr p2 = BlobPtr::Adopt(TBlob::NewPacked(true, u"wide", 8));
  p2->EnableRollback();
  BlobPtr fromRollback = BlobPtr::Adopt(p2->Clone(true));
  EXPECT_EQ(fromRollback->AsWideString(), u"wide");
  EXPECT_EQ(p2->AsWideString(), u"wide");
  // A packed blob released with its last reference, packed or not.
  BlobPtr p3 = BlobPtr::Adopt(TBlob::NewPacked(false, "x", 1));
  p3.Reset();
}
