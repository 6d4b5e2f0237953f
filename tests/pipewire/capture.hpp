#pragma once
// What the tests that record through the PipeWire graph share: the receiver's command line,
// the burst of the test sender's --ramp they send, the value the receiver turns each sample
// into, readers for the recordings of pw-record and parec, and the one judgement of such a
// recording.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmaron::testing {

// The ramp sent in one burst: 40 datagrams of 960 samples, 2 ms apart. With a prefill of
// 500 ms the whole burst fits below the high mark and is played out without a gap, however
// the sender's and the graph's timing fall. It covers every positive sample value and the
// negative ones down to -27137, among them -32768 (full scale).
// 40 large datagrams rather than 80 of the usual size: even if the receiver thread is not
// scheduled during the whole burst (a loaded machine), they all fit in the socket's
// default receive buffer, so none is dropped before the receiver reads it.
inline constexpr size_t kBurstDatagrams = 40;
inline constexpr size_t kBurstDatagramSamples = 960;
inline constexpr size_t kBurstSamples = kBurstDatagrams * kBurstDatagramSamples;

// The receiver with advertising off (nothing here looks for it) and the extra arguments.
std::vector<std::string> receiver_args(std::vector<std::string> extra);

// Sends the burst to the receiver on this machine; a failure of the sender fails the test.
void send_burst();

// The n-th sample of the test sender's --ramp: the low 16 bits of n as a signed sample.
inline int16_t ramp_sample(size_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n)); }

// The receiver's conversion of a datagram sample, with gain and clipping to [-1, 1].
float received_sample(int16_t v, float gain);

// The burst as the PipeWire source plays it out with this gain.
std::vector<float> received_burst(float gain);

// Float frames of a WAV file as pw-record writes it, still growing or complete: the chunks
// are walked up to "data", and everything after its header is taken, whatever size the
// header claims (it is only filled in when the recorder closes the file). Whole frames of
// `channels` floats only; empty when the file has no data chunk (yet).
std::vector<float> read_float_wav_data(const std::string& path);

// One channel of interleaved frames.
std::vector<float> channel_of(const std::vector<float>& interleaved, size_t channels, size_t channel);

// True once the recording runs a block of silence past where `expected` would end, counted
// from its first non-zero sample: then the recorder has had its chance at the whole signal
// and can be stopped.
bool holds_whole_signal(const std::vector<float>& recorded, const std::vector<float>& expected);

// The graph's cycle while the source is in it: PipeWire runs the graph in the smallest
// latency its nodes ask for (the source asks for 480 frames) rounded down to a power of two.
// A recorder that is late loses whole cycles of this size, or of a larger power of two.
inline constexpr size_t kGraphCycleFrames = 256;

// Whether a recording may lack whole cycles of the signal. On a busy machine (a virtual
// machine whose host takes the CPU away) a recorder now and then misses a whole cycle; that
// says nothing about the source, and it misses other cycles on the next take, while a source
// that loses samples loses the same ones every time: compare the takes' gaps (missing_from)
// rather than demand a take without one.
enum class Gaps { WholeCyclesMayBeMissed, NoneAllowed };

// Judges one channel of a recording of `expected` for what the source is responsible for;
// explains the first fault, or "" when there is none. Every non-silent recorded sample must
// be exactly the signal sample at its place, in the signal's order, with nothing but silence
// before and after the signal: an altered, repeated or reordered sample, a block given twice
// or a signal split between two outputs is a fault.
// With WholeCyclesMayBeMissed the signal may jump ahead by whole cycles (a recorder that
// missed them), or stop for silence and go on where it left off (a cycle the graph ran
// late), as long as 90 % of the signal's non-zero samples are there; a jump by anything
// else (a sample or a piece of a cycle lost) is a fault. With NoneAllowed the signal must be
// there whole, in one piece. A fault names the cycles that were missed.
std::string judge_recording(const std::vector<float>& recorded, const std::vector<float>& expected, Gaps gaps);

// Signal samples [from, to) that a recording lacks.
struct SignalGap {
    size_t from;
    size_t to;
};

// What the recording lacks of the signal, read as judge_recording reads it: the cycles a
// recorder missed, and a cut-short start or end. Meaningful for a recording that
// judge_recording finds no fault in with WholeCyclesMayBeMissed.
std::vector<SignalGap> missing_from(const std::vector<float>& recorded, const std::vector<float>& expected);

}  // namespace velmaron::testing
