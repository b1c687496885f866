#pragma once

#include <string_view>

namespace korvane::engine {

// The page-side bridge as JavaScript source: one function of (view token, the page's own
// script, the engine's channel) that bridgeScript (page_script.hpp) fills in and the
// window runs once the document is parsed.
extern const std::string_view kBridgeSource;

} // namespace korvane::engine
