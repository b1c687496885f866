/*
 * Turns the engine operations it is told about into lines of text: a verb, then fields such as id=
 * and value=, with ids, names and values quoted through jsonString so that a line break in one
 * cannot split the line. The operation methods build the text and pass it to line, which writes it
 * to the file and then shows it to the observer. One mutex keeps lines from different threads in
 * order. The constructor opens the file descriptor and the destructor closes it; -1 means no file.
 */
#include "ui/module/recorder.hpp"

#include "platform/files.hpp"
#include "ui/module/document.hpp"
#include "ui/module/record_text.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::engine {
namespace {

#ifdef _WIN32
// Binary, or the C runtime would write every line break as CR LF; not inherited by the
// programs the launcher starts.
constexpr int recordFlags = O_WRONLY | O_CREAT | O_APPEND | O_BINARY | O_NOINHERIT;
#else
constexpr int recordFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
#endif

std::string recordPath() {
    const char* path = std::getenv("KORVANE_ENGINE_RECORD");
    return path != nullptr ? path : "";
}

// Strings come quoted from scriptValueText, so a comma inside one does not look like a separator:
// the arguments 1 and "a,b" give [1,"a,b"], and no arguments give [].
std::string argumentsText(std::span<const kv_value> args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += ',';
        text += scriptValueText(args[i]);
    }
    text += ']';
    return text;
}

} // namespace

Recorder::Recorder() : Recorder(recordPath()) {}

// An empty path leaves fd_ at -1, and so does an open that fails; in both cases line skips the
// file without an error.
Recorder::Recorder(const std::string& path) {
    if (!path.empty())
        fd_ = ::open(path.c_str(), recordFlags, 0644);
}

Recorder::~Recorder() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Recorder::setObserver(std::function<void(std::string_view)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Lets getValue and update skip building text that would go nowhere; line makes both checks again
// for itself.
bool Recorder::wanted() const {
    return fd_ >= 0 || observer_;
}

void Recorder::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        // The newline is joined on before writing, so that O_APPEND places the whole line at once.
        // Written on its own, it could end up behind a line from another process.
        std::string entry(text);
        entry += '\n';
        writeAll(fd_, entry);
    }
    // The observer runs with the mutex held, so it must not call line or setObserver on this
    // recorder.
    if (observer_)
        observer_(text);
}

void Recorder::createWindow(unsigned flags, int left, int top, int right, int bottom,
                            std::optional<int> errorCode) {
    std::string text = "create_window flags=" + std::to_string(flags) +
                       " rect=" + std::to_string(left) + ',' + std::to_string(top) + ',' +
                       std::to_string(right) + ',' + std::to_string(bottom);
    if (errorCode)
        text += " error=" + std::to_string(*errorCode);
    line(text);
}

void Recorder::loadHtml(std::size_t bytes, const char* baseUrl) {
    line("load_html bytes=" + std::to_string(bytes) +
         " base=" + jsonString(baseUrl != nullptr ? baseUrl : ""));
}

void Recorder::root() {
    line("root");
}

void Recorder::select(std::string_view id, std::size_t matches) {
    line("select id=" + jsonString(id) + " matches=" + std::to_string(matches));
}

void Recorder::getValue(const Node& element, std::string_view text) {
    if (wanted())
        line("get_value " + elementText(element) + " text=" + jsonString(text));
}

void Recorder::update(const Node& element, int kind, std::string_view name, std::string_view value,
                      bool posted) {
    if (!wanted())
        return;
    // What each kind is called in the record, and what its name and value are.
    struct Words {
        const char* verb;
        bool named;
        const char* valueKey;
    };
    // verb stays null for a kind the switch does not list; the line then gives the kind's number
    // and leaves out name and value.
    Words words{nullptr, false, nullptr};
    switch (kind) {
    case KV_SET_VALUE:
        words = {"set_value", false, "text"};
        break;
    case KV_SET_STYLE:
        words = {"set_style", true, "value"};
        break;
    case KV_SET_HTML:
        words = {"set_html", false, "markup"};
        break;
    case KV_SET_ATTRIBUTE:
        words = {"set_attribute", true, "value"};
        break;
    }
    std::string text;
    if (words.verb == nullptr) {
        text = "update_unknown " + elementText(element) + " kind=" + std::to_string(kind);
    } else {
        // A posted KV_SET_STYLE of width to 40% on the element bar becomes set_style id="bar"
        // name="width" value="40%" posted.
        text = std::string(words.verb) + " " + elementText(element);
        if (words.named)
            text += " name=" + jsonString(name);
        text += " " + std::string(words.valueKey) + "=" + jsonString(value);
    }
    if (posted)
        text += " posted";
    line(text);
}

void Recorder::onClick(const Node& element) {
    line("on_click " + elementText(element));
}

void Recorder::defineFunction(std::string_view name) {
    line("define_function name=" + jsonString(name));
}

void Recorder::show() {
    line("show");
}

void Recorder::run() {
    line("run");
}

void Recorder::click(const Node& element) {
    line("click " + elementText(element));
}

void Recorder::call(std::string_view name, std::span<const kv_value> args, const kv_value& result) {
    line("call name=" + jsonString(name) + " args=" + argumentsText(args) +
         " result=" + scriptValueText(result));
}

void Recorder::callMissing(std::string_view name, std::span<const kv_value> args) {
    line("call name=" + jsonString(name) + " args=" + argumentsText(args) +
         " error=\"no such function\"");
}

void Recorder::state(std::string_view state) {
    line("state " + std::string(state));
}

void Recorder::close() {
    line("close");
}

} // namespace korvane::engine
