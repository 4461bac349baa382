// The serving threads: one io_context run by one thread per CPU the process may use (at most
// kMaxThreads), so conversions for different connections run side by side while a process
// pinned to one CPU keeps a single thread.
#pragma once

#include <boost/asio/io_context.hpp>

namespace quenzel::http {

inline constexpr unsigned kMaxThreads = 8;

// How many threads serve: the CPUs of this process's affinity mask, 1 to kMaxThreads.
unsigned servingThreads();

// Runs io on the calling thread and threads - 1 more until it runs out of work, then joins them.
// An exception escaping a task ends the process in Debug builds; in other builds it is logged
// and the thread goes on serving.
void runThreads(boost::asio::io_context& io, unsigned threads);

}  // namespace quenzel::http
