// velmora for C++: typed inputs, checked arguments, maps computed on
// several threads, and the results behind a GDOP map: the covariance of
// every fix, what the platforms see, the error budget and the numbers of
// every error ellipse. Compiled into libvelmoracpp (CMake target
// velmora::cpp); the C interface of velmora.h is the other way in.
//
//   const velmora::System system = velmora::System::timeAndFrequency(
//       platform1, platform2, reference, {1e-6, 0.01, 1000, 0.01}, 1e9, 1e9);
//   const velmora::Map map = velmora::gdopMap(system, velmora::Grid({30, 31, 110, 111}, 0.01));
//   double gdop = map.at(row, column);            // metres, NaN where no fix
//   const velmora::Ellipse ellipse = velmora::errorEllipse(system, {110.5, 30.5}, 0.5);
//
// Conventions: angles in degrees, distances in metres, velocities in m/s,
// times in seconds, frequencies in hertz; error inputs are standard
// deviations. Positions and velocities are Earth-centred Earth-fixed
// (ECEF) on the ellipsoid a = 6378137.4 m, e^2 = 0.006694380069977785.
// Instants are UTC seconds as POSIX time counts them (see utcSeconds).
//
// A bad argument throws velmora::ArgumentError (a std::invalid_argument)
// naming the argument and its value; a failed allocation throws
// std::bad_alloc. The header needs C++17.
#ifndef VELMORA_HPP
#define VELMORA_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora.h"

#if defined(VELMORA_BUILDING_CPP) && defined(__GNUC__)
#define VELMORA_CPP_API __attribute__((visibility("default")))
#else
#define VELMORA_CPP_API
#endif

namespace velmora {

// ---- Records

// Earth-centred Earth-fixed position, m (or velocity, m/s).
struct EcefPoint {
    double x;  // m (m/s for a velocity), towards longitude 0 on the equator
    double y;  // m (m/s), towards longitude 90 E on the equator
    double z;  // m (m/s), towards the north pole
};

// Longitude (degrees east, any value), latitude (degrees, [-90, 90]) and
// height above the ellipsoid (m).
struct GeodeticPoint {
    double longitude;  // degrees east
    double latitude;   // degrees, [-90, 90]
    double height;     // m above the ellipsoid
};

// ECEF position (m) and velocity (m/s) of a receiving platform.
struct PlatformState {
    EcefPoint position;  // ECEF, m
    EcefPoint velocity;  // ECEF, m/s
};

// An emitter on the ellipsoid: longitude (degrees east), latitude
// (degrees, [-90, 90]).
struct EmitterPosition {
    double longitude;  // degrees east
    double latitude;   // degrees, [-90, 90]
};

// Latitude bounds of the first and last row, then longitude bounds of the
// first and last column, degrees (latitude first, as in the C interface).
struct MapArea {
    double latStart;  // degrees: the latitude of the first row
    double latEnd;    // degrees: of the last row
    double lonStart;  // degrees: the longitude of the first column
    double lonEnd;    // degrees: of the last (below lonStart: across the antimeridian)
};

// The standard deviations of the 2X1D model.
struct Errors2X1D {
    double sigmaTime;  // s, of each time measurement
    double sigmaPos;   // m, per axis of each platform's position
};

// The standard deviations of the DTFO model.
struct ErrorsDTFO {
    double sigmaTime;  // s
    double sigmaFreq;  // Hz, of each frequency measurement
    double sigmaPos;   // m, per axis of each platform's position
    double sigmaVel;   // m/s, per axis of each platform's velocity
};

// The standard deviations of the 2DFO model.
struct Errors2DFO {
    double sigmaFreq;  // Hz
    double sigmaPos;   // m
    double sigmaVel;   // m/s
};

// ---- Errors

// A bad argument: which, what it was given, and what it must be. what() is
// "<argument> <requirement>, got <value>", e.g.
// "sigmaPos must be >= 0 (a standard deviation), got -3".
class VELMORA_CPP_API ArgumentError : public std::invalid_argument {
public:
    // value: the number given (NaN when the argument is not a number).
    ArgumentError(std::string argument, double value, std::string requirement);

