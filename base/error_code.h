// A library error code as the system's Error: a code of the system category (an errno value)
// gets the lower-case text of our errno table, any other code its library's own message. Kept
// apart from error.h so that layers without Asio never include the library's headers.
#pragma once

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace quenzel {

// For example "connection reset by peer" for ECONNRESET, "End of file" for Asio's eof.
inline Error fromErrorCode(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return Error::fromErrno(ec.value());
  }
  return Error(ec.message());
}

}  // namespace quenzel
