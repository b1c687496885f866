/*
 * Runs a throwaway X display for tests and turns what it shows into pixels, PNG files and window
 * positions. The constructor starts the server, learns the display number through a pipe, and only
 * then starts the clients, which need that number as DISPLAY. A server that does not start leaves
 * display_ empty and a reason in error_. Screenshots come from the frame buffer file the server
 * keeps in folder_, while findWindow and geometry ask xdotool through tool.
 */
#include "support/xvfb.hpp"

#include "support/text.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each byte is widened to unsigned 32 bits first; left as an int, 0x80 shifted by 24 would land in
// the sign bit.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void putBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts data alone, but the CRC covers type and data, so those two are joined before
// it is taken. type must hold four characters. Empty data is fine: IEND gets length 0 and the CRC
// of its name.
void pngChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian32(out,
                   static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
}

// Screenshot of an XWD file as Xvfb keeps its frame buffer: a big-endian header, a colour
// map, then the pixels, 32 bits each for a 24-bit screen.
Screenshot readFrameBuffer(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    // The highest field read below is 19, which ends at byte 80, so this keeps the header reads
    // inside the buffer. A file that cannot be opened yields no bytes and also ends here, as an
    // empty Screenshot.
    if (bytes.size() < 100)
        return {};
    auto field = [&](int index) { return bigEndian32(bytes.data() + 4 * index); };
    std::uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14),
                  greenMask = field(15), blueMask = field(16), colours = field(19);
    // The copy loop picks bytes from fixed positions, so another pixel layout is refused rather
    // than read with its colours mixed up.
    if (bitsPerPixel != 32 || byteOrder != 0 || redMask != 0xff0000 || greenMask != 0xff00 ||
        blueMask != 0xff)
        return {};
    std::size_t start = headerSize + colours * 12;
    // Guards the pixel loop against a file cut short: at 4096 bytes a line, 768 lines need 3145728
    // bytes after the colour map.
    if (bytes.size() < start + std::size_t(bytesPerLine) * height)
        return {};
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Steps by bytesPerLine, as a line may be padded beyond width * 4; the output rows have no
        // padding.
        const std::uint8_t* line = bytes.data() + start + std::size_t(y) * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Least significant byte first: blue, green, red, unused.
            std::uint8_t* out = rgb.data() + (std::size_t(y) * width + x) * 3;
            out[0] = line[x * 4 + 2];
            out[1] = line[x * 4 + 1];
            out[2] = line[x * 4 + 0];
        }
    }
    return Screenshot(static_cast<int>(width), static_cast<int>(height), std::move(rgb));
}

} // namespace

std::string toString(const Rgb& colour) {
    // Room for seven characters and the closing null: {0, 255, 0} gives "#00ff00".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

Screenshot::Screenshot(int width, int height, std::vector<std::uint8_t> rgb)
    : width_(width), height_(height), rgb_(std::move(rgb)) {}

Rgb Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {};
    // Rows follow each other, three bytes a pixel: in a picture 10 wide, (2, 1) starts at (1 * 10
    // + 2) * 3 = 36.
    const std::uint8_t* pixel = rgb_.data() + (std::size_t(y) * width_ + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
}

// Reads through at, so the pictures may differ in size and area may reach outside them. A pixel
// outside both counts as equal, and one outside a single picture differs unless the other is black
// there. Two empty screenshots therefore never differ.
std::size_t Screenshot::differences(const Screenshot& other, const Rect& area) const {
    std::size_t count = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (!(at(x, y) == other.at(x, y)))
                ++count;
    return count;
}

// An area reaching past the picture is padded with black by at, not clipped. An area without
// pixels returns false before the file is touched.
bool Screenshot::savePng(const fs::path& path, std::optional<Rect> area) const {
    Rect part = area.value_or(Rect{0, 0, width_, height_});
    if (part.width <= 0 || part.height <= 0)
        return false;
    // Each row starts with filter type 0 (none).
    std::string raw;
    raw.reserve(std::size_t(part.height) * (part.width * 3 + 1));
    for (int y = part.y; y < part.y + part.height; ++y) {
        raw.push_back(0);
        for (int x = part.x; x < part.x + part.width; ++x) {
            Rgb pixel = at(x, y);
            raw.push_back(static_cast<char>(pixel.r));
            raw.push_back(static_cast<char>(pixel.g));
            raw.push_back(static_cast<char>(pixel.b));
        }
    }
    // compressBound is the worst case, so the buffer is large enough for whatever the pixels hold.
    // compress2 then sets packedSize to the length really used, and the string is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string header;
    putBigEndian32(header, static_cast<std::uint32_t>(part.width));
    putBigEndian32(header, static_cast<std::uint32_t>(part.height));
    // The length is given because the text holds null bytes, at which a plain conversion would
    // stop.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    pngChunk(png, "IHDR", header);
    pngChunk(png, "IDAT", packed);
    pngChunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

// Names only the tools the tests cannot do without; the constructor looks for jwm, xsetroot and
// xcompmgr itself and manages without them.
std::string Xvfb::missingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "xdotool", "xprop"}) {
        if (findProgram(tool).empty())
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}

