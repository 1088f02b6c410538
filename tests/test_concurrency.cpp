// All six computing exports called from eight threads at once, many times,
// on different inputs: every result must equal, bit for bit, the one the
// same call gave on a single thread. Run under ThreadSanitizer as well
// (scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "velmora.h"

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 6;

// Empty values stand for a NULL buffer. An outline has one count and leaves the second at 0, so
// both kinds of result compare alike.
struct Result {
    std::vector<double> values;
    int counts[2];
};

using Call = std::function<Result()>;

// Takes the size by pointer and reads it in the body, after the export has written it. That is why
// an export call can stand directly in the argument list.
Result map(double* buffer, const int* gridSize) {
    Result result{{}, {gridSize[0], gridSize[1]}};
    if (buffer != nullptr) {
        result.values.assign(buffer, buffer + gridSize[0] * gridSize[1]);
    }
    // Copied first, then released on the calling thread, so the threads exercise freeBuff
    // concurrently too. It accepts NULL.
    freeBuff(buffer);
    return result;
}

// The count comes by value, so callers must finish the export call in a statement of its own.
// Argument order is unspecified, and a nested call could pass the old -1.
Result outline(double* buffer, int count) {
    Result result{{}, {count, 0}};
    if (buffer != nullptr) {
        result.values.assign(buffer, buffer + count);
    }
    freeBuff(buffer);
    return result;
}

// Twelve calls of each export, the geometry shifted a little each time.
std::vector<Call> calls() {
    std::vector<Call> all;
    for (int n = 0; n < 12; ++n) {
        const double shift = 0.37 * n;
        // Captured by value because n and shift are gone when the calls run. Each call builds its
        // own arrays, so threads share no input or output storage.
        all.push_back([=] {
            const double p1[3] = {-7321702 + 1e4 * n, 41523434, 0},
                         p2[3] = {-14766144, 39493846, 0};
            const double station[3] = {116.3, 39.9, 50}, reference[3] = {121.5, 31.2, 10};
            const double area[4] = {20 + shift, 32 + shift, 100, 113.5};
            int gridSize[2] = {-1, -1};
            return map(
                GDOP_Matrix_2X1D(p1, p2, station, reference, area, 0.25, 1e-7, 100, gridSize),
                gridSize);
        });
        all.push_back([=] {
            const double p1[3] = {-7321702, 41523434, 0}, p2[3] = {-14766144, 39493846, 1e3 * n};
            const double station[3] = {116.3, 39.9, 50}, reference[3] = {121.5, 31.2, 10};
            const double emitter[2] = {105 + shift, 25};
            int count = -1;
            double* buffer = Error_Ellipse_2X1D(p1, p2, station, reference, emitter, 1e-7, 100,
                                                0.5 + 0.03 * n, &count);
            return outline(buffer, count);
        });
        all.push_back([=] {
            // Written 2.0 + n because 2 + n would be an int, and braces reject narrowing it to
            // double.
            const double p1[6] = {-7321702, 41523434, 0, 3, -1.5, 2.0 + n};
            const double p2[6] = {-14766144, 39493846, 0, -2.5, 1, -3};
            const double reference[3] = {121.5, 31.2, 10};
            // The west edge moves while the east edge stays, so the width shrinks from 17 to 12.93
            // degrees and the grid size varies between calls.
            const double area[4] = {20, 35, 100 + shift, 117};
            int gridSize[2] = {-1, -1};
            return map(GDOP_Matrix_DTFO(p1, p2, reference, area, 0.3, 1e-6, 0.01, 1000, 0.01, 1e9,
                                        1e9 - 1e6 * n, gridSize),
                       gridSize);
        });
        all.push_back([=] {
            const double p1[6] = {-7321702, 41523434, 0, 3, -1.5, 2};
            const double p2[6] = {-14766144, 39493846, 0, -2.5, 1.0 + n, -3};
            const double reference[3] = {121.5, 31.2, 10};
            const double emitter[2] = {110, 30 + shift};
            int count = -1;
            double* buffer = Error_Ellipse_DTFO(p1, p2, reference, emitter, 1e-6, 0.01, 1000, 0.01,
                                                1e9, 1e9, 0.9, &count);
            return outline(buffer, count);
        });
        all.push_back([=] {
            const double p1[6] = {0, 7378137.4, 0, 7000, 0, 0};
            const double p2[6] = {500000, 7300000, 300000, 0, 0, 7000.0 - 100 * n};
            const double p3[6] = {-400000, 7350000, -500000, 6000, 0, 3000};
            const double area[4] = {-2, 2 + shift, 88, 93};
            int gridSize[2] = {-1, -1};
            return map(GDOP_Matrix_2DFO(p1, p2, p3, area, 0.1, 1, 10, 0.1, 1e9, gridSize),
                       gridSize);
        });
        all.push_back([=] {
            const double p1[6] = {0, 7378137.4, 0, 7000, 0, 0};
            const double p2[6] = {500000, 7300000, 300000, 0, 0, 7000};
            const double p3[6] = {-400000 + 1e4 * n, 7350000, -500000, 6000, 0, 3000};
            const double emitter[2] = {90 + 0.1 * shift, 0.5};
            int count = -1;
            double* buffer = Error_Ellipse_2DFO(p1, p2, p3, emitter, 1, 10, 0.1, 1e9, 0.5, &count);
            return outline(buffer, count);
        });
    }
    return all;
}

// Counts and sizes are compared first, which bounds the memcmp. Comparing bytes lets a NaN match
// the same NaN and tells -0.0 from 0.0, which == would not.
bool sameBits(const Result& a, const Result& b) {
    return a.counts[0] == b.counts[0] && a.counts[1] == b.counts[1] &&
           a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0;
}

TEST(Concurrency, EightThreadsGiveTheSingleThreadBits) {
    const std::vector<Call> all = calls();
    std::vector<Result> expected;
    for (const Call& call : all) {
        expected.push_back(call());
        // A baseline of failed calls would match equally failed calls in the threads, so every
        // expected result must hold values.
        ASSERT_FALSE(expected.back().values.empty());
    }
    std::atomic<int> compared{0};
    std::atomic<int> mismatched{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop changes it. The rest is shared by reference: the threads
        // only read all and expected, and write only the atomic counters.
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Each thread walks the calls from its own starting point,
                // so different exports overlap in time.
                for (std::size_t k = 0; k < all.size(); ++k) {
                    // The exports repeat every 6 entries and 7 leaves remainder 1, so threads 0 to
                    // 5 start on six different exports and threads 6 and 7 on the first two again.
                    // Thread 7 starts at index 49 of 72.
                    const std::size_t index = (k + 7 * static_cast<std::size_t>(t)) % all.size();
                    mismatched += !sameBits(all[index](), expected[index]);
                    ++compared;
                }
            }
        });
    }
    // Joining must come before the counters are read and before the locals the threads refer to go
    // out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatched.load(), 0);
    // 8 threads x 6 rounds x 72 calls = 3456. Without this check, threads that did no work would
    // also show zero mismatches.
    EXPECT_EQ(compared.load(), THREADS * ROUNDS * static_cast<int>(all.size()));
    RecordProperty("compared_calls", compared.load());
}

}  // namespace
