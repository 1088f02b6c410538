// The worked example of each model, reached through its two C exports:
// a map of 2 x 2 nodes one degree apart, the outline at an emitter, and the
// covariance at any surface point from the model itself.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "boundary/records.hpp"
#include "buffers.hpp"
#include "models/evaluate.hpp"
#include "velmora.h"

namespace velmora::internal {

// Two geostationary relays, a ground station near Beijing and a reference
// station near Shanghai, mapped over 30-31 N, 110-111 E.
struct Example2X1D {
    // ECEF metres for the relays; longitude and latitude in degrees and height in metres for the
    // stations. Both relays lie about 42164 km from the Earth's centre.
    std::array<double, 3> platform1{-7321702, 41523434, 0};
    std::array<double, 3> platform2{-14766144, 39493846, 0};
    std::array<double, 3> station{116.3, 39.9, 50};
    std::array<double, 3> reference{121.5, 31.2, 10};
    // South, north, west, east: latitude comes first here, while an emitter and covarianceAt take
    // longitude first. With a step of 1 the nodes are 30 and 31 by 110 and 111, the grid that
    // map() checks for, so area, step and that check must change together.
    std::array<double, 4> area{30, 31, 110, 111};
    double step = 1;
    double sigmaTime = 1e-7;
    double sigmaPos = 100;

    // Scales in place, so calls compound: factors 2 and then 3 leave sigmaTime at 6e-7. One factor
    // for both errors keeps their ratio, and map, outline and covarianceAt all read the new
    // values.
    void scaleErrors(double factor) {
        sigmaTime *= factor;
        sigmaPos *= factor;
    }

    std::vector<double> map() const {
        // Zeroed so that a call that writes no size fails the check below instead of comparing
        // indeterminate values.
        std::array<int, 2> gridSize{};
        double* buffer =
            GDOP_Matrix_2X1D(platform1.data(), platform2.data(), station.data(), reference.data(),
                             area.data(), step, sigmaTime, sigmaPos, gridSize.data());
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A
        // wrong size is recorded and the run goes on.
        EXPECT_EQ(gridSize, (std::array<int, 2>{2, 2}));
        return testing::takeBuffer(buffer, gridSize[0] * gridSize[1]);
    }

    // The length handed to takeBuffer is a fixed 1258, not *count, so the caller has to check the
    // count written. The emitter is two doubles, longitude then latitude.
    std::vector<double> outline(const double* emitter, double probability, int* count) const {
        return testing::takeBuffer(
            Error_Ellipse_2X1D(platform1.data(), platform2.data(), station.data(), reference.data(),
                               emitter, sigmaTime, sigmaPos, probability, count),
            1258);
    }

    Matrix3 covarianceAt(double longitude, double latitude) const {
        // Built without the C export, from the same fields, so its result can be set against what
        // map and outline return. The braces fill each point in the order of its array.
        const Scenario2X1D<> scenario = makeScenario2X1D(
            {platform1[0], platform1[1], platform1[2]}, {platform2[0], platform2[1], platform2[2]},
            {station[0], station[1], station[2]}, {reference[0], reference[1], reference[2]},
            sigmaTime, sigmaPos);
        return positionCovariance(scenario, surfacePoint(longitude, latitude));
    }
};

// Two slowly drifting geostationary platforms and a reference station near
// Shanghai, mapped over 30-31 N, 110-111 E.
struct ExampleDTFO {
    // Six doubles each: ECEF position, then velocity in metres per second. The positions are those
    // of the relays in Example2X1D, and the speeds are only about 4 m/s.
    std::array<double, 6> platform1{-7321702, 41523434, 0, 3, -1.5, 2};
    std::array<double, 6> platform2{-14766144, 39493846, 0, -2.5, 1, -3};
    std::array<double, 3> reference{121.5, 31.2, 10};
    std::array<double, 4> area{30, 31, 110, 111};
    double step = 1;
    double sigmaTime = 1e-6;
    double sigmaFreq = 0.01;
    double sigmaPos = 1000;
    double sigmaVel = 0.01;
    double frequency = 1e9;
    double refFrequency = 1e9;

