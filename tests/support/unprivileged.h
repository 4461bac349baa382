// Checks of what file modes forbid, which do not bind the superuser: run in a child process that
// gives up root first.
#pragma once

#include <functional>

namespace quenzel::support {

enum class Unprivileged { passed, failed, cannotDrop };

// Runs check in a child process, as the unprivileged user and group 65534 when this process is
// root, and tells how it went: cannotDrop when root could not be given up.
Unprivileged runUnprivileged(const std::function<bool()>& check);

}  // namespace quenzel::support
