// The JSON reader and the scenario reader of the C++ API, on their own: what
// they read, and the one line they give for what they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "names.hpp"
#include "velmora.hpp"

namespace {

using velmora::Document;
using velmora::FieldError;
using velmora::parseJson;
using velmora::parseScenario;

// The FieldError that `read` throws; fails the test when it throws none.
FieldError refusal(const std::function<void()>& read) {
    // Only FieldError is caught here. An exception of another type leaves this function and
    // GoogleTest fails the running test with it.
    try {
        read();
    } catch (const FieldError& error) {
        return error;
    }
    // FAIL() returns without a value, so it can't be used in a function that returns one.
    // ADD_FAILURE() records the failure and lets the blank FieldError below go back to the caller,
    // whose own checks still run.
    ADD_FAILURE() << "accepted";
    return FieldError("", "");
}

// ---- JSON

TEST(Json, ReadsEveryKindNestedInTheOrderWritten) {
    const Document document = parseJson(
        "{\"z\": [1, 2.5, -0, 1e3, 12345678901234567890, true, false, null],\n"
        " \"text\": \"tab\\t \\\"quote\\\" \\u00e9 \\ud83d\\ude00 \xc3\xa9\",\n"
        " \"a\": {\"b\": {\"c\": [[], {}]}}}");
    ASSERT_EQ(document.kind(), Document::Kind::table);
    // ASSERT rather than EXPECT, because the lines below index into the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(document.fields().size(), 3u);
    // The keys z, text, a are not in alphabetical order, so a table that sorted its keys would
    // fail here.
    EXPECT_EQ(document.fields()[0].first, "z");
    EXPECT_EQ(document.fields()[1].first, "text");
    EXPECT_EQ(document.fields()[2].first, "a");

    const std::vector<Document>& items = document.find("z")->items();
    ASSERT_EQ(items.size(), 8u);
    // Integral when written without a point or an exponent.
    const Document::Kind kinds[] = {Document::Kind::integer, Document::Kind::number,
                                    Document::Kind::integer, Document::Kind::number,
                                    Document::Kind::integer, Document::Kind::boolean,
                                    Document::Kind::boolean, Document::Kind::null};
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].kind(), kinds[k]) << k;
    EXPECT_EQ(items[1].asNumber(), 2.5);
    // -0.0 == 0.0 holds, so comparing values would not notice a lost sign. The item is of integer
    // kind, yet its number must still be negative zero.
    EXPECT_TRUE(std::signbit(items[2].asNumber()));
    EXPECT_EQ(items[3].asNumber(), 1000.0);
    // This value is above the largest signed 64-bit integer, 9223372036854775807. It still counts
    // as an integer by the way it is written, and is compared here as the nearest double.
    EXPECT_EQ(items[4].asNumber(), 12345678901234567890.0);
    EXPECT_TRUE(items[5].asBoolean());
    EXPECT_FALSE(items[6].asBoolean());

    EXPECT_EQ(document.find("text")->asText(),
              "tab\t \"quote\" \xc3\xa9 \xf0\x9f\x98\x80 \xc3\xa9");
    const Document& c = *document.find("a")->find("b")->find("c");
    ASSERT_EQ(c.items().size(), 2u);
    EXPECT_EQ(c.items()[0].kind(), Document::Kind::list);
    EXPECT_EQ(c.items()[1].kind(), Document::Kind::table);
}

TEST(Json, ReadsNanAndInfinityAsNumbers) {
    const Document document = parseJson("[NaN, Infinity, -Infinity, Inf, -NaN]");
    const std::vector<Document>& items = document.items();
    ASSERT_EQ(items.size(), 5u);
    for (const Document& item : items) EXPECT_EQ(item.kind(), Document::Kind::number);
    // NaN is unequal to itself, so EXPECT_EQ could never pass here.
    EXPECT_TRUE(std::isnan(items[0].asNumber()));
    EXPECT_EQ(items[1].asNumber(), INFINITY);
    EXPECT_EQ(items[2].asNumber(), -INFINITY);
    EXPECT_EQ(items[3].asNumber(), INFINITY);
    EXPECT_TRUE(std::isnan(items[4].asNumber()));
}

// One refused text and the exact message expected for it. The text is a std::string because one
// case has a NUL inside it, where a C string would end.
struct JsonFault {
    const char* name;
    std::string text;
    const char* message;  // after "is not valid JSON: "
};

