/*
 * Tests the pieces of the FIFO output from the inside out: turning floats into 16-bit bytes,
 * pacing the blocks, writing to a pipe, and deciding which path may be opened. Conversion,
 * schedule and refusal rule are plain functions tested with made-up values. Writing and opening
 * run against real pipes and files in a temporary directory, because the outcome depends on what
 * the kernel reports.
 */
#include "audio/fifo_writer.hpp"
#include "common/io.hpp"

#include <gtest/gtest.h>

#include "support/child.hpp"

#include <csignal>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron {
namespace {

TEST(Fifo, SampleConversion) {
    // Clamped to [-1, 1], scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383.
    // The scale is symmetric, so -1.5 ends at -32767, not -32768. NaN becomes silence.
    const std::pair<float, int16_t> cases[] = {
        {0.5f, 16383}, {-0.5f, -16383}, {1.5f, 32767}, {-1.5f, -32767}, {1.0f, 32767},
        {-1.0f, -32767}, {0.99999f, 32766}, {0.0f, 0}, {NAN, 0},
    };
    for (auto [x, v] : cases) EXPECT_EQ(fifo_sample(x), v) << x;

    const float block[] = {0.5f, -0.5f};
    uint8_t bytes[4];
    encode_fifo_block(block, bytes);
    // Low byte first: 16383 is 0x3FFF, and -16383 is 0xC001 in two's complement.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xFF, 0x3F, 0x01, 0xC0}));
}

TEST(Fifo, ScheduleNeverBursts) {
    using namespace std::chrono;
    // The functions take the time as an argument, so nothing here really waits. One block is due
    // every 10 ms.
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
    // Without this the second write would end the test process with a signal instead of returning
    // an error. It stays in force for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string block(960, '\1');
    // The block fits in the pipe's own buffer, so the write finishes although nobody reads.
    EXPECT_TRUE(write_all(fds[1], block));
    close(fds[0]);
    Status failed = write_all(fds[1], block);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Broken pipe (os error 32)");
    close(fds[1]);
}

TEST(Fifo, OnlyAFifoOfThisUserIsAccepted) {
    // A fixed id passed in, so the table does not depend on who runs the tests.
    const uid_t me = 1000;
    struct Case {
        mode_t mode;
        uid_t owner;
        std::optional<std::string> refusal;
    };
    // Type comes before owner: the character device of user 0 is refused for what it is. A FIFO of
    // another user is refused even with mode 0666.
    const Case cases[] = {
        {S_IFIFO | 0600, me, std::nullopt},
        {S_IFIFO | 0666, 65534, "belongs to another user (uid 65534)"},
        {S_IFREG | 0600, me, "is a regular file, not a FIFO"},
        {S_IFDIR | 0700, me, "is a directory, not a FIFO"},
        {S_IFCHR | 0666, 0, "is a character device, not a FIFO"},
        {S_IFLNK | 0777, me, "is a symbolic link"},
    };
    for (const auto& c : cases) EXPECT_EQ(fifo_refusal(c.mode, c.owner, me), c.refusal) << std::oct << c.mode;
}

// Opening real nodes: what is refused is left exactly as it was.
TEST(Fifo, OpenForWritingChecksWhatIsAtThePath) {
    testing::TempDir dir;
    const std::string fifo = dir.file("ours.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(open_fifo_for_writing(fifo).kind, FifoOpen::Kind::NoReader);
    {
        // Non-blocking, since opening the read end would otherwise wait for a writer. The braces
        // close both ends again.
        UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        FifoOpen opened = open_fifo_for_writing(fifo);
        ASSERT_EQ(opened.kind, FifoOpen::Kind::Attached) << opened.line;
        EXPECT_EQ(::fcntl(opened.fd.get(), F_GETFL) & O_NONBLOCK, 0) << "writes must block on a full pipe";
    }

    const std::string file = dir.file("plain.raw");
    testing::write_file(file, "keep");
    const std::string link = dir.file("link.fifo");
    // Points at the FIFO accepted above, so the refusal can only be about the link itself.
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::string missing = dir.file("missing.fifo");
    struct Case {
        std::string path;
        std::string line;
    };
    // A refused node is named with its reason; a path that cannot be opened carries the system's
    // error text instead.
    const Case cases[] = {
        {file, "fifo: " + file + " is a regular file, not a FIFO; not writing audio to it"},
        {link, "fifo: " + link + " is a symbolic link; not writing audio to it"},
        {dir.path(), "fifo: " + dir.path() + " is a directory, not a FIFO; not writing audio to it"},
        {"/dev/full", "fifo: /dev/full is a character device, not a FIFO; not writing audio to it"},
        {missing, "[fifo] open " + missing + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        FifoOpen opened = open_fifo_for_writing(c.path);
        EXPECT_EQ(opened.kind, FifoOpen::Kind::Failed) << c.path;
        EXPECT_EQ(opened.line, c.line);
        EXPECT_FALSE(opened.fd.valid());
    }
    // The refused file was neither truncated nor written to.
    EXPECT_EQ(testing::read_file(file), "keep");

    // A pipe of another user (made here by handing ours over, which needs root).
    if (::geteuid() == 0) {
        const std::string foreign = dir.file("foreign.fifo");
        ASSERT_EQ(::mkfifo(foreign.c_str(), 0666), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        // With a reader present, the refusal cannot be mistaken for the case without one.
        UniqueFd reader(::open(foreign.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        FifoOpen opened = open_fifo_for_writing(foreign);
        EXPECT_EQ(opened.kind, FifoOpen::Kind::Failed);
        EXPECT_EQ(opened.line, "fifo: " + foreign + " belongs to another user (uid 65534); not writing audio to it");
    }
}

}  // namespace
}  // namespace velmaron
