// Time, the Earth's rotation and the platform descriptions of velmora.hpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "names.hpp"
#include "velmora.hpp"

namespace {

using namespace velmora;

constexpr double PI = 3.141592653589793;
// Seconds in a day, used to turn a drift in degrees per day into degrees after t seconds.
constexpr double DAY = 86400;

// Also applied to velocities, where it gives the size of their difference in metres per second.
double distance(const EcefPoint& a, const EcefPoint& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// ---- Instants

struct Instant {
    const char* name;
    const char* text;
    // POSIX seconds, which count 86400 to every day and are negative before 1970.
    double seconds;
};

// The values are compared exactly, which works for the fractions because 0.25 has an exact binary
// form. FirstYear and LastYear sit on the two ends of the accepted range, and LeapDay is one
// second before the midnight 1709251200 that begins 1 March.
const Instant INSTANTS[] = {
    {"Epoch", "1970-01-01T00:00:00Z", 0},
    {"Equinox", "2024-03-21T18:00:00Z", 1711044000},
    {"OffsetOfZero", "2024-03-21T18:00:00+00:00", 1711044000},
    {"Milliseconds", "2024-03-21T18:00:00.250Z", 1711044000.25},
    {"Microseconds", "2024-03-21T18:00:00.250000+00:00", 1711044000.25},
    {"LeapDay", "2024-02-29T23:59:59Z", 1709251199},
    {"FirstYear", "1900-01-01T00:00:00Z", -2208988800},
    {"LastYear", "2100-12-31T23:59:59Z", 4133980799},
};

class Instants : public ::testing::TestWithParam<Instant> {};

TEST_P(Instants, ReadAsPosixSecondsAndWrittenBack) {
    const Instant& instant = GetParam();
    EXPECT_EQ(utcSeconds(instant.text, "epoch"), instant.seconds);
    // The written form itself is not fixed here; it only has to read back as the same number.
    const std::string text = utcText(instant.seconds);
    EXPECT_EQ(utcSeconds(text, "epoch"), instant.seconds) << text;
}

INSTANTIATE_TEST_SUITE_P(Utc, Instants, ::testing::ValuesIn(INSTANTS), velmora::testing::caseName);

struct BadInstant {
    const char* name;
    const char* text;
    // A fragment that may stand anywhere in the message, so the rest of the wording can change
    // without touching the table.
    const char* message;
};

// The rows separate text of the wrong shape from text of the right shape that names no instant,
// such as 29 February 2023. TooEarly is one second before the first accepted instant.
const BadInstant BAD_INSTANTS[] = {
    {"LocalTime", "2024-03-21T18:00:00", "must be UTC, ending in Z (not a local time)"},
    {"OtherOffset", "2024-03-21T18:00:00+08:00", "must be UTC, ending in Z or +00:00"},
    {"DateAlone", "2024-03-21", "must be ISO 8601 UTC time such as \"2024-03-21T18:00:00Z\""},
    {"NoDigitsAfterThePoint", "2024-03-21T18:00:00.Z", "must be ISO 8601"},
    {"SpaceForT", "2024-03-21 18:00:00Z", "must be ISO 8601"},
    {"LeapSecond", "2016-12-31T23:59:60Z", "a leap second :60 has no instant here"},
    {"NoSuchDay", "2023-02-29T00:00:00Z", "a date and a time of day that exist"},
    {"Hour24", "2024-03-21T24:00:00Z", "a date and a time of day that exist"},
    {"TooEarly", "1899-12-31T23:59:59Z", "a time in the years 1900 to 2100"},
    {"Words", "tonight", "must be ISO 8601"},
};

class BadInstants : public ::testing::TestWithParam<BadInstant> {};

TEST_P(BadInstants, AreFieldErrorsQuotingTheText) {
    const BadInstant& bad = GetParam();
    try {
        // The second argument is the name of the input field, which the error has to carry back.
        // FAIL is reached only if nothing is thrown, and an exception of another type is not
        // caught here and fails the test too.
        utcSeconds(bad.text, "time.start");
        FAIL() << "accepted " << bad.text;
    } catch (const FieldError& error) {
        EXPECT_EQ(error.field(), "time.start");
        const std::string message = error.what();
        // rfind with position 0 can match only at the start, so this tests the prefix of the
        // message.
        EXPECT_EQ(message.rfind("time.start must be ", 0), 0u) << message;
        EXPECT_NE(message.find(bad.message), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("got \"") + bad.text + "\""), std::string::npos)
            << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Utc, BadInstants, ::testing::ValuesIn(BAD_INSTANTS),
                         velmora::testing::caseName);

// ---- The Earth's rotation

TEST(EarthRotation, SiderealTimeOfTheTextbook) {
    // Vallado, Fundamentals of Astrodynamics, example 3-5: 1992-08-20 12:14
    // UT1 has GMST 152.578787810 degrees. The book's Julian date in one
    // double rounds to 40 microseconds, 1.7e-7 degrees of sidereal angle.
    const EarthRotation rotation = earthRotation(utcSeconds("1992-08-20T12:14:00Z", "t"));
    EXPECT_NEAR(rotation.angle * 180 / PI, 152.578787810, 2e-7);
    // A sidereal day of 86164.0905 s.
    EXPECT_NEAR(2 * PI / rotation.rate, 86164.0905, 1e-4);
}

TEST(EarthRotation, TemeTurnsIntoTheEarthFixedFrame) {
    const double at = utcSeconds("2023-06-15T19:30:00Z", "t");
    const double angle = earthRotation(at).angle;
    // A point on the TEME x axis lies at longitude -GMST; one at rest in
    // TEME moves westwards in the Earth-fixed frame at omega r.
    const PlatformState state = temeToEcef({{7e6, 0, 0}, {0, 0, 0}}, at);
    // The remainder brings the negated angle into the range -180 to 180 that a longitude uses: a
    // sidereal angle of 200 degrees gives -200 and then 160.
    EXPECT_NEAR(geodeticOf(state.position).longitude, std::remainder(-angle * 180 / PI, 360.0),
                1e-9);
    const double omega = earthRotation(at).rate;
    // This is minus the cross product of the Earth's rotation vector with the position, about 510
    // m/s westwards at 7000 km. It has no z component because the axis of rotation is z.
    EXPECT_NEAR(distance(state.velocity, {omega * state.position.y, -omega * state.position.x, 0}),
                0, 1e-9);
    // A satellite that turns with the Earth is at rest in it.
    const PlatformState corotating = temeToEcef({{7e6, 0, 1e6}, {0, omega * 7e6, 0}}, at);
    // The height of 1000 km along z must make no difference, since points are carried round by
    // their distance from the axis alone.
    EXPECT_NEAR(std::hypot(corotating.velocity.x, corotating.velocity.y, corotating.velocity.z), 0,
                1e-9);
}

// ---- Platforms over time

const double EPOCH = 1711044000;  // 2024-03-21T18:00:00Z
// The instant at which the closed form below takes the Earth's rotation rate.
const double J2000 = 946728000;   // 2000-01-01T12:00:00Z

TEST(Geostationary, TheClosedFormOfAnInclinedDriftingCircle) {
    // Spherical trigonometry of the orbit: at argument of latitude u past
    // the node, the satellite is at geocentric latitude asin(sin i sin u)
    // and atan2(cos i sin u, cos u) east of the node, which itself has
    // moved `drift` east of the slot and u west of it with the Earth.
    const double R = GEOSTATIONARY_RADIUS;
    for (const double inclination : {0.0, 0.05, 5.0, 60.0}) {
        for (const double drift : {0.0, 0.5, -3.0}) {
            // The times cover the epoch itself, about a quarter of a turn at 6 hours, nearly a
            // full one at 24, and several turns at 100.
            for (const double hours : {0.0, 1.0, 6.0, 13.5, 24.0, 100.0}) {
                const GeostationaryPlatform orbit{100.0, inclination, drift};
                const double t = hours * 3600;
                // The orbit goes round once per sidereal day, so the argument of latitude advances
                // at the Earth's own rotation rate.
                const double rate = earthRotation(J2000).rate;
                // After 6 hours u is about 90.2 degrees, so an orbit inclined by 60 degrees is
                // then close to its highest latitude of 60.
                const double i = inclination * PI / 180, u = rate * t;
                const double latitude = std::asin(std::sin(i) * std::sin(u));
                // At inclination 0 the atan2 term and u cancel up to whole turns, leaving slot
                // plus drift: 0.5 degrees a day gives 100.5 after 24 hours. Whole turns do no harm
                // because only the sine and cosine of the longitude are used.
                const double longitude = (100 + drift * t / DAY) * PI / 180 +
                                         std::atan2(std::cos(i) * std::sin(u), std::cos(u)) - u;
                // Plain spherical coordinates, as the latitude is geocentric; the geodetic
                // conversion would put the point elsewhere.
                const EcefPoint expected{R * std::cos(latitude) * std::cos(longitude),
                                         R * std::cos(latitude) * std::sin(longitude),
                                         R * std::sin(latitude)};
                // The second argument is the instant at which the description holds, the third the
                // instant wanted.
                const PlatformState state = platformState(orbit, EPOCH, EPOCH + t);
                EXPECT_NEAR(distance(state.position, expected), 0, 1e-6)
                    << "i " << inclination << " drift " << drift << " hours " << hours;
            }
        }
    }
}

TEST(Geostationary, WithoutInclinationOrDriftItStandsStill) {
    // Only the slot's longitude is given; inclination and drift keep their default of zero.
    const GeostationaryPlatform slot{-75.2};
    const PlatformState atEpoch = platformState(slot, EPOCH, EPOCH);
    EXPECT_NEAR(geodeticOf(atEpoch.position).longitude, -75.2, 1e-12);
    EXPECT_NEAR(geodeticOf(atEpoch.position).latitude, 0, 1e-12);
    for (const double t : {0.0, 1.0, 3600.0, 40000.0, 1e7}) {
        const PlatformState state = platformState(slot, EPOCH, EPOCH + t);
        // Exactly zero, not merely small: rounding left over from the rotation must not appear as
        // a velocity. The position below is allowed a micrometre, even after 1e7 s, about 116
        // days.
        EXPECT_EQ(state.velocity.x, 0) << t;
        EXPECT_EQ(state.velocity.y, 0) << t;
        EXPECT_EQ(state.velocity.z, 0) << t;
        EXPECT_NEAR(distance(state.position, atEpoch.position), 0, 1e-6) << t;
    }
}

TEST(Kepler, ACircleIsWhereItsMeanAnomalyPutsIt) {
    // Equatorial and circular: in TEME the satellite is at angle M + n t
    // from the x axis, the Earth-fixed frame turned by GMST from TEME.
    const double a = 7e6;
    // Semi-major axis in metres, eccentricity, then angles in degrees, the last being the mean
    // anomaly at the epoch. With eccentricity, inclination and the other angles at zero, the mean
    // anomaly is the angle from the x axis.
    const KeplerPlatform orbit{a, 0, 0, 0, 0, 30};
    // The mean motion by Kepler's third law, in radians per second: about 1.078e-3 here, a turn in
    // some 5830 s, so the last time tested is still within the first turn.
    const double n = std::sqrt(3.986004418e14 / (a * a * a));
    for (const double t : {0.0, 600.0, 5000.0}) {
        // The Earth's angle is taken at the instant wanted, not at the epoch, because the frame
        // goes on turning while the satellite moves.
        const double angle = 30 * PI / 180 + n * t - earthRotation(EPOCH + t).angle;
        const PlatformState state = platformState(orbit, EPOCH, EPOCH + t);
        EXPECT_NEAR(distance(state.position, {a * std::cos(angle), a * std::sin(angle), 0}), 0,
                    1e-6)
            << t;
    }
}

// Every form that moves gives a velocity that is the derivative of its
// positions: the central difference of the positions 0.5 s either side.
struct Moving {
    const char* name;
    // Holds any of the platform forms, so one test body serves them all.
    PlatformDescription platform;
    double hours;  // from the epoch
};

// Aircraft have a position of longitude, latitude and height, and a velocity of east, north and
// up; 155.563 both east and north is a ground speed of 220 m/s. The rows include a high latitude,
// where the parallels shrink quickly, a track with no east component, and two eccentric orbits,
// for which the speed changes along the way.
const Moving MOVING[] = {
    {"InclinedDriftingGeostationary", GeostationaryPlatform{100, 3, 0.8}, 7.3},
    {"AircraftNorthEastAndClimbing", GeodeticPlatform{{118, 24, 8000}, {155.563, 155.563, 5}}, 1.5},
    {"AircraftWestAtHighLatitude", GeodeticPlatform{{20, 78, 11000}, {-240, 10, 0}}, 2},
    {"AircraftOnTheMeridianSouthwards", GeodeticPlatform{{-60, -10, 3000}, {0, -200, -1}}, 0.25},
    {"EccentricLowOrbit", KeplerPlatform{7.2e6, 0.05, 97.8, 40, 90, 10}, 0.7},
    {"Molniya", KeplerPlatform{26.6e6, 0.74, 63.4, 200, 270, 0}, 5},
};

class MovingPlatforms : public ::testing::TestWithParam<Moving> {};

TEST_P(MovingPlatforms, VelocityIsTheDerivativeOfThePositions) {
    const Moving& moving = GetParam();
    // Checked first, since a form that stood still could not be tested against its positions.
    EXPECT_TRUE(movesOverTime(moving.platform));
    // Half a second is exact in binary, so adding and subtracting it moves the instant by equal
    // amounts. A much shorter step would lose digits when two positions of several thousand
    // kilometres are subtracted.
    const double at = EPOCH + moving.hours * 3600, h = 0.5;
    const PlatformState state = platformState(moving.platform, EPOCH, at);
    const EcefPoint ahead = platformState(moving.platform, EPOCH, at + h).position;
    const EcefPoint behind = platformState(moving.platform, EPOCH, at - h).position;
    const EcefPoint difference{(ahead.x - behind.x) / (2 * h), (ahead.y - behind.y) / (2 * h),
                               (ahead.z - behind.z) / (2 * h)};
    // The central difference has an error of its own, the third derivative times h squared over 6.
    // For the low orbit that is about 3e-4 m/s, so the bound cannot be made much tighter with this
    // step.
    EXPECT_NEAR(distance(state.velocity, difference), 0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Forms, MovingPlatforms, ::testing::ValuesIn(MOVING),
                         velmora::testing::caseName);

TEST(Aircraft, KeepsItsHeightAndItsGroundSpeedAlongARhumbLine) {
    const GeodeticPlatform aircraft{{118, 24, 8000}, {155.563, 155.563, 0}};
    // At 155.563 m/s northwards the longest flight covers about 3360 km, some 30 degrees of
    // latitude, and ends well short of the pole.
    for (const double hours : {0.5, 3.0, 6.0}) {
        const double at = EPOCH + hours * 3600;
        const GeodeticPoint where = geodeticOf(platformState(aircraft, EPOCH, at).position);
        EXPECT_NEAR(where.height, 8000, 1e-6) << hours;
        // North-east: equal distances east and north, the longitude
        // changing ever faster as the parallels shrink.
        EXPECT_GT(where.latitude, 24);
        EXPECT_GT(where.longitude - 118, where.latitude - 24);
    }
    // Half a degree from the pole its track under a constant east
    // velocity no longer is one.
    const GeodeticPlatform polar{{0, 89, 9000}, {100, 100, 0}};
    // In an hour at 100 m/s north the aircraft would cover 360 km, but the pole is only some 112
    // km away. The call must throw rather than return a position beyond it.
    EXPECT_THROW(platformState(polar, EPOCH, EPOCH + 3600), ArgumentError);
}

TEST(Snapshots, StayWhereTheyAreGiven) {
    // The velocity of 7500 m/s belongs to the snapshot but does not carry it along: 1000 s later
    // the position is unchanged.
    const EcefPlatform snapshot{{{7e6, 0, 0}, {0, 7500, 0}}};
    // The empty braces give a velocity of zero, which makes this form a fixed receiver.
    const GeodeticPlatform receiver{{121.5, 31.2, 10}, {}};
    EXPECT_FALSE(movesOverTime(snapshot));
    EXPECT_FALSE(movesOverTime(receiver));
    EXPECT_FALSE(movesOverTime(GeostationaryPlatform{100}));
    EXPECT_EQ(platformState(snapshot, EPOCH, EPOCH + 1000).position.x, 7e6);
    const PlatformState fixed = platformState(receiver, EPOCH, EPOCH + 1000);
    EXPECT_NEAR(geodeticOf(fixed.position).height, 10, 1e-6);
    EXPECT_EQ(std::hypot(fixed.velocity.x, fixed.velocity.y, fixed.velocity.z), 0);
}

TEST(Tle, WithoutAPropagatorIsAnErrorNotACrash) {
    const TwoLineElements tle{"", "", EPOCH};
    // No propagator is passed, so the elements cannot be turned into a state, not even at their
    // own epoch.
    EXPECT_THROW(platformState(tle, EPOCH, EPOCH), std::invalid_argument);
}

// ---- Two-line element sets

const std::string LINE1 = "1 99001U 23045A   23166.25000000  .00000021  00000-0  11606-4 0  9999";
// Both lines are valid and 69 characters long, the last being the checksum: the digits here add up
// to 130, hence 0. The bad cases below are made from these two, so editing either one means
// checking the columns named there.
const std::string LINE2 = "2 99001  63.4000 195.3221 0000012  90.0000 293.6695 12.53000000 12340";

TEST(Tle, ReadsItsEpoch) {
    const TwoLineElements tle = readTwoLineElements(LINE1, LINE2 + "  \r\n", "tle");
    // The epoch field 23166.25000000 means day 166 of 2023, 15 June, and a quarter of a day,
    // 06:00.
    EXPECT_EQ(tle.epoch, utcSeconds("2023-06-15T06:00:00Z", "t"));
    // The blanks and line ending added above are cut off, so the stored line is again 69
    // characters.
    EXPECT_EQ(tle.line2, LINE2);
}

// The line with the character at `column` (from 1) replaced.
std::string with(std::string line, std::size_t column, char character) {
    // The line is passed by value, so the shared constants stay as they are. The column must lie
    // within the line, as nothing checks it.
    line[column - 1] = character;
    return line;
}

// Sets a line's checksum right again after a change.
std::string withChecksum(std::string line) {
    int sum = 0;
    // Adds the digits of columns 1 to 68 and counts a minus sign as 1; other characters add
    // nothing. The line must already have 69 characters, because the last one is overwritten, not
    // appended.
    for (std::size_t k = 0; k < 68; ++k) {
        if (line[k] >= '0' && line[k] <= '9') sum += line[k] - '0';
        if (line[k] == '-') ++sum;
    }
    // Only the last digit of the sum is kept: turning the 1 in column 7 of LINE2 into a 2 raises
    // the sum from 130 to 131, and the checksum becomes 1.
    line[68] = static_cast<char>('0' + sum % 10);
    return line;
}

struct BadTle {
    const char* name;
    std::string line1, line2;
    const char* field;
    const char* message;
};

// Rows that test a single field pass through withChecksum, so the checksum is right and only the
// intended fault is left. ShiftedField drops the blank in column 17, which moves columns 18 to 68
// one place left, and then refills the line to 69 characters. NoSuchDay turns day 166 into 466.
// ExponentWithoutSign blanks the minus sign in column 60, which also lowers the sum by 1.
const BadTle BAD_TLES[] = {
    {"Line2Checksum", LINE1, with(LINE2, 69, '7'), "platforms[2].tle[1]",
     "platforms[2].tle[1] (line 2) fails its checksum: column 69 holds \"7\", but the digits and "
     "minus signs of columns 1-68 give 0"},
    {"Line1MistypedDigit", with(LINE1, 30, '1'), LINE2, "platforms[2].tle[0]",
     "(line 1) fails its checksum"},
    {"Short", LINE1.substr(0, 60), LINE2, "platforms[2].tle[0]",
     "(line 1) must be 69 characters long, got 60"},
    {"LinesSwapped", LINE2, LINE1, "platforms[2].tle[0]",
     "(line 1) must begin with its line number 1, got \"2\""},
    {"ShiftedField", LINE1, withChecksum(LINE2.substr(0, 16) + LINE2.substr(17, 51) + " 0"),
     "platforms[2].tle[1]", "(line 2) must be blank in column 17"},
    {"LetterInInclination", LINE1, withChecksum(with(LINE2, 12, 'x')), "platforms[2].tle[1]",
     "columns 9-16 (inclination) must be degrees in [0, 180], got \" 63x4000\""},
    {"OtherSatellite", LINE1, withChecksum(with(LINE2, 7, '2')), "platforms[2].tle[1]",
     "columns 3-7 (satellite number) must be line 1's satellite number \"99001\", got \"99002\""},
    {"NoSuchDay", withChecksum(with(LINE1, 21, '4')), LINE2, "platforms[2].tle[0]",
     "columns 21-32 (epoch day of the year) must be a day of the year from 1 to its last"},
    {"ExponentWithoutSign", withChecksum(with(LINE1, 60, ' ')), LINE2, "platforms[2].tle[0]",
     "columns 54-61 (drag term BSTAR) must be a mantissa and an exponent"},
};

class BadTles : public ::testing::TestWithParam<BadTle> {};

TEST_P(BadTles, NameTheLineAtFault) {
    const BadTle& bad = GetParam();
    try {
        // The name passed in has no line index; the reader has to add it, which is how the error
        // tells the two lines apart.
        readTwoLineElements(bad.line1, bad.line2, "platforms[2].tle");
        FAIL() << "accepted";
    } catch (const FieldError& error) {
        EXPECT_EQ(error.field(), bad.field);
        const std::string message = error.what();
        // The message must begin with the field name, index included, while the fragment from the
        // table may come anywhere after it.
        EXPECT_EQ(message.rfind(bad.field, 0), 0u) << message;
        EXPECT_NE(message.find(bad.message), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Tle, BadTles, ::testing::ValuesIn(BAD_TLES), velmora::testing::caseName);

}  // namespace
