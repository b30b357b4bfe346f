// Another Wayland client that owns the clipboard through data-control and
// writes its data as a plain program writes to a pipe, for the clipboard's
// faults: an owner that takes the pipe for an ordinary one, and one that dies
// while it writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace bridge::testing::wayland {

// Another client, on a connection and a thread of its own, that owns the
// clipboard with `data` as `type` (or with several types, each its data) and
// writes it to a reader as a plain
// program writes to a pipe: write after write until all is written or a
// write fails, then closes it. With `diesAfter`, it goes away once that much
// is written, as a process that dies: its connection first (the lower
// descriptor, which the kernel closes first), then the pipe.
class PipeOwner {
public:
    using Typed = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
    PipeOwner(std::vector<std::uint8_t> data, std::string type, std::optional<std::size_t> diesAfter = std::nullopt)
        : PipeOwner(Typed{{std::move(type), std::move(data)}}, diesAfter) {}
    explicit PipeOwner(Typed contents, std::optional<std::size_t> diesAfter = std::nullopt)
        : contents(std::move(contents)), diesAfter(diesAfter), wake(::eventfd(0, EFD_CLOEXEC)) {
        std::promise<bool> started;
        ready = started.get_future();
        thread = std::thread([this, started = std::move(started)]() mutable { run(started); });
    }
    ~PipeOwner() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
        thread.join();
        ::close(wake);
    }
    PipeOwner(const PipeOwner&) = delete;
    PipeOwner& operator=(const PipeOwner&) = delete;

    // Whether it made its source the selection.
    bool owns() {
        if (!owned) owned = ready.get();
        return *owned;
    }

private:
    static void announced(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t) {
        auto* owner = static_cast<PipeOwner*>(self);
        const std::string_view which = interface;
        if (which == wl_seat_interface.name && !owner->seat)
            owner->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (which == zwlr_data_control_manager_v1_interface.name)
            owner->manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void removed(void*, wl_registry*, std::uint32_t) {}
    static void send(void* self, zwlr_data_control_source_v1*, const char* mime, int fd) {
        // Written after the dispatch: a connection may not end inside one.
        static_cast<PipeOwner*>(self)->asked.emplace_back(fd, mime);
    }
    static void cancelled(void* self, zwlr_data_control_source_v1*) { static_cast<PipeOwner*>(self)->replaced = true; }
    // Its own selection comes back to its device as an offer, which it never reads.
    static void offered(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<PipeOwner*>(self)->offers.push_back(offer);
    }
    static void selected(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static void finished(void*, zwlr_data_control_device_v1*) {}

    // Lets go of the connection and of what it made on it, at once: the
    // requests the objects' ends queue are never sent, as from a process
    // that is gone.
    void leave() {
        for (zwlr_data_control_offer_v1* offer : offers) zwlr_data_control_offer_v1_destroy(offer);
        if (source) zwlr_data_control_source_v1_destroy(source);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
        display = nullptr;
    }

    // Answers whether it is still there.
    bool writeTo(int fd, const std::string& mime) {
        const auto typed = std::find_if(contents.begin(), contents.end(), [&](const auto& held) { return held.first == mime; });
        if (typed == contents.end()) {
            ::close(fd);
            return true;
        }
        const std::vector<std::uint8_t>& data = typed->second;
        const std::size_t size = std::min(diesAfter.value_or(data.size()), data.size());
        std::size_t done = 0;
        while (done < size) {
            const ssize_t wrote = ::write(fd, data.data() + done, size - done);
            if (wrote <= 0) break;
            done += std::size_t(wrote);
        }
        if (!diesAfter) {
            ::close(fd);
            return true;
        }
        leave();
        ::close(fd);
        return false;
    }

    void run(std::promise<bool>& started) {
        static const wl_registry_listener registryListener{announced, removed};
        static const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};
        static const zwlr_data_control_device_v1_listener deviceListener{offered, selected, finished, selected};
        display = wl_display_connect(nullptr);
        if (!display) return started.set_value(false);
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, this);
        if (wl_display_roundtrip(display) < 0 || !seat || !manager) {
            leave();
            return started.set_value(false);
        }
        source = zwlr_data_control_manager_v1_create_data_source(manager);
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
        for (const auto& [type, data] : contents) zwlr_data_control_source_v1_offer(source, type.c_str());
        device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
        zwlr_data_control_device_v1_add_listener(device, &deviceListener, this);
        zwlr_data_control_device_v1_set_selection(device, source);
        started.set_value(wl_display_roundtrip(display) >= 0);
        while (display) {
            wl_display_flush(display);
            pollfd waiting[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(waiting, 2, 10000) <= 0 || waiting[1].revents) break;
            if (wl_display_dispatch(display) < 0) break;
            for (const auto& [fd, mime] : std::exchange(asked, {}))
                if (!writeTo(fd, mime)) return;
        }
        if (display) leave();
    }

    const Typed contents;
    const std::optional<std::size_t> diesAfter;
    const int wake;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    std::vector<zwlr_data_control_offer_v1*> offers;
    std::vector<std::pair<int, std::string>> asked;
    bool replaced = false;
    std::future<bool> ready;
    std::optional<bool> owned;
    std::thread thread;
};

}  // namespace bridge::testing::wayland
