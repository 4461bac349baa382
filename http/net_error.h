// An Asio error code as the system's Error: errno values get their lowercase texts, others the
// library's message.
#pragma once

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace quenzel::http {

inline Error describe(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return Error::fromErrno(ec.value());
  }
  return Error(ec.message());
}

}  // namespace quenzel::http
