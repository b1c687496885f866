#pragma once

namespace korvane {

// While one of these lives, what C code writes to the stderr stream goes nowhere: for a
// library that reports its steps there, outside the log's format and with names from
// outside unescaped. The launcher's log writes to a descriptor, not to the stream, and
// keeps its lines. Nested and concurrent holders share one silence.
class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

} // namespace korvane
