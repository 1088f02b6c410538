// velmora for C++: typed inputs, checked arguments, buffers that release
// themselves, and maps computed on several threads with the same bits as
// one call. Header-only, over the C interface of velmora.h.
//
//   velmora::Map map = velmora::gdopMapDTFO(platform1, platform2, reference,
//                                           {30, 31, 110, 111}, 0.01, errors,
//                                           1e9, 1e9, {.threads = 4});
//   double gdop = map.at(row, column);  // metres
//
// Bad arguments throw std::invalid_argument naming the argument and its
// value; a failed allocation throws std::bad_alloc.
#ifndef VELMORA_HPP
#define VELMORA_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora.h"

namespace velmora {

// Earth-centred Earth-fixed position, m.
struct EcefPoint {
    double x, y, z;
};

// Longitude and latitude in degrees, height above the ellipsoid in metres.
struct GeodeticPoint {
    double longitude, latitude, height;
};

// ECEF position (m) and velocity (m/s) of a moving platform.
struct PlatformState {
    EcefPoint position;
    EcefPoint velocity;
};

// Longitude and latitude of an emitter on the ellipsoid, degrees.
struct EmitterPosition {
    double longitude, latitude;
};

// Latitude bounds of the first and last row, then longitude bounds of the
// first and last column, degrees.
struct MapArea {
    double latStart, latEnd, lonStart, lonEnd;
};

struct Errors2X1D {
    double sigmaTime;  // s
    double sigmaPos;   // m, per axis of each platform
};

struct ErrorsDTFO {
    double sigmaTime;  // s
    double sigmaFreq;  // Hz
    double sigmaPos;   // m, per axis of each platform
    double sigmaVel;   // m/s, per axis of each platform
};

struct Errors2DFO {
    double sigmaFreq;  // Hz
    double sigmaPos;   // m, per axis of each platform
    double sigmaVel;   // m/s, per axis of each platform
};

struct MapOptions {
    // Threads that share the rows of the map; 0 takes one per hardware
    // thread. The map is the same, bit for bit, whatever the count.
    unsigned threads = 1;
    // Largest map accepted, in nodes.
    std::int64_t maxNodes = std::int64_t{1} << 30;
};

namespace detail {

using Owner = std::unique_ptr<double, void (*)(double*)>;

inline void releaseWithFreeBuff(double* buffer) { freeBuff(buffer); }
inline void releaseArray(double* buffer) { delete[] buffer; }

inline Owner own(double* buffer) {
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    return Owner(buffer, releaseWithFreeBuff);
}

[[noreturn]] inline void reject(const char* argument, double value, const char* requirement) {
    std::ostringstream message;
    message.precision(17);
    message << "velmora: " << argument << " " << requirement << ", got " << value;
    throw std::invalid_argument(message.str());
}

inline void requireFinite(const char* argument, double value) {
    if (!std::isfinite(value)) reject(argument, value, "must be finite");
}

inline void requireSigma(const char* argument, double value) {
    requireFinite(argument, value);
    if (value < 0) reject(argument, value, "must be >= 0 (a standard deviation)");
}

inline void requireProbability(double probability) {
    if (!(probability > 0 && probability < 1)) {
        reject("probability", probability, "must lie in (0, 1)");
    }
}

inline void requireLatitude(const char* argument, double value) {
    requireFinite(argument, value);
    if (value < -90 || value > 90) reject(argument, value, "must lie in [-90, 90]");
}

inline void requireFinite(const std::string& argument, const EcefPoint& point) {
    requireFinite((argument + ".x").c_str(), point.x);
    requireFinite((argument + ".y").c_str(), point.y);
    requireFinite((argument + ".z").c_str(), point.z);
}

inline void requireFinite(const std::string& argument, const PlatformState& state) {
    requireFinite(argument + ".position", state.position);
    requireFinite(argument + ".velocity", state.velocity);
}

inline void requireFinite(const std::string& argument, const GeodeticPoint& point) {
    requireFinite((argument + ".longitude").c_str(), point.longitude);
    requireLatitude((argument + ".latitude").c_str(), point.latitude);
    requireFinite((argument + ".height").c_str(), point.height);
}

inline void requireFinite(const std::string& argument, const EmitterPosition& emitter) {
    requireFinite((argument + ".longitude").c_str(), emitter.longitude);
    requireLatitude((argument + ".latitude").c_str(), emitter.latitude);
}

inline void requireErrors(const Errors2X1D& errors) {
    requireSigma("sigmaTime", errors.sigmaTime);
    requireSigma("sigmaPos", errors.sigmaPos);
}

inline void requireErrors(const ErrorsDTFO& errors) {
    requireSigma("sigmaTime", errors.sigmaTime);
    requireSigma("sigmaFreq", errors.sigmaFreq);
    requireSigma("sigmaPos", errors.sigmaPos);
    requireSigma("sigmaVel", errors.sigmaVel);
}

inline void requireErrors(const Errors2DFO& errors) {
    requireSigma("sigmaFreq", errors.sigmaFreq);
    requireSigma("sigmaPos", errors.sigmaPos);
    requireSigma("sigmaVel", errors.sigmaVel);
}

// The location system of each model: every record finite, every sigma a
// standard deviation, the carriers finite.
inline void requireSystem(const EcefPoint& platform1, const EcefPoint& platform2,
                          const GeodeticPoint& station, const GeodeticPoint& reference,
                          const Errors2X1D& errors) {
    requireFinite("platform1", platform1);
    requireFinite("platform2", platform2);
    requireFinite("station", station);
    requireFinite("reference", reference);
    requireErrors(errors);
}

inline void requireSystem(const PlatformState& platform1, const PlatformState& platform2,
                          const GeodeticPoint& reference, const ErrorsDTFO& errors,
                          double frequency, double refFrequency) {
    requireFinite("platform1", platform1);
    requireFinite("platform2", platform2);
    requireFinite("reference", reference);
    requireErrors(errors);
    requireFinite("frequency", frequency);
    requireFinite("refFrequency", refFrequency);
}

inline void requireSystem(const PlatformState& platform1, const PlatformState& platform2,
                          const PlatformState& platform3, const Errors2DFO& errors,
                          double frequency) {
    requireFinite("platform1", platform1);
    requireFinite("platform2", platform2);
    requireFinite("platform3", platform3);
    requireErrors(errors);
    requireFinite("frequency", frequency);
}

// Node count of one axis, as the library counts it (positive step).
inline std::int64_t axisNodes(double start, double end, double step) {
    return static_cast<std::int64_t>((end - start) / step + 1.0);
}

inline void requireGrid(const MapArea& area, double step, const MapOptions& options) {
    requireLatitude("area.latStart", area.latStart);
    requireLatitude("area.latEnd", area.latEnd);
    requireFinite("area.lonStart", area.lonStart);
    requireFinite("area.lonEnd", area.lonEnd);
    requireFinite("step", step);
    if (!(step > 0)) reject("step", step, "must be > 0");
    if (area.latEnd < area.latStart) reject("area.latEnd", area.latEnd, "must be >= area.latStart");
    if (area.lonEnd < area.lonStart) reject("area.lonEnd", area.lonEnd, "must be >= area.lonStart");
    const double nodes = static_cast<double>(axisNodes(area.latStart, area.latEnd, step)) *
                         static_cast<double>(axisNodes(area.lonStart, area.lonEnd, step));
    if (nodes > static_cast<double>(options.maxNodes)) {
        reject("step", step, "gives a map larger than MapOptions::maxNodes");
    }
}

struct Coordinates3 {
    double values[3];
};

inline Coordinates3 record(const EcefPoint& p) { return {{p.x, p.y, p.z}}; }
inline Coordinates3 record(const GeodeticPoint& p) { return {{p.longitude, p.latitude, p.height}}; }

struct Coordinates6 {
    double values[6];
};

inline Coordinates6 record(const PlatformState& s) {
    return {{s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z}};
}

}  // namespace detail

// A GDOP map: rows x columns values in metres, row-major; row i is the
// latitude latStart + step + ... + step (i additions), column j likewise.
class Map {
public:
    Map(int rows, int columns, detail::Owner values)
        : rows_(rows), columns_(columns), values_(std::move(values)) {}

    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int columns() const { return columns_; }
    // GDOP at row i, column j, m; NaN where no fix can be made.
    [[nodiscard]] double at(int row, int column) const {
        return values_.get()[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                             static_cast<std::size_t>(column)];
    }
    [[nodiscard]] std::span<const double> values() const {
        return {values_.get(),
                static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_)};
    }

private:
    int rows_;
    int columns_;
    detail::Owner values_;
};

