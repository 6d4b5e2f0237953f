// --fifo against a real reader of a real named pipe.

#include "blackbox/receiver_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

// What the FIFO carries for the sender's ramp sample n: n as s16, scaled to a float by
// 1/32768 and back by 32767, truncated.
int16_t expected_fifo_value(uint64_t n) {
    const float f = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(n))) / 32768.0f;
    return static_cast<int16_t>(f * 32767.0f);
}

class FifoReader {
public:
    explicit FifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    explicit FifoReader(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    ~FifoReader() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }

    // Reads until `want` non-zero samples have arrived or the deadline passes. Every read
    // must come in whole 960-byte blocks: each block is one atomic write to the pipe.
    std::vector<int16_t> nonzero_samples(size_t want, bool* whole_blocks) {
        std::vector<int16_t> out;
        std::vector<uint8_t> buf(960 * 16);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n <= 0) break;
            if (n % 960 != 0) *whole_blocks = false;
            for (ssize_t i = 0; i + 1 < n; i += 2) {
                const auto v = static_cast<int16_t>(buf[i] | (buf[i + 1] << 8));
                if (v != 0) out.push_back(v);
            }
        }
        return out;
    }

private:
    int fd_;
};

TEST(FifoOutput, CreatesThePipeAndFeedsEverySampleInOrder) {
    TempDir dir;
    // A path that begins with "-" must not be taken for an option of mkfifo.
    ChildOptions options;
    options.cwd = dir.path();
    // A prefill of 200 ms puts the high mark (600 ms) above everything sent at once below,
    // so even a writer that stalls on a loaded machine never sees a sample trimmed away.
    Child receiver(receiver_argv({"--no-audio", "--mdns", "off", "--prefill-ms", "200", "--fifo", "-velmaron.fifo"}),
                   options);
    ASSERT_TRUE(receiver.wait_out("→ FIFO -velmaron.fifo (load module-pipe-source to use it)\n")) << receiver.err();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("-velmaron.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "only this user may listen in";
    EXPECT_EQ(receiver.err(), "");  // nobody reads yet: the writer waits silently

    FifoReader reader(dir.file("-velmaron.fifo"));
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(receiver.wait_err("[fifo] reader attached on -velmaron.fifo\n"));

    constexpr uint64_t kSamples = 50 * 480;
    ASSERT_EQ(send_datagrams({"--ramp", "--count", "50"}).status, 0);
    std::vector<int16_t> expected;
    for (uint64_t n = 0; n < kSamples; ++n)
        if (expected_fifo_value(n) != 0) expected.push_back(expected_fifo_value(n));
    bool whole_blocks = true;
    // Silence (before priming, or after a late datagram) is dropped on both sides: what
    // remains must be every sample, in order.
    EXPECT_EQ(reader.nonzero_samples(expected.size(), &whole_blocks), expected);
    EXPECT_TRUE(whole_blocks);

    // The reader goes away and a new one comes.
    reader.close();
    ASSERT_TRUE(receiver.wait_err("[fifo] reader went away; waiting for a new one\n"));
    FifoReader again(dir.file("-velmaron.fifo"));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(receiver.wait_until(
        [&] { return count_of(receiver.err(), "[fifo] reader attached on -velmaron.fifo\n") == 2; }));
    ASSERT_EQ(send_datagrams({"--constant", "1000", "--count", "30"}).status, 0);
    bool whole = true;
    auto more = again.nonzero_samples(14400, &whole);
    EXPECT_EQ(more, std::vector<int16_t>(14400, expected_fifo_value(1000)));
    EXPECT_TRUE(receiver.running());
}

TEST(FifoOutput, SetUpProblemsAreReportedAndTheRunGoesOn) {
    TempDir dir;
    const std::string bin = dir.file("bin");
    ::mkdir(bin.c_str(), 0755);
    // A mkfifo that records being run: an existing file must be used as it is.
    write_file(bin + "/mkfifo", "#!/bin/sh\ntouch " + dir.file("mkfifo-ran") + "\nexit 1\n");
    ::chmod((bin + "/mkfifo").c_str(), 0755);
    write_file(dir.file("plain.raw"), "");
    const std::string missing_dir = dir.file("no-such-dir/x.fifo");

    struct Case {
        std::string fifo;
        std::optional<std::string> path_env;
        std::string expected_err_start;
        std::string expected_out;
    };
    const Case cases[] = {
        {missing_dir, std::nullopt, "fifo: mkfifo " + missing_dir + ": ", ""},
        {dir.file("y.fifo"), dir.file("empty-path"), "fifo: mkfifo: No such file or directory (os error 2)\n", ""},
        {dir.file("plain.raw"), bin,
         "fifo: " + dir.file("plain.raw") + " is a regular file, not a FIFO; not writing audio to it\n",
         "→ FIFO " + dir.file("plain.raw") + " (load module-pipe-source to use it)\n"},
    };
    for (const auto& c : cases) {
        ChildOptions options;
        if (c.path_env) options.env["PATH"] = *c.path_env;
        Child receiver(receiver_argv({"--no-audio", "--mdns", "off", "--fifo", c.fifo}), options);
        ASSERT_TRUE(receiver.wait_out("→ --no-audio: not publishing a source\n")) << c.fifo;
        ASSERT_TRUE(receiver.wait_until([&] { return !receiver.err().empty(); })) << c.fifo;
        EXPECT_EQ(receiver.err().rfind(c.expected_err_start, 0), 0u) << receiver.err();
        if (!c.expected_out.empty()) {
            EXPECT_NE(receiver.out().find(c.expected_out), std::string::npos);
        }
        EXPECT_EQ(receiver.out().find("→ FIFO") == std::string::npos, c.expected_out.empty()) << receiver.out();
        EXPECT_TRUE(receiver.running());
    }
    // The stub mkfifo on PATH was never run for the existing file.
    EXPECT_EQ(::access(dir.file("mkfifo-ran").c_str(), F_OK), -1);
}

// What already exists at the path is used as it is, but the writer feeds only a FIFO of this
// user: anything else is refused with its reason, looked at again at the pace of a failed
// open, and never written to.
TEST(FifoOutput, WhatIsNotAFifoOfThisUserIsRefusedAndLeftUntouched) {
    TempDir dir;
    const std::string file = dir.file("plain.raw");
    write_file(file, "keep");
    const std::string target = dir.file("target.raw");
    write_file(target, "keep");
    const std::string link = dir.file("link.fifo");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string subdir = dir.file("subdir");
    ASSERT_EQ(::mkdir(subdir.c_str(), 0700), 0);

    struct Case {
        std::string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {file, "is a regular file, not a FIFO"},
        {link, "is a symbolic link"},
        {subdir, "is a directory, not a FIFO"},
        {"/dev/full", "is a character device, not a FIFO"},
    };
    // A pipe made beforehand by another user, with a reader already on it. Root hands one
    // over; anybody else cannot make it, and the case is left out.
    const std::string foreign = dir.file("foreign.fifo");
    std::unique_ptr<FifoReader> foreign_reader;
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkfifo(foreign.c_str(), 0666), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ::chmod(foreign.c_str(), 0666);
        const int fd = ::open(foreign.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        foreign_reader = std::make_unique<FifoReader>(fd);
        cases.push_back({foreign, "belongs to another user (uid 65534)"});
    }

    for (const auto& c : cases) {
        Child receiver(receiver_argv({"--no-audio", "--mdns", "off", "--fifo", c.path}));
        const std::string line = "fifo: " + c.path + " " + c.why + "; not writing audio to it\n";
        ASSERT_TRUE(receiver.wait_until([&] { return count_of(receiver.err(), line) >= 2; }, 30s))
            << c.path << "\n" << receiver.err();
        EXPECT_EQ(receiver.err().find("[fifo] reader attached"), std::string::npos) << receiver.err();
        EXPECT_TRUE(receiver.running());
    }
    EXPECT_EQ(read_file(file), "keep");
    EXPECT_EQ(read_file(target), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (foreign_reader) {
        // With every writer gone, a read gives end-of-file only if nothing was ever written.
        char byte;
        EXPECT_EQ(::read(foreign_reader->fd(), &byte, 1), 0) << "nothing was written into another user's pipe";
    }
}

}  // namespace
}  // namespace velmaron::testing
