// The packet layer over a scripted in-memory transport: framing, splitting
// and joining at the packet limit, sequence numbers, the ring of row buffers,
// error packets, the size cap and the checked readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../../fuzz/MySqlFuzzEntry.h"
#include "mysql/client/LoopbackPeer.h"
#include "mysql/client/MySqlNet.h"
#include "mysql/client/MySqlSession.h"
#include "runtime/CLRClasses.h"
#include "transport/NXVioTcp.h"

namespace ombrix {
namespace {

using fuzz::TScriptVio;

TBytes Packet(uint8_t seq, const TBytes& payload) {
  TBytes p = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(payload.size() >> 16), seq};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct NetFixture {
  TMySqlNet net;
  TScriptVio* vio;
  explicit NetFixture(TBytes input = {}, int32_t chunk = 0) {
    auto v = std::make_unique<TScriptVio>(std::move(input), chunk);
    v->Connect();
    vio = v.get();
    net.SetVio(std::move(v));
  }
};

// Splits the written stream into (length, sequence, payload size) triples.
struct Frame {
  uint32_t Length;
  uint8_t Seq;
};
std::vector<Frame> Frames(const TBytes& out, TBytes* payload = nullptr) {
  std::vector<Frame> f;
  size_t pos = 0;
  while (pos + 4 <= out.size()) {
    uint32_t len = out[pos] | (out[pos + 1] << 8) | (out[pos + 2] << 16);
    f.push_back({len, out[pos + 3]});
    if (payload) payload->insert(payload->end(), out.begin() + pos + 4, out.begin() + pos + 4 + len);
    pos += 4 + len;
  }
  EXPECT_EQ(pos, out.size()) << "trailing bytes after the last packet";
  return f;
}

TEST(MySqlNet, SendFramesSmallPayloadInOneWrite) {
  NetFixture f;
  f.net.NewCommand();
  f.net.WriteByte(3);
  f.net.WriteString("SELECT 1");
  f.net.Send();
  EXPECT_EQ(f.vio->Output, Cat({Packet(0, {3, 'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0})}));
  EXPECT_EQ(f.net.GetSequence(), 1);
  // A cleared buffer sends nothing; SendEmpty then sends a bare header.
  f.vio->Output.clear();
  f.net.Send();
  EXPECT_TRUE(f.vio->Output.empty());
  f.net.SendEmpty();
  EXPECT_EQ(f.vio->Output, (TBytes{0, 0, 0, 1}));
}

TEST(MySqlNet, WriteOrSendBytesSplitsAtThePacketLimit) {
  struct Case {
    int64_t Size;
    std::vector<uint32_t> Lengths;
  };
  const uint32_t M = MAX_PACKET_LENGTH;
  const Case cases[] = {
      {M - 1, {M - 1}},
      {M, {M, 0}},
      {2 * int64_t(M), {M, M, 0}},
      {2 * int64_t(M) + 1, {M, M, 1}},
      {100, {100}},
  };
  // The bytes of an array, and bytes the caller holds (sent through a
  // buffer of one packet): the same packets.
  for (const bool fromPointer : {false, true}) {
    for (const auto& c : cases) {
      NetFixture f;
      f.net.NewCommand();
      TBytes data(static_cast<size_t>(c.Size));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
      if (fromPointer)
        f.net.WriteOrSendBytes(data.data(), static_cast<int32_t>(data.size()));
      else
        f.net.WriteOrSendBytes(data, 0, static_cast<int32_t>(data.size()));
      f.net.Send();  // flushes what stayed buffered
      TBytes joined;
      auto frames = Frames(f.vio->Output, &joined);
      ASSERT_EQ(frames.size(), c.Lengths.size()) << "size " << c.Size << " pointer " << fromPointer;
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].Length, c.Lengths[i]) << "size " << c.Size << " packet " << i;
        EXPECT_EQ(frames[i].Seq, i) << "sequence continues across the packets";
      }
      EXPECT_TRUE(joined == data) << "payload preserved, size " << c.Size << " pointer " << fromPointer;
    }
  }
}

TEST(MySqlNet, WriteOrSendBytesAfterBufferedPrefix) {
  for (const bool fromPointer : {false, true}) {
    NetFixture f;
    f.net.NewCommand();
    f.net.WriteByte(0x16);
    f.net.WriteInt32(7);
    TBytes data(static_cast<size_t>(MAX_PACKET_LENGTH));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    if (fromPointer)
      f.net.WriteOrSendBytes(data.data(), static_cast<int32_t>(data.size()));
    else
      f.net.WriteOrSendBytes(data, 0, static_cast<int32_t>(data.size()));
    f.net.Send();
    TBytes joined;
    auto frames = Frames(f.vio->Output, &joined);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Length, uint32_t(MAX_PACKET_LENGTH));
    EXPECT_EQ(frames[1].Length, 5u);
    ASSERT_EQ(joined.size(), data.size() + 5);
    EXPECT_EQ(joined[0], 0x16);
    EXPECT_EQ(joined[1], 7);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin() + 5)) << "pointer " << fromPointer;
  }
}

TEST(MySqlNet, PlainWritersBeyondTheLimitAreSplitBySend) {
  NetFixture f;
  f.net.NewCommand();
  f.net.Fill(0x55, MAX_PACKET_LENGTH + 3);
  f.net.Send();
  auto frames = Frames(f.vio->Output);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Length, uint32_t(MAX_PACKET_LENGTH));
  EXPECT_EQ(frames[1].Length, 3u);
}

