// The KDE backend in the private KDE desktop (KWin headless), beside the
// sway figures of wayland_desktop.cpp and the X11 ones of linux_desktop.cpp
// and linux_capture.cpp: the benchmarks every data-control desktop shares
// (DataControlDesktopBench.h), with the frontmost-application lookup and an
// activation through KWin's scripting, and the capture and delivery through
// bridge-kde --daemon. Runs as the desktop's user (scripts/as-desktop-user
// bench_kde_desktop); skips (exit 0, one line) where no desktop can start.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "DataControlDesktopBench.h"
#include "platform/Clipboard.h"
#include "support/KdeUser.h"

namespace {

using namespace bridge;
using namespace bridge::bench::dataControl;

// KWin tells a new selection in its own time: the copy is there once the
// clipboard offers its type.
struct KWin {
    static inline const char* const executable = BRIDGE_KDE;
    static bool inFront(FixtureApp& app) { return bridge::testing::kde::inFront(app); }
    static bool copyShown(std::int64_t, const std::string& type) {
        const auto types = platform::clipboardItemTypes(0).value_or(std::vector<std::string>{});
        // Plain text is listed under the platform's own name for it.
        const std::string listed = type == "text/plain;charset=utf-8" ? std::string(platform::plainTextType) : type;
        return std::find(types.begin(), types.end(), listed) != types.end();
    }
};

}  // namespace

int main(int argc, char** argv) {
    bridge::testing::kde::trustPrograms({BRIDGE_KDE});
    registerShared<KWin>();
    return runInPrivateDesktop("kde", argc, argv);
}
