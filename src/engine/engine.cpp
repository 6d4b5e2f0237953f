/*
 * Connects the shared records to the threads that work on them. Each thread body owns its socket
 * or configuration and holds its own handles to the records, so the caller's objects may go away
 * once the start function returns.
 */
#include "engine/engine.hpp"

#include "common/thread.hpp"

#include <utility>

namespace velmaron {

Advertisement start_receiving(const ReceiverContext& receiver, UniqueFd socket, OnReceiveError on_error,
                              MdnsMode mdns) {
    // std::function needs a copyable body: the socket travels in a shared holder.
    auto fd = std::make_shared<UniqueFd>(std::move(socket));
    // The receiver starts before the advertisement, so it is already launched when a phone can
    // discover the host.
    if (on_error == OnReceiveError::EndProcess) {
        // The body is mutable because the socket is moved out of the holder, which works once; the
        // body must not run twice.
        spawn_detached([receiver, fd]() mutable { headless_receiver_thread(std::move(receiver), std::move(*fd)); });
    } else {
        spawn_detached([receiver, fd]() mutable { receiver_thread(std::move(receiver), std::move(*fd)); });
    }
    std::string label = host_label();
    Advertiser advertiser = start_advertising(mdns, label);
    return Advertisement{std::move(label), std::move(advertiser)};
}

Status run_source(const SourceConfig& config, const EngineRecords& records) {
    return run_pipewire_source(config, records.jitter, records.playback);
}

void start_source_thread(SourceConfig config, const EngineRecords& records,
                         std::shared_ptr<AudioErrorSlot> error_slot) {
    spawn_detached([config = std::move(config), jitter = records.jitter, playback = records.playback,
                    error_slot = std::move(error_slot)]() mutable {
        audio_thread(std::move(config), std::move(jitter), std::move(playback), std::move(error_slot));
    });
}

}  // namespace velmaron