TEST(MySqlNet, ReceiveJoinsMultiPacketMessage) {
  TBytes big(static_cast<size_t>(MAX_PACKET_LENGTH), 0x11);
  big[0] = 0x03;
  TBytes tail(10, 0x22);
  NetFixture f(Cat({Packet(0, big), Packet(1, tail)}), 100000);
  f.net.NewCommand();
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetLength(), MAX_PACKET_LENGTH + 10);
  EXPECT_EQ(f.net.GetSequence(), 2);
  EXPECT_EQ(f.net.GetRow()[MAX_PACKET_LENGTH + 9], 0x22);
  EXPECT_EQ(f.net.GetPosition(), 0);
}

TEST(MySqlNet, SequenceWrapsAndMismatchRaises1156) {
  TBytes in;
  for (int i = 0; i < 257; ++i) {
    TBytes p = Packet(static_cast<uint8_t>(i), {1});
    in.insert(in.end(), p.begin(), p.end());
  }
  NetFixture f(in);
  f.net.NewCommand();
  for (int i = 0; i < 257; ++i) ASSERT_NO_THROW(f.net.ReceiveRow()) << i;
  EXPECT_EQ(f.net.GetSequence(), 1);

  NetFixture g(Cat({Packet(0, {1}), Packet(5, {1})}));
  g.net.NewCommand();
  g.net.ReceiveRow();
  try {
    g.net.ReceiveRow();
    FAIL() << "no exception";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1156);
    EXPECT_STREQ(e.what(), "ReceiveHeader: Net packets out of order: received[5], expected[1]");
  }
  EXPECT_EQ(g.net.GetSequence(), 2) << "the counter advances all the same";
}

TEST(MySqlNet, ErrorPacketRaisesServerError) {
  // The protocol 4.1 form ('#' and the SQLSTATE before the text), the older
  // form without a state, and a '#' too short to hold a state.
  struct Case {
    std::string Payload, State, Text;
  };
  const Case cases[] = {
      {"#28000Access denied for user 'x'@'localhost' (using password: YES)", "28000",
       "Access denied for user 'x'@'localhost' (using password: YES)"},
      {"Access denied", "", "Access denied"},
      {"#2800", "", "#2800"},
      {"#42S02", "42S02", ""},
  };
  for (const auto& cs : cases) {
    TBytes err = {0xFF, 0x15, 0x04};  // 1045
    err.insert(err.end(), cs.Payload.begin(), cs.Payload.end());
    NetFixture f(Packet(0, err));
    f.net.NewCommand();
    try {
      f.net.ReceiveRow();
      ADD_FAILURE() << "no exception";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 1045);
      EXPECT_TRUE(e.ServerError());
      EXPECT_EQ(e.SqlState(), cs.State) << cs.Payload;
      EXPECT_EQ(std::string(e.what()), cs.Text) << cs.Payload;
    }
    EXPECT_EQ(f.net.GetPacketType(false), TMyPacketType::ptERR) << "the packet stays in the buffer";
  }
}

