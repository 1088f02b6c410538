// Every place where the library obtains storage is made to fail in turn.
// The test binary is linked with --wrap=calloc and --wrap=free, so that the
// library's calloc and free come here; the k-th calloc of a call can then
// be refused. Each export must return NULL, write no count and hold no
// storage afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "names.hpp"
#include "velmora.h"

extern "C" {
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* pointer);
}

namespace {

// Plain globals: the hooks must not allocate. The test runs on one thread.
int callocsSeen = 0;
int failAt = 0;  // 1-based index of the calloc to refuse; 0 refuses none
constexpr int TRACKED = 64;
std::array<void*, TRACKED> live{};
int storageFreed = 0;  // calls of free with a pointer other than NULL

int liveCount() {
    int count = 0;
    for (void* pointer : live) count += pointer != nullptr;
    return count;
}

}  // namespace

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    ++callocsSeen;
    if (callocsSeen == failAt) {
        return nullptr;
    }
    void* pointer = __real_calloc(count, size);
    for (void*& slot : live) {
        if (slot == nullptr) {
            slot = pointer;
            break;
        }
    }
    return pointer;
}

extern "C" void __wrap_free(void* pointer) {
    storageFreed += pointer != nullptr;
    for (void*& slot : live) {
        if (slot == pointer && pointer != nullptr) slot = nullptr;
    }
    __real_free(pointer);
}

namespace {

// One export call: returns its buffer and writes the counts it was given.
using ExportCall = std::function<double*(int* counts)>;

struct Case {
    const char* name;
    ExportCall call;
};

const double RELAY1[3] = {-7321702, 41523434, 0}, RELAY2[3] = {-14766144, 39493846, 0};
const double STATION[3] = {116.3, 39.9, 50}, REFERENCE[3] = {121.5, 31.2, 10};
const double STATE1[6] = {-7321702, 41523434, 0, 3, -1.5, 2};
const double STATE2[6] = {-14766144, 39493846, 0, -2.5, 1, -3};
const double LEO1[6] = {0, 7378137.4, 0, 7000, 0, 0};
const double LEO2[6] = {500000, 7300000, 300000, 0, 0, 7000};
const double LEO3[6] = {-400000, 7350000, -500000, 6000, 0, 3000};
const double AREA[4] = {30, 31, 110, 111.5};
const double EMPTY_ROWS[4] = {31, 30.5, 110, 111.5};
const double EMITTER[2] = {110, 30};

const Case CASES[] = {
    {"GDOP_Matrix_2X1D",
     [](int* c) {
         return GDOP_Matrix_2X1D(RELAY1, RELAY2, STATION, REFERENCE, AREA, 0.5, 1e-7, 100, c);
     }},
    {"GDOP_Matrix_2X1D_empty",
     [](int* c) {
         return GDOP_Matrix_2X1D(RELAY1, RELAY2, STATION, REFERENCE, EMPTY_ROWS, 1, 1e-7, 100, c);
     }},
    {"Error_Ellipse_2X1D",
     [](int* c) {
         return Error_Ellipse_2X1D(RELAY1, RELAY2, STATION, REFERENCE, EMITTER, 1e-7, 100, 0.5, c);
     }},
    {"GDOP_Matrix_DTFO",
     [](int* c) {
         return GDOP_Matrix_DTFO(STATE1, STATE2, REFERENCE, AREA, 0.5, 1e-6, 0.01, 1000, 0.01, 1e9,
                                 1e9, c);
     }},
    {"Error_Ellipse_DTFO",
     [](int* c) {
         return Error_Ellipse_DTFO(STATE1, STATE2, REFERENCE, EMITTER, 1e-6, 0.01, 1000, 0.01, 1e9,
                                   1e9, 0.5, c);
     }},
    {"GDOP_Matrix_2DFO",
     [](int* c) { return GDOP_Matrix_2DFO(LEO1, LEO2, LEO3, AREA, 0.5, 1, 10, 0.1, 1e9, c); }},
    {"Error_Ellipse_2DFO",
     [](int* c) { return Error_Ellipse_2DFO(LEO1, LEO2, LEO3, EMITTER, 1, 10, 0.1, 1e9, 0.5, c); }},
};

class AllocationFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, EachSiteFailsCleanly) {
    const ExportCall& call = GetParam().call;
    // A successful call: count its allocations; only the result survives.
    callocsSeen = 0;
    failAt = 0;
    int counts[2] = {-7, -7};
    double* result = call(counts);
    const int sites = callocsSeen;
    ASSERT_NE(result, nullptr);
    ASSERT_GE(sites, 1);
    EXPECT_EQ(liveCount(), 1);
    freeBuff(result);
    EXPECT_EQ(liveCount(), 0);

    for (failAt = 1; failAt <= sites; ++failAt) {
        callocsSeen = 0;
        int untouched[2] = {-7, -7};
        EXPECT_EQ(call(untouched), nullptr) << "site " << failAt;
        EXPECT_EQ(untouched[0], -7) << "site " << failAt;
        EXPECT_EQ(untouched[1], -7) << "site " << failAt;
        EXPECT_EQ(liveCount(), 0) << "storage held after failing site " << failAt;
        EXPECT_LE(callocsSeen, sites);
    }
    failAt = 0;
    RecordProperty("allocation_sites", sites);
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure, ::testing::ValuesIn(CASES),
                         velmora::testing::caseName);

TEST(FreeBuff, ReleasesItsResultAndIgnoresNull) {
    failAt = 0;
    int counts[2] = {-7, -7};
    double* result = CASES[0].call(counts);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(liveCount(), 1);
    storageFreed = 0;
    freeBuff(nullptr);
    EXPECT_EQ(storageFreed, 0) << "freeBuff(NULL) released storage";
    EXPECT_EQ(liveCount(), 1) << "freeBuff(NULL) touched a result still held";
    freeBuff(result);
    EXPECT_EQ(storageFreed, 1);
    EXPECT_EQ(liveCount(), 0);
}

}  // namespace
