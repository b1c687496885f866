#include "support/python_server.hpp"

#include "support/files.hpp"

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace korvane::test {

PythonHttpServer::PythonHttpServer(const std::filesystem::path& folder) {
    const std::string python = findProgram("python3");
    if (python.empty()) {
        unavailable_ = "python3 is not installed";
        return;
    }
    // Port 0: the system picks a free one, which the server names in its first line
    // (unbuffered, so the line is there at once).
    const auto out = logs_.path() / "out", err = logs_.path() / "err";
    process_ = std::make_unique<BackgroundProcess>(
        python,
        std::vector<std::string>{"-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                 "--directory", folder.string()},
        Environment{}, out, err);
    static const std::regex serving("port ([0-9]+)");
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        std::smatch found;
        const std::string said = readFile(out);
        if (std::regex_search(said, found, serving)) {
            port_ = std::stoi(found[1]);
            return;
        }
        if (!process_->running())
            break;
    }
    unavailable_ = "python3 -m http.server did not say its port: " + readFile(err);
}

std::string PythonHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::filesystem::path PythonHttpServer::proxiedFile(const std::filesystem::path& folder,
                                                    const std::string& url) {
    // The server takes the whole target for a path and drops its empty elements.
    const std::size_t scheme = url.find("://");
    return folder / (url.substr(0, scheme + 1)) / url.substr(scheme + 3);
}

void PythonHttpServer::pause() const {
    ::kill(process_->pid(), SIGSTOP);
}

void PythonHttpServer::kill() {
    ::kill(process_->pid(), SIGKILL);
    process_->waitFor(std::chrono::seconds(30));
}

} // namespace korvane::test
