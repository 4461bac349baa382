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
  return std::clamp(n, 1u, kMaxThreads);
}

void runThreads(boost::asio::io_context& io, unsigned threads) {
  std::vector<std::thread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned i = 1; i < threads; ++i) {
    helpers.emplace_back([&io] { runLoop(io); });
  }
  runLoop(io);
  for (std::thread& t : helpers) {
    t.join();
  }
}

}  // namespace quenzel::http