    // The argument as its caller names it ("sigmaPos", "area.latStart").
    const std::string& argument() const { return argument_; }
    // The number given, in the argument's unit; NaN when it is no number.
    double value() const { return value_; }
    // What the argument must be: "must be >= 0 (a standard deviation)".
    const std::string& requirement() const { return requirement_; }

private:
    std::string argument_;
    double value_;
    std::string requirement_;
};

// A computation stopped because its progress callback asked for it.
class VELMORA_CPP_API Cancelled : public std::runtime_error {
public:
    Cancelled();
};

// A number as the messages write it: the shortest digits that give the
// same double, in fixed notation from 1e-4 up to 1e16 and with an exponent
// beyond ("-5", "0.25", "1e-07", "1.5e+300"); NaN, Infinity and -Infinity
// as a JSON scenario writes them.
VELMORA_CPP_API std::string formatNumber(double value);

// ---- Geodesy

// The library's ellipsoid and speed of light: the values every position,
// range and Doppler shift is computed with.
inline constexpr double EARTH_SEMI_MAJOR_AXIS = 6378137.4;           // a, m (not 6378137.0)
inline constexpr double EARTH_ECCENTRICITY_SQUARED = 0.006694380069977785;  // e^2
inline constexpr double SPEED_OF_LIGHT = 299792458.0;                // m/s

// The geodetic point of an ECEF position (m): longitude in (-180, 180],
// geodetic latitude, height above the ellipsoid; the sub-point of a
// platform is its longitude and latitude. Accurate to well below a
// millimetre at any height above the Earth's centre region.
VELMORA_CPP_API GeodeticPoint geodeticOf(const EcefPoint& position);

// The ECEF position (m) of a geodetic point (degrees, m above the
// ellipsoid).
VELMORA_CPP_API EcefPoint ecefOf(const GeodeticPoint& point);

// East, north and up components of a velocity in the local frame of a
// geodetic point, m/s.
struct EnuVelocity {
    double east = 0;   // m/s
    double north = 0;  // m/s
    double up = 0;     // m/s
};

// An ECEF velocity (m/s) in the local east-north-up frame at `at` (its
// longitude and latitude, degrees; the height does not matter), and back.
VELMORA_CPP_API EnuVelocity enuOf(const EcefPoint& velocity, const GeodeticPoint& at);
// The ECEF velocity (m/s) of east, north and up components (m/s) in the
// local frame at `at` (degrees; the height does not matter): enuOf undone.
VELMORA_CPP_API EcefPoint ecefVelocityOf(const EnuVelocity& velocity, const GeodeticPoint& at);

// ---- The location system

// The location models: the three defined ones a System holds, and the
// general one of velmora/general.hpp.
enum class Model {
    pathDifferences,       // "2X1D": two path differences through two fixed platforms
    timeAndFrequency,      // "DTFO": a time and a frequency difference, calibrated
    frequencyDifferences,  // "2DFO": two frequency differences between three platforms
    // "general": any platforms and measurements (velmora/general.hpp's
    // GeneralSystem); no System is of this model.
    general,
};

// "2X1D", "DTFO", "2DFO" or "general".
VELMORA_CPP_API const char* modelTag(Model model);

// The standard deviations and carriers of a system, those it does not use
// being 0.
struct Quantities {
    double sigmaTime = 0;     // s (2X1D, DTFO)
    double sigmaFreq = 0;     // Hz (DTFO, 2DFO)
    double sigmaPos = 0;      // m (every model)
    double sigmaVel = 0;      // m/s (DTFO, 2DFO)
    double frequency = 0;     // Hz (DTFO, 2DFO)
    double refFrequency = 0;  // Hz (DTFO)
};

// A location system: the model, its platforms and stations, the error
// budget and the carriers. Immutable; copies share their data. Every
// record must be finite, every latitude in [-90, 90], every platform
// outside the Earth, and every standard deviation and carrier within its
// range in the model registry (velmora/registry.hpp: standard deviations
// >= 0, carriers > 0 Hz); the factories throw ArgumentError otherwise.
class VELMORA_CPP_API System {
public:
    // 2X1D: platforms at fixed ECEF positions (m), a ground station that
    // receives the emitter directly and a reference station (geodetic).
    static System pathDifferences(const EcefPoint& platform1, const EcefPoint& platform2,
                                  const GeodeticPoint& station, const GeodeticPoint& reference,
                                  const Errors2X1D& errors);
    // DTFO: two moving platforms and a reference station with a carrier of
    // its own; frequency and refFrequency in Hz, > 0.
    static System timeAndFrequency(const PlatformState& platform1, const PlatformState& platform2,
                                   const GeodeticPoint& reference, const ErrorsDTFO& errors,
                                   double frequency, double refFrequency);
    // 2DFO: three moving platforms, platform 1 the reference of both
    // frequency differences; frequency in Hz, > 0.
    static System frequencyDifferences(const PlatformState& platform1,
                                       const PlatformState& platform2,
                                       const PlatformState& platform3, const Errors2DFO& errors,
                                       double frequency);

    // Any model from its registry entry (velmora/registry.hpp): the
    // platforms (a 2X1D platform's velocity unused), the sites in the order
    // of the entry's `sites`, and the quantities it lists (the others
    // unused). ArgumentError naming platforms or sites for a count the
    // model does not take, else as the model's own factory.
    static System make(Model model, const std::vector<PlatformState>& platforms,
                       const std::vector<GeodeticPoint>& sites, const Quantities& quantities);

