// The general measurement model: from 2 to 16 receiving platforms, any
// list of time differences, frequency differences and angles of arrival
// between them, each optionally calibrated against a reference station,
// with the noise of the differences formed receiver by receiver.
//
//   velmora::GeneralDescription d;
//   d.platforms = {{state1, 1e-9, 0.01, 100, 0.01}, {state2, 1e-9, 0.01, 100, 0.01}, ...};
//   d.measurements = {velmora::Measurement::tdoa(0, 1), velmora::Measurement::fdoa(0, 1)};
//   d.frequency = 1e9;
//   const velmora::GeneralSystem system(d);
//   const velmora::GeneralMap map = velmora::generalGdopMap(system, grid);
//
// The measurements and their signs. E is the emitter, P_k and V_k the
// position and velocity of platform k (ECEF), c the speed of light, f the
// emitter's carrier, u_k = (P_k - E) / |P_k - E| the line of sight from the
// emitter to platform k:
//   - tdoa(i, j), m: the range difference |E - P_j| - |E - P_i|, the time
//     difference t_j - t_i times c;
//   - fdoa(i, j), Hz: D_j - D_i, where D_k = -(f / c) d|E - P_k|/dt =
//     -(f / c) V_k . u_k is the Doppler shift received at platform k from a
//     stationary emitter (positive while the platform closes on it);
//   - azimuth(k), elevation(k), degrees: the direction of E - P_k in the
//     east-north-up frame of platform k's geodetic position (azimuth
//     clockwise from north, elevation above the plane normal to the
//     ellipsoid there). The frame turns with the platform: a position
//     error of the platform moves an angle both through E - P_k and
//     through the frame it is measured in.
// A calibrated measurement is the measurement of the emitter less the same
// measurement of a reference station (a known, fixed transmitter); the
// platforms' position and velocity errors enter both and cancel to first
// order where the reference is near the emitter, and the reference
// measurement's own noise is added.
//
// Units as in velmora.hpp; bad arguments throw ArgumentError naming the
// field as written here ("measurements[2].second").
#ifndef VELMORA_GENERAL_HPP
#define VELMORA_GENERAL_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora.hpp"

namespace velmora {

// A receiving platform and its errors, each a standard deviation >= 0.
struct GeneralPlatform {
    PlatformState state;   // ECEF position (m) and velocity (m/s)
    double sigmaTime = 0;  // s, of each time of arrival it measures
    double sigmaFreq = 0;  // Hz, of each received frequency it measures
    double sigmaPos = 0;   // m, per axis of its position
    double sigmaVel = 0;   // m/s, per axis of its velocity
    // Whether it must see the emitter at or above the elevation mask: false
    // for a ground station that hears the emitter by other paths.
    bool masked = true;
};

// A transmitter at a known, fixed position that calibrates measurements.
// Its sigmas are those of each platform's reception of its signal (0: a
// reference received far above the noise).
struct ReferenceStation {
    GeodeticPoint position;  // degrees, m above the ellipsoid
    double frequency = 0;    // Hz: its carrier, needed to calibrate an fdoa
    double sigmaTime = 0;    // s
    double sigmaFreq = 0;    // Hz
    double sigmaAngle = 0;   // degrees, of each angle measured of it
};

// What a measurement measures: a range difference (m), a frequency
// difference (Hz), an azimuth or an elevation (degrees).
enum class MeasurementKind { tdoa, fdoa, azimuth, elevation };

// One measurement. Platforms and reference stations by index (0 for the
// first).
struct Measurement {
    MeasurementKind kind = MeasurementKind::tdoa;  // what it measures
    int first = 0;    // i of a difference; the platform of an angle
    int second = -1;  // j of a difference (value at j less value at i); -1 for an angle
    int reference = -1;     // the reference station that calibrates it, or -1
    double sigmaAngle = 0;  // degrees, the noise of an angle (0 for a difference)

