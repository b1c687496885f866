/*
 * Starts other programs with posix_spawn and collects how they ended. Two paths share the helper
 * that builds argv and the environment and starts the child: runProgram reads both output streams
 * through pipes until they close or the limit passes, then reaps the child, while
 * BackgroundProcess sends the output to files and leaves the child running. A background child is
 * reaped once, either by a successful waitFor or by the destructor, and the stored status records
 * which of the two still has to happen.
 */
#include "support/run_program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

// Starts path with args and the changed environment; what the child's descriptors are and
// which process group it joins come from actions and attributes.
pid_t spawn(const std::string& path, const std::vector<std::string>& args,
            const Environment& environment, const posix_spawn_file_actions_t& actions,
            const posix_spawnattr_t* attributes) {
    // These two vectors own the text that argv and envp point into, so they must stay unchanged
    // until posix_spawn returns. The lambda takes them by reference for the same reason: pointers
    // into a copy would dangle.
    std::vector<std::string> envText = environmentWith(environment);
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        // Both arrays must end in a null pointer, which is how posix_spawn finds their length.
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> envp = pointers(envText);
    std::vector<char*> argv = pointers(argText);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so strerror gets the result.
    // It does not search PATH either; path has to name the file itself.
    int spawned = posix_spawn(&pid, path.c_str(), &actions, attributes, argv.data(), envp.data());
    if (spawned != 0)
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(spawned));
    return pid;
}

// One of posix_spawn's C objects (file actions, attributes), destroyed with this one.
template <typename T, int (*init)(T*), int (*destroy)(T*)> struct SpawnObject {
    T value;
    SpawnObject() { init(&value); }
    ~SpawnObject() { destroy(&value); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
};
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Retries when a signal interrupts the wait, since giving up then would leave the child as a
// zombie.
void waitForEnd(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const Environment& environment, std::chrono::milliseconds limit) {
    int out[2], err[2];
    // Close-on-exec keeps these four descriptors out of the child, while the copies dup2 makes on
    // 1 and 2 stay open there. A stray write end in any process would hold back the end of file
    // that the read loop waits for.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    FileActions child;
    posix_spawn_file_actions_addopen(&child.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&child.value, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&child.value, err[1], STDERR_FILENO);
    pid_t pid = -1;
    try {
        pid = spawn(path, args, environment, child.value, nullptr);
    } catch (...) {
        // No child exists to use the pipes, so all four ends are closed before the error goes on.
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        throw;
    }
    ::close(out[1]);
    ::close(err[1]);

    ProgramResult result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked before poll because a negative timeout would make poll wait without limit. The
        // cast drops fractions, so 0.4 ms left counts as expired.
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        // Both streams are served in each round, so a child filling one pipe cannot block while
        // the other is being read.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Only a loop left early still has open read ends here.
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int status = 0;
    waitForEnd(pid, status);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& path, const std::vector<std::string>& args,
                                     const Environment& environment,
                                     const std::filesystem::path& output,
                                     const std::filesystem::path& errors, int passFd) {
    FileActions child;
    posix_spawn_file_actions_addopen(&child.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&child.value, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&child.value, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 3 is the number the child sees, whatever number passFd has here.
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&child.value, passFd, 3);
    // Its own process group, so that ending it ends what it started too.
    SpawnAttributes group;
    posix_spawnattr_setflags(&group.value, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which lets the destructor address
    // it as -pid_.
    posix_spawnattr_setpgroup(&group.value, 0);
    pid_ = spawn(path, args, environment, child.value, &group.value);
}

BackgroundProcess::~BackgroundProcess() {
    // Once waitFor has reaped the child, its pid may belong to another process, so nothing may be
    // signalled.
    if (status_ || pid_ <= 0)
        return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    waitForEnd(pid_, status);
}

std::optional<int> BackgroundProcess::waitFor(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Storing the status ends the polling for good: later calls return it without calling
            // waitpid on a reaped pid.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // Tested after waitpid, so a limit of zero still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return status_;
}

bool BackgroundProcess::running() {
    // This can reap the child as a side effect; the status is kept for a later waitFor.
    return !waitFor(0ms).has_value();
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" the folders start at 0 and 3, and the next start, 6, lies past the size of 5
    // and ends the search.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return "";
}

std::string testBinaryDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

} // namespace korvane::test
