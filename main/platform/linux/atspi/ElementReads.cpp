#include "platform/linux/atspi/ElementReads.h"

#include <map>
#include <utility>

#include "platform/linux/ReadScope.h"

namespace bridge::platform::atspi {

namespace {

using Key = std::pair<std::string, std::string>;

reads::Kept<std::map<Key, ElementReads, std::less<>>>& kept() {
    static reads::Kept<std::map<Key, ElementReads, std::less<>>> elements;
    return elements;
}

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
    auto& elements = kept();
    if (!elements.get()) elements.keep({});
    auto* map = elements.get();
    if (!map) return nullptr;
    return &(*map)[Key{busName, path}];
}

std::string characters(std::string_view text, gint start, gint end) {
    const std::size_t from = start <= 0 ? 0 : byteOfCharacter(text, start);
    const std::size_t to = end < 0 ? text.size() : byteOfCharacter(text, end);
    if (to <= from) return {};
    return std::string(text.substr(from, to - from));
}

}  // namespace bridge::platform::atspi
