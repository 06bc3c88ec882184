// The abstract provider connection: options by property id, the spare
// internal command and record set, error dispatch with reconnects.
#include "conversion/NXDataTypeMap.h"
#include "transport/NXVio.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/NXFunctionsTime.h"

namespace ombrix {

// The four option objects are created here and never replaced in the code below, so SetProp,
// GetProp and Assign dereference them without a null check.
TNXConnection::TNXConnection()
    : FHttpOptions(std::make_unique<THttpOptions>()),
      FProxyOptions(std::make_unique<TProxyOptions>()),
      FSSHOptions(std::make_unique<TSSHOptions>()),
      FSSLOptions(std::make_unique<TSSLOptions>()) {}

TNXConnection::~TNXConnection() {
  // A provider disconnects in its own destructor (this level cannot call
  // its overrides any more); what is left is freed here.
  FSpareRecordSet.reset();
  FSpareCommand.reset();
  // The transaction was given a raw pointer to this connection in GetInternalTransaction, so it
  // has to drop that pointer before the connection is gone.
  if (FInternalTransaction) FInternalTransaction->RemoveConnection(this);
}

// Created on first use from the provider's transaction class and then kept. The caller gets a
// plain pointer to an object the connection holds and must not delete it.
TNXTransaction* TNXConnection::GetInternalTransaction() {
  if (!FInternalTransaction) {
    FInternalTransaction = GetTransactionClass()->Create();
    FInternalTransaction->AddConnection(this);
  }
  return FInternalTransaction.get();
}

// The command class supplies both the factory and the parser class it needs, so a provider that
// changes its command class changes the SQL rules along with it. Each call builds a new object
// owned by the caller; GetSQLInfo keeps one for reuse.
std::unique_ptr<TSQLInfo> TNXConnection::CreateSQLInfo() {
  const TNXCommandClass* cls = GetCommandClass();
  return cls->CreateSQLInfo(cls->GetParserClass());
}

TSQLInfo* TNXConnection::GetSQLInfo() {
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

const TNXMapRulesClass* TNXConnection::GetMapRulesClass() {
  return GetCommandClass()->GetMapRulesClass();
}

// Builds a fresh rule set that belongs to the caller. GetDataTypeMap calls this once and
// afterwards returns the same kept object, so changes made through that pointer are seen by its
// later callers.
std::unique_ptr<TNXMapRules> TNXConnection::CreateDataTypeMap() {
  return GetMapRulesClass()->Create();
}

TNXMapRules* TNXConnection::GetDataTypeMap() {
  if (!FDataTypeMap) FDataTypeMap = CreateDataTypeMap();
  return FDataTypeMap.get();
}

const TNXLoaderClass* TNXConnection::GetLoaderClass() { NXAccessAbstractError(); }
const TNXMetaDataClass* TNXConnection::GetMetaDataClass() { NXAccessAbstractError(); }
void TNXConnection::Ping() { NXAccessAbstractError(); }
void TNXConnection::AssignConnect(TNXConnection*) { NXAccessAbstractError(); }
bool TNXConnection::CheckIsValid() { NXAccessAbstractError(); }
AnsiString TNXConnection::GetServerVersion() { NXAccessAbstractError(); }
AnsiString TNXConnection::GetServerVersionFull() { NXAccessAbstractError(); }
AnsiString TNXConnection::GetClientVersion() { NXAccessAbstractError(); }

// Unlike the abstract methods above, this one is optional for a provider. Without an override, any
// object type is refused with SOperationNotSupported.
TSharedObject* TNXConnection::CreateObject(uint16_t, TNXTransaction*) {
  throw Exception(SOperationNotSupported);
}

// CreateRecordSet applies these defaults once, to a new record set. A spare handed out again by
// GetRecordSet does not pass through here, so a property changed by its last user is not put back
// by this method.
void TNXConnection::InitRecordSetProp(TNXRecordSet* recordSet) {
  recordSet->SetProp(prInRecordValues, Variant(false));
  recordSet->SetProp(prKeepLongStrings, Variant(true));
  recordSet->SetProp(prFetchAll, Variant(true));
}

std::unique_ptr<TNXCommand> TNXConnection::CreateCommand() {
  auto command = GetInternalCommandClass()->Create();
  command->SetConnection(this);
  command->SetComponent(FComponent);
  // Runs last, so the command already has its connection and component when its properties are
  // set.
  InitCommandProp(command.get());
  return command;
}

std::unique_ptr<TNXRecordSet> TNXConnection::CreateRecordSet() {
  auto recordSet = GetRecordSetClass()->Create();
  recordSet->SetConnection(this);
  InitRecordSetProp(recordSet.get());
  return recordSet;
}

// Takes the spare command out of its slot, or creates a new one if the slot is empty or
// CheckCommand rejects the spare. The caller owns the result and gives it back through
// ReleaseCommand.
std::unique_ptr<TNXCommand> TNXConnection::GetCommand() {
  std::unique_ptr<TNXCommand> spare;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Moving the pointer out under the lock empties the slot in the same step, so two threads
    // can't get the same command. The check and the creation then run without the lock held.
    spare = std::move(FSpareCommand);
  }
  if (spare && CheckCommand(spare.get())) return spare;
  spare.reset();
  return CreateCommand();
}

// Keeps the command as the spare if the slot is free and destroys it otherwise. The caller's
// pointer is null afterwards in both cases, and a null pointer on entry is accepted.
void TNXConnection::ReleaseCommand(std::unique_ptr<TNXCommand>& command) {
  if (!command) return;
  // Declared outside the locked block so that a command that finds the slot taken is destroyed
  // after the lock is released. Its destructor then can't hold up, or deadlock with, another user
  // of FLock.
  std::unique_ptr<TNXCommand> surplus;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FSpareCommand)
      surplus = std::move(command);
    else
      FSpareCommand = std::move(command);
  }
  command.reset();
}