    // Which of the defined models the system is.
    Model model() const;
    // 2 or 3.
    int platformCount() const;
    // Platform index + 1, index in [0, platformCount()); a 2X1D platform
    // has zero velocity. std::out_of_range for another index.
    const PlatformState& platform(int index) const;
    bool hasStation() const;    // 2X1D
    bool hasReference() const;  // 2X1D and DTFO
    // std::logic_error when the model has none.
    const GeodeticPoint& station() const;
    // The reference station (degrees, m); std::logic_error for 2DFO.
    const GeodeticPoint& reference() const;
    // The sites in the order of the model's registry entry.
    std::vector<GeodeticPoint> sites() const;
    // The standard deviations (s, Hz, m, m/s) and carriers (Hz), checked.
    const Quantities& quantities() const;

    // The library's own form of the system, for its maps and fixes.
    struct Data;
    // The library's own form of the system (opaque to applications).
    const Data& data() const { return *data_; }

private:
    explicit System(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> data_;
};

// ---- The grid

// The latitude/longitude nodes of a map: rows from latStart northwards,
// columns from lonStart eastwards, `step` degrees apart, each coordinate
// accumulated from its start by repeated addition of the step.
//   - An extent that is a whole number of steps, within a millionth of a
//     step, includes its end node (80 to 119.99 at 0.01 has 4000 columns);
//     otherwise the last node is the last one before the end. The C
//     exports count trunc((end - start) / step + 1), without that
//     allowance, and keep their count: 30 to 30.7 at 0.1 is
//     6.9999999999999929 steps in doubles, 7 rows from GDOP_Matrix_* and
//     8 here.
//   - lonEnd below lonStart runs east across the antimeridian (170 to -170
//     covers 170 to 190). Longitudes lie in [-180, 360].
//   - A map larger than maxNodes nodes is refused.
class VELMORA_CPP_API Grid {
public:
    // The most nodes a grid takes unless told otherwise: 2^30.
    static constexpr std::int64_t DEFAULT_MAX_NODES = std::int64_t{1} << 30;

    // step in degrees, > 0; ArgumentError naming area.latStart, ...,
    // step when a bound or the step is out of range or the map too large.
    Grid(const MapArea& area, double step, std::int64_t maxNodes = DEFAULT_MAX_NODES);

    const MapArea& area() const { return area_; }  // degrees, as given
    double step() const { return step_; }          // degrees
    std::int64_t rows() const { return rows_; }    // latitude nodes
    std::int64_t columns() const { return columns_; }  // longitude nodes
    std::int64_t nodes() const { return rows_ * columns_; }  // rows() * columns()
    // Whether the columns run east across 180 degrees (lonEnd < lonStart).
    bool crossesAntimeridian() const { return crossesAntimeridian_; }
    // Latitude of every row, degrees.
    std::vector<double> latitudes() const;
    // Longitude of every column as it is computed with: accumulated from
    // lonStart, so above 180 east of the antimeridian.
    std::vector<double> longitudes() const;
    // The same longitudes in [-180, 180], as results are written out.
    std::vector<double> outputLongitudes() const;

private:
    MapArea area_;
    double step_;
    bool crossesAntimeridian_;
    std::int64_t rows_;
    std::int64_t columns_;
};

// ---- Maps

// How a map is made: threads, the elevation mask and progress.
struct MapOptions {
    // Threads that share the rows; 0 chooses by the size of the map, up to
    // one per hardware thread (a small map stays on one). The map is the
    // same, bit for bit, whatever the number.
    unsigned threads = 0;
    // Lowest elevation, degrees in [-90, 90], at which a platform counts as
    // seen from a node or an emitter; -90 turns the mask off.
    double elevationMask = 0;
    // Called on the calling thread as rows finish, with the nodes done and
    // in all; returning false stops the map, which then throws Cancelled.
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
};

// Which platforms are below the elevation mask at a node: bit k for
// platform k + 1; 0 where every platform the model needs is seen.
using Hidden = std::uint8_t;
// The same of up to 16 platforms (the general model's): bit k for
// platform k + 1.
using PlatformSet = std::uint16_t;

// A map over a grid: a value per node, row-major (row i at latitude
// grid().latitudes()[i]), and the visibility layer. Where a platform is
// hidden the value is NaN and hidden() says which; a NaN where every
// platform is seen is singular geometry: no fix from these measurements.
class VELMORA_CPP_API Map {
public:
    // A map of `grid` holding `values` (m) and `hidden`, grid.nodes() each,
    // row-major; the map owns both.
    Map(Grid grid, std::unique_ptr<double[]> values, std::unique_ptr<Hidden[]> hidden);