TEST(MySqlNet, ShortStreamRaises2013) {
  NetFixture f(TBytes{5, 0, 0, 0, 'a', 'b'});
  f.net.NewCommand();
  try {
    f.net.ReceiveRow();
    FAIL() << "no exception";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 2013);
    EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query");
  }
  TMySqlNet none;
  none.NewCommand();
  none.WriteByte(1);
  EXPECT_THROW(none.Send(), EMySqlException);
}

TEST(MySqlNet, MessageAboveTheCapIsRefusedBeforeItIsRead) {
  // Announces two full packets; the cap allows less than one.
  NetFixture f(TBytes{0xFF, 0xFF, 0xFF, 0});
  f.net.SetMaxPacketSize(1 << 20);
  f.net.NewCommand();
  try {
    f.net.ReceiveRow();
    FAIL() << "no exception";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 2020);
  }
  EXPECT_LT(f.net.GetLength(), 1 << 20);
  // The rest of the message is still on the wire: the stream is out of step.
  EXPECT_TRUE(f.net.GetOutOfStep());
}

TEST(MySqlNet, AMessageTooLargeToSendLeavesTheStreamInStep) {
  NetFixture f(TBytes{});
  f.net.NewCommand();
  f.net.WriteByte(3);
  EXPECT_THROW(f.net.Reserve(0x7FFFFFFF), EMySqlException);
  EXPECT_FALSE(f.net.GetOutOfStep());
  // A message within the cap is read as it came.
  NetFixture g(TBytes{1, 0, 0, 0, 7});
  g.net.NewCommand();
  g.net.ReceiveRow();
  EXPECT_FALSE(g.net.GetOutOfStep());
}

// A transport that records the byte counts waited for together.
class TLowWaterVio : public TScriptVio {
public:
  using TScriptVio::TScriptVio;
  std::vector<int32_t> Marks;
  int32_t WaitForBytes(int32_t Bytes, int32_t Timeout) override {
    Marks.push_back(Bytes);
    return WaitForData(Timeout) ? 1 : 0;
  }
};

// Gives net a transport of type V over script (reads of at most readMost
// bytes) that waits in slices; answers the transport, which net owns.
template <class V>
V* SlicedNetOver(TMySqlNet& net, const TBytes& script, int32_t readMost) {
  auto v = std::make_unique<V>(script, readMost);
  v->Connect();
  V* vio = v.get();
  net.SetVio(std::move(v));
  net.SetSlicedWait(true);
  net.NewCommand();
  return vio;
}

TEST(MySqlNet, AnswersAheadAreWaitedForTogetherOnce) {
  const TBytes ok = {0, 0, 0, 2, 0, 0, 0};
  // Each read takes one packet at most: each packet is waited for.
  TMySqlNet net;
  TLowWaterVio* vio = SlicedNetOver<TLowWaterVio>(net, Cat({Packet(0, ok), Packet(1, ok), Packet(2, ok)}), 11);
  // Three OK packets of 11 bytes each are waited for together.
  net.SetAnswersAhead(3);
  net.ReceiveRow();
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{3 * 11}));
  // The count holds for one packet only.
  vio->Marks.clear();
  net.ReceiveRow();
  EXPECT_TRUE(vio->Marks.empty());
  // One answer ahead is waited for as usual.
  net.SetAnswersAhead(1);
  net.ReceiveRow();
  EXPECT_TRUE(vio->Marks.empty());
}

