// The client-library facade over an embedded-server library
// ("libmariadbd.so.19" unless MySQLClientLibrary names another file): the
// database server runs inside the process. The server starts once, with the
// connection's parameters, when the library is loaded; every connection
// handle counts, and when the last one closes the server is stopped and the
// library unloaded (in a loaded library such as the driver, or when
// UnloadEmbLibraryOnDisconnect is set). The count, the parameters and the
// server's state are kept under one lock.
#pragma once

#include <vector>

#include "mysql/client/MySqlApiClient.h"

namespace ombrix {

inline constexpr const char* STwoEmbServer =
    "Cannot run second Embedded server instance for single data folder. Please see details in "
    "Tarvel help or MySQL Reference manual";
inline constexpr const char* SEServInitErr = "A call to an mysql_server_init failed";

class TMySQLAPIEmbedded : public TMySQLAPIClient {
public:
  TMySQLAPIEmbedded() = default;
  ~TMySQLAPIEmbedded() override;

  // The server's parameters (one option per line), for the next load.
  void SetParams(const std::vector<AnsiString>& params);
  // SetParams and CheckMySQLLib in one step, so that connections made on
  // other threads meanwhile cannot exchange the parameters in between.
  void CheckMySQLLib(const std::vector<AnsiString>& params);
  using TMySQLAPIClient::CheckMySQLLib;

  MYSQL mysql_init(MYSQL conn) override;
  void mysql_close(MYSQL conn) override;
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
  [[noreturn]] void NotLinked(const char* function) override;

  // Connections registered on the loaded library, and whether its server
  // runs (for tests and diagnostics).
  int32_t ConnectionCount();
  bool ServerStarted();

protected:
  AnsiString DefaultLibraryName() const override;
  AnsiString FallbackLibraryName() const override;

private:
  void StopAndUnloadLocked();

  std::vector<AnsiString> FParams;
  AnsiString FRunningParams;
  bool FServerStarted = false;
  int32_t FCount = 0;
};

// The process-wide instance.
TMySQLAPIEmbedded& MyAPIEmbedded();

// Also stop and unload the embedded server after the last connection in a
// program that is not itself a loaded library (default False).
bool& UnloadEmbLibraryOnDisconnect();

}  // namespace ombrix
