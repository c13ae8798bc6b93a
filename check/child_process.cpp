// fork/exec into a new process group with a close-on-exec pipe, the relay thread over its
// read end, and the end of the group by signals.

#include "check/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/texts.hpp"

namespace velmora::check {
namespace {

// How long the relay may still read after the program ended: what it wrote last is in the
// pipe already, unless something it started keeps the pipe open.
constexpr int kRelayAfterEnd_ms = 1000;

// Passes the program's output through as it comes, so that the verdict always comes last,
// and notes its start-up and result lines in `lines`, which only this thread touches until
// it is joined. Stops at the end of the output or when `stop` becomes readable.
void relay(int from, int stop, RelayedLines* lines, std::atomic<bool>* done) {
    std::string pending;
    bool first = true;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{from, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0 && fds[1].revents != 0) break;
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
        // A line without its end is kept only up to a bound: the program's output is not ours.
        if (pending.size() > 65536) pending.clear();
    }
    close(from);
    *done = true;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& program) {
    if (program.empty()) {
        error_ = "no program given";
        return;
    }
    int output[2];
    int stop[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2 failed: ") + std::strerror(errno);
        return;
    }
    if (pipe2(stop, O_CLOEXEC) != 0) {
        error_ = std::string("pipe2 failed: ") + std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return;
    }
    std::vector<char*> argv;
    argv.reserve(program.size() + 1);
    for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error_ = std::string("fork failed: ") + std::strerror(errno);
        for (int fd : {output[0], output[1], stop[0], stop[1]}) close(fd);
        return;
    }
    if (child == 0) {
        // A group of its own, so that ending it ends what it started too.
        setpgid(0, 0);
        dup2(output[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "velmora-check: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    // Also here: whichever of the two runs first, the group exists before it is signalled.
    setpgid(child, child);
    close(output[1]);
    pid_ = child;
    stop_relay_ = stop[1];
    stop_relay_read_ = stop[0];
    relay_ = std::thread(relay, output[0], stop[0], &lines_, &relay_done_);
}

ChildProcess::~ChildProcess() {
    if (started() && !ended()) end();
    finish_relay();
}

bool ChildProcess::look() {
    if (!started()) return true;
    if (!ended_ && waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

bool ChildProcess::ended() {
    return look();
}

void ChildProcess::finish_relay() {
    if (!relay_.joinable()) return;
    // The pipe closes when the program and whatever it started have let go of it; what they
    // keep open after a while is theirs, and the relay stops.
    for (int waited_ms = 0; !relay_done_ && waited_ms < kRelayAfterEnd_ms; waited_ms += 10) {
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    // Both ends stay open until the relay has returned, so this write never meets a closed pipe.
    const char stop_now = 1;
    const ssize_t written = write(stop_relay_, &stop_now, 1);
    (void)written;
    relay_.join();
    close(stop_relay_);
    close(stop_relay_read_);
    stop_relay_ = stop_relay_read_ = -1;
}

int ChildProcess::end(double grace_s) {
    if (!started()) return wait_status_;
    if (!look()) {
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);  // should it have left the group
        if (!wait_for(grace_s)) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
        }
    }
    // What the program started and left behind in its group goes with it.
    kill(-pid_, SIGKILL);
    finish_relay();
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
