// The RTSP camera of the tests (rtsp_peer.py): started on a free loopback
// port, serving H.264 and H.265 main streams (1920x1080) and sub-streams
// (640x360) of one scene at 15 frames a second, optionally behind basic or
// digest authentication. It can be paused (SIGSTOP) and resumed to play a
// camera that stops answering. The clips are made once per build folder.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qmr::testing {

class RtspPeer {
 public:
  struct Options {
    std::string auth = "none";  // "basic" or "digest"
    std::string user;
    std::string password;
    std::string protocols = "all";  // "tcp" or "udp": only that transport
    int port = 0;                   // 0: any free port
  };

  RtspPeer() : RtspPeer(Options{}) {}
  explicit RtspPeer(const Options& options) {
    const std::string python = "/usr/bin/python3";
    std::vector<std::string> args = {python,
                                     std::string(QMR_SOURCE_DIR) + "/tests/support/rtsp_peer.py",
                                     std::string(QMR_BINARY_DIR) + "/test-clips"};
    if (options.auth != "none") {
      args.insert(args.end(), {"--auth", options.auth, "--user", options.user, "--password",
                               options.password});
    }
    if (options.protocols != "all") args.insert(args.end(), {"--protocols", options.protocols});
    if (options.port > 0) args.insert(args.end(), {"--port", std::to_string(options.port)});
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first start makes the clips (a minute on a busy machine); later
    // ones are ready in about a second.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (pid_ > 0 && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::size_t at = line.find("\"port\": ");
    if (at != std::string::npos) port_ = std::stoi(line.substr(at + 8));
  }
  ~RtspPeer() {
    if (pid_ <= 0) return;
    Stop();
  }
  // Ends the server as a crash would (SIGKILL): its connections drop at once.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  RtspPeer(const RtspPeer&) = delete;
  RtspPeer& operator=(const RtspPeer&) = delete;

 private:
  void Stop() {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i == 249) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }

 public:
  bool Ready() const { return port_ > 0; }
  int Port() const { return port_; }
  // path: "h264/main", "h264/sub", "h265/main" or "h265/sub".
  std::string Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // The camera stops answering (its connections stay open) / answers again.
  // (Never a signal to pid -1, which would reach every process.)
  void Pause() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void Resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qmr::testing
