// Building the simulated desktop from a scenario. The loader walks the
// scenario once, section by section, refusing at the first fault. Element
// references inside attributes may point forward (to an element described
// later), so they are resolved once every element exists.
#include "scenario/Scenario.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "platform/simulated/Desktop.h"
#include "scenario/ScenarioLoading.h"
#include "scenario/ScenarioText.h"

namespace bridge::sim::scenario {

namespace {

// The frontmost application is the first one unless the scenario says
// otherwise; the accessibility-focused one follows it unless given.
Problem readFocus(const Place& top) {
    // Stays empty when the scenario has no applications, so there may be no frontmost one. The
    // applications must have been read before this.
    std::optional<ProcessId> frontmost;
    if (!desktop().applications.empty()) frontmost = desktop().applications.front().pid;
    if (auto problem = readApplicationPid(top, "frontmost", frontmost)) return problem;
    // Must come before the accessibility focus is stored: that focus follows the frontmost
    // application, so a value given for it has to be written last.
    setFrontmost(frontmost);
    if (!has(top, "accessibility_focused")) return std::nullopt;
    std::optional<ProcessId> focused;
    if (auto problem = readApplicationPid(top, "accessibility_focused", focused)) return problem;
    desktop().accessibilityFocused = focused;
    return std::nullopt;
}

// The clipboard.

Problem readClipboardType(const Json& json, const std::string& path, ClipboardType& out) {
    if (auto problem = expectObject(json, path)) return problem;
    Place place{json, path};
    if (auto problem = onlyKeys(place, {"type", "text", "hex", "base64"})) return problem;
    if (auto problem = scenario::required(place, "type")) return problem;
    if (auto problem = scenario::readText(place, "type", out.type)) return problem;
    // The forms are counted before any is read, so giving two is refused whatever they hold.
    // Giving none is allowed and leaves the data unset: a type that yields no data.
    int forms = (has(place, "text") ? 1 : 0) + (has(place, "hex") ? 1 : 0) + (has(place, "base64") ? 1 : 0);
    if (forms > 1) return fault(path, "give the data once: \"text\", \"hex\" or \"base64\"");
    std::string text;
    if (has(place, "text")) {
        if (auto problem = scenario::readText(place, "text", text)) return problem;
        // The text's UTF-8 bytes become the data. An empty text still sets it, to zero bytes,
        // which is not the same as leaving the data out.
        out.data = Bytes(text.begin(), text.end());
    } else if (has(place, "hex")) {
        if (auto problem = scenario::readText(place, "hex", text)) return problem;
        out.data = scenario::decodeHex(text);
        // Without this test, text that does not decode would pass for a type that yields no data.
        if (!out.data) return mustBe(place, "hex", "hexadecimal digits, two for each byte");
    } else if (has(place, "base64")) {
        if (auto problem = scenario::readText(place, "base64", text)) return problem;
        out.data = scenario::decodeBase64(text);
        if (!out.data) return mustBe(place, "base64", "base64 text (standard alphabet, padded)");
    }
    return std::nullopt;
}

// An item without "types" is accepted and stays empty; "types" given as anything but an array is
// refused.
Problem readClipboardItem(const Json& json, const std::string& path, ClipboardItem& out) {
    if (auto problem = expectObject(json, path)) return problem;
    Place place{json, path};
    if (auto problem = onlyKeys(place, {"types"})) return problem;
    const Json* types = member(place, "types");
    if (!types) return std::nullopt;
    if (!types->is_array()) return mustBe(place, "types", "an array of types");
    for (std::size_t i = 0; i < types->size(); ++i) {
        // Each type is built on its own and joins the item only once it has been read without
        // fault.
        ClipboardType type;
        if (auto problem = readClipboardType((*types)[i], itemPath(memberPath(path, "types"), i), type)) return problem;
        out.types.push_back(std::move(type));
    }
    return std::nullopt;
}

// A scenario without this section keeps the clipboard that the reset left.
Problem readClipboard(const Place& top) {
    const Json* clipboard = member(top, "clipboard");
    if (!clipboard) return std::nullopt;
    if (auto problem = expectObject(*clipboard, "clipboard")) return problem;
    Place place{*clipboard, "clipboard"};
    if (auto problem = onlyKeys(place, {"items", "change_count", "readable", "writable"})) return problem;
    Desktop& world = desktop();
    // This test is needed, because readClipboardItems expects the key to be present.
    if (has(place, "items")) {
        if (auto problem = readClipboardItems(place, "items", world.clipboard)) return problem;
    }
    // The lower limit is 0 and the upper one the largest count, the same range that
    // countClipboardChange keeps by starting again at 0.
    if (auto problem = scenario::readInteger(place, "change_count", world.changeCount, 0,
                                             std::numeric_limits<std::int64_t>::max()))
        return problem;
    if (auto problem = scenario::readBoolean(place, "readable", world.clipboardReadable)) return problem;
    return scenario::readBoolean(place, "writable", world.clipboardWritable);
}

// Input.

Problem readCounters(const Place& input) {
    const Json* counters = member(input, "counters");
    if (!counters) return std::nullopt;
    if (auto problem = expectObject(*counters, "input.counters")) return problem;
    Place place{*counters, "input.counters"};
    // The names stand here and again in the list of allowed keys below. A new counter needs both:
    // missing from the list it is refused, missing from the table it is accepted but ignored.
    static constexpr std::pair<std::string_view, platform::EventType> named[] = {
        {"left_mouse_down", platform::EventType::leftMouseDown},
        {"right_mouse_down", platform::EventType::rightMouseDown},
        {"other_mouse_down", platform::EventType::otherMouseDown},
        {"key_down", platform::EventType::keyDown},
    };
    if (auto problem = onlyKeys(place, {"left_mouse_down", "right_mouse_down", "other_mouse_down", "key_down"}))
        return problem;
    for (const auto& [key, type] : named) {
        if (!has(place, key)) continue;
        // Read in 64 bits so that the limit is checked before narrowing: 4294967296 is refused,
        // where a direct conversion to 32 bits would make it 0.
        std::int64_t count = 0;
        if (auto problem = scenario::readInteger(place, key, count, 0, std::numeric_limits<std::uint32_t>::max()))
            return problem;
        // Only counters that are given are written; the others keep what the reset left.
        desktop().counters[type] = static_cast<std::uint32_t>(count);
    }
    return std::nullopt;
}

// The unknown-key check covers the whole section before any value is stored. After that each
// reader writes straight into the desktop, so a later fault leaves the earlier values in place.
Problem readInput(const Place& top) {
    const Json* input = member(top, "input");
    if (!input) return std::nullopt;
    if (auto problem = expectObject(*input, "input")) return problem;
    Place place{*input, "input"};
    if (auto problem = onlyKeys(place, {"counters", "pointer", "event_sources", "keyboard_events", "mouse_events",
                                        "pointer_event", "delivery_delay"}))
        return problem;
    Desktop& world = desktop();
    if (auto problem = readCounters(place)) return problem;
    if (auto problem = scenario::readPoint(place, "pointer", world.pointer)) return problem;
    if (auto problem = scenario::readBoolean(place, "event_sources", world.eventSourcesAvailable)) return problem;
    if (auto problem = scenario::readBoolean(place, "keyboard_events", world.keyboardEventsAvailable)) return problem;
    if (auto problem = scenario::readBoolean(place, "mouse_events", world.mouseEventsAvailable)) return problem;
    if (auto problem = scenario::readBoolean(place, "pointer_event", world.pointerEventAvailable)) return problem;
    return scenario::readSeconds(place, "delivery_delay", world.eventDeliveryDelay);
}

// Keyboard layouts.

struct BuiltInLayout {
    std::string_view name;
    // A function and not a finished layout, so that a layout is made only when a scenario names
    // it.
    KeyboardLayout (*make)();
};
// The names a scenario may write in place of a layout object. readLayout searches this table and
// lists its names when none matches, so a new entry needs no other change there.
const BuiltInLayout builtInLayouts[] = {
    {"us", usLayout},
    {"dvorak", dvorakLayout},
    {"dvorak-qwerty-command", dvorakCommandQwertyLayout},
    {"without-v", layoutWithoutV},
};

// A key code written as an object key: a decimal number from 0 to 65535.
std::optional<std::uint16_t> keyCodeOf(const std::string& text) {
    // Five digits reach 99999 at most, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t code = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        code = code * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    // Refuses 65536 and above, and leading zeros. "9" and "09" are different object keys, so
    // accepting both would let one entry overwrite the other unnoticed. A lone "0" is valid.
    if (code > 0xFFFF || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    return static_cast<std::uint16_t>(code);
}

// A key is either a plain text, the short form for a key that only types, or an object that can
// also give its Command text and its dead-key behaviour.
Problem readKey(const Json& json, const std::string& path, Key& out) {
    if (json.is_string()) {
        out.plain = utf16(json.get<std::string>());
        return std::nullopt;
    }
    if (!json.is_object()) return path + " must be a text or an object";
    Place place{json, path};
    if (auto problem = onlyKeys(place, {"plain", "command", "dead", "after_dead_key"})) return problem;
    // The scenario's text is UTF-8 while a key holds UTF-16, so it is read into a local string and
    // then converted.
    std::string plain;
    if (auto problem = scenario::readText(place, "plain", plain)) return problem;
    out.plain = utf16(plain);
    std::optional<std::string> command;
    if (auto problem = scenario::readTextOrNull(place, "command", command)) return problem;
    // Set only when a text is given, so a key without a Command text stays distinct from one whose
    // Command text is empty.
    if (command) out.command = utf16(*command);
    if (auto problem = scenario::readBoolean(place, "dead", out.dead)) return problem;
    if (const Json* after = member(place, "after_dead_key")) {
        std::string afterPath = memberPath(path, "after_dead_key");
        if (auto problem = expectObject(*after, afterPath)) return problem;
        // Each entry's key is the code of the dead key pressed before, and its value is what this
        // key then types. The code goes through the same check as the codes in "keys".
        for (const auto& entry : after->items()) {
            auto code = keyCodeOf(entry.key());
            if (!code) return fault(afterPath, inQuotes(entry.key()) + " must be a key code from 0 to 65535");
            if (!entry.value().is_string())
                return fault(afterPath, inQuotes(entry.key()) + " must be the text typed after that dead key");
            out.afterDeadKey[*code] = utf16(entry.value().get<std::string>());
        }
    }
    return std::nullopt;
}

Problem readLayout(const Json& json, const std::string& path, KeyboardLayout& out) {
    if (json.is_string()) {
        for (const BuiltInLayout& builtIn : builtInLayouts) {
            if (json.get<std::string>() == builtIn.name) {
                out = builtIn.make();
                // The layout takes the name the scenario used, whatever name its maker gave it, so
                // that "current" and "ascii_capable" can find it by that name.
                out.name = builtIn.name;
                return std::nullopt;
            }
        }
        return fault(path, "no built-in layout is named " + inQuotes(json.get<std::string>()) + " (there are " +
                               namesOf(builtInLayouts) + ")");
    }
    if (!json.is_object()) return path + " must be a built-in layout's name or an object";
    Place place{json, path};
    if (auto problem = onlyKeys(place, {"name", "keys", "has_data"})) return problem;
    if (auto problem = scenario::required(place, "name")) return problem;
    if (auto problem = scenario::readText(place, "name", out.name)) return problem;
    if (auto problem = scenario::readBoolean(place, "has_data", out.hasData)) return problem;
    const Json* keys = member(place, "keys");
    // A layout without "keys" is accepted, with no keys read for it.
    if (!keys) return std::nullopt;
    std::string keysPath = memberPath(path, "keys");
    if (auto problem = expectObject(*keys, keysPath)) return problem;
    // Each code is checked before its key is read. The key is built apart and stored only when it
    // is whole, though the codes stored before a fault remain in the layout.
    for (const auto& entry : keys->items()) {
        auto code = keyCodeOf(entry.key());
        if (!code) return fault(keysPath, inQuotes(entry.key()) + " must be a key code from 0 to 65535");
        Key key;
        if (auto problem = readKey(entry.value(), memberPath(keysPath, entry.key()), key)) return problem;
        out.keys[*code] = std::move(key);
    }
    return std::nullopt;
}

// The index of the listed layout with this name, for "current" and
// "ascii_capable"; null chooses none.
Problem readLayoutChoice(const Place& place, std::string_view key, std::optional<int>& out) {
    // An absent key leaves the caller's choice as it was, whereas null clears it.
    const Json* value = member(place, key);
    if (!value) return std::nullopt;
    if (value->is_null()) {
        out.reset();
        return std::nullopt;
    }
    if (!value->is_string()) return mustBe(place, key, "the name of a listed layout, or null");
    const auto& layouts = desktop().layouts;
    // Searches the desktop's present layouts, so "layouts" must be read first. The result is a
    // position in that list and holds only as long as the list is unchanged.
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (layouts[i].name == value->get<std::string>()) {
            out = static_cast<int>(i);
            return std::nullopt;
        }
    }
    return fault(place.path, inQuotes(key) + " names no layout in \"layouts\": " + inQuotes(value->get<std::string>()));
}

Problem readKeyboard(const Place& top) {
    const Json* keyboard = member(top, "keyboard");
    if (!keyboard) return std::nullopt;
    if (auto problem = expectObject(*keyboard, "keyboard")) return problem;
    Place place{*keyboard, "keyboard"};
    if (auto problem = onlyKeys(place, {"layouts", "current", "ascii_capable", "type"})) return problem;
    Desktop& world = desktop();
    if (const Json* layouts = member(place, "layouts")) {
        if (!layouts->is_array()) return mustBe(place, "layouts", "an array of layouts");
        // A given list replaces the layouts that the reset left; it does not add to them.
        world.layouts.clear();
        std::set<std::string> names;
        for (std::size_t i = 0; i < layouts->size(); ++i) {
            KeyboardLayout layout;
            std::string path = itemPath("keyboard.layouts", i);
            if (auto problem = readLayout((*layouts)[i], path, layout)) return problem;
            // The insertion reports whether the name was new. Names must differ because
            // readLayoutChoice finds a layout by name alone, so a second one with the same name
            // could never be chosen.
            if (!names.insert(layout.name).second)
                return fault(path, "the layout name " + inQuotes(layout.name) + " is already used");
            world.layouts.push_back(std::move(layout));
        }
        // The old positions mean nothing in the new list, so both choices start again at its first
        // layout, or at none when the list is empty.
        world.currentLayout = world.layouts.empty() ? std::nullopt : std::optional<int>(0);
        world.currentAsciiLayout = world.currentLayout;
    }
    if (auto problem = readLayoutChoice(place, "current", world.currentLayout)) return problem;
    // The ASCII-capable layout follows a given "current" unless it is given itself. With "us" and
    // "dvorak" listed and "current" set to "dvorak", both become 1. This must come after "current"
    // is read and before "ascii_capable" is.
    if (has(place, "current") && !has(place, "ascii_capable")) world.currentAsciiLayout = world.currentLayout;
    if (auto problem = readLayoutChoice(place, "ascii_capable", world.currentAsciiLayout)) return problem;
    // Starts from the present type, so that the same value is written back when the key is absent.
    // The wider integer lets the limit be checked before narrowing.
    std::int64_t type = world.keyboardType;
    if (auto problem = scenario::readInteger(place, "type", type, 0, std::numeric_limits<std::uint32_t>::max()))
        return problem;
    world.keyboardType = static_cast<std::uint32_t>(type);
    return std::nullopt;
}

// Panels and files.

Problem readPanels(const Place& top) {
    // Answers are added to the desktop in the order they are written. A scenario without this
    // section adds none.
    const Json* panels = member(top, "panels");
    if (!panels) return std::nullopt;
    if (!panels->is_array()) return mustBe(top, "panels", "an array of panel answers");
    for (std::size_t i = 0; i < panels->size(); ++i) {
        std::string path = itemPath("panels", i);
        if (auto problem = expectObject((*panels)[i], path)) return problem;
        Place place{(*panels)[i], path};
        if (auto problem = onlyKeys(place, {"response", "path"})) return problem;
        if (auto problem = scenario::required(place, "response")) return problem;
        std::string response;
        if (auto problem = scenario::readText(place, "response", response)) return problem;
        // Only these two words get through, so the choice below may treat whatever is not "ok" as
        // "cancel".
        if (response != "ok" && response != "cancel") return mustBe(place, "response", "\"ok\" or \"cancel\"");
        PanelAnswer answer;
        answer.response = response == "ok" ? platform::PanelResponse::ok : platform::PanelResponse::cancel;
        // The path may be given with either response; nothing here ties it to "ok".
        if (auto problem = scenario::readTextOrNull(place, "path", answer.path)) return problem;
        desktop().panelAnswers.push_back(std::move(answer));
    }
    return std::nullopt;
}

Problem readFiles(const Place& top) {
    const Json* files = member(top, "files");
    if (!files) return std::nullopt;
    // The whole array is checked before any path is stored, so a fault adds none. The flag also
    // keeps the loop from running on a value that is no array, and an empty array is accepted.
    bool texts = files->is_array();
    for (std::size_t i = 0; texts && i < files->size(); ++i) texts = (*files)[i].is_string();
    if (!texts) return mustBe(top, "files", "an array of paths");
    for (const Json& path : *files) desktop().existingPaths.insert(path.get<std::string>());
    return std::nullopt;
}
Problem resolveReferences(Loading& loading) {
    // Each entry is a function left behind while the sections were read. It looks its element up
    // only when called, which is why this waits until every element exists. The first problem ends
    // the work.
    for (const auto& resolve : loading.references) {
        if (auto problem = resolve()) return problem;
    }
    return std::nullopt;
}

Problem load(const Json& scenario) {
    // The checks before the reset touch nothing, so a scenario that is no object, or has an
    // unknown section, leaves the former desktop as it was.
    if (auto problem = expectObject(scenario, "")) return problem;
    Place top{scenario, ""};
    if (auto problem = onlyKeys(top, {"trusted", "applications", "frontmost", "accessibility_focused", "system_wide",
                                      "clipboard", "input", "keyboard", "panels", "files", "happenings"}))
        return problem;
    // From here on the desktop is the new one. A fault in a later section returns at once and
    // leaves it partly built, so after a problem the desktop should not be used as if loaded.
    resetDesktop();
    // Carries the references still to be resolved from the readers to the last step.
    Loading loading;
    if (auto problem = scenario::readBoolean(top, "trusted", desktop().trusted)) return problem;
    // Comes before readFocus, which takes its default from the list of applications.
    if (auto problem = readApplications(top, loading)) return problem;
    if (auto problem = readSystemWide(top, loading)) return problem;
    if (auto problem = readFocus(top)) return problem;
    if (auto problem = readClipboard(top)) return problem;
    if (auto problem = readInput(top)) return problem;
    if (auto problem = readKeyboard(top)) return problem;
    if (auto problem = readPanels(top)) return problem;
    if (auto problem = readFiles(top)) return problem;
    if (auto problem = readHappenings(top, loading)) return problem;
    // Noted after readInput has placed the pointer, so that finalState can report the starting
    // position beside the final one.
    pointerAtStart() = desktop().pointer;
    return resolveReferences(loading);
}

// Reads a scenario text once without building anything, to find its first
// syntax error or the first key that one object gives twice (the parser that
// builds the value keeps the last one silently). It keeps one set of keys per
// open object, so it takes time and memory in proportion to the text.
struct TextCheck {
    // One set for each object still open, the innermost last. Keys are compared only within their
    // own object: {"a": {"a": 1}} passes, while {"a": 1, "a": 2} is a duplicate.
    std::vector<std::set<std::string>> openObjects;
    // The first repeated key in the text; later ones do not replace it.
    std::optional<std::string> duplicateKey;
    std::optional<std::string> syntaxError;