// Lines and columns count from 1. A wrong character is reported where it stands: in "{\"a\": 1,}"
// the brace is the 9th character. A bad escape is reported at its backslash, and a number out of
// range at its first digit. Text that ends too soon is reported one past its last character, so
// the 8 characters of UnclosedString give column 9.
const JsonFault JSON_FAULTS[] = {
    {"ValueMissingOnLine2", "{\"a\": 1,\n  \"b\": }", "an unexpected character at line 2 column 8"},
    {"CommaMissingInAList", "[1 2]", "expected ',' or ']' at line 1 column 4"},
    {"CommaMissingInATable", "{\"a\": 1 \"b\": 2}", "expected ',' or '}' at line 1 column 9"},
    {"TrailingComma", "{\"a\": 1,}", "expected a key in double quotes at line 1 column 9"},
    {"KeyWithoutQuotes", "{a: 1}", "expected a key in double quotes at line 1 column 2"},
    {"ColonMissing", "{\"a\" 1}", "expected ':' at line 1 column 6"},
    {"Empty", "", "the document ends early at line 1 column 1"},
    {"OnlyBlanks", " \n ", "the document ends early at line 2 column 2"},
    {"TwoDocuments", "[1]\n[2]", "text after the end of the document at line 2 column 1"},
    {"TextAfterANul", std::string("[1]\0[2]", 7),
     "text after the end of the document at line 1 column 4"},
    {"TabInAString", "[\"a\tb\"]", "a control character in a string at line 1 column 4"},
    {"BadEscape", "[\"\\q\"]", "a bad escape at line 1 column 3"},
    {"BadUnicodeEscape", "[\"\\u12g4\"]", "a bad \\u escape at line 1 column 3"},
    {"HalfASurrogatePair", "[\"\\ud800\"]",
     "a \\u escape of half a surrogate pair at line 1 column 3"},
    {"UnclosedString", "{\"a\": \"b", "a string without its closing quote at line 1 column 9"},
    {"NotUtf8", "[\"\xff\"]", "a string that is not UTF-8 at line 1 column 3"},
    {"PointWithoutDigits", "[1.]", "a number without digits after its point at line 1 column 4"},
    {"ExponentWithoutDigits", "[1e+]",
     "a number without digits in its exponent at line 1 column 5"},
    {"BeyondADouble", "[1e400]", "a number beyond the range of a double at line 1 column 2"},
    {"PlusSign", "[+1]", "an unexpected character at line 1 column 2"},
    {"TooDeep", std::string(257, '['), "nesting deeper than 256 levels at line 1 column 257"},
};

class JsonFaults : public ::testing::TestWithParam<JsonFault> {};

TEST_P(JsonFaults, NameWhatAndWhereInOneLine) {
    // The lambda needs no capture, since GetParam() is a static member of the fixture.
    const FieldError error = refusal([] { parseJson(GetParam().text); });
    // Bad syntax belongs to no field, so the field is empty and the message starts without a path.
    EXPECT_EQ(error.field(), "");
    EXPECT_EQ(std::string(error.what()), std::string("is not valid JSON: ") + GetParam().message);
}

// The last argument makes each case's name from its parameter. GoogleTest needs these names to be
// unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Json, JsonFaults, ::testing::ValuesIn(JSON_FAULTS),
                         velmora::testing::caseName);

// The accepted side of the limit, where the TooDeep case above has one bracket more and is
// refused.
TEST(Json, NestingUpToTheLimitIsRead) {
    Document document = parseJson(std::string(256, '[') + std::string(256, ']'));
    int depth = 0;
    // Walks down the first item of each list. The 255 lists that hold another are counted by the
    // loop's own increment. The innermost is empty, and break skips that increment, so it is
    // counted by hand to reach 256.
    for (const Document* at = &document; at->kind() == Document::Kind::list; ++depth) {
        if (at->items().empty()) {
            ++depth;
            break;
        }
        at = &at->items()[0];
    }
    EXPECT_EQ(depth, 256);
}

