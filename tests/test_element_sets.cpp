// Files of element sets: 3LE text and OMM JSON read to the same TLEs, and
// their refusals naming the line or the object at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/element_sets.hpp"

namespace {

using velmora::FieldError;
using velmora::readElementSets;

// Two satellites' elements written both ways: a drag term and a decay rate
// of each sign, an international designator and none.
const std::string THREE_LINES =
    "0 VELMORA-1\n"
    "1 59001U 24001A   24081.00000000  .00001200  00000+0  10270-3 0  9992\n"
    "2 59001  53.0000  10.0000 0001500  90.0000   0.0000 15.05000000  1003\n"
    "\n"
    "SAT B\r\n"
    "1 43013U          23350.51234567 -.00000123  12345-5 -11606-4 0    17\r\n"
    "2 43013  98.7075 250.3011 0011235 105.4400 254.8032 14.19551248312344\r\n";

// The values are those of the columns above, so the two forms can be compared exactly. Day
// 23350.51234567 is 16 December 2023 plus 0.51234567 × 86400 = 44266.665888 s, which is
// 12:17:46.665888; the columns -11606-4 are -0.11606e-4, here -1.1606e-05. SAT B has no OBJECT_ID
// because its designator columns are blank, and its epoch ends in Z where the first one does not.
const std::string OMM = R"([
  {"OBJECT_NAME": "VELMORA-1", "OBJECT_ID": "2024-001A", "EPOCH": "2024-03-21T00:00:00.000000",
   "MEAN_MOTION": 15.05, "ECCENTRICITY": 0.00015, "INCLINATION": 53.0, "RA_OF_ASC_NODE": 10.0,
   "ARG_OF_PERICENTER": 90.0, "MEAN_ANOMALY": 0.0, "EPHEMERIS_TYPE": 0,
   "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": 59001, "ELEMENT_SET_NO": 999,
   "REV_AT_EPOCH": 100, "BSTAR": 0.0001027, "MEAN_MOTION_DOT": 1.2e-05, "MEAN_MOTION_DDOT": 0},
  {"OBJECT_NAME": "SAT B", "EPOCH": "2023-12-16T12:17:46.665888Z",
   "MEAN_MOTION": 14.19551248, "ECCENTRICITY": 0.0011235, "INCLINATION": 98.7075,
   "RA_OF_ASC_NODE": 250.3011, "ARG_OF_PERICENTER": 105.44, "MEAN_ANOMALY": 254.8032,
   "NORAD_CAT_ID": 43013, "ELEMENT_SET_NO": 1, "REV_AT_EPOCH": 31234,
   "BSTAR": -1.1606e-05, "MEAN_MOTION_DOT": -1.23e-06, "MEAN_MOTION_DDOT": 1.2345e-06}
])";

// The comparison is of the TLE lines themselves, so elements read from OMM have to be written out
// as the same characters, checksum included. SAT B's text lines end in CR LF, and its name must
// still compare equal without the CR.
TEST(ElementSets, ThreeLinesAndOmmGiveTheSameElements) {
    const std::vector<velmora::NamedElements> text = readElementSets(THREE_LINES, "tleFile");
    const std::vector<velmora::NamedElements> omm = readElementSets(OMM, "tleFile");
    // The sizes are asserted, not just expected, because the lines below index both vectors.
    ASSERT_EQ(text.size(), 2u);
    ASSERT_EQ(omm.size(), 2u);
    EXPECT_EQ(text[0].name, "VELMORA-1");
    EXPECT_EQ(text[1].name, "SAT B");
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(omm[k].name, text[k].name);
        EXPECT_EQ(omm[k].elements.line1, text[k].elements.line1) << k;
        EXPECT_EQ(omm[k].elements.line2, text[k].elements.line2) << k;
        EXPECT_EQ(omm[k].elements.epoch, text[k].elements.epoch) << k;
    }
}

TEST(ElementSets, RefusalsNameTheFieldAndWhereInTheFile) {
    const auto lineOf = [](int number) {
        std::size_t at = 0;
        // Offset of the first character of a line, counted from 1 like the messages. The line must
        // exist: a failed find gives npos, and npos + 1 wraps round to 0.
        for (int k = 1; k < number; ++k) at = THREE_LINES.find('\n', at) + 1;
        return at;
    };
    std::string badChecksum = THREE_LINES;
    // Column 69 holds the checksum digit, which is 4 on this line, so writing 0 spoils the
    // checksum alone.
    badChecksum[lineOf(7) + 68] = '0';
    std::string truncated = THREE_LINES.substr(0, lineOf(7));
    std::string twice = THREE_LINES;
    twice.replace(twice.find("SAT B"), 5, "VELMORA-1");
    std::string seventeen;
    // The names S0 to S16 all differ, so the refusal must come from the count and not from a
    // repeated name.
    for (int k = 0; k < 17; ++k) {
        seventeen += "S" + std::to_string(k) + "\n" + THREE_LINES.substr(lineOf(2), lineOf(4) - lineOf(2));
    }
    std::string noDrag = OMM;
    // The 22 characters take in the comma and space after the value, which leaves valid JSON with
    // one key fewer.
    noDrag.replace(noDrag.find("\"BSTAR\": -1.1606e-05, "), 22, "");
    std::string textual = OMM;
    textual.replace(textual.find("\"MEAN_MOTION\": 15.05"), 20, "\"MEAN_MOTION\": \"fast\"");
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {badChecksum, "tleFile line 7: fails its checksum"},
             {truncated, "tleFile line 5: a satellite needs a name line and its two lines"},
             {THREE_LINES.substr(lineOf(2)), "tleFile line 1 must be a satellite's name line"},
             {twice, "tleFile names two satellites \"VELMORA-1\""},
             {seventeen, "tleFile holds 17 satellites, more than the 16"},
             {"", "tleFile holds no satellite"},
             {noDrag, "tleFile[1].BSTAR is missing"},
             {textual, "tleFile[0].MEAN_MOTION must be a number, got \"fast\""},
             {"[{\"OBJECT_NAME\": 3}]", "tleFile[0].OBJECT_NAME must be text"},
             {"[1, ", "tleFile is not valid OMM JSON"}}) {
        try {
            readElementSets(text, "tleFile");
            ADD_FAILURE() << message << ": accepted";
        } catch (const FieldError& error) {
            EXPECT_EQ(error.field().rfind("tleFile", 0), 0u) << error.field();
            // Searching backwards from position 0 makes this a test for a prefix, so a message may
            // go on after the expected words.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
