/*
 * Parses the launcher's page with Gumbo and holds its markup, script, style sheet and pictures to
 * fixed expectations. The tests share no state: each parses the page afresh and reaches its
 * elements through forEachElement, on which the lookups by tag and by id are built. Pictures take
 * a longer path: styleImageUris collects the data URIs from the single style block, dataUriBytes
 * removes the prefix and undoes the base64, and decodePng turns the bytes into RGBA pixels. A
 * helper that can fail returns an ErrorOr, whose message the tests print. Node pointers are
 * borrowed from the Parsed owner, so it has to outlive them.
 */
#include "launcher/page/launcher_page.hpp"

#include "platform/error.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>
#include <gumbo.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {
namespace {

using Text = std::optional<std::string>;
using Parsed = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

Parsed parsePage() {
    const std::string_view page = launcherPage();
    // Gumbo frees a tree through the allocator in its options, so the deleter passes the same
    // options as the parse.
    return Parsed(gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size()),
                  [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); });
}

// Visits elements depth first, a parent before its children, which is document order. Text,
// comments and other nodes that are not plain elements end the recursion at once, so a visitor may
// use v.element without checking the type.
void forEachElement(const GumboNode* node, const std::function<void(const GumboNode&)>& visit) {
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    visit(*node);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        forEachElement(static_cast<const GumboNode*>(children.data[i]), visit);
}

// Keeps a missing attribute (nullopt) apart from one without a value (an empty string). The tests
// depend on the difference: a bare readonly must compare equal to Text("").
std::optional<std::string> attribute(const GumboNode& element, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&element.v.element.attributes, name);
    if (found == nullptr)
        return std::nullopt;
    return std::string(found->value);
}

// Joins the text of the direct children only; text inside a nested element is left out. That is
// enough for title, style and script, whose content is plain text. Gumbo gives whitespace its own
// node type, hence the three kinds accepted.
std::string textOf(const GumboNode& element) {
    std::string text;
    const GumboVector& children = element.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
            child->type == GUMBO_NODE_CDATA)
            text += child->v.text.text;
    }
    return text;
}

std::vector<const GumboNode*> elementsByTag(const GumboOutput& parsed, GumboTag tag) {
    std::vector<const GumboNode*> found;
    forEachElement(parsed.root, [&](const GumboNode& element) {
        if (element.v.element.tag == tag)
            found.push_back(&element);
    });
    return found;
}

// The map keeps the first element with a given id, because emplace does not replace an entry, so
// on its own it would hide duplicates. The counts go up for each occurrence and bring them to
// light; the caller passes in an empty map.
std::map<std::string, const GumboNode*> elementsById(const GumboOutput& parsed,
                                                     std::map<std::string, int>& counts) {
    std::map<std::string, const GumboNode*> byId;
    forEachElement(parsed.root, [&](const GumboNode& element) {
        if (auto id = attribute(element, "id")) {
            ++counts[*id];
            byId.emplace(*id, &element);
        }
    });
    return byId;
}

ErrorOr<std::string> base64Decode(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Padded base64 comes in groups of four characters, so any other length is refused before
    // decoding starts. Empty text passes and gives no bytes.
    if (text.size() % 4 != 0)
        return fail("base64 text of " + std::to_string(text.size()) + " characters");
    std::string bytes;
    // Each character adds six bits at the low end, and a byte is taken from the top as soon as
    // eight are waiting. For "TWFu" the count runs 6, 12 to 4, 10 to 2, 8 to 0, which yields the
    // three bytes "Man". Older bits shift out of the top of the word harmlessly.
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Padding may fill only the last two places, with nothing but "=" after it. In "TWE="
            // the sign is at index 3 of 4 and passes, leaving two bytes; in "T===" it comes at
            // index 1, and 1 + 2 < 4 refuses it.
            if (i + 2 < text.size() || text.find_first_not_of('=', i) != std::string_view::npos)
                return fail("base64 padding inside the text");
            break;
        }
        const size_t value = alphabet.find(text[i]);
        if (value == std::string_view::npos)
            return fail(std::string("base64 text has '") + text[i] + "'");
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return bytes;
}

// A data URI's bytes, when it is base64 data of the given type.
ErrorOr<std::string> dataUriBytes(std::string_view uri, std::string_view type) {
    // The prefix has to match to the letter, so a URI with another type, an extra parameter or a
    // different case is refused. The message quotes at most 40 characters, since a whole picture
    // would swamp the test output.
    const std::string prefix = "data:" + std::string(type) + ";base64,";
    if (!uri.starts_with(prefix))
        return fail("not a base64 " + std::string(type) +
                    " data URI: " + std::string(uri.substr(0, 40)));
    return base64Decode(uri.substr(prefix.size()));
}

