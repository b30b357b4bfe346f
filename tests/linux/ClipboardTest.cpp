// The CLIPBOARD selection through the platform contract, against other X
// clients: a GTK application's clipboard, xclip, and the bridge executable.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <atomic>
#include <random>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

#include "clipboard/ClipboardSnapshot.h"
#include "support/X11Clients.h"
#include "platform/Clipboard.h"
#include "platform/RunLoop.h"
#include "platform/linux/ClipboardKeeper.h"
#include "support/Subprocess.h"

namespace bridge::testing {
namespace {

using bridge::ClipboardPair;
using bridge::ClipboardSnapshot;

using platform::Bytes;
using ::testing::Contains;
using ::testing::Not;

// Makes up `size` bytes that no compression or coincidence could fake.
std::string noise(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Zero bytes
    // can occur among them, where a reader that stops at a terminator would cut the data short.
    std::mt19937 random(7);
    std::string made(size, '\0');
    for (char& byte : made) byte = static_cast<char>(random() & 0xFF);
    return made;
}

// The test's own client takes the clipboard, so that the bridge's part of
// this process owns nothing when the test ends.
void takeClipboardAway() {
    Display* display = testDisplay();
    static Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    XSync(display, False);
    // The run loop gets a moment to take in the loss of ownership, which the XSync above has
    // already made the server carry out.
    platform::runLoopFor(0.01);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> split;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        split.push_back(text.substr(start, end - start));
    if (start < text.size()) split.push_back(text.substr(start));
    return split;
}

std::vector<std::string> typesOf(const ClipboardSnapshot& snapshot) {
    std::vector<std::string> types;
    for (const auto& item : snapshot.entries)
        for (const ClipboardPair& pair : item) types.push_back(pair.type);
    return types;
}

class Clipboard : public ::testing::Test {
protected:
    void TearDown() override { takeClipboardAway(); }
};

TEST_F(Clipboard, TextAndImageAreSavedReplacedAndRestoredByteForByte) {
    const std::string original = "Grüße aus dem Editor";
    const std::string image = noise(1'500'000);  // over the INCR limit of any owner
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "offer"},
                          {"items", {{{"target", "UTF8_STRING"}, {"data", base64(original)}},
                                     {{"target", "image/png"}, {"data", base64(image)}}}}}),
              (nlohmann::json{{"ok", true}}));

    const ClipboardSnapshot saved = saveClipboard();
    const std::vector<std::string> listed = typesOf(saved);
    EXPECT_THAT(listed, Contains(std::string(platform::plainTextType)));
    EXPECT_THAT(listed, Contains("image/png"));
    for (const char* transferOnly : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"})
        EXPECT_THAT(listed, Not(Contains(transferOnly)));
    EXPECT_EQ(byteSize(saved), original.size() + image.size());

    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardSetString("the replacement", platform::plainTextType));
    EXPECT_EQ(xclipReads(), "the replacement");
    EXPECT_EQ(askServing(editor, {{"do", "clipboard"}}), (nlohmann::json{{"clipboard", "the replacement"}}));

    restore(saved);
    EXPECT_EQ(askServing(editor, {{"do", "clipboard"}}), (nlohmann::json{{"clipboard", original}}));
    EXPECT_TRUE(xclipReads("image/png") == image) << "the image came back altered";
    // Exactly the targets it was saved with, and the selection protocol's own.
    std::vector<std::string> targets = lines(xclipReads("TARGETS"));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "image/png"}));
}

// Whether the content we wrote was asked for: a list of its targets is not
// the content; its text is; once another owner has it, we cannot tell.
TEST_F(Clipboard, OurContentKnowsWhetherItWasFetched) {
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardWriteItems({platform::ClipboardItemContent{
        {{std::string(platform::plainTextType), bytes("fetch me")}, {"org.nspasteboard.TransientType", {}}}}}));
    EXPECT_EQ(platform::ownContentFetched(), false);
    EXPECT_NE(xclipReads("TARGETS"), "");
    EXPECT_EQ(platform::ownContentFetched(), false);
    EXPECT_EQ(xclipReads(), "fetch me");
    EXPECT_EQ(platform::ownContentFetched(), true);
    XclipOwner other("theirs");
    EXPECT_TRUE(eventually([] { return platform::ownContentFetched() == std::nullopt; }));
}

