// The scenario's elements: applications, their windows and element trees,
// the desktop-wide element, and the attributes, sets and actions of each.
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "accessibility/Electron.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioLoading.h"
#include "scenario/ScenarioText.h"

namespace bridge::sim::scenario {

namespace {

// How long an application with a hidden tree takes to show it once told
// that an assistive client is present.
constexpr double treeRevealDelay = 0.2;

// Attribute values.

// A plain JSON value as a successful read of it; null as a successful read
// with no value. Nothing for the other forms.
std::optional<Attribute> plainAttribute(const Json& value) {
    // The value stays empty while the code is success, so a null attribute is still stored on the
    // node. An attribute missing from the scenario is never passed to this function.
    if (value.is_null()) return Attribute{platform::axSuccess, std::nullopt};
    if (value.is_string()) return Attribute{platform::axSuccess, Value{value.get<std::string>()}};
    if (value.is_boolean()) return Attribute{platform::axSuccess, Value{value.get<bool>()}};
    // The JSON parser stores numbers without a minus sign as unsigned, and is_number_integer is
    // true for both kinds. The second test therefore leaves this branch to signed values such as
    // -5, while 5 goes to the next one.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return Attribute{platform::axSuccess, Value{value.get<std::int64_t>()}};
    // The limit is checked before the cast because a larger unsigned value would not survive it.
    // 9223372036854775807 is accepted; 9223372036854775808 matches no branch and ends as nothing,
    // which readAttribute turns into a message about 64 bits.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return Attribute{platform::axSuccess, Value{static_cast<std::int64_t>(value.get<std::uint64_t>())}};
    // A number written as 2.0 stays a real here and is not turned into an integer, so the way the
    // scenario writes a number decides the type that is read back.
    if (value.is_number_float()) return Attribute{platform::axSuccess, Value{value.get<double>()}};
    // Objects, arrays and unsigned integers above the signed limit end here. The caller tells
    // these cases apart, since an object may still be a valid long form.
    return std::nullopt;
}

// The typed value of an attribute object, except element references.
Problem readTypedValue(const Place& form, std::optional<Value>& out) {
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    Point point;
    Size size;
    Range range;
    Problem problem;
    // readAttribute has already refused a form with two values, so at most one branch can apply
    // and their order does not matter. With none of the keys, as in an object that holds just a
    // code, `out` stays empty and no problem is returned.
    if (has(form, "text")) {
        if (!(problem = scenario::readText(form, "text", text))) out = Value{text};
    } else if (has(form, "boolean")) {
        if (!(problem = scenario::readBoolean(form, "boolean", boolean))) out = Value{boolean};
    } else if (has(form, "integer")) {
        if (!(problem = scenario::readInteger(form, "integer", integer, smallest, largest))) out = Value{integer};
    } else if (has(form, "real")) {
        if (!(problem = scenario::readNumber(form, "real", real))) out = Value{real};
    } else if (has(form, "point")) {
        if (!(problem = scenario::readPoint(form, "point", point))) out = Value{point};
    } else if (has(form, "size")) {
        if (!(problem = scenario::readSize(form, "size", size))) out = Value{size};
    } else if (has(form, "range")) {
        if (!(problem = scenario::readRange(form, "range", range))) out = Value{range};
    } else if (has(form, "marker")) {
        // The range is that of int rather than of 64 bits because the marker is narrowed to int
        // below. A number outside it is refused instead of being cut short by the cast.
        problem = scenario::readInteger(form, "marker", integer, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max());
        if (!problem) out = Value{MarkerValue{static_cast<int>(integer)}};
    } else if (has(form, "attributed")) {
        if (!(problem = scenario::readText(form, "attributed", text))) out = Value{AttributedString{text}};
    } else if (has(form, "other")) {
        if (!(problem = scenario::readText(form, "other", text))) out = Value{OtherValue{text}};
    }
    return problem;
}

// The labels an "element" or "elements" member names, or the message.
Problem readReferencedLabels(const Place& form, std::vector<std::string>& labels) {
    // A single label is put in the same vector as a list, so both forms share the rest of the
    // path. storeWhenResolved is told separately which form it was, because a list of one and a
    // single reference yield different values.
    if (const Json* single = member(form, "element")) {
        if (!single->is_string()) return mustBe(form, "element", "the label of an element");
        labels.push_back(single->get<std::string>());
        return std::nullopt;
    }
    // The dereference relies on the caller having found "element" or "elements" in the form. An
    // empty array is accepted and yields no labels, which later becomes an empty node list.
    const Json& list = *member(form, "elements");
    if (!list.is_array()) return mustBe(form, "elements", "an array of element labels");
    for (const Json& item : list) {
        if (!item.is_string()) return mustBe(form, "elements", "an array of element labels");
        labels.push_back(item.get<std::string>());
    }
    return std::nullopt;
}

// An attribute that names elements is stored once every element exists.
void storeWhenResolved(Loading& loading, const Place& form, Attribute attribute, std::vector<std::string> labels,
                       bool list, std::function<void(Attribute)> store) {
    // This runs after the current call has returned, so the attribute, labels, path and callback
    // are copied into it. Only `loading` is held by reference and must outlive the queue. The
    // delay lets a label name an element that is described further on, or the very element that
    // carries the attribute.
    loading.references.push_back([&loading, attribute, labels, list, path = form.path, store]() -> Problem {
        NodeList nodes;
        for (const std::string& label : labels) {
            NodeId node = -1;
            // One unknown label abandons the whole attribute: `store` is not called with the nodes
            // found so far, and the message carries the path saved when the form was read.
            if (auto problem = findLabel(loading, path, label, node)) return problem;
            nodes.nodes.push_back(node);
        }
        // The captured attribute is constant inside the lambda, so the value is filled into a
        // copy. The code read from the form is kept, and a reference can thus carry an error code
        // as well.
        Attribute resolved = attribute;
        // front() needs at least one node. The single form guarantees it, as readReferencedLabels
        // adds exactly one label for "element"; a list may be empty and takes the other branch.
        // ["a"] gives a NodeList of one node, "a" gives a NodeRef.
        resolved.value = list ? Value{nodes} : Value{NodeRef{nodes.nodes.front()}};
        store(resolved);
        return std::nullopt;
    });
}

Problem readAttributes(const Place& element, NodeId node, Loading& loading) {
    const Json* attributes = member(element, "attributes");
    if (!attributes) return std::nullopt;
    Place place{*attributes, memberPath(element.path, "attributes")};
    if (auto problem = expectObject(place.object, place.path)) return problem;
    for (const auto& entry : place.object.items()) {
        // A text under "comment" is a note for the reader of the scenario. A "comment" of another
        // type is not skipped and goes through the name lookup like other keys.
        if (entry.key() == "comment" && entry.value().is_string()) continue;
        auto name = platform::attributeNamed(entry.key());
        if (!name) return fault(place.path, "unknown attribute " + inQuotes(entry.key()));
        // The callback holds the node's id and not a reference to the node, because it may be
        // called much later, after further nodes have been added to the desktop.
        auto store = [node, name = *name](Attribute attribute) { setAttribute(node, name, std::move(attribute)); };
        if (auto problem = readAttribute(place, entry.key(), loading, store)) return problem;
    }
    return std::nullopt;
}

// Sets and actions.

struct NamedSetEffect {
    std::string_view name;
    SetEffect effect;
};
// These are the names "settable" accepts for an effect. The array is used both for matching and
// for the list in the error message, so a new effect becomes available to scenarios once it has a
// row here.
constexpr NamedSetEffect setEffects[] = {
    {"store", SetEffect::store},           {"none", SetEffect::none},
    {"focus", SetEffect::focus},           {"make_main", SetEffect::makeMain},
    {"minimize", SetEffect::minimize},     {"reveal_tree", SetEffect::revealTree},
};

struct NamedActionEffect {
    std::string_view name;
    ActionEffect effect;
};
// Actions have their own list, so an effect meant for sets, such as "minimize", is refused under
// "actions", and "copy" is refused under "settable".
constexpr NamedActionEffect actionEffects[] = {
    {"none", ActionEffect::none},
    {"raise", ActionEffect::raise},
    {"copy", ActionEffect::copy},
};

// The effect a name gives, or the message listing the names.
template <typename Named, std::size_t count, typename Effect>
Problem readEffect(const Place& place, const Named (&names)[count], Effect& out) {
    const Json* value = member(place, "effect");
    // Without an "effect" key the record keeps the effect it was constructed with, and no problem
    // is reported.
    if (!value) return std::nullopt;
    if (value->is_string()) {
        for (const Named& named : names) {
            if (value->get<std::string>() == named.name) {
                out = named.effect;
                return std::nullopt;
            }
        }
    }
    // A value that is not a text and a text that matches no row both arrive here and get the same
    // message.
    return mustBe(place, "effect", "one of " + namesOf(names));
}

// The "settable" and "actions" of an element share one form: by name, a code,
// an effect from the given list and a delay. A name must be one the bridge
// uses (`named` answers nothing for others); `kind` says which list it is for.
template <typename Name, typename Record, typename Named, std::size_t count>
Problem readEffectTable(const Place& element, std::string_view key, std::optional<Name> (*named)(std::string_view),
                        std::string_view kind, const Named (&effects)[count], std::map<Name, Record>& into) {
    // An absent table leaves `into` as it is, including entries placed there earlier by
    // makeCopyItem or by a hidden tree.
    const Json* table = member(element, key);
    if (!table) return std::nullopt;
    Place place{*table, memberPath(element.path, key)};
    if (auto problem = expectObject(place.object, place.path)) return problem;
    for (const auto& entry : place.object.items()) {
        if (entry.key() == "comment" && entry.value().is_string()) continue;
        auto name = named(entry.key());
        if (!name) return fault(place.path, "unknown " + std::string(kind) + " " + inQuotes(entry.key()));
        Place form{entry.value(), memberPath(place.path, entry.key())};
        if (auto problem = expectObject(form.object, form.path)) return problem;
        if (auto problem = onlyKeys(form, {"code", "effect", "delay"})) return problem;
        // A fresh record for each entry means that a key left out takes the record's default and
        // not the value of the entry before it.
        Record result;
        if (auto problem = scenario::readCode(form, "code", result.code)) return problem;
        if (auto problem = readEffect(form, effects, result.effect)) return problem;
        if (auto problem = scenario::readSeconds(form, "delay", result.delay)) return problem;
        // Assignment replaces an earlier entry as a whole rather than merging with it. If an
        // element has "copy_item" and its "actions" give "press" just a delay, the copy effect is
        // gone unless "effect" names it again.
        into[*name] = result;
    }
    return std::nullopt;
}

Problem readSettable(const Place& element, NodeId node) {
    // The map is passed by reference into the node. This holds because reading the table adds no
    // nodes to the desktop while the reference is in use.
    return readEffectTable(element, "settable", platform::attributeNamed, "attribute", setEffects,
                           nodeAt(node).settable);
}

Problem readActions(const Place& element, NodeId node) {
    return readEffectTable(element, "actions", platform::actionNamed, "action", actionEffects, nodeAt(node).actions);
}

// What every kind of element may carry besides its shape: attributes, sets,
// actions, latency.
Problem readBehaviour(const Place& element, NodeId node, Loading& loading) {
    // Attributes given as plain values are on the node when this returns, but those that name
    // elements are still waiting in `loading.references`. Code that follows must not expect to
    // find them yet.
    if (auto problem = readAttributes(element, node, loading)) return problem;
    if (auto problem = readSettable(element, node)) return problem;
    if (auto problem = readActions(element, node)) return problem;
    if (auto problem = scenario::readSeconds(element, "latency", nodeAt(node).latency)) return problem;
    // Windows and other elements may have this key, but readApplication does not list it among its
    // own, so an application's root keeps the default.
    if (auto problem = scenario::readBoolean(element, "pid_fails", nodeAt(node).pidFails)) return problem;
    return std::nullopt;
}

// Elements.

enum class ElementKind { window, member };

// The standard Copy menu item: Command-C, enabled, and pressing it copies.
void makeCopyItem(NodeId node) {
    setValue(node, platform::Attribute::role, Value{std::string(platform::roleMenuItem)});
    setValue(node, platform::Attribute::menuItemCmdChar, Value{std::string("c")});
    // On this platform a modifier value of zero means Command with no further modifier keys, which
    // together with the character above gives Command-C.
    setValue(node, platform::Attribute::menuItemCmdModifiers, Value{std::int64_t{0}});
    setValue(node, platform::Attribute::enabled, Value{true});
    // The press action succeeds at once, with no delay. It is set before readBehaviour runs, so
    // the element's own "actions" can replace it.
    nodeAt(node).actions[platform::Action::press] = Action{platform::axSuccess, ActionEffect::copy, 0};
}

Problem readNewLabel(const Place& element, Loading& loading, std::string& label) {
    if (auto problem = scenario::required(element, "label")) return problem;
    if (auto problem = scenario::readText(element, "label", label)) return problem;
    if (label.empty()) return mustBe(element, "label", "a text that is not empty");
    // Labels share one namespace across applications, windows and elements, so the same label in
    // two applications is refused too. The label is only checked here; the caller registers it
    // once the node exists.
    auto earlier = loading.labels.find(label);
    if (earlier != loading.labels.end())
        return fault(element.path,
                     "the label " + inQuotes(label) + " is already used at " + pathOf(loading, earlier->second.step));
    return std::nullopt;
}

// What an element's own keys say of its shape; its node is made from it.
struct ElementShape {
    std::string label;
    // Empty means the key was not given, which differs from an empty text. A text field without a
    // role gets the standard text field role, while for a plain element no role is set from here.
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> identifier;
    std::optional<Rect> frame;
    std::optional<std::int64_t> number;  // windows
    std::optional<std::string> text;     // text fields
    Range selection;                     // text fields: the caret at the end unless given
    bool copyItem = false;
};

Problem readOptionalText(const Place& element, std::string_view key, std::optional<std::string>& out) {
    // `out` is left empty when the key is absent and holds "" when the text is empty. For "text"
    // this matters: an empty text still makes a text field.
    if (!has(element, key)) return std::nullopt;
    std::string text;
    if (auto problem = scenario::readText(element, key, text)) return problem;
    out = text;
    return std::nullopt;
}

Problem readShape(const Place& element, ElementKind kind, Loading& loading, ElementShape& shape) {
    if (auto problem = readNewLabel(element, loading, shape.label)) return problem;
    if (auto problem = readOptionalText(element, "role", shape.role)) return problem;
    if (auto problem = readOptionalText(element, "subrole", shape.subrole)) return problem;
    if (auto problem = readOptionalText(element, "identifier", shape.identifier)) return problem;
    // makeNode dereferences the frame of a window without a further check, so the requirement has
    // to be enforced here.
    if (kind == ElementKind::window) {
        if (auto problem = scenario::required(element, "frame")) return problem;
    }
    if (has(element, "frame")) {
        Rect frame;
        if (auto problem = scenario::readFrame(element, "frame", frame)) return problem;
        shape.frame = frame;
    }
    if (has(element, "number")) {
        std::int64_t number = 0;
        if (auto problem = scenario::readInteger(element, "number", number, std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()))
            return problem;
        shape.number = number;
    }
    if (auto problem = readOptionalText(element, "text", shape.text)) return problem;
    // The position of a selection has meaning only within a text. Without this check the key would
    // be accepted on a plain element and then ignored.
    if (has(element, "selection") && !shape.text) return fault(element.path, "\"selection\" needs a \"text\"");
    if (shape.text) {
        // The default is set before reading so that an absent key leaves it in place. Offsets
        // count UTF-16 units, not bytes or characters: a text of one letter and one emoji has
        // three units, so the caret starts at 3 with length 0.
        shape.selection = Range{static_cast<std::int64_t>(utf16(*shape.text).size()), 0};
        if (auto problem = scenario::readRange(element, "selection", shape.selection)) return problem;
        // The default caret passes this check as well, since its location equals the number of
        // units and its length is 0.
        if (auto problem = checkSelection(element, "selection", *shape.text, shape.selection)) return problem;
    }
    return scenario::readBoolean(element, "copy_item", shape.copyItem);
}

// A window, a text field (an element with a text) or a plain element. A
// shape without a frame has no position or size at all.
NodeId makeNode(const ElementShape& shape, ProcessId pid, NodeId parent, ElementKind kind) {
    // A window goes in by process id alone and `parent` is not used. Its role, subrole and
    // identifier come afterwards from applyShorthands.
    if (kind == ElementKind::window) return addWindow(pid, shape.label, *shape.frame, shape.number);
    // The presence of a text, not the role, decides that an element is a text field. An element
    // with a text field's role but no "text" becomes a plain node.
    if (shape.text) {
        NodeId field = addTextField(pid, parent, shape.label, shape.role.value_or(std::string(platform::roleTextField)),
                                    *shape.text, shape.selection, shape.frame.value_or(Rect{}));
        // addTextField takes a rectangle in any case and is given an empty one when there is no
        // frame. Removing both attributes afterwards keeps an element without a frame from
        // appearing to sit at the origin with no size.
        if (!shape.frame) {
            removeAttribute(field, platform::Attribute::position);
            removeAttribute(field, platform::Attribute::size);
        }
        return field;
    }
    NodeId node = addNode(pid, shape.label, parent);
    if (shape.frame) {
        setValue(node, platform::Attribute::position, Value{shape.frame->origin});
        setValue(node, platform::Attribute::size, Value{shape.frame->size});
    }
    return node;
}

// The shorthand keys, applied before "attributes" so that those win.
void applyShorthands(NodeId node, const ElementShape& shape) {
    // The copy item comes first because it sets a role of its own. A "role" given beside
    // "copy_item" then overwrites it on the next line.
    if (shape.copyItem) makeCopyItem(node);
    if (shape.role) setValue(node, platform::Attribute::role, Value{*shape.role});
    if (shape.subrole) setValue(node, platform::Attribute::subrole, Value{*shape.subrole});
    if (shape.identifier) setValue(node, platform::Attribute::identifier, Value{*shape.identifier});
}

// One element still to be read: where the scenario describes it and where
// its node goes.
struct PendingElement {
    // This points into the scenario value itself, which must stay alive and unchanged until the
    // tree has been read.
    const Json* json = nullptr;
    std::size_t step = 0;
    NodeId parent = -1;
    std::size_t depth = 1;             // a window or a menu bar is 1
    // The walk keeps one path text for the whole tree and cuts it back to this length before it
    // appends the next element's own part.
    std::size_t parentPathLength = 0;  // the length of its parent's path
};

// An element's own keys, not its children; `out` is its node.
Problem readElement(const Place& element, const PendingElement& pending, ProcessId pid, ElementKind kind,
                    Loading& loading, NodeId& out) {
    // The two kinds differ in a few keys: "number" and "minimized" belong to windows, while
    // "text", "selection", "copy_item" and "attributed_string_for_marker" belong to other
    // elements. readShape reads the keys of both kinds and relies on this check to refuse the
    // wrong ones.
    if (kind == ElementKind::window) {
        if (auto problem = onlyKeys(element, {"label", "role", "subrole", "identifier", "frame", "number", "minimized",
                                              "attributes", "settable", "actions", "latency", "pid_fails",
                                              "children"}))
            return problem;
    } else {
        if (auto problem = onlyKeys(element, {"label", "role", "subrole", "identifier", "frame", "text", "selection",
                                              "copy_item", "attributed_string_for_marker", "attributes", "settable",
                                              "actions", "latency", "pid_fails", "children"}))
            return problem;
    }
    ElementShape shape;
    // The shape is read and checked in full before a node is made, because the kind of node
    // depends on several keys together and the node needs its label from the start.
    if (auto problem = readShape(element, kind, loading, shape)) return problem;
    NodeId node = makeNode(shape, pid, pending.parent, kind);
    // Registering the label before the children are read lets readNewLabel catch a child that
    // repeats its parent's label. The step is kept so that the message can say where the label was
    // first used.
    loading.labels[shape.label] = LabelledElement{node, pending.step};
    applyShorthands(node, shape);
    if (auto problem = scenario::readBoolean(element, "minimized", nodeAt(node).minimized)) return problem;
    if (has(element, "attributed_string_for_marker")) {
        // This value has a field of its own on the node instead of a place among the attributes,
        // but it takes the same forms and may also be stored late if it names elements.
        auto store = [node](Attribute attribute) { nodeAt(node).attributedStringForMarker = std::move(attribute); };
        if (auto problem = readAttribute(element, "attributed_string_for_marker", loading, store)) return problem;
    }
    if (auto problem = readBehaviour(element, node, loading)) return problem;
    out = node;
    return std::nullopt;
}

// Queues an element's children, last first, so that they are read in their
// order, each before the children of the next. A tree deeper than
// elementDepthLimit is refused at its top, `treePath`.
Problem queueChildren(const Place& element, const PendingElement& parent, const std::string& treePath, NodeId node,
                      Loading& loading, std::vector<PendingElement>& pending) {
    const Json* children = member(element, "children");
    if (!children) return std::nullopt;
    if (!children->is_array()) return mustBe(element, "children", "an array of elements");
    // Leaving early for an empty array also puts it before the depth check, so an element at the
    // last permitted level may carry "children": [].
    if (children->empty()) return std::nullopt;
    // With a limit of 1000, an element at depth 999 may have children at depth 1000, but one at
    // depth 1000 may not. The check is made before the children are queued, so none of them is
    // read.
    if (parent.depth >= elementDepthLimit)
        return fault(treePath, "the element tree is deeper than " + std::to_string(elementDepthLimit) + " levels");
    // The index is unsigned, so the test comes before the decrement: for three children i takes
    // the values 2, 1, 0 and the loop then ends. The first child is on top of the stack and is
    // read next, followed by its own children and then its siblings.
    for (std::size_t i = children->size(); i-- > 0;) {
        std::size_t step = addStep(loading, parent.step, Step::Kind::child, i);
        pending.push_back(PendingElement{&(*children)[i], step, node, parent.depth + 1, element.path.size()});
    }
    return std::nullopt;
}

// A window or a menu bar and every element below it, walked with a stack of
// its own rather than by recursion, so that no depth of the scenario can
// exhaust the program's stack. `out` is the top element's node.
Problem readElementTree(const Json& json, std::size_t step, ProcessId pid, NodeId parent, ElementKind kind,
                        Loading& loading, NodeId& out) {
    const std::string treePath = pathOf(loading, step);
    std::vector<PendingElement> pending{PendingElement{&json, step, parent, 1, 0}};
    // The path of the element being read. Elements are read in document
    // order, so the path of the next one's parent is always a prefix of it.
    std::string path;
    while (!pending.empty()) {
        PendingElement next = pending.back();
        pending.pop_back();
        bool top = next.depth == 1;
        // For example, a window at "applications[0].windows[1]" has a path of 26 characters. After
        // its first child's subtree the path may end in ".children[0].children[2]"; cutting it to
        // 26 and appending ".children[1]" gives the second child's path. The top element has a
        // length of 0, so it starts from an empty text.
        path.resize(next.parentPathLength);
        path += top ? treePath : ".children[" + std::to_string(loading.steps[next.step].index) + "]";
        if (auto problem = expectObject(*next.json, path)) return problem;
        Place element{*next.json, path};
        NodeId node = -1;
        // The requested kind applies to the top element alone. Whatever lies below a window is
        // read as an ordinary element, so a nested "number" is refused.
        if (auto problem = readElement(element, next, pid, top ? kind : ElementKind::member, loading, node))
            return problem;
        if (top) out = node;
        // The children are queued after the element itself has been read because they need its
        // node as their parent.
        if (auto problem = queueChildren(element, next, treePath, node, loading, pending)) return problem;
    }
    return std::nullopt;
}

// Applications.

Problem readApplicationRecord(const Place& place, Application& application) {
    if (auto problem = scenario::required(place, "pid")) return problem;
    if (auto problem = scenario::readPid(place, "pid", application.pid)) return problem;
    if (auto problem = scenario::readTextOrNull(place, "bundle", application.bundleIdentifier)) return problem;
    if (auto problem = scenario::readTextOrNull(place, "name", application.localizedName)) return problem;
    if (auto problem = scenario::readTextOrNull(place, "bundle_location", application.bundleLocation)) return problem;
    if (auto problem = scenario::readBoolean(place, "terminated", application.terminated)) return problem;
    if (auto problem = scenario::readBoolean(place, "quit", application.quit)) return problem;
    if (auto problem = scenario::readBoolean(place, "tree_hidden", application.treeHidden)) return problem;
    if (auto problem = scenario::readTextOrNull(place, "copy_text", application.copyText)) return problem;
    if (has(place, "copy_items")) {
        // The two keys are alternatives for what a copy yields, so a scenario that gives both is
        // refused rather than one of them quietly winning.
        if (has(place, "copy_text")) return fault(place.path, "give \"copy_text\" or \"copy_items\", not both");
        // The list is created before it is filled, so an empty "copy_items" array leaves a list
        // with no items, which is different from having no list at all.
        application.copyItems.emplace();
        if (auto problem = readClipboardItems(place, "copy_items", *application.copyItems)) return problem;
    }
    if (auto problem = scenario::readSeconds(place, "activation_delay", application.activationDelay)) return problem;
    if (auto problem = scenario::readBoolean(place, "ignores_activation", application.ignoresActivation))
        return problem;
    return std::nullopt;
}

// The application's focused window and element, which must be its own.
Problem readApplicationFocus(const Place& place, ProcessId pid, const Loading& loading) {
    std::optional<NodeId> window;
    // These labels are looked up at once and not queued, which works because the application's
    // windows and menu bar have been read by now. A label from an application further down the
    // scenario is therefore reported as naming no element.
    if (auto problem = readLabel(place, "focused_window", loading, window)) return problem;
    if (window && (!nodeAt(*window).isWindow || nodeAt(*window).pid != pid))
        return fault(place.path, "\"focused_window\" must name one of this application's windows");
    std::optional<NodeId> element;
    if (auto problem = readLabel(place, "focused_element", loading, element)) return problem;
    // Any labelled node of the process is accepted here, including a window or the application's
    // own root.
    if (element && nodeAt(*element).pid != pid)
        return fault(place.path, "\"focused_element\" must name an element of this application");
    Application* app = application(pid);
    // Both fields are assigned even when the keys are absent, in which case they become empty.
    // They are set together, after both checks have passed.
    app->focusedWindow = window;
    app->focusedElement = element;
    return std::nullopt;
}

Problem readApplication(const Json& json, std::size_t index, Loading& loading) {
    // The step is added before anything is checked, since the path in every later message about
    // this application is built from it.
    std::size_t step = addStep(loading, std::nullopt, Step::Kind::application, index);
    std::string path = pathOf(loading, step);
    if (auto problem = expectObject(json, path)) return problem;
    Place place{json, path};
    if (auto problem = onlyKeys(place, {"pid", "label", "bundle", "name", "bundle_location", "electron",
                                        "terminated", "quit", "tree_hidden", "copy_text", "copy_items",
                                        "activation_delay", "ignores_activation", "attributes", "settable",
                                        "actions", "latency", "windows", "menu_bar", "focused_window",
                                        "focused_element"}))
        return problem;
    Application record;
    if (auto problem = readApplicationRecord(place, record)) return problem;
    // insert reports false when the pid is already in the set, so a second application with pid
    // 100 is refused. This has to happen before addApplication, because the code below finds the
    // application again by its pid.
    if (!loading.pids.insert(record.pid).second)
        return fault(path, "the pid " + std::to_string(record.pid) + " is already used by another application");
    bool electron = false;
    if (auto problem = scenario::readBoolean(place, "electron", electron)) return problem;
    if (electron && (!record.bundleLocation || record.bundleLocation->empty()))
        return fault(path, "\"electron\" needs a \"bundle_location\"");
    if (electron) {
        // The flag is not stored on the application. Its effect is that the marker locations
        // derived from the bundle location are added to the paths that exist on the simulated
        // desktop.
        for (std::string& location : electronMarkerLocations(*record.bundleLocation))
            desktop().existingPaths.insert(std::move(location));
    }

    std::string label;
    if (has(place, "label")) {
        // The label is checked before the application is added but registered after it, because it
        // names the root node, which does not exist until then.
        if (auto problem = readNewLabel(place, loading, label)) return problem;
    }

    ProcessId pid = addApplication(record);
    NodeId root = application(pid)->root;
    if (!label.empty()) {
        nodeAt(root).label = label;
        loading.labels[label] = LabelledElement{root, step};
    }
    // A hidden tree is given this set before readBehaviour runs, so a "settable" entry for the
    // same attribute in the scenario replaces it, along with its effect and delay.
    if (record.treeHidden)
        nodeAt(root).settable[platform::Attribute::manualAccessibility] =
            Settable{platform::axSuccess, SetEffect::revealTree, treeRevealDelay};
    if (auto problem = readBehaviour(place, root, loading)) return problem;

    if (const Json* windows = member(place, "windows")) {
        if (!windows->is_array()) return mustBe(place, "windows", "an array of windows");
        for (std::size_t i = 0; i < windows->size(); ++i) {
            NodeId window = -1;
            std::size_t windowStep = addStep(loading, step, Step::Kind::window, i);
            if (auto problem =
                    readElementTree((*windows)[i], windowStep, pid, root, ElementKind::window, loading, window))
                return problem;
        }
    }
    if (const Json* menuBar = member(place, "menu_bar")) {
        NodeId bar = -1;
        std::size_t barStep = addStep(loading, step, Step::Kind::menuBar, 0);
        // The menu bar is read as an ordinary element under the root, so it takes that set of keys
        // and needs no frame. The application records its node only after the whole tree has been
        // read without a fault.
        if (auto problem = readElementTree(*menuBar, barStep, pid, root, ElementKind::member, loading, bar))
            return problem;
        application(pid)->menuBar = bar;
    }
    // Focus comes last because its labels must already be registered when they are looked up.
    return readApplicationFocus(place, pid, loading);
}

}  // namespace

std::size_t addStep(Loading& loading, std::optional<std::size_t> parent, Step::Kind kind, std::size_t index) {
    // A step stores its parent's position and not a finished path, so deep trees do not keep a
    // long text for each element. Steps are appended and not removed here, which keeps the
    // returned position valid.
    loading.steps.push_back(Step{parent, kind, index});
    return loading.steps.size() - 1;
}

std::string pathOf(const Loading& loading, std::size_t step) {
    std::vector<const Step*> upward;
    // The parents are followed from the step up to the application, which has none, and the loop
    // below goes through them backwards. A third child of a menu bar becomes
    // "applications[0].menu_bar.children[2]".
    for (std::optional<std::size_t> at = step; at; at = loading.steps[*at].parent) upward.push_back(&loading.steps[*at]);
    std::string path;
    for (auto it = upward.rbegin(); it != upward.rend(); ++it) {
        const Step& place = **it;
        switch (place.kind) {
        case Step::Kind::application: path += "applications"; break;
        case Step::Kind::window: path += ".windows"; break;
        case Step::Kind::menuBar: path += ".menu_bar"; break;
        case Step::Kind::child: path += ".children"; break;
        }
        // An application has one menu bar, given as an object and not in an array, so its part of
        // the path has no index.
        if (place.kind != Step::Kind::menuBar) path += "[" + std::to_string(place.index) + "]";
    }
    return path;
}

Node& nodeAt(NodeId node) {
    // A node's id is its position in the desktop's list. The -1 used above for "no node yet" would
    // turn into a huge index here, so an id must be assigned before it is passed in.
    return desktop().nodes[static_cast<std::size_t>(node)];
}

// The element a label names, or the message saying that none does.
Problem findLabel(const Loading& loading, const std::string& path, const std::string& label, NodeId& out) {
    auto found = loading.labels.find(label);
    if (found == loading.labels.end()) return fault(path, "no element is labelled " + inQuotes(label));
    out = found->second.node;
    return std::nullopt;
}

// A label member that must name an element: the member is a text and the
// element exists.
Problem readLabel(const Place& place, std::string_view key, const Loading& loading, std::optional<NodeId>& out) {
    const Json* value = member(place, key);
    // An absent key is no fault and leaves `out` untouched, so callers start with an empty value
    // and test it afterwards.
    if (!value) return std::nullopt;
    if (!value->is_string()) return mustBe(place, key, "the label of an element");
    auto found = loading.labels.find(value->get<std::string>());
    if (found == loading.labels.end())
        return fault(place.path, inQuotes(key) + " names no element: " + inQuotes(value->get<std::string>()));
    out = found->second.node;
    return std::nullopt;
}

// A member naming a listed application by its pid, or null.
Problem readApplicationPid(const Place& place, std::string_view key, std::optional<ProcessId>& out) {
    if (auto problem = scenario::readPidOrNull(place, key, out)) return problem;
    // The lookup sees the applications added so far, so this must be called after they have been
    // read. A null leaves `out` empty and skips the check.
    if (out && !application(*out))
        return fault(place.path, inQuotes(key) + " names no application: " + std::to_string(*out));
    return std::nullopt;
}

// An attribute as the scenario gives it: a plain JSON value for a successful
// read of that value, null for a successful read with no value, or an object
// with a "code" and at most one typed value. `store` receives it, at once or,
// when it names elements, once they all exist.
Problem readAttribute(const Place& holder, std::string_view key, Loading& loading,
                      std::function<void(Attribute)> store) {
    // The key must be present, as the result is dereferenced without a test. Callers either take
    // it from the object they are iterating over or check for it first.
    const Json& value = *member(holder, key);
    if (auto plain = plainAttribute(value)) {
        store(*plain);
        return std::nullopt;
    }
    // Of all numbers, only an unsigned integer above the signed 64-bit limit is left by
    // plainAttribute, which is why the message can name that one cause.
    if (value.is_number()) return mustBe(holder, key, "an integer that fits in 64 bits signed");
    if (!value.is_object())
        return mustBe(holder, key, "a value, null, or an object such as {\"code\": \"no_value\"}");

    Place form{value, memberPath(holder.path, key)};
    if (auto problem = onlyKeys(form, {"code", "text", "boolean", "integer", "real", "element", "elements", "point",
                                       "size", "range", "marker", "attributed", "other"}))
        return problem;
    // "code" and "comment" are not values, so they are taken off the count. A form with "code",
    // "text" and "comment" counts 3 - 1 - 1 = 1 and passes; adding "real" makes it 2 and is
    // refused. Unknown keys were refused above, so what remains is a value key.
    if (form.object.size() - (has(form, "code") ? 1 : 0) - (has(form, "comment") ? 1 : 0) > 1)
        return fault(form.path, "give at most one value besides \"code\"");
    Attribute attribute{platform::axSuccess, std::nullopt};
    // The code is read before the branch on elements because storeWhenResolved copies the
    // attribute as it stands. A code read later would be lost for references.
    if (auto problem = scenario::readCode(form, "code", attribute.code)) return problem;
    if (has(form, "element") || has(form, "elements")) {
        std::vector<std::string> labels;
        if (auto problem = readReferencedLabels(form, labels)) return problem;
        storeWhenResolved(loading, form, attribute, std::move(labels), has(form, "elements"), std::move(store));
        return std::nullopt;
    }
    if (auto problem = readTypedValue(form, attribute.value)) return problem;
    store(attribute);
    return std::nullopt;
}

// A text field's selection must lie within its text, counted in UTF-16 units.
Problem checkSelection(const Place& element, std::string_view key, const std::string& text, Range selection) {
    auto units = static_cast<std::int64_t>(utf16(text).size());
    // The length is compared with what is left after the location, instead of adding the two,
    // because the sum of two large numbers could overflow. For a text of 5 units, location 3 with
    // length 2 passes and length 3 fails; a location of 6 fails the first test.
    if (selection.location <= units && selection.length <= units - selection.location) return std::nullopt;
    return fault(element.path, inQuotes(key) + " lies outside the text, which has " + std::to_string(units) +
                                   " UTF-16 units");
}

Problem readApplications(const Place& top, Loading& loading) {
    const Json* applications = member(top, "applications");
    if (!applications) return std::nullopt;
    if (!applications->is_array()) return mustBe(top, "applications", "an array of applications");
    for (std::size_t i = 0; i < applications->size(); ++i) {
        // Applications are read in the order of the array and the first fault ends the loop, so
        // the applications before it are already on the desktop.
        if (auto problem = readApplication((*applications)[i], i, loading)) return problem;
    }
    return std::nullopt;
}

Problem readSystemWide(const Place& top, Loading& loading) {
    const Json* systemWide = member(top, "system_wide");
    if (!systemWide) return std::nullopt;
    if (auto problem = expectObject(*systemWide, "system_wide")) return problem;
    Place place{*systemWide, "system_wide"};
    if (auto problem = onlyKeys(place, {"attributes", "latency"})) return problem;
    // The node for the desktop-wide element already exists, so it is filled in rather than
    // created. It gets no label, and its sets and actions cannot be given in the scenario.
    NodeId node = desktop().systemWide;
    if (auto problem = readAttributes(place, node, loading)) return problem;
    return scenario::readSeconds(place, "latency", nodeAt(node).latency);
}

}  // namespace bridge::sim::scenario
