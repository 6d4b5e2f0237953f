// velmaron-test-sender: sends audio datagrams to a receiver the way the phone does, so the
// receiver can be tried and tested without a phone.

#include "protocol/datagram.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parses the command line, resolves the receiver's address, opens one UDP socket and sends
// numbered datagrams in a paced loop. Each turn fills a block of samples from a WAV file, a ramp,
// a constant or a sine tone, encodes it and either sends it or keeps it back for reordering. The
// running sample index carries on from one datagram to the next, so the signal has no breaks
// between blocks. The sequence number is counted apart from the loop counter, which lets gaps be
// made on purpose.
const char* kUsage = R"(velmaron-test-sender: send audio datagrams like the phone app does

  --host <addr>        receiver address                     [default: 127.0.0.1]
  --port <n>           UDP port                             [default: 45333]
  --count <n>          datagrams to send (0 = for ever)     [default: 100]
  --samples <n>        samples per datagram                 [default: 480]
  --tone <hz>          sine tone of this frequency          [default: 440]
  --amplitude <x>      tone amplitude, 0..1                 [default: 0.5]
  --ramp               samples count up: -32768, -32767, ... (wraps), for exact checks
  --constant <v>       every sample is v (-32768..32767)
  --wav <file>         16-bit PCM WAV, first channel (48000 Hz expected)
  --interval-ms <x>    pause between datagrams (0 = no pause) [default: samples/48]
  --seq-start <n>      first sequence number                [default: 0]
  --skip-every <n>     leave out one sequence number after every n datagrams
  --reorder            send each pair of datagrams in swapped order
  --muted              set the muted flag
  --flags <n>          raw flags value (overrides --muted)
  --sample-count <n>   header sample count to claim (default: the real count)
  --malformed <kind>   send broken datagrams instead: short | magic
)";

// Returns false and leaves i alone when argv[i] is another option. On a match it moves i onto the
// value, so the caller's ++i then steps to the next option. A missing value ends the process with
// status 2.
bool arg_value(int argc, char** argv, int& i, const char* name, std::string& out) {
    if (std::strcmp(argv[i], name) != 0) return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", name);
        std::exit(2);
    }
    out = argv[++i];
    return true;
}

