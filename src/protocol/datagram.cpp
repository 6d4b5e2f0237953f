/*
 * Decodes and encodes the audio datagram and holds the sample arithmetic that goes with it. A
 * receiver calls decode_header first, because its usable_samples is the count that decode_samples
 * can read without running past the payload. Gain and peak then work on the decoded floats. The
 * functions keep no state, so the caller has to remember the last sequence number for
 * lost_between.
 */
#include "protocol/datagram.hpp"

#include <algorithm>
#include <cmath>

namespace velmaron {
namespace {

constexpr uint8_t kMagic[4] = {'V', 'X', 'C', '1'};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so that a top byte of 0x80 or more does not land in the
// sign bit of an int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<DatagramHeader> decode_header(std::span<const uint8_t> bytes) {
    // This check also keeps the fixed offsets below in range and the payload subtraction from
    // wrapping.
    if (bytes.size() < kDatagramHeaderSize) return std::nullopt;
    if (!std::equal(kMagic, kMagic + 4, bytes.begin())) return std::nullopt;
    DatagramHeader h;
    h.sequence = le32(&bytes[4]);
    h.sample_count = le16(&bytes[8]);
    h.flags = le16(&bytes[10]);
    // The announced count is not enough by itself: 20 bytes that announce 10 samples hold (20 -
    // 12) / 2 = 4. An odd last byte is left out.
    h.usable_samples = std::min<size_t>(h.sample_count, (bytes.size() - kDatagramHeaderSize) / 2);
    return h;
}

// Does no bounds check: bytes must hold the header and 2 * count more bytes. The results run from
// -1.0 (0x8000) to just under 1.0 (0x7FFF).
void decode_samples(std::span<const uint8_t> bytes, size_t count, std::vector<float>& out) {
    out.resize(count);
    const uint8_t* p = bytes.data() + kDatagramHeaderSize;
    for (size_t i = 0; i < count; ++i, p += 2) {
        out[i] = static_cast<float>(static_cast<int16_t>(le16(p))) * (1.0f / 32768.0f);
    }
}

// After 5, a 9 gives 9 - 5 - 1 = 3 lost. After 0xFFFFFFFF, a 3 also gives 3, for the skipped 0, 1
// and 2, because the subtraction wraps.
uint32_t lost_between(uint32_t last_sequence, uint32_t sequence) {
    const uint32_t expected = last_sequence + 1;  // modulo 2^32
    if (sequence <= expected) return 0;
    // After the highest number the count starts again from 0, and every number is above the
    // expected 0: the lower half counts as having wrapped forward, the upper half (the last
    // number itself among them) as a repeat or an older number.
    if (expected == 0 && sequence >= 0x80000000u) return 0;
    return sequence - last_sequence - 1;
}

void apply_gain(std::span<float> samples, float gain) {
    if (gain == 1.0f) return;
    for (float& s : samples) s = std::min(std::max(s * gain, -1.0f), 1.0f);
}

float peak_level(std::span<const float> samples) {
    float peak = 0.0f;
    // A NaN sample leaves the peak as it was, since its comparison is false.
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// A sample_count given by the caller goes into the header as it is, even when it disagrees with
// the samples, so a datagram that announces too many can be built.
std::vector<uint8_t> encode_datagram(uint32_t sequence, uint16_t flags,
                                     std::span<const int16_t> samples,
                                     std::optional<uint16_t> sample_count) {
    std::vector<uint8_t> out(kDatagramHeaderSize + 2 * samples.size());
    std::copy(kMagic, kMagic + 4, out.begin());
    const uint16_t count = sample_count.value_or(static_cast<uint16_t>(samples.size()));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    out[8] = static_cast<uint8_t>(count);
    out[9] = static_cast<uint8_t>(count >> 8);
    out[10] = static_cast<uint8_t>(flags);
    out[11] = static_cast<uint8_t>(flags >> 8);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The unsigned copy keeps the bit pattern: -2 becomes 0xFFFE and is written as FE FF.
        const auto v = static_cast<uint16_t>(samples[i]);
        out[kDatagramHeaderSize + 2 * i] = static_cast<uint8_t>(v);
        out[kDatagramHeaderSize + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace velmaron
