/*
 * Builds the systems of the three defined models and gives read access to what they hold. Each
 * named factory checks its arguments first, then gathers the errors and carriers into a Quantities
 * record, checks that against the registry, and only then builds the scenario. The results go into
 * one const Data record held through a shared pointer, which the accessors read. System::make is
 * the generic entry: it checks the model and the list sizes, then hands over to the matching
 * factory, so both routes apply the same argument checks.
 */
#include <stdexcept>

#include "api/checks.hpp"
#include "api/system_data.hpp"
#include "velmora/registry.hpp"

namespace velmora {

namespace {

// Every standard deviation and carrier the model takes, checked against
// its registry entry under its C++ name.
void requireQuantities(Model model, const Quantities& quantities) {
    // The registry entry carries a pointer to member, which selects the field to check. Fields
    // that the model's description doesn't list are not examined, so a value left in one of them
    // raises no error here.
    for (const QuantityDescription& quantity : describeModel(model).quantities) {
        checkQuantity(quantity, quantity.name, quantities.*quantity.member);
    }
}

// The position check gets the argument name with ".position" added, so "platform1" becomes
// "platform1.position" in what it is given.
void requirePlatform(const std::string& argument, const PlatformState& state) {
    internal::requireFinite(argument, state);
    checkPlatformPosition(argument + ".position", state.position);
}

}  // namespace

System::System(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

System System::pathDifferences(const EcefPoint& platform1, const EcefPoint& platform2,
                               const GeodeticPoint& station, const GeodeticPoint& reference,
                               const Errors2X1D& errors) {
    internal::requireFinite("platform1", platform1);
    internal::requireFinite("platform2", platform2);
    checkPlatformPosition("platform1", platform1);
    checkPlatformPosition("platform2", platform2);
    internal::requireSite("station", station);
    internal::requireSite("reference", reference);
    // Only the two errors this model takes are copied; the other fields keep their initial values.
    Quantities quantities;
    quantities.sigmaTime = errors.sigmaTime;
    quantities.sigmaPos = errors.sigmaPos;
    requireQuantities(Model::pathDifferences, quantities);
    // The initializers follow the member order of Data, so reordering that struct means changing
    // all three factories. This model takes no velocities: both platforms get zero ones, and the
    // third array slot is filler that the count of 2 keeps out of reach of platform().
    return System(std::make_shared<const Data>(Data{
        Model::pathDifferences,
        2,
        {PlatformState{platform1, {0, 0, 0}}, PlatformState{platform2, {0, 0, 0}}, PlatformState{}},
        station,
        reference,
        quantities,
        internal::makeScenario2X1D(internal::vector(platform1), internal::vector(platform2),
                                   internal::geodetic(station), internal::geodetic(reference),
                                   errors.sigmaTime, errors.sigmaPos)}));
}

System System::timeAndFrequency(const PlatformState& platform1, const PlatformState& platform2,
                                const GeodeticPoint& reference, const ErrorsDTFO& errors,
                                double frequency, double refFrequency) {
    requirePlatform("platform1", platform1);
    requirePlatform("platform2", platform2);
    internal::requireSite("reference", reference);
    // Filled by position with six values in the order sigmaTime, sigmaFreq, sigmaPos, sigmaVel,
    // frequency, refFrequency. Swapping two of them would still compile.
    const Quantities quantities{errors.sigmaTime, errors.sigmaFreq, errors.sigmaPos,
                                errors.sigmaVel,  frequency,        refFrequency};
    requireQuantities(Model::timeAndFrequency, quantities);
    return System(std::make_shared<const Data>(
        Data{Model::timeAndFrequency,
             2,
             {platform1, platform2, PlatformState{}},
             std::nullopt,
             reference,
             quantities,
             internal::makeScenarioDTFO(
                 internal::platformState(platform1), internal::platformState(platform2),
                 internal::geodetic(reference), errors.sigmaTime, errors.sigmaFreq, errors.sigmaPos,
                 errors.sigmaVel, frequency, refFrequency)}));
}

// Uses neither a station nor a reference site, so both optionals stay empty and sites() returns an
// empty list.
System System::frequencyDifferences(const PlatformState& platform1, const PlatformState& platform2,
                                    const PlatformState& platform3, const Errors2DFO& errors,
                                    double frequency) {
    requirePlatform("platform1", platform1);
    requirePlatform("platform2", platform2);
    requirePlatform("platform3", platform3);
    Quantities quantities;
    quantities.sigmaFreq = errors.sigmaFreq;
    quantities.sigmaPos = errors.sigmaPos;
    quantities.sigmaVel = errors.sigmaVel;
    quantities.frequency = frequency;
    requireQuantities(Model::frequencyDifferences, quantities);
    return System(std::make_shared<const Data>(
        Data{Model::frequencyDifferences,
             3,
             {platform1, platform2, platform3},
             std::nullopt,
             std::nullopt,
             quantities,
             internal::makeScenario2DFO(internal::platformState(platform1),
                                        internal::platformState(platform2),
                                        internal::platformState(platform3), errors.sigmaFreq,
                                        errors.sigmaPos, errors.sigmaVel, frequency)}));
}

// Sites are expected in the order sites() returns them: station then reference for
// pathDifferences, the reference alone for timeAndFrequency. A system's own platforms, sites and
// quantities can therefore be passed back in to build an equal one.
System System::make(Model model, const std::vector<PlatformState>& platforms,
                    const std::vector<GeodeticPoint>& sites, const Quantities& q) {
    // Turned away before the switch, whose general case would otherwise lead to the
    // frequencyDifferences call at the end.
    if (model == Model::general) {
        internal::reject("model", 0.0,
                         "must be a defined model: the general model is a GeneralSystem");
    }
    const ModelDescription& description = describeModel(model);
    // The factory calls below index both lists without further tests, so they depend on these two
    // size checks stopping a mismatch. With two platforms given for a three-platform model,
    // platforms[2] would read past the end.
    if (platforms.size() != static_cast<std::size_t>(description.platformCount)) {
        internal::reject("platforms", static_cast<double>(platforms.size()),
                         "must hold " + std::to_string(description.platformCount) +
                             " platforms for model " + description.tag);
    }
    if (sites.size() != description.sites.size()) {
        internal::reject("sites", static_cast<double>(sites.size()),
                         "must hold " + std::to_string(description.sites.size()) +
                             (description.sites.size() == 1 ? " site" : " sites") +
                             " for model " + description.tag);
    }
    switch (model) {
        case Model::pathDifferences:
            // Only positions are passed on, so velocities given for this model are dropped and
            // read back as zero.
            return pathDifferences(platforms[0].position, platforms[1].position, sites[0], sites[1],
                                   {q.sigmaTime, q.sigmaPos});
        case Model::timeAndFrequency:
            return timeAndFrequency(platforms[0], platforms[1], sites[0],
                                    {q.sigmaTime, q.sigmaFreq, q.sigmaPos, q.sigmaVel}, q.frequency,
                                    q.refFrequency);
        // Handled after the switch, so that every path through the function ends in a return.
        case Model::frequencyDifferences:
            break;
        case Model::general:
            break;
    }
    return frequencyDifferences(platforms[0], platforms[1], platforms[2],
                                {q.sigmaFreq, q.sigmaPos, q.sigmaVel}, q.frequency);
}

// Absent sites are skipped rather than left as gaps, so index 0 is the station for pathDifferences
// but the reference for timeAndFrequency.
std::vector<GeodeticPoint> System::sites() const {
    std::vector<GeodeticPoint> sites;
    if (data_->station) sites.push_back(*data_->station);
    if (data_->reference) sites.push_back(*data_->reference);
    return sites;
}

Model System::model() const { return data_->model; }

int System::platformCount() const { return data_->platformCount; }

// The bound is the model's platform count, not the array size of 3. Index 2 on a two-platform
// system throws with "platform index 2 outside [0, 2)" instead of returning the filler slot. The
// returned reference points into the shared record and must not outlive it.
const PlatformState& System::platform(int index) const {
    if (index < 0 || index >= data_->platformCount) {
        throw std::out_of_range("velmora: platform index " + std::to_string(index) +
                                " outside [0, " + std::to_string(data_->platformCount) + ")");
    }
    return data_->platforms[static_cast<std::size_t>(index)];
}

bool System::hasStation() const { return data_->station.has_value(); }
bool System::hasReference() const { return data_->reference.has_value(); }

// Only pathDifferences systems have a station; for the others this throws std::logic_error, so ask
// hasStation() first when the model isn't known.
const GeodeticPoint& System::station() const {
    if (!data_->station)
        throw std::logic_error("velmora: a " + std::string(modelTag(model())) +
                               " system has no ground station");
    return *data_->station;
}

// Throws for frequencyDifferences, the one model here built without a reference.
const GeodeticPoint& System::reference() const {
    if (!data_->reference)
        throw std::logic_error("velmora: a " + std::string(modelTag(model())) +
                               " system has no reference station");
    return *data_->reference;
}

const Quantities& System::quantities() const { return data_->quantities; }

// Returns string literals, so the pointer stays valid for the whole program. The
// frequencyDifferences tag is returned after the switch, which also makes it the result for a
// value outside the listed enumerators.
const char* modelTag(Model model) {
    switch (model) {
        case Model::pathDifferences:
            return "2X1D";
        case Model::timeAndFrequency:
            return "DTFO";
        case Model::frequencyDifferences:
            break;
        case Model::general:
            return "general";
    }
    return "2DFO";
}

}  // namespace velmora