// Walks the RIFF chunks and returns the first channel of the first data chunk. Every failure ends
// the process with status 1, so the caller needs no error check.
std::vector<int16_t> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: not a WAV file\n", path.c_str());
        std::exit(1);
    }
    // These values stand unless a fmt chunk comes before the data chunk.
    uint16_t channels = 1, bits = 16;
    size_t pos = 12;
    while (pos + 8 <= data.size()) {
        uint32_t size;
        // memcpy because a chunk may start at any offset in the buffer; the bytes are taken in
        // host order, which fits WAV on little-endian machines.
        std::memcpy(&size, data.data() + pos + 4, 4);
        const char* id = data.data() + pos;
        const size_t body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && body + 16 <= data.size()) {
            std::memcpy(&channels, data.data() + body + 2, 2);
            std::memcpy(&bits, data.data() + body + 14, 2);
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (bits != 16 || channels == 0) {
                std::fprintf(stderr, "%s: only 16-bit PCM is supported\n", path.c_str());
                std::exit(1);
            }
            std::vector<int16_t> samples;
            // A data chunk may claim more bytes than the file holds, so the end is cut to the real
            // size.
            const size_t end = std::min(data.size(), body + size);
            // Steps one whole frame at a time and reads only its first two bytes: with 2 channels
            // p moves by 4, which skips the second channel. An incomplete last frame is dropped.
            for (size_t p = body; p + 2 * channels <= end; p += 2 * channels) {
                int16_t v;
                std::memcpy(&v, data.data() + p, 2);
                samples.push_back(v);
            }
            return samples;
        }
        // Chunks are padded to an even length that the size field leaves out: a chunk of 5 bytes
        // takes up 6.
        pos = body + size + (size & 1);
    }
    std::fprintf(stderr, "%s: no data chunk\n", path.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", port = "45333", wav, malformed, v;
    long long count = 100, seq_start = 0, skip_every = 0;
    // -1 in flags and claimed means "not given", so that an explicit 0 still counts as a value.
    int samples_per = 480, flags = -1, claimed = -1;
    double tone = 440, amplitude = 0.5, interval_ms = -1;
    bool ramp = false, reorder = false, muted = false, constant = false;
    int constant_value = 0;
    for (int i = 1; i < argc; ++i) {
        // The values are stored by arg_value itself, hence the empty body. The chain must stop at
        // the first match, because i then points at the value and no longer at the option.
        if (arg_value(argc, argv, i, "--host", host) || arg_value(argc, argv, i, "--port", port) ||
            arg_value(argc, argv, i, "--wav", wav) ||
            arg_value(argc, argv, i, "--malformed", malformed)) {
        } else if (arg_value(argc, argv, i, "--count", v)) {
            count = std::atoll(v.c_str());
        } else if (arg_value(argc, argv, i, "--samples", v)) {
            samples_per = std::atoi(v.c_str());
        } else if (arg_value(argc, argv, i, "--tone", v)) {
            tone = std::atof(v.c_str());
        } else if (arg_value(argc, argv, i, "--amplitude", v)) {
            amplitude = std::atof(v.c_str());
        } else if (arg_value(argc, argv, i, "--constant", v)) {
            constant = true;
            constant_value = std::atoi(v.c_str());
        } else if (arg_value(argc, argv, i, "--interval-ms", v)) {
            interval_ms = std::atof(v.c_str());
        } else if (arg_value(argc, argv, i, "--seq-start", v)) {
            seq_start = std::atoll(v.c_str());
        } else if (arg_value(argc, argv, i, "--skip-every", v)) {
            skip_every = std::atoll(v.c_str());
        } else if (arg_value(argc, argv, i, "--flags", v)) {
            flags = std::atoi(v.c_str());
        } else if (arg_value(argc, argv, i, "--sample-count", v)) {
            claimed = std::atoi(v.c_str());
        } else if (std::strcmp(argv[i], "--ramp") == 0) {
            ramp = true;
        } else if (std::strcmp(argv[i], "--reorder") == 0) {
            reorder = true;
        } else if (std::strcmp(argv[i], "--muted") == 0) {
            muted = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (samples_per < 0 || samples_per > 2000) {
        std::fprintf(stderr, "--samples must be 0..2000\n");
        return 2;
    }
    // Has to wait until all options are read, since --samples may follow --interval-ms. The
    // default keeps real time at 48 kHz: 480 samples give 10 ms. A given 0 is kept and means no
    // pause.
    if (interval_ms < 0) interval_ms = samples_per / 48.0;

    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* target = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &target); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", host.c_str(), gai_strerror(rc));
        return 1;
    }
    int fd = socket(target->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }

    std::vector<int16_t> source;
    if (!wav.empty()) source = read_wav(wav);
    // --flags wins over --muted even when it is 0.
    const uint16_t flag_value =
        static_cast<uint16_t>(flags >= 0 ? flags : (muted ? velmaron::kFlagMuted : 0));

    uint64_t sample_index = 0;
    uint32_t sequence = static_cast<uint32_t>(seq_start);
    std::vector<uint8_t> held;  // the first of a swapped pair
    // A failed send is reported but does not stop the loop, so later datagrams keep their numbers
    // and times.
    auto send = [&](const std::vector<uint8_t>& bytes) {
        if (sendto(fd, bytes.data(), bytes.size(), 0, target->ai_addr, target->ai_addrlen) < 0)
            std::perror("sendto");
    };
    auto next_at = std::chrono::steady_clock::now();
    for (long long n = 0; count == 0 || n < count; ++n) {
        std::vector<int16_t> block(static_cast<size_t>(samples_per));
        for (auto& s : block) {
            if (!source.empty()) {
                // The file repeats from its start once all its samples are used.
                s = source[sample_index % source.size()];
            } else if (ramp) {
                // Keeps the low 16 bits: index 0 gives 0, 32767 gives 32767, 32768 gives -32768
                // and 65536 gives 0 again.
                s = static_cast<int16_t>(static_cast<uint16_t>(sample_index));
            } else if (constant) {
                s = static_cast<int16_t>(constant_value);
            } else {
                const double t = static_cast<double>(sample_index) / 48000.0;
                // With the default amplitude of 0.5 the peaks lie at about 16384.
                s = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * tone * t)));
            }
            ++sample_index;
        }
        std::vector<uint8_t> bytes;
        if (malformed == "short") {
            bytes = {'V', 'X', 'C', '1', 0, 0, 0, 0, 0, 0, 0};
        } else if (malformed == "magic") {
            bytes = velmaron::encode_datagram(sequence, flag_value, block);
            // Only the fourth byte changes; the rest stays as encoded.
            bytes[3] = '2';
        } else {
            // Left empty unless --sample-count was given, so the encoder can tell a claimed 0 from
            // no claim.
            std::optional<uint16_t> claim;
            if (claimed >= 0) claim = static_cast<uint16_t>(claimed);
            bytes = velmaron::encode_datagram(sequence, flag_value, block, claim);
        }
        ++sequence;
        // With --skip-every 3 the numbers run 0, 1, 2, 4, 5, 6, 8. The sample index does not jump
        // along with them.
        if (skip_every > 0 && (n + 1) % skip_every == 0) ++sequence;

        // An empty held means no datagram is waiting. The first of a pair is stored and goes out
        // after the second, giving 1, 0, 3, 2.
        if (reorder && held.empty()) {
            held = std::move(bytes);
        } else {
            send(bytes);
            if (!held.empty()) {
                send(held);
                held.clear();
            }
        }
        if (interval_ms > 0) {
            // The deadline moves on from the previous deadline, not from the current time, so time
            // spent encoding and sending does not add up. After a delay, the sleeps return at once
            // until the schedule is caught up.
            next_at += std::chrono::microseconds(static_cast<long long>(interval_ms * 1000));
            std::this_thread::sleep_until(next_at);
        }
    }
    // With an odd count the last datagram has no partner and would otherwise be lost.
    if (!held.empty()) send(held);
    freeaddrinfo(target);
    close(fd);
    return 0;
}
