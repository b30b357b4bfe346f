#include "platform/linux/FocusSearch.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/AccessibilityBus.h"
#include "platform/linux/X11.h"

namespace bridge::platform::atspi {

namespace {

// Accessibles held by us, let go of together.
struct Held {
    std::vector<AtspiAccessible*> items;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        for (AtspiAccessible* item : items) g_object_unref(item);
    }
    // Hands one item over to the caller.
    AtspiAccessible* take(std::size_t index) {
        AtspiAccessible* item = items[index];
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        return item;
    }
};

std::string busNameOf(AtspiAccessible* accessible) {
    const AtspiApplication* application = accessible ? accessible->parent.app : nullptr;
    return application && application->bus_name ? application->bus_name : "";
}

// Bus name → whether that application implements Collection. A bus name is
// never handed out twice, so an entry never goes stale.
std::unordered_map<std::string, bool>& collectionByApplication() {
    static std::unordered_map<std::string, bool> known;
    return known;
}

// Whether the application of `node` implements Collection, asked of `node`'s
// interfaces the first time (a toolkit gives every element of its tree the
// same interfaces of this kind). An answer that does not even name Accessible
// is a failed read and is not remembered.
bool hasCollection(AtspiAccessible* node, float timeout) {
    const std::string busName = busNameOf(node);
    auto& known = collectionByApplication();
    if (auto entry = known.find(busName); entry != known.end()) return entry->second;
    beforeCall(timeout);
    GArray* interfaces = atspi_accessible_get_interfaces(node);
    bool read = false, collection = false;
    for (guint index = 0; interfaces && index < interfaces->len; ++index) {
        const std::string_view name = g_array_index(interfaces, gchar*, index);
        if (name == "Accessible") read = true;
        if (name == "Collection") collection = true;
    }
    if (interfaces) {
        for (guint index = 0; index < interfaces->len; ++index) g_free(g_array_index(interfaces, gchar*, index));
        g_array_free(interfaces, TRUE);
    }
    if (read && !busName.empty()) known[busName] = collection;
    return collection;
}

struct States {
    AtspiStateSet* set = nullptr;
    States() = default;
    explicit States(AtspiStateSet* taken) : set(taken) {}
    States(States&& other) noexcept : set(other.set) { other.set = nullptr; }
    States(const States&) = delete;
    States& operator=(const States&) = delete;
    ~States() {
        if (set) g_object_unref(set);
    }
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set, state); }
};

States statesOf(AtspiAccessible* node, float timeout) {
    beforeCall(timeout);
    return States(atspi_accessible_get_state_set(node));
}

// --- Collection

// Up to `count` matches of `states` (all of them) and `roles` (any of them)
// under `root`, in tree order; `traverse` searches all descendants, else the
// children only. Nothing with the code why when the call fails.
std::optional<std::vector<AtspiAccessible*>> collectionMatches(AtspiAccessible* root,
                                                               std::initializer_list<AtspiStateType> states,
                                                               std::initializer_list<AtspiRole> roles, bool traverse,
                                                               int count, float timeout, AXError& code) {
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
                                                   count, traverse, &error);
    g_object_unref(rule);
    if (error) {
        code = codeOf(error);
        if (matches) {
            for (guint index = 0; index < matches->len; ++index)
                g_object_unref(g_array_index(matches, AtspiAccessible*, index));
            g_array_free(matches, TRUE);
        }
        return std::nullopt;
    }
    std::vector<AtspiAccessible*> found;
    if (matches) {
        for (guint index = 0; index < matches->len; ++index)
            found.push_back(g_array_index(matches, AtspiAccessible*, index));
        g_array_free(matches, TRUE);
    }
    code = axSuccess;
    return found;
}

// --- the walk

enum class Step { descend, skip, stop };

// What a hidden element holds is hidden too: visitors do not go below an
// element that is not visible.
//
// Visits the elements under `root`, `root` first, depth first in tree order,
// within the walk's budgets; `visit` is given each element with its states and
// says whether to go below it. Answers the code of a failed read of `root`'s
// states, else axSuccess.
template <typename Visit>
AXError walk(AtspiAccessible* root, float timeout, Visit visit) {
    Held stack;
    stack.items.push_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
    const double deadline = x11::monotonicNow() + focusWalkSeconds;
    for (int examined = 0; !stack.items.empty() && examined < focusWalkNodeBudget && x11::monotonicNow() < deadline;
         ++examined) {
        AtspiAccessible* node = stack.take(stack.items.size() - 1);
        States states = statesOf(node, timeout);
        if (!states.set && examined == 0) {
            g_object_unref(node);
            return axCannotComplete;
        }
        const Step step = visit(node, std::move(states));
        if (step == Step::stop) {
            g_object_unref(node);
            break;
        }
        if (step == Step::descend) {
            beforeCall(timeout);
            GError* error = nullptr;
            const gint count = atspi_accessible_get_child_count(node, &error);
            if (error) g_error_free(error);
            std::vector<AtspiAccessible*> children;
            for (gint index = 0; index < count; ++index) {
                beforeCall(timeout);
                error = nullptr;
                AtspiAccessible* child = atspi_accessible_get_child_at_index(node, index, &error);
                if (error) g_error_free(error);
                if (child) children.push_back(child);
            }
            // The first child on top, so that the walk keeps the tree's order.
            stack.items.insert(stack.items.end(), children.rbegin(), children.rend());
        }
        g_object_unref(node);
    }
    return axSuccess;
}

