/*
 * Turns the library's error codes into messages, names and EQbError exceptions, using one static
 * table indexed by the code's number. The throw helpers build their exceptions from it, and
 * CloneException copies an exception by class so that it can be raised elsewhere.
 */
#include "security/crypto/QbErrors.h"

#include <cstring>

namespace ombrix {

namespace {

struct TQbErrorEntry {
  const char* Name;
  const char* Message;
};

const TQbErrorEntry* QbErrorTable() {
  // The number n is dropped here and an entry's place alone gives its code, so QbErrorCodes.inc
  // must list codes 1 to 298 in ascending order without gaps.
  static constexpr TQbErrorEntry table[QbErrorCodeCount] = {
      {"seSuccess", ""},
#define QB_ERROR(n, name, msg) {#name, msg},
#include "security/crypto/QbErrorCodes.inc"
#undef QB_ERROR
  };
  return table;
}

}  // namespace

const char* QbErrorMessage(TQbErrorCode code) noexcept {
  auto i = static_cast<unsigned>(code);
  return i < QbErrorCodeCount ? QbErrorTable()[i].Message : "";
}

const char* QbErrorName(TQbErrorCode code) noexcept {
  auto i = static_cast<unsigned>(code);
  return i < QbErrorCodeCount ? QbErrorTable()[i].Name : "";
}

EQbError::EQbError(TQbErrorCode code)
    : Exception(std::string_view(QbErrorMessage(code))), FErrorCode(code) {}

EQbError EQbError::CreateFmt(std::string_view fmt, std::initializer_list<TVarRec> args,
                             TQbErrorCode code) {
  return EQbError(Utf8ToWide(Format(fmt, args)), code);
}

void RaiseQbError(TQbErrorCode code) { throw EQbError(code); }

void RaiseQbErrorFmt(TQbErrorCode code, std::initializer_list<TVarRec> args) {
  throw EQbError::CreateFmt(QbErrorMessage(code), args, code);
}

std::unique_ptr<Exception> CloneException(const Exception* e) {
  if (!e) return nullptr;
  // Classes are matched by exact name, so an exception reporting a name outside the list loses its
  // type and keeps only its message.
  const char* cls = e->ClassName();
  static constexpr const char* sameClass[] = {
      "EQbError",           "SocketException",           "ArgumentException",
      "InvalidDataException", "InvalidOperationException", "JSONException",
      "OperationCanceledException"};
  for (const char* name : sameClass)
    if (std::strcmp(cls, name) == 0) return std::unique_ptr<Exception>(e->Clone());
  return std::make_unique<Exception>(e->Message());
}

}  // namespace ombrix