// An error-ellipse outline: 629 (longitude, latitude) points in degrees.
class Outline {
public:
    static constexpr std::size_t POINTS = 629;

    explicit Outline(detail::Owner points) : points_(std::move(points)) {}

    [[nodiscard]] EmitterPosition point(std::size_t n) const {
        return {points_.get()[2 * n], points_.get()[2 * n + 1]};
    }
    // The 1258 doubles, longitude and latitude alternating.
    [[nodiscard]] std::span<const double> values() const { return {points_.get(), 2 * POINTS}; }

private:
    detail::Owner points_;
};

namespace detail {

// Calls mapCall(area, gridSize) for the whole area, or, on several threads,
// for pieces of consecutive rows that are joined into one map. A piece
// starts at the latitude its first row has in the whole map, reached by the
// same repeated addition, and ends half a step past its last row, so its
// rows are exactly the whole map's. Threads take pieces as they finish the
// last: large ones first (at most about a mebibyte, which bounds the memory
// beyond the map), smaller towards the end so that all finish together.
template <class MapCall>
Map bandedMap(const MapArea& area, double step, const MapOptions& options, MapCall&& mapCall) {
    unsigned threads = options.threads == 0 ? std::thread::hardware_concurrency() : options.threads;
    threads = std::max(threads, 1U);
    const int rows = static_cast<int>(axisNodes(area.latStart, area.latEnd, step));
    const int columns = static_cast<int>(axisNodes(area.lonStart, area.lonEnd, step));
    if (threads == 1 || rows < 2) {
        int gridSize[2];
        const double bounds[4] = {area.latStart, area.latEnd, area.lonStart, area.lonEnd};
        Owner values = own(mapCall(bounds, gridSize));
        return Map(gridSize[0], gridSize[1], std::move(values));
    }
    threads = std::min(threads, static_cast<unsigned>(rows));

    std::vector<double> latitudes(static_cast<std::size_t>(rows));
    double latitude = area.latStart;
    for (double& value : latitudes) {
        value = latitude;
        latitude += step;
    }
    const auto rowLength = static_cast<std::size_t>(columns);
    Owner joined(new double[static_cast<std::size_t>(rows) * rowLength], releaseArray);
    // Each call recomputes the trigonometry of every column, so a piece
    // keeps at least 1 << 15 nodes (when the map has them) to make that small.
    const int largestPiece = std::max(1, (1 << 17) / std::max(columns, 1));
    const int smallestPiece = std::min(largestPiece, std::max(1, (1 << 15) / std::max(columns, 1)));

    std::mutex taking;
    int nextRow = 0;
    bool failed = false;
    auto work = [&] {
        for (;;) {
            int row = 0;
            int count = 0;
            {
                const std::lock_guard<std::mutex> lock(taking);
                const int remaining = rows - nextRow;
                if (remaining == 0 || failed) return;
                const int share = remaining / static_cast<int>(2 * threads);
                count = std::min(remaining, std::clamp(share, smallestPiece, largestPiece));
                row = nextRow;
                nextRow += count;
            }
            const double start = latitudes[static_cast<std::size_t>(row)];
            const double bounds[4] = {start, start + (count - 0.5) * step, area.lonStart,
                                      area.lonEnd};
            int gridSize[2] = {0, 0};
            double* piece = mapCall(bounds, gridSize);
            if (piece == nullptr || gridSize[0] != count || gridSize[1] != columns) {
                freeBuff(piece);
                const std::lock_guard<std::mutex> lock(taking);
                failed = true;
                return;
            }
            std::copy(piece, piece + static_cast<std::size_t>(count) * rowLength,
                      joined.get() + static_cast<std::size_t>(row) * rowLength);
            freeBuff(piece);
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (unsigned n = 1; n < threads; ++n) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (failed) {
        throw std::bad_alloc();
    }
    return Map(rows, columns, std::move(joined));
}

}  // namespace detail

namespace detail {

// The common part of the ellipse calls: the emitter and the probability
// checked, the emitter passed as its two-double record, the outline owned.
// ellipseCall(position, count) makes the model's C call.
template <class EllipseCall>
Outline checkedOutline(const EmitterPosition& emitter, double probability,
                       EllipseCall&& ellipseCall) {
    requireFinite("emitter", emitter);
    requireProbability(probability);
    const double position[2] = {emitter.longitude, emitter.latitude};
    int count = 0;
    return Outline(own(ellipseCall(position, &count)));
}

}  // namespace detail

// 2X1D: two path differences through two platforms at fixed positions, a
// ground station receiving the emitter directly, a reference station.
inline Map gdopMap2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                       const GeodeticPoint& station, const GeodeticPoint& reference,
                       const MapArea& area, double step, const Errors2X1D& errors,
                       const MapOptions& options = {}) {
    detail::requireSystem(platform1, platform2, station, reference, errors);
    detail::requireGrid(area, step, options);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto s = detail::record(station), r = detail::record(reference);
    return detail::bandedMap(area, step, options, [&](const double* bounds, int* gridSize) {
        return GDOP_Matrix_2X1D(p1.values, p2.values, s.values, r.values, bounds, step,
                                errors.sigmaTime, errors.sigmaPos, gridSize);
    });
}

inline Outline errorEllipse2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                                const GeodeticPoint& station, const GeodeticPoint& reference,
                                const EmitterPosition& emitter, const Errors2X1D& errors,
                                double probability) {
    detail::requireSystem(platform1, platform2, station, reference, errors);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto s = detail::record(station), r = detail::record(reference);
    return detail::checkedOutline(emitter, probability, [&](const double* position, int* count) {
        return Error_Ellipse_2X1D(p1.values, p2.values, s.values, r.values, position,
                                  errors.sigmaTime, errors.sigmaPos, probability, count);
    });
}