    const Grid& grid() const { return grid_; }  // the nodes mapped
    std::int64_t rows() const { return grid_.rows(); }  // latitude nodes
    std::int64_t columns() const { return grid_.columns(); }  // longitude nodes
    // The value at row, column; std::out_of_range outside the grid.
    double at(std::int64_t row, std::int64_t column) const;
    // The platforms hidden at row, column (bit k for platform k + 1);
    // std::out_of_range outside the grid.
    Hidden hidden(std::int64_t row, std::int64_t column) const;
    // rows() * columns() values (m), row-major.
    const double* values() const { return values_.get(); }
    // rows() * columns() visibility codes, row-major, as hidden() gives them.
    const Hidden* hiddenValues() const { return hidden_.get(); }
    // The number of nodes, rows() * columns().
    std::size_t size() const { return static_cast<std::size_t>(grid_.nodes()); }

private:
    std::size_t index(std::int64_t row, std::int64_t column) const;
    Grid grid_;
    std::unique_ptr<double[]> values_;
    std::unique_ptr<Hidden[]> hidden_;
};

// The GDOP of every node, m: the root of the trace of the fix's ECEF
// covariance, the same bits as the model's C export gives at each visible
// node. A reference station that cannot see a platform (below the mask)
// makes the calibration impossible: ArgumentError naming both.
VELMORA_CPP_API Map gdopMap(const System& system, const Grid& grid, const MapOptions& options = {});

// Rows [firstRow, endRow) of a map as CSV lines
// "longitude,latitude,value,hidden\n", row by row from the south, west to
// east: longitudes in [-180, 180] and latitudes with 12 significant
// digits, the value with 9 ("nan" where there is none), the hidden
// platforms as an integer. The lines are formatted on `threads` threads
// (0: by size). `hidden`, when given, holds the hidden platforms of every
// node in place of the map's own (a GeneralMap's, of up to 16 platforms).
// std::out_of_range outside the map's rows.
VELMORA_CPP_API std::string mapCsvRows(const Map& map, std::int64_t firstRow, std::int64_t endRow,
                                       unsigned threads = 0,
                                       const PlatformSet* hidden = nullptr);

// What else a map can show at each node.
enum class Metric {
    gdop,       // m
    cep50,      // m: radius of the circle that holds half the horizontal fixes
    semiMajor,  // m: the semi-major axis of the `probability` ellipse
};

// The map of `metric` at every node, m: the GDOP as gdopMap gives it, the
// CEP50, or the semi-major axis of the ellipse that holds the fix with
// `probability`, in (0, 1); NaN where there is no fix.
VELMORA_CPP_API Map metricMap(const System& system, const Grid& grid, Metric metric,
                              double probability = 0.5, const MapOptions& options = {});

// The error budget: the GDOP of every node with all errors, and with each
// part of the budget alone (the others set to zero). The parts add in the
// measurement covariance, so their squares sum to the square of the total.
struct BudgetPart {
    std::string name;  // "measurement noise", "platform position", "platform velocity"
    Map map;           // the GDOP with this part's errors alone, m
};

// The maps of the whole budget and of each part.
struct Budget {
    Map total;                      // the GDOP with every error, m
    std::vector<BudgetPart> parts;  // in the order of the model's registry entry
};

// One pass over the grid: every part comes from the same inverted
// measurement matrix, each the same bits as a map of the system with the
// other standard deviations set to zero.
VELMORA_CPP_API Budget budgetMap(const System& system, const Grid& grid,
                                 const MapOptions& options = {});

// ---- One fix

// Horizontal part of a fix's covariance in the local east-north frame, m^2.
struct HorizontalCovariance {
    double eastEast;    // m^2
    double eastNorth;   // m^2
    double northNorth;  // m^2
};

// The fix of an emitter. There is none where a platform is below the
// elevation mask as seen from the emitter, or where the geometry is
// singular (the covariance is not finite); then no number derived from it
// exists: its GDOP, its ellipse's numbers and its budget are NaN, and
// noFix says why.
struct Fix {
    EmitterPosition emitter;  // degrees
    // ECEF position covariance, m^2, row-major, whether or not the
    // platforms see the emitter; NaN where the geometry gives no fix.
    std::array<double, 9> covariance;
    HorizontalCovariance horizontal;  // the east-north part of the covariance, m^2
    double gdop;  // m, as a map node there holds it: NaN without a fix
    PlatformSet hidden;  // the platforms below the mask as seen from the emitter: bit k for platform k + 1 (16 bits, for a general system's)
    // Elevation of each platform above the emitter's horizon, degrees: one
    // per platform, platformCount() in all.
    std::vector<double> elevations;
    // Why there is no fix, in one line ("platform 2 is below the elevation
    // mask of 20 degrees as seen from the emitter", "singular geometry:
    // ..." with the cause singularCause gives where it gives one); empty
    // where there is a fix.
    std::string noFix;

