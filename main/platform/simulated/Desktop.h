// The simulated desktop: an in-memory world behind the platform contract.
//
// Tests and the scenario runner include this header to build the world, move
// its clock and inspect what the bridge did. Nothing in main/ outside this
// folder includes it: the program only sees the contract in main/platform/.
//
// The world is plain state. Elements are nodes named by id; every read that
// hands out an element makes a fresh handle to its node, and the desktop counts
// live handles. One virtual clock serves both the uptime and the date; it moves
// only by run-loop turns, sleeps and the latency of accessibility calls, and
// happenings scheduled on it fire when it passes their time.
//
// How the world answers the contract (details the real desktop leaves open):
// - Handles. Every element a read yields is a fresh handle with its own
//   messaging timeout (6 s until set; a timeout of 0 or less restores 6 s),
//   shared by the copies of that Element. Handles made before a reset name
//   nothing afterwards: reads answer axInvalidUIElement, elementPid nothing,
//   and their destruction leaves the new desktop's `liveHandles` alone.
// - applicationElement(pid) names the application's root node while the
//   application is listed (not `quit`); for any other pid it answers a
//   dangling handle whose calls fail with axCannotComplete and whose
//   elementPid is that pid. Nodes of an application that has quit answer
//   axInvalidUIElement. A node whose `pidFails` is set fails elementPid.
//   The desktop-wide `focusedApplication` for an `accessibilityFocused` pid
//   without any application record answers such a dangling element (a
//   process that has just gone), so its pid can still be asked.
// - Permission. While `trusted` is false every read, set and action answers
//   axAPIDisabled at once, as the real service does; elementPid still works.
// - Cost. Each read, parameterized read, set and action on a node takes
//   `latency` seconds of clock time, during which due happenings fire; the
//   answer reflects the world after that time. When the latency exceeds the
//   handle's timeout the call fails with axCannotComplete after the timeout
//   and has no effect. elementPid, setMessagingTimeout and sameElement are free.
// - Sets and actions: the `code` is answered and the effect happens all the
//   same (some applications report a failure yet act, as Electron does for
//   `manualAccessibility`); use SetEffect::none for a refusal that does
//   nothing. Effects with a delay become happenings. focus, makeMain and
//   minimize act on `true` only (minimize takes the value either way); makeMain
//   and raise do not focus a window that is minimized when they take effect.
// - Clipboard. Only clipboardClear advances `changeCount` (by one; past the
//   largest 64-bit count it starts again at 0), as the
//   real clipboard counts ownership changes, not writes; every writer here,
//   the copy effect and otherApplicationWritesClipboard included, clears
//   first. clipboardWriteItems appends its items; clipboardSetString and
//   clipboardSetData set (or replace) a type on item 0, creating it. While
//   `clipboardWritable` is false the three writes change nothing and answer
//   false. While `clipboardReadable` is false item count, types, data and
//   string answer nothing (applications pasting still see the contents).
//   Every change of the count (a clear, any writer) also sets the clipboard's
//   owner: `clipboardOwner` is the copying application's pid after its copy
//   effect and nothing after anyone else's write (clipboardOwnerProcess
//   answers it, and nothing at all while `clipboardOwnersNamed` is false, as
//   a desktop that never names owners); `clipboardOwnerHung` ends (a new owner answers);
//   `ownContentFetched` becomes false after the bridge's clearing and
//   nothing after anyone else's write, and true once an application that
//   takes the paste key reads the clipboard for it; `ownContentServing`
//   likewise becomes empty counts after the bridge's clearing and nothing
//   after anyone else's write, and counts each request of an application
//   taking the paste key (see PasteFetch). While
//   `clipboardOwnerHung` is set, types are listed but item data and strings
//   answer nothing, and clipboardOwnerUnresponsive answers true once such a
//   read was made.
// - Clipboard turns. `clipboardTurn` says who holds the turn of
//   takeClipboardTurn: nobody, this bridge, or another bridge (which
//   anotherBridgePastes takes from its save to its restore); while
//   `clipboardTurnsArranged` is false takeClipboardTurn answers unarranged.
//   handClipboardOver counts in `clipboardHandOvers` and answers
//   `clipboardKeeperTakes`. holdSavedClipboard counts in `clipboardCopiesHeld`
//   and keeps `clipboardCopyHeld` true until letSavedClipboardGo (counted in
//   `clipboardCopiesLetGo`) or a hand-over that the keeper takes.
// - Events. Posted events are recorded at once and delivered after
//   `eventDeliveryDelay`: down events (1, 3, 25, 10) advance their counters,
//   mouse events move the pointer, and a key-down carrying Command whose key
//   types "v" or "V" with Command in the layout current at delivery (in the
//   ASCII-capable layout when no key of the current one types it) pastes
//   the clipboard's plain text into the frontmost application's focused
//   element when that accepts paste, as its `pasteFetch` says: by default at
//   once, in one request served whole at once. A `stopped` frontmost
//   application takes no paste key: it neither reads the clipboard nor
//   pastes. Key events are unavailable while
//   `keyboardEventsAvailable` is false, mouse events while
//   `mouseEventsAvailable` is false.
// - Layouts. translateKey: Command (modifier state bit 1) selects `command`
//   when the key has it, else `plain`. With translateNoDeadKeys a dead key
//   types its own text and afterDeadKey is never used; without it a dead key
//   types nothing and leaves its code + 1 in deadKeyState, and the next key
//   types its afterDeadKey entry for it, or the dead key's text followed by
//   its own. Key-up actions type nothing. Output longer than maxCharacters
//   answers status -25340 and no characters; a layout without a reference
//   answers -50.
// - Applications. runningApplication and frontmostApplication answer listed
//   applications only (not `quit`), `terminated` and `stopped` as they stand. An application
//   that has quit, terminated or ignores activation is not activated.
// - Files: a path exists when listed in `existingPaths` or when a listed path
//   lies below it (a directory); trailing slashes are ignored.
// - Text. Applications hold UTF-16, as the real service counts selections and
//   keys; bytes from the clipboard or a scenario are converted by the bridge's
//   own UTF-8 rules (wire/Utf8.h), so a field shows the same U+FFFD the wire
//   writer writes for the same bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/Platform.h"
#include "wire/Utf8.h"

