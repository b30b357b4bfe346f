// The accessibility service on the Linux desktop, over AT-SPI2
// (AccessibilityBus.h says what each contract name means there).
#include "platform/Accessibility.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/linux/DisplayServer.h"
#include "platform/linux/Failures.h"
#include "platform/linux/ReadScope.h"
#include "platform/linux/atspi/AccessibilityBus.h"
#include "platform/linux/atspi/FocusSearch.h"
#include "platform/linux/atspi/KeptFocus.h"
#include "platform/linux/atspi/KeyBinding.h"
#include "platform/linux/atspi/ElementReads.h"

namespace bridge::platform {

namespace {

enum class Kind { desktop, application, node };

}  // namespace

struct ElementReference {
    Kind kind = Kind::node;
    ProcessId pid = 0;                     // the owning process; a node's is 0 until known
    atspi::Held<AtspiAccessible> accessible;  // an application's is found on first use
    atspi::Held<AtspiAccessible> window;      // the frame the element was found in, when known
    // A node's bus name and object path, kept on our side: libatspi lets go
    // of both when the application leaves the bus.
    std::string busName;
    std::string path;
    float timeout = atspi::defaultTimeoutSeconds;
    // The extents read for a position, handed to the size read that follows
    // it at once (one round trip for both).
    std::optional<std::pair<double, AtspiRect>> extents;
    // A node's role, and the contract's name for it, read once: an accessible
    // keeps its role for its life (a toolkit makes a new object for a widget
    // of another kind), and a capture asks for it several times.
    std::optional<AtspiRole> role;
    std::optional<std::string> roleName;
    // The frame an application's focus search ran in, handed to the
    // focused-window read that follows it at once (one frame search for both).
    std::optional<std::pair<double, atspi::Held<AtspiAccessible>>> searchedFrame;
};

struct MarkerReference {};

namespace {

using atspi::ask;
using atspi::beforeCall;
using atspi::Held;
using atspi::Outcome;
using atspi::share;

// How soon a read must follow the one that hands it its answer (a position's
// extents to the size, a focus search's frame to the focused window): later
// than that, it asks the application again.
constexpr double handedOverSeconds = 0.05;
constexpr int parentChainLimit = 64;

AttributeRead failed(AXError code) { return AttributeRead{code, std::nullopt}; }
AttributeRead answer(AttributeValue value) { return AttributeRead{axSuccess, std::move(value)}; }
AttributeRead noValue() { return AttributeRead{axSuccess, std::nullopt}; }

// An element for `accessible`, found inside `window` (which it holds too).
// Its process is taken from what the bus map already knows, so that it is
// still known after the application has quit; it costs no round trip.
Element nodeElement(Held<AtspiAccessible> accessible, AtspiAccessible* window) {
    auto reference = std::make_shared<ElementReference>();
    reference->accessible = std::move(accessible);
    reference->window = share(window);
    const AtspiApplication* application = reference->accessible->parent.app;
    if (application && application->bus_name) reference->busName = application->bus_name;
    if (reference->accessible->parent.path) reference->path = reference->accessible->parent.path;
    if (!reference->busName.empty()) reference->pid = atspi::recordedProcessOf(reference->busName).value_or(0);
    return Element{std::move(reference)};
}

Element applicationElementFor(ProcessId pid) {
    auto reference = std::make_shared<ElementReference>();
    reference->kind = Kind::application;
    reference->pid = pid;
    return Element{std::move(reference)};
}

// The accessible behind an element, still the element's (transfer none); an
// application's is looked up on first use (it may join the bus after its
// element was made).
AtspiAccessible* accessibleOf(ElementReference& reference) {
    if (reference.kind == Kind::application && !reference.accessible) {
        reference.accessible = atspi::applicationOf(reference.pid, reference.timeout);
    }
    return reference.accessible.get();
}

// The bus name an element's calls go to: a node's own, an application's root's.
std::string_view busNameOf(const ElementReference& reference) {
    if (!reference.busName.empty()) return reference.busName;
    const AtspiApplication* application = reference.accessible ? reference.accessible->parent.app : nullptr;
    return application && application->bus_name ? application->bus_name : "";
}

// True when the application behind a reached element has gone: its process
// ended (the bus says so only a moment later), the bus has said its name
// left, or libatspi has let go of it (its calls would then answer nothing,
// and no error, without asking anyone).
bool gone(const ElementReference& reference) {
    if (reference.pid != 0 && !atspi::processExists(reference.pid)) return true;
    const std::string busName(busNameOf(reference));
    if (!busName.empty() && atspi::hasLeft(busName)) return true;
    return reference.accessible && !reference.accessible->parent.app;
}

// Why a call on this element cannot be made, or nothing. An application's
// element that never reached its application (no such process) cannot
// complete; an element whose application has gone is invalid.
std::optional<AXError> refusal(const ElementReference& reference) {
    switch (reference.kind) {
        case Kind::desktop: return std::nullopt;
        case Kind::application:
            if (!reference.accessible) {
                if (!atspi::processExists(reference.pid)) return axCannotComplete;
                return std::nullopt;
            }
            break;
        case Kind::node: break;
    }
    if (gone(reference)) return axInvalidUIElement;
    return std::nullopt;
}

// A text libatspi handed over (transfer full), copied and freed.
std::string taken(gchar* text) {
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// --- states and roles

bool isFrameRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_WINDOW ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

struct States {
    Held<AtspiStateSet> set;
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set.get(), state); }
};

// The element's reads kept for this stretch of the request (ElementReads.h).
atspi::ElementReads* keptReads(const ElementReference& reference) {
    return atspi::keptReads(reference.busName, reference.path);
}

// An application's top-level child is one of its windows (a frame, a
// dialog...): the frame search that found it tells its role, which then
// needs no round trip of its own in the same stretch.
void noteFoundAsWindow(AtspiAccessible* frame) {
    const AtspiApplication* application = frame->parent.app;
    if (!application || !application->bus_name || !frame->parent.path) return;
    if (atspi::ElementIdentity* kept = atspi::keptIdentity(application->bus_name, frame->parent.path))
        kept->foundAsWindow = true;
}

atspi::ElementIdentity* keptIdentity(const ElementReference& reference) {
    return atspi::keptIdentity(reference.busName, reference.path);
}

bool foundAsWindow(const ElementReference& reference) {
    const atspi::ElementIdentity* kept = keptIdentity(reference);
    return kept && kept->foundAsWindow;
}

// A failed read is no set of states, so an unreachable element is not
// mistaken for one without them. libatspi reports no failure itself: a
// GetState that fails or times out answers a set holding DEFUNCT alone.
Outcome<States> readStates(const ElementReference& reference) {
    atspi::ElementReads* kept = keptReads(reference);
    if (kept && kept->states) return {axSuccess, States{share(kept->states.get())}};
    beforeCall(reference.timeout);
    States states{atspi::stateSetOf(reference.accessible.get())};
    if (!states.set || atspi::onlyDefunct(states.set.get())) return {axCannotComplete, std::nullopt};
    if (kept) kept->states = share(states.set.get());
    return {axSuccess, std::move(states)};
}

// The element's role, asked once in a request: whichever read needs it
// first (the capture's role, a terminal's selection) keeps it for the others.
Outcome<AtspiRole> requestRole(const ElementReference& reference) {
    if (reference.role) return {axSuccess, reference.role};
    atspi::ElementIdentity* kept = keptIdentity(reference);
    if (kept && kept->role) return {axSuccess, kept->role};
    auto role = ask("atspi_accessible_get_role", reference.timeout, [&](GError** error) {
        return atspi_accessible_get_role(reference.accessible.get(), error);
    }, atspi::noRole);
    // Only an answer is kept: a failed read must not stand for the element's
    // role for the rest of its life.
    if (kept && role.value && *role.value != ATSPI_ROLE_INVALID) kept->role = role.value;
    return role;
}

Outcome<AtspiRole> roleOf(ElementReference& reference) {
    auto role = requestRole(reference);
    if (role.value && *role.value != ATSPI_ROLE_INVALID) reference.role = role.value;
    return role;
}

// The role names of the contract. Text is told apart by its states: GTK
// shows a text view and an entry both as "text".
std::string_view roleName(AtspiRole role, const States& states) {
    switch (role) {
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_DOCUMENT_TEXT:
            if (states.has(ATSPI_STATE_MULTI_LINE)) return roleTextArea;
            if (states.has(ATSPI_STATE_SINGLE_LINE) || role == ATSPI_ROLE_ENTRY) return roleTextField;
            return role == ATSPI_ROLE_TEXT ? roleTextArea : "AXStaticText";
        case ATSPI_ROLE_PASSWORD_TEXT: return roleTextField;
        case ATSPI_ROLE_TERMINAL: return roleTerminal;
        case ATSPI_ROLE_COMBO_BOX: return roleComboBox;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER: return roleWindow;
        case ATSPI_ROLE_APPLICATION: return roleApplication;
        case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
        case ATSPI_ROLE_MENU: return "AXMenu";
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return roleMenuItem;
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON: return "AXButton";
        case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
        case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC: return "AXStaticText";
        case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
        case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return "AXList";
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE: return "AXTable";
        case ATSPI_ROLE_TREE: return "AXOutline";
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON: return "AXImage";
        case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
        case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
        case ATSPI_ROLE_LINK: return "AXLink";
        case ATSPI_ROLE_SLIDER: return "AXSlider";
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_DRAWING_AREA:
        case ATSPI_ROLE_CANVAS: return "AXGroup";
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME: return "AXWebArea";
        default: return "AXUnknown";
    }
}

AttributeRead readRole(ElementReference& reference) {
    if (reference.roleName) return answer(*reference.roleName);
    const auto read = roleOf(reference);
    if (read.failed()) return failed(read.code);
    const AtspiRole role = *read.value;
    States states;
    const bool textual = role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PARAGRAPH ||
                         role == ATSPI_ROLE_DOCUMENT_TEXT;
    if (textual) {
        auto readSet = readStates(reference);
        if (readSet.failed()) return failed(readSet.code);
        states = std::move(*readSet.value);
    }
    reference.roleName = std::string(roleName(role, states));
    return answer(*reference.roleName);
}

AttributeRead readState(const ElementReference& reference, std::initializer_list<AtspiStateType> all) {
    const auto states = readStates(reference);
    if (states.failed()) return failed(states.code);
    return answer(std::all_of(all.begin(), all.end(), [&](AtspiStateType state) { return states.value->has(state); }));
}

// --- the focus a menu press hides

// GTK's accessibility forgets which widget has the focus when an item of a
// closed menu is pressed through accessibility (the Copy command): the widget
// keeps the keyboard focus, but nothing in its window reports the focused
// state until the focus moves or the window is activated again, and either
// makes it report again. So the element that was focused in a frame when a
// menu item of that frame was pressed stands for the frame's focused element
// for as long as the frame reports none. One such memory, of the latest press.
struct HiddenFocus {
    std::string busName;  // the frame's
    std::string framePath;
    Held<AtspiAccessible> focused;
};

HiddenFocus& hiddenFocus() {
    static HiddenFocus kept;
    return kept;
}

void forgetHiddenFocus() { hiddenFocus() = HiddenFocus{}; }

bool isHiddenFocusFrame(AtspiAccessible* frame) {
    const HiddenFocus& kept = hiddenFocus();
    const AtspiApplication* application = frame->parent.app;
    return kept.focused && application && application->bus_name && kept.busName == application->bus_name &&
           frame->parent.path && kept.framePath == frame->parent.path;
}

// The frame's focused element; the frame stays the caller's (transfer none).
Outcome<Held<AtspiAccessible>> focusedIn(AtspiAccessible* frame, float timeout) {
    auto found = atspi::focusedElementIn(frame, timeout);
    if (!isHiddenFocusFrame(frame)) return found;
    if (found.value) {
        // The frame reports its focus again: what a press hid is past.
        forgetHiddenFocus();
        return found;
    }
    if (found.failed()) return found;
    return {axSuccess, share(hiddenFocus().focused.get())};
}

// Before a menu item of `frame` is pressed: its focused element is kept.
// When the frame already reports none, what was kept (a press before this
// one) is still what has the focus.
void keepFocusBeforePress(AtspiAccessible* frame, float timeout) {
    auto focused = atspi::focusedElementIn(frame, timeout);
    if (!focused.value) return;
    const AtspiApplication* application = frame->parent.app;
    if (!application || !application->bus_name || !frame->parent.path) return;
    forgetHiddenFocus();
    HiddenFocus& kept = hiddenFocus();
    kept.busName = application->bus_name;
    kept.framePath = frame->parent.path;
    kept.focused = std::move(*focused.value);
}

// The application's frame that has the keyboard.
Outcome<Held<AtspiAccessible>> activeFrame(ElementReference& application) {
    AtspiAccessible* root = accessibleOf(application);
    if (!root) return {axInvalidUIElement, std::nullopt};
    auto frame = atspi::activeFrame(root, application.timeout);
    // Qt takes the active state off its window for a moment now and then
    // (Kate while another application takes the clipboard), with the window
    // still the display server's active one: an application in front with
    // one frame on the screen has that frame active, whatever it says.
    if (!frame.value && !frame.failed() && application.pid != 0 && display::activeProcess() == application.pid)
        frame = atspi::onlyShowingFrame(root, application.timeout);
    if (frame.value) noteFoundAsWindow(frame.value->get());
    return frame;
}

// The frame the application's last focus search ran in, when that search
// was a moment ago; it is handed over once.
Held<AtspiAccessible> takeSearchedFrame(ElementReference& application) {
    if (!application.searchedFrame) return nullptr;
    auto [when, frame] = std::move(*application.searchedFrame);
    application.searchedFrame.reset();
    if (systemUptime() - when < handedOverSeconds) return std::move(frame);
    return nullptr;
}

void keepSearchedFrame(ElementReference& application, AtspiAccessible* frame) {
    takeSearchedFrame(application);
    Held<AtspiAccessible> held = share(frame);
    application.searchedFrame = std::make_pair(systemUptime(), std::move(held));
}

// --- children and parents

Outcome<ElementList> childrenOf(const ElementReference& reference) {
    AtspiAccessible* accessible = reference.accessible.get();
    const auto count = ask("atspi_accessible_get_child_count", reference.timeout, [&](GError** error) {
        return atspi_accessible_get_child_count(accessible, error);
    }, atspi::noCount);
    if (count.failed()) return {count.code, std::nullopt};
    AtspiAccessible* window = reference.window.get();
    ElementList children;
    for (gint index = 0; index < *count.value; ++index) {
        auto child = ask("atspi_accessible_get_child_at_index", reference.timeout, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_child_at_index(accessible, index, error));
        });
        if (child.failed()) return {child.code, std::nullopt};
        if (!child.value) continue;
        // A top-level child is its own window.
        AtspiAccessible* found = child.value->get();
        children.push_back(nodeElement(std::move(*child.value), reference.kind == Kind::application ? found : window));
    }
    return {axSuccess, std::move(children)};
}