    bool exists() const { return noFix.empty(); }  // whether there is a fix
};

// elevationMask in degrees ([-90, 90]).
VELMORA_CPP_API Fix fixAt(const System& system, const EmitterPosition& emitter,
                          double elevationMask = 0);

// Why the measurements of `system` fix no emitter anywhere, in one line,
// where the system itself tells it: platforms at rest
// in the Earth-fixed frame where a frequency difference needs their
// Doppler (two geostationary satellites neither inclined nor drifting), two
// platforms at one position. Empty for a system without such a cause (its
// fixes may still be singular on some lines or points).
VELMORA_CPP_API std::string singularCause(const System& system);

// One part of the error budget at an emitter: its GDOP alone, m.
struct PointBudgetPart {
    std::string name;  // as in BudgetPart
    double gdop;       // m
};

// The error budget at one emitter: the fix with every error (fix.gdop is
// the total) and the GDOP of each part alone, the parts of budgetMap in
// its order. From one inverted measurement matrix, each part the same bits
// as fixAt(...).gdop of the system with the other standard deviations set
// to zero; their squares sum to the square of the total. NaN in every
// part where there is no fix.
struct PointBudget {
    Fix fix;                             // with every error
    std::vector<PointBudgetPart> parts;  // each part alone, as budgetMap orders them
};

// elevationMask in degrees ([-90, 90]).
VELMORA_CPP_API PointBudget budgetAt(const System& system, const EmitterPosition& emitter,
                                     double elevationMask = 0);

// The numbers of an error ellipse.
struct EllipseNumbers {
    double probability;  // that the ellipse holds the fix, (0, 1)
    double semiMajor;    // m
    double semiMinor;    // m
    // Direction of the major axis, degrees clockwise from north, [0, 180).
    double orientation;
    // Radius of the circle about the emitter that holds half the fixes, m.
    double cep50;
};

// Semi-axes scaled by the chi-square quantile of two degrees of freedom,
// sqrt(-2 ln(1 - p)) times the roots of the eigenvalues; orientation from
// the eigenvector of the larger; CEP50 from the exact integral of the
// bivariate normal over the circle (see cep50).
VELMORA_CPP_API EllipseNumbers ellipseNumbers(const HorizontalCovariance& horizontal,
                                              double probability);

// The radius, m, of the circle centred on the emitter that holds the fix
// with probability 1/2, for a horizontal error of this covariance: the
// root of P(r) = 1/2 with P the integral of the bivariate normal over the
// disc. Accurate to 1e-12 relative. NaN in, NaN out.
VELMORA_CPP_API double cep50(const HorizontalCovariance& horizontal);

// The outline of an ellipse is drawn on a flat tangent plane; beyond this
// semi-major axis, m, it no longer stands for the ellipse on the Earth.
inline constexpr double LARGEST_FLAT_SEMI_MAJOR = 1.0e6;

// Below this ratio to the semi-major axis, the semi-minor axis of an
// ellipse is lost in the rounding of the covariance (its eigenvalue below
// about 50 units in the last place of the larger one's).
inline constexpr double SMALLEST_AXIS_RATIO = 1e-7;

// An error ellipse: the fix it comes from, its numbers and its outline.
class VELMORA_CPP_API Ellipse {
public:
    // `problem` empty when the outline stands; else why not, in one line.
    Ellipse(Fix fix, EllipseNumbers numbers, std::vector<EmitterPosition> outline,
            std::string problem);

