// The publisher's pieces that need no daemon: the node properties, the offered format, the
// state-change text, and the audio thread's failure report when no server is running.

#include "audio/audio_thread.hpp"
#include "audio/pipewire_source.hpp"
#include "audio/pipewire_stream_logic.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmaron {
namespace {

using testing::read_file;
using testing::TempDir;

// One row per supported channel count; only the channel count and the position text differ between
// rows, so everything else in the expected list is shared.
struct PropertiesCase {
    size_t channels;
    const char* position;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, instead
// of dumping the raw bytes of the struct.
void PrintTo(const PropertiesCase& c, std::ostream* os) { *os << c.channels << " channels"; }

class NodeProperties : public ::testing::TestWithParam<PropertiesCase> {};

// The eight keys every source has carried, then the channel layout and the icon after them.
TEST_P(NodeProperties, AreTheKeysInOrderWithTheConfiguredNamesAndLayout) {
    const PropertiesCase& c = GetParam();
    const SourceConfig config{"Desk Mic", "desk_mic", c.channels};
    // A vector of pairs rather than a map, so the comparison also fails on a changed order, a
    // duplicate or an extra key.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"media.type", "Audio"},
        {"media.class", "Audio/Source"},
        {"media.role", "Communication"},
        {"node.name", "desk_mic"},
        {"node.description", "Desk Mic"},
        {"node.nick", "Desk Mic"},
        {"node.virtual", "true"},
        {"node.latency", "480/48000"},
        {"audio.channels", std::to_string(c.channels)},
        {"audio.position", c.position},
        {"device.icon-name", "audio-input-microphone"},
    };
    EXPECT_EQ(node_properties(config), expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, NodeProperties,
                         ::testing::Values(PropertiesCase{1, "MONO"}, PropertiesCase{2, "FL,FR"}),
                         [](const auto& info) { return std::to_string(info.param.channels) + "ch"; });

struct FormatCase {
    size_t channels;
    std::vector<uint32_t> positions;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.channels << " channels"; }

class EnumFormat : public ::testing::TestWithParam<FormatCase> {};

// Checks the POD from the outside in: its size, its object type and id, its raw property list, and
// last what SPA's own parsers make of it.
TEST_P(EnumFormat, IsOneFixedF32Object) {
    const auto& c = GetParam();
    auto bytes = build_enum_format(c.channels);
    ASSERT_TRUE(bytes) << bytes.error_text();
    // Must hold before the cast below: the size, type and object fields are read straight from
    // these bytes.
    ASSERT_TRUE(holds_complete_pod(bytes.value()));
    const auto* pod = reinterpret_cast<const spa_pod*>(bytes.value().data());
    EXPECT_EQ(SPA_POD_SIZE(pod), bytes.value().size()) << "one POD and nothing after it";
    ASSERT_TRUE(spa_pod_is_object_type(pod, SPA_TYPE_OBJECT_Format));
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    EXPECT_EQ(object->body.id, SPA_PARAM_EnumFormat);

    // Collected in stored order, so the comparison after the loop pins both which properties exist
    // and their sequence.
    std::vector<uint32_t> keys;
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        keys.push_back(prop->key);
        EXPECT_EQ(prop->flags, 0u) << "property " << prop->key;
        // A Choice would offer a range or a set of alternatives to negotiate; a plain value leaves
        // the peer one format to accept.
        EXPECT_NE(prop->value.type, SPA_TYPE_Choice) << "property " << prop->key << " must be fixed";
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{SPA_FORMAT_mediaType, SPA_FORMAT_mediaSubtype,
                                           SPA_FORMAT_AUDIO_format, SPA_FORMAT_AUDIO_rate,
                                           SPA_FORMAT_AUDIO_channels, SPA_FORMAT_AUDIO_position}));

    uint32_t media_type = 0, media_subtype = 0;
    ASSERT_GE(spa_format_parse(pod, &media_type, &media_subtype), 0);
    EXPECT_EQ(media_type, SPA_MEDIA_TYPE_audio);
    EXPECT_EQ(media_subtype, SPA_MEDIA_SUBTYPE_raw);
    spa_audio_info_raw info{};
    ASSERT_GE(spa_format_audio_raw_parse(pod, &info), 0);
    EXPECT_EQ(info.format, SPA_AUDIO_FORMAT_F32_LE);
    EXPECT_EQ(info.rate, 48000u);
    EXPECT_EQ(info.channels, c.channels);
    // The position array has a fixed capacity, so only its first info.channels entries are
    // compared.
    EXPECT_EQ(std::vector<uint32_t>(info.position, info.position + info.channels), c.positions);
}

INSTANTIATE_TEST_SUITE_P(Channels, EnumFormat,
                         ::testing::Values(FormatCase{1, {SPA_AUDIO_CHANNEL_MONO}},
                                           FormatCase{2, {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR}}),
                         [](const auto& info) { return std::to_string(info.param.channels) + "ch"; });

