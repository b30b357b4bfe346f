// Applications and windows through the window manager's EWMH properties,
// with the fixture applications and windows of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/X11Clients.h"
#include "platform/Applications.h"

namespace bridge::testing {
namespace {

using namespace platform;

// True once the window manager manages the fixture's window: its first line
// comes when its window is mapped, maybe before it is in the client list.
bool managed(const FixtureApp& app) {
    Display* display = testDisplay();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The limit counts 32-bit units, so this reads up to the first 1024 windows of the list.
    // Without the property, data stays null and items 0, and the answer is false.
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024,
                       False, XA_WINDOW, &type, &format, &items, &after, &data);
    bool found = false;
    // Xlib hands over format 32 items as an array of unsigned long, even where a long has 64 bits,
    // hence this cast and not one to a 32-bit type.
    for (unsigned long index = 0; data && index < items; ++index)
        found = found || reinterpret_cast<unsigned long*>(data)[index] == app.window();
    if (data) XFree(data);
    return found;
}

// False also while no application is frontmost, so it can be polled through a change of focus.
bool frontmostIs(pid_t pid) {
    const auto frontmost = frontmostApplication();
    return frontmost && frontmost->pid == pid;
}

TEST(Applications, TheFrontmostIsTheActiveWindowsApplication) {
    FixtureApp composer("fixture-composer");
    ASSERT_TRUE(composer.ready());
    ASSERT_TRUE(eventually([&] { return managed(composer); }));
    // The window manager acts on an activation in its own time: the window must first be in its
    // list, and the result is waited for.
    activateApplication(composer.pid(), ActivationOptions::ignoringOtherApps);
    ASSERT_TRUE(eventually([&] { return frontmostIs(composer.pid()); }));

    const std::optional<RunningApplication> frontmost = frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(frontmost->bundleIdentifier, "app.lyrlyr.fixturecomposer");
    EXPECT_EQ(frontmost->bundleLocation, std::string(FIXTURES_DIR));
    EXPECT_TRUE(frontmost->localizedName && !frontmost->localizedName->empty());
    EXPECT_FALSE(frontmost->terminated);

    // This one is looked up by its pid, so it need not be frontmost; its location is the subfolder
    // that holds its executable.
    FixtureApp browser("browser/fixture-browser");
    ASSERT_TRUE(browser.ready());
    EXPECT_EQ(runningApplication(browser.pid())->bundleLocation, std::string(FIXTURES_DIR) + "/browser");
}

// Activation brings the application forward, a minimised window too.
TEST(Applications, ActivationBringsAnApplicationForwardAndRestoresItsMinimisedWindow) {
    FixtureApp first("fixture-editor");
    FixtureApp second("fixture-composer");
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_TRUE(eventually([&] { return managed(first) && managed(second); }));
    // A loaded machine's window manager may still be giving the window just
    // mapped the focus after our first request: asked again until it holds.
    EXPECT_TRUE(eventually([&] {
        activateApplication(first.pid(), ActivationOptions::ignoringOtherApps);
        // Each request gets 500 ms to take effect before the outer wait sends another.
        return eventually([&] { return frontmostIs(first.pid()); }, milliseconds(500));
    }));
    activateApplication(second.pid(), ActivationOptions::ignoringOtherApps);
    EXPECT_TRUE(eventually([&] { return frontmostIs(second.pid()); }));

    // The second application is in front by now, so the frontmost check after this cannot pass on
    // what the first activation left.
    first.ask({{"do", "iconify"}});
    // Without this wait the last expectation could pass on the state from before the window was
    // minimised.
    ASSERT_TRUE(eventually([&] { return first.state()["iconified"] == true; }));
    activateApplication(first.pid(), ActivationOptions::ignoringOtherApps);
    EXPECT_TRUE(eventually([&] { return frontmostIs(first.pid()); }));
    EXPECT_TRUE(eventually([&] { return first.state()["iconified"] == false; }));
}

// A top-level window of the test's own, standing for the process `pid`.
struct TestWindow {
    Window window = 0;