    const Fix& fix() const { return fix_; }  // the fix at the emitter
    const EllipseNumbers& numbers() const { return numbers_; }  // semi-axes (m), orientation (degrees), CEP50 (m)
    // False when there is no fix (then every number but the probability is
    // NaN, and problem() is "no fix: " and the fix's noFix), the semi-minor
    // axis is below SMALLEST_AXIS_RATIO of the semi-major one (then it is
    // NaN) or the outline's points are not coordinates on the Earth;
    // problem() says which, in one line.
    bool hasOutline() const { return problem_.empty(); }
    // Why there is no outline, in one line; empty with one.
    const std::string& problem() const { return problem_; }
    // The 629 points of the model's C export, twice round the ellipse
    // (longitude, latitude in degrees, not wrapped); empty without a fix.
    const std::vector<EmitterPosition>& outline() const { return outline_; }
    // The outline as polygon rings: the first lap, closed, counter-
    // clockwise, longitudes in [-180, 180], split in two where it crosses
    // the antimeridian. Empty without an outline.
    std::vector<std::vector<EmitterPosition>> rings() const;

private:
    Fix fix_;
    EllipseNumbers numbers_;
    std::vector<EmitterPosition> outline_;
    std::string problem_;
};

// The ellipse at `emitter` that holds the fix with `probability`, in (0,
// 1); elevationMask in degrees.
VELMORA_CPP_API Ellipse errorEllipse(const System& system, const EmitterPosition& emitter,
                                     double probability, double elevationMask = 0);

// ---- The models one by one

// gdopMap of System::pathDifferences(platform1, platform2, station,
// reference, errors) over Grid(area, step): ECEF m, degrees and m, s.
VELMORA_CPP_API Map gdopMap2X1D(const EcefPoint& platform1, const EcefPoint& platform2,
                                const GeodeticPoint& station, const GeodeticPoint& reference,
                                const MapArea& area, double step, const Errors2X1D& errors,
                                const MapOptions& options = {});
// gdopMap of System::timeAndFrequency(platform1, platform2, reference,
// errors, frequency, refFrequency) over Grid(area, step); carriers in Hz.
VELMORA_CPP_API Map gdopMapDTFO(const PlatformState& platform1, const PlatformState& platform2,
                                const GeodeticPoint& reference, const MapArea& area, double step,
                                const ErrorsDTFO& errors, double frequency, double refFrequency,
                                const MapOptions& options = {});
// gdopMap of System::frequencyDifferences(platform1, platform2,
// platform3, errors, frequency) over Grid(area, step); the carrier in Hz.
VELMORA_CPP_API Map gdopMap2DFO(const PlatformState& platform1, const PlatformState& platform2,
                                const PlatformState& platform3, const MapArea& area, double step,
                                const Errors2DFO& errors, double frequency,
                                const MapOptions& options = {});

// ---- Scenario documents
//
// A scenario file (JSON or TOML) describes a location system, the area to
// map and the emitters to assess; its fields are listed in the guide (docs/guide/scenario-files.md). The
// file is decoded to a Document, and parseScenario checks every field and
// builds the Scenario. Every failure is a FieldError naming the field as
// the file names it.

// A bad field of a scenario: what() is the whole message, e.g.
// "errors.sigmaTime must be a number, got \"fast\"".
class VELMORA_CPP_API FieldError : public std::invalid_argument {
public:
    // `message` the whole line, naming `field` as the file writes it.
    FieldError(std::string field, const std::string& message);
    // "errors.sigmaTime", "platforms[1].position[2]"; empty for the file as a whole.
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// A decoded document: null, a boolean, a number (integral when written so),
// text, a list, or a table of named fields in the order written.
class VELMORA_CPP_API Document {
public:
    // What a value is.
    enum class Kind { null, boolean, integer, number, text, list, table };
    // A named field of a table.
    using Field = std::pair<std::string, Document>;

    Document() = default;  // null
    static Document boolean(bool value);  // true or false
    static Document integer(double value);  // a number written without a fraction
    static Document number(double value);  // any other number, NaN and infinities included
    static Document text(std::string value);  // a string
    static Document list(std::vector<Document> items);  // a list, in order
    // FieldError when a name appears twice.
    static Document table(std::vector<Field> fields);

    Kind kind() const { return kind_; }  // what the value is
    bool isNumber() const { return kind_ == Kind::integer || kind_ == Kind::number; }  // integer or number
    bool asBoolean() const { return boolean_; }  // a boolean's value (false for other kinds)
    double asNumber() const { return number_; }  // a number's value (0 for other kinds)
    const std::string& asText() const { return text_; }  // a text's value (empty for other kinds)
    const std::vector<Document>& items() const { return items_; }  // a list's items (none for other kinds)
    const std::vector<Field>& fields() const { return fields_; }  // a table's fields in order (none for other kinds)
    // The field of a table, or nullptr.
    const Document* find(const std::string& name) const;