// The answer holds only for the moment of the call: another thread may take or fill the slot as
// soon as the lock is released.
bool TNXConnection::HasSpareCommand() {
  std::lock_guard<std::mutex> guard(FLock);
  return FSpareCommand != nullptr;
}

bool TNXConnection::HasSpareRecordSet() {
  std::lock_guard<std::mutex> guard(FLock);
  return FSpareRecordSet != nullptr;
}

// Runs a statement on the internal command. The command goes back to the spare slot on failure
// too, and the error is passed on; GetCommand checks it with CheckCommand before it is used again.
void TNXConnection::ExecuteSQL(const AnsiString& sql) {
  auto command = GetCommand();
  try {
    command->SetSQL(sql);
    command->Execute();
  } catch (...) {
    ReleaseCommand(command);
    throw;
  }
  ReleaseCommand(command);
}

// Works as GetCommand does, with CheckRecordSet deciding whether the spare can still be used. A
// rejected spare is destroyed before its replacement is created.
std::unique_ptr<TNXRecordSet> TNXConnection::GetRecordSet() {
  std::unique_ptr<TNXRecordSet> spare;
  {
    std::lock_guard<std::mutex> guard(FLock);
    spare = std::move(FSpareRecordSet);
  }
  if (spare && CheckRecordSet(spare.get())) return spare;
  spare.reset();
  return CreateRecordSet();
}

// Closes the record set before it may become the spare, so the slot never receives one whose Close
// failed.
void TNXConnection::ReleaseRecordSet(std::unique_ptr<TNXRecordSet>& recordSet) {
  if (!recordSet) return;
  try {
    recordSet->Close();
  } catch (...) {
    // A record set that fails to close is in an unknown state, so it is destroyed rather than
    // kept, and the caller sees the error.
    recordSet.reset();
    throw;
  }
  std::unique_ptr<TNXRecordSet> surplus;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FSpareRecordSet)
      surplus = std::move(recordSet);
    else
      FSpareRecordSet = std::move(recordSet);
  }
  recordSet.reset();
}

// Opens a query on an internal record set. A null result means that the query ran but gave no
// rows, while a failure arrives as an exception. A non-null result belongs to the caller, who can
// return it through ReleaseRecordSet.
std::unique_ptr<TNXRecordSet> TNXConnection::OpenRecordSet(const AnsiString& sql) {
  auto recordSet = GetRecordSet();
  try {
    recordSet->SetSQL(sql);
    recordSet->Open();
  } catch (...) {
    // Here the record set is destroyed, not put back as the spare as ExecuteSQL does with its
    // command after an error.
    recordSet.reset();
    throw;
  }
  if (recordSet->IsEmpty()) {
    // The caller gets nothing to release in the empty case, so the record set is closed and
    // returned here.
    ReleaseRecordSet(recordSet);
    return nullptr;
  }
  return recordSet;
}

// Does not compare the value with the current state first; each assignment leads to a Connect or
// Disconnect call.
void TNXConnection::SetConnected(bool value) {
  if (value)
    Connect(AnsiString());
  else
    Disconnect();
}