TEST(Json, AKeyGivenTwiceIsNamedByItsPath) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"{\"a\": 1, \"a\": 2}", "a"},
        {"{\"errors\": {\"sigmaPos\": 1, \"sigmaPos\": 1}}", "errors.sigmaPos"},
        {"{\"platforms\": [{\"name\": \"x\"}, {\"name\": \"y\", \"name\": \"z\"}]}",
         "platforms[1].name"},
        {"[[], [{}, {\"k\": [0, {\"q\": 1, \"q\": 1}]}]]", "[1][1].k[1].q"},
    };
    // Indexes in a path count from 0, and a list at the root has no name before its bracket. In
    // the last case [1][1] is the second item of the second list, .k[1] the second item under its
    // key k, and q the repeated key. A repeat is refused even when both values are equal.
    for (const auto& example : cases) {
        const FieldError error = refusal([&] { parseJson(example.text); });
        EXPECT_EQ(error.field(), example.field);
        EXPECT_EQ(std::string(error.what()), std::string(example.field) + " appears twice");
    }
    // One key in two tables is two fields.
    EXPECT_NO_THROW(
        parseJson("{\"a\": {\"k\": 1}, \"b\": {\"k\": 2}, \"c\": [{\"k\": 3}, {\"k\": 4}]}"));
}

TEST(Json, ValuesAreQuotedAsJsonWritesThem) {
    const struct {
        Document value;
        const char* text;
    } cases[] = {
        {Document(), "null"},
        {Document::boolean(true), "true"},
        {Document::integer(12), "12"},
        {Document::number(-5), "-5"},
        {Document::number(1.5e-7), "1.5e-07"},
        {Document::number(NAN), "NaN"},
        {Document::number(-INFINITY), "-Infinity"},
        {Document::text("say \"hi\"\n\x01"), "\"say \\\"hi\\\"\\n\\u0001\""},
        {Document::list({Document::number(3), Document::number(-1.5)}), "[3, -1.5]"},
        {Document::table({{"a", Document::integer(1)}, {"b", Document::list({})}}),
         "{\"a\": 1, \"b\": []}"},
    };
    // A whole number prints without a point whichever kind it has, as -5 and 3 show.
    for (const auto& example : cases) EXPECT_EQ(example.value.describe(), example.text);
    // Cut to 60 characters, before the character whose bytes the 58th
    // would split.
    std::string accents;
    // Each accent is two bytes. With the quote and the x, 27 accents reach byte 56; the next would
    // fill bytes 57 and 58, but only 57 fit before the three dots. It is dropped whole, leaving 54
    // bytes of accents. The one-byte letters below fill all 57: the quote and 56 y's.
    for (int k = 0; k < 40; ++k) accents += "\xc3\xa9";
    EXPECT_EQ(Document::text("x" + accents).describe(), "\"x" + accents.substr(0, 54) + "...");
    EXPECT_EQ(Document::text(std::string(70, 'y')).describe(), "\"" + std::string(56, 'y') + "...");
}

// ---- Scenarios

// A complete 2DFO scenario; cases change one part of it.
const std::string SCENARIO = R"({
  "model": "2DFO",
  "title": "three low-orbit platforms",
  "frequency": 1.0e9,
  "errors": {"sigmaFreq": 1.0, "sigmaPos": 10.0, "sigmaVel": 0.1},
  "platforms": [
    {"name": "LEO 1", "position": [0.0, 7378137.4, 0.0], "velocity": [7000.0, 0.0, 0.0]},
    {"position": [500000.0, 7300000.0, 300000.0], "velocity": [0.0, 0.0, 7000.0]},
    {"position": [-400000.0, 7350000.0, -500000.0], "velocity": [6000.0, 0.0, 3000.0]}
  ],
  "map": {"latStart": 0.0, "latEnd": 1.0, "lonStart": 90.0, "lonEnd": 91.0, "step": 0.01},
  "emitters": [{"name": "nadir", "longitude": 90.0, "latitude": 0.0, "probabilities": [0.5, 0.9]}]
})";

