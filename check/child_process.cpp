// fork/exec with a close-on-exec pipe, and the relay thread over its read end.

#include "check/child_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/texts.hpp"

namespace velmora::check {
namespace {

// Passes the program's output through as it comes, so that the verdict always comes last,
// and notes its start-up and result lines in `lines`, which only this thread touches until
// it is joined.
void relay(int from, RelayedLines* lines) {
    std::string pending;
    bool first = true;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
        std::fflush(stdout);
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            // A Windows program (under wine) ends its lines with CR LF.
            const std::size_t length = end > 0 && pending[end - 1] == '\r' ? end - 1 : end;
            const std::string line = pending.substr(0, length);
            pending.erase(0, end + 1);
            if (first && line.rfind("velmora: ", 0) == 0) lines->startup_line = line;
            if (!lines->result_line && line.rfind(std::string(kResultPrefix), 0) == 0) lines->result_line = line;
            first = false;
        }
    }
    close(from);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& program) {
    int fds[2];
    if (program.empty()) {
        error_ = "no program given";
        return;
    }
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2 failed: ") + std::strerror(errno);
        return;
    }
    std::vector<char*> argv;
    argv.reserve(program.size() + 1);
    for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error_ = std::string("fork failed: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "velmora-check: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(fds[1]);
    pid_ = child;
    relay_ = std::thread(relay, fds[0], &lines_);
}

ChildProcess::~ChildProcess() {
    if (started()) wait();
}

bool ChildProcess::ended() {
    if (!started() || ended_) return ended_ || !started();
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

int ChildProcess::wait() {
    while (started() && !ended_) {
        if (waitpid(pid_, &wait_status_, 0) == pid_) {
            ended_ = true;
        } else if (errno != EINTR) {
            break;
        }
    }
    // The pipe closes when the program and whatever it started have let go of it.
    if (relay_.joinable()) relay_.join();
    return wait_status_;
}

std::string describe_wait_status(int wait_status) {
    if (WIFEXITED(wait_status)) return "status " + std::to_string(WEXITSTATUS(wait_status));
    return "signal " + std::to_string(WTERMSIG(wait_status));
}

int shell_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace velmora::check
