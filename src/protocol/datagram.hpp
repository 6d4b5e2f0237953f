#pragma once
// The phone's audio datagram: "VXC1", sequence (u32), sample count (u16), flags (u16),
// then signed 16-bit mono samples at 48000 Hz, all little-endian.

#include "common/product.hpp"  // kAudioPort

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmaron {

inline constexpr size_t kDatagramHeaderSize = 12;
inline constexpr size_t kMaxDatagramBytes = 2048;
inline constexpr size_t kMaxDatagramSamples = (kMaxDatagramBytes - kDatagramHeaderSize) / 2;
inline constexpr uint16_t kFlagMuted = 0x0002;

struct DatagramHeader {
    uint32_t sequence = 0;
    uint16_t sample_count = 0;
    uint16_t flags = 0;
    size_t usable_samples = 0;  // min(sample_count, what the payload holds)

    bool muted() const { return (flags & kFlagMuted) != 0; }
};

// None when the bytes are shorter than the header or do not begin with the magic.
std::optional<DatagramHeader> decode_header(std::span<const uint8_t> bytes);

// Converts the first `count` samples behind the header to floats (v / 32768) into out,
// replacing its contents. out keeps its capacity, so a reused list never reallocates.
void decode_samples(std::span<const uint8_t> bytes, size_t count, std::vector<float>& out);

// Sequence numbers skipped between the last accepted datagram and this one. A repeat, an
// older number or a wrap to a small number adds nothing.
uint32_t lost_between(uint32_t last_sequence, uint32_t sequence);

// Gain with clipping to [-1, 1]; a gain of exactly 1 leaves the samples untouched.
void apply_gain(std::span<float> samples, float gain);
// The largest absolute sample, 0 for none.
float peak_level(std::span<const float> samples);

// The sender side, for the test sender and the tests. sample_count defaults to the number
// of samples given.
std::vector<uint8_t> encode_datagram(uint32_t sequence, uint16_t flags,
                                     std::span<const int16_t> samples,
                                     std::optional<uint16_t> sample_count = std::nullopt);

}  // namespace velmaron
