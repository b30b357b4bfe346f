#include "platform/linux/ReadScope.h"

namespace bridge::platform::reads {

namespace {

int openScopes = 0;
// Starts at 1, so that a value never kept (stretch 0) is never current.
std::uint64_t stretch = 1;

}  // namespace

void openScope() {
    if (openScopes++ == 0) ++stretch;
}

void closeScope() {
    if (openScopes > 0 && --openScopes == 0) ++stretch;
}

std::optional<std::uint64_t> currentStretch() {
    if (openScopes == 0) return std::nullopt;
    return stretch;
}

void endStretch() { ++stretch; }

}  // namespace bridge::platform::reads