// The frame an element sits in, up the parent chain (a round trip a step);
// only for elements that were not found through a frame search.
Outcome<Held<AtspiAccessible>> enclosingFrame(const ElementReference& reference) {
    Held<AtspiAccessible> current = share(reference.accessible.get());
    for (int step = 0; step < parentChainLimit && current; ++step) {
        const auto role = ask("atspi_accessible_get_role", reference.timeout, [&](GError** error) {
            return atspi_accessible_get_role(current.get(), error);
        }, atspi::noRole);
        if (role.failed()) return {role.code, std::nullopt};
        if (isFrameRole(*role.value)) return {axSuccess, std::move(current)};
        auto parent = ask("atspi_accessible_get_parent", reference.timeout, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_parent(current.get(), error));
        });
        if (parent.failed()) return {parent.code, std::nullopt};
        current = parent.value ? std::move(*parent.value) : nullptr;
    }
    return {axSuccess, std::nullopt};
}

// --- text, counted in UTF-16 units

// UTF-16 units of the first `characters` characters of `text` (UTF-8).
std::int64_t utf16Units(std::string_view text, std::int64_t characters) {
    std::int64_t units = 0;
    std::int64_t seen = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        if (seen == characters) break;
        ++seen;
        units += byte >= 0xF0 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    }
    return units;
}