// --- which focused element

struct Candidate {
    AtspiAccessible* node = nullptr;  // borrowed from its holder
    States states;
};

bool hasText(AtspiAccessible* node, float timeout) {
    beforeCall(timeout);
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return false;
    g_object_unref(text);
    return true;
}

// Text before no text, editable text before read-only text, a visible element
// before a hidden one.
int rank(const Candidate& candidate, float timeout) {
    if (hasText(candidate.node, timeout)) return candidate.states.has(ATSPI_STATE_EDITABLE) ? 3 : 2;
    return candidate.states.has(ATSPI_STATE_VISIBLE) ? 1 : 0;
}

// The index of the candidate the user types in: the best ranked, and of equals
// the last in tree order (a focused element's focused descendant follows it).
std::size_t chosen(const std::vector<Candidate>& candidates, float timeout) {
    std::size_t best = 0;
    int bestRank = -1;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const int own = rank(candidates[index], timeout);
        if (own >= bestRank) {
            best = index;
            bestRank = own;
        }
    }
    return best;
}

AtspiAccessible* focusedByCollection(AtspiAccessible* frame, float timeout, AXError& code) {
    auto matches = collectionMatches(frame, {ATSPI_STATE_FOCUSED}, {}, true, focusCandidateLimit, timeout, code);
    if (!matches) return nullptr;
    Held held;
    held.items = std::move(*matches);
    if (held.items.empty()) return nullptr;
    // One focused element is the answer; only several are weighed.
    if (held.items.size() == 1) return held.take(0);
    std::vector<Candidate> candidates;
    for (AtspiAccessible* node : held.items) candidates.push_back(Candidate{node, statesOf(node, timeout)});
    return held.take(chosen(candidates, timeout));
}

AtspiAccessible* focusedByWalk(AtspiAccessible* frame, float timeout, AXError& code) {
    Held held;
    std::vector<Candidate> candidates;
    code = walk(frame, timeout, [&](AtspiAccessible* node, States states) {
        const bool visible = states.has(ATSPI_STATE_VISIBLE);
        if (states.has(ATSPI_STATE_FOCUSED)) {
            held.items.push_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
            candidates.push_back(Candidate{node, std::move(states)});
            if (static_cast<int>(candidates.size()) >= focusCandidateLimit) return Step::stop;
        }
        return visible ? Step::descend : Step::skip;
    });
    if (code != axSuccess || candidates.empty()) return nullptr;
    return static_cast<AtspiAccessible*>(g_object_ref(candidates[chosen(candidates, timeout)].node));
}

}  // namespace

AtspiAccessible* activeFrame(AtspiAccessible* root, float timeout, AXError& code) {
    if (hasCollection(root, timeout)) {
        auto matches = collectionMatches(root, {ATSPI_STATE_ACTIVE}, {}, false, 1, timeout, code);
        if (!matches || matches->empty()) return nullptr;
        Held held;
        held.items = std::move(*matches);
        return held.take(0);
    }
    // The application's frames are its children: each one's states are read.
    beforeCall(timeout);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(root, &error);
    if (error) {
        code = codeOf(error);
        return nullptr;
    }
    code = axSuccess;
    for (gint index = 0; index < count; ++index) {
        beforeCall(timeout);
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, index, &error);
        if (error) {
            code = codeOf(error);
            error = nullptr;
            continue;
        }
        if (!child) continue;
        if (statesOf(child, timeout).has(ATSPI_STATE_ACTIVE)) {
            code = axSuccess;
            return child;
        }
        g_object_unref(child);
    }
    return nullptr;
}

AtspiAccessible* focusedElementIn(AtspiAccessible* frame, float timeout, AXError& code) {
    if (hasCollection(frame, timeout)) return focusedByCollection(frame, timeout, code);
    return focusedByWalk(frame, timeout, code);
}

AtspiAccessible* menuBarIn(AtspiAccessible* frame, float timeout, AXError& code) {
    if (hasCollection(frame, timeout)) {
        auto matches = collectionMatches(frame, {}, {ATSPI_ROLE_MENU_BAR}, true, 1, timeout, code);
        if (!matches || matches->empty()) return nullptr;
        Held held;
        held.items = std::move(*matches);
        return held.take(0);
    }
    AtspiAccessible* found = nullptr;
    code = walk(frame, timeout, [&](AtspiAccessible* node, States states) {
        beforeCall(timeout);
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(node, &error);
        if (error) {
            g_error_free(error);
        } else if (role == ATSPI_ROLE_MENU_BAR) {
            found = static_cast<AtspiAccessible*>(g_object_ref(node));
            return Step::stop;
        }
        return states.has(ATSPI_STATE_VISIBLE) ? Step::descend : Step::skip;
    });
    return found;
}

std::optional<bool> knownToHaveCollection(const std::string& busName) {
    const auto& known = collectionByApplication();
    if (auto entry = known.find(busName); entry != known.end()) return entry->second;
    return std::nullopt;
}

}  // namespace bridge::platform::atspi
