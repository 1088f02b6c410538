#include <cmath>
#include <cstdlib>
#include <set>

#include "velmora.hpp"

namespace velmora {

FieldError::FieldError(std::string field, const std::string& message)
    : std::invalid_argument(message), field_(std::move(field)) {}

Document Document::boolean(bool value) {
    Document document;
    document.kind_ = Kind::boolean;
    document.boolean_ = value;
    return document;
}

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

const Document* Document::find(const std::string& name) const {
    for (const Field& field : fields_) {
        if (field.first == name) return &field.second;
    }
    return nullptr;
}

namespace {

std::string quoted(const std::string& text) {
    // Single quotes unless the text holds one and no double quote.
    const char quote =
        text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
    std::string result(1, quote);
    for (const char c : text) {
        switch (c) {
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
                if (c == quote) result += '\\';
                result += c;
        }
    }
    return result + quote;
}

std::string written(const Document& document) {
    switch (document.kind()) {
        case Document::Kind::null:
            return "None";
        case Document::Kind::boolean:
            return document.asBoolean() ? "True" : "False";
        case Document::Kind::integer:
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

// A recursive-descent reader of JSON text.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    Document document() {
        Document value = this->value("");
        space();
        if (at_ != text_.size()) fail("text after the end of the document");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        int line = 1;
        int column = 1;
        for (std::size_t n = 0; n < at_ && n < text_.size(); ++n) {
            if (text_[n] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw FieldError("", "is not valid JSON: " + what + " at line " + std::to_string(line) +
                                 " column " + std::to_string(column));
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool take(const char* word) {
        const std::string expected(word);
        if (text_.compare(at_, expected.size(), expected) == 0) {
            at_ += expected.size();
            return true;
        }
        return false;
    }

    // path: where the value stands, for a duplicate key's message.
    Document value(const std::string& path) {
        space();
        if (at_ >= text_.size()) fail("the document ends early");
        const char c = text_[at_];
        if (c == '{') return object(path);
        if (c == '[') return array(path);
        if (c == '"') return Document::text(string());
        if (take("true")) return Document::boolean(true);
        if (take("false")) return Document::boolean(false);
        if (take("null")) return Document();
        if (take("NaN")) return Document::number(NAN);
        if (take("Infinity")) return Document::number(INFINITY);
        if (take("-Infinity")) return Document::number(-INFINITY);
        return number();
    }

    Document object(const std::string& path) {
        ++at_;
        std::vector<Document::Field> fields;
        std::set<std::string> seen;
        space();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return Document::table(std::move(fields));
        }
        for (;;) {
            space();
            if (at_ >= text_.size() || text_[at_] != '"') fail("expected a key in double quotes");
            std::string key = string();
            const std::string field = path.empty() ? key : path + "." + key;
            if (!seen.insert(key).second) throw FieldError(field, field + " appears twice");
            space();
            if (at_ >= text_.size() || text_[at_] != ':') fail("expected ':'");
            ++at_;
            Document item = value(field);
            fields.emplace_back(std::move(key), std::move(item));
            space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return Document::table(std::move(fields));
            }
            fail("expected ',' or '}'");
        }
    }

    Document array(const std::string& path) {
        ++at_;
        std::vector<Document> items;
        space();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return Document::list(std::move(items));
        }
        for (;;) {
            items.push_back(value(path + "[" + std::to_string(items.size()) + "]"));
            space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return Document::list(std::move(items));
            }
            fail("expected ',' or ']'");
        }
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    unsigned hex4() {
        if (at_ + 4 > text_.size()) fail("a short \\u escape");
        unsigned code = 0;
        for (int n = 0; n < 4; ++n) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') {
                code |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                code |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                code |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                fail("a bad \\u escape");
            }
        }
        return code;
    }

    std::string string() {
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("a string without its closing quote");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("a string without its closing quote");
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xD800 && code < 0xDC00 && take("\\u")) {
                        const unsigned low = hex4();
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    fail("a bad escape");
            }
        }
    }

    Document number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (!digits()) fail("an unexpected character");
        bool integral = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            integral = false;
            if (!digits()) fail("a number without digits after its point");
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            integral = false;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) fail("a number without digits in its exponent");
        }
        const double value = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return integral ? Document::integer(value) : Document::number(value);
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string Document::describe() const {
    const std::string text = written(*this);
    return text.size() <= 60 ? text : text.substr(0, 57) + "...";
}

Document parseJson(const std::string& text) { return JsonReader(text).document(); }

}  // namespace velmora