// How our content was served: a targets list is no request, though it is
// activity; each read of its text is one begun and, once its last byte is
// out (INCR for a long one), served whole; once another owner has it,
// nothing is told.
TEST_F(Clipboard, OurContentTellsHowItWasServed) {
    for (std::size_t size : {std::size_t(8), std::size_t(600'000)}) {
        SCOPED_TRACE(size);
        const std::string text(size, 'x');
        platform::clipboardClear();
        ASSERT_TRUE(platform::clipboardWriteItems({platform::ClipboardItemContent{
            {{std::string(platform::plainTextType), Bytes(text.begin(), text.end())}}}}));
        EXPECT_EQ(platform::ownContentServing(), platform::ContentServing{});
        const double before = platform::systemUptime();
        EXPECT_NE(xclipReads("TARGETS"), "");
        const auto listed = platform::ownContentServing();
        ASSERT_TRUE(listed && listed->lastActivity);
        EXPECT_EQ(listed->requestsBegun, 0u);
        EXPECT_EQ(listed->requestsServed, 0u);
        EXPECT_GE(*listed->lastActivity, before);
        for (std::uint32_t read = 1; read <= 2; ++read) {
            EXPECT_EQ(xclipReads(), text);
            std::optional<platform::ContentServing> serving;
            EXPECT_TRUE(eventually([&] {
                serving = platform::ownContentServing();
                return serving && serving->requestsServed == read;
            }));
            ASSERT_TRUE(serving && serving->lastActivity);
            EXPECT_EQ(serving->requestsBegun, read);
            EXPECT_GE(*serving->lastActivity, before);
            EXPECT_LE(*serving->lastActivity, platform::systemUptime());
        }
    }
    XclipOwner other("theirs");
    EXPECT_TRUE(eventually([] { return platform::ownContentServing() == std::nullopt; }));
}

TEST_F(Clipboard, TheOwnersProcessIsToldByItsWindow) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    ASSERT_EQ(editor.ask({{"do", "offer"}, {"items", {{{"target", "UTF8_STRING"}, {"data", base64("x")}}}}}),
              (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(eventually([&] { return platform::clipboardOwnerProcess() == editor.pid(); }));
    ASSERT_TRUE(platform::clipboardSetString("ours", platform::plainTextType));
    EXPECT_EQ(platform::clipboardOwnerProcess(), ::getpid());
}

// What an application copies itself comes back whole, without the target
// that only points into the application's memory.
TEST_F(Clipboard, AnApplicationsOwnCopyIsRestoredWithoutItsInProcessTarget) {
    FixtureApp editor("fixture-editor");
    ASSERT_TRUE(editor.ready());
    editor.ask({{"do", "set_text"}, {"field", "text"}, {"text", "copied by the editor"}});
    // Skips the ten characters of "copied by " and selects the ten after them, "the editor", which
    // the checks below expect.
    editor.ask({{"do", "select"}, {"field", "text"}, {"start", 10}, {"length", 10}});
    ASSERT_EQ(editor.ask({{"do", "copy"}}), (nlohmann::json{{"ok", true}}));
    ASSERT_TRUE(eventually([] { return platform::clipboardString(platform::plainTextType) == "the editor"; }));

    const std::vector<std::string> listed = platform::clipboardItemTypes(0).value_or(std::vector<std::string>{});
    EXPECT_THAT(listed, Not(Contains("GTK_TEXT_BUFFER_CONTENTS")));
    const ClipboardSnapshot saved = saveClipboard();
    EXPECT_EQ(typesOf(saved), listed) << "a listed target gave no data";
    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardSetString("in between", platform::plainTextType));
    // Taken after the test's own clear and write, so that the restore below is measured against
    // the state they left.
    const std::int64_t afterOwnWrite = platform::clipboardChangeCount();
    ASSERT_TRUE(restoreIfUnchanged(saved, afterOwnWrite));

    editor.ask({{"do", "focus"}, {"field", "entry"}});
    askServing(editor, {{"do", "paste"}});
    EXPECT_TRUE(eventually([&] {
        // The paste may go on after its command is answered, and the restored text comes from this
        // process, so the run loop has to turn between looks at the entry.
        platform::runLoopFor(0.005);
        return editor.state()["fields"]["entry"]["text"] == "the editor";
    }));
}

TEST_F(Clipboard, ChangeCountTellsTheBridgesWritesFromOthers) {
    // Starting from 10, say, the clear and both writes lead to 11, and xclip taking over leads to
    // 12.
    const std::int64_t before = platform::clipboardChangeCount();
    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardSetString("ours", platform::plainTextType));
    ASSERT_TRUE(platform::clipboardSetData({}, "org.nspasteboard.ConcealedType"));
    EXPECT_EQ(platform::clipboardChangeCount(), before + 1) << "the writes after our clear count as the clear's";
    platform::runLoopFor(0.05);  // our own owner changes come back from the server
    EXPECT_EQ(platform::clipboardChangeCount(), before + 1);

    XclipOwner other("theirs");
    EXPECT_TRUE(eventually([&] { return platform::clipboardChangeCount() == before + 2; }));
    EXPECT_EQ(platform::clipboardString(platform::plainTextType), "theirs");
}

// The clipboard's owner as the test's own connection asks the server.
Window ownerAsTheServerSays() {
    Display* display = testDisplay();
    return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

// What a request learnt of the clipboard's owner is followed through the
// server's notifications into the next request: another owner that took it,
// and one that went away with nobody after it, both between two requests
// that read nothing meanwhile.
TEST_F(Clipboard, AnOwnerComingAndGoingBetweenTwoRequestsIsSeenByTheNext) {
    auto first = std::make_unique<XclipOwner>("first");
    ASSERT_TRUE(eventually([] { return platform::clipboardString(platform::plainTextType) == "first"; }));
    {
        platform::RequestScope reads;
        EXPECT_EQ(platform::clipboardString(platform::plainTextType), "first");
    }
    const Window before = ownerAsTheServerSays();
    auto second = std::make_unique<XclipOwner>("second");
    ASSERT_TRUE(eventually([&] { return ownerAsTheServerSays() != before; }));
    {
        platform::RequestScope reads;
        EXPECT_EQ(platform::clipboardString(platform::plainTextType), "second");
    }
    second.reset();
    ASSERT_TRUE(eventually([] { return ownerAsTheServerSays() == None; }));
    platform::RequestScope reads;
    EXPECT_EQ(platform::clipboardItemCount(), std::size_t{0});
}

// An owner that never answers (the test's own window) lets the bridge's
// request run out while xclip takes the clipboard over: the one that let it
// run out is not asked again, the new one is.
TEST_F(Clipboard, AnOwnerTakingOverWhileARequestRunsOutIsAskedAllTheSame) {
    takeClipboardAway();
    XclipOwner next("next");
    platform::clipboardString(platform::plainTextType);
    ASSERT_TRUE(eventually([] { return ownerAsTheServerSays() != None; }));
    EXPECT_TRUE(eventually([] { return platform::clipboardString(platform::plainTextType) == "next"; }));
}

TEST_F(Clipboard, MarkersAreServedByTheirLinuxConventions) {
    ASSERT_TRUE(platform::clipboardSetString("a password", platform::plainTextType));
    ASSERT_TRUE(platform::clipboardSetData({}, "org.nspasteboard.ConcealedType"));
    ASSERT_TRUE(platform::clipboardSetData({}, "org.nspasteboard.TransientType"));
    // The concealed marker is translated into this hint and is not offered under its own name,
    // while the transient one keeps its name among the targets.
    EXPECT_EQ(xclipReads("x-kde-passwordManagerHint"), "secret");
    const std::string targets = xclipReads("TARGETS");
    EXPECT_NE(targets.find("org.nspasteboard.TransientType"), std::string::npos);
    EXPECT_EQ(targets.find("org.nspasteboard.ConcealedType"), std::string::npos);
    EXPECT_EQ(xclipReads("text/plain;charset=utf-8"), "a password");
}

// Several items are kept as written, through a save and a restore; other
// applications see one item, each type taken from the first item that has it.
TEST_F(Clipboard, SeveralItemsReadBackAsWrittenWhileOthersSeeThemJoined) {
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardWriteItems(
        {platform::ClipboardItemContent{{{std::string(platform::plainTextType), bytes("first")}}},
         platform::ClipboardItemContent{
             {{std::string(platform::plainTextType), bytes("second")}, {"image/png", bytes("png bytes")}}}}));
    const ClipboardSnapshot saved = saveClipboard();
    ASSERT_EQ(saved.entries.size(), 2u);
    platform::clipboardClear();
    ASSERT_TRUE(platform::clipboardSetString("in between", platform::plainTextType));
    restore(saved);

    EXPECT_EQ(platform::clipboardItemCount(), 2u);
    EXPECT_EQ(platform::clipboardItemTypes(0), (std::vector<std::string>{std::string(platform::plainTextType)}));
    // The bridge reads its own second item here, though xclip below gets "first": for others the
    // text comes from item 0, and the image from item 1 because item 0 has none.
    EXPECT_EQ(platform::clipboardItemData(1, platform::plainTextType), bytes("second"));
    EXPECT_EQ(platform::clipboardItemData(1, "image/png"), bytes("png bytes"));
    EXPECT_EQ(xclipReads(), "first");
    EXPECT_EQ(xclipReads("image/png"), "png bytes");
}

// A hung application must not hang the bridge: one request waits out its
// timeout, and the owner is not asked again until the clipboard changes.
TEST_F(Clipboard, AnOwnerThatNeverAnswersIsAskedOnce) {
    Display* display = testDisplay();
    // This window belongs to the test's connection, whose events nobody handles during the reads,
    // so requests to it pile up unanswered.
    const Window silent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), silent, CurrentTime);
    XSync(display, False);

    // The first read pays for the timeout; the two after it must fail without sending a request.
    EXPECT_EQ(platform::clipboardItemTypes(0), std::nullopt);
    EXPECT_EQ(platform::clipboardItemData(0, "UTF8_STRING"), std::nullopt);
    EXPECT_EQ(platform::clipboardString(platform::plainTextType), std::nullopt);
    int requests = 0;
    // XCheckTypedWindowEvent takes matching events off the queue without blocking, so the loop
    // ends when none is left. Three reads must have left one request.
    XEvent event;
    while (XCheckTypedWindowEvent(display, silent, SelectionRequest, &event)) ++requests;
    EXPECT_EQ(requests, 1);
    XDestroyWindow(display, silent);
    XSync(display, False);
}

