// Clipboard contents for the clipboard tests, written compactly: an item is a
// list of (type, data) with no data for a type that is listed but yields none.
#pragma once

#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/simulated/Desktop.h"
#include "support/SimulatedDesktop.h"

namespace bridge::test {

using TypeData = std::pair<std::string, std::optional<std::string>>;

inline platform::Bytes bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

inline sim::ClipboardItem item(std::initializer_list<TypeData> types) {
    sim::ClipboardItem built;
    for (const auto& [type, data] : types) {
        built.types.push_back({type, data ? std::optional<platform::Bytes>(bytes(*data)) : std::nullopt});
    }
    return built;
}

inline sim::ClipboardItem plainText(std::string_view text) {
    return item({{std::string(platform::plainTextType), std::string(text)}});
}

// The clipboard as (type, data) per item, for comparisons with readable failures.
inline std::vector<std::vector<TypeData>> contents(const std::vector<sim::ClipboardItem>& items) {
    std::vector<std::vector<TypeData>> shown;
    for (const auto& listed : items) {
        std::vector<TypeData> types;
        for (const auto& type : listed.types) {
            std::optional<std::string> data;
            if (type.data) data = std::string(type.data->begin(), type.data->end());
            types.emplace_back(type.type, std::move(data));
        }
        shown.push_back(std::move(types));
    }
    return shown;
}

inline std::vector<std::vector<TypeData>> clipboardContents() { return contents(sim::desktop().clipboard); }

}  // namespace bridge::test

namespace bridge::test {

// One menu element: a command character, modifiers and "AXEnabled" as the
// application reports them (absent: the attribute is unsupported).
struct MenuElement {
    std::string label;
    std::optional<sim::Attribute> commandCharacter{};
    std::optional<sim::Attribute> modifiers{};
    std::optional<sim::Attribute> enabled{};
    std::vector<MenuElement> children{};
    double latency = 0;
};

inline sim::Attribute value(sim::Value held) { return sim::Attribute{platform::axSuccess, std::move(held)}; }

// An item with Command-<character> (modifiers 0), enabled unless said otherwise.
inline MenuElement commandItem(std::string label, std::string character = "c", bool enabled = true) {
    return MenuElement{std::move(label), value(std::move(character)), value(std::int64_t{0}), value(enabled)};
}

inline MenuElement menu(std::string label, std::vector<MenuElement> children) {
    MenuElement built{std::move(label)};
    built.children = std::move(children);
    return built;
}

inline sim::NodeId addMenuElement(platform::ProcessId pid, const MenuElement& element,
                                  std::optional<sim::NodeId> parent) {
    // Built with an explicit stack of pending children, deepest trees included.
    struct Pending {
        const MenuElement* element;
        std::optional<sim::NodeId> parent;
    };
    std::deque<Pending> pending{{&element, parent}};
    std::optional<sim::NodeId> root;
    while (!pending.empty()) {
        Pending next = pending.front();
        pending.pop_front();
        sim::NodeId node = sim::addNode(pid, next.element->label, next.parent);
        if (!root) root = node;
        const MenuElement& described = *next.element;
        auto& attributes = sim::desktop().nodes[node].attributes;
        sim::desktop().nodes[node].latency = described.latency;
        if (described.commandCharacter) attributes[platform::Attribute::menuItemCmdChar] = *described.commandCharacter;
        if (described.modifiers) attributes[platform::Attribute::menuItemCmdModifiers] = *described.modifiers;
        if (described.enabled) attributes[platform::Attribute::enabled] = *described.enabled;
        for (const MenuElement& child : next.element->children) pending.push_back({&child, node});
    }
    return *root;
}

// Makes `bar` the application's "AXMenuBar" and answers its node.
inline sim::NodeId addMenuBar(platform::ProcessId pid, const MenuElement& bar) {
    sim::NodeId node = addMenuElement(pid, bar, std::nullopt);
    sim::application(pid)->menuBar = node;
    return node;
}

}  // namespace bridge::test
