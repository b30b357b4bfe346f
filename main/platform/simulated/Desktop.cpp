// The simulated desktop: the world, its clock and what users do in it.
//
// The call log. With `recordCalls` set, every contract call appends exactly one
// line, in call order, before it does anything else. <label> is the node's
// label ("system" for the desktop-wide element, "app:<pid>" for an application
// root unless relabelled, "app:<pid>" for an application element of a pid with
// no application, "node:<id>" for an unlabelled node, "gone" for a handle from
// before a reset or one naming no node). Seconds print with
// %g ("0.08", "1", "0.015"). sameElement and sameMarker are not logged, nor are
// setEventFlags, setEventType and the request scope.
//
//   trusted                             isProcessTrusted
//   systemWide                          systemWideElement
//   application <pid>                   applicationElement
//   read <label> <attribute>            copyAttributeValue
//   readParam <label> <attribute>       copyParameterizedAttributeValue
//   set <label> <attribute> true|false  setAttributeValue
//   action <label> <action>             performAction
//   pid <label>                         elementPid
//   timeout <label> <seconds>           setMessagingTimeout
//   frontmostApplication                frontmostApplication
//   runningApplication <pid>            runningApplication
//   activate <pid> <options>            activateApplication
//   policy <n>                          setActivationPolicy
//   finishLaunching                     finishLaunching
//   activateSelf                        activateSelf
//   missingPart                         missingDesktopPart
//   runLoop <seconds>                   runLoopFor
//   sleep <seconds>                     sleepFor
//   uptime                              systemUptime
//   date                                currentDate
//   fileExists <path>                   fileExists
//   counter <type>                      eventSourceCounter
//   countsExact                         eventCountsExact
//   eventSource                         createEventSource
//   keyEvent <code> down|up             createKeyboardEvent
//   mouseEvent <type>                   createMouseEvent
//   post <type> <keyCode> <flags hex>   postEvent, flags as 0x%llx ("post 10 9 0x100000", "post 11 9 0x0")
//   pointer                             pointerLocation
//   warp                                warpPointer
//   clipboard changeCount               clipboardChangeCount
//   clipboard items                     clipboardItemCount
//   clipboard types <i>                 clipboardItemTypes
//   clipboard data <i> <type>           clipboardItemData
//   clipboard string <type>             clipboardString
//   clipboard clear                     clipboardClear
//   clipboard write <n>                 clipboardWriteItems (n items)
//   clipboard setString <type>          clipboardSetString
//   clipboard setData <type>            clipboardSetData
//   layout current                      currentKeyboardLayoutInputSource
//   layout ascii                        currentAsciiCapableKeyboardLayoutInputSource
//   layout data                         keyLayoutData
//   keyboardType                        keyboardType
//   translate <code>                    translateKey
//   panel open|save                     runPanelModal
#include "platform/simulated/Desktop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/simulated/Internal.h"

