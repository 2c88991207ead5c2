// A preload library for the tests: open(2) and openat(2) refuse O_TMPFILE as a file system without it does,
// so that the program's output service takes its named-temporary path (a hidden file beside the
// target, removed by the signal handlers). Everything else goes on to the real open.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

// The same for openat(2), which the output service uses within the target's folder.
int refuseUnnamedAt(const char* name, int folder, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  auto real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(folder, path, flags, mode);
}

int refuseUnnamed(const char* name, const char* path, int flags, va_list arguments) {
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = refuseUnnamed("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = refuseUnnamed("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = refuseUnnamedAt("openat", folder, path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = refuseUnnamedAt("openat64", folder, path, flags, arguments);
  va_end(arguments);
  return fd;
}
