// The thread pool behind serve().
#include "http/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "base/log.h"

namespace quenzel::http {
namespace {

void runLoop(boost::asio::io_context& io) {
#ifndef NDEBUG
  io.run();  // a programmer error in a task crashes here, where tests see it
#else
  // An exception leaves the io_context unstopped, so run() can be called again without restart()
  // and goes on with the remaining handlers. A normal return means the loop ran out of work or was
  // stopped, and ends the thread's serving.
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::print("serve:", e.what());
    } catch (...) {
      log::print("serve: unknown exception");
    }
  }
#endif
}

}  // namespace

unsigned servingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned n =
      ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
  // A mask of 64 CPUs gives 8; a failed call has already become 1.
  return std::clamp(n, 1u, kMaxThreads);
}

void runThreads(const std::vector<boost::asio::io_context*>& loops,
                const std::function<void()>& firstDone) {
  std::vector<std::thread> helpers;
  helpers.reserve(loops.size());
  for (std::size_t i = 1; i < loops.size(); ++i) {
    helpers.emplace_back([io = loops[i]] { runLoop(*io); });
  }
  if (!loops.empty()) {
    runLoop(*loops[0]);
  }
  // Must come before the joins: each join blocks until that helper's loop ends, so this is the
  // caller's chance to stop the others.
  firstDone();
  for (std::thread& t : helpers) {
    t.join();
  }
}

}  // namespace quenzel::http
