#include "delivery/Deliver.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wire/Json.h"
#include "wire/Members.h"
#include "wire/Utf8.h"
#include "accessibility/ElementAccess.h"
#include "capture/CapturedTarget.h"
#include "capture/Target.h"
#include "clipboard/ClipboardSnapshot.h"
#include "delivery/InputRestoration.h"
#include "delivery/PasteKey.h"
#include "delivery/SameTarget.h"
#include "platform/Platform.h"
#include "wire/Json.h"
#include "wire/Members.h"

namespace bridge {

namespace {

constexpr float deliveryMessagingTimeout = 0.3f;

std::string_view saveRefusalMessage(SaveRefusal refusal) {
    switch (refusal) {
        case SaveRefusal::anotherPaste:
            return clipboardBusyMessage;
        case SaveRefusal::tooLarge:
            return clipboardTooLargeMessage;
        case SaveRefusal::unreadable:
            break;
    }
    return clipboardUnreadableMessage;
}

// The mouse-button and key presses counted so far.
struct Presses {
    std::uint32_t mouse = 0;
    std::uint32_t keys = 0;
    friend bool operator==(const Presses&, const Presses&) = default;
};

Presses pressesNow() {
    const std::uint32_t mouse = mouseCount();
    return {mouse, keyCount()};
}

// An allowance of presses, clamped to the counters' range.
std::uint32_t allowance(const Json& request, std::string_view key) {
    return clampedCountMember(request, key).value_or(0);
}

// Exactly the allowed presses since capture: fewer fail like more, since a
// click the host expected and that did not come means the user did
// something else. The differences wrap, as the counters do.
bool activityAsAllowed(const CapturedTarget& record, std::uint32_t allowedMouse, std::uint32_t allowedKeys) {
    // Counters that see input without counting it can vouch for none, never for a number.
    if ((allowedMouse != 0 || allowedKeys != 0) && !platform::eventCountsExact()) return false;
    const Presses now = pressesNow();
    return static_cast<std::uint32_t>(now.mouse - record.mouseCount) == allowedMouse &&
           static_cast<std::uint32_t>(now.keys - record.keyCount) == allowedKeys;
}

// The target's application in front, and able to take the key: one that is
// stopped would run the paste key only once continued, long after the user's
// own clipboard is back, and paste that.
std::optional<std::string_view> checkFront(platform::ProcessId pid, std::string_view elsewhere) {
    auto application = frontmost();
    if (!application || application->pid != pid) return elsewhere;
    if (application->stopped) return targetNotRespondingMessage;
    return std::nullopt;
}

bool focusedWindowIs(const platform::Element& application, const platform::Element& window) {
    auto focused = axElement(attribute(application, platform::Attribute::focusedWindow));
    return focused && platform::sameElement(*focused, window);
}

bool focusedElementIs(const platform::Element& application, platform::ProcessId pid,
                      const platform::Element& element) {
    auto focused = focusedElement(application, pid);
    return focused && platform::sameElement(*focused, element);
}

// What one delivery works with once the registry has given up its record.
struct Delivery {
    const Json& request;
    const Json& description;  // the target description the host sent back
    const Options& options;
    platform::ProcessId pid;
    CapturedTarget record;
    bool restored = false;
    Presses start;  // when the application was found in front
    platform::Element application;
    std::uint32_t allowedMouse = 0;
};

// Composer and window-paste targets: the user's presses since capture are
// those the host expected, the captured window is the focused one, and a
// composer takes the focus.
std::optional<std::string_view> checkConversation(const Delivery& delivery) {
    const CapturedTarget& record = delivery.record;
    const std::uint32_t allowedKeys = allowance(delivery.request, "allowed_key_events");
    if (!delivery.restored && !activityAsAllowed(record, delivery.allowedMouse, allowedKeys))
        return conversationChangedMessage;
    if (!record.window) return conversationChangedMessage;
    if (!focusedWindowIs(delivery.application, *record.window)) return conversationChangedMessage;
    if (record.mode == TargetMode::composer) {
        if (platform::setAttributeValue(record.element, platform::Attribute::focused, true) != platform::axSuccess)
            return composerUnfocusedMessage;
        platform::sleepFor(composerFocusSeconds);
    }
    return std::nullopt;
}

// A field that answers no selected range is compared by its snapshot (its
// selection is then a marker). One that gave no snapshot either (a document
// the application draws itself) shows nothing that a moved caret or a widened
// selection would change: only the presses since capture can tell that the
// user did nothing there, and a desktop that does not count them never leaves
// them unchanged. A description sent back without the range the field does
// answer has already failed sameTarget against the fresh one.
std::optional<std::string_view> checkWithoutRange(const Delivery& delivery, std::string_view changed) {
    const CapturedTarget& record = delivery.record;
    if (integerMember(delivery.description, "offset") || integerMember(delivery.description, "length"))
        return std::nullopt;
    if (record.snapshot) {
        if (!record.snapshot->matches(record.element)) return changed;
        return std::nullopt;
    }
    if (!activityAsAllowed(record, delivery.allowedMouse, allowance(delivery.request, "allowed_key_events")))
        return uncheckedFieldMessage;
    return std::nullopt;
}

// Focused and composer targets: the field has the focus and, read afresh,
// still is what the host saw. The selection is copied again only for a
// target whose selection was first obtained by copying.
std::optional<std::string_view> checkField(const Delivery& delivery) {
    if (!focusedElementIs(delivery.application, delivery.pid, delivery.record.element))
        return inputControlChangedMessage;
    const bool copied = textMember(delivery.description, "selection_source") == "copy";
    const Json fresh = target(true, TargetFlags{.capture = false, .allowCopy = copied, .discover = false},
                              delivery.options);
    if (delivery.record.mode == TargetMode::composer) {
        if (textMember(fresh, "selection") || integerMember(fresh, "length").value_or(0) != 0)
            return composerSelectionMessage;
        return std::nullopt;
    }
    if (!sameTarget(delivery.description, fresh)) return targetChangedMessage;
    if (auto message = checkWithoutRange(delivery, targetChangedMessage)) return message;
    // The description came back from the host in its wire form (invalid
    // UTF-8 replaced), the fresh one is as read: sameText compares the same form.
    if (!sameText(textMember(delivery.description, "selection").value_or(""),
                  textMember(fresh, "selection").value_or("")))
        return targetChangedMessage;
    return std::nullopt;
}

// The delivery's own clipboard content: one item, the text as plain text
// followed by the transient and concealed markers with no data.
struct OwnWrite {
    bool took = false;
    std::int64_t countAfter = 0;  // the change count right after the write
};

OwnWrite writeText(std::string_view text) {
    platform::ClipboardItemContent item;
    // Copied as bytes of the same type, which is one block copy, not a conversion per character.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    item.entries.push_back({std::string(platform::plainTextType), platform::Bytes(bytes, bytes + text.size())});
    item.entries.push_back({std::string(transientClipboardType), {}});
    item.entries.push_back({std::string(concealedClipboardType), {}});
    std::vector<platform::ClipboardItemContent> items;
    items.push_back(std::move(item));  // not copied: the text may be long
    platform::clipboardClear();
    const bool took = platform::clipboardWriteItems(items);
    return {took, platform::clipboardChangeCount()};
}

// Right before the keystroke: the same application, window or field in
// front, and (by the kind of target) the same field state or exactly the
// allowed presses.
std::optional<std::string_view> lastChecks(const Delivery& delivery) {
    const CapturedTarget& record = delivery.record;
    if (auto message = checkFront(delivery.pid, focusChangedMessage)) return message;
    if (record.mode == TargetMode::windowPaste) {
        if (!focusedWindowIs(delivery.application, record.element)) return focusChangedMessage;
    } else {
        if (!focusedElementIs(delivery.application, delivery.pid, record.element)) return focusChangedMessage;
        if (record.mode == TargetMode::focused) {
            const Json fresh = target(false, TargetFlags{.capture = false, .allowCopy = true, .discover = false},
                                      delivery.options);
            if (!sameTarget(delivery.description, fresh)) return focusChangedMessage;
            if (!delivery.restored) {
                if (auto message = checkWithoutRange(delivery, focusChangedMessage)) return message;
            }
        }
    }
    if (delivery.restored) {
        if (pressesNow() != delivery.start || !record.snapshot->matches(record.element))
            return inputChangedDuringDeliveryMessage;
    } else if (record.mode != TargetMode::focused) {
        if (!activityAsAllowed(record, delivery.allowedMouse, allowance(delivery.request, "allowed_key_events")))
            return interactionChangedMessage;
    }
    return std::nullopt;
}

// A C0 control (line feed, carriage return, tab, escape...), DEL, or a C1
// control (U+0080 to U+009F, two bytes in UTF-8), which a terminal may take
// as the start of an escape sequence.
bool holdsControlCharacter(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && at + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The paste key, down then up, with the paste's modifiers and no other
// whatever the user holds. False when an event cannot be made (nothing is
// posted then), or when the display server did not take them.
bool postPasteKey(std::uint16_t keyCode, std::uint64_t flags) {
    const auto source = platform::createEventSource(platform::EventSourceState::combinedSession);
    auto down = platform::createKeyboardEvent(source, keyCode, true);
    auto up = platform::createKeyboardEvent(source, keyCode, false);
    if (!down || !up) return false;
    platform::setEventFlags(*down, flags);
    platform::setEventFlags(*up, flags);
    platform::postEvent(platform::EventTap::hid, *down);
    platform::postEvent(platform::EventTap::hid, *up);
    // A display server that died meanwhile took no key: no paste was sent.
    return platform::postedEventsTaken();
}

// The byte where UTF-16 unit `units` of the UTF-8 text begins (a character
// beyond U+FFFF is two units, an ill-formed sequence one U+FFFD); nothing
// when the text is shorter or the offset falls inside a character.
std::optional<std::size_t> byteAtUnit(std::string_view text, std::int64_t units) {
    std::size_t at = 0;
    std::int64_t counted = 0;
    while (counted < units) {
        if (at >= text.size()) return std::nullopt;
        // ASCII is one unit a byte: a run of it is stepped over eight bytes at a time.
        const std::size_t ascii = asciiRun(text, at, static_cast<std::size_t>(units - counted));
        if (ascii > 0) {
            at += ascii;
            counted += static_cast<std::int64_t>(ascii);
            continue;
        }
        const Utf8Step step = utf8Step(text, at);
        counted += step.valid && step.length == 4 ? 2 : 1;
        at += step.length;
    }
    if (counted > units) return std::nullopt;
    return at;
}

// One look for the field's text after the paste: the captured field's, or
// when that one is gone, the focused element's when it has the captured
// field's role. `busy` when the captured field's read ran out of time (the
// application is still at the paste).
struct FieldLook {
    std::optional<std::string> text;
    bool busy = false;
};

FieldLook lookForField(const Delivery& delivery, std::string_view role) {
    const platform::AttributeRead captured =
        platform::copyAttributeValue(delivery.record.element, platform::Attribute::value);
    if (captured.code == platform::axSuccess && captured.value) {
        if (const auto* text = std::get_if<std::string>(&*captured.value)) return {*text, false};
    }
    if (captured.code == platform::axCannotComplete) return {std::nullopt, true};
    const auto focused = focusedElement(delivery.application, delivery.pid);
    if (!focused || textAttribute(*focused, platform::Attribute::role) != role) return {};
    return {textAttribute(*focused, platform::Attribute::value), false};
}

// The text of the field after the paste. An application may remake its field
// as it takes a long paste, or answer nothing for seconds (a spreadsheet's
// cell editor over 100 kB): the field is looked for again every
// fieldSearchPollSeconds, for up to busyFieldSeconds while the application
// does not answer and fieldSearchSeconds once it does; bounded by its turns
// as well as by the clock, each read by fieldReadSeconds. Nothing when no field of that role reads by then.
std::optional<std::string> fieldTextAfterPaste(const Delivery& delivery, std::string_view role) {
    platform::setMessagingTimeout(delivery.record.element, fieldReadSeconds);
    const double start = platform::systemUptime();
    std::optional<double> answering;  // since when the application answers
    const int turns = static_cast<int>(busyFieldSeconds / fieldSearchPollSeconds) + 2;
    for (int turn = 0; turn < turns; ++turn) {
        FieldLook look = lookForField(delivery, role);
        if (look.text) return look.text;
        const double now = platform::systemUptime();
        if (!look.busy && !answering) answering = now;
        const double deadline = answering ? std::min(*answering + fieldSearchSeconds, start + busyFieldSeconds)
                                          : start + busyFieldSeconds;
        if (now >= deadline) break;
        platform::sleepFor(std::min(fieldSearchPollSeconds, deadline - now));
    }
    return std::nullopt;
}

// After the settle wait: whether the focused field holds the delivered text
// whole where its selection was. An application may take a paste only in part
// (a spreadsheet's cell editor stops at 65,534 bytes) and say nothing of it.
// Nothing where this cannot be told: no field's text can be read (see
// fieldTextAfterPaste), a target that is no focused field or whose range was
// unknown, a terminal (its screen shows what the program inside makes of the
// paste), the empty text.
std::optional<bool> textInPlace(const Delivery& delivery, std::string_view text, std::string_view role) {
    if (delivery.record.mode != TargetMode::focused || role == platform::roleTerminal || text.empty())
        return std::nullopt;
    const auto offset = integerMember(delivery.description, "offset");
    if (!offset || *offset < 0) return std::nullopt;
    const auto value = fieldTextAfterPaste(delivery, role);
    if (!value) return std::nullopt;
    const auto start = byteAtUnit(*value, *offset);
    return start && value->compare(*start, text.size(), text) == 0;
}

// Whether the field holds the text, read again a few times while it does not
// (its tree may follow the paste late); nothing where it cannot be told.
std::optional<bool> textSeenInPlace(const Delivery& delivery, std::string_view text, std::string_view role) {
    std::optional<bool> seen = textInPlace(delivery, text, role);
    for (int recheck = 0; seen == false && recheck < fieldRechecks; ++recheck) {
        platform::sleepFor(fieldRecheckSeconds);
        seen = textInPlace(delivery, text, role);
    }
    return seen;
}

// What the wait after the paste key saw of the text's serving.
enum class PasteFetch { unknown, none, some };

// The requests for the text since `before` (the serving as the key was
// posted): a clipboard manager that took a copy as the text was written is no paste.
PasteFetch fetchSince(const platform::ContentServing& before, const platform::ContentServing& now) {
    return now.requestsBegun != before.requestsBegun ? PasteFetch::some : PasteFetch::none;
}

// Waits after the paste key until the application is done with the text:
// every request served whole and a quiet time without a new one, or the
// patience spent. Bounded by its turns as well as by the clock.
PasteFetch awaitPaste(const std::optional<platform::ContentServing>& before) {
    if (!before) {
        platform::sleepFor(pasteSettleSeconds);
        return PasteFetch::unknown;
    }
    const double deadline = platform::systemUptime() + pastePatienceSeconds;
    const int turns = 2 * static_cast<int>(pastePatienceSeconds / pastePollSeconds) + 4;
    PasteFetch seen = PasteFetch::none;
    for (int turn = 0; turn < turns; ++turn) {
        const std::optional<platform::ContentServing> serving = platform::ownContentServing();
        // Another writer has the clipboard: nothing is restored, and what the
        // target took is not known.
        if (!serving) return PasteFetch::unknown;
        seen = fetchSince(*before, *serving);
        const double now = platform::systemUptime();
        if (now >= deadline) break;
        double wake = now + pastePollSeconds;
        const std::uint32_t served = serving->requestsServed - before->requestsServed;
        const std::uint32_t begun = serving->requestsBegun - before->requestsBegun;
        if (begun > 0 && served == begun && serving->lastActivity) {
            const double quietEnd = *serving->lastActivity + pasteQuietSeconds;
            if (now >= quietEnd) break;
            wake = quietEnd;
        }
        platform::sleepFor(std::min(wake, deadline) - now);
    }
    return seen;
}

}  // namespace

Json handleDeliver(const Json& request, const Options& options) {
    if (!platform::isProcessTrusted()) return errorAnswer(permissionRequiredMessage);
    const Json* description = objectMember(request, "target");
    const auto text = textMemberView(request, "text");
    if (!description || !text) return errorAnswer(missingTargetMessage);
    const auto pid = processIdMember(*description, "pid");
    const auto token = textMember(*description, "captureToken");
    if (!pid || !token) return errorAnswer(inputUnavailableMessage);
    if (text->find('\0') != std::string::npos) return errorAnswer(nulInTextMessage);
    if (platform::missingDesktopPart()) return errorAnswer(desktopPartMissingMessage);
    auto record = takeTarget(*token);
    if (!record) return errorAnswer(targetExpiredMessage);

    const bool returning = booleanMember(request, "return_to_target") == true;
    const bool restored = returning && record->snapshot;
    if (restored) {
        if (auto message = restoreLockedInput(*record, *pid)) return errorAnswer(*message);
    } else if (returning && record->mode == TargetMode::focused) {
        // A field without a snapshot is brought back all the same; the checks
        // below are those of a delivery that was not restored.
        if (auto message = restoreUncheckedInput(*record, *pid)) return errorAnswer(*message);
    }
    if (auto message = checkFront(*pid, applicationChangedMessage)) return errorAnswer(*message);
    const Presses start = pressesNow();
    platform::Element application = platform::applicationElement(*pid);
    platform::setMessagingTimeout(application, deliveryMessagingTimeout);
    const Delivery delivery{request,  *description, options,     *pid,
                            std::move(*record), restored, start, application,
                            allowance(request, "allowed_mouse_events")};
    if (delivery.record.mode != TargetMode::focused) {
        if (auto message = checkConversation(delivery)) return errorAnswer(*message);
    }
    if (delivery.record.mode != TargetMode::windowPaste) {
        if (auto message = checkField(delivery)) return errorAnswer(*message);
    }
    const std::string role = textAttribute(delivery.record.element, platform::Attribute::role).value_or("");
    if (role == platform::roleTerminal && holdsControlCharacter(*text))
        return errorAnswer(terminalControlCharacterMessage);

    SavedClipboard users = saveUsersClipboard();
    if (!users.snapshot) return errorAnswer(saveRefusalMessage(users.refusal));
    const ClipboardSnapshot& saved = *users.snapshot;
    const auto keyCode = pasteKeyCode();
    if (!keyCode) return errorAnswer(pasteKeyUnavailableMessage);
    const OwnWrite written = writeText(*text);
    // Pasting over a clipboard that does not hold the text would put something
    // else into the user's field and report a result as delivered that never was.
    if (!written.took) {
        restoreIfUnchanged(saved, written.countAfter);
        return errorAnswer(clipboardWriteFailedMessage);
    }
    if (auto message = lastChecks(delivery)) {
        restoreIfUnchanged(saved, written.countAfter);
        return errorAnswer(*message);
    }
    // Whoever wrote since owns the clipboard now: pasting would put their
    // content into the user's field, and restoring would destroy it.
    if (platform::clipboardChangeCount() != written.countAfter) return errorAnswer(clipboardChangedMessage);
    const std::optional<platform::ContentServing> beforeKey = platform::ownContentServing();
    if (!postPasteKey(*keyCode, pasteKeyFlags(role))) {
        restore(saved);
        return errorAnswer(keyEventUnavailableMessage);
    }
    // Asked before the restore, which gives the content up.
    const PasteFetch fetched = awaitPaste(beforeKey);
    // The last use of the saved content: its data goes to the write uncopied.
    restoreIfUnchanged(std::move(*users.snapshot), written.countAfter);
    if (fetched == PasteFetch::none) return {{"status", "paste_sent"}, {"text_not_fetched", true}};
    if (textSeenInPlace(delivery, *text, role) == false)
        return {{"status", "paste_sent"}, {"text_not_in_field", true}};
    return {{"status", "paste_sent"}};
}

}  // namespace bridge
