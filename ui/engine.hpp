#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct kv_window;
struct kv_element;

// The launcher's face over the UI engine module (ui/engine_api.h). The module is opened at
// the first call of any function here; without a usable module nothing here has an
// effect, and engineAvailable() says so. Everything runs on the UI thread (the thread that
// calls runLoop), except the post functions, which any thread may call and which never
// block.
namespace korvane::ui {

// A script value: its type and its text (a string's own text, or the engine's text form
// of any other value: 42 gives "42", true gives "true").
struct Value {
    enum class Type { undefined, null, boolean, number, string, other };
    Type type = Type::undefined;
    std::string text;
};

// A handle the engine gave out: cheap to copy, valid until the process ends (an element as
// long as its window, which lives until then).
template <typename Raw> class Handle {
  public:
    explicit Handle(Raw* handle) : handle_(handle) {}
    Raw* handle() const { return handle_; }
    friend bool operator==(const Handle&, const Handle&) = default;

  private:
    Raw* handle_;
};

using Element = Handle<kv_element>; // a page element
using Window = Handle<kv_window>;   // the main window

// Whether the engine module beside the executable could be opened and is ours.
bool engineAvailable();
// What the player is told when engineAvailable() is false: "Sciter engine not found,
// quiting", and, when the module is there but cannot work on this machine (the runtime it
// draws with is missing), why, in its words.
std::string engineMissingMessage();

// The launcher's main window (title bar, resizable, controls, main, debug; 728 x 624),
// not yet shown. On failure the error is "Sciter CreateWindow failed [N]", N being the
// module's error code.
ErrorOr<Window> createMainWindow();

// Loads the page from memory, with no base URL. False when the engine refused it.
bool loadPage(Window window, std::string_view html);

std::optional<Element> rootElement(Window window);

// The element below root whose id is id, only when exactly one element has it.
std::optional<Element> findById(Element root, std::string_view id);

std::string readValueText(Element element);
void setValueText(Element element, std::string_view text);
void setStyle(Element element, std::string_view name, std::string_view value);
void replaceContent(Element element, std::string_view markup);
void setAttribute(Element element, std::string_view name, std::string_view value);

// Runs callback on every click of the element. The callback is kept until the process
// ends.
void onClick(Element element, std::function<void()> callback);

// Makes view.NAME(...) in the page's script call function; a nullopt result gives the
// script undefined. The function is kept until the process ends.
using PageFunction = std::function<std::optional<Value>(std::span<const Value> args)>;
void definePageFunction(Window window, std::string name, PageFunction function);

void showWindow(Window window);

// Runs the UI loop until the window is destroyed.
void runLoop(Window window);

// Any thread, never blocking the caller. The change is applied on the UI thread, in the
// order posted, except that a newer change of the same element, kind and name replaces a
// pending older one (a flood of progress updates cannot pile up).
void postStyle(Element element, std::string_view name, std::string_view value);
void postContent(Element element, std::string_view markup);
void postAttribute(Element element, std::string_view name, std::string_view value);
void postValueText(Element element, std::string_view text);
// Runs job on the UI thread, in order with the posted changes.
void postToUi(std::function<void()> job);
// From any thread but the UI thread: waits until every change posted before it is on the
// page (the engine applies them once a frame), or limit passes; false then. Before the
// process ends, so that the page's last figures are not left in the queue.
bool waitForPosted(std::chrono::milliseconds limit);

} // namespace korvane::ui