namespace bridge::sim {

namespace {

std::uint64_t generation = 1;

Desktop freshDesktop() {
    Desktop world;
    Node system;
    system.label = "system";
    system.pid = 0;
    system.attributes[platform::Attribute::role] =
        Attribute{platform::axSuccess, Value{std::string(platform::roleSystemWide)}};
    world.nodes.push_back(std::move(system));
    world.systemWide = 0;
    world.layouts.push_back(usLayout());
    world.currentLayout = 0;
    world.currentAsciiLayout = 0;
    return world;
}

bool validNode(NodeId node) {
    return node >= 0 && static_cast<std::size_t>(node) < desktop().nodes.size();
}

void bump(std::uint32_t& counter) {
    counter = static_cast<std::uint32_t>(counter + 1u);  // wraps at 2^32 like the system's
}

// The number of code points in UTF-16 text: one key press each.
std::size_t characterCount(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool leading = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        if (leading && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        ++count;
    }
    return count;
}

}  // namespace

// The desktop lives on the heap and is never destroyed, so that handles held
// by process-wide state can still be released while the process exits.
Desktop& desktop() {
    static Desktop* world = new Desktop(freshDesktop());
    return *world;
}

std::uint64_t desktopGeneration() {
    return generation;
}

void resetDesktop() {
    ++generation;
    desktop() = freshDesktop();
}

void logCall(std::string line) {
    Desktop& world = desktop();
    std::vector<std::function<void()>> due;
    for (const std::string& key : {std::string(), line}) {
        if (auto found = world.beforeCall.find(key); found != world.beforeCall.end()) {
            for (auto& step : found->second) due.push_back(std::move(step));
            world.beforeCall.erase(found);
        }
    }
    if (world.recordCalls) {
        if (world.calls.size() >= world.callLogLimit) {
            world.calls.erase(world.calls.begin(), world.calls.begin() + world.calls.size() / 2);
        }
        world.calls.push_back(std::move(line));
    }
    for (auto& step : due) {
        if (step) step();
    }
}

void beforeNextCall(std::string line, std::function<void()> step) {
    desktop().beforeCall[std::move(line)].push_back(std::move(step));
}

std::string formatSeconds(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

// Building the world.

ProcessId addApplication(Application application) {
    Desktop& world = desktop();
    if (application.pid == 0) {
        ProcessId next = 100;
        for (const Application& other : world.applications) next = std::max(next, other.pid + 1);
        application.pid = next;
    }
    ProcessId pid = application.pid;
    NodeId root = addNode(pid, "app:" + std::to_string(pid));
    setValue(root, platform::Attribute::role, Value{std::string(platform::roleApplication)});
    application.root = root;
    world.applicationIndex[pid] = world.applications.size();
    world.applications.push_back(std::move(application));
    return pid;
}

NodeId addNode(ProcessId pid, std::string label, std::optional<NodeId> parent) {
    Desktop& world = desktop();
    Node node;
    node.label = std::move(label);
    node.pid = pid;
    NodeId id = static_cast<NodeId>(world.nodes.size());
    if (parent && validNode(*parent)) {
        node.parent = *parent;
        world.nodes[*parent].children.push_back(id);
    }
    world.nodes.push_back(std::move(node));
    return id;
}

NodeId addWindow(ProcessId pid, std::string label, Rect frame, std::optional<int64_t> windowNumber) {
    Application* owner = application(pid);
    std::optional<NodeId> root;
    if (owner) root = owner->root;
    NodeId window = addNode(pid, std::move(label), root);
    Node& node = desktop().nodes[window];
    node.isWindow = true;
    setValue(window, platform::Attribute::role, Value{std::string(platform::roleWindow)});
    setValue(window, platform::Attribute::position, Value{frame.origin});
    setValue(window, platform::Attribute::size, Value{frame.size});
    if (windowNumber) setValue(window, platform::Attribute::windowNumber, Value{*windowNumber});
    node.settable[platform::Attribute::main] = Settable{platform::axSuccess, SetEffect::makeMain, 0};
    node.settable[platform::Attribute::minimized] = Settable{platform::axSuccess, SetEffect::minimize, 0};
    node.actions[platform::Action::raise] = Action{platform::axSuccess, ActionEffect::raise, 0};
    if (Application* app = application(pid)) app->windows.push_back(window);
    return window;
}

NodeId addTextField(ProcessId pid, NodeId parent, std::string label, std::string role, std::string value,
                    Range selection, Rect frame) {
    NodeId field = addNode(pid, std::move(label), parent);
    Node& node = desktop().nodes[field];
    std::u16string units = utf16(value);
    std::int64_t size = static_cast<std::int64_t>(units.size());
    std::int64_t start = std::clamp<std::int64_t>(selection.location, 0, size);
    std::int64_t length = std::clamp<std::int64_t>(selection.length, 0, size - start);
    setValue(field, platform::Attribute::role, Value{std::move(role)});
    setValue(field, platform::Attribute::value, Value{std::move(value)});
    setValue(field, platform::Attribute::selectedTextRange, Value{selection});
    setValue(field, platform::Attribute::selectedText,
             Value{utf8(std::u16string_view(units).substr(static_cast<std::size_t>(start),
                                                          static_cast<std::size_t>(length)))});
    setValue(field, platform::Attribute::position, Value{frame.origin});
    setValue(field, platform::Attribute::size, Value{frame.size});
    node.settable[platform::Attribute::focused] = Settable{platform::axSuccess, SetEffect::focus, 0};
    node.acceptsPaste = true;
    return field;
}

void setAttribute(NodeId node, platform::Attribute name, Attribute attribute) {
    if (!validNode(node)) return;
    desktop().nodes[node].attributes[name] = std::move(attribute);
}

void setValue(NodeId node, platform::Attribute name, Value value) {
    setAttribute(node, name, Attribute{platform::axSuccess, std::move(value)});
}

void removeAttribute(NodeId node, platform::Attribute name) {
    if (!validNode(node)) return;
    desktop().nodes[node].attributes.erase(name);
}

void setFrontmost(std::optional<ProcessId> pid) {
    Desktop& world = desktop();
    world.frontmost = pid;
    if (world.focusFollowsFrontmost) world.accessibilityFocused = pid;
}

void focus(ProcessId pid, std::optional<NodeId> window, std::optional<NodeId> element) {
    Application* app = application(pid);
    if (!app) return;
    app->focusedWindow = window;
    app->focusedElement = element;
}

Application* application(ProcessId pid) {
    Desktop& world = desktop();
    auto known = world.applicationIndex.find(pid);
    if (known != world.applicationIndex.end() && known->second < world.applications.size() &&
        world.applications[known->second].pid == pid)
        return &world.applications[known->second];
    for (Application& app : world.applications) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

// The clock.

// Clock times are kept on a nanosecond grid, so that a wait made of many
// small steps lands exactly where a happening was scheduled (0.15 + 0.05
// reaches a happening set 0.2 ahead).
double onClockGrid(double seconds) {
    return std::round(seconds * 1e9) / 1e9;
}

void advance(double seconds) {
    double target = onClockGrid(desktop().uptime + std::max(0.0, seconds));
    for (;;) {
        // The earliest due happening; among equal times the one scheduled first.
        auto& pending = desktop().happenings;
        auto next = pending.end();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->at <= target && (next == pending.end() || it->at < next->at)) next = it;
        }
        if (next == pending.end()) break;
        Happening due = std::move(*next);
        pending.erase(next);
        desktop().uptime = std::max(desktop().uptime, due.at);
        std::uint64_t firedIn = generation;
        if (due.fire) due.fire();
        if (firedIn != generation) return;  // the happening reset the desktop: its clock starts anew
    }
    desktop().uptime = std::max(desktop().uptime, target);
}

void schedule(double afterSeconds, std::string label, std::function<void()> fire) {
    Desktop& world = desktop();
    double at = onClockGrid(world.uptime + std::max(0.0, afterSeconds));
    world.happenings.push_back(Happening{at, std::move(fire), std::move(label)});
}

// What the user and other applications do.

void userClicks(platform::EventType mouseDownType) {
    bump(desktop().counters[mouseDownType]);
}

void userTypes(std::u16string text) {
    std::size_t presses = characterCount(text);
    for (std::size_t i = 0; i < presses; ++i) bump(desktop().counters[platform::EventType::keyDown]);
    if (auto field = frontmostFocusedElement()) insertIntoField(*field, text);
}

void userPressesKey() {
    bump(desktop().counters[platform::EventType::keyDown]);
}

namespace {

// Drops the application's focus when it lay in the window.
void unfocusWindow(Application& app, NodeId window) {
    if (app.focusedWindow != window) return;
    app.focusedWindow.reset();
    app.focusedElement.reset();
}

}  // namespace

void userClosesWindow(NodeId window) {
    if (!validNode(window) || !desktop().nodes[window].isWindow) return;
    Desktop& world = desktop();
    // The window and everything below it, walked with a stack of its own.
    for (std::vector<NodeId> pending{window}; !pending.empty();) {
        Node& node = world.nodes[pending.back()];
        pending.pop_back();
        node.closed = true;
        pending.insert(pending.end(), node.children.begin(), node.children.end());
    }
    if (auto parent = world.nodes[window].parent) std::erase(world.nodes[*parent].children, window);
    Application* app = application(world.nodes[window].pid);
    if (!app) return;
    std::erase(app->windows, window);
    if (app->focusedWindow != window) return;
    unfocusWindow(*app, window);
    for (NodeId other : app->windows) {
        if (world.nodes[other].minimized) continue;
        app->focusedWindow = other;
        break;
    }
}

void userMinimizesWindow(NodeId window) {
    if (!validNode(window) || !desktop().nodes[window].isWindow) return;
    desktop().nodes[window].minimized = true;
    if (Application* app = application(desktop().nodes[window].pid)) unfocusWindow(*app, window);
}

void userRestoresWindow(NodeId window) {
    if (!validNode(window) || !desktop().nodes[window].isWindow) return;
    desktop().nodes[window].minimized = false;
    if (Application* app = application(desktop().nodes[window].pid)) app->focusedWindow = window;
}

void otherApplicationWritesClipboard(std::string text) {
    replaceClipboardWithText(text);
}

void anotherBridgePastes(std::string text, double settleSeconds, double patience) {
    Desktop& world = desktop();
    if (world.clipboardTurn != Desktop::TurnHolder::nobody) {
        if (patience <= 0) return;
        schedule(0.015, "another bridge waits", [text = std::move(text), settleSeconds, patience] {
            anotherBridgePastes(text, settleSeconds, patience - 0.015);
        });
        return;
    }
    world.clipboardTurn = Desktop::TurnHolder::anotherBridge;
    std::vector<ClipboardItem> saved = world.clipboard;
    ClipboardItem pasted;
    pasted.types.push_back(ClipboardType{std::string(platform::plainTextType), Bytes(text.begin(), text.end())});
    pasted.types.push_back(ClipboardType{"org.nspasteboard.TransientType", Bytes{}});
    pasted.types.push_back(ClipboardType{"org.nspasteboard.ConcealedType", Bytes{}});
    replaceClipboardWithItems({pasted});
    const std::int64_t countAfter = world.changeCount;
    schedule(settleSeconds, "another bridge restores", [saved = std::move(saved), countAfter] {
        if (desktop().changeCount == countAfter) replaceClipboardWithItems(saved);
        desktop().clipboardTurn = Desktop::TurnHolder::nobody;
    });
}

void clipboardOwnerHangs() { desktop().clipboardOwnerHung = true; }

void anotherApplicationReadsClipboard() {
    clipboardPlainTextForApplications();
    ownContentServedWhole(desktop().changeCount);
}

void countClipboardChange() {
    Desktop& world = desktop();
    std::int64_t& count = world.changeCount;
    count = count == std::numeric_limits<std::int64_t>::max() ? 0 : count + 1;
    world.clipboardOwner.reset();
    world.clipboardOwnerHung = false;
    world.clipboardOwnerUnanswered = false;
    world.ownContentFetched.reset();
    world.ownContentServing.reset();
}

void replaceClipboardWithText(const std::string& text) {
    Desktop& world = desktop();
    world.clipboard.clear();
    countClipboardChange();
    ClipboardItem item;
    item.types.push_back(ClipboardType{std::string(platform::plainTextType), Bytes(text.begin(), text.end())});
    world.clipboard.push_back(std::move(item));
}

void replaceClipboardWithItems(const std::vector<ClipboardItem>& items) {
    Desktop& world = desktop();
    world.clipboard = items;
    countClipboardChange();
}

std::optional<std::string> clipboardPlainTextForApplications() {
    Desktop& world = desktop();
    if (world.ownContentFetched) world.ownContentFetched = true;
    if (auto& serving = world.ownContentServing) {
        ++serving->requestsBegun;
        serving->lastActivity = world.uptime;
    }
    for (const ClipboardItem& item : desktop().clipboard) {
        for (const ClipboardType& type : item.types) {
            if (type.type == platform::plainTextType && type.data)
                return std::string(type.data->begin(), type.data->end());
        }
    }
    return std::nullopt;
}

void ownContentServedWhole(std::int64_t countAtRequest) {
    Desktop& world = desktop();
    if (world.changeCount != countAtRequest || !world.ownContentServing) return;
    ++world.ownContentServing->requestsServed;
    world.ownContentServing->lastActivity = world.uptime;
}

std::optional<NodeId> frontmostFocusedElement() {
    Desktop& world = desktop();
    if (!world.frontmost) return std::nullopt;
    Application* app = application(*world.frontmost);
    if (!app || app->quit) return std::nullopt;
    return app->focusedElement;
}

bool insertIntoField(NodeId node, std::u16string_view text) {
    if (!validNode(node) || !desktop().nodes[node].acceptsPaste) return false;
    std::u16string value = utf16(fieldText(node));
    std::int64_t size = static_cast<std::int64_t>(value.size());
    Range selection = fieldSelection(node).value_or(Range{size, 0});
    std::int64_t start = std::clamp<std::int64_t>(selection.location, 0, size);
    std::int64_t length = std::clamp<std::int64_t>(selection.length, 0, size - start);
    value.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(length), text);
    std::int64_t caret = start + static_cast<std::int64_t>(text.size());
    setValue(node, platform::Attribute::value, Value{utf8(value)});
    setValue(node, platform::Attribute::selectedTextRange, Value{Range{caret, 0}});
    setValue(node, platform::Attribute::selectedText, Value{std::string()});
    return true;
}