namespace bridge::sim {

using platform::AttributedString;
using platform::AXError;
using platform::Bytes;
using platform::OtherValue;
using platform::Point;
using platform::ProcessId;
using platform::Range;
using platform::Rect;
using platform::Size;

using NodeId = int;

// An attribute's value in the world. Elements are named by node id, so that a
// read can hand out a fresh handle each time.
struct NodeRef {
    NodeId node = -1;
};
struct NodeList {
    std::vector<NodeId> nodes;
};
// A text-marker range; two markers are equal when their ids are.
struct MarkerValue {
    int id = 0;
};
using Value = std::variant<std::string, bool, std::int64_t, double, NodeRef, NodeList, Point, Size, Range,
                           MarkerValue, AttributedString, OtherValue>;

// How one attribute answers a read: a code and maybe a value.
struct Attribute {
    AXError code = platform::axSuccess;
    std::optional<Value> value;
};

// What setting a boolean attribute on a node does, besides answering `code`.
enum class SetEffect {
    store,                 // the attribute now reads as the boolean that was set
    none,                  // nothing changes
    focus,                 // `focused`: the node becomes its application's focused element
    makeMain,              // `main`: the window becomes its application's focused window
    minimize,              // `minimized`: the window's minimized state becomes the value
    revealTree,            // `manualAccessibility` and the like: a hidden tree appears
};
struct Settable {
    AXError code = platform::axSuccess;
    SetEffect effect = SetEffect::store;
    double delay = 0;  // seconds on the clock before the effect shows
};

// What performing an action on a node does, besides answering `code`.
enum class ActionEffect {
    none,
    raise,  // `raise` on a window: it becomes its application's focused window
    copy,   // `press` on a Copy menu item: the application copies its selection
};
struct Action {
    AXError code = platform::axSuccess;
    ActionEffect effect = ActionEffect::none;
    double delay = 0;  // seconds on the clock before the effect shows
};

// One element of an application's tree (or an application's root, or the
// desktop-wide element).
//
// Attributes that the world keeps itself are answered when `attributes` has no
// entry of that name: `children` (from the node's children), `window` (the
// nearest window above), `focused`; on an application root
// `focusedUIElement`, `focusedWindow`, `windows`, `menuBar`; on a
// window `minimized`, `main`; on the desktop-wide element
// `focusedApplication` and `focusedUIElement`. An entry in `attributes`
// always wins, so a test can make any of them fail or answer a wrong type.
struct Node {
    std::string label;        // names the node in the call log
    ProcessId pid = 0;        // owning process; 0 for the desktop-wide element
    std::map<platform::Attribute, Attribute> attributes;
    std::map<platform::Attribute, Settable> settable;  // attributes not listed refuse with axAttributeUnsupported
    std::map<platform::Action, Action> actions;        // actions not listed refuse with axActionUnsupported
    std::vector<NodeId> children;
    std::optional<NodeId> parent;
    bool isWindow = false;
    bool minimized = false;
    double latency = 0;  // seconds every call to this node takes
    // A text field: pasting replaces its `value` selection (`selectedTextRange`,
    // in UTF-16 units) and updates `selectedText`.
    bool acceptsPaste = false;
    // The parameterized `attributedStringForTextMarkerRange` answer.
    std::optional<Attribute> attributedStringForMarker;
    bool pidFails = false;  // elementPid answers nothing for handles to this node
    // A closed window and everything in it: every call answers axInvalidUIElement.
    bool closed = false;
};

struct ClipboardType {
    std::string type;
    std::optional<Bytes> data;  // listed but yields no data when absent
};
struct ClipboardItem {
    std::vector<ClipboardType> types;
};

// How an application takes the paste key: when it asks for the clipboard's
// text, how often, and how long the serving of one request takes. The text
// is read as a request begins and lands in the field (that of the
// application's focus then) when the first request has been served whole.
struct PasteFetch {
    double delay = 0;  // from the key's arrival to the first request: a busy main loop
    int requests = 1;  // 0: it takes the key and never asks; 2: it asks again once served
    double takes = 0;  // from a request to its data served whole
    double againAfter = 0.002;  // from one request served to the next
    bool stopsPartway = false;  // its first request is never served whole, and nothing lands
};

struct Application {
    ProcessId pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleLocation;
    bool terminated = false;  // still listed, but terminated
    bool quit = false;        // no longer listed at all
    NodeId root = -1;         // the application element's node
    std::optional<NodeId> focusedElement;
    std::optional<NodeId> focusedWindow;
    std::vector<NodeId> windows;
    std::optional<NodeId> menuBar;
    // The tree answers nothing (no focused element, no focused window, no
    // windows) until a revealTree effect has shown.
    bool treeHidden = false;
    // What this application's copy puts on the clipboard when its Copy item is
    // pressed; nothing leaves the clipboard unchanged.
    std::optional<std::string> copyText;
    // When set, what its copy puts on the clipboard instead of `copyText`
    // (content without plain text, several items).
    std::optional<std::vector<ClipboardItem>> copyItems;
    double activationDelay = 0;  // activateApplication takes effect after this long
    bool ignoresActivation = false;
    // A stopped process: the paste key posted to it is never taken, and the
    // application service reports it stopped.
    bool stopped = false;
    PasteFetch pasteFetch;
    // The application dies this long after its copy effect took the
    // clipboard; while it still owns it then, its content goes with it (the
    // clipboard empties, the count moves) and it quits.
    std::optional<double> diesAfterCopy;
};

// One key of a simulated layout: what it types, with and without Command.
struct Key {
    std::u16string plain;
    std::optional<std::u16string> command;  // without it, Command types `plain`
    bool dead = false;                      // a dead key types nothing on its own
    // What the key types right after a dead key (keyed by the dead key's code).
    std::map<std::uint16_t, std::u16string> afterDeadKey;
};
struct KeyboardLayout {
    std::string name;
    std::map<std::uint16_t, Key> keys;  // key codes not listed type nothing
    bool hasData = true;                // false: the input source gives no layout data
};

// What a scripted panel answers, in turn.
struct PanelAnswer {
    platform::PanelResponse response = platform::PanelResponse::cancel;
    std::optional<std::string> path;
};

// A happening on the clock: fires once the clock has passed `at` (uptime).
struct Happening {
    double at = 0;
    std::function<void()> fire;
    std::string label;
};

// A paste that reached a field: the text inserted and the types of each
// clipboard item at that moment (so the markers a writer added can be seen).
struct Paste {
    NodeId field = -1;
    std::string text;
    std::vector<std::vector<std::string>> clipboardTypes;
    double at = 0;  // the uptime when it arrived
};

// A posted event, as recorded, with the clock time it was posted at.
struct PostedEvent {
    platform::Event event;
    platform::EventTap tap = platform::EventTap::hid;
    double at = 0;
};

struct Desktop {
    bool trusted = true;

