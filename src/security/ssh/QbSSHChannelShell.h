// Session-channel components of the SSH client: TQbSSHShell runs an
// interactive shell (or, with ExecuteCommand, one command) on the server,
// with a pseudo-terminal when the terminal information names a type;
// TQbSSHSubSystem starts a named subsystem ("sftp"). TQbSSHSubSystemProcessor
// is the worker a subsystem handler drives.
#pragma once

#include <cstdint>

#include "security/ssh/QbSSHChannel.h"

namespace ombrix {

class TQbSSHShell : public TQbSSHCustomChannel {
public:
  TQbSSHShell() = default;
  ~TQbSSHShell() override;

  // ExecuteCommand returns at once (empty) and the output is read through
  // the reading operations.
  bool NonBlocking() const { return FNonBlocking; }
  void SetNonBlocking(bool Value) { FNonBlocking = Value; }
  const TQbTerminalInfo& TerminalInfo() const { return FTerminalInfo; }
  // Copies the information; an open shell's terminal takes the new size.
  void SetTerminalInfo(const TQbTerminalInfo& Value);
  // Tells an open shell's terminal the current size (nothing when closed).
  void Resize();

  bool GetConnected() override;
  // Runs Command on a fresh session channel (the open one is closed first).
  // Blocking: waits for the channel's end and answers all of the output,
  // decoded (UTF-8 with UseUnicode). Non-blocking: answers empty text.
  WideString ExecuteCommand(const WideString& Command);

protected:
  void DoConnect() override;
  void DoDisconnect() override;

private:
  void SendTerminalInfo();

  bool FNonBlocking = false;
  bool FExecuting = false;
  bool FTerminalSent = false;  // the open channel has a pseudo-terminal
  TQbTerminalInfo FTerminalInfo;
};

class TQbSSHSubSystem : public TQbSSHCustomChannel {
public:
  TQbSSHSubSystem() = default;
  ~TQbSSHSubSystem() override;

  const AnsiString& Subsystem() const { return FSubsystem; }
  // Raises seClientOpened while connected.
  void SetSubsystem(const AnsiString& Value);

  bool GetConnected() override;

protected:
  // Opens a session channel and asks for the subsystem; a refusal (or no
  // answer within the time-out) closes the channel and raises
  // seOpenChannelError (seConnectionTimeout).
  void DoConnect() override;
  void DoDisconnect() override;

private:
  AnsiString FSubsystem;
};

// The worker behind a subsystem: reads requests from its channel component
// and answers them.
class TQbSSHSubSystemProcessor {
public:
  explicit TQbSSHSubSystemProcessor(TQbSSHCustomChannel* Channel) : FChannel(Channel) {}
  virtual ~TQbSSHSubSystemProcessor() = default;
  TQbSSHSubSystemProcessor(const TQbSSHSubSystemProcessor&) = delete;
  TQbSSHSubSystemProcessor& operator=(const TQbSSHSubSystemProcessor&) = delete;

  virtual void Init() = 0;
  virtual void ProcessRequest() = 0;
  virtual void Close() = 0;

  TQbSSHCustomChannel* Channel() const { return FChannel; }

private:
  TQbSSHCustomChannel* FChannel;  // not owned
};

}  // namespace ombrix