TEST_F(Clipboard, SleepsServeTheClipboardAndOnlyTheRunLoopServesGlib) {
    ASSERT_TRUE(platform::clipboardSetString("fetched while asleep", platform::plainTextType));
    Spawned reader = spawn({"xclip", "-o", "-selection", "clipboard"}, "/dev/null", true);
    platform::sleepFor(0.3);
    // A timeout of zero asks just for what has already arrived, so the answer speaks for the sleep
    // and not for time spent in poll.
    pollfd answered{reader.output, POLLIN, 0};
    EXPECT_EQ(::poll(&answered, 1, 0), 1) << "nobody served the paste during the sleep";
    EXPECT_EQ(outputServing(reader), "fetched while asleep");

    // The source is due after 1 ms, so it is long overdue when the 20 ms sleep ends and still must
    // not have run. The run loop then runs it once, as G_SOURCE_REMOVE takes it away after the
    // first call.
    int fired = 0;
    g_timeout_add(1, [](gpointer count) -> gboolean { ++*static_cast<int*>(count); return G_SOURCE_REMOVE; }, &fired);
    platform::sleepFor(0.02);
    EXPECT_EQ(fired, 0);
    platform::runLoopFor(0.02);
    EXPECT_EQ(fired, 1);
}

// The owner of the clipboard and its pid, as another client sees them.
std::optional<pid_t> clipboardOwnerPid() {
    Display* display = testDisplay();
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    // The result is empty in two cases, when nobody owns the clipboard and when the owner's window
    // carries no _NET_WM_PID, so an empty one alone does not prove that the clipboard is unowned.
    if (owner == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, owner, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                       &format, &items, &after, &data);
    std::optional<pid_t> pid;
    if (data && items == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    return pid;
}

bool running(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);  // our orphan: reaped here once it ends
    // Signal 0 delivers nothing and just tests whether the pid exists. An ended child that was not
    // reaped would still exist, hence the waitpid before it.
    return ::kill(pid, 0) == 0;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the keeper reads from its pipe is what the bridge wrote, binary data
// and empty entries included; a pipe cut short, with bytes left over, or with
// a count larger than what follows, gives it nothing to serve.
TEST(ClipboardAfterExit, TheKeepersContentComesWholeOrNotAtAll) {
    using platform::keeper::Content;
    const Content content{true,
                          {{{"UTF8_STRING", Bytes{'k', 'e', 'p', 't'}}, {"image/png", Bytes{0, 0xFF, '\n', 0}}},
                           {{"text/html", Bytes{}}}}};
    const std::string framed = platform::keeper::framed(content);
    const std::optional<Content> read = platform::keeper::unframed(framed);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->textAliases);
    ASSERT_EQ(read->items.size(), 2u);
    for (std::size_t item = 0; item < 2; ++item) {
        ASSERT_EQ(read->items[item].size(), content.items[item].size());
        for (std::size_t entry = 0; entry < content.items[item].size(); ++entry) {
            EXPECT_EQ(read->items[item][entry].type, content.items[item][entry].type);
            EXPECT_EQ(read->items[item][entry].data, content.items[item][entry].data);
        }
    }
    std::string lying = framed;
    lying[1] = '\x7F';  // the count of items, far more than follow
    for (const std::string& malformed : {std::string(), framed.substr(0, framed.size() - 1), framed + '\0', lying}) {
        EXPECT_EQ(platform::keeper::unframed(malformed), std::nullopt) << malformed.size() << " bytes";
    }
}

