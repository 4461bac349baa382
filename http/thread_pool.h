// The serving threads: one per CPU the process may use (at most kMaxThreads), each running an
// event loop of its own, so conversions for different connections run side by side while a
// process pinned to one CPU keeps a single thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <vector>

namespace quenzel::http {

inline constexpr unsigned kMaxThreads = 8;

// How many threads serve: the CPUs of this process's affinity mask, 1 to kMaxThreads.
unsigned servingThreads();

// Runs the first loop on the calling thread and each other loop on a thread of its own until
// they run out of work; calls firstDone when the first loop has, then joins the others. An
// exception escaping a task ends the process in Debug builds; in other builds it is logged and
// the thread goes on serving.
void runThreads(const std::vector<boost::asio::io_context*>& loops,
                const std::function<void()>& firstDone);

}  // namespace quenzel::http