// Inspection.

bool isMouseEvent(platform::EventType type) {
    auto number = static_cast<int>(type);
    return (number >= 1 && number <= 7) || (number >= 25 && number <= 27);
}

std::optional<std::string> clipboardText() {
    Desktop& world = desktop();
    if (world.clipboard.empty()) return std::nullopt;
    for (const ClipboardType& type : world.clipboard.front().types) {
        if (type.type == platform::plainTextType && type.data) return std::string(type.data->begin(), type.data->end());
    }
    return std::nullopt;
}

std::string fieldText(NodeId node) {
    if (!validNode(node)) return "";
    const auto& attributes = desktop().nodes[node].attributes;
    auto found = attributes.find(platform::Attribute::value);
    if (found == attributes.end() || !found->second.value) return "";
    if (const auto* text = std::get_if<std::string>(&*found->second.value)) return *text;
    return "";
}

std::optional<Range> fieldSelection(NodeId node) {
    if (!validNode(node)) return std::nullopt;
    const auto& attributes = desktop().nodes[node].attributes;
    auto found = attributes.find(platform::Attribute::selectedTextRange);
    if (found == attributes.end() || !found->second.value) return std::nullopt;
    if (const auto* range = std::get_if<Range>(&*found->second.value)) return *range;
    return std::nullopt;
}

}  // namespace bridge::sim
