/*
 * Turns JSON text into a tree of Document values and turns such a tree back into short text for
 * messages. Parsing is event-driven: rapidjson reads the characters and calls a builder, which
 * keeps a stack of the tables and lists still open and adds each finished value to the innermost
 * one. The builder stops the reader by returning false, so the parsing function has to ask it
 * about a repeated key before it interprets the reader's own error code. Failures leave as
 * FieldError, which pairs a message with the path of the field at fault, or with an empty path
 * when the text is not valid JSON.
 */
#include <fast_float/fast_float.h>
#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <set>
#include <string_view>

#include "velmora.hpp"

namespace velmora {

FieldError::FieldError(std::string field, const std::string& message)
    : std::invalid_argument(message), field_(std::move(field)) {}

// Like the other factories, this fills the one member that belongs to its kind and leaves the rest
// as a default Document has them, so kind_ must be consulted before a value is read.
Document Document::boolean(bool value) {
    Document document;
    document.kind_ = Kind::boolean;
    document.boolean_ = value;
    return document;
}

// The value stays a double in number_, shared with Kind::number; the kind alone records that it
// was whole. Nothing here checks that, so the caller must pass a whole value.
Document Document::integer(double value) {
    Document document;
    document.kind_ = Kind::integer;
    document.number_ = value;
    return document;
}

Document Document::number(double value) {
    Document document;
    document.kind_ = Kind::number;
    document.number_ = value;
    return document;
}

Document Document::text(std::string value) {
    Document document;
    document.kind_ = Kind::text;
    document.text_ = std::move(value);
    return document;
}

Document Document::list(std::vector<Document> items) {
    Document document;
    document.kind_ = Kind::list;
    document.items_ = std::move(items);
    return document;
}

// Duplicates are looked for before anything is moved, and the fields keep the order given. The
// error names the bare key, since a table does not know its place in a larger document.
Document Document::table(std::vector<Field> fields) {
    std::set<std::string> seen;
    for (const Field& field : fields) {
        if (!seen.insert(field.first).second) {
            throw FieldError(field.first, field.first + " appears twice");
        }
    }
    Document document;
    document.kind_ = Kind::table;
    document.fields_ = std::move(fields);
    return document;
}

// A linear search that returns a pointer into this document, valid while the document lives and
// its fields stay unchanged. The factories fill fields_ for tables alone, so their other kinds
// yield nullptr instead of an error.
const Document* Document::find(const std::string& name) const {
    for (const Field& field : fields_) {
        if (field.first == name) return &field.second;
    }
    return nullptr;
}

namespace {

// text as a JSON string: in double quotes, with its quotes, backslashes
// and control characters escaped.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\r':
                result += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    result += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    result += c;
                }
        }
    }
    return result + '"';
}

// Recurses once per level of nesting. In lists and tables a result longer than its opening bracket
// means that an item came before, so a separator is due.
std::string written(const Document& document) {
    switch (document.kind()) {
        case Document::Kind::null:
            return "null";
        case Document::Kind::boolean:
            return document.asBoolean() ? "true" : "false";
        case Document::Kind::integer:
            // Below 1e15 a double holds whole numbers exactly and the cast fits a long long.
            // Larger values, and NaN, for which the comparison is false, go to formatNumber.
            return std::fabs(document.asNumber()) < 1e15
                       ? std::to_string(static_cast<long long>(document.asNumber()))
                       : formatNumber(document.asNumber());
        case Document::Kind::number:
            return formatNumber(document.asNumber());
        case Document::Kind::text:
            return quoted(document.asText());
        case Document::Kind::list: {
            std::string result = "[";
            for (const Document& item : document.items()) {
                result += (result.size() > 1 ? ", " : "") + written(item);
            }
            return result + "]";
        }
        case Document::Kind::table:
            break;
    }
    std::string result = "{";
    for (const Document::Field& field : document.fields()) {
        result +=
            (result.size() > 1 ? ", " : "") + quoted(field.first) + ": " + written(field.second);
    }
    return result + "}";
}

// Nesting deeper than this is refused: no scenario comes near it, and the
// documents built and quoted stay within any thread's stack.
constexpr std::size_t DEEPEST_NESTING = 256;

