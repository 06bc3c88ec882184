// The shell and subsystem components against OpenSSH's sshd: a command's
// whole output comes back, a shell gets the pseudo-terminal it asks for
// (and its new size), the sftp subsystem answers through the channel, and a
// refused subsystem leaves no channel behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "SshTestUtil.h"
#include "SshdClient.h"
#include "SshdPeer.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSHChannelShell.h"

namespace ombrix {
namespace {

using test::QbErrorOf;
using test::ReadExactly;
using test::TClientFor;
using test::TSshd;

std::string Narrow(const WideString& Text) { return WideToUtf8(Text); }

std::string WithoutCarriageReturns(std::string Text) {
  std::erase(Text, '\r');
  return Text;
}

std::string Lines(int From, int To) {
  std::string out;
  for (int i = From; i <= To; ++i) out += std::to_string(i) + "\n";
  return out;
}

// Reads what arrives until Marker shows up in it or the channel ends (each
// read waits up to the channel's time-out).
std::string ReadUntil(TQbSSHCustomChannel& Channel, const std::string& Marker) {
  std::string text;
  char block[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (text.find(Marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
    const int32_t n = Channel.ReadNoWait(block, sizeof block);
    if (n > 0)
      text.append(block, static_cast<size_t>(n));
    else if (!Channel.GetConnected() && Channel.GetInCount() == 0)
      break;
  }
  return text;
}

TEST(SshShell, ExecuteCommandAnswersTheWholeOutput) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHShell shell;
  shell.SetClient(&c.Client);
  shell.SetTimeout(20);
  // An open shell is closed by the first command.
  shell.Connect();
  ASSERT_TRUE(shell.GetConnected());

  struct TCase {
    const char* Name;
    const char16_t* Command;
    const char* TerminalType;  // empty: no pseudo-terminal
    bool UseUnicode;
    std::string Expected;  // carriage returns of a terminal removed
  } cases[] = {
      {"many blocks, terminal", u"seq 1 3000", "vt100", false, Lines(1, 3000)},
      {"many blocks, no terminal", u"seq 1 3000", "", false, Lines(1, 3000)},
      {"UTF-8", u"printf 'caf\\303\\251'", "", true, "caf\xc3\xa9"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TQbTerminalInfo info;
    info.TerminalType = t.TerminalType;
    shell.SetTerminalInfo(info);
    shell.SetUseUnicode(t.UseUnicode);
    const std::string out = Narrow(shell.ExecuteCommand(t.Command));
    EXPECT_FALSE(shell.GetConnected());
    if (*t.TerminalType)
      EXPECT_EQ(WithoutCarriageReturns(out), t.Expected);
    else
      EXPECT_EQ(out, t.Expected);
    // The shell's channel and the finished ones are gone or going.
    EXPECT_LE(c.Client.Connection()->ChannelCount(), 1u);
  }

  // Non-blocking: the call answers at once, the output is read afterwards.
  shell.SetNonBlocking(true);
  shell.SetTerminalInfo(TQbTerminalInfo{});
  EXPECT_EQ(shell.ExecuteCommand(u"sleep 1; echo later"), WideString());
  EXPECT_TRUE(shell.GetConnected());
  EXPECT_NE(ReadUntil(shell, "later").find("later"), std::string::npos);
  shell.Disconnect();
}

TEST(SshShell, ShellGetsTheTerminalItAsksFor) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  // The quotes keep the echo of a terminal from matching the answer.
  const std::string probe =
      "if [ -t 0 ]; then echo \"R\"\"=$(stty size) $TERM=\"; else echo \"R\"\"=none=\"; fi\n";
  struct TCase {
    const char* TerminalType;
    std::string First;   // the answer to the probe
    std::string Resized; // after the terminal became 100 by 40
  } cases[] = {
      {"vt100", "R=25 80 vt100=", "R=40 100 vt100="},
      {"", "R=none=", "R=none="},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.TerminalType);
    TQbSSHShell shell;
    shell.SetClient(&c.Client);
    shell.SetTimeout(2);
    TQbTerminalInfo info;
    info.TerminalType = t.TerminalType;
    shell.SetTerminalInfo(info);
    // Nothing to resize before the shell opens.
    shell.Resize();
    shell.Connect();
    ASSERT_TRUE(shell.GetConnected());
    shell.WriteString(Utf8ToWide(probe));
    std::string text = ReadUntil(shell, t.First);
    EXPECT_NE(text.find(t.First), std::string::npos) << text;

    info.Cols = 100;
    info.Rows = 40;
    shell.SetTerminalInfo(info);
    shell.WriteString(Utf8ToWide(probe + "exit\n"));
    text = ReadUntil(shell, t.Resized);
    EXPECT_NE(text.find(t.Resized), std::string::npos) << text;
    // The server ends the channel when the shell exits.
    ReadUntil(shell, "\x01never");
    EXPECT_FALSE(shell.GetConnected());
    EXPECT_TRUE(c.Client.GetConnected());
  }
}

// ---- sftp (draft-ietf-secsh-filexfer-02, version 3)

constexpr uint8_t FxpInit = 1, FxpVersion = 2, FxpOpen = 3, FxpClose = 4, FxpWrite = 6, FxpStatus = 101,
                  FxpHandle = 102;

void Put32(TBytes& B, uint32_t V) {
  for (int s = 24; s >= 0; s -= 8) B.push_back(static_cast<uint8_t>(V >> s));
}
void PutString(TBytes& B, const TBytes& S) {
  Put32(B, static_cast<uint32_t>(S.size()));
  B.insert(B.end(), S.begin(), S.end());
}
TBytes BytesOf(const std::string& S) { return TBytes(S.begin(), S.end()); }
uint32_t Get32(const TBytes& B, size_t At) {
  return (uint32_t(B[At]) << 24) | (uint32_t(B[At + 1]) << 16) | (uint32_t(B[At + 2]) << 8) | B[At + 3];
}

// Sends one packet (type and body) and answers the reply's type and body.
std::pair<uint8_t, TBytes> Exchange(TQbSSHSubSystem& Sftp, uint8_t Type, const TBytes& Body) {
  TBytes packet;
  Put32(packet, static_cast<uint32_t>(Body.size() + 1));
  packet.push_back(Type);
  packet.insert(packet.end(), Body.begin(), Body.end());
  EXPECT_EQ(Sftp.WriteBuffer(packet, 0, static_cast<int32_t>(packet.size())), int32_t(packet.size()));
  const TBytes length = ReadExactly(Sftp, 4);
  if (length.size() != 4) return {0, {}};
  const TBytes reply = ReadExactly(Sftp, Get32(length, 0));
  if (reply.empty()) return {0, {}};
  return {reply[0], TBytes(reply.begin() + 1, reply.end())};
}

void ExpectSftpVersion3(TQbSSHSubSystem& Sftp) {
  TBytes body;
  Put32(body, 3);
  const auto [type, reply] = Exchange(Sftp, FxpInit, body);
  ASSERT_EQ(type, FxpVersion);
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(Get32(reply, 0), 3u);
}

void ExpectStatusOk(const std::pair<uint8_t, TBytes>& Reply, uint32_t Id) {
  ASSERT_EQ(Reply.first, FxpStatus);
  ASSERT_GE(Reply.second.size(), 8u);
  EXPECT_EQ(Get32(Reply.second, 0), Id);
  EXPECT_EQ(Get32(Reply.second, 4), 0u);  // SSH_FX_OK
}

TEST(SshSubSystem, SftpWritesAFileThroughTheChannel) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHSubSystem sftp;
  sftp.SetClient(&c.Client);
  sftp.SetTimeout(20);
  sftp.SetSubsystem("sftp");
  sftp.Connect();
  ASSERT_TRUE(sftp.GetConnected());
  EXPECT_EQ(QbErrorOf([&] { sftp.SetSubsystem("other"); }), TQbErrorCode::seClientOpened);
  ExpectSftpVersion3(sftp);

