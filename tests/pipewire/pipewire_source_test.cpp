// The published source against a real PipeWire daemon and session manager, seen the way a
// user sees it: in pw-dump, in what pw-record captures, in the receiver's state lines and
// stats line, and in the failure report when no server runs.

#include "audio/audio_thread.hpp"
#include "capture.hpp"
#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sched.h>
#include <thread>

namespace velmaron::testing {
namespace {

std::vector<std::string> pipewire_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[pipewire] ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------

struct NodeCase {
    const char* label;
    std::vector<std::string> args;
    std::string node_name;
    std::string expected;  // jq -c of the node's properties and EnumFormat params
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.label; }

class PublishedNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(PublishedNode, ShowsItsPropertiesAndTheOneFormatInPwDump) {
    const NodeCase& c = GetParam();
    PipeWireStack stack;
    TempDir tmp;
    Child receiver(receiver_args(c.args), stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();

    const std::string filter =
        "[.[] | select(.type == \"PipeWire:Interface:Node\" and .info.props[\"node.name\"] == \"" +
        c.node_name +
        "\") | {props: (.info.props | {\"media.type\", \"media.class\", \"media.role\", "
        "\"node.name\", \"node.description\", \"node.nick\", \"node.virtual\", \"node.latency\"}), "
        "formats: .info.params.EnumFormat, id: .id}]";
    std::string shown;
    std::string dump_path = tmp.file("dump.json");
    const bool seen = eventually([&] {
        const RunResult dump = run({"pw-dump"}, stack.child_options());
        write_file(dump_path, dump.out);
        shown = run({"jq", "-c", filter, dump_path}).out;
        return shown.find("\"formats\":[") != std::string::npos;
    });
    ASSERT_TRUE(seen) << shown;
    // The node id is the last field; compare everything before it.
    const auto id_at = shown.find(",\"id\":");
    ASSERT_NE(id_at, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(0, id_at), c.expected);

    // Nothing links the source by itself: it waits for an application to pick it.
    const std::string node_id = shown.substr(id_at + 6, shown.find('}', id_at) - id_at - 6);
    const std::string links =
        run({"jq", "-c",
             "[.[] | select(.type == \"PipeWire:Interface:Link\") | select(.info[\"output-node-id\"] == " +
                 node_id + " or .info[\"input-node-id\"] == " + node_id + ")] | length",
             dump_path})
            .out;
    EXPECT_EQ(links, "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Channels, PublishedNode,
    ::testing::Values(
        NodeCase{"mono_defaults", {}, "velmaron",
                 R"([{"props":{"media.type":"Audio","media.class":"Audio/Source","media.role":"Communication",)"
                 R"("node.name":"velmaron","node.description":"Velmaron","node.nick":"Velmaron",)"
                 R"("node.virtual":true,"node.latency":"480/48000"},)"
                 R"("formats":[{"mediaType":"audio","mediaSubtype":"raw","format":"F32LE","rate":48000,)"
                 R"("channels":1,"position":["MONO"]}])"},
        NodeCase{"stereo_named", {"--channels", "2", "--name", "Desk Mic", "--node-name", "desk_mic"}, "desk_mic",
                 R"([{"props":{"media.type":"Audio","media.class":"Audio/Source","media.role":"Communication",)"
                 R"("node.name":"desk_mic","node.description":"Desk Mic","node.nick":"Desk Mic",)"
                 R"("node.virtual":true,"node.latency":"480/48000"},)"
                 R"("formats":[{"mediaType":"audio","mediaSubtype":"raw","format":"F32LE","rate":48000,)"
                 R"("channels":2,"position":["FL","FR"]}])"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------

struct RecordCase {
    const char* label;
    size_t channels;
    float gain;
    const char* gain_arg;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.label; }

class Recording : public ::testing::TestWithParam<RecordCase> {};

// What one recording of the burst left: the frames pw-record wrote, the receiver's standard
// error, and whether the receiver still ran once the recorder had gone.
struct Take {
    std::vector<float> frames;
    std::string receiver_err;
    bool receiver_running = false;
};

// Publishes the source with the case's channels and gain, records it with pw-record while
// the burst is sent, and stops the recorder once the whole signal has had time to arrive.
void record_the_burst(const RecordCase& c, Take& take) {
    PipeWireStack stack;
    TempDir tmp;
    const std::string channels = std::to_string(c.channels);
    Child receiver(receiver_args({"--prefill-ms", "500", "--channels", channels, "--gain", c.gain_arg}),
                   stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();

    const std::string wav = tmp.file("capture.wav");
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels",
                    channels, wav},
                   stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Paused → Streaming")) << receiver.err() << recorder.err();

    send_burst();

    const std::vector<float> expected = received_burst(c.gain);
    ASSERT_TRUE(eventually(
        [&] { return holds_whole_signal(channel_of(read_float_wav_data(wav), c.channels, 0), expected); }, 30s))
        << "the capture never held the whole signal";
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait_exit().has_value()) << recorder.err();  // pw-record ends with 1 on SIGINT
    ASSERT_TRUE(receiver.wait_err("[pipewire] Streaming → Paused")) << receiver.err();

    take.frames = read_float_wav_data(wav);
    take.receiver_err = receiver.err();
    take.receiver_running = receiver.running();
}

TEST_P(Recording, CapturesTheSentSignalSampleExactAfterThePrefill) {
    const RecordCase& c = GetParam();
    Take take;
    ASSERT_NO_FATAL_FAILURE(record_the_burst(c, take));

    const std::vector<float> expected = received_burst(c.gain);
    for (size_t ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_EQ(judge_recording(channel_of(take.frames, c.channels, ch), expected, Gaps::WholeCyclesMayBeMissed),
                  "");
    }

    // The state lines tell the whole story of the stream, in order.
    EXPECT_EQ(pipewire_lines(take.receiver_err),
              (std::vector<std::string>{"[pipewire] Unconnected → Connecting", "[pipewire] Connecting → Paused",
                                        "[pipewire] Paused → Streaming", "[pipewire] Streaming → Paused"}));
    EXPECT_TRUE(take.receiver_running);
}

INSTANTIATE_TEST_SUITE_P(ChannelsAndGain, Recording,
                         ::testing::Values(RecordCase{"mono", 1, 1.0f, "1"}, RecordCase{"stereo", 2, 1.0f, "1"},
                                           RecordCase{"mono_gain2", 1, 2.0f, "2"},
                                           RecordCase{"stereo_gain2", 2, 2.0f, "2"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A busy machine (another test run beside this one, a host that takes the CPU away) makes the
// recorder miss cycles, at other places on every take, and on a loaded machine on every take;
// a source that loses samples loses the same ones every time, and one that alters them does it
// in every take. So every take holds nothing but the signal, and each of the signal's samples
// arrives in one of a few takes; a take with the whole signal ends it early.
TEST(WholeSignal, EachSampleArrivesInOneOfFiveTakes) {
    constexpr int kTakes = 5;
    const RecordCase mono{"mono", 1, 1.0f, "1"};
    const std::vector<float> expected = received_burst(mono.gain);
    // The signal's samples no take has held so far: its own zeros cannot be told from silence.
    std::vector<bool> never_arrived(expected.size());
    for (size_t n = 0; n < expected.size(); ++n) never_arrived[n] = expected[n] != 0.0f;
    std::string gaps;
    for (int n = 1; n <= kTakes; ++n) {
        SCOPED_TRACE("take " + std::to_string(n));
        Take take;
        ASSERT_NO_FATAL_FAILURE(record_the_burst(mono, take));
        ASSERT_EQ(judge_recording(take.frames, expected, Gaps::WholeCyclesMayBeMissed), "");
        std::vector<bool> missed(expected.size(), false);
        for (const SignalGap& gap : missing_from(take.frames, expected)) {
            std::fill(missed.begin() + static_cast<ptrdiff_t>(gap.from), missed.begin() + static_cast<ptrdiff_t>(gap.to),
                      true);
            gaps += " " + std::to_string(gap.from) + "-" + std::to_string(gap.to - 1);
        }
        gaps += n < kTakes ? ";" : "";
        for (size_t s = 0; s < expected.size(); ++s) never_arrived[s] = never_arrived[s] && missed[s];
        if (std::none_of(never_arrived.begin(), never_arrived.end(), [](bool b) { return b; })) return;
    }
    const auto first = std::find(never_arrived.begin(), never_arrived.end(), true) - never_arrived.begin();
    ADD_FAILURE() << "signal sample " << first << " (and "
                  << std::count(never_arrived.begin(), never_arrived.end(), true) - 1
                  << " more) arrived in none of " << kTakes << " takes; the takes missed:" << gaps;
}

// ---------------------------------------------------------------------------------------

TEST(StatsLine, ShowsTheSourceInUseOnlyWhileARecorderRuns) {
    PipeWireStack stack;
    TempDir tmp;
    Child receiver(receiver_args({"--stats-secs", "1"}), stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();
    Child sender({VELMARON_SENDER, "--tone", "440", "--count", "0"});

    // Streaming datagrams make every tick print, so each state of the source shows up.
    ASSERT_TRUE(receiver.wait_out("[streaming]")) << receiver.out();
    ASSERT_TRUE(receiver.wait_out("src=idle")) << receiver.out();

    auto recorder = std::make_unique<Child>(
        std::vector<std::string>{"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000",
                                 "--channels", "1", tmp.file("capture.wav")},
        stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Paused → Streaming")) << receiver.err();
    size_t mark = receiver.out().size();
    ASSERT_TRUE(receiver.wait_until([&] { return receiver.out().find("src=in-use", mark) != std::string::npos; }))
        << receiver.out();

    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->wait_exit().has_value());
    recorder.reset();
    ASSERT_TRUE(receiver.wait_err("[pipewire] Streaming → Paused")) << receiver.err();
    mark = receiver.out().size();
    ASSERT_TRUE(receiver.wait_until([&] { return receiver.out().find("src=idle", mark) != std::string::npos; }))
        << receiver.out();
}

// ---------------------------------------------------------------------------------------

// The scheduling policy of each of a process's threads, from /proc (field 41 of stat).
std::vector<int> thread_policies(int pid) {
    std::vector<int> policies;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name may hold blanks: count fields after its closing parenthesis.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int n = 3; fields >> field; ++n) {
            if (n == 41) policies.push_back(std::stoi(field));
        }
    }
    return policies;
}

// The thread that fills the source's buffers runs at real-time priority, as the daemon's
// and the recorder's do: at ordinary priority a busy machine makes the source the late node
// of the graph and the recording loses whole cycles.
TEST(DataThread, RunsAtRealTimePriorityWhileARecorderRuns) {
    PipeWireStack stack;
    TempDir tmp;
    Child receiver(receiver_args({}), stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels", "1",
                    tmp.file("capture.wav")},
                   stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Paused → Streaming")) << receiver.err();

    std::vector<int> policies;
    const bool real_time = eventually([&] {
        policies = thread_policies(receiver.pid());
        return std::count_if(policies.begin(), policies.end(),
                             [](int p) { return p == SCHED_FIFO || p == SCHED_RR; }) == 1;
    });
    EXPECT_TRUE(real_time) << "policies of the receiver's threads: " << ::testing::PrintToString(policies);
}

// ---------------------------------------------------------------------------------------

// The id of the node with this node.name, once pw-dump shows it; empty when it never does.
std::string node_id(const PipeWireStack& stack, const std::string& node_name) {
    TempDir tmp;
    const std::string dump_path = tmp.file("dump.json");
    std::string id;
    const bool listed = eventually([&] {
        write_file(dump_path, run({"pw-dump"}, stack.child_options()).out);
        id = run({"jq", "-r",
                  ".[] | select(.type == \"PipeWire:Interface:Node\" and .info.props[\"node.name\"] == \"" +
                      node_name + "\") | .id",
                  dump_path})
                 .out;
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return !id.empty();
    });
    return listed ? id : std::string();
}

const std::string kDoctorHint =
    "Run `velmaron-receiver --doctor`. On a PulseAudio-only host use --fifo /tmp/velmaron.fifo instead.\n";

// A source that is gone does not come back by itself: the receiver says why after the state
// line and ends with status 1, so that the user service starts it again.
struct GoneCase {
    const char* label;
    bool destroy_node;  // else the server goes away
    std::string state_line;
    std::string audio_line;
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.label; }

class SourceGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(SourceGone, EndsTheReceiverWithStatusOneAfterTheStateLine) {
    const GoneCase& c = GetParam();
    PipeWireStack stack;
    Child receiver(receiver_args({}), stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused\n")) << receiver.err();
    if (c.destroy_node) {
        const std::string id = node_id(stack, "velmaron");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(run({"pw-cli", "destroy", id}, stack.child_options()).status, 0);
    } else {
        stack.stop_pipewire();
    }
    ASSERT_EQ(receiver.wait_exit(), 1) << receiver.err();
    receiver.join_readers();
    EXPECT_NE(receiver.err().find(c.state_line + c.audio_line + kDoctorHint), std::string::npos) << receiver.err();
}

INSTANTIATE_TEST_SUITE_P(
    ServerOrNode, SourceGone,
    ::testing::Values(GoneCase{"server_stopped", false, "[pipewire] Paused → Unconnected\n",
                               "audio: lost the connection to PipeWire (connection error)\n"},
                      GoneCase{"node_destroyed", true, "[pipewire] Paused → Unconnected\n",
                               "audio: the PipeWire source was disconnected\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs the receiver again whenever it ends, a moment later, as the user service does.
class Supervisor {
public:
    Supervisor(std::vector<std::string> argv, ChildOptions options)
        : argv_(std::move(argv)), options_(std::move(options)), thread_([this] { loop(); }) {}
    ~Supervisor() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            if (current_) current_->signal(SIGKILL);
        }
        thread_.join();
    }

    // The standard error of the receiver that runs now, and of every one that ended, with
    // its exit status.
    std::string current_err() {
        std::lock_guard lock(mu_);
        return current_ ? current_->err() : "";
    }
    std::vector<std::pair<int, std::string>> ended() {
        std::lock_guard lock(mu_);
        return ended_;
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<Child> child;
            {
                std::lock_guard lock(mu_);
                if (stopping_) return;
                current_ = std::make_shared<Child>(argv_, options_);
                child = current_;
            }
            std::optional<int> status;
            while (!(status = child->wait_exit(1s))) {
            }
            child->join_readers();
            std::lock_guard lock(mu_);
            ended_.emplace_back(*status, child->err());
            current_.reset();
            if (stopping_) return;
            std::this_thread::sleep_for(100ms);
        }
    }

    std::vector<std::string> argv_;
    ChildOptions options_;
    std::mutex mu_;
    bool stopping_ = false;
    std::shared_ptr<Child> current_;
    std::vector<std::pair<int, std::string>> ended_;
    std::thread thread_;
};

TEST(SourceGone, UnderASupervisorTheSourceIsBackOnceTheServerIs) {
    PipeWireStack stack;
    TempDir tmp;
    Supervisor supervisor(receiver_args({"--prefill-ms", "500"}), stack.child_options());
    ASSERT_TRUE(eventually([&] { return supervisor.current_err().find("[pipewire] Connecting → Paused") !=
                                        std::string::npos; }))
        << supervisor.current_err();

    stack.restart_pipewire();
    // The receiver that lost its server has ended; one of those started since publishes the
    // source on the new server.
    ASSERT_TRUE(eventually([&] {
        return !supervisor.ended().empty() &&
               supervisor.current_err().find("[pipewire] Connecting → Paused") != std::string::npos;
    }, 60s)) << supervisor.current_err();
    const auto first = supervisor.ended().front();
    EXPECT_EQ(first.first, 1);
    EXPECT_NE(first.second.find("[pipewire] Paused → Unconnected\naudio: "), std::string::npos) << first.second;

    const std::string wav = tmp.file("capture.wav");
    Child recorder({"pw-record", "--target", "velmaron", "--format", "f32", "--rate", "48000", "--channels", "1", wav},
                   stack.child_options());
    ASSERT_TRUE(eventually([&] {
        return supervisor.current_err().find("[pipewire] Paused → Streaming") != std::string::npos;
    })) << supervisor.current_err() << recorder.err();
    send_burst();
    const std::vector<float> expected = received_burst(1.0f);
    ASSERT_TRUE(eventually([&] { return holds_whole_signal(read_float_wav_data(wav), expected); }, 30s))
        << "the capture never held the whole signal";
    recorder.signal(SIGINT);
    ASSERT_TRUE(recorder.wait_exit().has_value());
    EXPECT_EQ(judge_recording(read_float_wav_data(wav), expected, Gaps::WholeCyclesMayBeMissed), "");
}

// Desktop mode runs the publisher on its audio thread: the reason it ended is left in the
// slot the window shows.
TEST(SourceGone, TheDesktopAudioThreadLeavesTheReasonInTheSlot) {
    PipeWireStack stack;
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [key, value] : stack.env()) {
        const char* old = ::getenv(key.c_str());
        saved[key] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        if (value) ::setenv(key.c_str(), value->c_str(), 1);
        else ::unsetenv(key.c_str());
    }
    auto slot = std::make_shared<AudioErrorSlot>();
    std::atomic<bool> ended{false};
    std::thread audio([&] {
        audio_thread(SourceConfig{"Velmaron", "velmaron_desk", 1}, new_jitter_buffer(100),
                     std::make_shared<PlaybackState>(), slot);
        ended = true;
    });
    const bool published = !node_id(stack, "velmaron_desk").empty();
    if (published) stack.stop_pipewire();
    const bool thread_ended = eventually([&] { return ended.load(); }, 30s);
    if (thread_ended) {
        audio.join();
    } else {
        audio.detach();  // nothing more can be checked; the test fails below
    }
    for (const auto& [key, value] : saved) {
        if (value) ::setenv(key.c_str(), value->c_str(), 1);
        else ::unsetenv(key.c_str());
    }
    ASSERT_TRUE(published);
    ASSERT_TRUE(thread_ended);
    std::lock_guard lock(slot->mu);
    EXPECT_EQ(slot->text, "lost the connection to PipeWire (connection error)");
}

TEST(NoServer, ReportsTheConnectionFailureAndEndsWithStatusOne) {
    TempDir empty_runtime;
    ChildOptions options;
    options.env = {{"XDG_RUNTIME_DIR", empty_runtime.path()},
                   {"PIPEWIRE_REMOTE", std::nullopt},
                   {"PIPEWIRE_RUNTIME_DIR", std::nullopt}};
    const RunResult result = run(receiver_args({}), options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("audio: cannot connect to PipeWire (Creation failed) — is `systemctl --user status "
                              "pipewire` running?\n"
                              "Run `velmaron-receiver --doctor`. On a PulseAudio-only host use --fifo "
                              "/tmp/velmaron.fifo instead.\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("→ publishing \"Velmaron\" as a PipeWire source (node.name=velmaron, 48000 Hz, 1 ch)\n\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(pipewire_lines(result.err).empty()) << "no stream was ever made";
}

}  // namespace
}  // namespace velmaron::testing
