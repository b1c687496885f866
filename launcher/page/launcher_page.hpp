#pragma once

#include <string_view>

namespace korvane {

// The launcher window's page as UTF-8 HTML, built into the program: the ad frame and the
// promotion link carry the addresses the build was configured with, and every picture is
// inline as a data URI, so the page needs no file beside the executable. Static storage.
std::string_view launcherPage();

} // namespace korvane