    // The value as messages quote it, in JSON's form: "text", 1, 1.5,
    // [3, -1.5], true, null, {"a": 1} (numbers as formatNumber writes
    // them); cut to 60 characters.
    std::string describe() const;

private:
    Kind kind_ = Kind::null;
    bool boolean_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<Document> items_;
    std::vector<Field> fields_;
};

// JSON text as a Document. Besides standard JSON it reads NaN, Inf and
// Infinity, each with an optional minus, as numbers. FieldError for invalid
// JSON (with line and column), a number beyond the range of a double,
// nesting deeper than 256 levels, and a key that appears twice in one
// object (naming it: "platforms[1].name").
VELMORA_CPP_API Document parseJson(const std::string& text);

// ---- Time and the Earth's rotation
//
// An instant is a number of UTC seconds as POSIX time counts them: since
// 1970-01-01T00:00:00Z, every day 86400 s long, so that a leap second has
// no instant of its own (2024-03-21T18:00:00Z is 1711044000). The Earth's
// rotation is Greenwich mean sidereal time (IAU 1982) with UT1 taken as
// UTC, about the pole of date, with polar motion neglected; the guide
// gives what that neglects, measured (tens of metres in low orbit).

// The instant of ISO 8601 text in UTC: "YYYY-MM-DDTHH:MM:SS", optional
// decimals of the second, then "Z" or "+00:00" (as Python's isoformat()
// writes a UTC datetime); the year in [1900, 2100]. FieldError naming
// `field` for other text: a local time, another offset, a date alone, a
// leap second (:60), a day its month does not have.
VELMORA_CPP_API double utcSeconds(const std::string& text, const std::string& field);

// The ISO 8601 text of an instant: "2024-03-21T18:00:00Z", or with the
// milliseconds when the second is not whole ("2024-03-21T18:00:00.250Z");
// the number itself for one not finite or beyond 1e14 s.
VELMORA_CPP_API std::string utcText(double seconds);

// The Earth's rotation angle and rate at an instant.
struct EarthRotation {
    double angle;  // Greenwich mean sidereal time, radians in [0, 2 pi)
    double rate;   // its derivative, rad/s (7.29211585531e-5 at J2000)
};

// The Earth's rotation at an instant (UTC seconds): GMST of IAU 1982, UT1
// taken as UTC.
VELMORA_CPP_API EarthRotation earthRotation(double utcSeconds);

// The Earth-fixed state of a state in the TEME frame (true equator, mean
// equinox of date: the frame of SGP4) at an instant, UTC seconds: turned
// about the pole by the sidereal angle, the velocity less the Earth's
// rotation, omega x r.
VELMORA_CPP_API PlatformState temeToEcef(const PlatformState& teme, double utcSeconds);

// ---- Platforms as planners describe them
//
// A scenario describes each platform in one of five forms; each gives its
// ECEF state at any instant `at`, the description holding at the
// scenario's `epoch` (both UTC seconds).

// `position`/`velocity`: an ECEF state, m and m/s. A snapshot: the same
// state at every instant (a satellite given so does not move along its
// orbit; give it by tle or kepler for that).
struct EcefPlatform {
    PlatformState state;  // ECEF, m and m/s
};

// `geodetic` + `velocityEnu`: a fixed receiver or an aircraft at `point`
// (degrees, m above the ellipsoid) at the epoch. At every instant its
// velocity is `velocity` in the local frame where it is then; so it flies
// a rhumb line at a constant ground speed along the ellipsoid, climbing at
// `up` m/s (the track is integrated with steps of at most 50 km).
struct GeodeticPlatform {
    GeodeticPoint point;    // degrees, m above the ellipsoid, at the epoch
    EnuVelocity velocity;   // east, north, up, m/s
};

// The geostationary radius, m: 42,164 km from the Earth's centre.
inline constexpr double GEOSTATIONARY_RADIUS = 42164e3;

// `geostationary`: a circular orbit of radius GEOSTATIONARY_RADIUS and a
// period of one sidereal day (2 pi / EarthRotation.rate at J2000). At the
// epoch the satellite crosses the equator northwards (its ascending node)
// at `longitude`; `inclination` tilts the orbit, giving a daily north-
// south motion of +-inclination (and the figure-eight in longitude, at
// most inclination^2 / 4 radians); `drift` moves the node uniformly in
// longitude, eastwards when positive. A kinematic model: the radius stays
// 42,164 km whatever the drift. With no inclination and no drift the
// satellite stands still in the Earth-fixed frame, velocity exactly zero.
struct GeostationaryPlatform {
    double longitude;        // degrees east, [-180, 360]
    double inclination = 0;  // degrees, [0, 90]
    double drift = 0;        // degrees a day, [-10, 10]
};

// `tle`: a two-line element set, as read by readTwoLineElements.
struct TwoLineElements {
    std::string line1;  // 69 characters, trailing blanks removed
    std::string line2;  // 69 characters, trailing blanks removed
    double epoch;              // UTC seconds: the elements' epoch, from line 1
};

// `kepler`: osculating two-body elements at the epoch in the TEME frame of
// the epoch, propagated as a two-body orbit about GM = 3.986004418e14
// m^3/s^2 and taken to the Earth-fixed frame like a TLE's state. The slow
// turn of the frame itself (precession and nutation, under 0.2 arcseconds
// a day) is neglected.
struct KeplerPlatform {
    double semiMajorAxis;      // m, > 0
    double eccentricity;       // [0, 1)
    double inclination;        // degrees, [0, 180]
    double raan;               // right ascension of the ascending node, degrees
    double argumentOfPerigee;  // degrees
    double meanAnomaly;        // degrees, at the epoch
};

// A platform in any of the five forms a scenario may give it.
using PlatformDescription = std::variant<EcefPlatform, GeodeticPlatform, GeostationaryPlatform,
                                         TwoLineElements, KeplerPlatform>;

// The form's field name in a scenario: "position", "geodetic",
// "geostationary", "tle" or "kepler".
VELMORA_CPP_API const char* formName(const PlatformDescription& platform);

// Whether the state changes with the instant: every orbit, an aircraft
// with a velocity, a geostationary satellite inclined or drifting.
VELMORA_CPP_API bool movesOverTime(const PlatformDescription& platform);

// SGP4 lives outside this library: a propagator gives the TEME state (m,
// m/s) of a TLE's satellite at an instant (UTC seconds), or throws a
// std::runtime_error whose what() says why it cannot (a decayed orbit).
using TlePropagator = std::function<PlatformState(const TwoLineElements& tle, double utcSeconds)>;

// The ECEF state at `at` of a platform described at `epoch` (UTC seconds).
// A TLE needs a propagator (std::invalid_argument without one); its state
// is the propagator's, turned by temeToEcef. ArgumentError naming `at`
// when an aircraft's track reaches within half a degree of a pole, where a
// constant east and north velocity makes no track, or is longer than once
// round the Earth (40,000 km).
VELMORA_CPP_API PlatformState platformState(const PlatformDescription& platform, double epoch,
                                            double at, const TlePropagator& propagator = {});

// The checked elements of a TLE: each line 69 characters (blanks at the
// end removed), its line number, the blanks between its fields, its
// numbers, the satellite number the same on both lines, and its checksum
// (the digits of columns 1-68 and 1 for each minus sign, modulo 10, in
// column 69). FieldError naming `field`[0] or `field`[1], the line at fault.
VELMORA_CPP_API TwoLineElements readTwoLineElements(const std::string& line1,
                                                    const std::string& line2,
                                                    const std::string& field);

// ---- Scenarios

// The instants of a time span: start, start + step, ... up to stop.
struct TimeSpan {
    double start;  // UTC seconds
    double stop;   // UTC seconds, >= start
    double step;   // s, > 0
};

// An emitter of a scenario, to assess.
struct ScenarioEmitter {
    std::string name;  // "emitter N" where the file names none
    EmitterPosition position;  // degrees
    std::vector<double> probabilities;  // each in (0, 1)
};

// What every scenario holds beside its location system: the names, the
// map, the emitters, the platforms as described and the instants.
struct VELMORA_CPP_API ScenarioSetting {
    std::string title;  // empty where the file has none
    std::vector<std::string> platformNames;  // "platform 1" where the file names none
    std::optional<MapArea> area;             // the [map] table
    double step = 0;                         // degrees, with the area
    std::vector<ScenarioEmitter> emitters;  // in the file's order
    double elevationMask = 0;  // degrees
    // One line each: what is plausible but probably a mistake.
    std::vector<std::string> warnings;
    // Each platform as the file describes it.
    std::vector<PlatformDescription> platforms;
    // The instant the descriptions hold at, UTC seconds: the file's
    // `epoch`, else the start of its `time`; none when neither is given
    // (then no platform moves, and the system holds at every instant).
    std::optional<double> epoch;
    std::optional<TimeSpan> time;  // the file's `time`
    // The instants to map: those of `time`, else the epoch alone, else none.
    std::vector<double> epochs;