struct Selection {
    gint start = 0;
    gint end = 0;
};

bool isTerminal(const ElementReference& reference) {
    const auto role = requestRole(reference);
    return role.value && *role.value == ATSPI_ROLE_TERMINAL;
}

std::int64_t characterCount(std::string_view text) {
    std::int64_t count = 0;
    for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
}

// The element's whole text, kept for the stretch inside a request.
Outcome<std::string> wholeTextOf(const ElementReference& reference) {
    atspi::ElementReads* kept = keptReads(reference);
    if (kept && kept->text) return {axSuccess, *kept->text};
    auto read = ask("atspi_text_get_text", reference.timeout, [&](GError** error) {
        return taken(atspi_text_get_text(ATSPI_TEXT(reference.accessible.get()), 0, -1, error));
    });
    if (kept && read.value) kept->text = *read.value;
    return read;
}

// A terminal addresses its screen in one of two ways. VTE's offsets count the
// characters of its text, a range's end counted out, as the protocol has it.
// Konsole's address cells (line × columns + column; its count is lines ×
// columns) while its text leaves each line's unwritten cells out and ends
// the line with a line break, and a range's end is counted in: offsets and
// text part ways from the second line on. A terminal whose count is not its
// text's length addresses cells; the request keeps the answer.
bool addressesCells(const ElementReference& reference) {
    atspi::ElementReads* kept = keptReads(reference);
    if (kept && kept->addressesCells) return *kept->addressesCells;
    if (!isTerminal(reference)) return false;
    const auto count = ask("atspi_text_get_character_count", reference.timeout, [&](GError** error) {
        return atspi_text_get_character_count(ATSPI_TEXT(reference.accessible.get()), error);
    }, atspi::noCount);
    const auto whole = wholeTextOf(reference);
    const bool cells = count.value && whole.value && *count.value != characterCount(*whole.value);
    if (kept) kept->addressesCells = cells;
    return cells;
}

