#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

// The script the headless engine plays in place of a player (KORVANE_HEADLESS_SCRIPT), one
// command a line:
//   wait MS              keep the loop running for MS milliseconds
//   waitfor TEXT         keep it running until a record line contains TEXT
//   waitfile PATH        keep it running until the file PATH exists (a test's word)
//   click ID             click the element with that id
//   call NAME [ARG ...]  call a page function; each ARG a JSON value ("text", 42,
//                        true, false, null) or undefined
//   minimize             minimise the window
//   close                close the window, which ends the loop
// Blank lines and lines starting with # are skipped.
namespace korvane::engine {

struct ScriptValue {
    int type; // KV_* value type (engine_api.h)
    std::string text;
};

struct ScriptCommand {
    enum class Verb { wait, waitfor, waitfile, click, call, minimize, close };
    Verb verb;
    int line;              // in the script file, from 1
    long milliseconds = 0; // wait
    std::string text;      // waitfor: the text; waitfile: the path; click: the id; call: the name
    std::vector<ScriptValue> args; // call
};

// The commands of a script, or what is wrong with the first bad line.
ErrorOr<std::vector<ScriptCommand>> parseScript(std::string_view script);

// Whitespace-separated JSON values (and undefined), as call takes them.
ErrorOr<std::vector<ScriptValue>> parseScriptValues(std::string_view text);

} // namespace korvane::engine
