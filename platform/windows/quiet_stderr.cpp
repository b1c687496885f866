#include "platform/quiet_stderr.hpp"

namespace korvane {

// The Windows C runtime's stderr is no variable that another stream could replace, and
// the window launcher has no console for it to reach. The headless launcher's stderr may
// show a library's reports; its log, a file, keeps its own format.
QuietStderr::QuietStderr() {}

QuietStderr::~QuietStderr() {}

} // namespace korvane
