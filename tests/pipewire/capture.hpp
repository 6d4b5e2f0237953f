#pragma once
// What the PipeWire tests share: the signal the test sender's --ramp sends, the value the
// receiver turns each sample into, and readers for the recordings of pw-record and parec.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmaron::testing {

// The n-th sample of the test sender's --ramp: the low 16 bits of n as a signed sample.
inline int16_t ramp_sample(size_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n)); }

// The receiver's conversion of a datagram sample, with gain and clipping to [-1, 1].
float received_sample(int16_t v, float gain);

// Float frames of a WAV file as pw-record writes it, still growing or complete: the chunks
// are walked up to "data", and everything after its header is taken, whatever size the
// header claims (it is only filled in when the recorder closes the file). Whole frames of
// `channels` floats only; empty when the file has no data chunk (yet).
std::vector<float> read_float_wav_data(const std::string& path);

// One channel of interleaved frames.
std::vector<float> channel_of(const std::vector<float>& interleaved, size_t channels, size_t channel);

// Where `expected` begins in `recorded`, found by lining up the first non-zero sample of
// each (the ramp starts with silence: one zero, or two once scaled for the FIFO). None when
// the recording has no non-zero sample, or too few before it.
std::optional<size_t> signal_start(const std::vector<float>& recorded, const std::vector<float>& expected);

// Explains the first difference between recorded[start...] and expected, or "" when they
// match sample for sample and everything outside that stretch is exactly zero.
std::string compare_with_silence_around(const std::vector<float>& recorded, size_t start,
                                        const std::vector<float>& expected);

}  // namespace velmaron::testing