// The caller must make sure that four bytes exist at this offset; there is no check here. The cast
// to uint8_t stops bytes of 0x80 and above from being sign-extended into the higher bits.
uint32_t bigEndian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint32_t littleEndian(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    // Goes from the last byte, the most significant, down to the first. Testing before the
    // decrement lets the unsigned index reach 0 without wrapping. The bytes 80 02 read with size 2
    // give 0x0280, or 640. At most four bytes fit the result.
    for (size_t i = size; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

struct Png {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // rows top to bottom, four bytes a pixel

    // Both coordinates must be inside the picture. Widening y first makes the whole product a
    // size_t. In a picture 728 wide, the pixel at x 0, y 1 has its alpha at (728 + 0) * 4 + 3 =
    // 2915.
    uint8_t alpha(uint32_t x, uint32_t y) const { return rgba[(size_t{y} * width + x) * 4 + 3]; }
};

// PNG's Paeth predictor: of the three neighbours, it picks the one nearest to left + up - upLeft.
// Ties go to left, then up, and that order must stay or the decoded bytes change. With 10, 20 and
// 15 the estimate is 15, the distances are 5, 5 and 0, and upLeft wins.
uint8_t paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Decodes the one kind of PNG the page's pictures must be: 8-bit RGBA, not
// interlaced.
ErrorOr<Png> decodePng(std::string_view file) {
    // Works in three stages: gather the header and the compressed data from the chunks, inflate
    // them in one go, then undo the filter of each row. Chunk types other than the three named
    // below are stepped over.
    constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (!file.starts_with(signature))
        return fail("no PNG signature");
    Png png;
    std::string deflated;
    bool sawHeader = false;
    // A chunk has 12 bytes besides its data: length, type and a trailing CRC of four bytes each.
    // The loop condition therefore guarantees that length and type can be read, and the check on
    // length below covers the data.
    for (size_t at = signature.size(); at + 12 <= file.size();) {
        const uint32_t length = bigEndian32(file, at);
        const std::string_view type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size())
            return fail("PNG chunk " + std::string(type) + " runs past the end");
        const std::string_view data = file.substr(at + 8, length);
        if (type == "IHDR") {
            if (length != 13)
                return fail("IHDR of " + std::to_string(length) + " bytes");
            png.width = bigEndian32(data, 0);
            png.height = bigEndian32(data, 4);
            const int depth = static_cast<uint8_t>(data[8]);
            const int colourType = static_cast<uint8_t>(data[9]);
            const int interlace = static_cast<uint8_t>(data[12]);
            if (depth != 8 || colourType != 6 || interlace != 0)
                return fail("PNG of depth " + std::to_string(depth) + ", colour type " +
                            std::to_string(colourType) + ", interlace " +
                            std::to_string(interlace) + "; wanted 8-bit RGBA, not interlaced");
            sawHeader = true;
        } else if (type == "IDAT") {
            // The IDAT chunks together form a single zlib stream that may be cut at any byte, so
            // they are joined before inflating.
            deflated += data;
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (!sawHeader || png.width == 0 || png.height == 0)
        return fail("PNG without a usable IHDR");

    // In the inflated data each row is preceded by one filter byte. At 728 by 624 the stride is
    // 2912, and the buffer holds 624 * 2913 = 1,817,712 bytes.
    const size_t stride = size_t{png.width} * 4;
    std::vector<uint8_t> filtered(png.height * (stride + 1));
    uLongf inflatedSize = filtered.size();
    // Data too long for the buffer makes uncompress fail, while data too short still returns Z_OK
    // and only shows in the size it writes back. Both checks are needed to know that each row is
    // complete.
    if (uncompress(filtered.data(), &inflatedSize, reinterpret_cast<const Bytef*>(deflated.data()),
                   deflated.size()) != Z_OK ||
        inflatedSize != filtered.size())
        return fail("PNG image data does not inflate to its rows");

    png.rgba.resize(png.height * stride);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t filter = filtered[y * (stride + 1)];
        const uint8_t* in = &filtered[y * (stride + 1) + 1];
        uint8_t* row = &png.rgba[y * stride];
        // Prediction uses bytes already decoded, not the filtered input, so rows must be handled
        // from the top and bytes from the left. Neighbours outside the picture count as zero.
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Four bytes back is the same channel of the pixel to the left.
            const int left = i >= 4 ? row[i - 4] : 0;
            const int up = above ? above[i] : 0;
            const int upLeft = above && i >= 4 ? above[i - 4] : 0;
            int predicted = 0;
            switch (filter) {
            case 0:
                predicted = 0;
                break;
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                // The sum is made in int, so it does not wrap before halving: 255 and 254 give
                // 254.
                predicted = (left + up) / 2;
                break;
            case 4:
                predicted = paeth(left, up, upLeft);
                break;
            default:
                return fail("PNG row filter " + std::to_string(filter));
            }
            // PNG adds modulo 256, which the narrowing cast provides: 200 + 100 is stored as 44.
            row[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return png;
}

// The style sheet's rules, selector to declarations; the page has no nested
// blocks.
std::map<std::string, std::string> styleRules(std::string_view sheet) {
    // Pairs each opening brace with the next closing one and takes the text before it, trimmed, as
    // the selector. "#gift { a:b }" becomes the key "#gift" with the value " a:b ", its spaces
    // kept. If a selector occurs twice, the later declarations replace the earlier ones.
    std::map<std::string, std::string> rules;
    const auto trim = [](std::string_view text) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            return std::string();
        return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
    };
    for (size_t at = 0;;) {
        const size_t open = sheet.find('{', at);
        if (open == std::string_view::npos)
            break;
        const size_t close = sheet.find('}', open);
        if (close == std::string_view::npos)
            break;
        rules[trim(sheet.substr(at, open - at))] = sheet.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    return rules;
}

// Every picture the style sheet draws, by the selector of its rule.
std::map<std::string, std::string> styleImageUris(const GumboOutput& parsed) {
    std::map<std::string, std::string> uris;
    const auto styles = elementsByTag(parsed, GUMBO_TAG_STYLE);
    // With no style block, or several, the map stays empty, and the tests then fail for want of
    // their pictures.
    if (styles.size() != 1)
        return uris;
    for (const auto& [selector, declarations] : styleRules(textOf(*styles[0]))) {
        // Takes the first url( of the rule, and skips rules without one. The text up to the
        // bracket is kept as it stands, so a quoted URI would fail the prefix test in
        // dataUriBytes.
        const size_t open = declarations.find("url(");
        if (open == std::string::npos)
            continue;
        const size_t close = declarations.find(')', open);
        uris[selector] = declarations.substr(open + 4, close - open - 4);
    }
    return uris;
}

TEST(LauncherPageTest, ElementsTheLauncherDrives) {
    const Parsed parsed = parsePage();
    std::map<std::string, int> counts;
    const auto byId = elementsById(*parsed, counts);

    // The launcher finds these by id and expects exactly one of each; nothing
    // else has an id.
    const std::map<std::string, int> expected = {
        {"top-close", 1},  {"top-min", 1},  {"adsFrame", 1},   {"folderPath", 1}, {"gift", 1},
        {"speedValue", 1}, {"totalVal", 1}, {"btnInstall", 1}, {"stopBtn", 1}};
    // Comparing whole maps catches a missing, a repeated and an extra id at once. It is an ASSERT
    // because the at() calls below would throw if an id were missing.
    ASSERT_EQ(counts, expected);

    const GumboNode& html = *parsed->root;
    EXPECT_EQ(attribute(html, "lang"), Text("en"));
    EXPECT_EQ(attribute(html, "window-frame"), Text("transparent"));
    const auto bodies = elementsByTag(*parsed, GUMBO_TAG_BODY);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(attribute(*bodies[0], "role"), Text("window-caption"));
    const auto titles = elementsByTag(*parsed, GUMBO_TAG_TITLE);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(textOf(*titles[0]), "Title");

    // Stop shows only while a download runs; the install path is the program's
    // choice.
    EXPECT_EQ(attribute(*byId.at("stopBtn"), "style"), Text("display:none"));
    EXPECT_EQ(attribute(*byId.at("btnInstall"), "style"), std::nullopt);
    EXPECT_EQ(byId.at("folderPath")->v.element.tag, GUMBO_TAG_INPUT);
    EXPECT_EQ(attribute(*byId.at("folderPath"), "readonly"), Text(""));
    EXPECT_EQ(attribute(*byId.at("speedValue"), "style"), Text("width:0.0%;"));

    const GumboNode& ads = *byId.at("adsFrame");
    EXPECT_EQ(ads.v.element.tag, GUMBO_TAG_IFRAME);
    EXPECT_EQ(attribute(ads, "src"), Text(settings::adsPageUrl));
    // The value must be exactly this one token; granting the frame any further permission makes
    // the test fail.
    EXPECT_EQ(attribute(ads, "sandbox"), Text("allow-scripts"));
}

TEST(LauncherPageTest, ScriptBindsExactlyTheFourClicks) {
    const Parsed parsed = parsePage();
    const auto scripts = elementsByTag(*parsed, GUMBO_TAG_SCRIPT);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(attribute(*scripts[0], "type"), Text("text/tiscript"));

    // Each statement binds one element's click to one body; whatever else the
    // script held would be left over after taking them out.
    std::string script = textOf(*scripts[0]);
    // The first group captures the element's id and the second the handler's body, which may not
    // contain braces. That keeps a match from running on into the next binding.
    const std::regex binding(
        R"re(self\.select\("#([A-Za-z-]+)"\)\.onClick = function\(\) \{ ([^{}]*) \};)re");
    std::map<std::string, std::string> bodies;
    for (std::smatch match; std::regex_search(script, match, binding);) {
        EXPECT_TRUE(bodies.emplace(match[1], match[2]).second) << "bound twice: " << match[1];
        // The text on both sides of the match is copied into a new string before script is
        // overwritten, as match only holds iterators into the old one. The loop ends because each
        // round removes a binding.
        script = match.prefix().str() + match.suffix().str();
    }
    EXPECT_EQ(script.find_first_not_of(" \t\r\n"), std::string::npos) << "left over: " << script;

    ASSERT_TRUE(bodies.contains("adsFrame"));
    std::smatch openAds;
    // openAds refers to positions in this string, which therefore has to be a named one that
    // outlives it.
    const std::string adsBody = bodies["adsFrame"];
    ASSERT_TRUE(std::regex_match(adsBody, openAds,
                                 std::regex(R"re(view\.handleOpenAds\("((?:[^"\\]|\\.)*)"\);)re")))
        << adsBody;
    // The address is a script string: a backslash keeps the character after it.
    const std::string quoted = openAds[1];
    std::string promotion;
    // The pattern above lets a backslash through only together with the character after it, so the
    // extra ++i cannot pass the end. The script text a\/b comes out as a/b.
    for (size_t i = 0; i < quoted.size(); ++i)
        promotion += quoted[i] == '\\' ? quoted[++i] : quoted[i];
    EXPECT_EQ(promotion, settings::promotionUrl);

    // The ad frame has been checked on its own, so it is taken out and the other three bindings
    // can be compared as a whole.
    bodies.erase("adsFrame");
    const std::map<std::string, std::string> others = {
        {"btnInstall", "view.installPack();"},
        {"top-min", "view.state = View.WINDOW_MINIMIZED;"},
        {"top-close", "view.close();"}};
    EXPECT_EQ(bodies, others);
}

struct PictureCase {
    const char* selector;
    uint32_t width;
    uint32_t height;
};

TEST(LauncherPageTest, PicturesAreInlineAtTheirSizes) {
    const Parsed parsed = parsePage();
    // A leftover path into an images folder would mean a picture that is not carried in the page
    // itself.
    EXPECT_EQ(launcherPage().find("images/"), std::string_view::npos);

    // The disabled stop button keeps the plain stop picture, hovered or not; the ad frame
    // shows its fallback artwork until the ads page paints over it.
    const PictureCase cases[] = {
        {"html, body", 728, 624},   {".text-link button", 49, 28}, {"#top-min", 20, 20},
        {"#top-min:hover", 20, 20}, {"#top-close", 20, 20},        {"#top-close:hover", 20, 20},
        {"#gift", 95, 27},          {"#btnInstall", 101, 112},     {"#btnInstall:hover", 101, 112},
        {"#stopBtn", 101, 112},     {"#stopBtn:hover", 101, 112},  {"#stopBtn:disabled", 101, 112},
        {"#adsFrame", 728, 388},
    };
    auto uris = styleImageUris(*parsed);
    for (const PictureCase& picture : cases) {
        SCOPED_TRACE(picture.selector);
        // Taking each expected picture out of the map leaves the unexpected ones behind for the
        // loop after this one.
        auto found = uris.extract(picture.selector);
        ASSERT_FALSE(found.empty()) << "no picture";
        auto bytes = dataUriBytes(found.mapped(), "image/png");
        ASSERT_TRUE(bytes) << bytes.error().message;
        auto png = decodePng(*bytes);
        ASSERT_TRUE(png) << png.error().message;
        EXPECT_EQ(png->width, picture.width);
        EXPECT_EQ(png->height, picture.height);
    }
    for (const auto& [selector, uri] : uris)
        ADD_FAILURE() << "unexpected picture for " << selector;

    // The icon file: one 64x64 image of 32 bits a pixel, as a bitmap or a PNG.
    auto icon = dataUriBytes(attribute(*parsed->root, "window-icon").value_or(""), "image/x-icon");
    ASSERT_TRUE(icon) << icon.error().message;
    // An icon file opens with a 6-byte header and one 16-byte entry per image, so 22 bytes must
    // exist before the fields below are read.
    ASSERT_GE(icon->size(), 22u);
    EXPECT_EQ(littleEndian(*icon, 0, 2), 0u);
    EXPECT_EQ(littleEndian(*icon, 2, 2), 1u) << "not an icon";
    ASSERT_EQ(littleEndian(*icon, 4, 2), 1u) << "images in the icon";
    EXPECT_EQ(littleEndian(*icon, 6, 1), 64u);
    EXPECT_EQ(littleEndian(*icon, 7, 1), 64u);
    EXPECT_EQ(littleEndian(*icon, 12, 2), 32u);
    const uint32_t size = littleEndian(*icon, 14, 4);
    const uint32_t offset = littleEndian(*icon, 18, 4);
    // The entry's size and offset come from the file, so they are checked before the image is cut
    // out.
    ASSERT_LE(size_t{offset} + size, icon->size());
    const std::string_view image = std::string_view(*icon).substr(offset, size);
    if (image.starts_with("\x89PNG")) {
        auto png = decodePng(image);
        ASSERT_TRUE(png) << png.error().message;
        EXPECT_EQ(png->width, 64u);
        EXPECT_EQ(png->height, 64u);
    } else {
        ASSERT_GE(image.size(), 40u);
        EXPECT_EQ(littleEndian(image, 4, 4), 64u);
        // A bitmap inside an icon gives its height as twice the picture's, here 2 * 64.
        EXPECT_EQ(littleEndian(image, 8, 4), 128u) << "the colour rows and the mask rows";
        EXPECT_EQ(littleEndian(image, 14, 2), 32u);
    }
}

TEST(LauncherPageTest, ArtworkLeavesTheAdFrameClear) {
    const Parsed parsed = parsePage();
    auto uris = styleImageUris(*parsed);
    // If the rule is missing, operator[] supplies an empty string, which dataUriBytes refuses, so
    // the test stops with a message.
    auto bytes = dataUriBytes(uris["html, body"], "image/png");
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto png = decodePng(*bytes);
    ASSERT_TRUE(png) << png.error().message;
    ASSERT_EQ(png->width, 728u);
    ASSERT_EQ(png->height, 624u);

    // The window takes its shape from this alpha: the ad frame shows through rows
    // 80 to 469, the banner ends right above them and the band starts right
    // below.
    size_t clear = 0;
    // The counts use different tests: the border rows count only fully opaque pixels and must
    // reach the full width of 728, while the middle counts any pixel that is not wholly clear and
    // must stay at 0.
    std::array<int, 3> opaqueIn = {0, 0, 0}; // row 79, rows 80-469, row 470
    for (uint32_t y = 0; y < png->height; ++y) {
        for (uint32_t x = 0; x < png->width; ++x) {
            const uint8_t alpha = png->alpha(x, y);
            clear += alpha == 0;
            if (y == 79 && alpha == 255)
                ++opaqueIn[0];
            if (y >= 80 && y <= 469 && alpha != 0)
                ++opaqueIn[1];
            if (y == 470 && alpha == 255)
                ++opaqueIn[2];
        }
    }
    EXPECT_EQ(opaqueIn[1], 0) << "pixels not fully transparent in rows 80 to 469";
    EXPECT_EQ(opaqueIn[0], 728);
    EXPECT_EQ(opaqueIn[2], 728);
    const double share = static_cast<double>(clear) / (728.0 * 624.0);
    // The 390 clear rows alone make up 390 / 624 = 0.625 of the picture. The upper limit leaves
    // room for some transparency outside them, but not for artwork that is mostly missing.
    EXPECT_GT(share, 0.6);
    EXPECT_LT(share, 0.75);

    // The account block is solid black.
    auto account = dataUriBytes(uris[".text-link button"], "image/png");
    ASSERT_TRUE(account) << account.error().message;
    auto block = decodePng(*account);
    ASSERT_TRUE(block) << block.error().message;
    for (size_t i = 0; i < block->rgba.size(); i += 4)
        ASSERT_EQ((std::array{block->rgba[i], block->rgba[i + 1], block->rgba[i + 2],
                              block->rgba[i + 3]}),
                  (std::array<uint8_t, 4>{0, 0, 0, 255}))
            << "pixel " << i / 4;
}

} // namespace
} // namespace korvane
