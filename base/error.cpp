/*
 * Turns errno values into error texts and builds on them in layers. sys gets its message from
 * fromErrno, which looks it up through errnoText, and puts the operation and the name in front.
 * wrap puts further context before a finished text. The number travels beside the text through
 * these steps, so a caller can still test it however long the wording has grown.
 */
#include "base/error.h"

#include <cerrno>
#include <string>

namespace quenzel {

// The views point at string literals, so they stay valid for the whole run. A number without a
// case, 0 included, gives an empty view, which fromErrno takes as its sign to spell out the
// number.
std::string_view errnoText(int err) {
  // One table for every message the system can show; each text is the kernel's meaning in lower
  // case, so it reads naturally after "open a.md: ".
  switch (err) {
    case EPERM:
      return "operation not permitted";
    case ENOENT:
      return "no such file or directory";
    case ESRCH:
      return "no such process";
    case EINTR:
      return "interrupted system call";
    case EIO:
      return "input/output error";
    case ENXIO:
      return "no such device or address";
    case E2BIG:
      return "argument list too long";
    case EBADF:
      return "bad file descriptor";
    // On Linux EWOULDBLOCK is the same number and gets this text too; a second case label for it
    // would not compile.
    case EAGAIN:
      return "resource temporarily unavailable";
    case ENOMEM:
      return "cannot allocate memory";
    case EACCES:
      return "permission denied";
    case EFAULT:
      return "bad address";
    case EBUSY:
      return "device or resource busy";
    case EEXIST:
      return "file exists";
    case EXDEV:
      return "invalid cross-device link";
    case ENODEV:
      return "no such device";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case EINVAL:
      return "invalid argument";
    case ENFILE:
      return "too many open files in system";
    case EMFILE:
      return "too many open files";
    case ETXTBSY:
      return "text file busy";
    case EFBIG:
      return "file too large";
    case ENOSPC:
      return "no space left on device";
    case ESPIPE:
      return "illegal seek";
    case EROFS:
      return "read-only file system";
    case EMLINK:
      return "too many links";
    case EPIPE:
      return "broken pipe";
    case ENAMETOOLONG:
      return "file name too long";
    case ENOSYS:
      return "function not implemented";
    case ENOTEMPTY:
      return "directory not empty";
    case ELOOP:
      return "too many levels of symbolic links";
    case EOVERFLOW:
      return "value too large for defined data type";
    case ENOTSOCK:
      return "socket operation on non-socket";
    case EMSGSIZE:
      return "message too long";
    case EPROTONOSUPPORT:
      return "protocol not supported";
    case EOPNOTSUPP:
      return "operation not supported";
    case EAFNOSUPPORT:
      return "address family not supported by protocol";
    case EADDRINUSE:
      return "address already in use";
    case EADDRNOTAVAIL:
      return "cannot assign requested address";
    case ENETDOWN:
      return "network is down";
    case ENETUNREACH:
      return "network is unreachable";
    case ECONNABORTED:
      return "software caused connection abort";
    case ECONNRESET:
      return "connection reset by peer";
    case ENOBUFS:
      return "no buffer space available";
    case ENOTCONN:
      return "transport endpoint is not connected";
    case ETIMEDOUT:
      return "connection timed out";
    case ECONNREFUSED:
      return "connection refused";
    case EHOSTUNREACH:
      return "no route to host";
    case EALREADY:
      return "operation already in progress";
    case EINPROGRESS:
      return "operation now in progress";
    case ESTALE:
      return "stale file handle";
    case EDQUOT:
      return "disk quota exceeded";
    default:
      return {};
  }
}

Error Error::fromErrno(int err) {
  std::string_view known = errnoText(err);
  std::string text;
  if (known.empty()) {
    // With no known text the number itself is shown, so 1234 reads "errno 1234".
    text.append("errno ").append(std::to_string(err));
  } else {
    text.assign(known);
  }
  Error e(std::move(text));
  // The text constructor leaves the code at 0, so it has to be set here.
  e.code_ = err;
  return e;
}

Error Error::sys(std::string_view op, std::string_view name, int err) {
  Error e = fromErrno(err);
  std::string text;
  // The three extra bytes are the space and the colon with its space: "open", "a.md" and the 25
  // bytes for ENOENT make 4 + 4 + 25 + 3 = 36.
  text.reserve(op.size() + name.size() + e.text_.size() + 3);
  text.append(op).append(" ").append(name).append(": ").append(e.text_);
  // Only the text is replaced, so the code set by fromErrno stays.
  e.text_ = std::move(text);
  return e;
}

Error Error::wrap(std::string_view context) const {
  std::string text;
  text.reserve(context.size() + 2 + text_.size());
  text.append(context).append(": ").append(text_);
  Error e(std::move(text));
  // Carries the code over to the new error; without this line, wrapping would reset it to 0.
  e.code_ = code_;
  return e;
}

}  // namespace quenzel