// The terminal's own text of the cells `first` to `last`, both counted in.
Outcome<std::string> cellsText(const ElementReference& reference, gint first, gint last) {
    return ask("atspi_text_get_text", reference.timeout, [&](GError** error) {
        return taken(atspi_text_get_text(ATSPI_TEXT(reference.accessible.get()), first, last, error));
    });
}

// Where a cell's character is in the terminal's text: the length of its own
// text of every cell before it.
Outcome<gint> offsetOfCell(const ElementReference& reference, gint cell) {
    if (cell <= 0) return {axSuccess, 0};
    const auto before = cellsText(reference, 0, cell - 1);
    if (before.failed()) return {before.code, std::nullopt};
    return {axSuccess, static_cast<gint>(characterCount(before.value.value_or("")))};
}

// A range of cells, its end counted in, as offsets in the terminal's text:
// from the text before it, and as long as the terminal's own text of it.
Outcome<Selection> rangeOfCells(const ElementReference& reference, const Selection& cells) {
    const auto start = offsetOfCell(reference, cells.start);
    if (start.failed()) return {start.code, std::nullopt};
    if (cells.start >= cells.end) return {axSuccess, Selection{*start.value, *start.value}};
    const auto own = cellsText(reference, cells.start, cells.end);
    if (own.failed()) return {own.code, std::nullopt};
    const auto length = static_cast<gint>(characterCount(own.value.value_or("")));
    return {axSuccess, Selection{*start.value, *start.value + length}};
}

// Inside a request the whole text is read once and each part cut from it:
// a capture asks for the selected text, the text before the selection's end
// and the whole value, one round trip each. A terminal that addresses its
// cells has its parts cut from its whole text always, since the offsets
// asked for here are its text's.
Outcome<std::string> textOf(const ElementReference& reference, gint start, gint end) {
    if (keptReads(reference) || addressesCells(reference)) {
        auto whole = wholeTextOf(reference);
        if (!whole.value) return whole;
        return {axSuccess, atspi::characters(*whole.value, start, end)};
    }
    return ask("atspi_text_get_text", reference.timeout, [&](GError** error) {
        return taken(atspi_text_get_text(ATSPI_TEXT(reference.accessible.get()), start, end, error));
    });
}

Outcome<Selection> selectionOf(const ElementReference& reference) {
    atspi::ElementReads* kept = keptReads(reference);
    if (kept && kept->selection) return {axSuccess, Selection{kept->selection->first, kept->selection->second}};
    AtspiText* text = ATSPI_TEXT(reference.accessible.get());
    auto read = ask("atspi_text_get_selection", reference.timeout, [&](GError** error) {
        AtspiRange* range = atspi_text_get_selection(text, 0, error);
        Selection selection;
        if (range) {
            selection.start = std::min(range->start_offset, range->end_offset);
            selection.end = std::max(range->start_offset, range->end_offset);
            g_boxed_free(ATSPI_TYPE_RANGE, range);
        }
        return selection;
    });
    if (read.failed()) {
        // GTK 4 refuses to tell the first selection of a text that has none
        // (GTK 3 answers an empty one); only then is the count asked, and none
        // is an empty selection.
        const auto count = ask("atspi_text_get_n_selections", reference.timeout, [&](GError** error) { return atspi_text_get_n_selections(text, error); });
        if (count.failed() || *count.value != 0) return read;
        read = {axSuccess, Selection{}};
    }
    if (read.value && addressesCells(reference)) read = rangeOfCells(reference, *read.value);
    if (kept && read.value) kept->selection = std::make_pair(read.value->start, read.value->end);
    return read;
}

