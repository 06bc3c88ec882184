/*
 * Runs a shell, one command or a named subsystem on a session channel of its own. DoConnect opens
 * the channel and then sends the request that gives it its purpose; DoDisconnect closes it again.
 * ExecuteCommand reuses the shell's DoConnect but holds back the shell request, sends its command
 * instead and, when blocking, collects the output until the channel ends.
 */
#include "security/ssh/QbSSHChannelShell.h"

#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Channel.h"

namespace ombrix {

// ---------------------------------------------------------------------------
// TQbSSHShell

TQbSSHShell::~TQbSSHShell() {
  FDestroying = true;
  // An exception that left a destructor would end the program, so a failing disconnect is
  // swallowed.
  try {
    DoDisconnect();
  } catch (...) {
  }
}

bool TQbSSHShell::GetConnected() { return ProtocolChannelOpen(); }

void TQbSSHShell::SetTerminalInfo(const TQbTerminalInfo& Value) {
  if (&Value == &FTerminalInfo) return;
  FTerminalInfo = Value;
  // A server allows one terminal per channel (OpenSSH ends the whole
  // connection on a second request): the open one only changes its size.
  Resize();
}

void TQbSSHShell::Resize() {
  if (!FTerminalSent || !GetConnected()) return;
  FChannel->SendWindowChangeReq(FTerminalInfo);
}

void TQbSSHShell::SendTerminalInfo() {
  // Without a terminal type no pseudo-terminal is requested, and FTerminalSent stays false so that
  // Resize sends nothing.
  if (FTerminalInfo.TerminalType.empty()) return;
  FChannel->SendTerminalReq(FTerminalInfo);
  FTerminalSent = true;
}

void TQbSSHShell::DoConnect() {
  TQbSSHCustomChannel::DoConnect();
  FTerminalSent = false;
  OpenChannel(WideString(), -1);
  SendTerminalInfo();
  // A session channel takes just one of shell, exec or subsystem, so a pending command leaves the
  // shell request out.
  if (!FExecuting) FChannel->SendShell();
}

void TQbSSHShell::DoDisconnect() {
  CloseProtocolChannel();
  FTerminalSent = false;
}

WideString TQbSSHShell::ExecuteCommand(const WideString& Command) {
  SetConnected(false);
  FExecuting = true;
  try {
    DoConnect();
  } catch (...) {
    FExecuting = false;
    throw;
  }
  FExecuting = false;
  FChannel->SendExec(Command);
  if (FNonBlocking) return WideString();

  // The wait for more output ends with the channel; what is still buffered
  // then is read before the end.
  TBytes block(1024);
  TBytes output;
  while (ProtocolChannelOpen() || (FChannel && FChannel->GetDataLength() > 0)) {
    const int32_t n = ReadAllData(block);
    // A read that gives zero or less adds nothing; the loop condition decides about the end.
    output.insert(output.end(), block.begin(), block.begin() + (n > 0 ? n : 0));
  }
  // Decoded in one piece: a multi-byte character split between two 1024-byte blocks would be
  // damaged if each block were decoded alone.
  return DecodeBytes(output, 0, static_cast<int32_t>(output.size()));
}

// ---------------------------------------------------------------------------
// TQbSSHSubSystem

TQbSSHSubSystem::~TQbSSHSubSystem() {
  FDestroying = true;
  try {
    DoDisconnect();
  } catch (...) {
  }
}

bool TQbSSHSubSystem::GetConnected() { return ProtocolChannelOpen(); }

void TQbSSHSubSystem::SetSubsystem(const AnsiString& Value) {
  if (Value == FSubsystem) return;
  CheckInactive();
  FSubsystem = Value;
}

void TQbSSHSubSystem::DoConnect() {
  TQbSSHCustomChannel::DoConnect();
  OpenChannel(WideString(), -1);
  // Taken before the request goes out, so that an answer arriving before the wait starts still
  // counts.
  const uint32_t before = FChannel->RepliesReceived();
  FChannel->SendSubsystem(FSubsystem);
  const TSsh2Channel::TRequestReply reply = FChannel->WaitForReply(before, WaitTime());
  if (reply == TSsh2Channel::TRequestReply::rrSuccess) return;
  // Read before the close below, after which the channel would look ended in each case.
  const bool ended = !ProtocolChannelOpen();
  // A refusal has closed the channel already; a missing answer closes it.
  CloseProtocolChannel();
  if (reply == TSsh2Channel::TRequestReply::rrFailure)
    throw EQbError::CreateFmt("The server refused the subsystem \"%s\"", {std::string_view(FSubsystem)},
                              TQbErrorCode::seOpenChannelError);
  RaiseQbError(ended ? TQbErrorCode::seConnectionClosed : TQbErrorCode::seConnectionTimeout);
}

void TQbSSHSubSystem::DoDisconnect() { CloseProtocolChannel(); }

}  // namespace ombrix
