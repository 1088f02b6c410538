#include "api/parallel.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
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
                fail(std::current_exception());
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
    // Keeps the first failure and stops every thread taking chunks.
    void fail(std::exception_ptr failure) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
        stop_.store(true);
    }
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

// Threads kept between maps, so that a map does not wait for threads to
// start (on this kind of machine the last of 14 new threads starts 0.5 to
// 2 ms after the first, a sixth of a 2000 x 2000 map on 15 threads). A
// map posts one entry per helper it wants; an idle worker takes an entry
// and helps with that map until its rows are taken. Entries no worker took
// by the time the map's own thread has finished are withdrawn. The pool
// grows to the most helpers one map has asked for, as far as threads can
// be started, and its workers live as long as the process.
class Pool {
public:
    static Pool& instance() {
        // Leaked: workers may still wait on it while the process exits.
        static Pool* const pool = [] {
            Pool* made = new Pool;
            // A child of fork() has none of the threads: it starts anew.
            pthread_atfork(nullptr, nullptr, [] { current() = new Pool; });
            current() = made;
            return made;
        }();
        (void)pool;
        return *current();
    }

    // Queues `helpers` entries for the job; returns how many were queued.
    // Where no worker can be started, fewer help (none at worst): the
    // map's own thread does the rest.
    unsigned post(const std::shared_ptr<Shared>& job, unsigned helpers) {
        const std::lock_guard<std::mutex> lock(mutex_);
        while (workers_ < helpers) {
            try {
                startThread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++workers_;
        }
        // Entries that cannot be queued are help the map goes without.
        unsigned posted = 0;
        try {
            for (; posted < std::min(helpers, workers_); ++posted) queue_.push_back(job);
        } catch (const std::bad_alloc&) {
        }
        for (unsigned n = 0; n < posted; ++n) wake_.notify_one();
        return posted;
    }

    // Takes back the job's entries that no worker has taken; how many.
    unsigned withdraw(const Shared* job) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto taken = std::remove_if(queue_.begin(), queue_.end(),
                                          [&](const auto& entry) { return entry.get() == job; });
        const auto withdrawn = static_cast<unsigned>(queue_.end() - taken);
        queue_.erase(taken, queue_.end());
        return withdrawn;
    }

private:
    static Pool*& current() {
        static Pool* pool = nullptr;
        return pool;
    }

    void work() {
        for (;;) {
            std::shared_ptr<Shared> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->run([] {});
            job->finished();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Shared>> queue_;
    unsigned workers_ = 0;
};

}  // namespace

void parallelRows(std::int64_t rows, std::int64_t nodesPerRow, unsigned threads,
                  const std::function<void(std::int64_t, std::int64_t)>& work,
                  const Progress& progress) {
    const std::int64_t total = rows * nodesPerRow;
    if (rows <= 0) return;
    const auto shared = std::make_shared<Shared>(rows, nodesPerRow, threads, work);
    Pool& pool = Pool::instance();
    const unsigned posted = threads > 1 ? pool.post(shared, threads - 1) : 0;
    // The calling thread takes its share, reporting after each chunk, then
    // reports until the helpers that joined are done too. An exception from
    // the callback is kept as the map's failure and rethrown only once the
    // helpers, which still write into the map, are done.
    bool cancelled = false;
    bool reporting = static_cast<bool>(progress);
    const auto report = [&] {
        if (!reporting) return;
        try {
            if (!progress(shared->done(), total)) {
                cancelled = true;
                reporting = false;
                shared->stop();
            }
        } catch (...) {
            reporting = false;
            shared->fail(std::current_exception());
        }
    };
    shared->run(report);
    const unsigned helpers = posted - (posted > 0 ? pool.withdraw(shared.get()) : 0);
    while (!shared->waitFor(helpers, std::chrono::milliseconds(50))) report();
    report();
    if (const std::exception_ptr failure = shared->failure()) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
}

}  // namespace velmora::internal
