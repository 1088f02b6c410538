#include <stdexcept>

#include "api/checks.hpp"
#include "api/system_data.hpp"

namespace velmora {

namespace {

void requireErrors(const Errors2X1D& errors) {
    internal::requireSigma("sigmaTime", errors.sigmaTime);
    internal::requireSigma("sigmaPos", errors.sigmaPos);
}

void requireErrors(const ErrorsDTFO& errors) {
    internal::requireSigma("sigmaTime", errors.sigmaTime);
    internal::requireSigma("sigmaFreq", errors.sigmaFreq);
    internal::requireSigma("sigmaPos", errors.sigmaPos);
    internal::requireSigma("sigmaVel", errors.sigmaVel);
}

void requireErrors(const Errors2DFO& errors) {
    internal::requireSigma("sigmaFreq", errors.sigmaFreq);
    internal::requireSigma("sigmaPos", errors.sigmaPos);
    internal::requireSigma("sigmaVel", errors.sigmaVel);
}

}  // namespace

System::System(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

System System::pathDifferences(const EcefPoint& platform1, const EcefPoint& platform2,
                               const GeodeticPoint& station, const GeodeticPoint& reference,
                               const Errors2X1D& errors) {
    internal::requireFinite("platform1", platform1);
    internal::requireFinite("platform2", platform2);
    internal::requireSite("station", station);
    internal::requireSite("reference", reference);
    requireErrors(errors);
    Quantities quantities;
    quantities.sigmaTime = errors.sigmaTime;
    quantities.sigmaPos = errors.sigmaPos;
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
    internal::requireFinite("platform1", platform1);
    internal::requireFinite("platform2", platform2);
    internal::requireSite("reference", reference);
    requireErrors(errors);
    internal::requireFinite("frequency", frequency);
    internal::requireFinite("refFrequency", refFrequency);
    const Quantities quantities{errors.sigmaTime, errors.sigmaFreq, errors.sigmaPos,
                                errors.sigmaVel,  frequency,        refFrequency};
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

System System::frequencyDifferences(const PlatformState& platform1, const PlatformState& platform2,
                                    const PlatformState& platform3, const Errors2DFO& errors,
                                    double frequency) {
    internal::requireFinite("platform1", platform1);
    internal::requireFinite("platform2", platform2);
    internal::requireFinite("platform3", platform3);
    requireErrors(errors);
    internal::requireFinite("frequency", frequency);
    Quantities quantities;
    quantities.sigmaFreq = errors.sigmaFreq;
    quantities.sigmaPos = errors.sigmaPos;
    quantities.sigmaVel = errors.sigmaVel;
    quantities.frequency = frequency;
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

Model System::model() const { return data_->model; }

int System::platformCount() const { return data_->platformCount; }

const PlatformState& System::platform(int index) const {
    if (index < 0 || index >= data_->platformCount) {
        throw std::out_of_range("velmora: platform index " + std::to_string(index) +
                                " outside [0, " + std::to_string(data_->platformCount) + ")");
    }
    return data_->platforms[static_cast<std::size_t>(index)];
}

bool System::hasStation() const { return data_->station.has_value(); }
bool System::hasReference() const { return data_->reference.has_value(); }

const GeodeticPoint& System::station() const {
    if (!data_->station)
        throw std::logic_error("velmora: a " + std::string(modelTag(model())) +
                               " system has no ground station");
    return *data_->station;
}

const GeodeticPoint& System::reference() const {
    if (!data_->reference)
        throw std::logic_error("velmora: a " + std::string(modelTag(model())) +
                               " system has no reference station");
    return *data_->reference;
}

const Quantities& System::quantities() const { return data_->quantities; }

const char* modelTag(Model model) {
    switch (model) {
        case Model::pathDifferences:
            return "2X1D";
        case Model::timeAndFrequency:
            return "DTFO";
        case Model::frequencyDifferences:
            break;
    }
    return "2DFO";
}

}  // namespace velmora
