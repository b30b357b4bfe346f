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
#include "platform/linux/atspi/AccessibilityBus.h"

namespace bridge::platform {

namespace {

enum class Kind { desktop, application, node };

}  // namespace

struct ElementReference {
    Kind kind = Kind::node;
    ProcessId pid = 0;                     // the owning process; a node's is 0 until known
    AtspiAccessible* accessible = nullptr;  // held; an application's is found on first use
    AtspiAccessible* window = nullptr;      // held: the frame the element was found in, when known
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
    // The frame an application's focus search ran in (held), handed to the
    // focused-window read that follows it at once (one frame search for both).
    std::optional<std::pair<double, AtspiAccessible*>> searchedFrame;

    ElementReference() = default;
    ElementReference(const ElementReference&) = delete;
    ElementReference& operator=(const ElementReference&) = delete;
    ~ElementReference() {
        if (accessible) g_object_unref(accessible);
        if (window) g_object_unref(window);
        if (searchedFrame) g_object_unref(searchedFrame->second);
    }
};

struct MarkerReference {};

namespace {

using atspi::beforeCall;
using atspi::codeOf;

// How soon a read must follow the one that hands it its answer (a position's
// extents to the size, a focus search's frame to the focused window): later
// than that, it asks the application again.
constexpr double handedOverSeconds = 0.05;
constexpr int parentChainLimit = 64;

AttributeRead failed(AXError code) { return AttributeRead{code, std::nullopt}; }
AttributeRead answer(AttributeValue value) { return AttributeRead{axSuccess, std::move(value)}; }
AttributeRead noValue() { return AttributeRead{axSuccess, std::nullopt}; }

// An element for `accessible` (taken over), found inside `window` (borrowed).
// Its process is taken from what the bus map already knows, so that it is
// still known after the application has quit; it costs no round trip.
Element nodeElement(AtspiAccessible* accessible, AtspiAccessible* window) {
    auto reference = std::make_shared<ElementReference>();
    reference->accessible = accessible;
    if (window) reference->window = static_cast<AtspiAccessible*>(g_object_ref(window));
    const AtspiApplication* application = accessible->parent.app;
    if (application && application->bus_name) reference->busName = application->bus_name;
    if (accessible->parent.path) reference->path = accessible->parent.path;
    if (!reference->busName.empty()) reference->pid = atspi::recordedProcessOf(reference->busName).value_or(0);
    return Element{std::move(reference)};
}

Element applicationElementFor(ProcessId pid) {
    auto reference = std::make_shared<ElementReference>();
    reference->kind = Kind::application;
    reference->pid = pid;
    return Element{std::move(reference)};
}

// The accessible behind an element; an application's is looked up on first
// use (it may join the bus after its element was made).
AtspiAccessible* accessibleOf(ElementReference& reference) {
    if (reference.kind == Kind::application && !reference.accessible) {
        reference.accessible = atspi::applicationOf(reference.pid, reference.timeout);
    }
    return reference.accessible;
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
    AXError code = axSuccess;
    AtspiStateSet* set = nullptr;
    ~States() {
        if (set) g_object_unref(set);
    }
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set, state); }
};

// A failed read answers no set at all, so an unreachable element is not
// mistaken for one without states.
void readStates(const ElementReference& reference, States& states) {
    beforeCall(reference.timeout);
    states.set = atspi_accessible_get_state_set(reference.accessible);
    if (!states.set) states.code = axCannotComplete;
}

std::optional<AtspiRole> roleOf(ElementReference& reference, AXError& code) {
    if (reference.role) return reference.role;
    beforeCall(reference.timeout);
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(reference.accessible, &error);
    if (error) {
        code = codeOf(error);
        return std::nullopt;
    }
    reference.role = role;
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
    AXError code = axSuccess;
    const std::optional<AtspiRole> role = roleOf(reference, code);
    if (!role) return failed(code);
    States states;
    const bool textual = *role == ATSPI_ROLE_TEXT || *role == ATSPI_ROLE_ENTRY || *role == ATSPI_ROLE_PARAGRAPH ||
                         *role == ATSPI_ROLE_DOCUMENT_TEXT;
    if (textual) {
        readStates(reference, states);
        if (states.code != axSuccess) return failed(states.code);
    }
    reference.roleName = std::string(roleName(*role, states));
    return answer(*reference.roleName);
}