// DTFO: a time and a frequency difference of arrival between two moving
// platforms, calibrated against a reference station's own carrier.
inline Map gdopMapDTFO(const PlatformState& platform1, const PlatformState& platform2,
                       const GeodeticPoint& reference, const MapArea& area, double step,
                       const ErrorsDTFO& errors, double frequency, double refFrequency,
                       const MapOptions& options = {}) {
    detail::requireSystem(platform1, platform2, reference, errors, frequency, refFrequency);
    detail::requireGrid(area, step, options);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto r = detail::record(reference);
    return detail::bandedMap(area, step, options, [&](const double* bounds, int* gridSize) {
        return GDOP_Matrix_DTFO(p1.values, p2.values, r.values, bounds, step, errors.sigmaTime,
                                errors.sigmaFreq, errors.sigmaPos, errors.sigmaVel, frequency,
                                refFrequency, gridSize);
    });
}

inline Outline errorEllipseDTFO(const PlatformState& platform1, const PlatformState& platform2,
                                const GeodeticPoint& reference, const EmitterPosition& emitter,
                                const ErrorsDTFO& errors, double frequency, double refFrequency,
                                double probability) {
    detail::requireSystem(platform1, platform2, reference, errors, frequency, refFrequency);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto r = detail::record(reference);
    return detail::checkedOutline(emitter, probability, [&](const double* position, int* count) {
        return Error_Ellipse_DTFO(p1.values, p2.values, r.values, position, errors.sigmaTime,
                                  errors.sigmaFreq, errors.sigmaPos, errors.sigmaVel, frequency,
                                  refFrequency, probability, count);
    });
}

