#include "platform/codepage.hpp"

#include <iconv.h>

#include <cerrno>

namespace korvane {

// The code page's name goes to iconv as it is: glibc knows "CP936" and its kin.
ErrorOr<std::string> utf8FromCodepage(std::string_view text, const char* codepage) {
    const iconv_t converter = ::iconv_open("UTF-8", codepage);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::unexpected<Error>(Error{"no converter for it", EINVAL});
    // Four UTF-8 bytes at most for each byte of a double-byte code page.
    std::string out(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* next = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = ::iconv(converter, &in, &inLeft, &next, &outLeft);
    ::iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::unexpected<Error>(Error{"not valid in it", EILSEQ});
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace korvane
