// Launching and watching the real velmora binary for the end-to-end and fault tests.

#include "velmora_process.hpp"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "core/texts.hpp"

namespace xtest {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool RunResult::exited_with(int status) const {
    return finished && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
}

int RunResult::stderr_lines() const {
    int lines = 0;
    for (char c : err) lines += c == '\n';
    return lines + (!err.empty() && err.back() != '\n');
}

std::optional<std::int64_t> RunResult::printed_count() const {
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        if (const auto count = velmora::parse_result_caption(std::string_view(out).substr(start, end - start))) {
            return count;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> RunResult::caption_count() const {
    return velmora::parse_result_caption(result_caption);
}

RunResult run_velmora(const RunOptions& options) {
    RunResult result;
    const char* binary = options.binary.empty() ? std::getenv("VELMORA_BINARY") : options.binary.c_str();
    if (binary == nullptr) {
        result.err = "VELMORA_BINARY is not set";
        return result;
    }
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    Display* probe = nullptr;
    Window root = 0;
    Atom client_list = None;
    Atom net_wm_name = None;
    std::size_t clients = 0;
    if (options.watch_window && !options.display.empty()) {
        setenv("DISPLAY", options.display.c_str(), 1);
        // velmora's display, which need not be the tests' shared one.
        probe = open_display(options.display);
        // The observer times the window's becoming viewable and the caption's change by when
        // it wakes for them; ahead of velmora and the X server in the queue for a processor,
        // it wakes sooner on a loaded machine. Allowed as root (CI); elsewhere it stays as it is.
        setpriority(PRIO_PROCESS, 0, -10);
        if (probe != nullptr) {
            // Before velmora starts, so that no change of the client list is missed.
            root = DefaultRootWindow(probe);
            client_list = XInternAtom(probe, "_NET_CLIENT_LIST", False);
            net_wm_name = XInternAtom(probe, "_NET_WM_NAME", False);
            clients = cardinals(probe, root, "_NET_CLIENT_LIST").size();
            XSelectInput(probe, root, PropertyChangeMask);
            XSync(probe, False);
        }
    }
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        unsetenv("WAYLAND_DISPLAY");
        if (options.display.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", options.display.c_str(), 1);
        }
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& word : options.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(const_cast<char*>(binary));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    const std::string caption(velmora::kWindowCaption);
    Window window = 0;
    auto note_client_list = [&](const XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.window != root || event.xproperty.atom != client_list) return;
        const std::size_t now_clients = cardinals(probe, root, "_NET_CLIENT_LIST").size();
        if (now_clients > clients && !result.listed_ms) result.listed_ms = event.xproperty.time;
        if (now_clients < clients && result.result_caption_ms && !result.unlisted_ms) {
            result.unlisted_ms = event.xproperty.time;
        }
        clients = now_clients;
    };
    while (!result.finished && seconds_since(started) < options.give_up_s) {
        // Once the window is found, its becoming viewable and its caption's change arrive as
        // events, which wake this loop at once: both moments are seen with the same delay.
        const int x_connection = probe != nullptr ? ConnectionNumber(probe) : -1;
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {x_connection, POLLIN, 0}};
        poll(fds, 3, window == 0 ? 1 : 10);
        drain(out[0], result.out);
        drain(err[0], result.err);
        if (!result.startup_line_s && result.out.find('\n') != std::string::npos) {
            result.startup_line_s = seconds_since(started);
        }
        if (probe != nullptr) {
            if (window == 0) {
                if (const auto found = find_window(probe, caption)) {
                    window = *found;
                    result.window_s = seconds_since(started);
                    XSelectInput(probe, window, VisibilityChangeMask | PropertyChangeMask);
                    XSync(probe, False);
                }
            }
            // The root's events come before the window is found, and after it is gone.
            while (window == 0 && XPending(probe) > 0) {
                XEvent event;
                XNextEvent(probe, &event);
                note_client_list(event);
            }
            while (window != 0 && XPending(probe) > 0) {
                XEvent event;
                XNextEvent(probe, &event);
                note_client_list(event);
                // A window is told of its visibility only once it is viewable.
                if (event.type == VisibilityNotify && !result.viewable_s) result.viewable_s = seconds_since(started);
                // Only the name's changes are read: other programs may change other properties
                // thousands of times a second.
                if (event.type == PropertyNotify && event.xproperty.window == window && !result.result_caption_ms &&
                    (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == net_wm_name) &&
                    window_name(probe, window) != caption) {
                    result.result_caption_ms = event.xproperty.time;
                }
            }
            // Found only after it was mapped: the first look is the moment it was seen.
            if (window != 0 && !result.viewable_s && is_viewable(probe, window)) {
                result.viewable_s = seconds_since(started);
            }
            if (window != 0 && !result.result_s) {
                const std::string name = window_name(probe, window);
                if (!name.empty() && name != caption) {
                    result.result_caption = name;
                    result.result_s = seconds_since(started);
                    result.geometry_at_result = client_geometry(probe, window);
                    if (options.read_last_frame) result.last_frame = read_pixels(probe, window, 1280, 720);
                }
            }
        }
        // Once it has ended its counters are gone; the closing pause sends no frame.
        if (const long long written = bytes_written_by(child); written >= 0) result.written_bytes = written;
        if (options.x_server_pid != 0 && result.startup_line_s) {
            result.segments_attached_by_server = std::max(result.segments_attached_by_server,
                                                          segments_attached_by(child, options.x_server_pid));
        }
        if (options.during_run) {
            const double since_startup = result.startup_line_s ? seconds_since(started) - *result.startup_line_s : -1;
            options.during_run(child, since_startup, probe, window);
        }
        rusage usage{};
        if (wait4(child, &result.wait_status, WNOHANG, &usage) == child) {
            result.peak_resident_kb = usage.ru_maxrss;
            result.finished = true;
            result.exit_s = seconds_since(started);
        }
    }
    // The window manager takes the window off its list after velmora has gone, possibly after
    // the process has ended. (Without one nothing was listed.)
    if (probe != nullptr && result.finished && result.listed_ms && result.result_caption_ms) {
        const auto give_up = Clock::now() + std::chrono::seconds(3);
        while (!result.unlisted_ms && Clock::now() < give_up) {
            pollfd fd{ConnectionNumber(probe), POLLIN, 0};
            poll(&fd, 1, 10);
            while (XPending(probe) > 0) {
                XEvent event;
                XNextEvent(probe, &event);
                note_client_list(event);
            }
        }
    }
    if (!result.finished) {
        kill(child, SIGKILL);
        waitpid(child, &result.wait_status, 0);
    }
    drain(out[0], result.out);
    drain(err[0], result.err);
    close(out[0]);
    close(err[0]);
    if (probe != nullptr) XCloseDisplay(probe);
    return result;
}

}  // namespace xtest
