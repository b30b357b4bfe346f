// The accessibility service of the simulated desktop: element handles, reads
// with their cost on the clock, sets and actions with their effects.
#include "platform/Accessibility.h"

#include <cstdlib>
#include <utility>

#include "platform/simulated/Desktop.h"
#include "platform/simulated/Internal.h"

namespace bridge::platform {

// Answers accessibility calls from the simulated desktop's table of nodes. A handle holds a node
// index, a pid and the desktop generation it was made in, and names nothing once that generation
// has passed. Attribute reads, sets and actions log themselves, then go through reachNode, which
// checks permission and liveness and moves the clock by the node's latency; after that the node is
// looked up again by index. A read takes the node's own entry first and a computed answer
// otherwise. Sets and actions return their configured code, while their effect runs at once or
// later as a scheduled happening.
ElementReference::ElementReference(sim::NodeId node, ProcessId pid, bool dangling)
    : node(node), pid(pid), dangling(dangling), generation(sim::desktopGeneration()) {
    ++sim::desktop().liveHandles;
}

ElementReference::~ElementReference() {
    // Only a handle of the current generation lowers the count. One left over from an earlier
    // desktop was counted there, so subtracting it here would make the present number too small.
    if (generation == sim::desktopGeneration()) --sim::desktop().liveHandles;
}

}  // namespace bridge::platform

