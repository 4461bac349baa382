/*
 * Runs the check in a forked child and carries its answer back in the exit status, which the
 * parent turns into a result.
 */
#include "tests/support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

namespace quenzel::support {

Unprivileged runUnprivileged(const std::function<bool()>& check) {
  constexpr int kCannotDrop = 77;
  const pid_t child = ::fork();
  if (child < 0) {
    return Unprivileged::failed;
  }
  if (child == 0) {
    // The group goes first: after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(kCannotDrop);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return Unprivileged::failed;
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return Unprivileged::passed;
    case kCannotDrop:
      return Unprivileged::cannotDrop;
    default:
      return Unprivileged::failed;
  }
}

}  // namespace quenzel::support
