#include "platform/linux/atspi/FocusSearch.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/linux/Failures.h"
#include "platform/linux/atspi/ElementReads.h"

namespace bridge::platform::atspi {

namespace {

using Found = Outcome<Held<AtspiAccessible>>;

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
        gchar* name = g_array_index(interfaces, gchar*, index);
        if (std::string_view(name) == "Accessible") read = true;
        if (std::string_view(name) == "Collection") collection = true;
        g_free(name);
    }
    if (interfaces) g_array_free(interfaces, TRUE);
    if (!read) failures::report(failures::Failure{"atspi_accessible_get_interfaces", 0, "no Accessible among them"});
    if (read && !busName.empty()) known[busName] = collection;
    return collection;
}

// A node's states; DEFUNCT alone when they cannot be read (reported).
Held<AtspiStateSet> statesOf(AtspiAccessible* node, float timeout) {
    beforeCall(timeout);
    return stateSetOf(node);
}

bool has(const Held<AtspiStateSet>& states, AtspiStateType state) {
    return states && atspi_state_set_contains(states.get(), state);
}

// --- Collection

// The matches a Collection search answered, held, in its order: takes the
// array and the references in it (transfer full) and frees the array.
std::vector<Held<AtspiAccessible>> heldMatches(GArray* matches) {
    std::vector<Held<AtspiAccessible>> held;
    if (!matches) return held;
    for (guint index = 0; index < matches->len; ++index)
        held.emplace_back(g_array_index(matches, AtspiAccessible*, index));
    g_array_free(matches, TRUE);
    return held;
}

// New references to the same elements.
std::vector<Held<AtspiAccessible>> shared(const std::vector<Held<AtspiAccessible>>& nodes) {
    std::vector<Held<AtspiAccessible>> copies;
    copies.reserve(nodes.size());
    for (const auto& node : nodes) copies.push_back(share(node.get()));
    return copies;
}

// Where the matches of this search are kept for the stretch; nullptr outside
// a request, or for a root without a bus name and path.
std::optional<std::vector<Held<AtspiAccessible>>>* keptSearchOf(AtspiAccessible* root,
                                                               std::initializer_list<AtspiStateType> states,
                                                               std::initializer_list<AtspiRole> roles, bool traverse,
                                                               int count) {
    const AtspiApplication* application = root->parent.app;
    if (!application || !application->bus_name || !root->parent.path) return nullptr;
    std::string search = std::string(application->bus_name) + " " + root->parent.path + (traverse ? " all" : " children") +
                         " n" + std::to_string(count);
    for (AtspiStateType state : states) search += " s" + std::to_string(state);
    for (AtspiRole role : roles) search += " r" + std::to_string(role);
    return keptSearch(search);
}