// The Document of rapidjson's events. A key written twice in one table and
// nesting beyond DEEPEST_NESTING stop the reading, with what was found kept
// for the message.
class DocumentBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
public:
    // Each event handler returns whether to go on; false makes rapidjson end with
    // kParseErrorTermination.
    bool Null() { return add(Document()); }
    bool Bool(bool value) { return add(Document::boolean(value)); }
    // Numbers come as written: integral when they have neither a point nor
    // an exponent (and are not NaN or Infinity), read by fast_float.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        // The spelling decides the kind, not the value: "12" is an integer, while "12.0" and "1e3"
        // are numbers.
        const std::string_view written(text, length);
        double value = 0;
        fast_float::from_chars(text, text + length, value);
        return add(written.find_first_of(".eEIN") == std::string_view::npos
                       ? Document::integer(value)
                       : Document::number(value));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return add(Document::text(std::string(text, length)));
    }
    bool StartObject() { return open(true); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Container& table = open_.back();
        // The key is stored before the duplicate check because childPath builds the reported path
        // from it. It then waits in the container until add moves it out with its value.
        table.key.assign(text, length);
        if (!table.keys.insert(table.key).second) {
            duplicate_ = childPath(table);
            return false;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Document& document() { return document_; }
    // The field written twice ("platforms[1].name"), empty when none was.
    const std::string& duplicate() const { return duplicate_; }

private:
    // A table or list whose end has not been read yet. keys holds a key from the moment it is
    // read, whereas fields gains it only once its value is complete.
    struct Container {
        bool table;
        std::string path;  // as messages name it
        std::vector<Document> items;
        std::vector<Document::Field> fields;
        std::set<std::string> keys;
        std::string key;  // of the value being read
    };

    // The path of the value about to be added: a list's current size is that value's index. With
    // one item already in "platforms" the next is "platforms[1]", and its key "name" gives
    // "platforms[1].name". At the root a key stands alone, without a leading point.
    static std::string childPath(const Container& parent) {
        if (!parent.table) return parent.path + "[" + std::to_string(parent.items.size()) + "]";
        return parent.path.empty() ? parent.key : parent.path + "." + parent.key;
    }

    // Places a finished value: as the whole document when nothing is open, otherwise under the
    // pending key or at the end of the list.
    bool add(Document value) {
        if (open_.empty()) {
            document_ = std::move(value);
        } else if (open_.back().table) {
            open_.back().fields.emplace_back(std::move(open_.back().key), std::move(value));
        } else {
            open_.back().items.push_back(std::move(value));
        }
        return true;
    }

    bool open(bool table) {
        // 256 containers may be open at once; opening one more ends the reading.
        if (open_.size() == DEEPEST_NESTING) return false;
        // Must come before the push, after which back() is the new container and no longer the
        // parent.
        std::string path = open_.empty() ? "" : childPath(open_.back());
        open_.push_back({table, std::move(path), {}, {}, {}, {}});
        return true;
    }

    // The container is taken off the stack before add runs, so that the finished value lands in
    // its parent rather than in itself. Document::table repeats the duplicate check, which Key has
    // already ensured will pass.
    bool close() {
        Container done = std::move(open_.back());
        open_.pop_back();
        return add(done.table ? Document::table(std::move(done.fields))
                              : Document::list(std::move(done.items)));
    }

    // Innermost container last; empty before the root opens and again after it closes.
    std::vector<Container> open_;
    Document document_;
    std::string duplicate_;
};

// What is wrong at `offset` of `text`, in this library's words.
std::string fault(rapidjson::ParseErrorCode code, const std::string& text, std::size_t offset) {
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            return "the document ends early";
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "text after the end of the document";
        case rapidjson::kParseErrorObjectMissName:
            return "expected a key in double quotes";
        case rapidjson::kParseErrorObjectMissColon:
            return "expected ':'";
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return "expected ',' or '}'";
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return "expected ',' or ']'";
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return "a bad \\u escape";
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return "a \\u escape of half a surrogate pair";
        case rapidjson::kParseErrorStringEscapeInvalid:
            // Also what rapidjson says of a control character in a string.
            return offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20
                       ? "a control character in a string"
                       : "a bad escape";
        case rapidjson::kParseErrorStringMissQuotationMark:
            return "a string without its closing quote";
        case rapidjson::kParseErrorStringInvalidEncoding:
            return "a string that is not UTF-8";
        case rapidjson::kParseErrorNumberTooBig:
            return "a number beyond the range of a double";
        case rapidjson::kParseErrorNumberMissFraction:
            return "a number without digits after its point";
        case rapidjson::kParseErrorNumberMissExponent:
            return "a number without digits in its exponent";
        // Termination also follows a repeated key, but parseJson reports that before it calls this
        // function, which leaves depth as the cause.
        case rapidjson::kParseErrorTermination:
            return "nesting deeper than " + std::to_string(DEEPEST_NESTING) + " levels";
        default:
            return "an unexpected character";
    }
}

// Line and column (from 1, in bytes) of `offset` in `text`.
std::string place(const std::string& text, std::size_t offset) {
    int line = 1;
    int column = 1;
    for (std::size_t n = 0; n < offset && n < text.size(); ++n) {
        if (text[n] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// Limits are in bytes: 57 kept and three points make 60. The loop tests the first byte to be
// dropped, so with a three-byte character at 56 to 58, text[57] is a continuation byte and the cut
// moves back to 56.
std::string Document::describe() const {
    const std::string text = written(*this);
    if (text.size() <= 60) return text;
    // Cut between characters, not inside one's UTF-8 bytes.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

Document parseJson(const std::string& text) {
    // Iterative, so that the depth of the text is no depth of the stack.
    constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseValidateEncodingFlag;
    DocumentBuilder builder;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    const rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, builder);
    // Checked ahead of the result, whose code for a repeated key is the same as for nesting that
    // is too deep.
    if (!builder.duplicate().empty()) {
        throw FieldError(builder.duplicate(), builder.duplicate() + " appears twice");
    }
    if (result.IsError()) {
        throw FieldError("", "is not valid JSON: " + fault(result.Code(), text, result.Offset()) +
                                 " at " + place(text, result.Offset()));
    }
    // The stream ends at a NUL character; the text may go on after it.
    if (stream.Tell() != text.size()) {
        // For instance "{}" followed by a NUL and more text parses without error, but the stream
        // stops at 2, short of the text's size.
        throw FieldError("", "is not valid JSON: text after the end of the document at " +
                                 place(text, stream.Tell()));
    }
    return std::move(builder.document());
}

}  // namespace velmora
