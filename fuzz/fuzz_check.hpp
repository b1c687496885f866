#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

// How a target stops. A broken property ends the process like any other crash, so that
// libFuzzer keeps the input that broke it. The text goes where the sanitizers report,
// which stays visible even when a target has libFuzzer discard its standard error.
namespace korvane::fuzz {

[[noreturn]] inline void stop(const std::string& why) {
    __sanitizer_report_error_summary(why.c_str());
    std::abort();
}

[[noreturn]] inline void propertyBroken(const std::string& what) {
    stop("property broken: " + what);
}

inline void check(bool holds, const char* property) {
    if (!holds)
        propertyBroken(property);
}

// For what the target itself needs (scratch files, the reference seed): not a finding.
inline void require(bool holds, const std::string& what) {
    if (!holds)
        stop("fuzz target cannot run: " + what);
}

} // namespace korvane::fuzz
