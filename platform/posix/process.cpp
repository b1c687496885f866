#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvane {
namespace {

std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// An unlinked file in memory holding text, positioned at its start.
ErrorOr<int> memoryFile(std::string_view text) {
    int handle = ::memfd_create("korvane-input", MFD_CLOEXEC);
    if (handle < 0)
        return fail(std::string("memfd_create: ") + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(handle, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int code = errno;
            ::close(handle);
            return fail(std::string("write input: ") + std::strerror(code));
        }
        done += static_cast<std::size_t>(written);
    }
    ::lseek(handle, 0, SEEK_SET);
    return handle;
}

// Keeps the first problem: it is the one that explains the rest.
void noteProblem(CommandOutcome& outcome, std::string_view what) {
    const int code = errno;
    if (outcome.problem.empty())
        outcome.problem = std::string(what) + ": " + std::strerror(code);
}

// File actions that give the child exactly its three standard streams: each one set up
// (duplicate, nullDevice), then every other descriptor closed. Close-on-exec alone would
// not do: libcurl's own descriptors (its resolver's and its wake-up pairs) and whatever a
// library opens without the flag would reach the child, and Wine's server, started by the
// game's start, would hold the publisher's connection for a minute after the launcher.
class StreamActions {
  public:
    StreamActions() {
        error_ = posix_spawn_file_actions_init(&actions_);
        initialised_ = error_ == 0;
    }
    StreamActions(const StreamActions&) = delete;
    StreamActions& operator=(const StreamActions&) = delete;
    ~StreamActions() {
        if (initialised_)
            posix_spawn_file_actions_destroy(&actions_);
    }

    void duplicate(int from, int stream) {
        note(posix_spawn_file_actions_adddup2(&actions_, from, stream));
    }
    void nullDevice(int stream) {
        note(posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null",
                                              stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    }

    // Closes the rest and starts program; the child's process id.
    ErrorOr<pid_t> spawn(const std::string& program, const std::vector<std::string>& args) {
        note(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
        if (error_ != 0)
            return fail("start " + program +
                        ": prepare its standard streams: " + std::strerror(error_));
        std::vector<char*> argv = argumentVector(program, args);
        pid_t pid = 0;
        int error = posix_spawnp(&pid, program.c_str(), &actions_, nullptr, argv.data(), environ);
        if (error != 0)
            return fail("start " + program + ": " + std::strerror(error));
        return pid;
    }

  private:
    // Keeps the first failure; the spawn refuses to run after one.
    void note(int error) {
        if (error_ == 0)
            error_ = error;
    }

    posix_spawn_file_actions_t actions_;
    int error_ = 0;
    bool initialised_ = false;
};

// Starts program with its standard input from inputFile (the null device when there is
// none), its standard output into outputEnd and its standard error on the null device.
ErrorOr<pid_t> spawnWithStreams(const std::string& program, const std::vector<std::string>& args,
                                const ErrorOr<int>& inputFile, int outputEnd) {
    StreamActions actions;
    if (inputFile)
        actions.duplicate(*inputFile, STDIN_FILENO);
    else
        actions.nullDevice(STDIN_FILENO);
    actions.duplicate(outputEnd, STDOUT_FILENO);
    actions.nullDevice(STDERR_FILENO);
    return actions.spawn(program, args);
}

// Reads the program's output until it has ended and its output is drained. Whatever it
// started in turn (Wine's server, the game itself) may inherit the pipe and keep it open
// long after, so the end of the program, not the end of the pipe, ends the capture. The
// program's wait status once it was seen to end.
std::optional<int> captureOutput(int output, pid_t pid, CommandOutcome& outcome) {
    char buffer[16384];
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd ready{output, POLLIN, 0};
        int polled = ::poll(&ready, 1, ended ? 0 : 100);
        if (polled < 0 && errno != EINTR) {
            noteProblem(outcome, "poll output");
            break;
        }
        if (polled > 0) {
            ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n > 0) {
                outcome.output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                break;
            if (errno != EINTR) {
                noteProblem(outcome, "read output");
                break;
            }
            continue;
        }
        if (ended)
            break; // ended and nothing more to read right now
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            ended = true;
        else if (done < 0 && errno != EINTR) {
            noteProblem(outcome, "wait");
            break;
        }
    }
    return ended ? std::optional<int>(status) : std::nullopt;
}

// Waits for the program unless it was seen to end: its exit status, or 128 + the signal
// that ended it.
int awaitExitStatus(pid_t pid, std::optional<int> endStatus) {
    int status = endStatus.value_or(0);
    while (!endStatus) {
        pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

} // namespace

ErrorOr<void> spawnDetached(const std::string& program, const std::vector<std::string>& args) {
    StreamActions actions;
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        actions.nullDevice(stream);
    const pid_t pid = TRY(actions.spawn(program, args));

    // Nobody waits for the program, but it must not linger as a zombie once it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

ErrorOr<CommandOutcome> runWithInput(const std::string& program,
                                     const std::vector<std::string>& args, std::string_view input) {
    CommandOutcome outcome;
    auto inputFile = memoryFile(input);
    if (!inputFile) {
        // The program still runs, on empty input, as it would after a failed feed.
        outcome.problem = inputFile.error().message;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        if (inputFile)
            ::close(*inputFile);
        return fail("start " + program + ": pipe: " + std::strerror(errno));
    }
    ErrorOr<pid_t> pid = spawnWithStreams(program, args, inputFile, output[1]);
    ::close(output[1]);
    if (inputFile)
        ::close(*inputFile);
    if (!pid) {
        ::close(output[0]);
        return std::unexpected(pid.error());
    }
    const std::optional<int> endStatus = captureOutput(output[0], *pid, outcome);
    ::close(output[0]);
    outcome.exitStatus = awaitExitStatus(*pid, endStatus);
    return outcome;
}

} // namespace korvane