// Up to `count` matches of `states` (all of them) and `roles` (any of them)
// under `root`, in tree order; `traverse` searches all descendants, else the
// children only.
Outcome<std::vector<Held<AtspiAccessible>>> collectionMatches(AtspiAccessible* root,
                                                              std::initializer_list<AtspiStateType> states,
                                                              std::initializer_list<AtspiRole> roles, bool traverse,
                                                              int count, float timeout) {
    GArray* stateList = g_array_new(FALSE, FALSE, sizeof(gint));
    for (AtspiStateType state : states) {
        const gint value = state;
        g_array_append_val(stateList, value);
    }
    Held<AtspiStateSet> stateSet(atspi_state_set_new(stateList));
    g_array_free(stateList, TRUE);
    GArray* roleList = g_array_new(FALSE, FALSE, sizeof(gint));
    for (AtspiRole role : roles) {
        const gint value = role;
        g_array_append_val(roleList, value);
    }
    Held<AtspiMatchRule> rule(atspi_match_rule_new(stateSet.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_ALL, roleList,
                                                   roles.size() ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL,
                                                   nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    stateSet.reset();
    g_array_free(roleList, TRUE);
    // Inside a request the same search in a stretch of reads is made once.
    std::optional<std::vector<Held<AtspiAccessible>>>* kept = keptSearchOf(root, states, roles, traverse, count);
    if (kept && *kept) return {axSuccess, shared(**kept)};
    auto found = ask("atspi_collection_get_matches", timeout, [&](GError** error) {
        GArray* matches = atspi_collection_get_matches(ATSPI_COLLECTION(root), rule.get(),
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, count, traverse, error);
        // A search that found nothing answers an empty list.
        noteSilentFailure("atspi_collection_get_matches", timeout, error, matches == nullptr);
        return heldMatches(matches);
    });
    if (kept && !found.failed()) *kept = shared(*found.value);
    return found;
}

// The first of a search's matches, or nothing.
Found firstOf(Outcome<std::vector<Held<AtspiAccessible>>> matches) {
    if (matches.failed()) return {matches.code, std::nullopt};
    if (matches.value->empty()) return {};
    return {axSuccess, std::move(matches.value->front())};
}

// --- the walk

enum class Step { descend, skip, stop };

// The walk's work: every call it makes on the bus counts against one budget,
// so that a window answers the same whatever the machine's load; the time
// limit only stops an application that answers every call slowly.
class Work {
public:
    Work() : deadline_(systemUptime() + focusWalkSeconds) {}
    bool left() const { return calls_ < focusWalkCallBudget && systemUptime() < deadline_; }
    void spend() { ++calls_; }

private:
    int calls_ = 0;
    double deadline_;
};

// A container whose children are walked once the rest of the frame has been.
struct Later {
    Held<AtspiAccessible> node;
    gint children = 0;
};

// Puts the node's first `count` children on the stack, the first on top, so
// that the walk keeps the tree's order.
void pushChildren(std::vector<Held<AtspiAccessible>>& stack, AtspiAccessible* node, gint count, float timeout,
                  Work& work) {
    std::vector<Held<AtspiAccessible>> children;
    for (gint index = 0; index < count && work.left(); ++index) {
        work.spend();
        auto child = ask("atspi_accessible_get_child_at_index", timeout, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_child_at_index(node, index, error));
        });
        if (child.value) children.push_back(std::move(*child.value));
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(std::move(*child));
}

// What a hidden element holds is hidden too: visitors do not go below an
// element that is not visible.
//
// Visits the elements under `root`, `root` first, depth first in tree order,
// within the walk's budget; `visit` is given each element with its states and
// whether it lies in a container walked late, and says whether to go below it.
// A container of more than manyChildren children that is not focused itself
// (a view's rows and cells) is walked after everything else: the field the
// user types in is then found in the same work however many items the views
// around it hold. Answers the code of a failed read of `root`'s states, else
// axSuccess.
template <typename Visit>
AXError walk(AtspiAccessible* root, float timeout, Visit visit) {
    std::vector<Held<AtspiAccessible>> stack;
    stack.push_back(share(root));
    std::deque<Later> later;
    bool late = false;
    Work work;
    for (bool first = true; work.left();) {
        if (stack.empty()) {
            if (later.empty()) break;
            pushChildren(stack, later.front().node.get(), later.front().children, timeout, work);
            later.pop_front();
            late = true;
            continue;
        }
        Held<AtspiAccessible> node = std::move(stack.back());
        stack.pop_back();
        work.spend();
        Held<AtspiStateSet> states = statesOf(node.get(), timeout);
        if (!states && first) return axCannotComplete;
        first = false;
        const bool focused = has(states, ATSPI_STATE_FOCUSED);
        const Step step = visit(node.get(), std::move(states), late);
        if (step == Step::stop) break;
        if (step == Step::skip) continue;
        work.spend();
        const auto count = ask("atspi_accessible_get_child_count", timeout, [&](GError** error) {
            return atspi_accessible_get_child_count(node.get(), error);
        }, noCount);
        if (count.failed() || *count.value <= 0) continue;
        if (*count.value > manyChildren && !focused) {
            later.push_back(Later{std::move(node), *count.value});
            continue;
        }
        pushChildren(stack, node.get(), *count.value, timeout, work);
    }
    return axSuccess;
}

// --- which focused element

struct Candidate {
    Held<AtspiAccessible> node;
    Held<AtspiStateSet> states;
};

bool hasText(AtspiAccessible* node, float timeout) {
    beforeCall(timeout);
    const Held<AtspiText> text(atspi_accessible_get_text_iface(node));
    return text != nullptr;
}

// Text before no text, editable text before read-only text, a visible element
// before a hidden one.
int rank(const Candidate& candidate, float timeout) {
    if (hasText(candidate.node.get(), timeout)) return has(candidate.states, ATSPI_STATE_EDITABLE) ? 3 : 2;
    return has(candidate.states, ATSPI_STATE_VISIBLE) ? 1 : 0;
}

// The candidate the user types in: the best ranked, and of equals the last in
// tree order (a focused element's focused descendant follows it).
Held<AtspiAccessible> chosen(std::vector<Candidate>& candidates, float timeout) {
    std::size_t best = 0;
    int bestRank = -1;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const int own = rank(candidates[index], timeout);
        if (own >= bestRank) {
            best = index;
            bestRank = own;
        }
    }
    return std::move(candidates[best].node);
}

Found focusedByCollection(AtspiAccessible* frame, float timeout) {
    auto matches = collectionMatches(frame, {ATSPI_STATE_FOCUSED}, {}, true, focusCandidateLimit, timeout);
    if (matches.failed()) return {matches.code, std::nullopt};
    // One focused element is the answer; only several are weighed.
    if (matches.value->size() <= 1) return firstOf(std::move(matches));
    std::vector<Candidate> candidates;
    for (auto& node : *matches.value) {
        Held<AtspiStateSet> states = statesOf(node.get(), timeout);
        candidates.push_back(Candidate{std::move(node), std::move(states)});
    }
    return {axSuccess, chosen(candidates, timeout)};
}