    // Every platform's ECEF state at an instant (UTC seconds): where the
    // command line draws sub-points and ground tracks from (geodeticOf).
    // FieldError naming the platform for a TLE without a propagator, or a
    // state that cannot be had at that instant.
    std::vector<PlatformState> platformStatesAt(double at,
                                                const TlePropagator& propagator = {}) const;
};

// A scenario of a defined model.
struct VELMORA_CPP_API Scenario : ScenarioSetting {
    System system;  // the system at the epoch
    std::string stationName;    // 2X1D; "station" where the file names none
    std::string referenceName;  // 2X1D and DTFO; "reference" likewise
    // The name of each site of the model, in its registry entry's order.
    std::vector<std::string> siteNames;

    // `system` with its platforms where they are at `at`: the same model,
    // stations, errors and carriers. The checks of parseScenario hold at
    // the epochs; at other instants it is for the maps to say.
    System systemAt(double at, const TlePropagator& propagator = {}) const;
};

// The scenario a decoded file describes, `system` at its epoch. FieldError
// for the first field that is missing, unknown, of the wrong type, out of
// range or physically impossible, here at any of the epochs. A platform
// given by a TLE needs the propagator: without one, a FieldError naming it.
// Files the scenario names (`tle = {file, name}`) are found relative to
// `directory` (the scenario file's; empty: the working directory).
VELMORA_CPP_API Scenario parseScenario(const Document& document,
                                       const TlePropagator& propagator = {},
                                       const std::string& directory = "");

}  // namespace velmora

#endif  // VELMORA_HPP