// This test program links the backend without the bridge's entry, so its
// executable knows no keeper mode: started with the keeper's switch it would
// run all of its tests again, and start a keeper of its own at their end.
// No keeper is started from it.
TEST(ClipboardAfterExit, NoKeeperIsStartedFromAProgramWhoseEntryServesNoHelperModes) {
    const platform::keeper::Content content{false, {{{"UTF8_STRING", Bytes{'k', 'e', 'p', 't'}}}}};
    const std::optional<int> ready = platform::keeper::start(content);
    if (ready) ::close(*ready);
    EXPECT_EQ(ready, std::nullopt);
}

// The process that keeps the clipboard is the bridge's executable started
// anew (not a copy of the bridge), its mode named in its command line.
void expectKeeper(pid_t keeper) {
    std::string arguments = fileText("/proc/" + std::to_string(keeper) + "/cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    EXPECT_NE(arguments.find("--keep-clipboard"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("--daemon"), std::string::npos) << arguments;
    char exe[4096] = {};
    const ssize_t length = ::readlink(("/proc/" + std::to_string(keeper) + "/exe").c_str(), exe, sizeof exe - 1);
    char* expected = ::realpath(BRIDGE_EXECUTABLE, nullptr);
    EXPECT_EQ(std::string(exe, length > 0 ? static_cast<std::size_t>(length) : 0), expected ? expected : "");
    std::free(expected);
}

TEST(ClipboardAfterExit, AOneShotCopyStaysPasteableUntilAnotherOwnerTakesOver) {
    const ProcessResult copy = runProcess(BRIDGE_EXECUTABLE, {}, R"({"action":"copy","text":"left behind"})");
    ASSERT_TRUE(copy.exited);
    EXPECT_EQ(copy.output, "{\"status\":\"copied\"}\n");
    EXPECT_EQ(xclipReads(), "left behind");

    const std::optional<pid_t> server = clipboardOwnerPid();
    ASSERT_TRUE(server);
    EXPECT_TRUE(running(*server));
    expectKeeper(*server);
    XclipOwner other("next");
    const bool ended = eventually([&] { return !running(*server); });
    EXPECT_TRUE(ended) << "the keeper outlives its content";
    if (!ended) ::kill(*server, SIGTERM);
    EXPECT_EQ(xclipReads(), "next");
}

// A clipboard manager of the test's own, on a connection and a thread of its
// own: it owns CLIPBOARD_MANAGER; asked to SAVE_TARGETS it fetches the owner's
// text, takes the clipboard and says it has saved; then it serves that text.
struct ClipboardManager {
    Display* display = XOpenDisplay(nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    Atom property = XInternAtom(display, "MANAGER_TRANSFER", False);
    std::string saved;
    std::atomic<bool> ending{false};
    std::thread thread;

    ClipboardManager() {
        // Ownership is settled at the server before the thread starts, so a bridge launched after
        // construction finds a manager. From then on the connection belongs to the thread until it
        // is joined.
        XSetSelectionOwner(display, manager, window, CurrentTime);
        XSync(display, False);
        thread = std::thread([this] { serve(); });
    }
    ~ClipboardManager() {
        ending = true;
        // Joined before the connection is closed, because serve still uses it until it has seen
        // ending.
        thread.join();
        XCloseDisplay(display);
    }

    void reply(const XSelectionRequestEvent& request, bool answered) {
        XEvent notify{};
        // By the selection protocol a property of None tells the requestor that it was refused;
        // otherwise it names where the data was put, so the data has to be written before this is
        // sent.
        notify.xselection = XSelectionEvent{SelectionNotify, 0, True, display, request.requestor, request.selection,
                                            request.target, answered ? request.property : None, request.time};
        XSendEvent(display, request.requestor, False, NoEventMask, &notify);
        XFlush(display);
    }

    void serve() {
        while (!ending) {
            // XNextEvent would block and miss ending, so the loop looks first and sleeps 2 ms when
            // nothing is queued.
            if (XPending(display) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            // The owner's text has arrived for the save begun in the branch below. The clipboard
            // is taken before the reply, so once the requestor hears that it is saved the manager
            // has already claimed the content.
            if (event.type == SelectionNotify && event.xselection.property == property) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                // The length is in 32-bit units, so up to 4 MiB come in one read, and True deletes
                // the property once it is read whole. For text of format 8, items is the number of
                // bytes.
                XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                   &after, &data);
                if (data) saved.assign(reinterpret_cast<char*>(data), items), XFree(data);
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
                reply(pendingSave, true);
            } else if (event.type == SelectionRequest && event.xselectionrequest.target == saveTargets) {
                // Copied, because event is gone by the next turn of the loop and the reply waits
                // until the text is here.
                pendingSave = event.xselectionrequest;
                XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
                XFlush(display);
            } else if (event.type == SelectionRequest && event.xselectionrequest.selection == clipboard &&
                       event.xselectionrequest.target == utf8) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
                reply(request, true);
            } else if (event.type == SelectionRequest) {
                // Other targets, TARGETS among them, are refused outright, so that the requestor
                // is not left waiting for an answer.
                reply(event.xselectionrequest, false);
            }
        }
    }

    XSelectionRequestEvent pendingSave{};
};

