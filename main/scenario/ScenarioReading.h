// Checked reading of scenario values. Every reader names the place of a fault
// the way a scenario's author finds it again: `applications[1].windows[0]:
// "frame" must be an array of four numbers`. A reader leaves its output alone
// when the key is absent, so callers set defaults first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Values.h"
#include "wire/Json.h"

namespace bridge::sim::scenario {

// A fault, or nothing.
using Problem = std::optional<std::string>;

// One object of the scenario and where it sits ("" for the top level).
struct Place {
    const Json& object;
    std::string path;
};

// The text with its control characters written as JSON writes them (\n, \t,
// \u001b, ...). Every text a message copies from the scenario or from the
// command line goes through it, so that a refusal is always one line.
std::string withoutControls(std::string_view text);

// The text in double quotes, as messages cite keys and names; its quotes,
// backslashes and control characters are escaped as in JSON, so the name
// reads back exactly and the message stays on one line.
std::string inQuotes(std::string_view text);

// Paths of a member and of an array item: "keyboard.layouts", "applications[1]".
// A key's control characters are escaped (withoutControls).
std::string memberPath(const std::string& path, std::string_view key);
std::string itemPath(const std::string& path, std::size_t index);

// "path: message", or the message alone at the top level.
std::string fault(const std::string& path, const std::string& message);

// `"key" must be ...` at the place.
std::string mustBe(const Place& place, std::string_view key, std::string_view what);

// The value must be an object; path names it.
Problem expectObject(const Json& value, const std::string& path);

// Every key of the object must be one of `allowed` or "comment" (a text that
// is ignored, so that a scenario can explain itself).
Problem onlyKeys(const Place& place, std::initializer_list<std::string_view> allowed);

// The member's value, or null when the key is absent.
const Json* member(const Place& place, std::string_view key);
bool has(const Place& place, std::string_view key);

// A member that must be present.
Problem required(const Place& place, std::string_view key);

// Typed members. An absent key leaves `out` unchanged.
Problem readText(const Place& place, std::string_view key, std::string& out);
Problem readTextOrNull(const Place& place, std::string_view key, std::optional<std::string>& out);
Problem readBoolean(const Place& place, std::string_view key, bool& out);
// A finite number, not negative.
Problem readSeconds(const Place& place, std::string_view key, double& out);
// A finite number.
Problem readNumber(const Place& place, std::string_view key, double& out);
// An integer literal within [minimum, maximum].
Problem readInteger(const Place& place, std::string_view key, std::int64_t& out, std::int64_t minimum,
                    std::int64_t maximum);
// A process id: an integer from 1 to 2^31 - 1.
Problem readPid(const Place& place, std::string_view key, platform::ProcessId& out);
// A process id or null.
Problem readPidOrNull(const Place& place, std::string_view key, std::optional<platform::ProcessId>& out);

// Packed values: [x, y], [width, height], [x, y, width, height] as numbers;
// [location, length] as integers, neither negative.
Problem readPoint(const Place& place, std::string_view key, platform::Point& out);
Problem readSize(const Place& place, std::string_view key, platform::Size& out);
Problem readFrame(const Place& place, std::string_view key, platform::Rect& out);
Problem readRange(const Place& place, std::string_view key, platform::Range& out);

// An accessibility error code: an integer, or a name such as "no_value".
Problem readCode(const Place& place, std::string_view key, platform::AXError& out);

}  // namespace bridge::sim::scenario
