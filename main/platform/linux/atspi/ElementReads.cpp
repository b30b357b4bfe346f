#include "platform/linux/atspi/ElementReads.h"

#include <map>
#include <utility>

#include "platform/linux/ReadScope.h"

namespace bridge::platform::atspi {

namespace {

using Key = std::pair<std::string, std::string>;

// The map of this stretch (or request), made when first asked for.
template <typename Map, reads::Span span>
Map* current(reads::Kept<Map, span>& kept) {
    if (!kept.get()) kept.keep({});
    return kept.get();
}

reads::Kept<std::map<Key, ElementReads>> elementReads;
reads::Kept<std::map<Key, ElementIdentity>, reads::Span::request> elementIdentities;
reads::Kept<std::map<std::string, std::optional<std::vector<Held<AtspiAccessible>>>>> searches;

[[maybe_unused]] const bool registered = (reads::releaseWhenClosed([] {
                                              elementReads.release();
                                              elementIdentities.release();
                                              searches.release();
                                          }),
                                          true);

// Where the character that starts at `index` characters begins, or the
// text's size when it has fewer.
std::size_t byteOfCharacter(std::string_view text, gint index) {
    gint seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (seen == index) return at;
        ++seen;
    }
    return text.size();
}

}  // namespace

ElementReads* keptReads(const std::string& busName, const std::string& path) {
    if (busName.empty() || path.empty()) return nullptr;
    auto* map = current(elementReads);
    return map ? &(*map)[Key{busName, path}] : nullptr;
}

ElementIdentity* keptIdentity(const std::string& busName, const std::string& path) {
    if (busName.empty() || path.empty()) return nullptr;
    auto* map = current(elementIdentities);
    return map ? &(*map)[Key{busName, path}] : nullptr;
}

std::optional<std::vector<Held<AtspiAccessible>>>* keptSearch(const std::string& search) {
    auto* map = current(searches);
    return map ? &(*map)[search] : nullptr;
}

std::string characters(std::string_view text, gint start, gint end) {
    const std::size_t from = start <= 0 ? 0 : byteOfCharacter(text, start);
    const std::size_t to = end < 0 ? text.size() : byteOfCharacter(text, end);
    if (to <= from) return {};
    return std::string(text.substr(from, to - from));
}

}  // namespace bridge::platform::atspi
