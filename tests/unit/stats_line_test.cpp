/*
 * Checks the status line that a StatsLine gives at each tick, and the functions that draw its
 * meter, write a sender's address and choose its interval. The fixture holds the counters,
 * playback state and jitter buffer through shared pointers, so a test changes them between ticks
 * and compares the next line. Order matters: a line depends on what the same StatsLine saw at the
 * tick before.
 */
#include "main/stats_line.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace velmaron {
namespace {

SocketAddress ipv6_address(const char* text, uint16_t port, uint32_t scope = 0) {
    SocketAddress a;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    a.length = sizeof(sockaddr_in6);
    return a;
}

class StatsLineTest : public ::testing::Test {
protected:
    StatsLineContext context(bool tty, bool show_source) {
        return StatsLineContext{2, stats, playback, jitter, tty, show_source};
    }
    // gtest builds a new fixture for each test, so counts set in one test don't reach the next.
    std::shared_ptr<ReceiverStats> stats = std::make_shared<ReceiverStats>();
    std::shared_ptr<PlaybackState> playback = std::make_shared<PlaybackState>();
    std::shared_ptr<JitterBuffer> jitter = new_jitter_buffer(100);
};

TEST_F(StatsLineTest, WaitingOnceThenSilentUnlessTerminal) {
    StatsLine line(context(false, true));
    EXPECT_EQ(line.tick(),
              "[  waiting] phone=—  rx=0 (+0)  lost=0  fill=0ms  under=0  src=idle  [....................] 0.00");
    EXPECT_EQ(line.tick(), std::nullopt);

    StatsLine tty(context(true, false));
    EXPECT_EQ(tty.tick(), "[  waiting] phone=—  rx=0 (+0)  lost=0  fill=0ms  under=0  [....................] 0.00");
    EXPECT_TRUE(tty.tick());
}

TEST_F(StatsLineTest, StreamingThenIdleWithTheExampleValues) {
    StatsLine line(context(false, true));
    stats->packets = 1400;
    // The line itself is dropped; this tick makes 1400 the count that the next one is compared
    // with, hence (+100) at 1500.
    line.tick();
    stats->packets = 1500;
    stats->lost = 2;
    stats->set_level(0.61f);
    stats->record_sender(ipv6_address("::ffff:192.168.1.20", 41000));
    playback->frames_played = 48000;
    // The buffer counts 48 samples to a millisecond, so 4800 samples read as fill=100ms.
    jitter->push_samples(std::vector<float>(4800, 0.1f));
    EXPECT_EQ(line.tick(),
              "[streaming] phone=[::ffff:192.168.1.20]:41000  rx=1500 (+100)  lost=2  fill=100ms  under=0"
              "  src=in-use  [############........] 0.61");

    // Datagrams stop: one idle line, the meter halves; then nothing.
    auto idle = line.tick();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->substr(0, 11), "[     idle]");
    EXPECT_NE(idle->find("rx=1500 (+0)"), std::string::npos);
    // The bar is drawn from the halved meter, 0.305 * 20 = 6.1, so 6 marks; the number stays at
    // the last level set.
    EXPECT_NE(idle->find("src=idle  [######..............] 0.61"), std::string::npos) << *idle;
    EXPECT_EQ(line.tick(), std::nullopt);
}

// While datagrams keep coming the meter follows a rising level at once and falls back to
// 0.6 of itself a tick when the level drops below that.
TEST_F(StatsLineTest, MeterFallsBackSlowerThanTheLevelWhileStreaming) {
    struct Tick {
        uint64_t packets;
        float level;
        const char* ending;
    };
    // The packet count must rise at each tick, or the idle rule would halve the meter instead. On
    // 20 cells, 0.6 fills 12 and 0.36 gives 7.2, drawn as 7.
    const Tick ticks[] = {
        {100, 1.0f, "[####################] 1.00"},  // a loud datagram
        {200, 0.1f, "[############........] 0.10"},  // then quieter ones: 0.6
        {300, 0.1f, "[#######.............] 0.10"},  // 0.36
    };
    StatsLine line(context(true, false));
    for (const Tick& t : ticks) {
        stats->packets = t.packets;
        stats->set_level(t.level);
        const std::optional<std::string> out = line.tick();
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->ends_with(t.ending)) << *out;
    }
}

TEST_F(StatsLineTest, FillIsRoundedHalfToEven) {
    // At 48 samples a millisecond, 24 is 0.5 ms and goes to the even 0, while 72 is 1.5 ms and
    // goes to 2.
    const std::pair<size_t, const char*> cases[] = {{4800, "fill=100ms"}, {24, "fill=0ms"}, {72, "fill=2ms"}};
    for (auto [fill, text] : cases) {
        auto j = new_jitter_buffer(100);
        j->push_samples(std::vector<float>(fill, 0.0f));
        StatsLine line(StatsLineContext{2, stats, playback, j, true, true});
        auto out = line.tick();
        ASSERT_TRUE(out);
        EXPECT_NE(out->find(text), std::string::npos) << *out;
    }
}

TEST(StatsLine, MeterBar) {
    // Half a cell is enough for a mark: 0.025 * 20 = 0.5 draws one, 0.024 * 20 = 0.48 none. Values
    // outside 0 to 1 give a full or an empty bar.
    const std::pair<float, const char*> cases[] = {
        {0.024f, "[....................]"}, {0.025f, "[#...................]"},
        {1.3f, "[####################]"},   {-0.5f, "[....................]"},
        {0.61f, "[############........]"},
    };
    for (auto [meter, bar] : cases) EXPECT_EQ(meter_bar(meter), bar) << meter;
}

TEST(StatsLine, SenderText) {
    EXPECT_EQ(format_socket_address(make_ipv4_address(0xC0A80114, 41000)), "192.168.1.20:41000");
    EXPECT_EQ(format_socket_address(ipv6_address("fe80::1", 5000, 3)), "[fe80::1%3]:5000");
    EXPECT_EQ(format_socket_address(ipv6_address("2001:db8::7", 1)), "[2001:db8::7]:1");
}

TEST(StatsLine, IntervalRule) {
    // With no interval given, the first argument decides between 30 and 2.
    EXPECT_EQ(choose_stats_interval(false, std::nullopt), 30u);
    EXPECT_EQ(choose_stats_interval(false, 2), 2u);
    EXPECT_EQ(choose_stats_interval(true, std::nullopt), 2u);
}

}  // namespace
}  // namespace velmaron