// Whether the node has a Text interface at all: a toolkit asked for the text
// of a node without one answers an empty text and a selection at 0 (GTK
// complains and answers all the same), which would read as an empty field.
// libatspi keeps a node's interfaces once it has them.
bool hasText(const ElementReference& reference) {
    beforeCall(reference.timeout);
    const Held<AtspiText> text(atspi_accessible_get_text_iface(reference.accessible.get()));
    return text != nullptr;
}

AttributeRead readValue(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    auto text = textOf(reference, 0, -1);
    if (text.failed()) return failed(text.code);
    return answer(std::move(*text.value));
}

AttributeRead readSelectedText(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    const auto selection = selectionOf(reference);
    if (selection.failed()) return failed(selection.code);
    if (selection.value->start >= selection.value->end) return answer(std::string());
    auto text = textOf(reference, selection.value->start, selection.value->end);
    if (text.failed()) return failed(text.code);
    return answer(std::move(*text.value));
}

// The selection, or the caret as an empty range when nothing is selected.
AttributeRead readSelectedRange(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    const auto read = selectionOf(reference);
    if (read.failed()) return failed(read.code);
    Selection selection = *read.value;
    if (selection.start >= selection.end) {
        const auto caret = ask("atspi_text_get_caret_offset", reference.timeout, [&](GError** error) {
            return atspi_text_get_caret_offset(ATSPI_TEXT(reference.accessible.get()), error);
        });
        if (caret.failed()) return failed(caret.code);
        if (*caret.value < 0) return noValue();
        selection = Selection{*caret.value, *caret.value};
        if (addressesCells(reference)) {
            const auto inText = offsetOfCell(reference, *caret.value);
            if (inText.failed()) return failed(inText.code);
            selection = Selection{*inText.value, *inText.value};
        }
    }
    const auto before = textOf(reference, 0, selection.end);
    if (before.failed()) return failed(before.code);
    const std::int64_t location = utf16Units(*before.value, selection.start);
    const std::int64_t end = utf16Units(*before.value, selection.end);
    return answer(Range{location, end - location});
}

// --- geometry

// An element without extents answers axNoValue.
Outcome<AtspiRect> extentsOf(ElementReference& reference, bool forSize) {
    if (forSize && reference.extents && systemUptime() - reference.extents->first < handedOverSeconds) {
        const AtspiRect kept = reference.extents->second;
        reference.extents.reset();
        return {axSuccess, kept};
    }
    reference.extents.reset();
    const auto rect = ask("atspi_component_get_extents", reference.timeout, [&](GError** error) -> std::optional<AtspiRect> {
        const AtspiCoordType coordinates = display::extentsInWindow() ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
        AtspiRect* extents =
            atspi_component_get_extents(ATSPI_COMPONENT(reference.accessible.get()), coordinates, error);
        if (!extents) return std::nullopt;
        const AtspiRect copy = *extents;
        g_boxed_free(ATSPI_TYPE_RECT, extents);
        return copy;
    });
    if (rect.failed()) return rect;
    if (!rect.value) return {axNoValue, std::nullopt};
    if (!forSize) reference.extents = std::make_pair(systemUptime(), *rect.value);
    return rect;
}

// --- menu items: the accelerator of a key binding

