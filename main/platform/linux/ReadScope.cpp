#include "platform/linux/ReadScope.h"

#include <vector>

namespace bridge::platform::reads {

namespace {

int openScopes = 0;
// Start at 1, so that a value never kept (at 0) is never current.
std::uint64_t stretch = 1;
std::uint64_t request = 1;

// Kept in a function so that a registration made as the program starts
// never finds it unmade.
std::vector<void (*)()>& releasers() {
    static std::vector<void (*)()> registered;
    return registered;
}

}  // namespace

void releaseWhenClosed(void (*release)()) { releasers().push_back(release); }

void openScope() {
    if (openScopes++ > 0) return;
    ++stretch;
    ++request;
}

void closeScope() {
    if (openScopes == 0 || --openScopes > 0) return;
    ++stretch;
    for (void (*release)() : releasers()) release();
}

std::optional<std::uint64_t> currentStretch() {
    if (openScopes == 0) return std::nullopt;
    return stretch;
}

std::optional<std::uint64_t> currentRequest() {
    if (openScopes == 0) return std::nullopt;
    return request;
}

void endStretch() { ++stretch; }

}  // namespace bridge::platform::reads
