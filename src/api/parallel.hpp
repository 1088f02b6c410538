// Rows of a map shared among threads.
#pragma once

#include <cstdint>
#include <functional>

namespace velmora::internal {

// Threads for a map of `nodes` nodes: `requested`, or with 0 one per 64k
// nodes (a thread costs about as much to start as that many nodes take),
// at most one per hardware thread; never more than there are rows.
unsigned threadsFor(unsigned requested, std::int64_t nodes, std::int64_t rows);

using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Calls work(firstRow, endRow) over consecutive chunks of [0, rows) on
// `threads` threads, the caller's among them. Chunks are taken in turn
// from a shared counter, small enough that the threads finish together.
// A thread that cannot be started leaves its share to the others. The
// progress callback runs on the calling thread only; when it returns
// false, no further chunk starts and Cancelled is thrown once the running
// ones are done. An exception in work() or in the callback is rethrown on
// the calling thread once every thread has stopped.
void parallelRows(std::int64_t rows, std::int64_t nodesPerRow, unsigned threads,
                  const std::function<void(std::int64_t, std::int64_t)>& work,
                  const Progress& progress);

}  // namespace velmora::internal