TEST(ClipboardAfterExit, AClipboardManagerTakesTheContentWhenThereIsOne) {
    ClipboardManager manager;
    const ProcessResult copy = runProcess(BRIDGE_EXECUTABLE, {}, R"({"action":"copy","text":"kept by the manager"})");
    ASSERT_TRUE(copy.exited);
    EXPECT_EQ(copy.output, "{\"status\":\"copied\"}\n");
    Display* display = testDisplay();
    EXPECT_TRUE(eventually([&] {
        return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) == manager.window;
    })) << "no keeper is needed where a manager saves the content";
    EXPECT_EQ(xclipReads(), "kept by the manager");
    EXPECT_EQ(clipboardOwnerPid(), std::nullopt);
}

// A host that ends the bridge with a signal, after a copy or a delivery (whose
// restore leaves the bridge owning the user's content), must not empty the
// clipboard: the bridge ends as at the end of its input, and hands it over.
TEST(ClipboardAfterExit, EndingSignalsHandTheClipboardOver) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
        const std::string text = "kept after signal " + std::to_string(signal);
        ASSERT_EQ(bridge.ask(R"({"action":"copy","text":")" + text + R"("})"), R"({"status":"copied"})");
        ASSERT_EQ(::kill(bridge.pid(), signal), 0);
        EXPECT_EQ(bridge.finish(), 128 + signal);
        EXPECT_EQ(xclipReads(), text);
        const std::optional<pid_t> keeper = clipboardOwnerPid();
        ASSERT_TRUE(keeper);
        expectKeeper(*keeper);
        XclipOwner other("next");
        const bool ended = eventually([&] { return !running(*keeper); });
        EXPECT_TRUE(ended);
        if (!ended) ::kill(*keeper, SIGTERM);
    }
}

