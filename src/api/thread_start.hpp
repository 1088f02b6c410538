// How the API starts a thread, replaceable for the tests that make it fail.
#pragma once

#include <functional>
#include <thread>

namespace velmora::internal {

// std::thread(body) by default; throws std::system_error when no thread
// can be started.
std::thread startThread(std::function<void()> body);

// Replaces how threads start (nullptr restores the default); for tests.
void setThreadStarter(std::thread (*starter)(std::function<void()>));

}  // namespace velmora::internal