std::string changed(const std::string& from, const std::string& to) {
    // Runs while SCENARIO_FAULTS is being initialised, before main, so SCENARIO has to stay
    // defined above that table. Only the first match is replaced, so `from` must be long enough to
    // pick out the intended place.
    std::string text = SCENARIO;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(Scenario, ReadsEveryPart) {
    const velmora::Scenario scenario = parseScenario(parseJson(SCENARIO));
    EXPECT_EQ(scenario.system.model(), velmora::Model::frequencyDifferences);
    EXPECT_EQ(scenario.title, "three low-orbit platforms");
    // Platforms without a name are numbered from 1, while the paths in error messages count from
    // 0: "platform 2" is platforms[1].
    EXPECT_EQ(scenario.platformNames,
              (std::vector<std::string>{"LEO 1", "platform 2", "platform 3"}));
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(scenario.area.has_value());
    EXPECT_EQ(scenario.area->lonEnd, 91.0);
    EXPECT_EQ(scenario.step, 0.01);
    ASSERT_EQ(scenario.emitters.size(), 1u);
    EXPECT_EQ(scenario.emitters[0].name, "nadir");
    EXPECT_EQ(scenario.emitters[0].probabilities, (std::vector<double>{0.5, 0.9}));
    // SCENARIO gives neither a mask nor an epoch, so these are the values left when the fields are
    // absent.
    EXPECT_EQ(scenario.elevationMask, 0.0);
    EXPECT_FALSE(scenario.epoch.has_value());
    EXPECT_TRUE(scenario.warnings.empty());
}

struct ScenarioFault {
    const char* name;
    std::string text;
    const char* field;
    const char* message;  // the start of the line, which begins with the field
};

// Each text is valid for parseJson, so the refusal has to come from parseScenario. NaN shows the
// split: the JSON reader takes it as a number, and the scenario reader refuses it as not finite.
// Misspelling sigmaVel also leaves the real field absent, and the unknown name is what must be
// reported. A root that is no table has no path, so it goes by "scenario".
const ScenarioFault SCENARIO_FAULTS[] = {
    {"UnknownTopLevelField", changed("\"title\"", "\"colour\": \"red\", \"title\""), "colour",
     "colour is not a known field (known: "},
    {"UnknownNestedField", changed("\"sigmaVel\"", "\"sigmaVle\""), "errors.sigmaVle",
     "errors.sigmaVle is not a known field (known: "},
    {"MissingError", changed("\"sigmaPos\": 10.0, ", ""), "errors.sigmaPos",
     "errors.sigmaPos is missing"},
    {"MissingModel", changed("\"model\": \"2DFO\",", ""), "model", "model is missing"},
    {"MissingVelocity", changed(", \"velocity\": [0.0, 0.0, 7000.0]", ""), "platforms[1].velocity",
     "platforms[1].velocity is missing"},
    {"TextForANumber", changed("\"sigmaFreq\": 1.0", "\"sigmaFreq\": \"fast\""), "errors.sigmaFreq",
     "errors.sigmaFreq must be a number, got \"fast\""},
    {"NullForANumber", changed("\"frequency\": 1.0e9", "\"frequency\": null"), "frequency",
     "frequency must be a number, got null"},
    {"NanInAPosition", changed("[0.0, 7378137.4, 0.0]", "[0.0, 7378137.4, NaN]"),
     "platforms[0].position[2]", "platforms[0].position[2] must be finite, got NaN"},
    {"ShortPosition", changed("[0.0, 7378137.4, 0.0]", "[0.0, 7378137.4]"), "platforms[0].position",
     "platforms[0].position must hold 3 numbers, got 2: [0, 7378137.4]"},
    {"TableForAList", changed("\"probabilities\": [0.5, 0.9]", "\"probabilities\": {\"p\": 0.5}"),
     "emitters[0].probabilities", "emitters[0].probabilities must be a list"},
    {"ProbabilityOutOfRange", changed("[0.5, 0.9]", "[0.5, 1.5]"), "emitters[0].probabilities[1]",
     "emitters[0].probabilities[1] must lie strictly between 0 and 1, got 1.5"},
    {"NotATable", "[1, 2]", "scenario", "scenario must be a table of fields, got [1, 2]"},
};

class ScenarioFaults : public ::testing::TestWithParam<ScenarioFault> {};

TEST_P(ScenarioFaults, NameTheFieldAsTheFileWritesIt) {
    const ScenarioFault& fault = GetParam();
    const FieldError error = refusal([&] { parseScenario(parseJson(fault.text)); });
    EXPECT_EQ(error.field(), fault.field);
    const std::string message = error.what();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The table
    // can then leave out the tail of a message, such as the list of known fields.
    EXPECT_EQ(message.rfind(fault.message, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioFaults, ::testing::ValuesIn(SCENARIO_FAULTS),
                         velmora::testing::caseName);

}  // namespace
