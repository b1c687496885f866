#include "ui/module/web_message.hpp"

#include <charconv>
#include <cmath>

namespace korvane::engine {
namespace {

constexpr int kDeepest = 16;

bool hex4(std::string_view text, std::size_t& at, unsigned& code) {
    if (at + 4 > text.size())
        return false;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
    if (error != std::errc() || end != text.data() + at + 4)
        return false;
    at += 4;
    return true;
}

void appendUtf8(std::string& out, unsigned code) {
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

// A \u escape; a surrogate pair makes one character, a lone surrogate U+FFFD.
bool escapedCharacter(std::string_view text, std::size_t& at, std::string& out) {
    unsigned code = 0;
    if (!hex4(text, at, code))
        return false;
    if (code >= 0xD800 && code < 0xDC00 && text.substr(at, 2) == "\\u") {
        std::size_t lowAt = at + 2;
        unsigned low = 0;
        if (hex4(text, lowAt, low) && low >= 0xDC00 && low < 0xE000) {
            appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
            at = lowAt;
            return true;
        }
    }
    appendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
    return true;
}

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<JsonValue> document() {
        JsonValue value;
        if (!parse(value, 0))
            return std::nullopt;
        skipSpace();
        if (at_ != text_.size())
            return std::nullopt;
        return value;
    }

  private:
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool word(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected)
            return false;
        at_ += expected.size();
        return true;
    }

    bool parse(JsonValue& value, int depth) {
        if (depth > kDeepest)
            return false;
        skipSpace();
        if (at_ >= text_.size())
            return false;
        switch (text_[at_]) {
        case '{':
            return object(value, depth);
        case '[':
            return array(value, depth);
        case '"': {
            value.type = JsonValue::Type::string;
            std::optional<std::string> text = readJsonString(text_, at_);
            value.text = text.value_or("");
            return text.has_value();
        }
        case 't':
            value.type = JsonValue::Type::boolean;
            value.boolean = true;
            return word("true");
        case 'f':
            value.type = JsonValue::Type::boolean;
            return word("false");
        case 'n':
            value.type = JsonValue::Type::null;
            return word("null");
        default:
            return number(value);
        }
    }

    bool object(JsonValue& value, int depth) {
        ++at_;
        value.type = JsonValue::Type::object;
        if (take('}'))
            return true;
        do {
            skipSpace();
            std::optional<std::string> name;
            JsonValue member;
            if (at_ >= text_.size() || text_[at_] != '"' || !(name = readJsonString(text_, at_)) ||
                !take(':') || !parse(member, depth + 1))
                return false;
            value.members.insert_or_assign(std::move(*name), std::move(member));
        } while (take(','));
        return take('}');
    }

    bool array(JsonValue& value, int depth) {
        ++at_;
        value.type = JsonValue::Type::array;
        if (take(']'))
            return true;
        do {
            JsonValue item;
            if (!parse(item, depth + 1))
                return false;
            value.items.push_back(std::move(item));
        } while (take(','));
        return take(']');
    }

    bool number(JsonValue& value) {
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        auto [end, error] = std::from_chars(first, last, value.number);
        value.type = JsonValue::Type::number;
        return at_ > start && error == std::errc() && end == last && std::isfinite(value.number);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::string> readJsonString(std::string_view text, std::size_t& at) {
    std::string out;
    ++at;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            return out;
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= text.size())
            return std::nullopt;
        const char escape = text[at++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            out += escape;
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
        case 'u':
            if (!escapedCharacter(text, at, out))
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

const JsonValue* JsonValue::member(std::string_view name) const {
    if (type != Type::object)
        return nullptr;
    auto found = members.find(name);
    return found != members.end() ? &found->second : nullptr;
}

std::string JsonValue::memberText(std::string_view name) const {
    const JsonValue* value = member(name);
    return value != nullptr && value->type == Type::string ? value->text : std::string();
}

std::optional<JsonValue> parseJson(std::string_view text) {
    return Parser(text).document();
}

std::optional<std::vector<std::size_t>> pathFromJson(const JsonValue* value) {
    if (value == nullptr || value->type != JsonValue::Type::array)
        return std::nullopt;
    std::vector<std::size_t> path;
    for (const JsonValue& step : value->items) {
        if (step.type != JsonValue::Type::number || step.number < 0 ||
            step.number != std::floor(step.number) || step.number > 1e9)
            return std::nullopt;
        path.push_back(static_cast<std::size_t>(step.number));
    }
    return path;
}

} // namespace korvane::engine