namespace bridge::sim {

using platform::AttributeRead;
using platform::AttributeValue;
using platform::Element;
// The contract's name for an attribute; `Attribute` here is how a node answers one.
using Name = platform::Attribute;

// An index outside the table still gives a handle, with pid 0. It is not marked dangling, so calls
// on it end in axInvalidUIElement rather than axCannotComplete.
platform::Element makeElement(NodeId node) {
    Desktop& world = desktop();
    ProcessId pid = 0;
    if (node >= 0 && static_cast<std::size_t>(node) < world.nodes.size()) pid = world.nodes[node].pid;
    return Element{std::make_shared<platform::ElementReference>(node, pid, false)};
}

platform::Element handleTo(NodeId node) { return makeElement(node); }

// Node -1 never passes the range check in liveNode, so the pid is all this handle carries. Reads,
// sets and actions on it answer axCannotComplete, while elementPid still gives the pid.
platform::Element makeDanglingElement(ProcessId pid) {
    return Element{std::make_shared<platform::ElementReference>(-1, pid, true)};
}

// Checks the generation before the index, because an index means something only within its own
// desktop. A closed node or one of a quit application is still returned; refusal is where those
// are turned away. The pointer leads into the node table, so fetch it again after the clock has
// moved.
Node* liveNode(const Element& element) {
    const auto& reference = element.reference;
    if (!reference || reference->generation != desktopGeneration()) return nullptr;
    Desktop& world = desktop();
    if (reference->node < 0 || static_cast<std::size_t>(reference->node) >= world.nodes.size()) return nullptr;
    return &world.nodes[reference->node];
}

// Log lines are built before the handle is checked, so this must cope with any handle, including
// an empty or outdated one. A node's own label comes before the application form: an unlabelled
// root of pid 40 reads "app:40", other unlabelled nodes read like "node:7".
std::string labelOf(const Element& element) {
    const auto& reference = element.reference;
    if (!reference || reference->generation != desktopGeneration()) return "gone";
    if (reference->dangling) return "app:" + std::to_string(reference->pid);
    Node* node = liveNode(element);
    if (!node) return "gone";
    if (!node->label.empty()) return node->label;
    Application* app = application(node->pid);
    if (app && app->root == reference->node) return "app:" + std::to_string(node->pid);
    return "node:" + std::to_string(reference->node);
}

namespace {

bool isDangling(const Element& element) {
    return element.reference && element.reference->generation == desktopGeneration() && element.reference->dangling;
}

// Where a call on a handle ends before the node is asked: no permission, a
// handle that names nothing, an application that is gone.
std::optional<AXError> refusal(const Element& element) {
    // Permission comes first, so without it even an empty handle answers axAPIDisabled.
    if (!desktop().trusted) return platform::axAPIDisabled;
    if (!element.reference || element.reference->generation != desktopGeneration()) return platform::axInvalidUIElement;
    // Must stand before the liveNode lookup: a dangling handle has no node and would otherwise be
    // answered as invalid.
    if (isDangling(element)) return platform::axCannotComplete;
    Node* node = liveNode(element);
    if (!node || node->closed) return platform::axInvalidUIElement;
    // A node with pid 0 belongs to no application, so there is none whose end could invalidate it.
    if (node->pid != 0) {
        Application* app = application(node->pid);
        if (!app || app->quit) return platform::axInvalidUIElement;
    }
    return std::nullopt;
}

// The node answers after its latency; a node slower than the handle's timeout
// makes the caller give up once the timeout has passed.
bool answersInTime(const Element& element) {
    // Needs a handle that refusal has just accepted, since the result of liveNode is used without
    // a null check. Both durations are put on the clock's grid before they are compared, and a tie
    // counts as in time. With a timeout of 1 second, a latency of 1.5 moves the clock by 1 and
    // fails; a latency of 1 moves it by 1 and succeeds.
    double latency = onClockGrid(liveNode(element)->latency);
    double timeout = onClockGrid(element.reference->timeout);
    if (latency > timeout) {
        advance(timeout);
        return false;
    }
    advance(latency);
    return true;
}

// The call's refusal, or nothing once the node has answered in time. The
// node may have changed meanwhile; callers look it up again afterwards.
std::optional<AXError> reachNode(const Element& element) {
    // A call refused here costs no time on the clock.
    if (auto refused = refusal(element)) return refused;
    if (!answersInTime(element)) return platform::axCannotComplete;
    if (auto refused = refusal(element)) return refused;  // a happening during the wait may have ended it
    return std::nullopt;
}

// Turns stored values into what callers may hold. Node ids become new handles, in their stored
// order, and each of them counts in liveHandles until it is released. Marker ids are wrapped in a
// new reference, so two reads of one marker compare equal through sameMarker by id and not by
// pointer.
AttributeValue handOut(const Value& value) {
    return std::visit(
        [](const auto& held) -> AttributeValue {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, NodeRef>) {
                return makeElement(held.node);
            } else if constexpr (std::is_same_v<Held, NodeList>) {
                platform::ElementList list;
                for (NodeId node : held.nodes) list.push_back(makeElement(node));
                return list;
            } else if constexpr (std::is_same_v<Held, MarkerValue>) {
                return platform::Marker{std::make_shared<const platform::MarkerReference>(platform::MarkerReference{held.id})};
            } else {
                return held;
            }
        },
        value);
}

// Code and value are carried over independently, so an entry may pair an error code with a value,
// or success with none.
AttributeRead answer(const Attribute& attribute) {
    AttributeRead read;
    read.code = attribute.code;
    if (attribute.value) read.value = handOut(*attribute.value);
    return read;
}

AttributeRead success(Value value) {
    return answer(Attribute{platform::axSuccess, std::move(value)});
}

AttributeRead noValue() {
    return AttributeRead{platform::axNoValue, std::nullopt};
}

// An absent node gives axNoValue: the attribute is known but empty at the moment. The helpers
// below return nullopt for something else, namely that the attribute is not theirs and the caller
// should go on looking.
AttributeRead optionalNode(std::optional<NodeId> node) {
    if (!node) return noValue();
    return success(NodeRef{*node});
}

// Starts at the parent, so a window is given the window around it and never itself by way of its
// own id, unless the parents form a loop.
std::optional<NodeId> nearestWindowAbove(const Node& node) {
    Desktop& world = desktop();
    std::optional<NodeId> above = node.parent;
    // The step limit ends the walk when parent links form a loop. With 3 nodes at most 4 links are
    // followed, enough to reach the top of any proper tree.
    for (std::size_t steps = 0; above && steps <= world.nodes.size(); ++steps) {
        if (*above < 0 || static_cast<std::size_t>(*above) >= world.nodes.size()) return std::nullopt;
        const Node& candidate = world.nodes[*above];
        if (candidate.isWindow) return above;
        above = candidate.parent;
    }
    return std::nullopt;
}

// The root of the accessibility-focused application, or a dangling
// application element when that pid has no application at all.
AttributeRead focusedApplication() {
    Desktop& world = desktop();
    if (!world.accessibilityFocused) return noValue();
    Application* app = application(*world.accessibilityFocused);
    if (!app) {
        AttributeRead read;
        read.code = platform::axSuccess;
        read.value = makeDanglingElement(*world.accessibilityFocused);
        return read;
    }
    return success(NodeRef{app->root});
}

std::optional<AttributeRead> systemWideAttribute(Name attribute) {
    Desktop& world = desktop();
    if (attribute == Name::focusedApplication) return focusedApplication();
    if (attribute == Name::focusedUIElement) {
        if (!world.accessibilityFocused) return noValue();
        Application* app = application(*world.accessibilityFocused);
        // A hidden tree looks the same to the caller as having no focused element.
        if (!app || app->treeHidden) return noValue();
        return optionalNode(app->focusedElement);
    }
    return std::nullopt;
}

// While the tree is hidden, focus and windows answer axNoValue, but the menu bar stays readable.
// Names not handled here fall through to the attributes common to all nodes.
std::optional<AttributeRead> applicationAttribute(Application& app, Name attribute) {
    if (attribute == Name::focusedUIElement) return app.treeHidden ? noValue() : optionalNode(app.focusedElement);
    if (attribute == Name::focusedWindow) return app.treeHidden ? noValue() : optionalNode(app.focusedWindow);
    if (attribute == Name::windows) return app.treeHidden ? noValue() : success(NodeList{app.windows});
    if (attribute == Name::menuBar) return optionalNode(app.menuBar);
    return std::nullopt;
}

std::optional<AttributeRead> windowAttribute(NodeId id, const Node& node, Name attribute) {
    if (attribute == Name::minimized) return success(node.minimized);
    // Being main is derived from the application's focusedWindow, so at most one window per
    // application answers true and no flag has to be kept in step.
    if (attribute == Name::main) {
        Application* app = application(node.pid);
        return success(app && app->focusedWindow == id);
    }
    return std::nullopt;
}

// What the world keeps itself for a node that has no entry of that name.
AttributeRead computedAttribute(NodeId id, Name attribute) {
    Desktop& world = desktop();
    const Node& node = world.nodes[id];
    // The system-wide element stops here with its own two attributes and never reaches the common
    // ones, so asking it for children is unsupported.
    if (id == world.systemWide) {
        if (auto read = systemWideAttribute(attribute)) return *read;
        return AttributeRead{platform::axAttributeUnsupported, std::nullopt};
    }
    Application* app = application(node.pid);
    // The order runs from the special to the common: application root first, then window, then any
    // node. A root that is also a window can thus answer both sets of names.
    if (app && app->root == id) {
        if (auto read = applicationAttribute(*app, attribute)) return *read;
    }
    if (node.isWindow) {
        if (auto read = windowAttribute(id, node, attribute)) return *read;
    }
    if (attribute == Name::children) return success(NodeList{node.children});
    if (attribute == Name::window) return optionalNode(nearestWindowAbove(node));
    if (attribute == Name::focused) return success(app && app->focusedElement == id);
    return AttributeRead{platform::axAttributeUnsupported, std::nullopt};
}

// Applies what a set does to the world; runs at once or as a happening.
// The node a delayed effect was made for, while the desktop it was made in is
// still the current one.
Node* nodeOfDesktop(NodeId id, std::uint64_t madeIn) {
    // The generation is compared first because the same index can name a different node in a later
    // desktop. An effect that outlives its desktop is dropped silently.
    if (madeIn != desktopGeneration()) return nullptr;
    Desktop& world = desktop();
    if (id < 0 || static_cast<std::size_t>(id) >= world.nodes.size()) return nullptr;
    return &world.nodes[id];
}

// Takes an id and looks the node up when it runs, as the desktop may have changed during the
// delay. Each effect decides what false means: focus and makeMain ignore it, store and minimize
// record it.
void applySet(NodeId id, std::uint64_t madeIn, Name attribute, SetEffect effect, bool value) {
    Node* target = nodeOfDesktop(id, madeIn);
    if (!target) return;
    Node& node = *target;
    Application* app = application(node.pid);
    switch (effect) {
        case SetEffect::store:
            // The entry written here is found before any computed answer, so from now on reads of
            // this attribute return the stored value.
            node.attributes[attribute] = Attribute{platform::axSuccess, Value{value}};
            break;
        case SetEffect::none:
            break;
        case SetEffect::focus:
            if (value && app) app->focusedElement = id;
            break;
        case SetEffect::makeMain:
            // A minimised window cannot become main. Minimising, in turn, leaves focusedWindow as
            // it was.
            if (value && app && !node.minimized) app->focusedWindow = id;
            break;
        case SetEffect::minimize:
            node.minimized = value;
            break;
        case SetEffect::revealTree:
            // Reveals the tree whichever value was set, and nothing in this function hides it
            // again.
            if (app) app->treeHidden = false;
            break;
    }
}

void applyAction(NodeId id, std::uint64_t madeIn, ActionEffect effect) {
    Node* target = nodeOfDesktop(id, madeIn);
    if (!target) return;
    Node& node = *target;
    Application* app = application(node.pid);
    switch (effect) {
        case ActionEffect::none:
            break;
        case ActionEffect::raise:
            if (app && !node.minimized) app->focusedWindow = id;
            break;
        case ActionEffect::copy:
            if (app && app->copyItems)
                replaceClipboardWithItems(*app->copyItems);
            else if (app && app->copyText)
                replaceClipboardWithText(*app->copyText);
            else
                break;
            desktop().clipboardOwner = app->pid;
            if (app->diesAfterCopy) {
                const ProcessId pid = app->pid;
                schedule(*app->diesAfterCopy, "dies with the clipboard", [pid] {
                    Desktop& world = desktop();
                    if (world.clipboardOwner == pid) {
                        world.clipboard.clear();
                        countClipboardChange();
                    }
                    if (Application* gone = application(pid)) gone->quit = true;
                });
            }
            break;
    }
}

// Runs an effect now, or after its delay on the clock.
void afterDelay(double delay, std::string label, std::function<void()> effect) {
    // A delay of zero or less runs the effect before the calling set or action returns, so its
    // result is visible to the very next read.
    if (delay > 0) {
        schedule(delay, std::move(label), std::move(effect));
    } else {
        effect();
    }
}

}  // namespace

}  // namespace bridge::sim