// A query sent as a text of statements that answer several times waits for
// its first answer as the first of them, each counted as the smallest answer
// (their size is not known yet: the answer read before was another's); the
// next query as usual.
TEST(MySqlNet, AQueryOfSeveralAnswersWaitsForTheFirstAsTheFirstOfThem) {
  const TBytes more = {0, 0, 0, 0x0A, 0, 0, 0};
  const TBytes ok = {0, 0, 0, 2, 0, 0, 0};
  const TBytes large = Cat({ok, TBytes(93, 'i')});
  auto v = std::make_unique<TLowWaterVio>(
      Cat({Packet(1, large), Packet(1, more), Packet(2, more), Packet(3, ok), Packet(1, ok)}), 11);
  v->Connect();
  TLowWaterVio* vio = v.get();
  TMySqlSession session;
  session.Net().SetVio(std::move(v));
  session.Net().SetSlicedWait(true);
  session.ServerCapabilities = session.ClientFlags = CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS;
  auto query = [&](const std::string& text) {
    session.SimpleCommand(TServerCommand::scQuery, reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int32_t>(text.size()), true);
    session.ReadQueryResult();
  };
  query("DO 0");
  EXPECT_TRUE(vio->Marks.empty());
  session.NextQueryAnswers = 3;
  query("UPDATE t SET a = 1;UPDATE t SET a = 2;UPDATE t SET a = 3;");
  EXPECT_EQ(session.NextQueryAnswers, 0);
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{3 * 11}));
  session.ReadQueryResult();
  session.ReadQueryResult();
  EXPECT_EQ(session.ServerStatus, 2u);
  vio->Marks.clear();
  query("DO 1");
  EXPECT_TRUE(vio->Marks.empty());
}

// The answers of a text of like statements are alike: each answer still to
// come is counted as large as the last one received (an UPDATE's OK carries
// its "Rows matched" text), so that the mark wakes the wait when they have
// all come rather than when a fifth of them has; never as more than 256
// bytes.
TEST(MySqlNet, AnswersAheadAreCountedAsLargeAsTheLastAnswer) {
  TBytes info = {0, 1, 0, 2, 0, 0, 0};
  const char* text = "(Rows matched: 1  Changed: 1  Warnings: 0";
  info.insert(info.end(), text, text + std::strlen(text));
  const int32_t each = static_cast<int32_t>(info.size()) + 4;
  const TBytes large(400, 1);
  const TBytes ok = {0, 0, 0, 2, 0, 0, 0};
  TMySqlNet net;
  TLowWaterVio* vio = SlicedNetOver<TLowWaterVio>(
      net, Cat({Packet(0, info), Packet(1, info), Packet(2, large), Packet(3, ok), Packet(4, large), Packet(5, ok)}),
      each);
  // Nothing received yet: the smallest answer.
  net.SetAnswersAhead(4);
  net.ReceiveRow();
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{4 * 11}));
  vio->Marks.clear();
  net.SetAnswersAhead(3);
  net.ReceiveRow();
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{3 * each}));
  // After a packet of 404 bytes, at most 256 each.
  net.ReceiveRow();
  vio->Marks.clear();
  net.SetAnswersAhead(2);
  const int32_t buffered = net.GetVio()->BufferedCount();
  net.ReceiveRow();
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{2 * 256 - buffered}));
  // Never more than the read-ahead takes at once.
  net.ReceiveRow();
  vio->Marks.clear();
  net.SetAnswersAhead(1000);
  const int32_t held = net.GetVio()->BufferedCount();
  net.ReceiveRow();
  EXPECT_EQ(vio->Marks, (std::vector<int32_t>{TNXVio::ReadAheadSize - held}));
}

// A transport whose answers come slower than any wait for them together:
// such a wait ends without them.
class TSlowAnswersVio : public TScriptVio {
public:
  using TScriptVio::TScriptVio;
  std::vector<int32_t> Gathers;
  int32_t WaitForBytes(int32_t, int32_t ms) override {
    Gathers.push_back(ms);
    return 0;
  }
};

