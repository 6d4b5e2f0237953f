#include "capture.hpp"

#include "support/child.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace velmaron::testing {

float received_sample(int16_t v, float gain) {
    const float x = static_cast<float>(v) * (1.0f / 32768.0f);
    if (gain == 1.0f) return x;
    return std::clamp(x * gain, -1.0f, 1.0f);
}

std::vector<float> read_float_wav_data(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<float> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return samples;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (bytes.compare(pos, 4, "data") == 0) {
            const size_t body = pos + 8;
            const size_t count = (bytes.size() - body) / sizeof(float);
            samples.resize(count);
            std::memcpy(samples.data(), bytes.data() + body, count * sizeof(float));
            return samples;
        }
        pos += 8 + size + (size & 1);
    }
    return samples;
}

std::vector<float> channel_of(const std::vector<float>& interleaved, size_t channels, size_t channel) {
    std::vector<float> out;
    for (size_t i = channel; i + (channels - channel) <= interleaved.size(); i += channels) {
        out.push_back(interleaved[i]);
    }
    return out;
}

namespace {
std::optional<size_t> first_non_zero(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) return i;
    }
    return std::nullopt;
}
}  // namespace

std::optional<size_t> signal_start(const std::vector<float>& recorded, const std::vector<float>& expected) {
    const auto in_recording = first_non_zero(recorded);
    const auto in_signal = first_non_zero(expected);
    if (!in_recording || !in_signal || *in_recording < *in_signal) return std::nullopt;
    return *in_recording - *in_signal;
}

std::string compare_with_silence_around(const std::vector<float>& recorded, size_t start,
                                        const std::vector<float>& expected) {
    std::ostringstream why;
    if (start + expected.size() > recorded.size()) {
        why << "the recording holds " << recorded.size() << " samples, the signal starting at "
            << start << " needs " << start + expected.size();
        return why.str();
    }
    for (size_t i = 0; i < start; ++i) {
        if (recorded[i] != 0.0f) {
            why << "sample " << i << " before the signal is " << recorded[i] << ", not silence";
            return why.str();
        }
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (recorded[start + i] != expected[i]) {
            why.precision(9);
            why << "signal sample " << i << " (recording index " << start + i << ") is "
                << recorded[start + i] << ", expected " << expected[i];
            return why.str();
        }
    }
    for (size_t i = start + expected.size(); i < recorded.size(); ++i) {
        if (recorded[i] != 0.0f) {
            why << "sample " << i - start << " after the signal is " << recorded[i] << ", not silence";
            return why.str();
        }
    }
    return "";
}

}  // namespace velmaron::testing
