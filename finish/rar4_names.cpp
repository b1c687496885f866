#include "finish/rar4_names.hpp"

#include "finish/rar_format.hpp"
#include "platform/codepage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace korvane::rar {
namespace {

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16 up to the first zero unit (where libarchive's conversion stops too); a lone
// surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// The UTF-16 name compressed against the OEM one: a high byte, then flag bytes announcing
// four units each, two bits per unit from the highest: 0 = one low byte, 1 = one low byte
// with the high byte, 2 = low and high byte, 3 = a run copied from the OEM name (length
// byte, plus a correction byte added to each when the length's top bit is set).
std::optional<std::vector<std::uint16_t>> unpackUnicodeName(std::string_view oem,
                                                            std::string_view packed) {
    FieldReader encoded(packed);
    std::uint8_t high = 0;
    if (!encoded.u8(high))
        return std::nullopt;
    std::vector<std::uint16_t> units;
    std::uint8_t flags = 0;
    int flagBits = 0;
    while (encoded.left() > 0) {
        if (flagBits == 0) {
            encoded.u8(flags);
            flagBits = 8;
        }
        flagBits -= 2;
        std::uint8_t low = 0, top = 0, length = 0, correction = 0;
        switch ((flags >> flagBits) & 3) {
        case 0:
            if (!encoded.u8(low))
                return std::nullopt;
            units.push_back(low);
            break;
        case 1:
            if (!encoded.u8(low))
                return std::nullopt;
            units.push_back(static_cast<std::uint16_t>(high << 8 | low));
            break;
        case 2:
            if (!encoded.u8(low) || !encoded.u8(top))
                return std::nullopt;
            units.push_back(static_cast<std::uint16_t>(top << 8 | low));
            break;
        default:
            if (!encoded.u8(length) || ((length & 0x80) != 0 && !encoded.u8(correction)))
                return std::nullopt;
            for (int count = (length & 0x7F) + 2; count > 0; --count) {
                if (units.size() >= oem.size())
                    return std::nullopt;
                const auto base = static_cast<std::uint8_t>(oem[units.size()]);
                units.push_back((length & 0x80) != 0 ? static_cast<std::uint16_t>(
                                                           high << 8 | ((base + correction) & 0xFF))
                                                     : base);
            }
            break;
        }
    }
    return units;
}

// Every byte outside printable ASCII as \xNN, so that the log shows what the name holds.
std::string escapedBytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
            out.push_back(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

ErrorOr<std::string> fromCodepage(std::string_view stored, const char* codepage) {
    if (std::all_of(stored.begin(), stored.end(),
                    [](char c) { return static_cast<std::uint8_t>(c) < 0x80; }))
        return std::string(stored);
    ErrorOr<std::string> converted = utf8FromCodepage(stored, codepage);
    if (!converted && converted.error().hasCode(EINVAL))
        return fail("a name in code page " + std::string(codepage) +
                    ", which this system cannot convert (\"" + escapedBytes(stored) + "\")");
    if (!converted)
        return fail("a name that is not valid in code page " + std::string(codepage) + " (\"" +
                    escapedBytes(stored) + "\")");
    return converted;
}

} // namespace

// A RAR 4 name with the Unicode flag is either UTF-8 (no zero byte in it) or an OEM name,
// a zero byte and the UTF-16 name packed against the OEM one.
ErrorOr<std::string> rar4Name(std::string_view stored, bool unicode, const char* codepage) {
    std::string name;
    const std::size_t zero = stored.find('\0');
    if (!unicode) {
        name = TRY(fromCodepage(stored, codepage));
    } else if (zero == std::string_view::npos) {
        name.assign(stored);
    } else {
        const std::optional<std::vector<std::uint16_t>> units =
            unpackUnicodeName(stored.substr(0, zero), stored.substr(zero + 1));
        if (!units)
            return fail("a malformed Unicode name");
        name = utf8FromUtf16(*units);
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

} // namespace korvane::rar
