#include "linux/LinuxDesktop.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/RunLoop.h"

namespace {

std::string folder;

}  // namespace

namespace bridge::testing {

namespace {

bool hasWindowManager(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                       &after, &data);
    if (data) XFree(data);
    return items == 1;
}

}  // namespace

std::optional<std::string> LinuxDesktop::start() {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe for the display number";
    // -displayfd picks a free display and writes its number; -noreset keeps
    // the server from resetting when its last client leaves.
    server.pid = ::fork();
    if (server.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(ends[0]);
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        const std::string fd = std::to_string(ends[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                 "1280x800x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    server.output = ends[0];
    const std::optional<std::string> number = server.readLine(10.0);
    if (!number || number->empty()) return "Xvfb did not start (is the xvfb package installed?)";
    display = ":" + *number;
    ::setenv("DISPLAY", display.c_str(), 1);
    // The toolkit's accessibility bridge is no business of these tests.
    ::setenv("NO_AT_BRIDGE", "1", 1);

    windowManager = spawn({"openbox", "--sm-disable"});
    Display* probe = XOpenDisplay(display.c_str());
    if (!probe) return "the display " + display + " does not answer";
    const bool managed = eventually([&] { return hasWindowManager(probe); }, 10.0);
    XCloseDisplay(probe);
    if (!managed) return "openbox did not start (is the openbox package installed?)";
    return std::nullopt;
}

std::string outputServing(Spawned& spawned) {
    std::string got;
    char chunk[65536];
    while (spawned.output >= 0) {
        platform::waitUntilReadable(spawned.output);
        const ssize_t read = ::read(spawned.output, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got.append(chunk, static_cast<std::size_t>(read));
    }
    spawned.stop();
    return got;
}

std::string xclipReads(const std::string& target) {
    Spawned xclip = spawn({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target}, "/dev/null", true);
    return outputServing(xclip);
}

LinuxDesktop& linuxDesktop() {
    static LinuxDesktop desktop;
    return desktop;
}

Display* testDisplay() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

std::string temporaryFile(const std::string& name, const std::string& bytes) {
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-linux-tests-XXXXXX").string();
        if (const char* made = ::mkdtemp(pattern.data())) folder = made;
    }
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace bridge::testing

// Starts the desktop, runs every test on it, stops it. A machine where no
// desktop can start skips the tests (77, which ctest reports as skipped).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A clipboard the bridge leaves behind is served by a child of its own;
    // as our orphans they stay ours to reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    bridge::testing::LinuxDesktop& desktop = bridge::testing::linuxDesktop();
    if (const auto why = desktop.start()) {
        std::printf("Linux desktop tests skipped: %s\n", why->c_str());
        desktop.windowManager.stop();
        desktop.server.stop();
        return 77;
    }
    const int status = RUN_ALL_TESTS();
    desktop.windowManager.stop();
    desktop.server.stop();
    if (!folder.empty()) std::filesystem::remove_all(folder);
    return status;
}
