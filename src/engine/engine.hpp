#pragma once
// What console mode and desktop mode both start: the shared records of the audio path, the
// receiver thread on the bound audio socket, the advertisement and the PipeWire source.
// Every thread runs for the life of the process; nothing here stops one.

#include "advertise/advertiser.hpp"
#include "advertise/mdns_mode.hpp"
#include "audio/audio_thread.hpp"
#include "audio/pipewire_source.hpp"
#include "audio/playback_state.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "engine/engine_records.hpp"
#include "jitter/jitter_buffer.hpp"
#include "receiver/receiver.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velmaron {

// What a receive error ends: the receiver thread alone (desktop mode: the window goes on),
// or the whole process with status 1 (console mode: there is nothing left to do).
enum class OnReceiveError : uint8_t { EndThread, EndProcess };

// The advertisement as it was started, and the label it was asked to use.
struct Advertisement {
    std::string label;
    Advertiser advertiser;
};

// Starts the detached receiver thread on the bound socket, then the advertisement under the
// host label in the given mode (which prints its own lines).
Advertisement start_receiving(const ReceiverContext& receiver, UniqueFd socket, OnReceiveError on_error,
                              MdnsMode mdns);

// Runs the PipeWire source on the calling thread; see run_pipewire_source.
Status run_source(const SourceConfig& config, const EngineRecords& records);

// Runs the PipeWire source on a detached thread of its own; a set-up failure is printed and
// left in the slot.
void start_source_thread(SourceConfig config, const EngineRecords& records,
                         std::shared_ptr<AudioErrorSlot> error_slot);

}  // namespace velmaron
