/*
 * velmora: geometric dilution of precision (GDOP) maps and error ellipses
 * for the passive location of a stationary radio emitter on the Earth.
 *
 * The whole interface is a handful of plain C functions over arrays of
 * doubles. Every computing function returns one buffer that the library
 * allocates; the caller owns it from the moment the function returns and
 * releases it exactly once with freeBuff().
 *
 * Conventions that hold for every function below
 *   - Angles in degrees, distances in metres, velocities in metres per
 *     second, times in seconds, frequencies in hertz.
 *   - Every error argument is a standard deviation (sigma), never a
 *     variance; a negative sigma acts as its absolute value.
 *   - Records are passed as a pointer to their first double and are only
 *     read:
 *       EcefPoint      3 doubles  Earth-centred Earth-fixed x, y, z [m]
 *       GeodeticPoint  3 doubles  longitude [deg], latitude [deg], height
 *                                 above the ellipsoid [m]
 *       PlatformState  6 doubles  ECEF position x, y, z [m], then ECEF
 *                                 velocity vx, vy, vz [m/s]
 *       emitter        2 doubles  longitude [deg], latitude [deg]; the
 *                                 emitter is always at height 0
 *       MapArea        4 doubles  latStart, latEnd, lonStart, lonEnd [deg]
 *                                 (latitude first, unlike the points)
 *   - The ellipsoid has a = 6378137.4 m and e^2 = 0.006694380069977785.
 *   - No argument is validated: null pointers, records that are too short
 *     and unwritable out-parameters are caller errors. Python, C++ and the
 *     command line check their inputs before they call in here.
 *
 * Maps (GDOP_Matrix_*)
 *   The grid has rows = trunc((latEnd - latStart)/step + 1) latitude nodes
 *   and columns = trunc((lonEnd - lonStart)/step + 1) longitude nodes. Node
 *   coordinates are accumulated from the start value by repeated addition
 *   of step, so the last node may lie slightly beyond the end bound or up to
 *   almost one step short of it. The map holds rows x columns doubles in
 *   row-major order: the node of row i (latitude) and column j (longitude)
 *   is at index i*columns + j and holds the GDOP there, the root of the
 *   trace of the emitter's 3x3 ECEF position covariance, in metres.
 *   gridSize[0] receives rows and gridSize[1] columns.
 *   - An axis with zero nodes (end below start by less than two steps)
 *     gives a map of zero doubles: the buffer is still non-NULL, both counts
 *     are written, and it is released with freeBuff() like any other.
 *   - A negative step counts nodes downwards: the grid is non-empty only
 *     when end lies below start, and its rows (columns) then run from
 *     latStart (lonStart) downwards.
 *   - A negative count (end below start by two steps or more), a zero step,
 *     a non-finite bound or a map too large to allocate returns NULL and
 *     writes nothing through gridSize.
 *   - A node where the measurement matrix is singular (degenerate geometry)
 *     holds NaN, as does a node that coincides with a platform or, for
 *     2X1D, with the ground station. Neighbouring nodes are unaffected.
 *
 * Error ellipses (Error_Ellipse_*)
 *   The result is 1258 doubles: 629 (longitude, latitude) points in degrees
 *   of the horizontal error ellipse around the emitter that contains the
 *   fix with the given probability, drawn twice round at 0.02 rad per point.
 *   pointCount receives 1258 (the number of doubles, not of points).
 *   - probability is expected in (0, 1); 0 puts every point at the emitter,
 *     1 or more and negative values give non-finite points.
 *   - A singular measurement matrix or an emitter on a platform (or on the
 *     2X1D ground station) gives 1258 NaN values; the count is still 1258.
 *   - Allocation failure returns NULL and writes nothing through pointCount.
 *
 * Every function is reentrant: it keeps no state between calls and may run
 * on several threads at once. No C++ exception leaves the library.
 */
#ifndef VELMORA_H
#define VELMORA_H

#define VELMORA_VERSION_MAJOR 1 /**< The major version: changes break the interface. */
#define VELMORA_VERSION_MINOR 0 /**< The minor version: additions that keep it. */
#define VELMORA_VERSION_PATCH 0 /**< The patch version: fixes alone. */
/** The version as one number, major * 10000 + minor * 100 + patch (10000 for 1.0.0). */
#define VELMORA_VERSION_NUMBER \
    (VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH)
#define VELMORA_VERSION_STRING "1.0.0" /**< The version as text, "major.minor.patch". */

#if defined(VELMORA_BUILDING_LIBRARY) && defined(__GNUC__)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Releases a buffer returned by any function of this library. NULL is
 * accepted and does nothing. Passing anything else, or the same buffer
 * twice, is a caller error.
 */
VELMORA_API void freeBuff(double *buffer);

/*
 * 2X1D: two path differences. Two platforms at fixed ECEF positions relay
 * the emitter; a ground station receives it directly; a reference station
 * calibrates the paths through the platforms. The measurements are the path
 * through platform 1 against the path through platform 2, and the path
 * through platform 1 against the direct path to the ground station.
 *
 *   platform1, platform2  EcefPoint [m]; platform 1 is the reference of
 *                         both measurements
 *   station               GeodeticPoint of the ground station [deg, deg, m]
 *   reference             GeodeticPoint of the reference station
 *   area, step            MapArea [deg] and grid spacing [deg]
 *   sigmaTime             time-measurement sigma [s]; each path difference
 *                         has variance 2 (c sigmaTime)^2
 *   sigmaPos              per-axis sigma of each platform's position [m]
 *   gridSize              out: rows, columns
 *
 * Returns the map (see above), owned by the caller; NULL on allocation
 * failure. A node on the ground station, or any geometry that puts the two
 * platforms and the station in line with the emitter, holds NaN.
 */