// Answers that come slower than the wait for them together are waited for
// twice as long the next time, up to 80 ms; a wait that is no longer for
// the answers of a text starts again at 20 ms.
TEST(MySqlNet, AnswersAheadComingSlowlyAreWaitedForLongerUpTo80Ms) {
  const TBytes ok = {0, 0, 0, 2, 0, 0, 0};
  TBytes script;
  for (uint8_t i = 0; i < 6; ++i) script = Cat({script, Packet(i, ok)});
  TMySqlNet net;
  TSlowAnswersVio* vio = SlicedNetOver<TSlowAnswersVio>(net, script, 11);
  for (int32_t ahead : {9, 8, 7, 6, 1, 5}) {
    net.SetAnswersAhead(ahead);
    net.ReceiveRow();
  }
  EXPECT_EQ(vio->Gathers, (std::vector<int32_t>{20, 40, 80, 80, 20}));
}

// Over a socket, what has come when a wait ends is taken into the
// read-ahead at once, behind the bytes not read yet: answers waited for
// together arrive whole and in order however the server's writes cut them
// (inside a header, at a packet's end, inside a payload) and however long
// it pauses between them.
TEST(MySqlNet, AnswersOverASocketArriveWholeWhereverTheWritesEnd) {
  std::vector<TBytes> packets;
  TBytes stream;
  for (uint8_t i = 0; i < 6; ++i) {
    TBytes ok = {0, i, 0, 2, 0, 0, 0};
    ok.insert(ok.end(), static_cast<size_t>(i) * 9, static_cast<uint8_t>('a' + i));
    packets.push_back(ok);
    stream = Cat({stream, Packet(i, ok)});
  }
  // Where the writes end: inside the second header, at the third packet's
  // end, inside the last payload.
  const size_t cuts[] = {packets[0].size() + 4 + 2, 3 * 4 + packets[0].size() + packets[1].size() + packets[2].size(),
                         stream.size() - 6, stream.size()};
  test::LoopbackPeer peer([&](int fd) {
    test::LoopbackPeer::Recv(fd, 1);
    size_t at = 0;
    for (size_t cut : cuts) {
      test::LoopbackPeer::Send(fd, std::string(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                               stream.begin() + static_cast<std::ptrdiff_t>(cut)));
      at = cut;
      test::LoopbackPeer::Pause(120);
    }
    test::LoopbackPeer::Recv(fd, 1);
  });
  auto v = std::make_unique<TNXVioTcp>(nullptr, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v->Connect();
  TNXVio* vio = v.get();
  TMySqlNet net;
  net.SetVio(std::move(v));
  net.SetSlicedWait(true);
  TBytes go = {'g'};
  vio->Write(go, 0, 1);
  net.NewCommand();
  net.SetAnswersAhead(6);
  for (const TBytes& expected : packets) {
    net.ReceiveRow();
    EXPECT_EQ(TBytes(net.GetRow(), net.GetRow() + net.GetLength()), expected);
  }
  EXPECT_EQ(vio->BufferedCount(), 0);
  vio->Write(go, 0, 1);
  peer.Join();
}

TEST(MySqlNet, PacketClassification) {
  struct Case {
    TBytes Payload;
    bool Auth;
    TMyPacketType Type;
  };
  const Case cases[] = {
      {{0x00, 0, 0, 2, 0, 0, 0}, false, TMyPacketType::ptOK},
      {{0x01, 3}, true, TMyPacketType::ptAuthMoreData},
      {{0xFE}, true, TMyPacketType::ptOldAuthSwitchRequest},
      {{0xFE}, false, TMyPacketType::ptEOF},
      {{0xFE, 0, 0, 2, 0}, true, TMyPacketType::ptEOF},
      {{0xFE, 'm', 'y', 's', 'q', 'l', '_', 'x', 0}, true, TMyPacketType::ptAuthSwitchResponse},
      {{0xFF, 1, 0}, false, TMyPacketType::ptERR},
      {{0x05}, false, TMyPacketType::ptUnknown},
      {{}, true, TMyPacketType::ptUnknown},
  };
  for (const auto& c : cases) {
    NetFixture f(c.Payload.size() && c.Payload[0] == 0xFF ? TBytes{} : Packet(0, c.Payload));
    f.net.NewCommand();
    if (c.Payload.size() && c.Payload[0] == 0xFF) {
      f.net.SetLength(static_cast<int32_t>(c.Payload.size()));
      std::memcpy(f.net.GetRow(), c.Payload.data(), c.Payload.size());
    } else {
      f.net.ReceiveRow();
    }
    EXPECT_EQ(f.net.GetPacketType(c.Auth), c.Type) << "first byte "
                                                    << (c.Payload.empty() ? -1 : c.Payload[0]);
  }
}

TEST(MySqlNet, FieldLengthEncoding) {
  struct Case {
    int32_t Value;
    TBytes Bytes;
  };
  const Case cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {0xFC, 0xFB, 0x00}},
      {0xFFFF, {0xFC, 0xFF, 0xFF}},
      {0x10000, {0xFD, 0x00, 0x00, 0x01}},
      {0xFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF}},
      {0x1000000, {0xFE, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TMySqlNet net;
    net.NewCommand();
    net.WriteFieldLength(c.Value);
    TBytes got(net.GetRow() + 4, net.GetRow() + net.GetLength());
    EXPECT_EQ(got, c.Bytes) << c.Value;
    // And back.
    net.SetLength(0);
    net.WriteBytes(c.Bytes);
    net.SetPosition(0);
    EXPECT_EQ(net.ReadFieldLength(), c.Value);
  }
  TMySqlNet net;
  net.NewCommand();
  net.SetLength(0);
  net.WriteBytes(TBytes{0xFB, 0xFF, 0xFE, 1, 2});
  net.SetPosition(0);
  EXPECT_EQ(net.ReadFieldLength(), NULL_LENGTH);
  // No length starts with 0xFF, and the 8-byte form is cut short: each is
  // a malformed packet (2027), which ends the session.
  for (const char* what : {"0xFF", "short 8-byte form"}) {
    try {
      net.ReadFieldLength();
      ADD_FAILURE() << "no exception for " << what;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 2027) << what;
    }
  }
}

