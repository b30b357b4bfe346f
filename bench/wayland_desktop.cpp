// The wlroots backend in the private Wayland desktop (sway headless), beside
// the X11 figures of linux_desktop.cpp and linux_capture.cpp: the benchmarks
// every data-control desktop shares (DataControlDesktopBench.h), with the
// frontmost-application lookup through sway's IPC, an activation as sway's
// focus by container id, and the capture and delivery through
// bridge-wayland --daemon. Runs as the desktop's user
// (scripts/as-desktop-user bench_wayland_desktop); skips (exit 0, one line)
// where no desktop can start.
#include <benchmark/benchmark.h>

#include "DataControlDesktopBench.h"
#include "platform/Clipboard.h"
#include "support/WaylandUser.h"

namespace {

using namespace bridge;
using namespace bridge::bench::dataControl;

// sway tells a new selection at once: the copy is there once the clipboard
// changed.
struct Sway {
    static inline const char* const executable = BRIDGE_WAYLAND;
    static bool inFront(FixtureApp& app) { return bridge::testing::wayland::inFront(app); }
    static bool copyShown(std::int64_t before, const std::string&) { return platform::clipboardChangeCount() != before; }
};

}  // namespace

int main(int argc, char** argv) {
    registerShared<Sway>();
    return runInPrivateDesktop("wayland", argc, argv);
}
