// The small .NET-style helpers that the protocol, HTTP and security code build
// on: the plain exception classes.
#pragma once

#include "runtime/NXSysUtils.h"

namespace ombrix {

// The kinds of failure that the protocol, HTTP and security code raise.
OMBRIX_DECLARE_EXCEPTION(ArgumentException, Exception);
OMBRIX_DECLARE_EXCEPTION(NotSupportedException, Exception);
OMBRIX_DECLARE_EXCEPTION(InvalidOperationException, Exception);
OMBRIX_DECLARE_EXCEPTION(InvalidDataException, Exception);
OMBRIX_DECLARE_EXCEPTION(JSONException, Exception);
OMBRIX_DECLARE_EXCEPTION(OperationCanceledException, Exception);

}  // namespace ombrix