// Every focused element of the frame is weighed as the walk meets it, the best
// kept: no number of them (Qt marks a dozen and more in a large window) leaves
// the field out. One in a container walked late (a view that is not focused)
// wins only by a better rank: of equals, the one the user types in is outside.
Found walkForFocus(AtspiAccessible* frame, float timeout) {
    Held<AtspiAccessible> best;
    int bestRank = -1;
    const AXError code = walk(frame, timeout, [&](AtspiAccessible* node, Held<AtspiStateSet> states, bool late) {
        const bool visible = has(states, ATSPI_STATE_VISIBLE);
        if (has(states, ATSPI_STATE_FOCUSED)) {
            const int own = rank(Candidate{share(node), std::move(states)}, timeout);
            if (own > bestRank || (own == bestRank && !late)) {
                best = share(node);
                bestRank = own;
            }
        }
        return visible ? Step::descend : Step::skip;
    });
    if (code != axSuccess) return {code, std::nullopt};
    if (!best) return {};
    return {axSuccess, std::move(best)};
}

// Inside a request the walk of a frame in a stretch of reads is made once.
Found focusedByWalk(AtspiAccessible* frame, float timeout) {
    const AtspiApplication* application = frame->parent.app;
    std::optional<std::vector<Held<AtspiAccessible>>>* kept = nullptr;
    if (application && application->bus_name && frame->parent.path)
        kept = keptSearch(std::string(application->bus_name) + " " + frame->parent.path + " focus walk");
    if (kept && *kept) {
        if ((*kept)->empty()) return {};
        return {axSuccess, share((*kept)->front().get())};
    }
    Found found = walkForFocus(frame, timeout);
    if (kept && !found.failed()) {
        std::vector<Held<AtspiAccessible>> result;
        if (found.value) result.push_back(share(found.value->get()));
        *kept = std::move(result);
    }
    return found;
}

}  // namespace

Found activeFrame(AtspiAccessible* root, float timeout) {
    if (hasCollection(root, timeout))
        return firstOf(collectionMatches(root, {ATSPI_STATE_ACTIVE}, {}, false, 1, timeout));
    // The application's frames are its children: each one's states are read.
    const auto count = ask("atspi_accessible_get_child_count", timeout, [&](GError** error) {
        return atspi_accessible_get_child_count(root, error);
    }, noCount);
    if (count.failed()) return {count.code, std::nullopt};
    for (gint index = 0; index < *count.value; ++index) {
        auto child = ask("atspi_accessible_get_child_at_index", timeout, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_child_at_index(root, index, error));
        });
        if (!child.value) continue;
        if (has(statesOf(child.value->get(), timeout), ATSPI_STATE_ACTIVE)) return child;
    }
    return {};
}

Found onlyShowingFrame(AtspiAccessible* root, float timeout) {
    const auto count = ask("atspi_accessible_get_child_count", timeout, [&](GError** error) {
        return atspi_accessible_get_child_count(root, error);
    }, noCount);
    if (count.failed()) return {count.code, std::nullopt};
    Found shown;
    for (gint index = 0; index < *count.value; ++index) {
        auto child = ask("atspi_accessible_get_child_at_index", timeout, [&](GError** error) {
            return Held<AtspiAccessible>(atspi_accessible_get_child_at_index(root, index, error));
        });
        if (!child.value || !has(statesOf(child.value->get(), timeout), ATSPI_STATE_SHOWING)) continue;
        if (shown.value) return {};
        shown = std::move(child);
    }
    return shown;
}

Found focusedElementIn(AtspiAccessible* frame, float timeout) {
    if (hasCollection(frame, timeout)) return focusedByCollection(frame, timeout);
    return focusedByWalk(frame, timeout);
}

Found menuBarIn(AtspiAccessible* frame, float timeout) {
    if (hasCollection(frame, timeout))
        return firstOf(collectionMatches(frame, {}, {ATSPI_ROLE_MENU_BAR}, true, 1, timeout));
    Held<AtspiAccessible> found;
    const AXError code = walk(frame, timeout, [&](AtspiAccessible* node, Held<AtspiStateSet> states, bool) {
        const auto role = ask("atspi_accessible_get_role", timeout, [&](GError** error) {
            return atspi_accessible_get_role(node, error);
        }, noRole);
        if (role.value && *role.value == ATSPI_ROLE_MENU_BAR) {
            found = share(node);
            return Step::stop;
        }
        return has(states, ATSPI_STATE_VISIBLE) ? Step::descend : Step::skip;
    });
    if (code != axSuccess) return {code, std::nullopt};
    if (!found) return {};
    return {axSuccess, std::move(found)};
}

}  // namespace bridge::platform::atspi