TEST(MySqlNet, ReadersStayInsideTheMessage) {
  TMySqlNet net;
  net.NewCommand();
  net.SetLength(0);
  net.WriteBytes(TBytes{'a', 'b', 0, 'c', 'd'});
  net.SetPosition(0);
  EXPECT_EQ(net.ReadString(), "ab");
  EXPECT_EQ(net.ReadString(), "cd") << "no 0 byte: the rest";
  EXPECT_EQ(net.GetPosition(), 5);
  EXPECT_EQ(net.ReadString(), "");
  // Every fixed-width read past the end is a malformed packet, not a read
  // outside the buffer.
  for (int which = 0; which < 5; ++which) {
    net.SetPosition(4);
    try {
      switch (which) {
        case 0: net.ReadInt16(); break;
        case 1: net.ReadInt24(); break;
        case 2: net.ReadInt32(); break;
        case 3: net.ReadString(2); break;
        case 4: net.ReadByte(), net.ReadByte(); break;
      }
      FAIL() << "no exception for reader " << which;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 2027) << which;
    }
  }
  for (int which = 0; which < 2; ++which) {
    net.SetPosition(1);
    try {
      if (which == 0)
        net.ReadInt64();
      else
        net.ReadDouble();
      ADD_FAILURE() << "no exception for 8-byte reader " << which;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 2027) << which;
    }
  }
  TBytes dst(10);
  net.SetPosition(3);
  EXPECT_EQ(net.ReadBytes(dst, 0, 10), 2) << "copies no more than remain";
}

TEST(MySqlNet, WritersAreLittleEndian) {
  TMySqlNet net;
  net.NewCommand();
  net.WriteInt16(0x0102);
  net.WriteInt24(0x030405);
  net.WriteInt32(0x06070809);
  net.WriteInt64(0x0A0B0C0D0E0F1011LL);
  net.WriteBool(true);
  net.WriteDouble(1.5);
  net.WriteString("");
  net.SetPosition(4);
  EXPECT_EQ(net.ReadUInt16(), 0x0102);
  EXPECT_EQ(net.ReadInt24(), 0x030405);
  EXPECT_EQ(net.ReadInt32(), 0x06070809);
  EXPECT_EQ(net.ReadInt64(), 0x0A0B0C0D0E0F1011LL);
  EXPECT_EQ(net.ReadByte(), 1);
  EXPECT_EQ(net.ReadDouble(), 1.5);
  EXPECT_EQ(net.ReadByte(), 0);
  EXPECT_EQ(net.GetRow()[4], 0x02);
}