Xvfb::Xvfb(Compositing compositing) {
    // Xvfb picks a free display number itself and writes it to descriptor 3 once it
    // accepts connections.
    int ready[2];
    // Close-on-exec keeps both ends out of other programs; the server is handed the write end as
    // the last argument below.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    try {
        server_ = std::make_unique<BackgroundProcess>(
            findProgram("Xvfb"),
            std::vector<std::string>{"-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp", "-noreset", "-fbdir", folder_.str()},
            Environment{}, folder_.path() / "xvfb.out", folder_.path() / "xvfb.err", ready[1]);
    } catch (const std::exception& failure) {
        // With server_ still null the wait loop is skipped, and this reason is kept over the
        // general one.
        error_ = failure.what();
    }
    ::close(ready[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The number may arrive in pieces, so only the newline ends it: "9" and then "9\n" is display
    // 99, not 9.
    while (server_ && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd wait{ready[0], POLLIN, 0};
        // A timeout or an interrupted poll just tries again; the short 100 ms wait lets the
        // deadline be checked.
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[16];
        ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        // Zero means end of file. Our own write end is closed by now, so a server that exits early
        // ends the wait here instead of after 15 s.
        if (got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        if (error_.empty())
            error_ = "Xvfb did not start";
        return;
    }
    // From here started() is true. This must come before the clients and before any call to tool,
    // which pass display_ on.
    display_ = ":" + number.substr(0, number.find('\n'));

    // The window manager paints the backdrop and tells compositors about it
    // (_XROOTPMAP_ID); a bare root colour is not seen by xcompmgr.
    if (std::string jwm = findProgram("jwm"); !jwm.empty()) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before jwm reads it.
        std::ofstream(folder_.path() / "jwmrc")
            << "<?xml version=\"1.0\"?>\n<JWM>\n"
               "<Desktops width=\"1\" height=\"1\">"
               "<Background type=\"solid\">"
            << toString(backdrop) << "</Background></Desktops>\n</JWM>\n";
        windowManager_ = std::make_unique<BackgroundProcess>(
            jwm, std::vector<std::string>{"-f", (folder_.path() / "jwmrc").string()},
            Environment{{"DISPLAY", display_}}, folder_.path() / "jwm.out",
            folder_.path() / "jwm.err");
        // Ready once it has named itself on the root window.
        auto managerDeadline = std::chrono::steady_clock::now() + 10s;
        // When the time runs out the constructor carries on rather than failing.
        while (tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < managerDeadline)
            pause();
    } else if (std::string xsetroot = findProgram("xsetroot"); !xsetroot.empty()) {
        // xsetroot paints and exits, so managed() stays false on this path.
        runProgram(xsetroot, {"-solid", toString(backdrop)}, {{"DISPLAY", display_}}, 10s);
    }
    if (std::string xcompmgr = findProgram("xcompmgr");
        !xcompmgr.empty() && compositing == Compositing::whenInstalled) {
        compositor_ = std::make_unique<BackgroundProcess>(
            xcompmgr, std::vector<std::string>{}, Environment{{"DISPLAY", display_}},
            folder_.path() / "xcompmgr.out", folder_.path() / "xcompmgr.err");
    }
}

Xvfb::~Xvfb() {
    // Clients first, so none of them sees its display vanish.
    compositor_.reset();
    windowManager_.reset();
    server_.reset();
}

Screenshot Xvfb::screenshot() const {
    // The server may be drawing during the read, so a single picture can catch a change halfway;
    // settledScreenshotWhen compares two for that reason.
    return readFrameBuffer(folder_.path() / "Xvfb_screen0");
}

ProgramResult Xvfb::tool(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) const {
    std::string path = findProgram(name);
    if (path.empty()) {
        ProgramResult missing;
        missing.errors = name + " is not installed";
        return missing;
    }
    return runProgram(path, args, {{"DISPLAY", display_}}, limit);
}

// Searches at least once, even with a zero limit. The deadline is checked between searches, and
// each has the limit of tool, so the wait can run past limit.
std::optional<std::string> Xvfb::findWindow(const std::string& name,
                                            std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        ProgramResult found = tool("xdotool", {"search", "--onlyvisible", "--name", name});
        if (found.exitCode == 0 && !found.output.empty())
            return found.output.substr(0, found.output.find('\n'));
        pause();
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<Rect> Xvfb::geometry(const std::string& window) const {
    ProgramResult shell = tool("xdotool", {"getwindowgeometry", "--shell", window});
    if (shell.exitCode != 0)
        return std::nullopt;
    Rect rect;
    // Counts the wanted keys, so output lacking one gives nullopt rather than a Rect with a zero
    // left in it. Lines with other keys are passed over.
    int seen = 0;
    for (const std::string& line : lines(shell.output)) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X")
            rect.x = value, ++seen;
        else if (key == "Y")
            rect.y = value, ++seen;
        else if (key == "WIDTH")
            rect.width = value, ++seen;
        else if (key == "HEIGHT")
            rect.height = value, ++seen;
    }
    return seen == 4 ? std::optional<Rect>(rect) : std::nullopt;
}

void Xvfb::pause() {
    std::this_thread::sleep_for(100ms);
}

} // namespace korvane::test
