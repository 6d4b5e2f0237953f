#include "ui/page/page_rules.hpp"
#include "ui/page/page_widgets.hpp"
#include "ui/page/style.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velmaron {
namespace {

using namespace std::chrono_literals;

const MonoInstant kT0 = MonoInstant(100s);

SocketAddress v6(const char* text, uint32_t scope = 0) {
    SocketAddress a;
    sockaddr_in6 s{};
    s.sin6_family = AF_INET6;
    s.sin6_port = htons(50000);
    s.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, text, &s.sin6_addr), 1) << text;
    std::memcpy(&a.storage, &s, sizeof s);
    a.length = sizeof s;
    return a;
}

TEST(PhoneState, ConnectionWindowEdgeAndStates) {
    struct Case {
        std::optional<MonoClock::duration> since_change;  // none: no change seen in this window
        uint64_t last_packets;
        bool muted;
        PhoneState expected;
    };
    const Case cases[] = {
        {std::nullopt, 0, false, PhoneState::Waiting},
        {std::nullopt, 0, true, PhoneState::Waiting},  // muted never shows without datagrams
        {std::nullopt, 7, false, PhoneState::Disconnected},  // opened after packets, none since
        {1190ms, 7, false, PhoneState::Receiving},
        {1199999999ns, 7, true, PhoneState::Muted},
        {1200ms, 7, false, PhoneState::Disconnected},
        {1200ms, 7, true, PhoneState::Disconnected},
        {-5s, 7, false, PhoneState::Receiving},  // the clock went backwards: still connected
    };
    for (const Case& c : cases) {
        std::optional<MonoInstant> changed;
        if (c.since_change) changed = kT0 - *c.since_change;
        EXPECT_EQ(phone_state_at(changed, c.last_packets, c.muted, kT0), c.expected)
            << (c.since_change ? c.since_change->count() : -1) << " muted " << c.muted;
    }
}

TEST(StatusText, TitlesDetailsAndColours) {
    const std::string name = "Study PC";
    EXPECT_EQ(status_text(PhoneState::Waiting, name, std::nullopt).detail,
              "Open Velmaron on your phone and tap \u201cStudy PC\u201d.");
    const StatusText gone = status_text(PhoneState::Disconnected, name, std::nullopt);
    EXPECT_EQ(gone.title, "Phone disconnected");
    EXPECT_EQ(gone.detail, "Tap \u201cStudy PC\u201d in the phone app to connect again.");
    EXPECT_EQ(gone.colour, kGrey);
    const StatusText streaming = status_text(PhoneState::Receiving, name, v6("::ffff:192.168.1.20"));
    EXPECT_EQ(streaming.title, "Streaming from your phone");
    EXPECT_EQ(streaming.detail, "Connected to 192.168.1.20");
    EXPECT_EQ(streaming.colour, kGreen);
    EXPECT_EQ(status_text(PhoneState::Receiving, name, std::nullopt).detail, "");
    const StatusText muted = status_text(PhoneState::Muted, name, std::nullopt);
    EXPECT_EQ(muted.detail, "Unmute it in the Velmaron app on your phone.");
    EXPECT_EQ(muted.colour, kAmber);
}

TEST(SenderAddress, DottedIpv4AndRfc5952Ipv6WithoutPortOrScope) {
    EXPECT_EQ(format_sender_ip(make_ipv4_address(0x0a000007, 50000)), "10.0.0.7");
    const std::pair<const char*, const char*> cases[] = {
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"fe80::1", "fe80::1"},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},  // first of equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is not shortened
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},            // the longest run
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::1:2", "::1:2"},  // not the dotted tail some libraries print
        {"2001:DB8::ABCD", "2001:db8::abcd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(format_sender_ip(v6(in)), out) << in;
    EXPECT_EQ(format_sender_ip(v6("fe80::1", 3)), "fe80::1");
}

TEST(CopiedLabel, ShownForTwoSecondsAfterTheClick) {
    EXPECT_FALSE(copied_label_shown(std::nullopt, kT0));
    EXPECT_TRUE(copied_label_shown(kT0 - 1900ms, kT0));
    EXPECT_TRUE(copied_label_shown(kT0 - 1999999999ns, kT0));
    EXPECT_FALSE(copied_label_shown(kT0 - 2s, kT0));
    EXPECT_TRUE(copied_label_shown(kT0 + 1s, kT0));  // clock went backwards
}