VELMORA_API double *GDOP_Matrix_2X1D(const double *platform1, const double *platform2,
                                     const double *station, const double *reference,
                                     const double *area, double step, double sigmaTime,
                                     double sigmaPos, int *gridSize);

/*
 * 2X1D error ellipse at one emitter; arguments as for GDOP_Matrix_2X1D,
 * with emitter (longitude, latitude) [deg] in place of area and step, and
 * the containment probability in (0, 1). pointCount receives 1258.
 * Returns the 1258-double outline, owned by the caller; NULL on allocation
 * failure.
 */
VELMORA_API double *Error_Ellipse_2X1D(const double *platform1, const double *platform2,
                                       const double *station, const double *reference,
                                       const double *emitter, double sigmaTime, double sigmaPos,
                                       double probability, int *pointCount);

/*
 * DTFO: one time difference and one frequency difference of arrival
 * between two moving platforms, both calibrated against a reference station
 * at a known position that transmits a carrier of its own. The time
 * difference enters as a range difference of variance 2 (c sigmaTime)^2, the
 * frequency difference with variance 2 sigmaFreq^2.
 *
 *   platform1, platform2  PlatformState [m, m/s]
 *   reference             GeodeticPoint of the reference station
 *   area, step            MapArea [deg] and grid spacing [deg]
 *   sigmaTime             time-measurement sigma [s]
 *   sigmaFreq             frequency-measurement sigma [Hz]
 *   sigmaPos, sigmaVel    per-axis sigma of each platform's position [m]
 *                         and velocity [m/s]
 *   frequency             the emitter's carrier [Hz]
 *   refFrequency          the reference station's carrier [Hz]; 0 is
 *                         allowed and drops the reference Doppler terms
 *   gridSize              out: rows, columns
 *
 * Returns the map, owned by the caller; NULL on allocation failure. Every
 * node is NaN when a platform sits on the reference station, when both
 * platforms are at rest, when frequency is 0 or when both platforms share
 * one position; a node on a platform is NaN.
 */
VELMORA_API double *GDOP_Matrix_DTFO(const double *platform1, const double *platform2,
                                     const double *reference, const double *area, double step,
                                     double sigmaTime, double sigmaFreq, double sigmaPos,
                                     double sigmaVel, double frequency, double refFrequency,
                                     int *gridSize);

/*
 * DTFO error ellipse at one emitter; arguments as for GDOP_Matrix_DTFO,
 * with emitter (longitude, latitude) [deg] in place of area and step, and
 * the containment probability in (0, 1) before pointCount, which receives
 * 1258. Returns the 1258-double outline, owned by the caller; NULL on
 * allocation failure.
 */
VELMORA_API double *Error_Ellipse_DTFO(const double *platform1, const double *platform2,
                                       const double *reference, const double *emitter,
                                       double sigmaTime, double sigmaFreq, double sigmaPos,
                                       double sigmaVel, double frequency, double refFrequency,
                                       double probability, int *pointCount);

/*
 * 2DFO: two frequency differences of arrival between three moving platforms,
 * f_D2 - f_D1 and f_D3 - f_D1 with the Doppler shift f_Dk = -(f/c) v_k.u_k,
 * each of variance 2 sigmaFreq^2 and uncorrelated apart from the errors of
 * platform 1, which both share.
 *
 *   platform1             PlatformState of the reference platform [m, m/s]
 *   platform2, platform3  PlatformState of the platforms of the first and
 *                         second difference
 *   area, step            MapArea [deg] and grid spacing [deg]
 *   sigmaFreq             frequency-measurement sigma [Hz]
 *   sigmaPos, sigmaVel    per-axis sigma of each platform's position [m]
 *                         and velocity [m/s]
 *   frequency             the emitter's carrier [Hz]; its sign does not
 *                         matter
 *   gridSize              out: rows, columns
 *
 * Returns the map, owned by the caller; NULL on allocation failure. Every
 * node is NaN when all platforms are at rest, when frequency is 0 or when
 * two platforms share position and velocity; a node on a platform is NaN.
 */
VELMORA_API double *GDOP_Matrix_2DFO(const double *platform1, const double *platform2,
                                     const double *platform3, const double *area, double step,
                                     double sigmaFreq, double sigmaPos, double sigmaVel,
                                     double frequency, int *gridSize);

/*
 * 2DFO error ellipse at one emitter; arguments as for GDOP_Matrix_2DFO,
 * with emitter (longitude, latitude) [deg] in place of area and step, and
 * the containment probability in (0, 1) before pointCount, which receives
 * 1258. Returns the 1258-double outline, owned by the caller; NULL on
 * allocation failure.
 */
VELMORA_API double *Error_Ellipse_2DFO(const double *platform1, const double *platform2,
                                       const double *platform3, const double *emitter,
                                       double sigmaFreq, double sigmaPos, double sigmaVel,
                                       double frequency, double probability, int *pointCount);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_H */
