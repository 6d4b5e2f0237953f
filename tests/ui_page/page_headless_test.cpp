// The page drawn in a headless ImGui context and driven through ImGui's mouse input.

#include "headless_page.hpp"
#include "service/stub_commands.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"
#include "ui/page/links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace velmaron::testing {
namespace {

using namespace std::chrono_literals;

// The arguments of the one systemctl call that a test can answer differently from the stub's
// general reply.
const std::vector<std::string> kIsEnabled = {"--user", "is-enabled", "--quiet", "velmaron-receiver.service"};

// Each test gets its own configuration directory and a stand-in systemctl that reports the
// background service as not enabled.
class PageTest : public ::testing::Test {
protected:
    // Runs before the test body, so every page is built under this environment. PATH holds only
    // the stub directory, which keeps the real systemctl out of reach, and both configuration
    // variables point into the temporary directory, so no autostart entry lands in the user's own.
    void SetUp() override {
        stubs.add("systemctl", StubReply{.status = 1});
        env.set("PATH", stubs.bin_dir());
        env.set("XDG_CONFIG_HOME", config.path());
        env.set("HOME", config.path());
    }

    std::string autostart_file() const { return config.file("autostart/velmaron.desktop"); }

    // Members are destroyed in reverse order, so env goes before the two directories its variables
    // point into.
    StubCommands stubs;
    TempDir config;
    ScopedEnv env;
    // Default state for a test that needs no stored settings. A test that does replaces it before
    // building its page, since the page takes the state in its constructor.
    std::shared_ptr<DesktopState> shared = make_desktop_state();
};

TEST_F(PageTest, CopyPutsTheSourceNameOnTheClipboardAndReadsCopiedForTwoSeconds) {
    shared->source.display_name = "Velmaron Studio Mic";
    HeadlessPage page(shared);
    // Items are recorded only while a frame is drawn, so find() has nothing to return before the
    // first one.
    page.frame();
    EXPECT_EQ(page.find("source_name")->shown, "Velmaron Studio Mic");
    EXPECT_EQ(page.find("copy")->shown, "Copy");

    page.click("copy");
    EXPECT_STREQ(ImGui::GetClipboardText(), "Velmaron Studio Mic");
    ASSERT_TRUE(page.app.copied_at.has_value());
    // The click takes several frames, but the page's clock moves only when the test moves it, so
    // the stored time equals the current one exactly.
    EXPECT_EQ(*page.app.copied_at, page.now);
    EXPECT_EQ(page.find("copy")->shown, "Copied");

    const MonoInstant clicked = page.now;
    page.now = clicked + 1900ms;
    page.frame();
    EXPECT_EQ(page.find("copy")->shown, "Copied");
    // The end is exclusive: at 1.9 s the button still reads "Copied", at exactly 2 s it is back to
    // "Copy".
    page.now = clicked + 2s;
    page.frame();
    EXPECT_EQ(page.find("copy")->shown, "Copy");
}

TEST_F(PageTest, MicBoostStoresTheGainAtOnceAndMarksTheSettingsDirty) {
    HeadlessPage page(shared);
    page.frame();
    EXPECT_FALSE(page.app.dirty_since.has_value());

    // The grid runs from 1 to 10, so 2.5 lies (2.5 - 1) / 9, a sixth of the way along the handle's
    // travel.
    page.click_slider("mic_boost", kMicBoostGrid, 2.5);
    EXPECT_FLOAT_EQ(page.app.mic_boost, 2.5f);
    // One change has to reach three places: the page's own value, the gain the receiver reads, and
    // the snapshot from which the settings are saved.
    EXPECT_FLOAT_EQ(shared->records.receiver.gain->load(), 2.5f);
    EXPECT_FLOAT_EQ(snapshot_settings(*shared).gain, 2.5f);
    ASSERT_TRUE(page.app.dirty_since.has_value());
    EXPECT_EQ(*page.app.dirty_since, page.now);
    EXPECT_EQ(page.find("mic_boost")->shown, "2.5\u00d7");
}

TEST_F(PageTest, MicBoostFromTheSettingsFileIsMovedToTheGridButOnlyReportedInRange) {
    struct Case {
        float stored;
        float shown;
        float applied;  // what the receiver applies after the first frame
        bool dirty;
    };
    const Case cases[] = {{1.25f, 1.5f, 1.5f, true}, {20.0f, 10.0f, 20.0f, false}, {0.5f, 1.0f, 0.5f, false}};
    for (const Case& c : cases) {
        // A fresh state for each case, so that a gain or dirty mark from one cannot carry over
        // into the next.
        auto state = make_desktop_state(Settings{.gain = c.stored});
        HeadlessPage page(state);
        page.frame();
        EXPECT_FLOAT_EQ(page.app.mic_boost, c.shown) << c.stored;
        EXPECT_FLOAT_EQ(state->records.receiver.gain->load(), c.applied) << c.stored;
        EXPECT_FLOAT_EQ(snapshot_settings(*state).gain, c.applied) << c.stored;
        EXPECT_EQ(page.app.dirty_since.has_value(), c.dirty) << c.stored;
    }
}

TEST_F(PageTest, BufferSliderRetunesTheJitterBufferOnlyWhileAdvancedIsOpen) {
    shared = make_desktop_state(Settings{.prefill_ms = 25.0});
    HeadlessPage page(shared);
    page.frame();
    page.frame();
    const DrawnItem header = *page.find("advanced");
    EXPECT_EQ(header.shown, "closed");
    // It sits with the page: at the column's left edge, where the cards start, and only as
    // wide as its arrow and label, not a bar across the column.
    EXPECT_EQ(header.min.x, ImGui::GetStyle().WindowPadding.x);
    EXPECT_LT(header.max.x - header.min.x, HeadlessPage::kColumnWidth / 4);
    EXPECT_FALSE(page.find("buffer").has_value());
    EXPECT_EQ(page.app.buffer_ms, 25.0);  // closed: nothing here runs
    EXPECT_FALSE(page.app.dirty_since.has_value());

    page.click("advanced");  // first opened: 25 goes to the grid point 30 and is applied
    EXPECT_EQ(page.app.buffer_ms, 30.0);
    // The buffer counts 48 frames to the millisecond: 30 × 48 = 1440.
    EXPECT_EQ(shared->records.jitter->prefill_frames(), 1440u);
    EXPECT_EQ(snapshot_settings(*shared).prefill_ms, 30.0);
    EXPECT_TRUE(page.app.dirty_since.has_value());

    // Cleared because opening the section has already set it; the check below must see the mark
    // made by the slider itself.
    page.app.dirty_since.reset();
    page.click_slider("buffer", kBufferGrid, 300.0);
    EXPECT_EQ(page.app.buffer_ms, 300.0);
    EXPECT_EQ(shared->records.jitter->prefill_frames(), 14400u);
    // The high mark is three times the prefill: 300 ms is 14400 frames, and 3 × 14400 = 43200. The
    // move down to 20 ms below checks that it shrinks along with the prefill, to 960 and 2880.
    EXPECT_EQ(shared->records.jitter->high_mark(), 43200u);
    EXPECT_EQ(snapshot_settings(*shared).prefill_ms, 300.0);
    EXPECT_EQ(page.app.dirty_since, page.now);
    EXPECT_EQ(page.find("buffer")->shown, "300 ms");
    EXPECT_EQ(page.find("buffer_value")->shown, "300 ms");

    page.click_slider("buffer", kBufferGrid, 20.0);
    EXPECT_EQ(shared->records.jitter->prefill_frames(), 960u);
    EXPECT_EQ(shared->records.jitter->high_mark(), 2880u);
}

TEST_F(PageTest, EachSliderIsARailOfTheStylesLengthWithItsValueBoxBesideIt) {
    shared = make_desktop_state(Settings{.gain = 2.5f});
    HeadlessPage page(shared);
    page.frame();
    // The buffer slider is drawn only while this section is open. Its 100 ms is the default, as
    // only the gain was set above.
    page.click("advanced");
    struct Case {
        const char* name;
        std::string shown;
    };
    for (const Case& c : {Case{"mic_boost", "2.5\u00d7"}, Case{"buffer", "100 ms"}}) {
        SCOPED_TRACE(c.name);
        const std::optional<DrawnItem> rail = page.find(c.name);
        // A slider's value box is recorded under the slider's own name with "_value" added.
        const std::optional<DrawnItem> box = page.find(std::string(c.name) + "_value");
        ASSERT_TRUE(rail && box);
        EXPECT_EQ(rail->max.x - rail->min.x, kSliderLength);
        EXPECT_EQ(box->shown, c.shown);
        // Right of the rail, one item spacing away, on the same line and as high.
        EXPECT_EQ(box->min.x, rail->max.x + ImGui::GetStyle().ItemSpacing.x);
        EXPECT_EQ(box->min.y, rail->min.y);
        EXPECT_EQ(box->max.y, rail->max.y);
        // Wide enough for the value with the button padding on both sides.
        EXPECT_GE(box->max.x - box->min.x,
                  ImGui::CalcTextSize(c.shown.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x);
    }
}

// A value typed into the box is taken once, when the box lets go of the keyboard (Enter or a
// click elsewhere), kept on the grid and in range; the keystrokes before change nothing.
TEST_F(PageTest, AValueTypedIntoTheBoxIsTakenOnceOnEnterOrAClickElsewhere) {
    HeadlessPage page(shared);
    page.frame();
    page.click("mic_boost_value");
    page.type("7.5");
    // Still the default gain: the text is in the box only, and neither the page nor the receiver
    // has taken it.
    EXPECT_FLOAT_EQ(page.app.mic_boost, 1.0f);
    EXPECT_FLOAT_EQ(shared->records.receiver.gain->load(), 1.0f);
    EXPECT_FALSE(page.app.dirty_since.has_value());

    // The clock moves between typing and Enter, so the time in dirty_since tells which of the two
    // counted as the change.
    page.now += 1s;
    const MonoInstant entered = page.now;
    page.press(ImGuiKey_Enter);
    EXPECT_FLOAT_EQ(page.app.mic_boost, 7.5f);
    EXPECT_FLOAT_EQ(shared->records.receiver.gain->load(), 7.5f);
    EXPECT_FLOAT_EQ(snapshot_settings(*shared).gain, 7.5f);
    EXPECT_EQ(page.app.dirty_since, entered);
    EXPECT_EQ(page.find("mic_boost_value")->shown, "7.5\u00d7");
    page.now += 1s;
    page.frame();
    EXPECT_EQ(page.app.dirty_since, entered);  // one change, not one per frame or keystroke

    // The cases run on one page and depend on their order: "e" is not a number and leaves the gain
    // alone, so it expects the 10 that "25" left behind. "2.3" goes to 2.5 because the grid has
    // steps of 0.5.
    struct Case {
        std::string typed;
        float taken;
    };
    // Off the grid: the nearest point; out of range: the end; not a number: nothing.
    for (const Case& c : {Case{"2.3", 2.5f}, Case{"-3", 1.0f}, Case{"25", 10.0f}, Case{"e", 10.0f}}) {
        SCOPED_TRACE(c.typed);
        page.click("mic_boost_value");
        page.type(c.typed);
        // Pressing another control takes the keyboard from the box, which makes it hand over its
        // text just as Enter does.
        page.click("copy");  // elsewhere
        EXPECT_FLOAT_EQ(page.app.mic_boost, c.taken);
        EXPECT_FLOAT_EQ(shared->records.receiver.gain->load(), c.taken);
    }

    // Escape drops what was typed.
    page.app.dirty_since.reset();
    page.click("mic_boost_value");
    page.type("4");
    page.press(ImGuiKey_Escape);
    page.frame();
    // The value left by the last cases of the loop, not the 4 that was typed.
    EXPECT_FLOAT_EQ(page.app.mic_boost, 10.0f);
    EXPECT_FALSE(page.app.dirty_since.has_value());
    EXPECT_EQ(page.find("mic_boost_value")->shown, "10.0\u00d7");
}

TEST_F(PageTest, ABufferTypedIntoItsBoxRetunesTheJitterBuffer) {
    HeadlessPage page(shared);
    page.frame();
    page.click("advanced");
    page.click("buffer_value");
    page.type("250");
    // The default, unchanged while the number is still being typed.
    EXPECT_EQ(page.app.buffer_ms, 100.0);
    page.press(ImGuiKey_Enter);
    EXPECT_EQ(page.app.buffer_ms, 250.0);
    // 250 ms at 48 frames each: 250 × 48 = 12000, the same conversion as for the slider.
    EXPECT_EQ(shared->records.jitter->prefill_frames(), 12000u);
    EXPECT_EQ(snapshot_settings(*shared).prefill_ms, 250.0);
    EXPECT_EQ(page.app.dirty_since, page.now);
    EXPECT_EQ(page.find("buffer_value")->shown, "250 ms");
}

TEST_F(PageTest, AdvancedShowsTheCountersAndThePort) {
    shared->records.receiver.stats->packets = 1234;
    shared->records.receiver.stats->lost = 5;
    // 4800 samples of silence at 48 to the millisecond are the 100 ms expected in the counter line
    // below.
    std::vector<float> samples(4800, 0.0f);
    shared->records.jitter->push_samples(samples);
    HeadlessPage page(shared);
    page.frame();
    page.click("advanced");
    EXPECT_TRUE(page.shows_text("Packets 1234  \u00b7  lost 5  \u00b7  dropouts 0  \u00b7  buffered 100 ms"));
    EXPECT_TRUE(page.shows_text("Your phone lists this computer as \u201cStudy PC\u201d. Velmaron uses UDP port 45333."));
}

TEST_F(PageTest, SignInCheckboxWritesTheAutostartEntry) {
    HeadlessPage page(shared);
    page.frame();
    // The stub reports the service as not enabled, so in this test the box depends on the
    // autostart entry alone, and the second click has to remove the file again.
    EXPECT_EQ(page.find("autostart")->shown, "off");
    page.click("autostart");
    EXPECT_TRUE(page.app.autostart);
    EXPECT_FALSE(page.app.autostart_error.has_value());
    EXPECT_TRUE(std::filesystem::exists(autostart_file()));
    EXPECT_EQ(page.find("autostart")->shown, "on");

    page.click("autostart");
    EXPECT_FALSE(page.app.autostart);
    EXPECT_FALSE(std::filesystem::exists(autostart_file()));
}

TEST_F(PageTest, SignInCheckboxFailureShowsTheErrorAndTheRealState) {
    // A file where the autostart directory should be: the entry cannot be written.
    write_file(config.file("autostart"), "");
    HeadlessPage page(shared);
    page.frame();
    page.click("autostart");
    EXPECT_FALSE(page.app.autostart);
    ASSERT_TRUE(page.app.autostart_error.has_value());
    // The message must name the path that was in the way, so that the user can find it.
    EXPECT_NE(page.app.autostart_error->find(config.file("autostart")), std::string::npos)
        << *page.app.autostart_error;
    EXPECT_TRUE(page.shows_text(*page.app.autostart_error));

    // The service manager says the background service is enabled: sign-in start is on after
    // all, and the box shows that, with the error of the failed write.
    stubs.add("systemctl", StubReply{.status = 1}, {{kIsEnabled, StubReply{.status = 0}}});
    // Starts from off, so that the click asks for sign-in start again and runs into the same
    // failed write.
    page.app.autostart = false;
    page.click("autostart");
    EXPECT_TRUE(page.app.autostart);
    EXPECT_TRUE(page.app.autostart_error.has_value());
}

TEST_F(PageTest, CloseNoteFollowsTheTray) {
    for (bool tray : {false, true}) {
        // Set before the page is built. Both notes are checked for each value, so that exactly one
        // of them is shown, never both or neither.
        shared->tray_available = tray;
        HeadlessPage page(shared);
        page.frame();
        EXPECT_EQ(page.shows_text("Closing this window keeps Velmaron running in the system tray, so your phone "
                                  "can connect any time."),
                  tray);
        EXPECT_EQ(page.shows_text("Closing this window keeps Velmaron running in the background. Open Velmaron "
                                  "again to see this window."),
                  !tray);
    }
}

TEST_F(PageTest, NoticesStoredFirstThenPipeWireAndOnlyTheButtonTakesOver) {
    push_notice(*shared, Notice{"Velmaron is already running as a background service.", std::nullopt,
                                std::string("Use this window instead")});
    push_notice(*shared, Notice{"A notice with neither button nor link.", std::nullopt, std::nullopt});
    // An error here stands for a failed publisher. The page makes its own notice of it, which is
    // not among the stored ones.
    shared->source.audio_error->text = "Host is down (os error 112)";
    HeadlessPage page(shared);
    page.frame();

    const std::vector<std::string> texts = page.texts();
    // Gives the position of a text, or the number of texts when it is absent.
    auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    const auto first = at("Velmaron is already running as a background service.");
    const auto second = at("A notice with neither button nor link.");
    const auto pipewire = at("Velmaron could not add its microphone to PipeWire: Host is down (os error 112)");
    const auto status = at("Waiting for your phone");
    // An absent text would get the position past the end, so this check shows that the status is
    // there. The ordering below then proves the other texts present too, since each must come
    // before it.
    ASSERT_LT(status, static_cast<long>(texts.size()));
    EXPECT_LT(first, second);
    EXPECT_LT(second, pipewire);
    EXPECT_LT(pipewire, status);
    // The failed publisher hides the source name and says why in the apps card.
    EXPECT_FALSE(page.find("source_name").has_value());
    EXPECT_TRUE(page.shows_text("Other apps can't use your phone as a microphone yet. See the note above."));

    // Neither stored notice carries a link, so this one belongs to the PipeWire notice. Following
    // it must not start a takeover.
    page.click("notice_link");
    EXPECT_EQ(page.opened_urls, std::vector<std::string>{std::string(kSetupGuideUrl)});
    EXPECT_TRUE(page.replaced.empty());

    page.app.autostart = true;  // stale: neither an autostart entry nor an enabled service
    // The harness records the replacement and always answers with an error, so the page runs on
    // into the path for a failed takeover, which a successful replacement would never reach.
    page.click("notice_button");
    ASSERT_EQ(page.replaced.size(), 1u);
    EXPECT_EQ(page.replaced[0].argv.size(), 2u);
    EXPECT_EQ(page.replaced[0].argv[1], "--gui");
    // The service has to be stopped as well as disabled. Other systemctl calls may be recorded
    // too, so this looks for the call anywhere in the list.
    EXPECT_TRUE(std::ranges::count(stubs.calls(), call("systemctl", {"--user", "disable", "--now",
                                                                      "velmaron-receiver.service"})));
    // The replacement failed: the window goes on with the notice and its button, and the
    // sign-in checkbox shows the state read afresh.
    EXPECT_TRUE(page.find("notice_button").has_value());
    EXPECT_FALSE(page.app.autostart);
    EXPECT_EQ(page.find("autostart")->shown, "off");
}

TEST_F(PageTest, StatusCardFollowsThePhoneAndTheStoreRowOnlyWhileWaiting) {
    HeadlessPage page(shared);
    page.frame();
    EXPECT_TRUE(page.shows_text("Waiting for your phone"));
    EXPECT_TRUE(page.shows_text("No phone app yet?"));
    page.click("google_play");
    page.click("app_store");
    EXPECT_EQ(page.opened_urls, (std::vector<std::string>{std::string(kGooglePlayUrl), std::string(kAppStoreUrl)}));

    shared->records.receiver.stats->record_sender(make_ipv4_address(0xc0a80114, 50000));
    page.app.last_packets = 10;
    // Puts the last packet 1190 ms in the past, just inside the 1.2 s after which the phone counts
    // as gone. The step of 10 ms further down then reaches the limit exactly, and that is already
    // too late.
    page.app.packets_changed_at = page.now - 1190ms;
    page.frame();
    EXPECT_TRUE(page.shows_text("Streaming from your phone"));
    EXPECT_TRUE(page.shows_text("Connected to 192.168.1.20"));
    EXPECT_FALSE(page.shows_text("No phone app yet?"));

    // Muted replaces the streaming text while packets are recent. The flag stays set to the end of
    // the test, so the last step also shows that a lost connection comes before muted.
    shared->records.receiver.stats->muted = true;
    page.frame();
    EXPECT_TRUE(page.shows_text("Your phone is muted"));

    page.now += 10ms;  // 1.2 s since the last change
    page.frame();
    EXPECT_TRUE(page.shows_text("Phone disconnected"));
    EXPECT_TRUE(page.shows_text("Tap \u201cStudy PC\u201d in the phone app to connect again."));
    // The store row belongs to waiting for a first phone; a phone that has dropped out does not
    // bring it back.
    EXPECT_FALSE(page.shows_text("No phone app yet?"));
}

TEST_F(PageTest, UsageRowFollowsFramesPlayed) {
    HeadlessPage page(shared);
    page.frame();
    EXPECT_TRUE(page.shows_text("No app is using the microphone yet"));
    // The frame above saw 0, so this is a rise between two frames, which is what counts as an app
    // using the microphone.
    shared->records.playback->frames_played = 480;
    page.frame();
    EXPECT_TRUE(page.shows_text("An app is using the microphone"));
    // No more frames are played meanwhile, so the row falls back although the total is still 480.
    page.now += 1500ms;
    page.frame();
    EXPECT_TRUE(page.shows_text("No app is using the microphone yet"));
}

TEST_F(PageTest, QuitSetsQuitRequestedAndClosesTheWindow) {
    HeadlessPage page(shared);
    page.frame();
    EXPECT_EQ(page.find("version")->shown, "v0.2.0");
    page.click("quit");
    EXPECT_TRUE(shared->quit_requested);
    // The click is spread over several frames, so a count of one shows that the window is asked to
    // close once, not on each frame.
    EXPECT_EQ(page.close_requests, 1);
}

TEST_F(PageTest, LightThemeDrawsTheSamePage) {
    // The second argument turns the dark style off; the other tests here use the dark default.
    HeadlessPage page(shared, false);
    page.frame();
    EXPECT_TRUE(page.shows_text("Waiting for your phone"));
    page.click("copy");
    EXPECT_STREQ(ImGui::GetClipboardText(), "Velmaron");
}

}  // namespace
}  // namespace velmaron::testing