TEST(MySqlNet, RingOfRowBuffers) {
  TBytes in;
  for (int i = 0; i < 4; ++i) {
    TBytes p = Packet(static_cast<uint8_t>(i), {static_cast<uint8_t>(10 + i)});
    in.insert(in.end(), p.begin(), p.end());
  }
  NetFixture f(in);
  f.net.NewCommand();
  f.net.SetRowCount(3);
  for (int i = 0; i < 3; ++i) f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetReceivedCount(), 3);
  EXPECT_EQ(f.net.GetRows(0)[0], 10);
  EXPECT_EQ(f.net.GetRows(2)[0], 12);
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetReceivedCount(), 1) << "the ring came back to buffer 0";
  EXPECT_EQ(f.net.GetRows(0)[0], 13);
  try {
    f.net.GetRows(1);
    FAIL() << "no exception";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid record number");
  }
  EXPECT_THROW(f.net.SetRowCount(0), ArgumentException);
}

// Buffers beyond a shrunk ring keep their storage for the next larger ring:
// what they held before is never read back.
TEST(MySqlNet, RingShrunkAndGrownAgainShowsOnlyNewRows) {
  TBytes big(70000, 0x42);
  NetFixture f(Cat({Packet(0, {1, 2, 3, 4, 5, 6}), Packet(1, {7, 8, 9, 10}), Packet(2, big), Packet(3, {11}),
                    Packet(4, {12, 13}), Packet(5, {}), Packet(6, {14})}));
  f.net.NewCommand();
  f.net.SetRowCount(3);
  for (int i = 0; i < 3; ++i) f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetRowLength(2), 70000);
  f.net.SetRowCount(1);
  EXPECT_EQ(f.net.GetRowCount(), 1);
  EXPECT_EQ(f.net.GetReceivedCount(), 0);
  EXPECT_THROW(f.net.GetRows(1), ArgumentException) << "a kept spare buffer is not a row";
  f.net.SetRowCount(4);
  EXPECT_EQ(f.net.GetRowCount(), 4);
  EXPECT_THROW(f.net.GetRows(0), ArgumentException) << "nothing received yet";
  for (int i = 0; i < 4; ++i) f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetReceivedCount(), 4);
  const std::vector<TBytes> want = {{11}, {12, 13}, {}, {14}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(f.net.GetRowLength(i), static_cast<int32_t>(want[static_cast<size_t>(i)].size())) << i;
    for (size_t k = 0; k < want[static_cast<size_t>(i)].size(); ++k)
      EXPECT_EQ(f.net.GetRows(i)[k], want[static_cast<size_t>(i)][k]) << i;
  }
}

// A result read whole into storage of its own lets the room of its long
// rows go; the message read last (the result's end) stays as it was read,
// and a long row after it is read whole again.
TEST(MySqlNet, LongRowStorageGoesBackWithTheCurrentMessageKept) {
  TBytes big(size_t{3} << 20, 0x5A);
  big[0] = 0x00;
  TBytes tail(size_t{2} << 20, 0x3C);
  NetFixture f(Cat({Packet(0, big), Packet(1, {0xFE, 0, 0, 2, 0}), Packet(2, tail)}));
  f.net.NewCommand();
  f.net.ReceiveRow();
  EXPECT_EQ(f.net.GetLength(), static_cast<int32_t>(big.size()));
  f.net.ReceiveRow();
  f.net.ReadByte();
  EXPECT_GE(f.net.RowStorage(), big.size()) << "the long row's room is kept while rows are read";
  f.net.ReleaseLongRowStorage();
  EXPECT_LE(f.net.RowStorage(), static_cast<size_t>(LONG_ROW_STORAGE));
  ASSERT_EQ(f.net.GetLength(), 5);
  EXPECT_EQ(f.net.GetPosition(), 1);
  EXPECT_EQ(f.net.GetRow()[0], 0xFE);
  EXPECT_EQ(f.net.ReadByte(), 0);
  EXPECT_EQ(f.net.GetRow()[3], 2);
  f.net.ReleaseLongRowStorage();
  EXPECT_EQ(f.net.GetRow()[3], 2) << "a second release changes nothing";
  f.net.ReceiveRow();
  ASSERT_EQ(f.net.GetLength(), static_cast<int32_t>(tail.size()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), f.net.GetRow()));
}