bool isMenuItemRole(AtspiRole role) {
    return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// Only menu items are asked: the role is known on our side, and a toolkit
// complains of every other element asked for a key binding.
AttributeRead readAccelerator(ElementReference& reference, bool key) {
    const auto role = roleOf(reference);
    if (role.failed()) return failed(role.code);
    if (!isMenuItemRole(*role.value)) return failed(axAttributeUnsupported);
    const auto binding = ask("atspi_action_get_key_binding", reference.timeout, [&](GError** error) {
        return taken(atspi_action_get_key_binding(ATSPI_ACTION(reference.accessible.get()), 0, error));
    });
    if (binding.failed()) return failed(binding.code);
    const auto accelerator = atspi::menuShortcutOf(*binding.value);
    if (!accelerator) return noValue();
    if (key) return answer(accelerator->key);
    return answer(accelerator->modifiers);
}

// --- windows on the display server

// A node's process: as recorded, else asked of the bus once and recorded.
std::optional<ProcessId> processOfNode(ElementReference& reference) {
    if (reference.pid != 0) return reference.pid;
    if (reference.busName.empty()) return std::nullopt;
    const auto pid = atspi::processOf(reference.busName, reference.timeout);
    if (pid) reference.pid = *pid;
    return pid;
}

// Of windows of one title, the one shown where the frame says it is: the
// nearest to its extents, when no other is as near.
std::optional<display::WindowId> windowAtFrame(ElementReference& reference,
                                               const std::vector<display::WindowId>& windows) {
    const auto extents = extentsOf(reference, false).value;
    // GTK places a window it does not draw (a minimised one) nowhere.
    if (!extents || extents->x == G_MININT || extents->y == G_MININT) return std::nullopt;
    std::optional<display::WindowId> nearest;
    long nearestDistance = 0;
    bool tied = false;
    // Extents within the window tell its size only.
    const bool placed = !display::extentsInWindow();
    for (display::WindowId window : windows) {
        const auto shown = display::windowFrame(window);
        if (!shown) continue;
        const long distance = (placed ? std::labs(long{shown->x} - extents->x) + std::labs(long{shown->y} - extents->y)
                                      : 0) +
                              std::labs(long{shown->width} - extents->width) +
                              std::labs(long{shown->height} - extents->height);
        if (nearest && distance == nearestDistance) tied = true;
        if (!nearest || distance < nearestDistance) {
            nearest = window;
            nearestDistance = distance;
            tied = false;
        }
    }
    if (tied) return std::nullopt;
    return nearest;
}

// The display server's window of a frame: the top-level window of its
// process with its title (the only one of the process needs no title); of
// several with that title (two untitled documents), the one where the frame
// is on the screen.
std::optional<display::WindowId> windowOfFrame(ElementReference& reference) {
    if (!display::reachable()) return std::nullopt;
    const auto pid = processOfNode(reference);
    if (!pid) return std::nullopt;
    const std::vector<display::WindowId> own = display::processWindows(*pid);
    if (own.size() == 1) return own.front();
    const auto name = ask("atspi_accessible_get_name", reference.timeout, [&](GError** error) {
        return taken(atspi_accessible_get_name(reference.accessible.get(), error));
    });
    if (name.failed()) return std::nullopt;
    std::vector<display::WindowId> titled;
    for (display::WindowId window : own) {
        if (display::windowTitle(window) == *name.value) titled.push_back(window);
    }
    if (titled.empty()) return std::nullopt;
    if (titled.size() == 1) return titled.front();
    return windowAtFrame(reference, titled);
}

// Where an element's window is on the screen, for extents that the toolkit
// gives within its window: the display server's place of the window of the
// element's frame. Nothing when that window is not known.
std::optional<display::ScreenRect> windowPlaceOf(ElementReference& reference) {
    Held<AtspiAccessible> frame = share(reference.window.get());
    if (!frame) {
        auto enclosing = enclosingFrame(reference);
        if (!enclosing.value) return std::nullopt;
        frame = std::move(*enclosing.value);
    }
    AtspiAccessible* window = frame.get();
    Element frameElement = nodeElement(std::move(frame), window);
    frameElement.reference->timeout = reference.timeout;
    if (frameElement.reference->pid == 0) frameElement.reference->pid = reference.pid;
    const auto id = windowOfFrame(*frameElement.reference);
    if (!id) return std::nullopt;
    return display::windowFrame(*id);
}

// Brings a frame's window to the front (and back from the dock), as a pager does.
AXError activateWindow(ElementReference& reference) {
    const auto window = windowOfFrame(reference);
    if (!window) return axCannotComplete;
    return display::raiseWindow(*window) ? axSuccess : axCannotComplete;
}

// --- the three kinds of element

AttributeRead readDesktop(ElementReference& reference, Attribute attribute) {
    switch (attribute) {
        case Attribute::role: return answer(std::string(roleSystemWide));
        case Attribute::focusedApplication: {
            // The display server knows the application in front; it need
            // not be on the accessibility bus to be in front.
            const auto front = display::activeProcess();
            if (!front) return noValue();
            Element application = applicationElementFor(*front);
            application.reference->timeout = reference.timeout;
            return answer(std::move(application));
        }
        case Attribute::focusedUIElement: {
            const auto front = display::activeProcess();
            if (!front) return noValue();
            Element application = applicationElementFor(*front);
            application.reference->timeout = reference.timeout;
            return copyAttributeValue(application, Attribute::focusedUIElement);
        }
        default: return failed(axAttributeUnsupported);
    }
}

AttributeRead readApplication(ElementReference& reference, Attribute attribute) {
    if (auto refused = refusal(reference)) return failed(*refused);
    if (attribute == Attribute::role) return answer(std::string(roleApplication));
    // A process that is not on the bus (yet) has no tree to ask.
    if (!accessibleOf(reference)) return failed(axCannotComplete);
    switch (attribute) {
        case Attribute::focusedWindow: {
            Held<AtspiAccessible> frame = takeSearchedFrame(reference);
            if (!frame) {
                auto active = activeFrame(reference);
                if (!active.value) return active.failed() ? failed(active.code) : noValue();
                frame = std::move(*active.value);
            }
            AtspiAccessible* window = frame.get();
            return answer(nodeElement(std::move(frame), window));
        }
        case Attribute::focusedUIElement:
        case Attribute::menuBar: {
            if (attribute == Attribute::focusedUIElement) {
                if (auto kept = atspi::keptFocusIn(accessibleOf(reference), reference.timeout)) {
                    AtspiAccessible* frame = kept->frame.get();
                    noteFoundAsWindow(frame);
                    keepSearchedFrame(reference, frame);
                    return answer(nodeElement(std::move(kept->element), frame));
                }
            }
            const auto active = activeFrame(reference);
            if (!active.value) return active.failed() ? failed(active.code) : noValue();
            AtspiAccessible* frame = active.value->get();
            auto found = attribute == Attribute::focusedUIElement
                             ? focusedIn(frame, reference.timeout)
                             : atspi::menuBarIn(frame, reference.timeout);
            if (attribute == Attribute::focusedUIElement) keepSearchedFrame(reference, frame);
            if (!found.value) return found.failed() ? failed(found.code) : noValue();
            if (attribute == Attribute::focusedUIElement) atspi::noteSearchedFocus(found.value->get(), frame);
            return answer(nodeElement(std::move(*found.value), frame));
        }
        case Attribute::windows:
        case Attribute::children: {
            auto children = childrenOf(reference);
            if (children.failed()) return failed(children.code);
            return answer(std::move(*children.value));
        }
        default: return failed(axAttributeUnsupported);
    }
}

AttributeRead readNode(ElementReference& reference, Attribute attribute) {
    if (auto refused = refusal(reference)) return failed(*refused);
    switch (attribute) {
        case Attribute::role: return readRole(reference);
        case Attribute::subrole: {
            const auto role = roleOf(reference);
            if (role.failed()) return failed(role.code);
            if (*role.value == ATSPI_ROLE_PASSWORD_TEXT) return answer(std::string(subroleSecureTextField));
            return noValue();
        }
        // Toolkits set one or both of the enabled and sensitive states on a
        // control that takes input (GTK 4 sensitive alone, LibreOffice's
        // document enabled alone) and clear both on one that takes none.
        case Attribute::enabled: {
            const auto states = readStates(reference);
            if (states.failed()) return failed(states.code);
            return answer(states.value->has(ATSPI_STATE_ENABLED) || states.value->has(ATSPI_STATE_SENSITIVE));
        }
        case Attribute::focused: return readState(reference, {ATSPI_STATE_FOCUSED});
        case Attribute::minimized: return readState(reference, {ATSPI_STATE_ICONIFIED});
        case Attribute::main: return readState(reference, {ATSPI_STATE_ACTIVE});
        case Attribute::value: return readValue(reference);
        case Attribute::selectedText: return readSelectedText(reference);
        case Attribute::selectedTextRange: return readSelectedRange(reference);
        case Attribute::position:
        case Attribute::size: {
            const bool size = attribute == Attribute::size;
            const auto read = extentsOf(reference, size);
            if (read.failed()) return failed(read.code);
            const AtspiRect& rect = *read.value;
            if (size) return answer(Size{static_cast<double>(rect.width), static_cast<double>(rect.height)});
            if (!display::extentsInWindow()) return answer(Point{static_cast<double>(rect.x), static_cast<double>(rect.y)});
            // A place within a window that cannot be found is no place on the screen.
            const auto place = windowPlaceOf(reference);
            if (!place) return failed(axCannotComplete);
            return answer(Point{static_cast<double>(place->x + rect.x), static_cast<double>(place->y + rect.y)});
        }
        case Attribute::children: {
            auto children = childrenOf(reference);
            if (children.failed()) return failed(children.code);
            return answer(std::move(*children.value));
        }
        case Attribute::window: {
            if (reference.window) return answer(nodeElement(share(reference.window.get()), reference.window.get()));
            auto frame = enclosingFrame(reference);
            if (!frame.value) return frame.failed() ? failed(frame.code) : noValue();
            AtspiAccessible* window = frame.value->get();
            return answer(nodeElement(std::move(*frame.value), window));
        }
        case Attribute::windowNumber: {
            if (!foundAsWindow(reference)) {
                const auto role = roleOf(reference);
                if (role.failed()) return failed(role.code);
                if (!isFrameRole(*role.value)) return failed(axAttributeUnsupported);
            }
            const auto window = windowOfFrame(reference);
            if (!window) return noValue();
            return answer(static_cast<std::int64_t>(*window));
        }
        case Attribute::identifier: {
            atspi::ElementIdentity* kept = keptIdentity(reference);
            if (!kept || !kept->identifier) {
                auto identifier = ask("atspi_accessible_get_accessible_id", reference.timeout, [&](GError** error) {
                    return taken(atspi_accessible_get_accessible_id(reference.accessible.get(), error));
                });
                if (identifier.failed()) return failed(identifier.code);
                if (!kept) return identifier.value->empty() ? noValue() : answer(std::move(*identifier.value));
                kept->identifier = std::move(*identifier.value);
            }
            if (kept->identifier->empty()) return noValue();
            return answer(*kept->identifier);
        }
        case Attribute::menuItemCmdChar: return readAccelerator(reference, true);
        case Attribute::menuItemCmdModifiers: return readAccelerator(reference, false);
        // Text markers are a web view's notion that AT-SPI has no use for.
        default: return failed(axAttributeUnsupported);
    }
}

bool isMenuItem(ElementReference& reference) {
    const auto role = roleOf(reference);
    return role.value && isMenuItemRole(*role.value);
}

// The actions that press a control, by the names toolkits give them.
constexpr std::array<std::string_view, 3> pressNames{"click", "activate", "press"};

AXError press(ElementReference& reference) {
    AtspiAction* action = ATSPI_ACTION(reference.accessible.get());
    const auto count = ask("atspi_action_get_n_actions", reference.timeout, [&](GError** error) { return atspi_action_get_n_actions(action, error); });
    if (count.failed()) return count.code == axAttributeUnsupported ? axActionUnsupported : axCannotComplete;
    for (gint index = 0; index < *count.value; ++index) {
        const auto name = ask("atspi_action_get_action_name", reference.timeout,
                              [&](GError** error) { return taken(atspi_action_get_action_name(action, index, error)); });
        if (name.failed()) return name.code;
        // Qt names its action "Press".
        const auto isPress = [&](std::string_view press) {
            return g_ascii_strcasecmp(std::string(press).c_str(), name.value->c_str()) == 0;
        };
        if (std::none_of(pressNames.begin(), pressNames.end(), isPress)) continue;
        if (reference.window && isMenuItem(reference)) keepFocusBeforePress(reference.window.get(), reference.timeout);
        const auto done = ask("atspi_action_do_action", reference.timeout, [&](GError** error) { return atspi_action_do_action(action, index, error); });
        if (done.failed()) return done.code;
        return *done.value ? axSuccess : axCannotComplete;
    }
    return axActionUnsupported;
}

bool isFrame(ElementReference& reference) {
    if (foundAsWindow(reference)) return true;
    const auto role = roleOf(reference);
    return role.value && isFrameRole(*role.value);
}

}  // namespace