// Records the state of a fresh link and ignores the connect string at this level. FLinkLostReason
// keeps its old text, which does no harm to CheckLinkAlive because that method reads it only while
// FLinkLost is set.
void TNXConnection::Connect(const AnsiString&) {
  FConnectTickCount = GetTickCount64();
  FIsValid = true;
  FLinkLost = false;
}

void TNXConnection::SetLinkLost(const WideString& reason) {
  {
    std::lock_guard<std::mutex> guard(FLinkLostLock);
    FLinkLostReason = reason;
  }
  FIsValid = false;
  // Set after the reason has been stored, so a thread that sees the flag in CheckLinkAlive also
  // finds the reason that belongs to it.
  FLinkLost = true;
}

WideString TNXConnection::GetLinkLostReason() const {
  std::lock_guard<std::mutex> guard(FLinkLostLock);
  return FLinkLostReason;
}

// Turns a loss noted earlier by SetLinkLost into an exception on the thread that next wants to use
// the link.
void TNXConnection::CheckLinkAlive() const {
  if (FLinkLost.load()) throw ENXLinkFailure(0, GetLinkLostReason());
}

// Reports an error to OnError and, if the hook asks for it, reconnects in a loop. The hook is
// called again after each failed attempt with a higher attempt number. Without a hook, reconnect
// stays false in the first round and the loop ends there.
void TNXConnection::DoError(const Exception& e, bool& fail) {
  // An error raised while a hook, Disconnect or Connect is running comes back to this method; the
  // flag stops it from starting a second round inside the first.
  if (FInProcessError) return;
  int32_t attempt = 0;
  for (;;) {
    // The proposed answer is no for the original error and yes after a failed attempt. From then
    // on the hook has to set reconnect to false to stop the loop.
    bool reconnect = attempt > 0;
    bool reexecute = false;
    TConnLostCause cause = TConnLostCause::clUnknown;
    if (OnError) {
      FInProcessError = true;
      try {
        OnError(e, fail, reconnect, reexecute, attempt, cause);
      } catch (...) {
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }
    if (reconnect) {
      FReconnected = false;
      FInProcessError = true;
      // The old link is closed once, before the first attempt. Later rounds go straight to
      // Connect.
      if (attempt == 0) {
        try {
          Variant oldTimeout;
          GetProp(prConnectionTimeout, oldTimeout);
          // The timeout is cut to 1 while the broken link is closed, so that Disconnect doesn't
          // wait long on it, and then restored on both the normal and the error path. At this
          // level the property is not stored, so this matters for providers that override it.
          SetProp(prConnectionTimeout, Variant(1));
          try {
            Disconnect();
          } catch (...) {
            SetProp(prConnectionTimeout, oldTimeout);
            throw;
          }
          SetProp(prConnectionTimeout, oldTimeout);
        } catch (...) {
          // A connection that cannot even be closed is reopened all the same.
        }
      }
      try {
        Connect(AnsiString());
        if (OnReconnectSuccess) OnReconnectSuccess();
        // Set after OnReconnectSuccess has returned, so an exception from that handler counts as a
        // failed attempt and leads to another round.
        FReconnected = true;
      } catch (...) {
        // The hook is asked again whether to try once more.
      }
      FInProcessError = false;
      // EFailOver tells the code further up to run the operation again. It leaves this method, so
      // FInProcessError has to be cleared first, or later errors would be ignored.
      if (FReconnected && reexecute) throw EFailOver(cause);
      ++attempt;
    } else if (attempt > 0 && !FReconnected && OnReconnectError) {
      FInProcessError = true;
      // The handler runs with FConnected true, and the flag is false again afterwards even if the
      // handler throws, since its exceptions are swallowed.
      FConnected = true;
      try {
        OnReconnectError();
      } catch (...) {
      }
      FInProcessError = false;
      FConnected = false;
    }
    // Another round follows only when a reconnect was wanted and did not succeed.
    if (!reconnect || FReconnected) break;
  }
}

// Copies settings, not the link or its state. The option values go into this connection's own
// objects, so the two connections share none of them, while OnError is copied and then reports to
// the same handler.
void TNXConnection::Assign(TNXConnection* source) {
  FServer = source->FServer;
  FUsername = source->FUsername;
  FPassword = source->FPassword;
  FSpare27 = source->FSpare27;
  FSpare28 = source->FSpare28;
  FSpare47 = source->FSpare47;
  FSpare98 = source->FSpare98;
  OnError = source->OnError;
  FHttpOptions->Assign(*source->FHttpOptions);
  FProxyOptions->Assign(*source->FProxyOptions);
  FSSLOptions->Assign(*source->FSSLOptions);
  FSSHOptions->Assign(*source->FSSHOptions);
}

// Sets one option by its id. A provider override can handle its own ids and pass the others on to
// this level; an id unknown here goes to NXAccessUnknownProp.
bool TNXConnection::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prUsername: SetUsername(value.AsWideString()); return true;
    case prPassword: SetPassword(value.AsWideString()); return true;
    case prServer: SetServer(value.AsWideString()); return true;
    // Accepted without being stored, as are prDatabase and prPort below, so generic code can set
    // them on any provider. GetProp answers 0 for the timeout at this level.
    case prConnectionTimeout: return true;
    case prSpare5: FSpare5 = value.AsBoolean(); return true;
    case prConvertEOL: FConvertEOL = value.AsBoolean(); return true;
    case prSpare19: FSpare19 = value.AsBoolean(); return true;
    case prIsolationLevel: {
      // Only the low byte counts: 257 becomes 1. The value is not checked against the enum's
      // members here.
      const uint8_t level = static_cast<uint8_t>(value.AsInteger() & 0xFF);
      SetIsolationLevel(static_cast<TNXIsolationLevel>(level));
      return true;
    }
    case prDatabase:
    case prPort: return true;
    case prSpare27: FSpare27 = value.AsBoolean(); return true;
    case prSpare28: FSpare28 = value.AsBoolean(); return true;
    case prDefaultSortType: FDefaultSortType = value.AsInteger(); return true;
    case prSpare47: FSpare47 = value.AsBoolean(); return true;
    case prUseHttp: FHttpOptions->Enabled = value.AsBoolean(); return true;
    case prHttpUrl: FHttpOptions->Url = value.AsWideString(); return true;
    case prHttpUsername: FHttpOptions->Username = value.AsWideString(); return true;
    case prHttpPassword: FHttpOptions->Password = value.AsWideString(); return true;
    case prHttpTrustServerCertificate:
      FHttpOptions->TrustServerCertificate = value.AsBoolean();
      return true;
    case prProxyHostname: FProxyOptions->Hostname = value.AsWideString(); return true;
    case prProxyPort: FProxyOptions->Port = value.AsInteger(); return true;
    case prProxyUsername: FProxyOptions->Username = value.AsWideString(); return true;
    case prProxyPassword: FProxyOptions->Password = value.AsWideString(); return true;
    case prProxySocksVersion: {
      FProxyOptions->SocksVersion = static_cast<TNXSocksVersion>(value.AsInteger() & 0xFF);
      return true;
    }
    case prProxyResolveDNS: FProxyOptions->ResolveDNS = value.AsBoolean(); return true;
    case prUseSSL: FSSLOptions->Enabled = value.AsBoolean(); return true;
    case prSSLCA: FSSLOptions->CA = value.AsWideString(); return true;
    case prSSLCert: FSSLOptions->Cert = value.AsWideString(); return true;
    case prSSLKey: FSSLOptions->Key = value.AsWideString(); return true;
    case prSSLCipher: FSSLOptions->Cipher = value.AsWideString(); return true;
    case prSSLIgnoreServerCertificateValidity:
      FSSLOptions->IgnoreServerCertificateValidity = value.AsBoolean();
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      FSSLOptions->IgnoreServerCertificateConstraints = value.AsBoolean();
      return true;
    case prSSLTrustServerCertificate:
      FSSLOptions->TrustServerCertificate = value.AsBoolean();
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      FSSLOptions->IgnoreServerCertificateInsecurity = value.AsBoolean();
      return true;
    case prUseSSH: FSSHOptions->Enabled = value.AsBoolean(); return true;
    case prSSHHostname: FSSHOptions->Hostname = value.AsWideString(); return true;
    case prSSHPort: FSSHOptions->Port = value.AsInteger(); return true;
    case prSSHUsername: FSSHOptions->Username = value.AsWideString(); return true;
    case prSSHPassword: FSSHOptions->Password = value.AsWideString(); return true;
    case prSSHClientKey: FSSHOptions->ClientKey = value.AsWideString(); return true;
    case prSSHServerKey: FSSHOptions->ServerKey = value.AsWideString(); return true;
    case prSSHStoragePath: FSSHOptions->Path = value.AsWideString(); return true;
    case prSSHClientKeyPassword: FSSHOptions->ClientKeyPassword = value.AsWideString(); return true;
    // Narrowed to one byte, so 300 is stored as 44.
    case prSpare98: FSpare98 = static_cast<uint8_t>(value.AsInteger()); return true;
    default: NXAccessUnknownProp(id);
  }
}

