// Fuzz entry of the OUT-parameter row of a stored-routine call (libFuzzer
// target out_params_fuzz and the replay test OutParamsFuzzReplay, label
// mysql_provider): a MySQL record set on a connection to a scripted server
// on loopback describes the routine (SHOW CREATE PROCEDURE or FUNCTION, the
// declared types chosen by the input), builds the call with the variables
// of its OUT and INOUT parameters and the trailing SELECT of them, and
// executes it with the command reading OUT parameters; the server answers
// the call (for a prepared function call: the prepare, then the execute)
// with the input's bytes and then ends its side, so a short answer ends in
// an error at once. The answers read are the results of the call (OK
// packets, the procedure's own results, the row of OUT values), decoded and
// copied into the parameters with their declared types.
// Every input ends in success or in the driver's error, never a crash, an
// overrun or a hang (the replay test checks the values the seeds give).
//
// Input: a mode byte (bit 0: a function, else a procedure; bit 1: the
// function call is prepared, the binary protocol; bit 2: "Use Unicode"),
// a byte choosing the declared types of the two parameters (low and high
// nibble: the OUT and INOUT parameter of a procedure, the return type and
// the one argument of a function), then the server's answer (packets with
// their headers, sequence numbers from 1).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/mysql/client/LoopbackPeer.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyProviderModules.h"
#include "runtime/NXDateTime.h"

namespace ombrix::fuzz {

namespace outparams {

// The declared types the input chooses from.
inline const char* const kTypes[16] = {"INT",         "BIGINT UNSIGNED", "SMALLINT",    "DOUBLE",
                                       "DECIMAL(10,2)", "VARCHAR(20)",   "CHAR(5)",     "DATE",
                                       "TIME",        "DATETIME",        "DATETIME(6)", "BLOB",
                                       "TEXT",        "YEAR",            "BIT(8)",      "VARBINARY(16)"};

inline std::string Packet(uint8_t seq, const std::string& payload) {
  std::string p = {static_cast<char>(payload.size()), static_cast<char>(payload.size() >> 8),
                   static_cast<char>(payload.size() >> 16), static_cast<char>(seq)};
  return p + payload;
}

inline std::string LenEnc(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

// A VAR_STRING column (utf8mb4), protocol 4.1.
inline std::string Column(const std::string& name) {
  std::string p = LenEnc("def") + LenEnc("db") + LenEnc("") + LenEnc("") + LenEnc(name) + LenEnc(name);
  return p + std::string("\x0c\x2d\x00\x00\x04\x00\x00\xfd\x00\x00\x00\x00\x00", 13);
}

inline const std::string kEof("\xfe\x00\x00\x02\x00", 5);
inline const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);

// A text result of string columns and one row, the packets from sequence 1.
inline std::string TextResult(const std::vector<std::string>& names, const std::vector<std::string>& row) {
  uint8_t seq = 1;
  std::string out = Packet(seq++, std::string(1, static_cast<char>(names.size())));
  for (const std::string& n : names) out += Packet(seq++, Column(n));
  out += Packet(seq++, kEof);
  std::string r;
  for (const std::string& v : row) r += LenEnc(v);
  out += Packet(seq++, r);
  return out + Packet(seq, kEof);
}

// The greeting of a MySQL 8.0 server offering mysql_native_password, every
// capability but SSL and compression.
inline std::string Greeting() {
  const uint32_t caps = 0x000FF7FF & ~0x20u;
  std::string p = "\x0a" "8.0.33";
  p += std::string("\0\x2a\0\0\0", 5) + "abcdefgh" + std::string(1, '\0');
  p += {static_cast<char>(caps), static_cast<char>(caps >> 8), 45, 2, 0, static_cast<char>(caps >> 16),
        static_cast<char>(caps >> 24), 21};
  p += std::string(10, '\0') + "ijklmnopqrst" + std::string(1, '\0') + "mysql_native_password" +
       std::string(1, '\0');
  return Packet(0, p);
}

// Reads one packet's payload; false when the client has gone.
inline bool ReadPacket(int fd, std::string& payload) {
  const std::string head = test::LoopbackPeer::Recv(fd, 4);
  if (head.size() < 4) return false;
  const size_t len = static_cast<uint8_t>(head[0]) | (static_cast<uint8_t>(head[1]) << 8) |
                     (static_cast<uint8_t>(head[2]) << 16);
  payload = test::LoopbackPeer::Recv(fd, len);
  return payload.size() == len;
}

// The server: the login, the answers a connection's set-up asks for, the
// routine's definition, then the input's answer to the call, after which
// it closes its side and reads what still comes until the client leaves.
struct TServer {
  bool Function;
  bool Prepared;
  std::string FirstType, SecondType;
  std::string Answer;

