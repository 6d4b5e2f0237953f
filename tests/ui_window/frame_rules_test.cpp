// The window's per-frame rules under a clock of the test's own.

#include "ui/frame_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmaron {
namespace {

using namespace std::chrono_literals;

// A monotonic clock that moves only when the test says so.
struct TestClock {
    MonoInstant now = MonoInstant{} + 1000s;
};

struct Receiver {
    ReceiverReadings readings;
};

AppState fresh_app(MonoInstant now) {
    AppState app;
    app.now = now;
    return app;
}

TEST(MeterTarget, LevelsMapToTheMeterScale) {
    struct Case {
        float level;
        float target;
    };
    const std::vector<Case> cases = {
        {1.0f, 1.0f},   {2.0f, 1.0f},  {0.5f, 0.8885f}, {0.1f, 0.6296f}, {0.01f, 0.2593f},
        {0.002f, 0.0f}, {0.001f, 0.0f}, {0.0f, 0.0f},   {-1.0f, 0.0f},   {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(meter_target_for_level(c.level), c.target, 0.0005f) << "level " << c.level;
    }
}

TEST(Meter, RisesAtOnceAndFallsAtMostByTheRateNeverBelowTheTarget) {
    struct Case {
        float meter, target;
        std::optional<std::chrono::nanoseconds> dt;
        float expected;
    };
    const std::vector<Case> cases = {
        {0.0f, 0.9f, 50ms, 0.9f},         // up: at once
        {1.0f, 0.0f, 100ms, 0.84f},       // down: 1.6 per second
        {1.0f, 0.0f, 2s, 0.2f},           // a 2 s frame counts as 0.5 s
        {1.0f, 0.7f, 500ms, 0.7f},        // never below the target
        {1.0f, 0.0f, std::nullopt, 1.0f}, // clock went backwards: no fall
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(next_meter(c.meter, c.target, c.dt), c.expected, 1e-5f);
    }
}

TEST(Meter, FallsFromFullToZeroIn0625Seconds) {
    float meter = 1.0f;
    for (int frame = 0; frame < 12; ++frame) meter = next_meter(meter, 0.0f, 50ms);
    EXPECT_NEAR(meter, 0.04f, 1e-5f);  // after 0.6 s
    EXPECT_EQ(next_meter(meter, 0.0f, 50ms), 0.0f);
}

TEST(FrameAdvance, MeterFollowsTheLastLevelUntilTheConnectionWindowEndsThenFalls) {
    TestClock clock;
    Receiver receiver;
    AppState app = fresh_app(clock.now);

    // No datagram ever: nothing moves.
    clock.now += 50ms;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_FALSE(app.packets_changed_at);
    EXPECT_EQ(app.meter, 0.0f);

    receiver.readings = {.packets = 10, .muted = false, .level = 0.5f};
    clock.now += 50ms;
    advance_frame(app, clock.now, receiver.readings);
    ASSERT_TRUE(app.packets_changed_at);
    EXPECT_EQ(*app.packets_changed_at, clock.now);
    EXPECT_EQ(app.last_packets, 10u);
    EXPECT_NEAR(app.meter, 0.8885f, 0.0005f);

    // Datagrams stop; the level of the last one holds the meter for 1.2 s.
    MonoInstant last_change = clock.now;
    clock.now = last_change + 1190ms;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_NEAR(app.meter, 0.8885f, 0.0005f);

    clock.now = last_change + 1200ms;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_NEAR(app.meter, 0.8885f - 0.010f * 1.6f, 0.0005f);

    for (int i = 0; i < 20; ++i) {
        clock.now += 50ms;
        advance_frame(app, clock.now, receiver.readings);
    }
    EXPECT_EQ(app.meter, 0.0f);
}

TEST(FrameAdvance, MutedPhoneAndBackwardClock) {
    TestClock clock;
    Receiver receiver;
    AppState app = fresh_app(clock.now);
    receiver.readings = {.packets = 1, .muted = false, .level = 1.0f};
    clock.now += 50ms;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_EQ(app.meter, 1.0f);

    // Muted while datagrams keep coming: the meter falls at the rate.
    receiver.readings = {.packets = 2, .muted = true, .level = 1.0f};
    clock.now += 250ms;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_NEAR(app.meter, 0.6f, 1e-5f);

    // The clock reads earlier than the last frame and the last change: no fall, and the
    // phone still counts as connected, so an unmuted level shows at once.
    receiver.readings = {.packets = 2, .muted = false, .level = 0.1f};
    clock.now -= 10s;
    advance_frame(app, clock.now, receiver.readings);
    EXPECT_NEAR(app.meter, 0.6296f, 0.0005f);
    EXPECT_EQ(app.now, clock.now);
}

TEST(FrameAdvance, ARunOfSettingChangesIsStoredOnceAfterTheQuietTime) {
    TestClock clock;
    Receiver receiver;
    AppState app = fresh_app(clock.now);
    const MonoInstant start = clock.now;
    std::vector<std::chrono::milliseconds> stored_at;

    // Frames every 50 ms for 2 s; the setting changes at 0, 0.2 and 0.4 s.
    for (auto t = 0ms; t <= 2000ms; t += 50ms) {
        clock.now = start + t;
        if (t == 0ms || t == 200ms || t == 400ms) app.dirty_since = clock.now;
        if (advance_frame(app, clock.now, receiver.readings)) {
            stored_at.push_back(t);
            app.dirty_since.reset();  // what save_settings_now does first
        }
    }
    EXPECT_EQ(stored_at, std::vector<std::chrono::milliseconds>{1050ms});  // first frame > 0.6 s after 0.4 s
}

TEST(SaveDelay, StrictlyMoreThanTheDelayAndNeverOnABackwardClock) {
    const MonoInstant changed = MonoInstant{} + 100s;
    EXPECT_FALSE(settings_save_due(std::nullopt, changed + 10s));
    EXPECT_FALSE(settings_save_due(changed, changed + 600ms));
    EXPECT_TRUE(settings_save_due(changed, changed + 600ms + 1ns));
    EXPECT_TRUE(settings_save_due(changed, changed + 5s));
    EXPECT_FALSE(settings_save_due(changed, changed - 1s));
}

TEST(Column, CentredAndAtMost560Wide) {
    struct Case {
        float available, width, pad;
    };
    const std::vector<Case> cases = {
        {1000.0f, 560.0f, 220.0f}, {424.0f, 424.0f, 0.0f}, {560.0f, 560.0f, 0.0f},
        {561.0f, 560.0f, 0.0f},    {565.0f, 560.0f, 2.0f},
    };
    for (const Case& c : cases) {
        ColumnLayout column = centre_column(c.available);
        EXPECT_EQ(column.width, c.width) << c.available;
        EXPECT_EQ(column.pad, c.pad) << c.available;
    }
}

// However many commands queued up since the last frame (a flood of Show datagrams), the
// frame takes them all and acts once; a Quit among them wins.
TEST(Commands, AQueuedRunIsTakenWholeAndActedOnOnce) {
    struct Case {
        std::vector<UiCommand> queued;
        CommandResponse response;
    };
    const std::vector<UiCommand> flood(10'000, UiCommand::Show);
    std::vector<UiCommand> flood_then_quit = flood;
    flood_then_quit.push_back(UiCommand::Quit);
    const std::vector<Case> cases = {
        {{}, {}},
        {flood, {.raise = true}},
        {flood_then_quit, {.close = true}},
        {{UiCommand::Quit, UiCommand::Show}, {.close = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.size());
        CommandChannel channel = make_command_channel();
        for (UiCommand command : c.queued) ASSERT_TRUE(channel.sender.send(command));
        EXPECT_EQ(respond_to_commands(drain_commands(channel.receiver)), c.response);
        EXPECT_EQ(channel.receiver.try_receive(), std::nullopt) << "everything queued was taken";
    }
}

// While the window is closed the loop blocks for one command and takes the rest behind it:
// a burst opens the window once, a Quit anywhere in it ends the process without opening the
// window, and what comes later waits for the next drain.
TEST(Commands, WhileClosedTheFirstCommandAndTheRestQueuedBehindItDecideTogether) {
    struct Case {
        std::vector<UiCommand> queued;
        bool open;
    };
    const std::vector<Case> cases = {
        {{UiCommand::Show}, true},
        {{UiCommand::Show, UiCommand::Show}, true},
        {{UiCommand::Show, UiCommand::Quit}, false},
        {{UiCommand::Quit, UiCommand::Show}, false},
        {{UiCommand::Show, UiCommand::Show, UiCommand::Quit, UiCommand::Show}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.size());
        CommandChannel channel = make_command_channel();
        for (UiCommand command : c.queued) ASSERT_TRUE(channel.sender.send(command));
        EXPECT_EQ(wait_for_show(channel.receiver), c.open);
        EXPECT_EQ(channel.receiver.try_receive(), std::nullopt) << "everything queued was taken";
    }

    // Every sender gone: the end, as a Quit.
    CommandChannel closed = make_command_channel();
    { CommandSender gone = std::move(closed.sender); }
    EXPECT_FALSE(wait_for_show(closed.receiver));
}

TEST(Commands, TheCommandAlreadyTakenCountsAndLaterOnesWait) {
    CommandChannel channel = make_command_channel();
    channel.sender.send(UiCommand::Show);
    channel.sender.send(UiCommand::Show);
    EXPECT_TRUE(wait_for_show(channel.receiver));

    channel.sender.send(UiCommand::Quit);
    EXPECT_EQ(respond_to_commands(drain_commands(channel.receiver)), CommandResponse{.close = true});
    EXPECT_EQ(respond_to_commands(drain_commands(channel.receiver)), CommandResponse{});
    EXPECT_EQ(respond_to_commands(drain_commands(channel.receiver, UiCommand::Quit)), CommandResponse{.close = true});
}

}  // namespace
}  // namespace velmaron