// Reads one option by its id. The ids are not the same set as in SetProp: prMaxStringSize and
// prLastInsertId can only be read, while prConvertEOL, prDatabase, prPort and some others can be
// set at this level but not read.
bool TNXConnection::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prUsername: value = Variant(FUsername); return true;
    case prPassword: value = Variant(FPassword); return true;
    case prServer: value = Variant(FServer); return true;
    case prConnectionTimeout: value = Variant(0); return true;
    case prSpare5: value = Variant(FSpare5); return true;
    case prIsolationLevel: value = Variant(static_cast<int32_t>(FIsolationLevel)); return true;
    case prMaxStringSize: value = Variant(0); return true;
    case prLastInsertId: value = Variant(0); return true;
    case prSpare47: value = Variant(FSpare47); return true;
    case prUseHttp: value = Variant(FHttpOptions->Enabled); return true;
    case prHttpUrl: value = Variant(FHttpOptions->Url); return true;
    case prHttpUsername: value = Variant(FHttpOptions->Username); return true;
    case prHttpPassword: value = Variant(FHttpOptions->Password); return true;
    case prHttpTrustServerCertificate:
      value = Variant(FHttpOptions->TrustServerCertificate);
      return true;
    case prProxyHostname: value = Variant(FProxyOptions->Hostname); return true;
    case prProxyPort: value = Variant(FProxyOptions->Port); return true;
    case prProxyUsername: value = Variant(FProxyOptions->Username); return true;
    case prProxyPassword: value = Variant(FProxyOptions->Password); return true;
    case prProxySocksVersion:
      value = Variant(static_cast<int32_t>(FProxyOptions->SocksVersion));
      return true;
    case prProxyResolveDNS: value = Variant(FProxyOptions->ResolveDNS); return true;
    case prUseSSL: value = Variant(FSSLOptions->Enabled); return true;
    case prSSLCA: value = Variant(FSSLOptions->CA); return true;
    case prSSLCert: value = Variant(FSSLOptions->Cert); return true;
    case prSSLKey: value = Variant(FSSLOptions->Key); return true;
    case prSSLCipher: value = Variant(FSSLOptions->Cipher); return true;
    case prSSLIgnoreServerCertificateValidity:
      value = Variant(FSSLOptions->IgnoreServerCertificateValidity);
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      value = Variant(FSSLOptions->IgnoreServerCertificateConstraints);
      return true;
    case prSSLTrustServerCertificate:
      value = Variant(FSSLOptions->TrustServerCertificate);
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      value = Variant(FSSLOptions->IgnoreServerCertificateInsecurity);
      return true;
    case prUseSSH: value = Variant(FSSHOptions->Enabled); return true;
    case prSSHHostname: value = Variant(FSSHOptions->Hostname); return true;
    case prSSHPort: value = Variant(FSSHOptions->Port); return true;
    case prSSHUsername: value = Variant(FSSHOptions->Username); return true;
    case prSSHPassword: value = Variant(FSSHOptions->Password); return true;
    case prSSHClientKey: value = Variant(FSSHOptions->ClientKey); return true;
    case prSSHServerKey: value = Variant(FSSHOptions->ServerKey); return true;
    case prSSHStoragePath: value = Variant(FSSHOptions->Path); return true;
    case prSSHClientKeyPassword: value = Variant(FSSHOptions->ClientKeyPassword); return true;
    case prSpare98: value = Variant(static_cast<int32_t>(FSpare98)); return true;
    default: NXAccessUnknownProp(id);
  }
}

// Returns the next name from a list separated by semicolons and moves pos, which counts from 1,
// past it. For "id; name" and pos 1 it returns "id" and sets pos to 4; the next call returns
// "name" and sets pos to 9. Callers go on while pos is within the length, and pos must be at least
// 1.
AnsiString ExtractFieldName(const AnsiString& fields, int32_t& pos) {
  const int32_t len = static_cast<int32_t>(fields.size());
  int32_t i = pos;
  while (i <= len && fields[static_cast<size_t>(i - 1)] != ';') ++i;
  AnsiString name = fields.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(i - pos));
  // Stopping at a semicolon steps over it; running off the end gives length + 1. For "id;" both
  // lead to 4, so a trailing semicolon adds no empty name at the end.
  pos = i <= len ? i + 1 : len + 1;
  const auto first = name.find_first_not_of(" \t\r\n");
  // A part made up of blanks gives an empty name, but pos has already moved on, so a caller's loop
  // still advances.
  if (first == AnsiString::npos) return AnsiString();
  const auto last = name.find_last_not_of(" \t\r\n");
  return name.substr(first, last - first + 1);
}

}  // namespace ombrix