    TestWindow(pid_t pid, const std::vector<std::pair<std::string, std::string>>& properties,
               const std::optional<std::string>& windowClass) {
        Display* display = testDisplay();
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        // Xlib reads format 32 data as longs, so the pid is widened first; the address of a 4-byte
        // pid_t would be read past its end where a long has 8.
        const long pidValue = pid;
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pidValue), 1);
        // All properties are set before the window is mapped, so the window manager never sees it
        // mapped without them. The values go out by their byte count, without a terminator.
        for (const auto& [name, value] : properties)
            XChangeProperty(display, window, XInternAtom(display, name.c_str(), False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
        if (windowClass) {
            // XClassHint wants pointers to non-const characters, but XSetClassHint only copies the
            // strings into the property. Without a class the window gets no WM_CLASS at all.
            XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(windowClass->c_str())};
            XSetClassHint(display, window, &hint);
        }
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~TestWindow() {
        XDestroyWindow(testDisplay(), window);
        XSync(testDisplay(), False);
    }
};

// An empty windowClass means a window without one, and an empty bundleIdentifier that none is
// expected. The name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct IdentifierCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> properties;
    std::optional<std::string> windowClass;
    std::optional<std::string> bundleIdentifier;
};

class BundleIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

// The GTK application id, else the desktop file id, else the window class.
TEST_P(BundleIdentifier, IsTheBestNameTheApplicationsWindowsGive) {
    // sleep opens no window, so the TestWindow below is the one that names it.
    Spawned process = spawn({"sleep", "30"});
    // Until its exec the child is still this test program, by name and by folder.
    ASSERT_TRUE(eventually([&] {
        // readlink writes no terminator: the zeroed buffer, read into for one byte less than its
        // size, supplies it.
        char target[256] = {};
        const std::string exe = "/proc/" + std::to_string(process.pid) + "/exe";
        return ::readlink(exe.c_str(), target, sizeof target - 1) > 0 && std::string(target).ends_with("/sleep");
    }));
    TestWindow window(process.pid, GetParam().properties, GetParam().windowClass);
    std::optional<RunningApplication> application;
    // The last answer is kept outside the wait for the failure message and the checks below. Two
    // empty optionals compare equal, which is how the case without an identifier matches.
    ASSERT_TRUE(eventually([&] {
        application = runningApplication(process.pid);
        return application && application->bundleIdentifier == GetParam().bundleIdentifier;
    })) << (application && application->bundleIdentifier ? *application->bundleIdentifier : "nothing");
    EXPECT_EQ(application->bundleLocation, "/usr/bin");
    // The window class is also the shown name, such as "Writer"; without one it is the process's
    // own name, "sleep".
    EXPECT_EQ(application->localizedName, GetParam().windowClass.value_or("sleep"));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BundleIdentifier,
    ::testing::Values(
        IdentifierCase{"gtk_application_id",
                       {{"_GTK_APPLICATION_ID", "org.example.Writer"},
                        {"_KDE_NET_WM_DESKTOP_FILE", "/usr/share/applications/writer.desktop"}},
                       "Writer",
                       "org.example.Writer"},
        IdentifierCase{"desktop_file",
                       {{"_KDE_NET_WM_DESKTOP_FILE", "/usr/share/applications/org.example.Notes.desktop"}},
                       "Notes",
                       "org.example.Notes"},
        IdentifierCase{"window_class", {}, "Sketch", "Sketch"},
        IdentifierCase{"nothing", {}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Applications, AnEndedProcessIsTerminatedUntilReapedThenGone) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // program.
    if (child == 0) ::_exit(0);
    // Until waitpid the ended child remains as a zombie and its pid cannot be reused, so the
    // lookup still finds it. It is polled because the child may not have ended yet.
    ASSERT_TRUE(eventually([&] {
        const auto application = runningApplication(child);
        return application && application->terminated;
    }));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(runningApplication(child), std::nullopt);
}

}  // namespace
}  // namespace bridge::testing
