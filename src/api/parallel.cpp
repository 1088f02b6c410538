#include "api/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "api/thread_start.hpp"
#include "velmora.hpp"

namespace velmora::internal {

unsigned threadsFor(unsigned requested, std::int64_t nodes, std::int64_t rows) {
    std::int64_t threads = requested;
    if (threads == 0) {
        const std::int64_t hardware = std::max(1U, std::thread::hardware_concurrency());
        threads = std::min(hardware, std::max<std::int64_t>(1, nodes / (std::int64_t{1} << 16)));
    }
    return static_cast<unsigned>(std::max<std::int64_t>(1, std::min(threads, rows)));
}

namespace {

// The state the threads of one map share.
class Shared {
public:
    Shared(std::int64_t rows, std::int64_t nodesPerRow, unsigned threads,
           const std::function<void(std::int64_t, std::int64_t)>& work)
        : rows_(rows),
          nodesPerRow_(nodesPerRow),
          // About 16 chunks per thread: small enough to even out the
          // tail, large enough that taking one costs nothing.
          chunk_(std::max<std::int64_t>(1, rows / (16 * std::int64_t{threads}))),
          work_(work) {}

    // Takes and does chunks until none is left or stop(); records the
    // first failure. afterChunk() runs after each chunk this thread did.
    template <class AfterChunk>
    void run(AfterChunk&& afterChunk) {
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) break;
            const std::int64_t first = next_.fetch_add(chunk_, std::memory_order_relaxed);
            if (first >= rows_) break;
            const std::int64_t end = std::min(rows_, first + chunk_);
            try {
                work_(first, end);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stop_.store(true);
                break;
            }
            done_.fetch_add((end - first) * nodesPerRow_, std::memory_order_relaxed);
            afterChunk();
        }
    }

    void finished() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        changed_.notify_all();
    }

    // Waits up to `wait` for every started helper to finish; true when
    // they all have.
    bool waitFor(unsigned helpers, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return finished_ == helpers; });
    }

    void stop() { stop_.store(true); }
    std::int64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::exception_ptr failure() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    const std::int64_t rows_;
    const std::int64_t nodesPerRow_;
    const std::int64_t chunk_;
    const std::function<void(std::int64_t, std::int64_t)>& work_;
    std::atomic<std::int64_t> next_{0};
    std::atomic<std::int64_t> done_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned finished_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

void parallelRows(std::int64_t rows, std::int64_t nodesPerRow, unsigned threads,
                  const std::function<void(std::int64_t, std::int64_t)>& work,
                  const Progress& progress) {
    const std::int64_t total = rows * nodesPerRow;
    if (rows <= 0) return;
    Shared shared(rows, nodesPerRow, threads, work);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned n = 1; n < threads; ++n) {
        try {
            helpers.push_back(startThread([&shared] {
                shared.run([] {});
                shared.finished();
            }));
        } catch (const std::system_error&) {
            break;  // the threads started so far, and this one, do the rest
        }
    }
    const auto helperCount = static_cast<unsigned>(helpers.size());
    // The calling thread takes its share, reporting after each chunk, then
    // reports until the helpers are done too.
    bool cancelled = false;
    const auto report = [&] {
        if (progress && !cancelled && !progress(shared.done(), total)) {
            cancelled = true;
            shared.stop();
        }
    };
    shared.run(report);
    while (!shared.waitFor(helperCount, std::chrono::milliseconds(50))) report();
    report();
    for (std::thread& helper : helpers) helper.join();
    if (const std::exception_ptr failure = shared.failure()) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
}

}  // namespace velmora::internal