TEST(EnumFormatBuild, RefusesChannelCountsWithoutPositions) {
    for (size_t channels : {0u, 3u}) {
        auto bytes = build_enum_format(channels);
        EXPECT_FALSE(bytes) << channels << " channels";
    }
}

TEST(CompletePod, NeedsTheHeaderAndTheBodyRoundedUpToEightBytes) {
    // Makes a buffer of `total` bytes whose first four hold the body size, as in a POD header; the
    // rest stays zero. A buffer shorter than four bytes has no room for the size and stays all
    // zero.
    auto pod_bytes = [](uint32_t body_size, size_t total) {
        std::vector<uint8_t> bytes(total, 0);
        if (total >= 4) std::memcpy(bytes.data(), &body_size, 4);
        return bytes;
    };
    struct Case {
        uint32_t body_size;
        size_t total;
        bool complete;
    };
    // The header takes 8 bytes: a body of 9 pads to 16, so 24 bytes are enough and 23 are not. The
    // last row guards the arithmetic: rounding 0xffffffff up to a multiple of eight in 32 bits
    // wraps to 0, which would make 64 bytes look sufficient.
    for (const Case& c : {Case{0, 0, false}, Case{0, 7, false}, Case{0, 8, true}, Case{4, 8, false},
                          Case{4, 15, false}, Case{4, 16, true}, Case{8, 16, true}, Case{9, 23, false},
                          Case{9, 24, true}, Case{0xffffffffu, 64, false}}) {
        EXPECT_EQ(holds_complete_pod(pod_bytes(c.body_size, c.total)), c.complete)
            << "body " << c.body_size << ", " << c.total << " bytes";
    }
}

TEST(StreamStateText, NamesEachStateAndQuotesTheErrorMessage) {
    struct Case {
        pw_stream_state state;
        const char* error;
        std::string text;
    };
    const Case cases[] = {
        {PW_STREAM_STATE_UNCONNECTED, nullptr, "Unconnected"},
        {PW_STREAM_STATE_CONNECTING, nullptr, "Connecting"},
        {PW_STREAM_STATE_PAUSED, nullptr, "Paused"},
        {PW_STREAM_STATE_STREAMING, "ignored", "Streaming"},
        {PW_STREAM_STATE_ERROR, "connection error", R"(Error("connection error"))"},
        {PW_STREAM_STATE_ERROR, nullptr, R"(Error(""))"},
        {PW_STREAM_STATE_ERROR, "", R"(Error(""))"},
        {PW_STREAM_STATE_ERROR, "say \"no\"", R"(Error("say \"no\""))"},
        {PW_STREAM_STATE_ERROR, "a\\b", R"(Error("a\\b"))"},
        {PW_STREAM_STATE_ERROR, "line\nnext\ttab\rret", R"(Error("line\nnext\ttab\rret"))"},
        {PW_STREAM_STATE_ERROR, "bell\x07 del\x7f", R"(Error("bell\u{7} del\u{7f}"))"},
        {PW_STREAM_STATE_ERROR, "c1 \xc2\x85 é", R"(Error("c1 \u{85} é"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_state_text(c.state, c.error), c.text);
    }
}

// Runs f with standard error going to a file and returns what was written there.
template <class F>
std::string capture_stderr(F&& f) {
    // The redirection works on the file descriptor, so it catches output from C++ streams, C stdio
    // and libraries alike, from every thread of the process.
    TempDir dir;
    const std::string path = dir.file("stderr");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps a second descriptor for the original standard error; the first dup2 closes descriptor
    // 2, and this copy is what puts it back.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    f();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    return read_file(path);
}

TEST(AudioThread, WithoutAServerReportsTheFailureAndFillsTheSlot) {
    // With an empty runtime directory there is no daemon socket to find, and the two PipeWire
    // variables are cleared because they could still lead to a running server.
    TempDir empty_runtime;
    ::setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");

    auto jitter = new_jitter_buffer(100);
    auto playback = std::make_shared<PlaybackState>();
    auto slot = std::make_shared<AudioErrorSlot>();
    // Text left from before shows that a new failure replaces the slot's content rather than being
    // dropped or appended.
    slot->text = "an older failure";
    const std::string expected =
        "cannot connect to PipeWire (Creation failed) — is `systemctl --user status pipewire` running?";

    // Called directly rather than on a new thread, so its return means that the failure has been
    // reported and the checks below need no waiting.
    const std::string err = capture_stderr(
        [&] { audio_thread(SourceConfig{"Velmaron", "velmaron", 1}, jitter, playback, slot); });

    // A search rather than an equality test, since other lines may reach standard error during the
    // call.
    EXPECT_NE(err.find("audio: " + expected + "\n"), std::string::npos) << err;
    std::lock_guard lock(slot->mu);
    EXPECT_EQ(slot->text, expected);
    // A count of 1 is the test's own handle; a copy still held by a stream or callback would raise
    // it.
    EXPECT_EQ(jitter.use_count(), 1) << "the thread lets go of its handles";
    EXPECT_EQ(playback.use_count(), 1);
}

}  // namespace
}  // namespace velmaron
