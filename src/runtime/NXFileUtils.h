// File helpers of the platform: the text of an errno value, and replacing a
// file's contents so that it is either the old file or the whole new one.
#pragma once

#include <cstddef>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// The text of an errno value.
AnsiString ErrnoText(int err);

// Replaces the file at path with size bytes of data, or leaves it as it was:
// the bytes go to a new temporary file in the same folder, created for the
// owner only, which prepare (when given) may adjust (owner, mode) before any
// byte is written; the file is synced and renamed over path (a link at path
// is replaced, never followed), then the folder is synced. The result is 0,
// or the errno of the step that failed (the temporary file is then removed).
using TPrepareFileProc = int (*)(int fd, void* context);
int ReplaceFileContents(const AnsiString& path, const void* data, size_t size, TPrepareFileProc prepare = nullptr,
                        void* context = nullptr);

// The first half of that: the bytes in a new temporary file beside path
// (prepared and synced as above), whose name is returned for the caller to
// rename or remove; 0, or the errno of the step that failed (nothing is then
// left behind and name is empty).
int WriteFileBeside(const AnsiString& path, const void* data, size_t size, AnsiString& name,
                    TPrepareFileProc prepare = nullptr, void* context = nullptr);

}  // namespace ombrix
