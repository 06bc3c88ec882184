/*
 * Turns client error codes into texts and builds the messages that EMySqlException carries. The
 * constructors that take a text pass through BuildMessage, which looks up the table text with
 * GetError, fills in arguments and joins the caller's text to it. A code outside the table has an
 * empty table text, so a server's error packet shows the server's own words. OneLineTransportText
 * stands apart and flattens a transport's several lines for use in such a message.
 */
#include "mysql/client/MySqlErrors.h"

#include <array>
#include <string_view>

namespace ombrix {

namespace {

// The position is the code minus 2000, so the order is fixed: 2013 is entry 13, "Lost connection
// to MySQL server during query". Too many entries do not compile, but a missing one would shift
// the texts after it and leave the last one empty without a warning.
constexpr std::array<std::string_view, CR_MAX_ERROR - CR_MIN_ERROR + 1> CLIENTERRORS = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %s  pipe: %s (%s)",
    "Can't open named pipe to host: %s  pipe: %s (%s)",
    "Can't set state of named pipe to host: %s  pipe: %s (%s)",
    "Can't initialize character set %s (path: %s)",
    "Got packet bigger than 'max_allowed_packet'",
    "Embedded server",
    "Error on SHOW SLAVE STATUS:",
    "Error on SHOW SLAVE HOSTS:",
    "Error connecting to slave:",
    "Error connecting to master:",
    "SSL connection error",
    "Malformed packet",
    "Invalid use of null pointer",
    "Statement not prepared",
    "Not all parameters data supplied",
    "Data truncated",
    "No parameters exists in the statement",
    "Invalid parameter number",
    "Can't send long data for non string or binary data types (parameter: %s)",
    "Using unsupported buffer type: %s  (parameter: %s)",
    "Shared memory (%s)",
    "Can't open shared memory. Request event don't create  (%s)",
    "Can't open shared memory. Answer event don't create  (%s)",
    "Can't open shared memory. File mapping don't create  (%s)",
    "Can't open shared memory. Map of memory don't create  (%s)",
    "Can't open shared memory. File mapping don't create for client (%s)",
    "Can't open shared memory. Map of memory don't create for client (%s)",
    "Can't open shared memory. %s event don't create for client (%s)",
    "Can't open shared memory. Server abandoned and did not send the answer event (%s)",
    "Can't open shared memory. Can't send the request event to server (%s)",
    "Wrong or unknown protocol",
    "Invalid connection handle",
};

}  // namespace

// Placeholders such as %s are returned unfilled; the overload with arguments replaces them.
AnsiString GetError(int32_t Code) {
  if (Code < CR_MIN_ERROR || Code > CR_MAX_ERROR) return AnsiString();
  return AnsiString(CLIENTERRORS[static_cast<size_t>(Code - CR_MIN_ERROR)]);
}

AnsiString GetError(int32_t Code, std::initializer_list<TVarRec> Args) {
  return Format(GetError(Code), Args);
}

// Gathers the lines before the code line in out, the number in code and later lines in tail, then
// joins them. "Boom.\r\nSocket Error Code: 111($6F)\r\nh:3306" becomes "Boom (111); h:3306". A
// code line alone becomes "Socket error (111)", and an empty text stays empty.
AnsiString OneLineTransportText(const AnsiString& Text) {
  AnsiString out;
  AnsiString code;
  // Lines after the code line (the host and port tried) follow the code.
  AnsiString tail;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == AnsiString::npos) end = Text.size();
    std::string_view line(Text.data() + start, end - start);
    // For the last line end is the text's size, so start moves one past it and the loop ends.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) continue;
    if (line.rfind("Socket Error Code", 0) == 0) {
      // "Socket Error Code: 111($6F)" or "Socket Error Code = 111($6F)"
      size_t at = line.find_first_of(":=");
      if (at == std::string_view::npos) continue;
      ++at;
      while (at < line.size() && line[at] == ' ') ++at;
      size_t digits = at;
      if (digits < line.size() && line[digits] == '-') ++digits;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      // Only the number is taken, so "111($6F)" gives "111"; without a digit an earlier code stays
      // as it was.
      if (digits > at) code = AnsiString(line.substr(at, digits - at));
      continue;
    }
    AnsiString& to = code.empty() ? out : tail;
    // A part ending in a colon introduces the next line and gets a blank; other parts are
    // separated by "; ".
    if (!to.empty()) to += to.back() == ':' ? " " : "; ";
    to += line;
  }
  if (!code.empty()) {
    // The full stop goes because the code in brackets now ends the sentence.
    if (!out.empty() && out.back() == '.') out.pop_back();
    out += (out.empty() ? "Socket error (" : " (") + code + ")";
  }
  if (!tail.empty()) out += (out.empty() ? "" : "; ") + tail;
  return out;
}

AnsiString EMySqlException::BuildMessage(int32_t Code, std::initializer_list<TVarRec> Args,
                                         const AnsiString& Text) {
  AnsiString m = GetError(Code);
  // Formatted only when there are arguments; otherwise the placeholders of the table text remain
  // in the message.
  if (Args.size() > 0) m = Format(m, Args);
  if (!Text.empty()) {
    // For 2013 the text "reset" gives "Lost connection to MySQL server during query: reset". For
    // 2003, and for 1156, which has no table text, the message is "reset" alone.
    if (Code == CR_CONN_HOST_ERROR || m.empty())
      m = Text;
    else
      m += ": " + Text;  // one line: a diagnostic's text holds no line break
  }
  return m;
}

// The view refers to a temporary string that lives only until the base constructor returns.
EMySqlException::EMySqlException(int32_t Code)
    : Exception(std::string_view(GetError(Code))), FErrorCode(Code) {}

EMySqlException::EMySqlException(int32_t Code, const AnsiString& Text)
    : Exception(std::string_view(BuildMessage(Code, {}, Text))), FErrorCode(Code) {}

EMySqlException::EMySqlException(int32_t Code, std::initializer_list<TVarRec> Args,
                                 const AnsiString& Text)
    : Exception(std::string_view(BuildMessage(Code, Args, Text))), FErrorCode(Code) {}

// The message is also kept as bytes, which MessageBytes returns when ServerError is true;
// otherwise it uses what().
EMySqlException::EMySqlException(int32_t Code, const AnsiString& Text, bool ServerError)
    : Exception(std::string_view(BuildMessage(Code, {}, Text))),
      FErrorCode(Code),
      FServerError(ServerError),
      FMessageBytes(BuildMessage(Code, {}, Text)) {}

}  // namespace ombrix
