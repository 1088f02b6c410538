// Files of element sets: several satellites' TLEs in one file, as
// catalogues publish them, in either of two forms:
//   - 3LE text: for each satellite a name line (CelesTrak's "0 " before the
//     name allowed) and its two lines; blank lines are skipped;
//   - OMM JSON (CCSDS Orbit Mean-Elements Message, as CelesTrak writes
//     it): a list of objects, each with OBJECT_NAME, NORAD_CAT_ID, EPOCH
//     (ISO 8601 UTC, "Z" optional), MEAN_MOTION (revolutions a day),
//     ECCENTRICITY, INCLINATION, RA_OF_ASC_NODE, ARG_OF_PERICENTER,
//     MEAN_ANOMALY (degrees), BSTAR (1/earth radii), MEAN_MOTION_DOT (rev/day^2,
//     over 2) and MEAN_MOTION_DDOT (rev/day^3, over 6); OBJECT_ID,
//     CLASSIFICATION_TYPE, EPHEMERIS_TYPE, ELEMENT_SET_NO and REV_AT_EPOCH
//     optional. Each object is written as the two lines a TLE of the same
//     elements has, so that both forms give the same propagation.
// The form is told by the text: OMM JSON begins with "[" or "{".
//
//   for (const velmora::NamedElements& satellite :
//        velmora::readElementSetFile("constellation.3le", "platforms[0].tleFile"))
//       std::cout << satellite.name << " " << satellite.elements.epoch << "\n";
#ifndef VELMORA_ELEMENT_SETS_HPP
#define VELMORA_ELEMENT_SETS_HPP

#include <string>
#include <vector>

#include "velmora.hpp"

namespace velmora {

// One satellite of a file of element sets: its name and its elements.
struct NamedElements {
    std::string name;  // the name line or OBJECT_NAME, blanks around it removed
    TwoLineElements elements;  // checked by readTwoLineElements, as a TLE's two lines are
};

// The most satellites a file may hold: the general model's most platforms.
inline constexpr int MOST_ELEMENT_SETS = 16;

// The element sets of a file's text, in its order. FieldError naming
// `field` for: no satellite; more than MOST_ELEMENT_SETS; a name given
// twice; in 3LE, a line that fails readTwoLineElements's checks or a
// missing line (the line's number in the file in the message); in OMM,
// invalid JSON, an object missing a field or with one of the wrong type or
// range (the object's index and the field's name in the message).
VELMORA_CPP_API std::vector<NamedElements> readElementSets(const std::string& text,
                                                           const std::string& field);

// The element sets of the file at `path`; FieldError naming `field` when
// it cannot be read.
VELMORA_CPP_API std::vector<NamedElements> readElementSetFile(const std::string& path,
                                                              const std::string& field);

}  // namespace velmora

#endif  // VELMORA_ELEMENT_SETS_HPP