namespace bridge::platform {

bool isProcessTrusted() {
    sim::logCall("trusted");
    return sim::desktop().trusted;
}

Element systemWideElement() {
    sim::logCall("systemWide");
    return sim::makeElement(sim::desktop().systemWide);
}

Element applicationElement(ProcessId pid) {
    sim::logCall([&] { return "application " + std::to_string(pid); });
    // Always hands out an element, even for a pid that is not running; the failure shows only when
    // that element is used.
    sim::Application* app = sim::application(pid);
    if (!app || app->quit) return sim::makeDanglingElement(pid);
    return sim::makeElement(app->root);
}

AttributeRead copyAttributeValue(const Element& element, Attribute attribute) {
    sim::logCall([&] { return "read " + sim::labelOf(element) + " " + std::string(attributeName(attribute)); });
    if (auto refused = sim::reachNode(element)) return AttributeRead{*refused, std::nullopt};
    // The id is read again after the wait, and the node is fetched from the current table rather
    // than through a pointer kept from before it.
    sim::NodeId id = element.reference->node;
    const auto& attributes = sim::desktop().nodes[id].attributes;
    auto entry = attributes.find(attribute);
    // The node's own entry wins even when it holds an error code, which lets a node fail an
    // attribute that would otherwise be computed.
    if (entry != attributes.end()) return sim::answer(entry->second);
    return sim::computedAttribute(id, attribute);
}

AttributeRead copyParameterizedAttributeValue(const Element& element, ParameterizedAttribute attribute,
                                              const AttributeValue& parameter) {
    sim::logCall([&] {
        return "readParam " + sim::labelOf(element) + " " + std::string(parameterizedAttributeName(attribute));
    });
    if (auto refused = sim::reachNode(element)) return AttributeRead{*refused, std::nullopt};
    const sim::Node& node = sim::desktop().nodes[element.reference->node];
    // The list has one parameterized attribute, the one a node's
    // `attributedStringForMarker` answers.
    if (!node.attributedStringForMarker) return AttributeRead{axAttributeUnsupported, std::nullopt};
    // Support is checked before the parameter, so a node without this attribute answers
    // unsupported even for a wrong parameter type. The marker's id is not looked at: any marker
    // gets the same answer.
    if (!std::holds_alternative<Marker>(parameter)) return AttributeRead{axIllegalArgument, std::nullopt};
    return sim::answer(*node.attributedStringForMarker);
}

AXError setAttributeValue(const Element& element, Attribute attribute, bool value) {
    std::string name(attributeName(attribute));
    sim::logCall([&] { return "set " + sim::labelOf(element) + " " + name + (value ? " true" : " false"); });
    if (auto refused = sim::reachNode(element)) return *refused;
    sim::NodeId id = element.reference->node;
    const sim::Node& node = sim::desktop().nodes[id];
    auto entry = node.settable.find(attribute);
    if (entry == node.settable.end()) return axAttributeUnsupported;
    // Copied out of the node, because the effect may run long after this call and must not depend
    // on the map entry still being there.
    sim::Settable settable = entry->second;
    std::uint64_t madeIn = sim::desktopGeneration();
    sim::afterDelay(settable.delay, "set " + node.label + " " + name, [id, madeIn, attribute, settable, value] {
        sim::applySet(id, madeIn, attribute, settable.effect, value);
    });
    // The code does not wait for the effect or depend on it. With a delay of 0.2 and axSuccess,
    // the caller sees success now and the change 0.2 seconds later; an error code can likewise go
    // with an effect that still happens.
    return settable.code;
}

AXError performAction(const Element& element, Action action) {
    std::string name(actionName(action));
    sim::logCall([&] { return "action " + sim::labelOf(element) + " " + name; });
    if (auto refused = sim::reachNode(element)) return *refused;
    sim::NodeId id = element.reference->node;
    const sim::Node& node = sim::desktop().nodes[id];
    auto entry = node.actions.find(action);
    if (entry == node.actions.end()) return axActionUnsupported;
    // Works as in setAttributeValue: the action is copied and the generation noted, so a delayed
    // effect can tell whether its desktop is still there.
    sim::Action performed = entry->second;
    std::uint64_t madeIn = sim::desktopGeneration();
    sim::afterDelay(performed.delay, "action " + node.label + " " + name,
                    [id, madeIn, performed] { sim::applyAction(id, madeIn, performed.effect); });
    return performed.code;
}

std::optional<ProcessId> elementPid(const Element& element) {
    sim::logCall([&] { return "pid " + sim::labelOf(element); });
    // Does not go through reachNode, so it takes no time on the clock, needs no permission and
    // still answers for a closed node.
    if (!element.reference || element.reference->generation != sim::desktopGeneration()) return std::nullopt;
    if (sim::isDangling(element)) return element.reference->pid;
    sim::Node* node = sim::liveNode(element);
    if (!node || node->pidFails) return std::nullopt;
    return node->pid;
}

void setMessagingTimeout(const Element& element, float seconds) {
    sim::logCall([&] { return "timeout " + sim::labelOf(element) + " " + sim::formatSeconds(seconds); });
    // The timeout sits in the shared reference: copies of this element see it, but another handle
    // to the same node keeps its own. Zero or a negative number brings back the default.
    if (!element.reference) return;
    // The timeout is a float; read it as the decimal it was written as.
    element.reference->timeout = seconds > 0 ? std::strtod(sim::formatSeconds(seconds).c_str(), nullptr)
                                             : sim::defaultMessagingTimeout;
}

bool sameElement(const Element& first, const Element& second) {
    // Also makes two empty elements equal, and an outdated handle equal to itself.
    if (first.reference == second.reference) return true;
    if (!first.reference || !second.reference) return false;
    std::uint64_t current = sim::desktopGeneration();
    if (first.reference->generation != current || second.reference->generation != current) return false;
    // Dangling handles are compared by pid because they all hold node -1; comparing nodes would
    // make those of pids 12 and 34 the same element.
    if (first.reference->dangling || second.reference->dangling)
        return first.reference->dangling && second.reference->dangling && first.reference->pid == second.reference->pid;
    return first.reference->node == second.reference->node;
}

bool sameMarker(const Marker& first, const Marker& second) {
    if (first.reference == second.reference) return true;
    if (!first.reference || !second.reference) return false;
    return first.reference->id == second.reference->id;
}

}  // namespace bridge::platform
