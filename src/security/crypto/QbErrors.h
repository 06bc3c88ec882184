// The security library's coded error: every failure of the library's own
// units is an EQbError carrying one TQbErrorCode with its fixed message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "runtime/NXSysUtils.h"

namespace ombrix {

enum class TQbErrorCode : uint16_t {
  seSuccess = 0,
#define QB_ERROR(n, name, msg) name = n,
#include "security/crypto/QbErrorCodes.inc"
#undef QB_ERROR
};

constexpr int QbErrorCodeCount = 299;  // codes 0 .. 298

// The fixed message of a code (empty for seSuccess and unknown codes).
const char* QbErrorMessage(TQbErrorCode code) noexcept;
// The enumeration name of a code ("seInvalidInputArgs"); empty when unknown.
const char* QbErrorName(TQbErrorCode code) noexcept;

class EQbError : public Exception {
public:
  EQbError() : FErrorCode(TQbErrorCode::seInternalError) {}
  // A message text of its own: the code is seInternalError.
  explicit EQbError(WideString msg)
      : Exception(std::move(msg)), FErrorCode(TQbErrorCode::seInternalError) {}
  explicit EQbError(std::string_view utf8Msg)
      : Exception(utf8Msg), FErrorCode(TQbErrorCode::seInternalError) {}
  explicit EQbError(const char* utf8Msg)
      : Exception(utf8Msg), FErrorCode(TQbErrorCode::seInternalError) {}
  // The code's fixed message.
  explicit EQbError(TQbErrorCode code);
  // The format text filled with the arguments, and the code.
  static EQbError CreateFmt(std::string_view fmt, std::initializer_list<TVarRec> args,
                            TQbErrorCode code);

  TQbErrorCode ErrorCode() const noexcept { return FErrorCode; }

  const char* ClassName() const noexcept override { return "EQbError"; }
  Exception* Clone() const override { return new EQbError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

private:
  EQbError(WideString msg, TQbErrorCode code) : Exception(std::move(msg)), FErrorCode(code) {}
  TQbErrorCode FErrorCode;
};

// Throws EQbError with the code's message.
[[noreturn]] void RaiseQbError(TQbErrorCode code);
// Throws EQbError with the code's message used as the format text.
[[noreturn]] void RaiseQbErrorFmt(TQbErrorCode code, std::initializer_list<TVarRec> args);

// A new exception standing for E, to be raised again on another thread: an
// exact EQbError keeps its code; the library's other known classes keep their
// class; anything else becomes a plain Exception with E's message.
std::unique_ptr<Exception> CloneException(const Exception* e);

// The library's lock helpers.
inline void Lock(std::recursive_mutex& cs) { cs.lock(); }
inline void Unlock(std::recursive_mutex& cs) { cs.unlock(); }

}  // namespace ombrix
