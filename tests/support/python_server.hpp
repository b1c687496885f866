#pragma once

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <string>

// Python's own file server (python3 -m http.server) on 127.0.0.1, serving a folder: a
// publisher that ignores ranges, answering every request with 200 and the whole file, its
// Last-Modified and its length. A real process, ended with this object; pause() and kill()
// play a server that stops answering, then dies, part way through an answer.
namespace korvane::test {

class PythonHttpServer {
  public:
    explicit PythonHttpServer(const std::filesystem::path& folder);

    // Why it could not be started (no python3, no port within 30 s), or empty.
    const std::string& unavailable() const { return unavailable_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;
    // Where in folder the server finds what it is asked for as a proxy ("GET http://host/
    // path" names folder/http:/host/path), so that it can stand behind HTTP_PROXY.
    static std::filesystem::path proxiedFile(const std::filesystem::path& folder,
                                             const std::string& url);
    // Stops the process where it is (SIGSTOP): its connections stay open and silent.
    void pause() const;
    // Ends it at once (SIGKILL), closing its connections, and waits for its end.
    void kill();

  private:
    TempDir logs_;
    std::unique_ptr<BackgroundProcess> process_;
    int port_ = 0;
    std::string unavailable_;
};

} // namespace korvane::test