    // The range difference |E - P_j| - |E - P_i|, m, calibrated by `reference` (-1: none).
    static Measurement tdoa(int i, int j, int reference = -1) {
        return {MeasurementKind::tdoa, i, j, reference, 0};
    }
    // The Doppler difference D_j - D_i, Hz, calibrated by `reference` (-1: none).
    static Measurement fdoa(int i, int j, int reference = -1) {
        return {MeasurementKind::fdoa, i, j, reference, 0};
    }
    // The emitter's azimuth at `platform`, degrees, noise sigmaAngle degrees.
    static Measurement azimuth(int platform, double sigmaAngle, int reference = -1) {
        return {MeasurementKind::azimuth, platform, -1, reference, sigmaAngle};
    }
    // The emitter's elevation at `platform`, degrees, noise sigmaAngle degrees.
    static Measurement elevation(int platform, double sigmaAngle, int reference = -1) {
        return {MeasurementKind::elevation, platform, -1, reference, sigmaAngle};
    }
};

// "tdoa", "fdoa", "azimuth" or "elevation".
VELMORA_CPP_API const char* kindName(MeasurementKind kind);

// A general system as described: platforms, references, measurements,
// the carrier and how the noise enters.
struct GeneralDescription {
    std::vector<GeneralPlatform> platforms;  // 2 to 16
    std::vector<ReferenceStation> references;  // by index in measurements
    std::vector<Measurement> measurements;  // at least 2 for a fix
    double frequency = 0;  // Hz: the emitter's carrier, non-zero where an fdoa is measured
    // The noise of the measurements. false: as receivers have it. Each
    // platform's time and frequency noise enters every difference it takes
    // part in, so two differences that share a receiver are correlated
    // (tdoa(0, 1) and tdoa(0, 2) have covariance (c sigmaTime_0)^2, m^2);
    // likewise each reception of a reference's signal. true: every
    // measurement's noise independent of every other's, each with its own
    // variance (c^2 (sigmaTime_i^2 + sigmaTime_j^2) for a tdoa), as the
    // defined models take it.
    bool independentDifferences = false;
};

// A checked general system; immutable, copies share their data.
// ArgumentError for: fewer than 2 or more than 16 platforms; a state,
// position or frequency not finite; a sigma below 0; a platform or
// reference index out of range; a difference of a platform with itself;
// an angle with a `second` platform; an fdoa without a carrier, or
// between platforms both at rest; an fdoa calibrated by a reference
// without a carrier.
class VELMORA_CPP_API GeneralSystem {
public:
    // Checks `description`; ArgumentError as above.
    explicit GeneralSystem(const GeneralDescription& description);

    // The description as checked.
    const GeneralDescription& description() const;