// Trust, once the bus has answered for it, is kept: asking the registry
// goes through the bus daemon, a round trip on every request. A call that
// fails makes the next request ask again (AccessibilityBus.h).
bool isProcessTrusted() {
    // A bus that has gone is seen without a round trip; libatspi's cache
    // would still answer for the desktop.
    if (!atspi::connected() || !atspi::busConnected()) return false;
    if (atspi::trustStands()) return true;
    const Held<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        failures::report(failures::Failure{"atspi_get_desktop(0)", 0, "no desktop"});
        return false;
    }
    const auto count = ask("atspi_accessible_get_child_count", atspi::defaultTimeoutSeconds, [&](GError** error) {
        return atspi_accessible_get_child_count(desktop.get(), error);
    }, atspi::noCount);
    if (!count.failed()) atspi::establishTrust();
    return !count.failed();
}

Element systemWideElement() {
    auto reference = std::make_shared<ElementReference>();
    reference->kind = Kind::desktop;
    return Element{std::move(reference)};
}

Element applicationElement(ProcessId pid) { return applicationElementFor(pid); }

AttributeRead copyAttributeValue(const Element& element, Attribute attribute) {
    if (!element.reference) return failed(axIllegalArgument);
    if (!atspi::connected()) return failed(axAPIDisabled);
    ElementReference& reference = *element.reference;
    switch (reference.kind) {
        case Kind::desktop: return readDesktop(reference, attribute);
        case Kind::application: return readApplication(reference, attribute);
        case Kind::node: return readNode(reference, attribute);
    }
    return failed(axFailure);
}

