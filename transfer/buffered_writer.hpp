#pragma once

#include "platform/files.hpp"

#include <cstring>
#include <vector>

namespace korvane {

// A small write buffer in front of a file. Writes at least as large as the buffer go
// straight through once it is empty, so whole download blocks cost one system call.
class BufferedWriter {
  public:
    BufferedWriter(OpenFile& file, std::size_t capacity) : file_(file) {
        buffer_.reserve(capacity);
    }

    ErrorOr<void> write(std::span<const char> data) {
        if (buffer_.size() + data.size() > buffer_.capacity()) {
            TRY(flush());
            if (data.size() >= buffer_.capacity())
                return file_.write(data);
        }
        buffer_.insert(buffer_.end(), data.begin(), data.end());
        return {};
    }

    ErrorOr<void> flush() {
        if (buffer_.empty())
            return {};
        auto written = file_.write(buffer_);
        buffer_.clear();
        return written;
    }

  private:
    OpenFile& file_;
    std::vector<char> buffer_;
};

} // namespace korvane