AttributeRead readState(const ElementReference& reference, std::initializer_list<AtspiStateType> all) {
    States states;
    readStates(reference, states);
    if (states.code != axSuccess) return failed(states.code);
    return answer(std::all_of(all.begin(), all.end(), [&](AtspiStateType state) { return states.has(state); }));
}

// --- the Collection searches

// The first match of `states` (all of them) and `roles` (any of them) under
// `root`; `traverse` searches all descendants, else the children only.
// Answers a new reference, or nothing with the code why.
AtspiAccessible* firstMatch(AtspiAccessible* root, std::initializer_list<AtspiStateType> states,
                            std::initializer_list<AtspiRole> roles, bool traverse, float timeout, AXError& code) {
    GArray* stateList = g_array_new(FALSE, FALSE, sizeof(gint));
    for (AtspiStateType state : states) {
        const gint value = state;
        g_array_append_val(stateList, value);
    }
    AtspiStateSet* stateSet = atspi_state_set_new(stateList);
    g_array_free(stateList, TRUE);
    GArray* roleList = g_array_new(FALSE, FALSE, sizeof(gint));
    for (AtspiRole role : roles) {
        const gint value = role;
        g_array_append_val(roleList, value);
    }
    AtspiMatchRule* rule = atspi_match_rule_new(stateSet, ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_ALL, roleList,
                                                roles.size() ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    g_object_unref(stateSet);
    g_array_free(roleList, TRUE);
    beforeCall(timeout);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(ATSPI_COLLECTION(root), rule, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, traverse, &error);
    g_object_unref(rule);
    if (error) {
        code = codeOf(error);
        if (matches) g_array_free(matches, TRUE);
        return nullptr;
    }
    AtspiAccessible* found = nullptr;
    if (matches && matches->len > 0) found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
    if (matches) {
        for (guint index = 0; index < matches->len; ++index) g_object_unref(g_array_index(matches, AtspiAccessible*, index));
        g_array_free(matches, TRUE);
    }
    code = axSuccess;
    return found;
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
    AtspiAccessible* focused = nullptr;  // held
};

HiddenFocus& hiddenFocus() {
    static HiddenFocus kept;
    return kept;
}

void forgetHiddenFocus() {
    HiddenFocus& kept = hiddenFocus();
    if (kept.focused) g_object_unref(kept.focused);
    kept = HiddenFocus{};
}

bool isHiddenFocusFrame(AtspiAccessible* frame) {
    const HiddenFocus& kept = hiddenFocus();
    const AtspiApplication* application = frame->parent.app;
    return kept.focused && application && application->bus_name && kept.busName == application->bus_name &&
           frame->parent.path && kept.framePath == frame->parent.path;
}

// The frame's focused element (a new reference), or nothing with the code why.
AtspiAccessible* focusedIn(AtspiAccessible* frame, float timeout, AXError& code) {
    AtspiAccessible* found = firstMatch(frame, {ATSPI_STATE_FOCUSED}, {}, true, timeout, code);
    if (!isHiddenFocusFrame(frame)) return found;
    if (found) {
        // The frame reports its focus again: what a press hid is past.
        forgetHiddenFocus();
        return found;
    }
    if (code != axSuccess) return nullptr;
    return static_cast<AtspiAccessible*>(g_object_ref(hiddenFocus().focused));
}

// Before a menu item of `frame` is pressed: its focused element is kept.
// When the frame already reports none, what was kept (a press before this
// one) is still what has the focus.
void keepFocusBeforePress(AtspiAccessible* frame, float timeout) {
    AXError code = axSuccess;
    AtspiAccessible* focused = firstMatch(frame, {ATSPI_STATE_FOCUSED}, {}, true, timeout, code);
    if (!focused) return;
    const AtspiApplication* application = frame->parent.app;
    if (!application || !application->bus_name || !frame->parent.path) {
        g_object_unref(focused);
        return;
    }
    forgetHiddenFocus();
    HiddenFocus& kept = hiddenFocus();
    kept.busName = application->bus_name;
    kept.framePath = frame->parent.path;
    kept.focused = focused;
}

// The application's frame that has the keyboard: one search of its children.
AtspiAccessible* activeFrame(ElementReference& application, AXError& code) {
    AtspiAccessible* root = accessibleOf(application);
    if (!root) {
        code = axInvalidUIElement;
        return nullptr;
    }
    return firstMatch(root, {ATSPI_STATE_ACTIVE}, {}, false, application.timeout, code);
}

// The frame the application's last focus search ran in (a new reference),
// when that search was a moment ago; it is handed over once.
AtspiAccessible* takeSearchedFrame(ElementReference& application) {
    if (!application.searchedFrame) return nullptr;
    const auto [when, frame] = *application.searchedFrame;
    application.searchedFrame.reset();
    if (systemUptime() - when < handedOverSeconds) return frame;
    g_object_unref(frame);
    return nullptr;
}

void keepSearchedFrame(ElementReference& application, AtspiAccessible* frame) {
    if (AtspiAccessible* earlier = takeSearchedFrame(application)) g_object_unref(earlier);
    auto* held = static_cast<AtspiAccessible*>(g_object_ref(frame));
    application.searchedFrame = std::make_pair(systemUptime(), held);
}

// --- children and parents

std::optional<ElementList> childrenOf(const ElementReference& reference, AXError& code) {
    beforeCall(reference.timeout);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(reference.accessible, &error);
    if (error) {
        code = codeOf(error);
        return std::nullopt;
    }
    AtspiAccessible* window = reference.window;
    ElementList children;
    for (gint index = 0; index < count; ++index) {
        beforeCall(reference.timeout);
        error = nullptr;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(reference.accessible, index, &error);
        if (error) {
            code = codeOf(error);
            return std::nullopt;
        }
        if (!child) continue;
        // A top-level child is its own window.
        children.push_back(nodeElement(child, reference.kind == Kind::application ? child : window));
    }
    return children;
}

// The frame an element sits in, up the parent chain (a round trip a step);
// only for elements that were not found through a frame search.
AtspiAccessible* enclosingFrame(const ElementReference& reference, AXError& code) {
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(reference.accessible));
    for (int step = 0; step < parentChainLimit && current; ++step) {
        beforeCall(reference.timeout);
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(current, &error);
        if (error) {
            code = codeOf(error);
            g_object_unref(current);
            return nullptr;
        }
        if (isFrameRole(role)) return current;
        beforeCall(reference.timeout);
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        g_object_unref(current);
        if (error) {
            code = codeOf(error);
            if (parent) g_object_unref(parent);
            return nullptr;
        }
        current = parent;
    }
    if (current) g_object_unref(current);
    code = axSuccess;
    return nullptr;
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

std::optional<Selection> selectionOf(const ElementReference& reference, AXError& code) {
    beforeCall(reference.timeout);
    GError* error = nullptr;
    AtspiRange* range = atspi_text_get_selection(ATSPI_TEXT(reference.accessible), 0, &error);
    if (error) {
        code = codeOf(error);
        if (range) g_boxed_free(ATSPI_TYPE_RANGE, range);
        return std::nullopt;
    }
    Selection selection;
    if (range) {
        selection.start = std::min(range->start_offset, range->end_offset);
        selection.end = std::max(range->start_offset, range->end_offset);
        g_boxed_free(ATSPI_TYPE_RANGE, range);
    }
    return selection;
}

std::optional<std::string> textOf(const ElementReference& reference, gint start, gint end, AXError& code) {
    beforeCall(reference.timeout);
    GError* error = nullptr;
    gchar* text = atspi_text_get_text(ATSPI_TEXT(reference.accessible), start, end, &error);
    if (error) {
        code = codeOf(error);
        g_free(text);
        return std::nullopt;
    }
    return taken(text);
}

// Whether the node has a Text interface at all: a toolkit asked for the text
// of a node without one answers an empty text and a selection at 0 (GTK
// complains and answers all the same), which would read as an empty field.
// libatspi keeps a node's interfaces once it has them.
bool hasText(const ElementReference& reference) {
    beforeCall(reference.timeout);
    AtspiText* text = atspi_accessible_get_text_iface(reference.accessible);
    if (!text) return false;
    g_object_unref(text);
    return true;
}

AttributeRead readValue(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    AXError code = axSuccess;
    auto text = textOf(reference, 0, -1, code);
    if (!text) return failed(code);
    return answer(std::move(*text));
}

AttributeRead readSelectedText(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    AXError code = axSuccess;
    const auto selection = selectionOf(reference, code);
    if (!selection) return failed(code);
    if (selection->start >= selection->end) return answer(std::string());
    auto text = textOf(reference, selection->start, selection->end, code);
    if (!text) return failed(code);
    return answer(std::move(*text));
}

// The selection, or the caret as an empty range when nothing is selected.
AttributeRead readSelectedRange(const ElementReference& reference) {
    if (!hasText(reference)) return failed(axAttributeUnsupported);
    AXError code = axSuccess;
    auto selection = selectionOf(reference, code);
    if (!selection) return failed(code);
    if (selection->start >= selection->end) {
        beforeCall(reference.timeout);
        GError* error = nullptr;
        const gint caret = atspi_text_get_caret_offset(ATSPI_TEXT(reference.accessible), &error);
        if (error) return failed(codeOf(error));
        if (caret < 0) return noValue();
        *selection = Selection{caret, caret};
    }
    auto before = textOf(reference, 0, selection->end, code);
    if (!before) return failed(code);
    const std::int64_t location = utf16Units(*before, selection->start);
    const std::int64_t end = utf16Units(*before, selection->end);
    return answer(Range{location, end - location});
}

// --- geometry

std::optional<AtspiRect> extentsOf(ElementReference& reference, bool forSize, AXError& code) {
    if (forSize && reference.extents && systemUptime() - reference.extents->first < handedOverSeconds) {
        const AtspiRect kept = reference.extents->second;
        reference.extents.reset();
        return kept;
    }
    reference.extents.reset();
    beforeCall(reference.timeout);
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(ATSPI_COMPONENT(reference.accessible), ATSPI_COORD_TYPE_SCREEN, &error);
    if (error) {
        code = codeOf(error);
        if (rect) g_boxed_free(ATSPI_TYPE_RECT, rect);
        return std::nullopt;
    }
    if (!rect) {
        code = axNoValue;
        return std::nullopt;
    }
    const AtspiRect copy = *rect;
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    if (!forSize) reference.extents = std::make_pair(systemUptime(), copy);
    return copy;
}

// --- menu items: the accelerator of a key binding

// GTK writes "mnemonic;menu path;accelerator", e.g. "c;<Alt>e:c;<Primary>c".
struct Accelerator {
    std::string key;
    std::int64_t modifiers = 0;  // the contract's: 1 Shift, 2 Option (Alt), 4 Control, 8 no Command
};

std::optional<Accelerator> acceleratorOf(std::string_view binding) {
    std::string_view accelerator = binding;
    const std::size_t last = binding.rfind(';');
    if (last != std::string_view::npos) accelerator = binding.substr(last + 1);
    if (accelerator.empty()) return std::nullopt;
    Accelerator parsed;
    bool control = false;
    while (!accelerator.empty() && accelerator.front() == '<') {
        const std::size_t close = accelerator.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view modifier = accelerator.substr(1, close - 1);
        if (modifier == "Control" || modifier == "Ctrl" || modifier == "Primary") control = true;
        else if (modifier == "Shift") parsed.modifiers |= 1;
        else if (modifier == "Alt" || modifier == "Mod1" || modifier == "Meta") parsed.modifiers |= 2;
        accelerator.remove_prefix(close + 1);
    }
    if (accelerator.empty()) return std::nullopt;
    // Control is the Command of X applications: alone it is no modifier.
    if (!control) parsed.modifiers |= 8;
    parsed.key = std::string(accelerator);
    if (parsed.key.size() == 1) parsed.key[0] = static_cast<char>(g_ascii_toupper(parsed.key[0]));
    return parsed;
}

bool isMenuItemRole(AtspiRole role) {
    return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

// Only menu items are asked: the role is known on our side, and a toolkit
// complains of every other element asked for a key binding.
AttributeRead readAccelerator(ElementReference& reference, bool key) {
    AXError code = axSuccess;
    const auto role = roleOf(reference, code);
    if (!role) return failed(code);
    if (!isMenuItemRole(*role)) return failed(axAttributeUnsupported);
    beforeCall(reference.timeout);
    GError* error = nullptr;
    gchar* binding = atspi_action_get_key_binding(ATSPI_ACTION(reference.accessible), 0, &error);
    if (error) {
        g_free(binding);
        return failed(codeOf(error));
    }
    const auto accelerator = acceleratorOf(taken(binding));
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
    AXError code = axSuccess;
    const auto extents = extentsOf(reference, false, code);
    // GTK places a window it does not draw (a minimised one) nowhere.
    if (!extents || extents->x == G_MININT || extents->y == G_MININT) return std::nullopt;
    std::optional<display::WindowId> nearest;
    long nearestDistance = 0;
    bool tied = false;
    for (display::WindowId window : windows) {
        const auto shown = display::windowFrame(window);
        if (!shown) continue;
        const long distance = std::labs(long{shown->x} - extents->x) + std::labs(long{shown->y} - extents->y) +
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
    beforeCall(reference.timeout);
    GError* error = nullptr;
    const std::string name = taken(atspi_accessible_get_name(reference.accessible, &error));
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::vector<display::WindowId> titled;
    for (display::WindowId window : own) {
        if (display::windowTitle(window) == name) titled.push_back(window);
    }
    if (titled.empty()) return std::nullopt;
    if (titled.size() == 1) return titled.front();
    return windowAtFrame(reference, titled);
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
    AXError code = axSuccess;
    switch (attribute) {
        case Attribute::focusedWindow: {
            AtspiAccessible* frame = takeSearchedFrame(reference);
            if (!frame) frame = activeFrame(reference, code);
            if (!frame) return code == axSuccess ? noValue() : failed(code);
            return answer(nodeElement(frame, frame));
        }
        case Attribute::focusedUIElement:
        case Attribute::menuBar: {
            AtspiAccessible* frame = activeFrame(reference, code);
            if (!frame) return code == axSuccess ? noValue() : failed(code);
            AtspiAccessible* found =
                attribute == Attribute::focusedUIElement
                    ? focusedIn(frame, reference.timeout, code)
                    : firstMatch(frame, {}, {ATSPI_ROLE_MENU_BAR}, true, reference.timeout, code);
            Element element = found ? nodeElement(found, frame) : Element{};
            if (attribute == Attribute::focusedUIElement) keepSearchedFrame(reference, frame);
            g_object_unref(frame);
            if (!found) return code == axSuccess ? noValue() : failed(code);
            return answer(std::move(element));
        }
        case Attribute::windows:
        case Attribute::children: {
            auto children = childrenOf(reference, code);
            if (!children) return failed(code);
            return answer(std::move(*children));
        }
        default: return failed(axAttributeUnsupported);
    }
}

AttributeRead readNode(ElementReference& reference, Attribute attribute) {
    if (auto refused = refusal(reference)) return failed(*refused);
    AXError code = axSuccess;
    switch (attribute) {
        case Attribute::role: return readRole(reference);
        case Attribute::subrole: {
            const auto role = roleOf(reference, code);
            if (!role) return failed(code);
            if (*role == ATSPI_ROLE_PASSWORD_TEXT) return answer(std::string(subroleSecureTextField));
            return noValue();
        }
        case Attribute::enabled: return readState(reference, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE});
        case Attribute::focused: return readState(reference, {ATSPI_STATE_FOCUSED});
        case Attribute::minimized: return readState(reference, {ATSPI_STATE_ICONIFIED});
        case Attribute::main: return readState(reference, {ATSPI_STATE_ACTIVE});
        case Attribute::value: return readValue(reference);
        case Attribute::selectedText: return readSelectedText(reference);
        case Attribute::selectedTextRange: return readSelectedRange(reference);
        case Attribute::position:
        case Attribute::size: {
            const bool size = attribute == Attribute::size;
            const auto rect = extentsOf(reference, size, code);
            if (!rect) return failed(code);
            if (size) return answer(Size{static_cast<double>(rect->width), static_cast<double>(rect->height)});
            return answer(Point{static_cast<double>(rect->x), static_cast<double>(rect->y)});
        }
        case Attribute::children: {
            auto children = childrenOf(reference, code);
            if (!children) return failed(code);
            return answer(std::move(*children));
        }
        case Attribute::window: {
            if (reference.window) return answer(nodeElement(static_cast<AtspiAccessible*>(g_object_ref(reference.window)), reference.window));
            AtspiAccessible* frame = enclosingFrame(reference, code);
            if (!frame) return code == axSuccess ? noValue() : failed(code);
            Element window = nodeElement(frame, frame);
            return answer(std::move(window));
        }
        case Attribute::windowNumber: {
            const auto role = roleOf(reference, code);
            if (!role) return failed(code);
            if (!isFrameRole(*role)) return failed(axAttributeUnsupported);
            const auto window = windowOfFrame(reference);
            if (!window) return noValue();
            return answer(static_cast<std::int64_t>(*window));
        }
        case Attribute::identifier: {
            beforeCall(reference.timeout);
            GError* error = nullptr;
            std::string identifier = taken(atspi_accessible_get_accessible_id(reference.accessible, &error));
            if (error) return failed(codeOf(error));
            if (identifier.empty()) return noValue();
            return answer(std::move(identifier));
        }
        case Attribute::menuItemCmdChar: return readAccelerator(reference, true);
        case Attribute::menuItemCmdModifiers: return readAccelerator(reference, false);
        // Text markers are a web view's notion that AT-SPI has no use for.
        default: return failed(axAttributeUnsupported);
    }
}

bool isMenuItem(ElementReference& reference) {
    AXError code = axSuccess;
    const auto role = roleOf(reference, code);
    return role && isMenuItemRole(*role);
}

// The actions that press a control, by the names toolkits give them.
constexpr std::array<std::string_view, 3> pressNames{"click", "activate", "press"};

AXError press(ElementReference& reference) {
    AtspiAction* action = ATSPI_ACTION(reference.accessible);
    beforeCall(reference.timeout);
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action, &error);
    if (error) return codeOf(error) == axAttributeUnsupported ? axActionUnsupported : axCannotComplete;
    for (gint index = 0; index < count; ++index) {
        beforeCall(reference.timeout);
        const std::string name = taken(atspi_action_get_action_name(action, index, &error));
        if (error) return codeOf(error);
        if (std::find(pressNames.begin(), pressNames.end(), name) == pressNames.end()) continue;
        if (reference.window && isMenuItem(reference)) keepFocusBeforePress(reference.window, reference.timeout);
        beforeCall(reference.timeout);
        const gboolean done = atspi_action_do_action(action, index, &error);
        if (error) return codeOf(error);
        return done ? axSuccess : axCannotComplete;
    }
    return axActionUnsupported;
}

bool isFrame(ElementReference& reference) {
    AXError code = axSuccess;
    const auto role = roleOf(reference, code);
    return role && isFrameRole(*role);
}

}  // namespace

bool isProcessTrusted() {
    if (!atspi::connected()) return false;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    beforeCall(atspi::defaultTimeoutSeconds);
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    if (!error) return true;
    g_error_free(error);
    return false;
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
        States states;
        readStates(reference, states);
        if (states.has(ATSPI_STATE_FOCUSED)) return axSuccess;
        beforeCall(reference.timeout);
        GError* error = nullptr;
        const gboolean done = atspi_component_grab_focus(ATSPI_COMPONENT(reference.accessible), &error);
        if (error) return codeOf(error);
        return done ? axSuccess : axCannotComplete;
    }
    // Bringing a frame forward restores it from the dock as well.
    if ((attribute == Attribute::main && value) || (attribute == Attribute::minimized && !value)) {
        if (!isFrame(reference)) return axAttributeUnsupported;
        return activateWindow(reference);
    }
    return axAttributeUnsupported;
}

AXError performAction(const Element& element, Action action) {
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
    if (one.accessible == other.accessible) return true;
    return !one.busName.empty() && one.busName == other.busName && one.path == other.path;
}

bool sameMarker(const Marker& first, const Marker& second) {
    return first.reference && first.reference == second.reference;
}

}  // namespace bridge::platform