TEST(ClipboardAfterExit, LineModeServesTheClipboardWhileWaitingForTheNextRequest) {
    LiveProcess bridge(BRIDGE_EXECUTABLE, {"--daemon"});
    EXPECT_EQ(bridge.ask(R"({"action":"copy","text":"while the host is quiet"})"), R"({"status":"copied"})");
    // No request is sent in between: the bridge is waiting for its next line and still has to
    // answer xclip.
    EXPECT_EQ(xclipReads(), "while the host is quiet");
    // Taken away before the bridge ends, so that it leaves nothing behind.
    XclipOwner other("after");
    EXPECT_TRUE(eventually([] { return xclipReads() == "after"; }));
    // The private desktop has an accessibility registry, which answers.
    EXPECT_EQ(bridge.ask(R"({"action":"permissions"})"), R"({"accessibility":true})");
    EXPECT_EQ(bridge.finish(), 0);
}

// A measurement of what is left of the moment in which a restore can go over
// another client's newer content: with BRIDGE_RACE_TRIALS=n, n trials in
// which a client takes the clipboard 15 ms before to 3 ms after the start of
// the guarded restore,
// for the restore as it is and as it was (the count looked at, then a clear
// and a write, each a take of its own). Real waits: it runs only when asked.
TEST(X11ClipboardRace, AWriterJustBeforeTheRestore) {
    const char* asked = std::getenv("BRIDGE_RACE_TRIALS");
    if (!asked) GTEST_SKIP() << "a measurement with real waits: BRIDGE_RACE_TRIALS=n runs n trials of each restore";
    const int trials = std::max(1, std::atoi(asked));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSync(display, False);
    const std::string plain(platform::plainTextType);
    for (const bool inTheWrite : {false, true}) {
        int overwritten = 0;
        for (int trial = 0; trial < trials; ++trial) {
            platform::clipboardClear();
            ASSERT_TRUE(platform::clipboardSetString("the paste", platform::plainTextType));
            const std::int64_t count = platform::clipboardChangeCount();
            const ClipboardSnapshot users{{{ClipboardPair{plain, Bytes{'u', 's', 'e', 'r'}}}}};
            // From 15 ms before the restore to 3 ms into it: a writer that comes
            // after the restore's own write is the last one, and keeps its content.
            const auto before = std::chrono::microseconds(15000 - trial * 18000 / std::max(1, trials - 1));
            const auto restoreAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            std::thread writer([&] {
                std::this_thread::sleep_until(restoreAt - before);
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
                XSync(display, False);
            });
            std::this_thread::sleep_until(restoreAt);
            if (inTheWrite)
                restoreIfUnchanged(users, count);
            else if (platform::clipboardChangeCount() == count)
                restore(users);
            writer.join();
            platform::clipboardChangeCount();
            if (XGetSelectionOwner(display, clipboard) != window) ++overwritten;
        }
        std::cout << (inTheWrite ? "guarded in the write" : "count, then clear and write") << ": " << trials
                  << " trials, " << overwritten << " overwritten" << std::endl;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace bridge::testing