  const std::string path = ::testing::TempDir() + "ombrix-sftp-" + std::to_string(::getpid()) + ".bin";
  std::remove(path.c_str());
  TBytes open;
  Put32(open, 1);
  PutString(open, BytesOf(path));
  Put32(open, 0x02 | 0x08 | 0x10);  // write, create, truncate
  Put32(open, 0);                   // no attributes
  const auto [type, handleReply] = Exchange(sftp, FxpOpen, open);
  ASSERT_EQ(type, FxpHandle);
  ASSERT_GE(handleReply.size(), 8u);
  EXPECT_EQ(Get32(handleReply, 0), 1u);
  const TBytes handle(handleReply.begin() + 8, handleReply.end());

  const TBytes data = test::Pattern(20000, 5);
  TBytes write;
  Put32(write, 2);
  PutString(write, handle);
  Put32(write, 0);
  Put32(write, 0);  // offset 0 (64 bits)
  PutString(write, data);
  ExpectStatusOk(Exchange(sftp, FxpWrite, write), 2);
  TBytes close;
  Put32(close, 3);
  PutString(close, handle);
  ExpectStatusOk(Exchange(sftp, FxpClose, close), 3);

  std::ifstream in(path, std::ios::binary);
  const TBytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(onDisk == data);
  std::remove(path.c_str());
  sftp.Disconnect();
  EXPECT_FALSE(sftp.GetConnected());
}

TEST(SshSubSystem, RefusedSubsystemClosesItsChannel) {
  TSshd server({});
  START_SSHD(server);
  TClientFor c(server);
  TQbSSHSubSystem refused;
  refused.SetClient(&c.Client);
  refused.SetTimeout(20);
  refused.SetSubsystem("no-such-subsystem");
  try {
    refused.Connect();
    ADD_FAILURE() << "a refused subsystem connected";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seOpenChannelError);
    EXPECT_NE(std::string(e.what()).find("no-such-subsystem"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(refused.GetConnected());
  EXPECT_EQ(c.Client.Connection()->ChannelCount(), 0u);

  // The connection stays usable: the same component opens a subsystem the
  // server offers.
  EXPECT_TRUE(c.Client.GetConnected());
  refused.SetSubsystem("sftp");
  refused.Connect();
  ExpectSftpVersion3(refused);
}

}  // namespace
}  // namespace ombrix
