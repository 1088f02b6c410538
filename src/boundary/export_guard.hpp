// The glue between the C exports and the C++ inside: a C caller cannot
// receive an exception, so none may leave an export.
#pragma once

namespace velmora {

// Runs an export's body; any exception becomes the NULL result that the C
// interface uses for every failure.
template <class Body>
double* guardedExport(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace velmora