    void scaleErrors(double factor) {
        sigmaTime *= factor;
        sigmaFreq *= factor;
        sigmaPos *= factor;
        sigmaVel *= factor;
    }

    std::vector<double> map() const {
        std::array<int, 2> gridSize{};
        // Seven doubles follow one another here, so the compiler cannot catch two that are
        // exchanged. With both carriers at 1e9, swapping those two would not even change the
        // result.
        double* buffer = GDOP_Matrix_DTFO(platform1.data(), platform2.data(), reference.data(),
                                          area.data(), step, sigmaTime, sigmaFreq, sigmaPos,
                                          sigmaVel, frequency, refFrequency, gridSize.data());
        EXPECT_EQ(gridSize, (std::array<int, 2>{2, 2}));
        return testing::takeBuffer(buffer, gridSize[0] * gridSize[1]);
    }

    std::vector<double> outline(const double* emitter, double probability, int* count) const {
        return testing::takeBuffer(
            Error_Ellipse_DTFO(platform1.data(), platform2.data(), reference.data(), emitter,
                               sigmaTime, sigmaFreq, sigmaPos, sigmaVel, frequency, refFrequency,
                               probability, count),
            1258);
    }

    Matrix3 covarianceAt(double longitude, double latitude) const {
        // The readers work from bare pointers, six doubles for a platform and three for a station,
        // so the array sizes above must hold.
        const ScenarioDTFO<> scenario = makeScenarioDTFO(
            readPlatformState(platform1.data()), readPlatformState(platform2.data()),
            readGeodeticPoint(reference.data()), sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
            frequency, refFrequency);
        return positionCovariance(scenario, surfacePoint(longitude, latitude));
    }
};

using State = std::array<double, 6>;

// Three low-orbit platforms about 1000 km above the equator at 90 E,
// mapped over 0-1 N, 90-91 E.
struct Example2DFO {
    // The first platform is on the y axis, 7378137.4 - 6378137 = 1000000.4 m up, so it stands
    // directly above the node at 0 N, 90 E. The three velocities point in different directions.
    std::array<State, 3> platforms{State{0, 7378137.4, 0, 7000, 0, 0},
                                   State{500000, 7300000, 300000, 0, 0, 7000},
                                   State{-400000, 7350000, -500000, 6000, 0, 3000}};
    std::array<double, 4> area{0, 1, 90, 91};
    double step = 1;
    double sigmaFreq = 1;
    double sigmaPos = 10;
    double sigmaVel = 0.1;
    double frequency = 1e9;

    // This model takes no time error, so three standard deviations are all there is to scale.
    void scaleErrors(double factor) {
        sigmaFreq *= factor;
        sigmaPos *= factor;
        sigmaVel *= factor;
    }

    std::vector<double> map() const {
        std::array<int, 2> gridSize{};
        double* buffer = GDOP_Matrix_2DFO(platforms[0].data(), platforms[1].data(),
                                          platforms[2].data(), area.data(), step, sigmaFreq,
                                          sigmaPos, sigmaVel, frequency, gridSize.data());
        EXPECT_EQ(gridSize, (std::array<int, 2>{2, 2}));
        return testing::takeBuffer(buffer, gridSize[0] * gridSize[1]);
    }

    std::vector<double> outline(const double* emitter, double probability, int* count) const {
        return testing::takeBuffer(
            Error_Ellipse_2DFO(platforms[0].data(), platforms[1].data(), platforms[2].data(),
                               emitter, sigmaFreq, sigmaPos, sigmaVel, frequency, probability,
                               count),
            1258);
    }

    Matrix3 covarianceAt(double longitude, double latitude) const {
        const Scenario2DFO<> scenario = makeScenario2DFO(
            readPlatformState(platforms[0].data()), readPlatformState(platforms[1].data()),
            readPlatformState(platforms[2].data()), sigmaFreq, sigmaPos, sigmaVel, frequency);
        return positionCovariance(scenario, surfacePoint(longitude, latitude));
    }
};

}  // namespace velmora::internal
