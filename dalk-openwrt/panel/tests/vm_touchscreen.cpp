// A single-touch screen made through uinput (x 0-1279, y 0-479, BTN_TOUCH),
// for the virtual-machine test. Prints the event node it got, then follows
// commands on standard input, one a line:
//   tap X Y                       press and lift
//   swipe X0 Y0 X1 Y1 STEPS       press, move in STEPS reports 16 ms apart, lift
// and answers each with "done". Ends at the end of its input.
#include <linux/uinput.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

int g_fd = -1;

void emit(int type, int code, int value) {
  input_event ev{};
  ev.type = static_cast<__u16>(type);
  ev.code = static_cast<__u16>(code);
  ev.value = value;
  if (write(g_fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) std::perror("write");
}

void report(int x, int y, int touch) {
  emit(EV_ABS, ABS_X, x);
  emit(EV_ABS, ABS_Y, y);
  if (touch >= 0) emit(EV_KEY, BTN_TOUCH, touch);
  emit(EV_SYN, SYN_REPORT, 0);
}

void pause_frame() { std::this_thread::sleep_for(std::chrono::milliseconds(16)); }

void setup_axis(int code, int max) {
  uinput_abs_setup abs{};
  abs.code = static_cast<__u16>(code);
  abs.absinfo.minimum = 0;
  abs.absinfo.maximum = max;
  if (ioctl(g_fd, UI_ABS_SETUP, &abs) != 0) std::perror("UI_ABS_SETUP");
}

}  // namespace

int main() {
  g_fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  if (g_fd < 0) {
    std::perror("/dev/uinput");
    return 1;
  }
  ioctl(g_fd, UI_SET_EVBIT, EV_KEY);
  ioctl(g_fd, UI_SET_KEYBIT, BTN_TOUCH);
  ioctl(g_fd, UI_SET_EVBIT, EV_ABS);
  ioctl(g_fd, UI_SET_ABSBIT, ABS_X);
  ioctl(g_fd, UI_SET_ABSBIT, ABS_Y);
  ioctl(g_fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
  setup_axis(ABS_X, 1279);
  setup_axis(ABS_Y, 479);
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  std::strcpy(setup.name, "vm touchscreen");
  if (ioctl(g_fd, UI_DEV_SETUP, &setup) != 0 || ioctl(g_fd, UI_DEV_CREATE) != 0) {
    std::perror("uinput");
    return 1;
  }
  char sysname[64] = {};
  ioctl(g_fd, UI_GET_SYSNAME(sizeof sysname), sysname);
  std::cout << "/sys/devices/virtual/input/" << sysname << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "tap") {
      int x = 0, y = 0;
      in >> x >> y;
      report(x, y, 1);
      pause_frame();
      report(x, y, 0);
    } else if (command == "swipe") {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0, steps = 10;
      in >> x0 >> y0 >> x1 >> y1 >> steps;
      if (steps < 1) steps = 1;
      report(x0, y0, 1);
      for (int i = 1; i <= steps; ++i) {
        pause_frame();
        report(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, -1);
      }
      pause_frame();
      report(x1, y1, 0);
    } else {
      continue;
    }
    std::cout << "done" << std::endl;
  }
  ioctl(g_fd, UI_DEV_DESTROY);
  close(g_fd);
  return 0;
}