TEST(MySqlNet, SkipRowKeepsNothingAndReportsErrors) {
  TBytes big(200000, 0x41);
  NetFixture f(Cat({Packet(0, big), Packet(1, {0xFE, 0, 0, 2, 0}), Packet(2, {0xFF, 0x28, 0x04, 'x'})}));
  f.net.NewCommand();
  uint8_t first = 0;
  EXPECT_EQ(f.net.SkipRow(first), 200000);
  EXPECT_EQ(first, 0x41);
  EXPECT_EQ(f.net.SkipRow(first), 5);
  EXPECT_EQ(first, 0xFE);
  try {
    f.net.SkipRow(first);
    FAIL() << "no exception";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), 1064);
    EXPECT_TRUE(e.ServerError());
  }
}

// A transport that answers every read at once and notes the deadline in
// force while it reads.
class TWatchVio : public TNXVio {
public:
  explicit TWatchVio(TBytes input) : FInput(std::move(input)) {}
  ~TWatchVio() override { Close(); }
  void Connect() override { TryConnect(); }
  bool GetConnected() override { return true; }
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    Seen.push_back(GetDeadline());
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(FInput.size() - FPos));
    std::copy_n(FInput.begin() + static_cast<std::ptrdiff_t>(FPos), n, buffer.begin() + offset);
    FPos += static_cast<size_t>(n);
    return n;
  }
  int32_t WriteNoWait(const TBytes&, int32_t, int32_t count) override { return count; }
  std::vector<int64_t> Seen;

private:
  TBytes FInput;
  size_t FPos = 0;
};

TEST(MySqlNet, EveryReadWaitsABoundedTime) {
  // No limit and no deadline: the default read time-out; a deadline in
  // force: that deadline alone; a limit: the limit. The deadline in force
  // is back after the read.
  struct Case {
    int32_t LimitMs;
    int64_t DeadlineIn;  // from now; 0: none
    int64_t Expected;    // from now
  };
  const Case cases[] = {{0, 0, DEFAULT_READ_IDLE_LIMIT_MS}, {0, 120000, 120000}, {2000, 0, 2000}, {2000, 500, 500}};
  for (const Case& c : cases) {
    TMySqlNet net;
    auto v = std::make_unique<TWatchVio>(Packet(0, {1, 2, 3}));
    v->Connect();
    TWatchVio* vio = v.get();
    net.SetVio(std::move(v));
    net.SetReadIdleLimit(c.LimitMs);
    const int64_t now = TNXVio::MonotonicNowMs();
    const int64_t deadline = c.DeadlineIn == 0 ? 0 : now + c.DeadlineIn;
    vio->SetDeadline(deadline);
    net.NewCommand();
    net.ReceiveRow();
    ASSERT_FALSE(vio->Seen.empty());
    EXPECT_NE(vio->Seen.front(), 0) << c.LimitMs << " " << c.DeadlineIn;
    EXPECT_GE(vio->Seen.front(), now + c.Expected) << c.LimitMs << " " << c.DeadlineIn;
    EXPECT_LE(vio->Seen.front(), TNXVio::MonotonicNowMs() + c.Expected) << c.LimitMs << " " << c.DeadlineIn;
    EXPECT_EQ(vio->GetDeadline(), deadline);
  }
}

}  // namespace
}  // namespace ombrix
