/*
 * Holds the thread-making function in one process-wide atomic pointer, so startThread can load it
 * while setThreadStarter swaps it from another thread; null restores the std::thread default.
 */
#include "api/thread_start.hpp"

#include <atomic>

namespace velmora::internal {

namespace {

std::thread startStandardThread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<std::thread (*)(std::function<void()>)> starter{startStandardThread};

}  // namespace

std::thread startThread(std::function<void()> body) { return starter.load()(std::move(body)); }

void setThreadStarter(std::thread (*replacement)(std::function<void()>)) {
    starter.store(replacement != nullptr ? replacement : startStandardThread);
}

}  // namespace velmora::internal
