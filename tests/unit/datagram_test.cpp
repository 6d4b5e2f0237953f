/*
 * Checks the datagram format and the sample arithmetic on their own, then DatagramHandler on top
 * of them. The first half feeds encoded bytes to the decoder and single values to the loss, gain
 * and level functions. The second half sends whole datagrams through a handler and reads the
 * effects from the context it was given: the counters in stats and the fill of the jitter buffer.
 * The handler remembers the last sequence number, so within a test the order of sends matters.
 */
#include "protocol/datagram.hpp"
#include "receiver/receiver.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cmath>
#include <vector>

namespace velmaron {
namespace {

// The count written in the header is independent of the payload, so a test can announce more or
// fewer samples than it carries. An odd payload gets a stray last byte: 5 bytes are two samples
// and one byte over.
std::vector<uint8_t> datagram(uint32_t seq, uint16_t count, uint16_t flags, size_t payload_bytes,
                              int16_t fill = 1000) {
    std::vector<int16_t> samples(payload_bytes / 2, fill);
    auto bytes = encode_datagram(seq, flags, samples, count);
    if (payload_bytes % 2) bytes.push_back(0x7f);
    return bytes;
}

TEST(Datagram, HeaderAndUsableSamples) {
    struct Case {
        uint16_t count;
        size_t payload;
        size_t usable;
    };
    // Usable is the smaller of the announced count and the whole samples present: 500 announced in
    // 600 bytes gives 300, and a single byte gives 0.
    const Case cases[] = {
        {500, 600, 300}, {10, 1000, 10}, {1, 1, 0}, {0, 0, 0}, {7, 0, 0}, {2, 5, 2},
    };
    for (const auto& c : cases) {
        auto bytes = datagram(42, c.count, 0, c.payload);
        auto h = decode_header(bytes);
        ASSERT_TRUE(h) << c.count << "/" << c.payload;
        EXPECT_EQ(h->usable_samples, c.usable) << c.count << "/" << c.payload;
        EXPECT_EQ(h->sequence, 42u);
        EXPECT_EQ(h->sample_count, c.count);
    }
    std::vector<uint8_t> big = datagram(1, 2000, 0, 4000);
    big.resize(kMaxDatagramBytes);  // what a read of 2048 bytes keeps
    // The 12 header bytes leave 2036 of the 2048, which is 1018 samples, although the header still
    // announces 2000.
    EXPECT_EQ(decode_header(big)->usable_samples, 1018u);
}

TEST(Datagram, RejectsShortOrForeign) {
    auto good = datagram(1, 0, 0, 0);
    EXPECT_TRUE(decode_header(good));
    // One byte short of a header.
    EXPECT_FALSE(decode_header(std::span(good).first(11)));
    for (size_t i = 0; i < 4; ++i) {
        auto bad = good;
        // Changes a single bit in one of the first four bytes at a time, so each of them must be
        // compared.
        bad[i] ^= 0x20;
        EXPECT_FALSE(decode_header(bad)) << i;
    }
}

TEST(Datagram, SampleConversionIsExact) {
    const int16_t in[] = {-32768, 32767, 16384, 0, -1};
    auto bytes = encode_datagram(0, 0, in);
    std::vector<float> out;
    decode_samples(bytes, 5, out);
    // Samples are divided by 32768, a power of two, so the floats are exact and can be compared
    // with ==. Full negative scale reaches -1, full positive scale stays just below 1.
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f, 0.0f, -1.0f / 32768.0f}));
}

TEST(Datagram, LossRule) {
    struct Case {
        uint32_t last, current, lost;
    };
    // From 41 to 45 the numbers 42, 43 and 44 are missing, hence 3. After 4294967295 the next
    // number is 0, so an arriving 3 also counts 3, whereas the step from 4294967290 to 2 counts
    // nothing. The largest gap counted here is 2147483647.
    const Case cases[] = {
        {41, 42, 0}, {41, 45, 3}, {45, 45, 0}, {45, 43, 0}, {43, 46, 2},
        {4294967295u, 0, 0}, {4294967295u, 3, 3}, {4294967290u, 2, 0},
        // After the highest number: a repeat and older numbers add nothing.
        {4294967295u, 4294967295u, 0}, {4294967295u, 4294967294u, 0}, {4294967295u, 2147483648u, 0},
        {4294967295u, 2147483647u, 2147483647u},
    };
    for (const auto& c : cases) EXPECT_EQ(lost_between(c.last, c.current), c.lost) << c.last << "→" << c.current;
}

