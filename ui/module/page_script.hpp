#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the window runs in the page besides the page itself: the bridge between the page's
// script and the launcher, and the small scripts that carry the launcher's changes into
// the rendered page.
namespace korvane::engine {

struct Node;

// Where an element sits below the html element: the index among its parent's element
// children at each level. The mirror and the renderer build the same tree from the same
// markup, so a path found in one names the same element in the other.
using ElementPath = std::vector<std::size_t>;

std::optional<ElementPath> pathOf(const Node& element);
// The element at path below the html element, or the deepest one that exists on the way.
Node* elementAt(Node& html, const ElementPath& path);

// The text of every <script type="text/tiscript"> below html, in document order: the
// page's own script, which the renderer does not run by itself.
std::string pageScriptOf(const Node& html);

// The page's way to the launcher in each engine: a script expression for an object whose
// postMessage takes the bridge's messages (plain objects).
inline constexpr std::string_view kWebKitChannel = "window.webkit.messageHandlers.korvane";
inline constexpr std::string_view kWebView2Channel = "window.chrome.webview";

// Runs once the document is parsed: sets up the names the page's script expects (view,
// View, self), reports clicks, presses on the window caption and typed values to the
// launcher through channel (one of the above), keeps a click shield over every frame, and
// says "parsed". Every message carries token, so a message from another frame is told
// apart.
std::string bridgeScript(std::string_view token, std::string_view pageScript,
                         std::string_view channel);
// Once the page is parsed: defines view.NAME for each of functions, runs the page's script,
// says "ready", and "painted" once a frame with all that is painted (and again after the
// page's load event, when that comes later).
std::string startScript(const std::vector<std::string>& functions);

// One change of an element in the rendered page, as an update kind of engine_api.h.
std::string updateScript(const ElementPath& path, int kind, std::string_view name,
                         std::string_view value);
// Makes view.NAME callable when the launcher defines it after the page was loaded.
std::string defineScript(std::string_view name);
// Tells the bridge that the element has a click handler of the launcher's, so a press on
// it is a press on a control, not on the caption.
std::string controlScript(const ElementPath& path);

// text as a JavaScript string literal (JSON, with the line separators escaped too).
std::string scriptString(std::string_view text);

} // namespace korvane::engine
