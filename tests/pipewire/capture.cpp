#include "capture.hpp"

#include "support/child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace velmaron::testing {

std::vector<std::string> receiver_args(std::vector<std::string> extra) {
    std::vector<std::string> args{VELMARON_RECEIVER, "--mdns", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void send_burst() {
    const RunResult sent = run({VELMARON_SENDER, "--ramp", "--count", std::to_string(kBurstDatagrams), "--samples",
                                std::to_string(kBurstDatagramSamples), "--interval-ms", "2"});
    ASSERT_EQ(sent.status, 0) << sent.err;
}

float received_sample(int16_t v, float gain) {
    const float x = static_cast<float>(v) * (1.0f / 32768.0f);
    if (gain == 1.0f) return x;
    return std::clamp(x * gain, -1.0f, 1.0f);
}

std::vector<float> received_burst(float gain) {
    std::vector<float> samples(kBurstSamples);
    for (size_t n = 0; n < kBurstSamples; ++n) samples[n] = received_sample(ramp_sample(n), gain);
    return samples;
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

size_t cycles_in(size_t samples) { return (samples + kGraphCycleFrames - 1) / kGraphCycleFrames; }

// "3 cycles of 256 frames missed (signal samples 256-511, ...)", the first few named.
std::string describe_missing(const std::vector<SignalGap>& missing) {
    size_t cycles = 0;
    for (const SignalGap& m : missing) cycles += cycles_in(m.to - m.from);
    std::ostringstream out;
    out << cycles << (cycles == 1 ? " cycle" : " cycles") << " of " << kGraphCycleFrames
        << " frames missed (signal samples ";
    constexpr size_t kNamed = 4;
    for (size_t k = 0; k < missing.size() && k < kNamed; ++k) {
        out << (k > 0 ? ", " : "") << missing[k].from << "-" << missing[k].to - 1;
    }
    if (missing.size() > kNamed) out << ", and " << missing.size() - kNamed << " more gaps";
    out << ")";
    return out.str();
}

// Why the sample `r` at recording index `i` cannot follow the signal samples before `next`.
std::string misplaced(const std::vector<float>& expected, size_t next, size_t i, float r) {
    std::ostringstream why;
    why.precision(9);
    why << "recording index " << i << " is " << r;
    if (next < expected.size()) {
        why << " where signal sample " << next << " (" << expected[next] << ") belongs";
    } else {
        why << " after the signal's last sample";
    }
    const auto before = std::find(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(next), r);
    const auto after = std::find(expected.begin() + static_cast<ptrdiff_t>(std::min(next, expected.size())),
                                 expected.end(), r);
    if (before != expected.begin() + static_cast<ptrdiff_t>(next)) {
        why << ": it repeats signal sample " << before - expected.begin();
    } else if (after != expected.end()) {
        const auto at = static_cast<size_t>(after - expected.begin());
        why << ": it is signal sample " << at << ", " << at - next << (at - next == 1 ? " sample" : " samples")
            << " on, not a whole number of " << kGraphCycleFrames << "-frame cycles";
    } else {
        why << ": the signal holds no such sample";
    }
    return why.str();
}

}  // namespace

bool holds_whole_signal(const std::vector<float>& recorded, const std::vector<float>& expected) {
    const auto in_recording = first_non_zero(recorded);
    const auto in_signal = first_non_zero(expected);
    if (!in_recording || !in_signal || *in_recording < *in_signal) return false;
    return *in_recording - *in_signal + expected.size() + 480 <= recorded.size();
}

namespace {

// One recording walked against the signal, sample by sample.
struct Walk {
    std::string misplaced;           // the first sample that cannot be the signal's; "" when none
    std::vector<SignalGap> missing;  // what the signal lacks
    std::vector<size_t> silences;    // recording indexes where silence inside the signal began
    size_t arrived = 0;              // the signal's non-zero samples that arrived
    size_t non_zero = 0;             // ... of these
    bool started = false;
};

Walk walk_recording(const std::vector<float>& recorded, const std::vector<float>& expected) {
    Walk walk;
    const size_t size = expected.size();
    // The signal's own zero samples (where the ramp starts) cannot be told from silence:
    // they are neither required nor counted.
    const auto skip_zeros = [&](size_t n) {
        while (n < size && expected[n] == 0.0f) ++n;
        return n;
    };
    walk.non_zero = static_cast<size_t>(std::count_if(expected.begin(), expected.end(),
                                                      [](float x) { return x != 0.0f; }));
    std::vector<SignalGap>& missing = walk.missing;
    std::vector<size_t>& silences = walk.silences;
    size_t next = skip_zeros(0);  // the signal sample the next non-silent recorded one should be
    bool& started = walk.started;
    bool silent = false;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const float r = recorded[i];
        if (r == 0.0f) {
            if (started && !silent) silences.push_back(i);
            silent = true;
            continue;
        }
        size_t at = size;
        if (next < size && expected[next] == r) {
            at = next;
        } else if (!started) {
            // The recorder may have missed the signal's first cycles, which may as well
            // have begun in the silence before it: any place is a start.
            at = static_cast<size_t>(std::find(expected.begin(), expected.end(), r) - expected.begin());
        } else {
            for (size_t q = next + kGraphCycleFrames; q < size; q += kGraphCycleFrames) {
                if (expected[q] == r) {
                    at = q;
                    break;
                }
            }
        }
        if (at == size) {
            walk.misplaced = misplaced(expected, next, i, r);
            return walk;
        }
        if (at > next) {
            missing.push_back({next, at});
            // Silence that stands for missing samples is part of that gap. Silence after
            // which the signal goes on where it left off is a cycle the graph ran late.
            if (started && silent) silences.pop_back();
        }
        silent = false;
        started = true;
        ++walk.arrived;
        next = skip_zeros(at + 1);
    }
    if (started && silent) silences.pop_back();  // the silence after the signal
    // Cut short at the end, the recording may as well have missed its last cycles.
    if (next < size) missing.push_back({next, size});
    return walk;
}

}  // namespace

std::string judge_recording(const std::vector<float>& recorded, const std::vector<float>& expected, Gaps gaps) {
    const Walk walk = walk_recording(recorded, expected);
    if (walk.non_zero == 0) return "the signal is all silence: there is nothing to judge";
    if (!walk.misplaced.empty()) return walk.misplaced;
    if (!walk.started) return "the recording holds no signal, only silence";
    const std::vector<SignalGap>& missing = walk.missing;
    const std::vector<size_t>& silences = walk.silences;

    std::ostringstream why;
    if (gaps == Gaps::NoneAllowed && (!missing.empty() || !silences.empty())) {
        why << "the signal is not whole:";
        if (!missing.empty()) why << " " << describe_missing(missing);
        if (!missing.empty() && !silences.empty()) why << ";";
        if (!silences.empty()) {
            why << " silence inside it at recording index";
            for (size_t k = 0; k < silences.size() && k < 4; ++k) why << (k > 0 ? ", " : " ") << silences[k];
        }
        return why.str();
    }
    if (walk.arrived * 10 < walk.non_zero * 9) {
        why << "only " << walk.arrived << " of the signal's " << walk.non_zero << " samples arrived (90 % needed): "
            << describe_missing(missing);
        return why.str();
    }
    return "";
}

std::vector<SignalGap> missing_from(const std::vector<float>& recorded, const std::vector<float>& expected) {
    return walk_recording(recorded, expected).missing;
}

}  // namespace velmaron::testing
