#pragma once

#include <optional>
#include <string>
#include <vector>

// Wine's relay trace as a way to see what a Windows program handed to a system call that
// shows nothing here (a message box without a display): with the prefix's RelayInclude
// naming the call and WINEDEBUG holding +relay, Wine writes each call of it, with its
// arguments, on standard error.
namespace korvane::test {

// The wine arguments that set the prefix's RelayInclude to functions ("user32.MessageBoxW",
// several separated by ";"), so that +relay traces those alone.
std::vector<std::string> relayIncludeCommand(const std::string& functions);

// A string argument of a traced call, as Wine's trace gives it back.
struct RelayedText {
    std::string text;
    bool cut = false; // Wine shows a few hundred characters at most
};

// The string arguments of the first traced call of function in Wine's standard error,
// in order, with Wine's escapes undone (ASCII only: other characters stay escaped); none
// when the call is not there.
std::optional<std::vector<RelayedText>> relayedTexts(const std::string& errors,
                                                     const std::string& function);

} // namespace korvane::test
