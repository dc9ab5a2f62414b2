// A private virtual X server for the X11 tests: Xvfb started on a display
// number it picks itself (so tests running in parallel never meet), with
// DISPLAY pointing at it while it runs, and a client connection of the
// test's own for reading the screen back and sending what a window manager
// or the user would.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/backends/x11/xlib.h"
#include "zyn/zyn.h"

namespace zyn_test {

inline bool program_exists(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class XServer {
 public:
  XServer() = default;
  XServer(const XServer &) = delete;
  XServer &operator=(const XServer &) = delete;
  ~XServer() { stop(); }

  // Starts Xvfb with one screen of w x h at the given depth (and any further
  // arguments); false (with the reason in why()) when it cannot.
  bool start(int w, int h, int depth, const std::vector<std::string> &extra = {}) {
    stop();
    if (!program_exists("Xvfb")) {
      why_ = "Xvfb is not installed";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "pipe failed";
      return false;
    }
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      std::vector<const char *> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                                        screen.c_str(), "-nolisten", "tcp", "-noreset"};
      for (const std::string &a : extra) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execvp("Xvfb", const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why_ = "fork failed";
      return false;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      stop();
      why_ = "Xvfb did not start";
      return false;
    }
    display_ = ":" + number;
    const char *old = ZYN_getenv("DISPLAY");
    saved_display_ = old ? old : "";
    ZYN_putenv(("DISPLAY=" + display_).c_str());
    started_ = true;
    x_ = zyn::x11::load();
    if (!x_) {
      stop();
      why_ = "the X11 client library cannot be loaded";
      return false;
    }
    client_ = x_->XOpenDisplay(display_.c_str());
    if (!client_) {
      stop();
      why_ = "cannot connect to Xvfb";
      return false;
    }
    zyn::x11::install_error_handler();
    return true;
  }

  void stop() {
    if (client_) x_->XCloseDisplay(client_);
    client_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (started_) ZYN_putenv(("DISPLAY=" + saved_display_).c_str());  // empty: unset
    started_ = false;
  }

  const std::string &why() const { return why_; }
  const std::string &display() const { return display_; }
  zyn::x11::Xlib *x() const { return x_; }
  zyn::x11::Display *client() const { return client_; }
  zyn::x11::Window root() const { return x_->XRootWindow(client_, x_->XDefaultScreen(client_)); }

  // The window's top-left corner on the root window.
  void origin(zyn::x11::Window w, int *ox, int *oy) const {
    zyn::x11::Window child;
    x_->XSync(client_, 0);
    x_->XTranslateCoordinates(client_, w, root(), 0, 0, ox, oy, &child);
  }

  // Pixel values of a rectangle of the root window, row by row.
  std::vector<uint32_t> read_root(int rx, int ry, int w, int h) const {
    std::vector<uint32_t> out;
    x_->XSync(client_, 0);
    zyn::x11::XImage *img = x_->XGetImage(client_, root(), rx, ry, static_cast<unsigned>(w),
                                          static_cast<unsigned>(h), ~0ul, zyn::x11::kZPixmap);
    if (!img) return out;
    out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(static_cast<uint32_t>(img->f.get_pixel(img, x, y)));
    img->f.destroy_image(img);
    return out;
  }

  // Runs an xdotool command line against this server; its exit status.
  int xdotool(const std::string &args) const {
    std::string cmd = "DISPLAY=" + display_ + " xdotool " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }

  // What a window manager sends when the user closes the window.
  void send_close(zyn::x11::Window w) const {
    zyn::x11::XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = zyn::x11::kClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = x_->XInternAtom(client_, "WM_PROTOCOLS", 0);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(x_->XInternAtom(client_, "WM_DELETE_WINDOW", 0));
    x_->XSendEvent(client_, w, 0, 0, &e);
    x_->XSync(client_, 0);
  }

  void focus(zyn::x11::Window w) const {
    x_->XSetInputFocus(client_, w, zyn::x11::kRevertToParent, 0);
    x_->XSync(client_, 0);
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  std::string saved_display_;
  std::string display_;
  std::string why_;
  zyn::x11::Xlib *x_ = nullptr;
  zyn::x11::Display *client_ = nullptr;
};

}  // namespace zyn_test

#endif
