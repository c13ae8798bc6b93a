// A private Xvfb of a given depth, with or without openbox, for one test: started when
// constructed, stopped and cleaned up when destroyed. X_SERVER_SCRIPT names compare/x_server.sh.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace xtest {

// The tests here use one server per case and rely on its destructor to stop it.
class PrivateXServer {
public:
    // `count_` together with the process id keeps each instance's state directory apart. If the
    // script fails or writes no display file, `display_` stays empty and `started()` is false.
    PrivateXServer(int depth, bool window_manager, const std::string& xvfb_arguments = "")
        : state_(std::filesystem::temp_directory_path() /
                 ("velmora-fault-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        const std::string command = script() + " start " + state_.string() + " " + std::to_string(depth) + " " +
                                    (window_manager ? "openbox" : "none") + " " + xvfb_arguments;
        started_ = std::system(command.c_str()) == 0;
        std::ifstream file(state_ / "display");
        file >> display_;
    }
    // The stop runs even when starting failed. A failed stop is recorded as a test failure rather
    // than thrown, and the state directory is removed either way.
    ~PrivateXServer() {
        const std::string command = script() + " stop " + state_.string();
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "stopping the X server failed";
        std::filesystem::remove_all(state_);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool started() const { return started_ && !display_.empty(); }
    const std::string& display() const { return display_; }
    // Sends SIGKILL to the Xvfb whose pid the script left in the state directory. It does nothing
    // if that file cannot be read, and does not wait for the process to end.
    void kill_now() const {
        std::ifstream file(state_ / "xvfb.pid");
        pid_t pid = 0;
        if (file >> pid) kill(pid, SIGKILL);
    }

private:
    // `X_SERVER_SCRIPT` is a string literal joined onto "bash " at compile time.
    static std::string script() { return "bash " X_SERVER_SCRIPT; }
    static inline int count_ = 0;
    std::filesystem::path state_;
    std::string display_;
    bool started_ = false;
};

}  // namespace xtest