    std::vector<Node> nodes;  // indexed by NodeId
    NodeId systemWide = -1;
    std::vector<Application> applications;
    // Where addApplication put each pid, so that finding an application does
    // not walk them all; application() checks an entry before it trusts it.
    std::map<ProcessId, std::size_t> applicationIndex;
    std::optional<ProcessId> frontmost;             // the workspace's frontmost application
    std::optional<ProcessId> accessibilityFocused;  // the desktop-wide `focusedApplication`
    bool focusFollowsFrontmost = true;              // keep the two in step when either changes

    std::vector<ClipboardItem> clipboard;
    bool clipboardReadable = true;  // false: the clipboard gives no item list
    std::int64_t changeCount = 0;
    bool clipboardWritable = true;  // false: writes are refused (answer false) and change nothing
    std::optional<ProcessId> clipboardOwner;  // the copying application's, after its copy
    bool clipboardOwnersNamed = true;         // false: clipboardOwnerProcess never names another's
    bool clipboardOwnerHung = false;          // the owner answers no request for its data
    bool clipboardOwnerUnanswered = false;    // a request went unanswered since the last change
    std::optional<bool> ownContentFetched;    // see the header comment
    enum class TurnHolder { nobody, us, anotherBridge };
    TurnHolder clipboardTurn = TurnHolder::nobody;
    bool clipboardTurnsArranged = true;
    int clipboardHandOvers = 0;
    bool clipboardKeeperTakes = true;
    int clipboardCopiesHeld = 0;
    int clipboardCopiesLetGo = 0;
    bool clipboardCopyHeld = false;
    std::optional<platform::ContentServing> ownContentServing;  // likewise
    bool clipboardTellsRequests = true;  // false: ownContentServing answers nothing

