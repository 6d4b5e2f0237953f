#include "audio/fifo_writer.hpp"
#include "common/io.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace velmaron {
namespace {

TEST(Fifo, SampleConversion) {
    const std::pair<float, int16_t> cases[] = {
        {0.5f, 16383}, {-0.5f, -16383}, {1.5f, 32767}, {-1.5f, -32767}, {1.0f, 32767},
        {-1.0f, -32767}, {0.99999f, 32766}, {0.0f, 0}, {NAN, 0},
    };
    for (auto [x, v] : cases) EXPECT_EQ(fifo_sample(x), v) << x;

    const float block[] = {0.5f, -0.5f};
    uint8_t bytes[4];
    encode_fifo_block(block, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xFF, 0x3F, 0x01, 0xC0}));
}

TEST(Fifo, ScheduleNeverBursts) {
    using namespace std::chrono;
    const steady_clock::time_point t0{};
    auto on_time = fifo_schedule(t0, t0 + 3ms);
    EXPECT_EQ(on_time.sleep, 7ms);
    EXPECT_EQ(on_time.next_t, t0 + 10ms);
    // A write that blocked 50 ms: no pause, and the schedule restarts from now.
    auto late = fifo_schedule(t0, t0 + 50ms);
    EXPECT_EQ(late.sleep, steady_clock::duration::zero());
    EXPECT_EQ(late.next_t, t0 + 50ms);
}

TEST(Fifo, WriteFailsOnceTheReaderIsGone) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string block(960, '\1');
    EXPECT_TRUE(write_all(fds[1], block));
    close(fds[0]);
    Status failed = write_all(fds[1], block);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Broken pipe (os error 32)");
    close(fds[1]);
}

}  // namespace
}  // namespace velmaron
