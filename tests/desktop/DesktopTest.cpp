// The private desktop itself: it is private, and stopping it stops exactly what
// it started.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Probes.h"

namespace bridge::testing {
namespace {

// Starts private desktops and checks that each cleans up after itself and keeps to its own folder.
// The environment registered here, which GoogleTest owns and sets up before the tests run, holds
// the program's own desktop. One test starts a second desktop beside it, stops it and compares
// processes before and after; the other inspects the first desktop's environment variables and
// tries to connect with and without its cookie.
const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Expects three fields per record and drops the third. Reading ends at the first incomplete or
// malformed record, and a file that cannot be opened gives an empty list.
std::vector<std::pair<std::string, pid_t>> recordedProcesses(const std::string& folder) {
    std::vector<std::pair<std::string, pid_t>> processes;
    std::ifstream file(folder + "/processes");
    std::string name;
    pid_t pid = 0;
    std::string time;
    while (file >> name >> pid >> time) processes.emplace_back(name, pid);
    return processes;
}

bool exists(pid_t pid) {
    // Signal 0 is not delivered; it only checks for the process. An error other than ESRCH, such
    // as EPERM, means that the process is there, so it counts as existing.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Desktop, StopsExactlyWhatItStartedAndLeavesNoProcessBehind) {
    // Taken before the second desktop starts, so that processes of the program's own desktop are
    // not mistaken for leftovers.
    const std::set<pid_t> childrenBefore = childrenOf(::getpid());
    auto second = Desktop::start();
    ASSERT_EQ(second->outcome, Desktop::Outcome::running) << second->message;
    // Copied now, because the path is still needed after stop() to check that the folder is gone.
    const std::string folder = second->folder();
    // The registry starts only when a client first asks the accessibility bus for it.
    ASSERT_TRUE(gdbus({"call", "--address", second->value("AT_SPI_BUS_ADDRESS"), "--dest", "org.a11y.atspi.Registry",
                       "--object-path", "/org/a11y/atspi/accessible/root", "--method",
                       "org.a11y.atspi.Accessible.GetChildren"}));
    const auto started = recordedProcesses(folder);
    // Five are on record here, while six names are expected from stop(), which therefore has to
    // report one more than this list holds.
    ASSERT_EQ(started.size(), 5u);
    for (const auto& [name, pid] : started) EXPECT_TRUE(exists(pid)) << name;

    ASSERT_TRUE(second->stop()) << second->message;

    std::set<std::string> names;
    for (const auto& [name, pid] : second->stopped) {
        names.insert(name);
        EXPECT_FALSE(exists(pid)) << name << " (" << pid << ") is still there";
    }
    EXPECT_EQ(names, (std::set<std::string>{"xvfb", "session-bus", "openbox", "bus-launcher", "accessibility-bus",
                                            "registry"}));
    // A child that had ended without being waited for would still be in this set, so the desktop
    // must also have collected its processes.
    EXPECT_EQ(childrenOf(::getpid()), childrenBefore);
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << folder << " is left behind";

    // This program's own desktop was not touched.
    for (const auto& [name, pid] : recordedProcesses(DesktopEnvironment::desktop()->folder()))
        EXPECT_TRUE(exists(pid)) << name;
}

TEST(Desktop, KeepsToItsFolderAndAdmitsOnlyClientsWithItsCookie) {
    const Desktop& desktop = *DesktopEnvironment::desktop();
    // The closing slash keeps a sibling folder whose name merely begins the same way from passing
    // the prefix checks below.
    const std::string folder = desktop.folder() + "/";
    for (const char* name : {"XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        EXPECT_EQ(desktop.value(name).rfind(folder, 0), 0u) << name << "=" << desktop.value(name);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        EXPECT_EQ(desktop.value(name).rfind("unix:path=" + folder, 0), 0u) << name << "=" << desktop.value(name);
    // The toolkit's accessibility is on whatever the caller had set.
    EXPECT_NE(std::find(desktop.removed.begin(), desktop.removed.end(), "NO_AT_BRIDGE"), desktop.removed.end());
    EXPECT_EQ(std::getenv("NO_AT_BRIDGE"), nullptr);

    // Shows that the server accepts a client with the cookie, without which the refusal below
    // would prove nothing.
    XConnection admitted;
    EXPECT_NE(admitted.display, nullptr);
    // Kept so that the variable can be put back after the attempt, before anything else in this
    // process connects.
    const std::string cookies = desktop.value("XAUTHORITY");
    ::setenv("XAUTHORITY", "/dev/null", 1);
    // A null name takes the display from the environment, so this is the same server as before;
    // only the cookie file differs, and it is empty.
    Display* stranger = XOpenDisplay(nullptr);
    ::setenv("XAUTHORITY", cookies.c_str(), 1);
    EXPECT_EQ(stranger, nullptr) << "a client without the cookie got in";
    if (stranger) XCloseDisplay(stranger);
}

}  // namespace
}  // namespace bridge::testing
