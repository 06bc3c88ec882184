// The MySQL client error texts (codes 2000 to 2047) and EMySqlException, the
// one exception of the built-in protocol: client errors, packets out of order
// (1156) and the error packets of the server.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/NXSysUtils.h"

namespace ombrix {

constexpr int32_t CR_MIN_ERROR = 2000;
constexpr int32_t CR_MAX_ERROR = 2047;

constexpr int32_t CR_UNKNOWN_ERROR = 2000;
constexpr int32_t CR_CONN_HOST_ERROR = 2003;
constexpr int32_t CR_SERVER_GONE_ERROR = 2006;
constexpr int32_t CR_VERSION_ERROR = 2007;
constexpr int32_t CR_OUT_OF_MEMORY = 2008;
constexpr int32_t CR_SERVER_HANDSHAKE_ERR = 2012;
constexpr int32_t CR_SERVER_LOST = 2013;
constexpr int32_t CR_COMMANDS_OUT_OF_SYNC = 2014;
constexpr int32_t CR_NET_PACKET_TOO_LARGE = 2020;
constexpr int32_t CR_SSL_CONNECTION_ERROR = 2026;
constexpr int32_t CR_MALFORMED_PACKET = 2027;
constexpr int32_t CR_NULL_POINTER = 2028;
constexpr int32_t CR_NO_PREPARE_STMT = 2029;
constexpr int32_t CR_WRONG_PROTOCOL = 2046;
constexpr int32_t CR_INVALID_CONN_HANDLE = 2047;
// Server code reported by the client itself for a sequence mismatch.
constexpr int32_t ER_NET_PACKETS_OUT_OF_ORDER = 1156;

// Text of a client error code; empty for codes outside 2000..2047.
AnsiString GetError(int32_t Code);
// The table text formatted with the arguments.
AnsiString GetError(int32_t Code, std::initializer_list<TVarRec> Args);

// A transport's error text on one line, for a diagnostic: its lines joined,
// and a closing "Socket Error Code: 111($6F)" line said in plain words after
// the text ("Cannot connect to server on host 'h': Connection refused (111)").
AnsiString OneLineTransportText(const AnsiString& Text);

class EMySqlException : public Exception {
public:
  EMySqlException() = default;
  // A text alone: code 0, not from the server.
  explicit EMySqlException(const AnsiString& Msg) : Exception(std::string_view(Msg)) {}
  explicit EMySqlException(const char* Msg) : Exception(Msg) {}
  // The table text of Code.
  explicit EMySqlException(int32_t Code);
  EMySqlException(int32_t Code, const AnsiString& Text);
  // The table text formatted with Args, then Text (see BuildMessage).
  EMySqlException(int32_t Code, std::initializer_list<TVarRec> Args, const AnsiString& Text);
  EMySqlException(int32_t Code, const AnsiString& Text, bool ServerError);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  bool ServerError() const noexcept { return FServerError; }
  // The five-character SQLSTATE of a server's error packet (protocol 4.1);
  // empty for client errors and older servers.
  const AnsiString& SqlState() const noexcept { return FSqlState; }
  void SetSqlState(const AnsiString& State) { FSqlState = State; }
  // The message as the bytes the server sent (in the session's character
  // set); the client's own messages as UTF-8.
  AnsiString MessageBytes() const { return FServerError ? FMessageBytes : AnsiString(what()); }

  const char* ClassName() const noexcept override { return "EMySqlException"; }
  Exception* Clone() const override { return new EMySqlException(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  // The message rule: the table text (formatted when arguments are given);
  // a non-empty Text replaces it for 2003 or an empty table text, otherwise
  // follows it after CR LF.
  static AnsiString BuildMessage(int32_t Code, std::initializer_list<TVarRec> Args,
                                 const AnsiString& Text);

private:
  int32_t FErrorCode = 0;
  bool FServerError = false;
  AnsiString FSqlState;
  AnsiString FMessageBytes;
};

}  // namespace ombrix
