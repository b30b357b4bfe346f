/*
 * Starts helper programs as child processes and acts as the user of the private X11 desktop.
 * Programs come from spawn() as a Spawned holding a pid and perhaps a pipe, which outputServing()
 * drains and reaps. Key presses go through XTest on the one connection testDisplay() keeps. A
 * UsersClipboard is offered through a fixture command built by offer() and later compared, target
 * by target, with what xclip reads.
 */
#include "support/X11Clients.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <random>

#include <openssl/evp.h>

#include "accessibility/ElementAccess.h"
#include "platform/RunLoop.h"
#include "support/PrivateDesktop.h"

// Xlib's macros (None, Bool, ...) after everything that has members of those names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bridge::testing {

namespace {

// One desktop for every test of this program.
const auto* const desktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Removed with everything in it when the test program ends.
struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        // mkdtemp replaces the X's in place, so it needs this writable string; the path stays
        // empty when it fails.
        std::string pattern = (std::filesystem::temp_directory_path() / "bridge-linux-tests-XXXXXX").string();
        if (const char* made = ::mkdtemp(pattern.data())) path = made;
    }
    ~TemporaryFolder() {
        // The error_code overload reports a failed removal without throwing, which would end the
        // program from a destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

Spawned spawn(const std::vector<std::string>& command, const std::string& inputFile, bool captureOutput,
              bool ownGroup) {
    Spawned spawned;
    int ends[2] = {-1, -1};
    // Close-on-exec keeps the pipe's ends out of programs started later; one holding the write end
    // would delay the reader's end of file. The copy dup2 puts on descriptor 1 does not inherit
    // the flag. When no pipe can be made, pid stays -1, which Spawned treats as ended.
    if (captureOutput && ::pipe2(ends, O_CLOEXEC) != 0) return spawned;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test program that dies takes it along
        if (ownGroup) ::setpgid(0, 0);
        const int input = ::open(inputFile.c_str(), O_RDONLY);
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(input, 0);
        ::dup2(captureOutput ? ends[1] : nothing, 1);
        ::dup2(nothing, 2);
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent gives up its own write end, or reading would never reach end of file.
    if (captureOutput) {
        ::close(ends[1]);
        spawned.output = ends[0];
    }
    // Set on both sides, so that the group exists before anyone signals it.
    if (ownGroup) ::setpgid(child, child);
    spawned.pid = child;
    spawned.group = ownGroup;
    return spawned;
}

// Reading ends only when every holder of the write end has closed it, and the waitpid after it
// blocks until the program itself exits.
std::string outputServing(Spawned& spawned) {
    std::string got;
    char chunk[65536];
    while (spawned.output >= 0) {
        platform::waitUntilReadable(spawned.output);
        const ssize_t read = ::read(spawned.output, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR) continue;
        // Zero is end of file; on an error other than an interruption, what was read so far is
        // returned.
        if (read <= 0) break;
        got.append(chunk, static_cast<std::size_t>(read));
    }
    ::close(spawned.output);
    spawned.output = -1;
    ::waitpid(spawned.pid, nullptr, 0);
    // Once reaped, the pid may be given to another process, so it is cleared before stop() could
    // signal it.
    spawned.pid = -1;
    return got;
}

bool inFront(FixtureApp& app) {
    // Asked again while it does not hold: a loaded machine's window manager
    // may give a window mapped just before the focus after our request.
    return eventually([&] {
        // Each request gets half a second to take effect before it is sent again.
        app.ask({{"do", "present"}});
        return eventually(
            [&] {
                const auto running = frontmost();
                return running && running->pid == app.pid();
            },
            milliseconds(500));
    });
}

bool focusShown(FixtureApp& app) {
    return eventually([&] {
        const platform::Element application = platform::applicationElement(app.pid());
        platform::setMessagingTimeout(application, 0.3f);
        return focusedElement(application, app.pid()).has_value();
    });
}

nlohmann::json askBridge(LiveProcess& bridge, const nlohmann::json& request) {
    // Without an indent, dump() writes a single line, line breaks inside strings being escaped.
    return nlohmann::json::parse(bridge.ask(request.dump()), nullptr, false);
}

std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes but does not count: 4 bytes need 8 + 1. The resize below drops the NUL.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

Display* testDisplay() {
    // Opened at the first call, from DISPLAY as it is then; a failed open stays null for later
    // calls too.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

std::string temporaryFile(const std::string& name, const std::string& bytes) {
    static TemporaryFolder folder;
    static int made = 0;
    // The counter keeps equal names apart: "a.txt" twice gives 1-a.txt and 2-a.txt.
    const std::string path = folder.path + "/" + std::to_string(++made) + "-" + name;
    // The unnamed stream is closed at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

UsersClipboard::UsersClipboard() : image(300'000, '\0') {
    // The fixed seed gives every instance the same image, so one can be offered and another
    // compared.
    std::mt19937 random(11);
    for (char& byte : image) byte = static_cast<char>(random() & 0xFF);
}

nlohmann::json UsersClipboard::offer() const {
    return {{"do", "offer"},
            {"items",
             {{{"target", "UTF8_STRING"}, {"data", base64(text)}},
              {{"target", "text/plain;charset=utf-8"}, {"data", base64(text)}},
              {{"target", "image/png"}, {"data", base64(image)}}}}};
}

void expectUsersClipboard(const UsersClipboard& users) {
    EXPECT_EQ(xclipReads("UTF8_STRING"), users.text);
    EXPECT_EQ(xclipReads("text/plain;charset=utf-8"), users.text);
    const std::string image = xclipReads("image/png");
    // Compared as a bool so that a failure does not print 300,000 bytes of image.
    EXPECT_TRUE(image == users.image) << "the image came back altered (" << image.size() << " bytes)";
    const std::string targets = xclipReads("TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
}

void userPresses(unsigned long keySymbol, bool withShift, int times) {
    Display* display = testDisplay();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(display, keySymbol);
    // Shift goes down once before the loop and up once after it: three presses with Shift are
    // eight events.
    if (withShift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    for (int press = 0; press < times; ++press) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    if (withShift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    // Sends the buffered events and waits until the server has processed them; False keeps events
    // already queued for this connection.
    XSync(display, False);
}

void userPressesWithControl(unsigned long keySymbol) {
    Display* display = testDisplay();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display, keySymbol);
    // Control goes down first and up last, so both events of the key fall while it is held.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

}  // namespace bridge::testing
