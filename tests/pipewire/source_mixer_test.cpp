// The published source as a mixer sees it through the PulseAudio protocol (pipewire-pulse):
// before anything records from it, its volume already reads 100 % on its own channel
// layout, and it names a microphone icon, which native PipeWire clients (pw-dump) see too.

#include "support/child.hpp"
#include "support/pipewire_stack.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmaron::testing {
namespace {

struct MixerCase {
    const char* label;
    std::vector<std::string> args;
    std::string node_name;
    std::string volume;  // what `pactl get-source-volume` prints
    std::string source;  // jq -c of the source's channel map, volume and icon name
};

void PrintTo(const MixerCase& c, std::ostream* os) { *os << c.label; }

class SourceInAMixer : public ::testing::TestWithParam<MixerCase> {};

TEST_P(SourceInAMixer, ReadsFullVolumeOnItsChannelMapAndNamesItsIconBeforeAnythingRecords) {
    const MixerCase& c = GetParam();
    PipeWireStack::Options with_pulse;
    with_pulse.pulse = true;
    PipeWireStack stack(with_pulse);
    TempDir tmp;
    std::vector<std::string> args{VELMARON_RECEIVER, "--mdns", "off"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child receiver(args, stack.child_options());
    ASSERT_TRUE(receiver.wait_err("[pipewire] Connecting → Paused")) << receiver.err();

    // The PulseAudio server learns of the node a moment after it exists: poll until it
    // shows the expected volume (a source stuck at 0 % never does).
    RunResult volume;
    const bool full = eventually([&] {
        volume = run({"pactl", "get-source-volume", c.node_name}, stack.child_options());
        return volume.status == 0 && volume.out == c.volume;
    });
    EXPECT_TRUE(full) << "pactl get-source-volume printed:\n" << volume.out << volume.err;

    const std::string list_path = tmp.file("sources.json");
    const RunResult list = run({"pactl", "--format=json", "list", "sources"}, stack.child_options());
    ASSERT_EQ(list.status, 0) << list.err;
    write_file(list_path, list.out);
    const RunResult shown =
        run({"jq", "-c",
             "[.[] | select(.name == \"" + c.node_name +
                 "\") | {channel_map, volume, icon: .properties[\"device.icon_name\"]}]",
             list_path});
    EXPECT_EQ(shown.out, "[" + c.source + "]\n") << shown.err;

    // Native clients read the node's own properties, where the icon has PipeWire's key.
    const std::string dump_path = tmp.file("objects.json");
    const RunResult dump = run({"pw-dump"}, stack.child_options());
    ASSERT_EQ(dump.status, 0) << dump.err;
    write_file(dump_path, dump.out);
    const RunResult node =
        run({"jq", "-c",
             "[.[] | select(.type == \"PipeWire:Interface:Node\" and .info.props[\"node.name\"] == \"" +
                 c.node_name + "\") | .info.props[\"device.icon-name\"]]",
             dump_path});
    EXPECT_EQ(node.out, "[\"audio-input-microphone\"]\n") << node.err;

    // All of this was read while nothing recorded: the stream never started.
    EXPECT_EQ(receiver.err().find("[pipewire] Paused → Streaming"), std::string::npos) << receiver.err();
}

INSTANTIATE_TEST_SUITE_P(
    Channels, SourceInAMixer,
    ::testing::Values(
        MixerCase{"mono_defaults", {}, "velmaron",
                  "Volume: mono: 65536 / 100% / 0.00 dB\n        balance 0.00\n",
                  R"({"channel_map":"mono","volume":{"mono":{"value":65536,"value_percent":"100%","db":"0.00 dB"}},)"
                  R"("icon":"audio-input-microphone"})"},
        MixerCase{"stereo_named", {"--channels", "2", "--node-name", "desk_mic"}, "desk_mic",
                  "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 65536 / 100% / 0.00 dB\n"
                  "        balance 0.00\n",
                  R"({"channel_map":"front-left,front-right","volume":{)"
                  R"("front-left":{"value":65536,"value_percent":"100%","db":"0.00 dB"},)"
                  R"("front-right":{"value":65536,"value_percent":"100%","db":"0.00 dB"}},)"
                  R"("icon":"audio-input-microphone"})"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmaron::testing