    // The library's own form of the system, for its maps and fixes.
    struct Data;
    // The library's own form of the system (opaque to applications).
    const Data& data() const { return *data_; }

private:
    std::shared_ptr<const Data> data_;
};

// The defined model of a System as a general description: its platforms
// (a 2X1D ground station as a third platform at rest, not masked), its
// reference station with noiseless receptions, its measurements with the
// same signs and calibrations, and independentDifferences = true. Where
// the physics of the defined model is that of the general model, the two
// give the same maps to rounding (2X1D and 2DFO everywhere; DTFO with
// sigmaPos = 0, see the guide (docs/guide/exactness.md) for the difference otherwise). A system
// whose frequency differences measure nothing (a carrier of 0, both
// platforms at rest, a DTFO reference without a carrier) is refused when
// the GeneralSystem is made from the description.
VELMORA_CPP_API GeneralDescription describedGenerally(const System& system);

// Where the emitter is: at `height` above the ellipsoid, or on `terrain`;
// exactly (sigmaHeight = 0: two unknowns, east and north, at each node) or
// with a height uncertainty (three unknowns with a prior of sigmaHeight on
// the height along the geodetic up).
struct EmitterSurface {
    double height = 0;       // m above the ellipsoid, where `terrain` is empty
    double sigmaHeight = 0;  // m, >= 0
    // Height above the ellipsoid, m, at a longitude and latitude in degrees
    // (a DEM's interpolation). A map calls it once per node from several
    // threads at once; a value not finite is an ArgumentError naming
    // surface.terrain.
    std::function<double(double longitude, double latitude)> terrain;
};

// A map of a general system. `gdop` holds the values, m (NaN where a
// masked platform is hidden from the node, or where the measurements do
// not fix the emitter), and in its hidden layer the platforms 0 to 7 that
// are hidden; `hidden` holds them all, row-major.
struct GeneralMap {
    Map gdop;                          // m; its hidden layer: platforms 0 to 7
    std::vector<PlatformSet> hidden;   // every platform hidden at each node, row-major
};

// The GDOP of every node, m: sqrt(trace P) with P the ECEF covariance of
// the fix (see GeneralFix). Threaded as MapOptions says; the same bits
// whatever the number of threads. ArgumentError when a reference station
// cannot see, above the mask, a platform it calibrates through.
VELMORA_CPP_API GeneralMap generalGdopMap(const GeneralSystem& system, const Grid& grid,
                                          const EmitterSurface& surface = {},
                                          const MapOptions& options = {});

// A map of `metric` at every node, m, as metricMap gives a defined
// model's: GDOP, CEP50 or the semi-major axis of the `probability` ellipse
// (in (0, 1)) from the east-north part of each node's covariance; NaN as
// in generalGdopMap.
VELMORA_CPP_API GeneralMap generalMetricMap(const GeneralSystem& system, const Grid& grid,
                                            Metric metric, double probability = 0.5,
                                            const EmitterSurface& surface = {},
                                            const MapOptions& options = {});

// The fix of an emitter. With H the measurements' derivatives with respect
// to the emitter's position (ECEF), R their covariance (the noise, and
// J_k S_k J_k^T of every platform's position and velocity errors through
// the measurements' derivatives J_k with respect to them, calibration
// included), n the geodetic up at the emitter and U = [east, north] there:
//   sigmaHeight = 0: P = U (U^T H^T R^-1 H U)^-1 U^T;
//   sigmaHeight > 0: P = (H^T R^-1 H + n n^T / sigmaHeight^2)^-1.
// (With as many measurements as unknowns this is A^-1 R A^-T, A = H U, and
// R need not be invertible.) NaN in every entry where there are fewer
// measurements than unknowns, where the measurements leave a direction
// undetermined (relative to 1e-12), or where R is not positive definite
// with more measurements than unknowns.
struct GeneralFix {
    EmitterPosition emitter;          // degrees
    double height;                    // m above the ellipsoid, as evaluated
    std::array<double, 9> covariance;  // ECEF, m^2, row-major
    HorizontalCovariance horizontal;  // east-north, m^2, for ellipseNumbers()
    double gdop;                      // m; NaN where a masked platform is hidden
    PlatformSet hidden;               // the platforms below the mask at the emitter
    std::vector<double> elevations;   // degrees, of each platform above the emitter's horizon
};

// elevationMask in degrees ([-90, 90]).
VELMORA_CPP_API GeneralFix generalFixAt(const GeneralSystem& system, const EmitterPosition& emitter,
                                        const EmitterSurface& surface = {},
                                        double elevationMask = 0);

// The ellipse at `emitter` that holds the fix with `probability`, in (0,
// 1), as errorEllipse gives a defined model's: its fix the GeneralFix's
// covariance, GDOP, hidden platforms (all 16) and elevations; without a fix
// (a platform hidden, or the measurements leave a direction undetermined)
// NaN numbers, no outline, and problem() saying why.
VELMORA_CPP_API Ellipse generalErrorEllipse(const GeneralSystem& system,
                                            const EmitterPosition& emitter, double probability,
                                            const EmitterSurface& surface = {},
                                            double elevationMask = 0);

// ---- The error budget

// One part of a general fix's error budget: what one kind of error,
// of one platform or of all, gives the GDOP at the emitter, m.
struct GeneralBudgetPart {
    // "time noise", "frequency noise", "angle noise" (of the emitter's
    // signal as each platform receives it), "reference noise" (of the
    // reference stations' signals as each platform receives them),
    // "platform position", "platform velocity", "surface height".
    std::string kind;
    int platform;  // the platform's index; -1 for every platform together, and for the surface
    double gdop;   // m
};

// The error budget of a general fix at one emitter. Each part is the
// spread its errors give the fix the system makes with all of them: with
// G the estimator of that fix (the measurements weighted by their whole
// covariance, see GeneralFix) and R_k the part's share of the covariance,
// gdop = sqrt(trace(G R_k G^T)). As the R_k add up to R and G R G^T is the
// fix's covariance, the squares of the parts add up to the square of the
// total exactly (to rounding), the platforms' of a kind to the kind's and
// the kinds' to fix.gdop. With as many measurements as unknowns G = A^-1
// whatever R is, and each part is, as budgetAt's are, the GDOP of the
// system with every other error set to zero; with more, setting the
// others to zero would also change the weights, and that GDOP is no larger.
struct GeneralBudget {
    Fix fix;  // as generalErrorEllipse's; fix.gdop the total
    // Per kind, every platform together, in the order above: a kind for
    // every error the measurements can carry (time noise where there is a
    // tdoa, frequency noise and platform velocity where there is an fdoa,
    // angle noise where there is an angle, reference noise where one is
    // calibrated, platform position always, surface height where
    // sigmaHeight > 0), whether or not its sigmas are zero.
    std::vector<GeneralBudgetPart> kinds;
    // Per kind and platform: each kind but the surface's for every
    // platform some measurement of that kind involves, kinds in the
    // order above, platforms in theirs.
    std::vector<GeneralBudgetPart> platforms;
};

// The budget over a grid: the GDOP map with every error, as
// generalGdopMap gives it, and a map of each kind of GeneralBudget::kinds
// (every platform together; name the kind), NaN where the total is, in
// one pass.
struct GeneralBudgetMap {
    GeneralMap total;               // the GDOP with every error, m, and the hidden platforms
    std::vector<BudgetPart> kinds;  // each kind's GDOP map, m, named by the kind
};

// The GeneralBudgetMap of a system over a grid, the emitter on `surface`;
// options as generalGdopMap takes them (threads, elevation mask, progress).
VELMORA_CPP_API GeneralBudgetMap generalBudgetMap(const GeneralSystem& system, const Grid& grid,
                                                  const EmitterSurface& surface = {},
                                                  const MapOptions& options = {});

// NaN in every part where there is no fix; elevationMask in degrees
// ([-90, 90]).
VELMORA_CPP_API GeneralBudget generalBudgetAt(const GeneralSystem& system,
                                              const EmitterPosition& emitter,
                                              const EmitterSurface& surface = {},
                                              double elevationMask = 0);

// ---- Sigmas from the signal

// A signal as a pair of receivers correlates it.
struct SignalParameters {
    double bandwidth;        // Hz, B: the noise bandwidth, taken flat over the signal (> 0)
    double integrationTime;  // s, T (> 0)
};

// The standard deviations of a time and a frequency measurement.
struct DifferenceSigmas {
    double sigmaTime;  // s, of the time difference
    double sigmaFreq;  // Hz, of the frequency difference
};

// The Cramer-Rao bounds of time and frequency difference estimation
// between two receivers (Stein, "Algorithms for ambiguity function
// processing", IEEE Trans. ASSP 29(3), 1981), for a signal whose spectrum
// is flat over B and whose power is constant over T:
//   sigmaTime = 1 / (beta sqrt(B T gamma)),   beta = pi B / sqrt(3)  (rms radian bandwidth)
//   sigmaFreq = 1 / (tau  sqrt(B T gamma)),   tau  = pi T / sqrt(3)  (rms radian duration)
// with the effective SNR gamma of the two receivers' SNRs g1, g2 (linear
// power ratios in the bandwidth, not dB, > 0):
//   1/gamma = (1/2) (1/g1 + 1/g2 + 1/(g1 g2)).
// Valid where the correlator's output SNR B T gamma is well above 1 (10
// dB or so); below, the estimate breaks away from the bound.
VELMORA_CPP_API DifferenceSigmas differenceSigmas(const SignalParameters& signal, double snr1,
                                                  double snr2);

// A receiver's own sigmaTime and sigmaFreq (GeneralPlatform) at SNR snr: the
// share of the bound above that is its own, so that the squares of two
// receivers' sigmas add up to the bound of their difference less the
// 1/(g1 g2) term, which vanishes at high SNR:
//   sigmaTime^2 = 1 / (2 beta^2 B T snr),   sigmaFreq^2 = 1 / (2 tau^2 B T snr).
VELMORA_CPP_API DifferenceSigmas receiverSigmas(const SignalParameters& signal, double snr);

// ---- Scenario documents
//
// A scenario file with model = "general" (its fields in docs/guide/general-model.md): the
// platforms in any form a scenario takes, with their own sigmas, the
// reference stations, the measurements by platform and station names, the
// emitter's surface and, optionally, the signal that gives the sigmas.

// The signal of a scenario and the sigmas it buys.
struct ScenarioSignal {
    SignalParameters parameters;  // bandwidth (Hz) and integration time (s)
    double snr;                   // linear power ratio at every receiver, > 0
    DifferenceSigmas receiver;    // each platform's own sigmas (receiverSigmas)
    DifferenceSigmas difference;  // of a difference between two platforms (differenceSigmas)
};

// A scenario of the general model (model = "general").
struct VELMORA_CPP_API GeneralScenario : ScenarioSetting {
    GeneralSystem system;                     // at the epoch
    EmitterSurface surface;                   // emitterHeight, sigmaHeight
    std::optional<ScenarioSignal> signal;     // the file's `signal`
    std::vector<std::string> referenceNames;  // "reference 1" where the file names none
    // The file's surface.dem, its path joined to the scenario's directory;
    // empty without one. The C++ API reads no GeoTIFF: the caller reads the
    // heights, makes a Terrain (velmora/terrain.hpp) named "surface.dem",
    // checks it with requireTerrainCovers and maps on terrain.surface().
    std::string demFile;

    // `system` with its platforms where they are at `at`: the same
    // measurements, sigmas, references and carrier.
    GeneralSystem systemAt(double at, const TlePropagator& propagator = {}) const;
};

// The general scenario a decoded file describes (its `model` "general").
// FieldError for the first bad field, named as the file writes it: an
// unknown platform or reference name in a measurement, a measurement
// between a platform and itself, an fdoa without a carrier or between
// platforms at rest, a sigma below 0, fewer measurements than the two
// unknowns of the surface, and every check of parseScenario on the fields
// both have. Platforms may also come from files of element sets
// (velmora/element_sets.hpp), found relative to `directory` as
// parseScenario finds them: an entry with `tleFile` stands for every
// satellite of its file, in the file's order and named by it, each with
// the entry's other fields, and the platforms are counted (and named in
// messages, platforms[k]) once they are in its place.
VELMORA_CPP_API GeneralScenario parseGeneralScenario(const Document& document,
                                                     const TlePropagator& propagator = {},
                                                     const std::string& directory = "");

}  // namespace velmora

#endif  // VELMORA_GENERAL_HPP