// 2DFO: two frequency differences of arrival between three moving
// platforms, both referred to platform 1.
inline Map gdopMap2DFO(const PlatformState& platform1, const PlatformState& platform2,
                       const PlatformState& platform3, const MapArea& area, double step,
                       const Errors2DFO& errors, double frequency, const MapOptions& options = {}) {
    detail::requireSystem(platform1, platform2, platform3, errors, frequency);
    detail::requireGrid(area, step, options);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto p3 = detail::record(platform3);
    return detail::bandedMap(area, step, options, [&](const double* bounds, int* gridSize) {
        return GDOP_Matrix_2DFO(p1.values, p2.values, p3.values, bounds, step, errors.sigmaFreq,
                                errors.sigmaPos, errors.sigmaVel, frequency, gridSize);
    });
}

inline Outline errorEllipse2DFO(const PlatformState& platform1, const PlatformState& platform2,
                                const PlatformState& platform3, const EmitterPosition& emitter,
                                const Errors2DFO& errors, double frequency, double probability) {
    detail::requireSystem(platform1, platform2, platform3, errors, frequency);
    const auto p1 = detail::record(platform1), p2 = detail::record(platform2);
    const auto p3 = detail::record(platform3);
    return detail::checkedOutline(emitter, probability, [&](const double* position, int* count) {
        return Error_Ellipse_2DFO(p1.values, p2.values, p3.values, position, errors.sigmaFreq,
                                  errors.sigmaPos, errors.sigmaVel, frequency, probability, count);
    });
}

}  // namespace velmora

#endif  // VELMORA_HPP
