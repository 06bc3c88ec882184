/*
 * Writes new contents to a temporary file beside the target, syncs it, and for a replacement
 * renames it over the target, so a reader sees either the old bytes or the new ones.
 * ReplaceFileContents takes the name that WriteFileBeside returns and owns that file until the
 * rename succeeds. Errors travel as errno values, saved before any cleanup call can change errno.
 */
#include "runtime/NXFileUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ombrix {

namespace {

// The folder part of a path, with its slash ("." for a bare name).
AnsiString FolderOf(const AnsiString& path) {
  const size_t slash = path.rfind('/');
  return slash == AnsiString::npos ? AnsiString(".") : path.substr(0, slash + 1);
}

}  // namespace

int WriteFileBeside(const AnsiString& path, const void* data, size_t size, AnsiString& name,
                    TPrepareFileProc prepare, void* context) {
  const size_t slash = path.rfind('/');
  const AnsiString base = slash == AnsiString::npos ? path : path.substr(slash + 1);
  // mkostemp overwrites the six X in place, so name ends up as the real path: "/a/b.txt" starts as
  // "/a/.b.txt.XXXXXX". Sharing the folder keeps the later rename inside one directory.
  name = (slash == AnsiString::npos ? AnsiString() : FolderOf(path)) + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    name.clear();
    return err;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(name.c_str());
    name.clear();
    return err;
  };
  if (prepare)
    if (const int err = prepare(fd, context)) return fail(err);
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  // A failed close does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    name.clear();
    return err;
  }
  return 0;
}

int ReplaceFileContents(const AnsiString& path, const void* data, size_t size, TPrepareFileProc prepare,
                        void* context) {
  AnsiString name;
  if (const int err = WriteFileBeside(path, data, size, name, prepare, context)) return err;
  if (::rename(name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return err;
  }
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder does not change the result, because the new contents are
  // already in place.
  if (dfd >= 0) {
    // The rename is on disk once the folder is.
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace ombrix
