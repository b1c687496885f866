#pragma once

#include "support/run_program.hpp"

#include <string>

namespace korvane::test {

// The module that, preloaded (LD_PRELOAD), makes libcurl refuse the option named by
// KORVANE_REFUSED_CURL_OPTION (support/curl_refusal/refuse_option.cpp), built beside the
// test binaries.
inline std::string curlRefusalModule() {
    return testBinaryDirectory() + "/korvane-refuse-curl-option.so";
}

} // namespace korvane::test