TEST(Datagram, GainClipsAndLevelIsThePeak) {
    struct Case {
        float sample, gain, out;
    };
    // The product is clipped to [-1, 1]: 0.5 times 4 gives 1, not 2. The level ignores the sign.
    const Case cases[] = {{-1.0f, 1.0f, -1.0f}, {0.5f, 4.0f, 1.0f}, {0.5f, 0.5f, 0.25f},
                          {-0.5f, 4.0f, -1.0f}, {0.25f, 2.0f, 0.5f}};
    for (const auto& c : cases) {
        std::vector<float> s{c.sample};
        apply_gain(s, c.gain);
        EXPECT_EQ(s[0], c.out);
        EXPECT_EQ(peak_level(s), std::fabs(c.out));
    }
    EXPECT_EQ(peak_level({}), 0.0f);
}

class Handler : public ::testing::Test {
protected:
    // With a prefill of 0 and unity gain, what is pushed shows up unchanged. The fixture is built
    // anew for each test, so no sequence number carries over.
    ReceiverContext ctx = new_receiver_context(new_jitter_buffer(0), 1.0f);
    DatagramHandler handler;
    SocketAddress from = make_ipv4_address(0xC0A80114, 41000);  // 192.168.1.20

    void send(const std::vector<uint8_t>& bytes) { handler.handle(bytes, from, ctx); }
};

TEST_F(Handler, HeaderOnlyDatagramCountsButAddsNothing) {
    // A level other than 0 beforehand, so that the 0 below must come from the datagram.
    ctx.stats->set_level(0.7f);
    send(datagram(7, 99, kFlagMuted, 0));
    EXPECT_EQ(ctx.stats->packets.load(), 1u);
    EXPECT_EQ(ctx.stats->level(), 0.0f);
    EXPECT_TRUE(ctx.stats->muted.load());
    EXPECT_EQ(ctx.stats->last_sender(), from);
    EXPECT_EQ(ctx.jitter->fill(), 0u);
}

TEST_F(Handler, MalformedChangesNothing) {
    auto bad = datagram(1, 10, kFlagMuted, 20);
    bad[0] = 'X';
    send(bad);
    // Eleven bytes without the first one: too short as well as foreign.
    send(std::vector<uint8_t>(bad.begin() + 1, bad.begin() + 12));
    EXPECT_EQ(ctx.stats->packets.load(), 0u);
    EXPECT_FALSE(ctx.stats->last_sender());
    EXPECT_FALSE(ctx.stats->muted.load());
    EXPECT_EQ(ctx.jitter->fill(), 0u);
}

TEST_F(Handler, MutedFlagAndGainAndLevel) {
    // Only bit 0x0002 means muted: 0xFFFD has every other bit set and still reads as not muted.
    const std::pair<uint16_t, bool> flags[] = {{0x0002, true}, {0x0001, false}, {0xFFFD, false}, {0xFFFF, true}};
    uint32_t seq = 0;
    for (auto [f, muted] : flags) {
        send(datagram(seq++, 4, f, 8, 16384));
        EXPECT_EQ(ctx.stats->muted.load(), muted) << f;
    }
    EXPECT_EQ(ctx.jitter->fill(), 16u);  // muted datagrams are still pushed

    // The gain is read again for each datagram and the level is taken after it: 16384 is 0.5,
    // times 4 clips to 1, times 0.5 gives 0.25.
    ctx.gain->store(4.0f);
    send(datagram(seq++, 1, 0, 2, 16384));
    EXPECT_EQ(ctx.stats->level(), 1.0f);
    ctx.gain->store(0.5f);
    send(datagram(seq++, 1, 0, 2, 16384));
    EXPECT_EQ(ctx.stats->level(), 0.25f);
}

TEST_F(Handler, ReorderedPairIsCountedTwice) {
    // 12 after 10 counts one lost. The late 11 adds nothing but becomes the last number seen, so
    // 13 counts another one.
    for (uint32_t s : {10u, 12u, 11u, 13u}) send(datagram(s, 0, 0, 0));
    EXPECT_EQ(ctx.stats->lost.load(), 2u);
    EXPECT_EQ(ctx.stats->packets.load(), 4u);
}

TEST_F(Handler, FirstDatagramCountsNoLoss) {
    send(datagram(1000, 0, 0, 0));
    EXPECT_EQ(ctx.stats->lost.load(), 0u);
    send(datagram(1005, 0, 0, 0));
    EXPECT_EQ(ctx.stats->lost.load(), 4u);
}

}  // namespace
}  // namespace velmaron