    // Values do not matter to this check. Returning true, here and in the other handlers, tells
    // the parser to go on.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        openObjects.emplace_back();
        return true;
    }
    bool key(Json::string_t& name) {
        // The insertion comes first in the condition, so each key is recorded even after a
        // duplicate was found. Parsing goes on after one too, so that a syntax error further along
        // is still noticed.
        if (!openObjects.back().insert(name).second && !duplicateKey) duplicateKey = name;
        return true;
    }
    bool end_object() {
        // Pairs with the set added in start_object, so that the last set again belongs to the
        // enclosing object.
        openObjects.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Keeps the message for the caller, which reads this field and not the parser's result;
        // returning false ends the parsing.
        syntaxError = error.what();
        return false;
    }
};

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string syntaxMessage(std::string message) {
    // The tag stands at the front, so the first "] " is its end, and the two characters are
    // skipped with it. A message without one is kept whole.
    auto detail = message.find("] ");
    if (detail != std::string::npos) message = message.substr(detail + 2);
    return "not valid JSON: " + withoutControls(message);
}

}  // namespace

// One value for the whole program, handed out by reference so that load can write it and
// finalState read it. Each load that reaches its end phase overwrites it.
Point& pointerAtStart() {
    static Point pointer;
    return pointer;
}

// The caller must know that the key is present, since the member is used without a test for
// absence. Items are added to those already in the list, and items read before a fault stay there.
Problem readClipboardItems(const Place& place, std::string_view key, std::vector<ClipboardItem>& out) {
    const Json* items = member(place, key);
    if (!items->is_array()) return mustBe(place, key, "an array of items");
    const std::string path = memberPath(place.path, key);
    for (std::size_t i = 0; i < items->size(); ++i) {
        ClipboardItem item;
        if (auto problem = readClipboardItem((*items)[i], itemPath(path, i), item)) return problem;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

}  // namespace bridge::sim::scenario

namespace bridge::sim {

// Gives nothing on success and otherwise the problem's text. Exceptions thrown while loading
// become such a text too, so a caller has one kind of failure to handle.
std::optional<std::string> loadScenario(const Json& scenario) {
    try {
        return scenario::load(scenario);
    } catch (const std::exception& error) {
        return "the scenario could not be loaded: " + scenario::withoutControls(error.what());
    }
}

std::optional<std::string> loadScenarioText(std::string_view text) {
    try {
        // The text is parsed twice: once here to find faults, and again below to build the value.
        // The second parser alone would not report a repeated key.
        scenario::TextCheck check;
        // The last two arguments refuse text after the JSON value and treat comments as errors;
        // the parse below refuses comments as well.
        Json::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true, false);
        // A syntax error is reported ahead of a duplicate key, even when the duplicate comes
        // earlier in the text.
        if (check.syntaxError) return scenario::syntaxMessage(*check.syntaxError);
        if (check.duplicateKey)
            return "the key " + scenario::inQuotes(*check.duplicateKey) + " is given twice in one object";
        return loadScenario(Json::parse(text.begin(), text.end(), nullptr, true, false));
    } catch (const Json::parse_error& error) {
        // This handler has to stand before the general one, because parse errors are also standard
        // exceptions and would otherwise keep the library's tag in their message.
        return scenario::syntaxMessage(error.what());
    } catch (const std::exception& error) {
        return "not valid JSON: " + scenario::withoutControls(error.what());
    }
}

}  // namespace bridge::sim
