#include "capture/CapturedTarget.h"

#include <utility>

#include <uuid/uuid.h>

namespace bridge {

CapturedElements& capturedElements() {
    // Never destroyed: records hold element handles, which must not be
    // released after the platform has shut down at exit.
    static auto* registry = new CapturedElements;
    return *registry;
}

void resetRegistryIfFull() {
    auto& registry = capturedElements();
    if (registry.size() >= registryCapacity) registry.clear();
}

std::string newCaptureToken() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return std::string(text);
}

void storeTarget(const std::string& token, CapturedTarget record) {
    capturedElements().insert_or_assign(token, std::move(record));
}

std::string registerTarget(CapturedTarget record) {
    resetRegistryIfFull();
    std::string token = newCaptureToken();
    storeTarget(token, std::move(record));
    return token;
}

std::optional<CapturedTarget> takeTarget(const std::string& token) {
    auto& registry = capturedElements();
    auto entry = registry.find(token);
    if (entry == registry.end()) return std::nullopt;
    CapturedTarget record = std::move(entry->second);
    registry.erase(entry);
    return record;
}

std::uint32_t mouseCount() {
    // One read per statement: the operands of a sum are read in no set order.
    constexpr auto session = platform::EventSourceState::combinedSession;
    std::uint32_t left = platform::eventSourceCounter(session, platform::EventType::leftMouseDown);
    std::uint32_t right = platform::eventSourceCounter(session, platform::EventType::rightMouseDown);
    std::uint32_t other = platform::eventSourceCounter(session, platform::EventType::otherMouseDown);
    // Unsigned addition wraps, as the counters themselves do.
    return left + right + other;
}

std::uint32_t keyCount() {
    return platform::eventSourceCounter(platform::EventSourceState::combinedSession, platform::EventType::keyDown);
}

}  // namespace bridge