    std::map<platform::EventType, std::uint32_t> counters;  // running count per event type (wraps)
    // A desktop that sees input but cannot count it (sway): eventCountsExact
    // answers false; and one that cannot even rule input out (sway while an
    // idle inhibitor holds): every reading of a counter moves it on by one first.
    bool countsExact = true;
    bool countersUncertain = false;
    std::vector<PostedEvent> postedEvents;
    std::vector<Paste> pastes;  // in the order they arrived
    double eventDeliveryDelay = 0.001;  // posted events reach the frontmost application after this
    // The display server has gone: events posted from now on are neither
    // recorded nor delivered, and postedEventsTaken (a round trip, not
    // logged) answers false.
    bool displayServerGone = false;
    bool eventSourcesAvailable = true;
    bool keyboardEventsAvailable = true;
    bool mouseEventsAvailable = true;
    bool pointerEventAvailable = true;
    Point pointer;

    std::vector<KeyboardLayout> layouts;
    std::optional<int> currentLayout;       // index into layouts
    std::optional<int> currentAsciiLayout;  // index into layouts
    std::uint32_t keyboardType = 40;

    std::deque<PanelAnswer> panelAnswers;  // answered in order; none left: cancel
    std::vector<platform::PanelConfiguration> panelsShown;
    std::vector<platform::PanelResult> panelResults;  // what each panel shown answered, in the same order
    std::vector<std::string> appActivity;  // activation policy, launching, self-activation, in order
    // What missingDesktopPart answers: a desktop whose own part for the
    // bridge is missing (GNOME without the bridge's shell extension).
    std::optional<std::string> missingPart;

    std::set<std::string> existingPaths;

    double uptime = 1000.0;
    double dateOffset = 1.8e9;  // date = uptime + dateOffset
    std::vector<Happening> happenings;

    // Every platform call, in order, in the forms listed in Desktop.cpp's
    // header comment ("read <label> AXRole", "timeout <label> 0.08", ...).
    std::vector<std::string> calls;
    bool recordCalls = true;
    // A long --daemon run must not grow the log without bound: past this many
    // entries the oldest half is dropped. Tests stay far below it.
    std::size_t callLogLimit = 100000;