  void Serve(int fd) const {
    // No TIME_WAIT left behind by the many short connections of a run.
    linger off{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
    test::LoopbackPeer::Send(fd, Greeting());
    std::string p;
    if (!ReadPacket(fd, p)) return;
    test::LoopbackPeer::Send(fd, Packet(2, kOk));
    while (ReadPacket(fd, p) && !p.empty() && p[0] != 0x01) {
      const std::string sql = p.substr(1);
      const bool call = (Prepared && p[0] == 0x16) ||
                        (!Prepared && p[0] == 0x03 &&
                         (sql.find("CALL ") != std::string::npos || sql.rfind("SELECT `f`(", 0) == 0 ||
                          sql.rfind("SELECT f(", 0) == 0));
      if (call) {
        test::LoopbackPeer::Send(fd, Answer);
        ::shutdown(fd, SHUT_WR);
        while (ReadPacket(fd, p)) {
        }
        return;
      }
      std::string answer = Packet(1, kOk);
      if (p[0] == 0x03 && sql.rfind("SHOW CREATE PROCEDURE", 0) == 0) {
        answer = Function ? Packet(1, std::string("\xff\x19\x05#42000PROCEDURE db.f does not exist"))
                          : TextResult({"Procedure", "sql_mode", "Create Procedure"},
                                       {"p", "", "CREATE PROCEDURE `p`(IN x INT, OUT a " + FirstType +
                                                     ", INOUT b " + SecondType + ") BEGIN END"});
      } else if (p[0] == 0x03 && sql.rfind("SHOW CREATE FUNCTION", 0) == 0) {
        answer = TextResult({"Function", "sql_mode", "Create Function"},
                            {"f", "", "CREATE FUNCTION `f`(x " + SecondType + ") RETURNS " + FirstType +
                                          " RETURN NULL"});
      } else if (p[0] == 0x03 && (sql.rfind("SELECT", 0) == 0 || sql.rfind("select", 0) == 0)) {
        answer = TextResult({"v"}, {""});
      }
      test::LoopbackPeer::Send(fd, answer);
    }
  }
};

}  // namespace outparams

// The modules the record set uses, as the driver starts them.
inline void InitOutParamsModules() { StartMySQLProviderModules(); }

// Runs one input; Read, when given, receives whether the OUT values were
// read into the parameters, Values their values as text ("NULL" for none).
inline void FuzzOutParams(const uint8_t* data, size_t size, bool* Read = nullptr,
                          std::vector<std::string>* Values = nullptr) {
  using namespace outparams;
  if (size < 2) return;
  TServer server{(data[0] & 1) != 0, (data[0] & 3) == 3, kTypes[data[1] & 15], kTypes[data[1] >> 4],
                 std::string(data + 2, data + size)};
  test::LoopbackPeer peer([&server](int fd) { server.Serve(fd); });
  if (!peer.Ok()) throw std::runtime_error("no loopback port for the scripted server");
  TMySQLConnection c;
  c.SetConnectionString("Server=127.0.0.1;Port=" + std::to_string(peer.Port()) +
                        ";UID=alice;PWD=pw;Database=db");
  if (data[0] & 4) c.SetProp(prUseUnicode, Variant(true));
  c.Connect(AnsiString());
  auto base = c.CreateRecordSet();
  std::unique_ptr<TMySQLRecordSet> rs(static_cast<TMySQLRecordSet*>(base.release()));
  rs->SetConnection(&c);
  rs->SetProp(prFetchAll, Variant(true));
  TMySQLCommand* cmd = rs->GetMyCommand();
  // The describe is the scripted server's own answer: it must succeed.
  cmd->CreateProcCall(server.Function ? "f" : "p", true, false);
  TParamDescs& params = cmd->Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TParamDesc* p = params.GetItems(i);
    if (p->GetParamType() == TParamDirection::pdInput) p->SetValue(Variant(5));
    if (p->GetParamType() == TParamDirection::pdInputOutput) p->SetNull(true);
  }
  cmd->SetProp(prReadOutParams, Variant(true));
  bool read = false;
  try {
    if (server.Prepared) rs->Prepare();
    rs->Open();
    Variant v;
    cmd->GetProp(prOutParamsRead, v);
    read = v.AsBoolean();
    if (Values) Values->clear();
    for (int32_t i = 0; read && i < params.Count(); ++i) {
      TParamDesc* p = params.GetItems(i);
      if (p->GetParamType() == TParamDirection::pdInput) continue;
      // A large parameter holds its value in its object.
      const Variant value = p->GetValue();
      std::string text = "NULL";
      if (auto* blob = dynamic_cast<TBlob*>(p->GetObject())) {
        if (!p->GetNull()) {
          const TBytes bytes = blob->AsBytes();
          text.assign(bytes.begin(), bytes.end());
        }
      } else if (!p->GetNull() && value.VarType() == varDate) {
        uint16_t y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, ms = 0;
        DecodeDateTime(value.AsDateTime(), y, m, d, hh, mm, ss, ms);
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(y), unsigned(m),
                      unsigned(d), unsigned(hh), unsigned(mm), unsigned(ss), unsigned(ms));
        text = stamp;
      } else if (!p->GetNull() && !value.IsEmptyOrNull()) {
        try {
          text = WideToUtf8(value.AsWideString());
        } catch (const Exception&) {
          text = "?";  // a value without a text form (a time stamp)
        }
      }
      if (Values) Values->push_back(text);
    }
    rs->Close();
  } catch (const ArgumentException&) {
    // a length byte 0xFF
  } catch (const Exception&) {
    // the driver's error for the answer
  }
  if (Read) *Read = read;
  try {
    rs.reset();
    c.Disconnect();
  } catch (const Exception&) {
  }
}

}  // namespace ombrix::fuzz
