#include "capture/CapturedTarget.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

#include <sys/random.h>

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

namespace {

// Sixteen bytes straight from the kernel's random source, which needs no
// seeding of ours. A kernel without getrandom leaves the standard library's
// own device to ask.
std::array<unsigned char, 16> randomBytes() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            std::random_device device;
            for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<unsigned char>(device());
        }
    }
    return bytes;
}

}  // namespace

std::string newCaptureToken() {
    std::array<unsigned char, 16> uuid = randomBytes();
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4: random
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // the variant of RFC 4122
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t at = 0; at < uuid.size(); ++at) {
        if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
        text += hexDigits[uuid[at] >> 4];
        text += hexDigits[uuid[at] & 0x0F];
    }
    return text;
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