TEST(SourceInUse, FollowsFramesPlayedWithAOneAndAHalfSecondWindow) {
    UsageTracker tracker;
    tracker.changed_at = kT0;
    EXPECT_FALSE(source_in_use(tracker, 0, kT0));  // never played: idle right after opening
    EXPECT_TRUE(source_in_use(tracker, 480, kT0 + 10ms));
    EXPECT_EQ(tracker.last_frames, 480u);
    EXPECT_TRUE(source_in_use(tracker, 480, kT0 + 10ms + 1499ms));
    EXPECT_FALSE(source_in_use(tracker, 480, kT0 + 10ms + 1500ms));  // the recorder stopped
    EXPECT_TRUE(source_in_use(tracker, 960, kT0 + 5s));              // and started again
    EXPECT_TRUE(source_in_use(tracker, 960, kT0 + 1s));              // clock went backwards
}

TEST(SliderGrid, ClampsSilentlyAndReportsGridMoves) {
    struct Case {
        double in;
        SliderGrid grid;
        double out;
        bool changed;
    };
    const Case cases[] = {
        {1.25, kMicBoostGrid, 1.5, true},  // a tie goes up
        {1.24, kMicBoostGrid, 1.0, true},
        {2.5, kMicBoostGrid, 2.5, false},
        {20.0, kMicBoostGrid, 10.0, false},  // clamping alone is no change
        {0.5, kMicBoostGrid, 1.0, false},
        {9.9, kMicBoostGrid, 10.0, true},
        {25.0, kBufferGrid, 30.0, true},
        {100.0, kBufferGrid, 100.0, false},
        {500.0, kBufferGrid, 300.0, false},
        {5.0, kBufferGrid, 20.0, false},
        {299.0, kBufferGrid, 300.0, true},
    };
    for (const Case& c : cases) {
        const Snapped s = snap_to_grid(c.in, c.grid);
        EXPECT_DOUBLE_EQ(s.value, c.out) << c.in;
        EXPECT_EQ(s.changed, c.changed) << c.in;
    }
}

TEST(Texts, BoostAndStatsLine) {
    EXPECT_EQ(format_boost(2.5f), "2.5\u00d7");
    EXPECT_EQ(format_boost(10.0f), "10.0\u00d7");
    EXPECT_EQ(format_buffer_ms(20.0), "20 ms");
    EXPECT_EQ(format_buffer_ms(300.0), "300 ms");
    EXPECT_EQ(format_stats_line(1234, 5, 2, 4800),
              "Packets 1234  \u00b7  lost 5  \u00b7  dropouts 2  \u00b7  buffered 100 ms");
    // Buffered milliseconds: a tie goes to the even neighbour.
    const std::pair<size_t, const char*> fills[] = {{24, "buffered 0 ms"}, {72, "buffered 2 ms"},
                                                    {120, "buffered 2 ms"}, {0, "buffered 0 ms"},
                                                    {48000, "buffered 1000 ms"}};
    for (const auto& [fill, tail] : fills) {
        const std::string line = format_stats_line(0, 0, 0, fill);
        EXPECT_TRUE(line.ends_with(tail)) << fill << ": " << line;
    }
}

TEST(Texts, ANumberTypedIntoAValueBox) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"4", 4.0}, {"2.5", 2.5}, {" 250 ", 250.0}, {"+7.5", 7.5}, {"-3", -3.0}, {"1e2", 100.0}, {".5", 0.5},
        {"", std::nullopt}, {" ", std::nullopt}, {"e", std::nullopt}, {"2.5.1", std::nullopt},
        {"1e999", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(parse_typed_number(text), number) << '"' << text << '"';
}