AttributeRead copyParameterizedAttributeValue(const Element& element, ParameterizedAttribute, const AttributeValue&) {
    if (!element.reference) return failed(axIllegalArgument);
    return failed(axAttributeUnsupported);
}

AXError setAttributeValue(const Element& element, Attribute attribute, bool value) {
    reads::endStretch();  // an act of the bridge: what was kept is read afresh
    if (!element.reference) return axIllegalArgument;
    if (!atspi::connected()) return axAPIDisabled;
    ElementReference& reference = *element.reference;
    if (attribute == Attribute::manualAccessibility && reference.kind == Kind::application) {
        if (auto refused = refusal(reference)) return *refused;
        // The desktop-wide switch that Chromium and Electron follow; there
        // is no per-application one.
        if (!value) return axAttributeUnsupported;
        return atspi::enableAccessibilityStatus() ? axSuccess : axCannotComplete;
    }
    if (reference.kind != Kind::node) return axAttributeUnsupported;
    if (auto refused = refusal(reference)) return *refused;
    if (attribute == Attribute::focused && value) {
        // What has the focus already is left alone: the toolkit's focusing
        // selects all of a GtkEntry's text, which would undo the caret or
        // selection the user left in it (a window brought back, say).
        const auto states = readStates(reference);
        if (states.value && states.value->has(ATSPI_STATE_FOCUSED)) return axSuccess;
        const auto done = ask("atspi_component_grab_focus", reference.timeout, [&](GError** error) {
            return atspi_component_grab_focus(ATSPI_COMPONENT(reference.accessible.get()), error);
        });
        if (done.failed()) return done.code;
        return *done.value ? axSuccess : axCannotComplete;
    }
    // Bringing a frame forward restores it from the dock as well.
    if ((attribute == Attribute::main && value) || (attribute == Attribute::minimized && !value)) {
        if (!isFrame(reference)) return axAttributeUnsupported;
        return activateWindow(reference);
    }
    return axAttributeUnsupported;
}

AXError performAction(const Element& element, Action action) {
    reads::endStretch();  // an act of the bridge: what was kept is read afresh
    if (!element.reference) return axIllegalArgument;
    if (!atspi::connected()) return axAPIDisabled;
    ElementReference& reference = *element.reference;
    if (reference.kind != Kind::node) return axActionUnsupported;
    if (auto refused = refusal(reference)) return *refused;
    switch (action) {
        case Action::press: return press(reference);
        case Action::raise: return isFrame(reference) ? activateWindow(reference) : axActionUnsupported;
    }
    return axActionUnsupported;
}

std::optional<ProcessId> elementPid(const Element& element) {
    if (!element.reference) return std::nullopt;
    ElementReference& reference = *element.reference;
    switch (reference.kind) {
        case Kind::desktop: return std::nullopt;
        case Kind::application: return reference.pid;
        case Kind::node: return processOfNode(reference);
    }
    return std::nullopt;
}

void setMessagingTimeout(const Element& element, float seconds) {
    if (element.reference) element.reference->timeout = seconds;
}

bool sameElement(const Element& first, const Element& second) {
    if (!first.reference || !second.reference) return false;
    if (first.reference == second.reference) return true;
    const ElementReference& one = *first.reference;
    const ElementReference& other = *second.reference;
    if (one.kind != other.kind) return false;
    switch (one.kind) {
        case Kind::desktop: return true;
        case Kind::application: return one.pid == other.pid;
        case Kind::node: break;
    }
    if (one.accessible.get() == other.accessible.get()) return true;
    return !one.busName.empty() && one.busName == other.busName && one.path == other.path;
}

bool sameMarker(const Marker& first, const Marker& second) {
    return first.reference && first.reference == second.reference;
}

}  // namespace bridge::platform