    std::int64_t liveHandles = 0;  // element handles alive right now
    int requestsServed = 0;        // request scopes ended so far
    std::map<int, std::vector<std::function<void()>>> beforeRequest;  // keyed by request number, from 1
    // Steps that run once, right before the next contract call whose call-log
    // line is the key acts (whether or not calls are recorded): a test's way
    // to act at an exact point of the bridge's work. See beforeNextCall.
    std::map<std::string, std::vector<std::function<void()>>> beforeCall;
};

// The one desktop of this process.
Desktop& desktop();

// Back to an empty desktop: permission granted, the desktop-wide element, no
// applications, an empty clipboard, the U.S. layout current, the clock at its
// start. Handles still alive from before stay valid but name nothing.
void resetDesktop();

// Building the world.
// Creates the application's root node (labelled "app:<pid>", `role`
// "AXApplication") and answers the pid; a pid of 0 takes the next free one
// from 100 up. Pids are expected to be unique.
ProcessId addApplication(Application application);
// A node of `pid`, appended to `parent`'s children; without a parent it is
// outside every tree (an orphan).
NodeId addNode(ProcessId pid, std::string label, std::optional<NodeId> parent = std::nullopt);
// A window: a child of the application's root and listed in its windows, with
// `role`, `position`, `size` (and `windowNumber` when given) as
// attributes, `main` and `minimized` settable and `raise` performable.
// It does not become the focused window by itself.
NodeId addWindow(ProcessId pid, std::string label, Rect frame, std::optional<int64_t> windowNumber = {});
// A text field or area inside `parent`: role, value, range, selected text and
// frame as attributes, `focused` settable, and it accepts paste.
NodeId addTextField(ProcessId pid, NodeId parent, std::string label, std::string role, std::string value,
                    Range selection, Rect frame);
void setAttribute(NodeId node, platform::Attribute name, Attribute attribute);
void setValue(NodeId node, platform::Attribute name, Value value);  // code 0 with the value
void removeAttribute(NodeId node, platform::Attribute name);
void setFrontmost(std::optional<ProcessId> pid);  // the workspace's, and (by default) the focused one
// The application's focused window and element; the frontmost one is not changed.
void focus(ProcessId pid, std::optional<NodeId> window, std::optional<NodeId> element);
Application* application(ProcessId pid);

// Built-in layouts.
KeyboardLayout usLayout();
KeyboardLayout dvorakLayout();
KeyboardLayout dvorakCommandQwertyLayout();  // Dvorak typing, QWERTY with Command
KeyboardLayout layoutWithoutV();

// The clock and the happenings. Times sit on a nanosecond grid, so steps of
// 0.015 add up exactly to a happening's time. Happenings fire in time order,
// equal times in the order they were scheduled; one that a firing happening
// schedules fires in the same advance when it falls due within it. A
// happening scheduled 0 seconds ahead fires at the next advance, even of 0.
void advance(double seconds);  // moves the clock, firing what falls due
void schedule(double afterSeconds, std::string label, std::function<void()> fire);

// What the user and other applications do, at once.
void userClicks(platform::EventType mouseDownType = platform::EventType::leftMouseDown);  // a mouse-button press
// One key press per character (code point), the text inserted into the
// frontmost application's focused element when it accepts paste.
void userTypes(std::u16string text);
void userPressesKey();                                  // one key press, nothing typed
// The window closes: it leaves its application's windows and its parent's
// children, and it and everything in it answer axInvalidUIElement from then
// on. When it was the focused window, the application's first remaining
// window that is not minimized takes its place, with no focused element.
void userClosesWindow(NodeId window);
// The window is minimized; when it was the focused window, its application
// is left with neither a focused window nor a focused element.
void userMinimizesWindow(NodeId window);
// The window comes back from the Dock and becomes its application's focused
// window (the focused element stays as it was).
void userRestoresWindow(NodeId window);
void otherApplicationWritesClipboard(std::string text);  // clear (count + 1) and one plain-text item
// Another bridge delivers `text` elsewhere: it saves the clipboard's items
// now, replaces them with the text and both markers (count + 1), and after
// `settleSeconds` puts its saved items back (count + 1) when nobody has
// written since, as the guarded restore does. Like the bridge, it first waits
// (looking every 0.015 s, for `patience` seconds) while another bridge holds
// the clipboard's turn, and gives up (does nothing) after that; it holds the
// turn itself from its save to its restore.
void anotherBridgePastes(std::string text, double settleSeconds = 0.35, double patience = 1.0);
// The clipboard's owner stops answering (a stopped or hung application)
// until the clipboard changes.
void clipboardOwnerHangs();
// Another application (a clipboard manager) reads the clipboard's text, a
// request served whole at once.
void anotherApplicationReadsClipboard();

// Runs `step` once, right before the next contract call that logs `line`
// ("clipboard write 1", "post 10 9 0x100000") takes effect, or the very next
// call of any kind for the empty line (so: right after the call before it).
// Steps for the same line run in the order they were added, those for any
// call first. A step may add steps of its own, for a later call.
void beforeNextCall(std::string line, std::function<void()> step);

// A fresh handle to a node, as the bridge would get one from a read; it counts
// as a live handle and nothing of it shows in the call log.
platform::Element handleTo(NodeId node);

// Inspection.
// Mouse events carry a location and a button: the types 1 to 7 and 25 to 27,
// named here or not.
bool isMouseEvent(platform::EventType type);
std::optional<std::string> clipboardText();  // the first item's plain text
std::string fieldText(NodeId node);           // `value` text, or ""
std::optional<Range> fieldSelection(NodeId node);

}  // namespace bridge::sim