TEST(MeterBar, ColourThresholdsMinimumWidthAndOnlyWhileReceiving) {
    struct Case {
        PhoneState state;
        float meter;
        std::optional<float> width;
        Rgb colour;
    };
    const Case cases[] = {
        {PhoneState::Receiving, 0.85f, 340.0f, kGreen},
        {PhoneState::Receiving, 0.97f, 388.0f, kAmber},
        {PhoneState::Receiving, 0.98f, 392.0f, kRed},
        {PhoneState::Receiving, 0.01f, 10.0f, kGreen},  // at least 10 points
        {PhoneState::Receiving, 0.0f, std::nullopt, {}},
        {PhoneState::Muted, 0.5f, std::nullopt, {}},
        {PhoneState::Waiting, 0.5f, std::nullopt, {}},
        {PhoneState::Disconnected, 0.5f, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const std::optional<MeterFill> fill = meter_fill(c.state, c.meter, 400.0f);
        ASSERT_EQ(fill.has_value(), c.width.has_value()) << c.meter;
        if (!fill) continue;
        EXPECT_FLOAT_EQ(fill->width, *c.width) << c.meter;
        EXPECT_EQ(fill->colour, c.colour) << c.meter;
    }
}

TEST(PageNotices, StoredInOrderThenThePipeWireNotice) {
    std::vector<Notice> stored = {Notice{"first", std::nullopt, std::string("Use this window instead")},
                                  Notice{"second", std::nullopt, std::nullopt}};
    EXPECT_EQ(page_notices(stored, std::nullopt).size(), 2u);
    const std::vector<Notice> shown = page_notices(stored, std::string("Connection refused"));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "first");
    EXPECT_EQ(shown[1].text, "second");
    EXPECT_EQ(shown[2].text, "Velmaron could not add its microphone to PipeWire: Connection refused");
    ASSERT_TRUE(shown[2].link.has_value());
    EXPECT_EQ(shown[2].link->label, "Setup guide");
    EXPECT_FALSE(shown[2].button.has_value());
}

TEST(UiStyle, DarkAndLightShareSizesAndDifferOnlyInAccents) {
    ImGuiStyle dark, light;
    apply_ui_style(dark, true);
    apply_ui_style(light, false);
    EXPECT_EQ(dark.ItemSpacing.x, 8.0f);
    EXPECT_EQ(dark.ItemSpacing.y, 6.0f);
    EXPECT_EQ(dark.FramePadding.x, 12.0f);
    EXPECT_EQ(dark.FrameRounding, 6.0f);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        const bool accent = i == ImGuiCol_TextSelectedBg || i == ImGuiCol_TextDisabled;
        const ImVec4 a = dark.Colors[i], b = light.Colors[i];
        EXPECT_EQ(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w, !accent) << i;
    }
    // The page reads the theme back from the style the shell picked: each theme's whole style
    // must read as that theme.
    EXPECT_TRUE(style_is_dark(window_style(true)));
    EXPECT_FALSE(style_is_dark(window_style(false)));
}

// A check box or a slider rail is drawn as a frame on a card; with the theme's own frame fill
// it has to stand out from the card, or the control cannot be seen.
TEST(UiStyle, WidgetFramesStandOutFromTheCardsInBothThemes) {
    const auto luminance = [](const ImVec4& c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; };
    for (const bool dark : {true, false}) {
        const ImVec4 card = card_look(dark).fill;
        const ImVec4 frame = theme_base_style(dark).Colors[ImGuiCol_FrameBg];
        // The frame's fill as it shows over the card.
        const ImVec4 shown(frame.x * frame.w + card.x * (1 - frame.w), frame.y * frame.w + card.y * (1 - frame.w),
                           frame.z * frame.w + card.z * (1 - frame.w), 1.0f);
        EXPECT_GT(std::abs(luminance(shown) - luminance(card)), 0.05f) << (dark ? "dark" : "light");
    }
}

// The handle is a light disc in a dark ring: one of the two has to stand out (3:1, the
// guideline for controls) against the filled part of the rail and one against the rest, and
// the value box's text has to read (4.5:1, the guideline for text), in both themes.
TEST(UiStyle, SliderHandleAndValueTextStandOutInBothThemes) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const SliderLook look = slider_look(dark);
        for (const ImVec4& under : {look.fill, look.rail}) {
            EXPECT_GE(std::max(contrast_ratio(look.handle, under), contrast_ratio(look.handle_ring, under)), 3.0f);
        }
        EXPECT_GE(contrast_ratio(look.fill, look.rail), 3.0f);  // how far the value reaches
        const ImVec4 text = theme_base_style(dark).Colors[ImGuiCol_Text];
        EXPECT_GE(contrast_ratio(text, look.box_fill), 4.5f);
    }
    // The measure itself: black on white is 21:1, a colour on itself 1:1.
    EXPECT_FLOAT_EQ(contrast_ratio(rgb(0, 0, 0), rgb(255, 255, 255)), 21.0f);
    EXPECT_FLOAT_EQ(contrast_ratio(rgb(64, 170, 214), rgb(64, 170, 214)), 1.0f);
}

}  // namespace
}  // namespace velmaron
