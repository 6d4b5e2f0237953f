// settings.txt: the reader's rules, the number format, where the file lives, and how it is
// written (whole or not at all).

#include "common/io.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/settings.hpp"
#include "support/child.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmaron::testing {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An unprivileged user (nobody) beside root, which these tests run as.
constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 65534;

void own(const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// Runs `act` in a child process with only the rights of `uid` (all of them for root), and
// returns its result; a child that ends by a signal gives "killed by signal N".
Status run_as(uid_t uid, const std::function<Status()>& act) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Error{"pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // A save takes milliseconds of CPU time: one that spins (in a loop of links, say) is
        // ended by SIGXCPU rather than holding the test up. CPU time, not time on the clock,
        // so a busy machine cannot end a save that merely waits.
        const rlimit cpu{1, 2};
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(2);
        if (uid != kRoot && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                             ::setresuid(uid, uid, uid) != 0))
            ::_exit(2);
        const Status done = act();
        if (!done) {
            // With writev, which none of the filters below stops, where write itself may fail.
            iovec text{const_cast<char*>(done.error_text().data()), done.error_text().size()};
            (void)!::writev(pipe_fds[1], &text, 1);
        }
        ::_exit(done ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return Error{"the child did not end"};
    if (WIFSIGNALED(status)) return Error{"killed by signal " + std::to_string(WTERMSIG(status))};
    if (WEXITSTATUS(status) == 2) return Error{"could not become the user"};
    if (WEXITSTATUS(status) != 0) return Error{text};
    return {};
}

// Whether load_settings, run as `uid`, reads the device `expected`; the error names the
// device it read instead.
Status loads_device_as(uid_t uid, const std::string& expected) {
    return run_as(uid, [&] {
        const std::string device = load_settings().device;
        return device == expected ? Status{} : Error{"read device=" + device};
    });
}

// The kernel's name for the calling convention of this machine, which a seccomp filter
// checks before it reads a system call's number; 0 where this file does not know it.
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// Has the kernel end this process (SIGSYS, and no core file) the moment it makes the system
// call `number`: a kill at a chosen step of a save, as a power cut or the OOM killer could
// bring. With an error number instead, every such call fails with it and does nothing, as a
// failing disk could make it. A process that cannot set the filter up ends with status 3.
void stop_at_system_call(uint32_t number, int error = 0) {
    const rlimit no_core{0, 0};
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 error ? SECCOMP_RET_ERRNO | static_cast<uint32_t>(error) : SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        ::_exit(3);
}

// load_settings on a thread of its own. A reader stuck opening a FIFO is let go (a writer
// opens and closes the FIFO) and counts as none.
std::optional<Settings> load_settings_at_once(const std::string& path) {
    std::future<Settings> loaded = std::async(std::launch::async, load_settings);
    if (loaded.wait_for(20s) == std::future_status::ready) return loaded.get();
    UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    writer.reset();
    loaded.wait();
    return std::nullopt;
}

struct ReadCase {
    const char* text;
    float gain = kDefaultGain;
    double prefill_ms = kDefaultPrefillMs;
    std::string device;
};

TEST(SettingsReader, EachLineRule) {
    const ReadCase cases[] = {
        {""},
        {"gain=3\nprefill_ms=250\ndevice=hw:1\n", 3.0f, 250.0, "hw:1"},
        {"device=Desk Mic\nprefill_ms=40\ngain=2", 2.0f, 40.0, "Desk Mic"},
        // Spaces around key and value; Unicode white space too.
        {"  gain = 3 \n\tprefill_ms\t=\t60\t\n", 3.0f, 60.0},
        {"gain=\u00a04\u3000\n", 4.0f},
        {"device=  two words  \n", 1.0f, 100.0, "two words"},
        // Keys are exact.
        {"GAIN=3\nPrefill_ms=5\nDevice=x\n"},
        {"gain3\n=3\ngain 3\n\n\n"},
        {"other=1\n=\nwhatever\n"},
        // Later "=" belong to the value; a later line replaces an earlier one.
        {"device=a=b\n", 1.0f, 100.0, "a=b"},
        {"device=x\ndevice=\n"},
        {"gain=2\ngain=3\n", 3.0f},
        {"gain=2\ngain=3x\n", 2.0f},
        {"gain=2\ngain=\n", 2.0f},
        // Ranges: 0 < gain <= 64, 0 <= prefill_ms < 1000.
        {"gain=0\n"},
        {"gain=64.5\n"},
        {"gain=-1\n"},
        {"gain=64\n", 64.0f},
        {"prefill_ms=0\n", 1.0f, 0.0},
        {"prefill_ms=999.5\n", 1.0f, 999.5},
        {"prefill_ms=1000\n"},
        {"prefill_ms=-5\n"},
        // The float rule: sign, digits with an optional point, optional exponent, nothing else.
        {"gain=+2\n", 2.0f},
        {"gain=.5\n", 0.5f},
        {"gain=5.\n", 5.0f},
        {"gain=1e1\n", 10.0f},
        {"gain=2E-1\n", 0.2f},
        {"prefill_ms=-0\n", 1.0f, -0.0},
        {"gain=.\n"},
        {"gain=1e\n"},
        {"gain=1e+\n"},
        {"gain=e1\n"},
        {"gain=0x2\n"},
        {"gain=2,5\n"},
        {"gain=2 5\n"},
        {"gain=++2\n"},
        {"gain=3x\n"},
        {"gain=nan\nprefill_ms=nan\n"},
        {"gain=NaN\nprefill_ms=NAN\n"},
        {"gain=inf\nprefill_ms=inf\n"},
        {"gain=infinity\nprefill_ms=-infinity\n"},
        {"gain=1e400\nprefill_ms=1e400\n"},
        // Too small for the width: rounds to zero, which prefill_ms takes and gain does not.
        {"gain=1e-400\nprefill_ms=1e-400\n", 1.0f, 0.0},
        // Rounded once, straight to 32 bits: just above the midway point between 1 and the
        // next float goes up (through 64 bits first it would tie and go down to 1).
        {"gain=1.00000005960464477539062500001\n", 1.00000012f},
        // CR LF line ends, and a CR at the end of a last line without a line feed.
        {"gain=3\r\nprefill_ms=50\r\ndevice=d\r\n", 3.0f, 50.0, "d"},
        {"device=d\r", 1.0f, 100.0, "d"},
        // A file that is not UTF-8 reads as the defaults, whatever else it holds.
        {"gain=3\ndevice=\xff\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Settings s = parse_settings(c.text);
        EXPECT_EQ(s.gain, c.gain);
        EXPECT_EQ(s.prefill_ms, c.prefill_ms);
        EXPECT_EQ(std::signbit(s.prefill_ms), std::signbit(c.prefill_ms));
        EXPECT_EQ(s.device, c.device);
    }
}

TEST(SettingsWriter, ShortestPlainNumbersAtTheirOwnWidth) {
    struct Case {
        Settings settings;
        const char* text;
    };
    const Case cases[] = {
        {Settings{}, "gain=1\nprefill_ms=100\ndevice=\n"},
        {Settings{"hw:CARD=x,DEV=0", 12.25, 0.5f}, "gain=0.5\nprefill_ms=12.25\ndevice=hw:CARD=x,DEV=0\n"},
        {Settings{"", 0.1, 2.5f}, "gain=2.5\nprefill_ms=0.1\ndevice=\n"},
        // The 32-bit float nearest 1.3, not the digits of its 64-bit widening.
        {Settings{"", 0.0, 1.3f}, "gain=1.3\nprefill_ms=0\ndevice=\n"},
        {Settings{"", 999.999, 64.0f}, "gain=64\nprefill_ms=999.999\ndevice=\n"},
        // Never an exponent.
        {Settings{"", 1e-7, 1e-10f}, "gain=0.0000000001\nprefill_ms=0.0000001\ndevice=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_settings(c.settings), c.text);
        const Settings back = parse_settings(format_settings(c.settings));
        EXPECT_EQ(back.gain, c.settings.gain);
        EXPECT_EQ(back.prefill_ms, c.settings.prefill_ms);
        EXPECT_EQ(back.device, c.settings.device);
    }
}

// The base is the variable's value as it is; everything below it is walked by a save, .config
// too where XDG_CONFIG_HOME is not set.
TEST(SettingsPath, XdgConfigHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg, home, path, base;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/velmaron/settings.txt", "/cfg"},
        {"/cfg/", std::nullopt, "/cfg/velmaron/settings.txt", "/cfg/"},
        // Set but empty or relative: joined as it is.
        {"", "/home/u", "velmaron/settings.txt", ""},
        {"rel", "/home/u", "rel/velmaron/settings.txt", "rel"},
        {std::nullopt, "/home/u", "/home/u/.config/velmaron/settings.txt", "/home/u"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        ScopedEnv env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        const std::optional<UserPath> path = settings_path();
        EXPECT_EQ(path ? std::optional(path->full()) : std::nullopt, c.path);
        EXPECT_EQ(path ? std::optional(path->base) : std::nullopt, c.base);
    }
}

class SettingsFile : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home.path()}};
    std::string path = home.file(".config/velmaron/settings.txt");
    std::string dir = home.file(".config/velmaron");

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(SettingsFile, SaveCreatesTheDirectoriesAndLoadReadsItBack) {
    ASSERT_TRUE(save_settings(Settings{}).ok());
    EXPECT_EQ(read_file(path), "gain=1\nprefill_ms=100\ndevice=\n");

    ASSERT_TRUE(save_settings(Settings{"USB mic", 250, 1.3f}).ok());
    EXPECT_EQ(read_file(path), "gain=1.3\nprefill_ms=250\ndevice=USB mic\n");
    const Settings loaded = load_settings();
    EXPECT_EQ(loaded.gain, 1.3f);
    EXPECT_EQ(loaded.prefill_ms, 250.0);
    EXPECT_EQ(loaded.device, "USB mic");
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
}

TEST_F(SettingsFile, UnreadableFilesGiveTheDefaults) {
    const auto expect_defaults = [](const Settings& s) {
        EXPECT_EQ(s.gain, kDefaultGain);
        EXPECT_EQ(s.prefill_ms, kDefaultPrefillMs);
        EXPECT_EQ(s.device, "");
    };
    {
        SCOPED_TRACE("missing");
        expect_defaults(load_settings());
    }
    {
        SCOPED_TRACE("not UTF-8");
        fs::create_directories(dir);
        write_file(path, "gain=3\ndevice=caf\xe9\n");
        expect_defaults(load_settings());
    }
    {
        SCOPED_TRACE("a directory");
        fs::remove(path);
        fs::create_directories(path);
        expect_defaults(load_settings());
    }
    {
        SCOPED_TRACE("no configuration directory");
        ScopedEnv none{{"HOME", std::nullopt}};
        expect_defaults(load_settings());
    }
}

// Whatever stands at the path, the start-up reads it at once and never more than a settings
// file could hold: a FIFO without a writer, a device without end, a directory and a file
// past the bound all count as unreadable. A FIFO that holds settings is not read either:
// its bytes belong to the program that reads the pipe, and stay there for it.
TEST_F(SettingsFile, OnlyARegularFileWithinTheBoundIsRead) {
    fs::create_directories(dir);
    UniqueFd pipe_reader;
    const std::string setting = "gain=3\n";
    const std::string at_bound = std::string(kMaxReadFileBytes - setting.size(), '\n') + setting;
    struct Case {
        const char* name;
        std::function<void()> make;
        float gain;
    };
    const Case cases[] = {
        {"a file at the bound", [&] { write_file(path, at_bound); }, 3.0f},
        {"a file one byte past it", [&] { write_file(path, "\n" + at_bound); }, kDefaultGain},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, kDefaultGain},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, kDefaultGain},
        {"a FIFO holding settings from a writer that has gone",
         [&] {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             pipe_reader = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
             ASSERT_TRUE(pipe_reader.valid());
             UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
             ASSERT_TRUE(writer.valid());
             ASSERT_TRUE(write_all(writer.get(), setting).ok());
         },
         kDefaultGain},
        {"a directory", [&] { fs::create_directory(path); }, kDefaultGain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        pipe_reader.reset();
        c.make();
        const std::optional<Settings> loaded = load_settings_at_once(path);
        ASSERT_TRUE(loaded) << "the reader blocked";
        EXPECT_EQ(loaded->gain, c.gain);
        if (pipe_reader.valid()) {
            char buffer[64];
            const ssize_t n = ::read(pipe_reader.get(), buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), setting);
        }
    }
}

TEST_F(SettingsFile, SaveErrorsNameThePath) {
    {
        ScopedEnv none{{"HOME", std::nullopt}};
        Status s = save_settings(Settings{});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), "no settings directory");
    }
    {
        // The configuration directory is a regular file, with a name that is not UTF-8.
        const std::string blocker = home.file("cfg\xff");
        write_file(blocker, "");
        ScopedEnv xdg{{"XDG_CONFIG_HOME", blocker}};
        Status s = save_settings(Settings{});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), home.path() + "/cfg\xEF\xBF\xBD/velmaron: Not a directory (os error 20)");
    }
    {
        // A device name read from a file at the bound: with the other keys the text would be
        // past it, and the next start would read the defaults. The file stays as it was.
        fs::create_directories(dir);
        const std::string at_bound = "device=" + std::string(kMaxReadFileBytes - 8, 'd') + "\n";
        write_file(path, at_bound);
        Settings settings = load_settings();
        ASSERT_EQ(settings.device.size(), kMaxReadFileBytes - 8);
        settings.gain = 3.0f;
        Status s = save_settings(settings);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), path + ": File too large (os error 27)");
        EXPECT_TRUE(read_file(path) == at_bound);
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
        fs::remove(path);
    }
    {
        // The file's place is taken by a directory: the rename fails, no temporary file stays.
        fs::create_directories(path);
        Status s = save_settings(Settings{});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error_text(), path + ": Is a directory (os error 21)");
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
    }
}

// A write that stops half-way (here at the file-size limit) leaves the previous settings
// whole and no temporary file beside them.
TEST_F(SettingsFile, SaveReplacesTheFileWholeOrNotAtAll) {
    ASSERT_TRUE(save_settings(Settings{"first", 50, 2.0f}).ok());
    const std::string before = read_file(path);

    Status cut = [] {
        FileSizeLimit limit(16);
        return save_settings(Settings{"a device name longer than the limit", 75, 3.0f});
    }();

    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error_text(), path + ": File too large (os error 27)");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
}

// Dotfile managers keep settings.txt as a link into a repository of their own. A save
// replaces the file the link ends at, in that file's own directory, and keeps the link and
// the mode the user gave the file; a dangling link gets its file. A dangling link into a
// folder that is missing fails the save, as writing through it would, and stays.
TEST_F(SettingsFile, SaveThroughALinkReplacesTheFileItEndsAtKeepingLinkAndMode) {
    const std::string repo = home.file("dotfiles/velmaron");
    const std::string target = repo + "/settings.txt";
    const std::string saved = "gain=3\nprefill_ms=50\ndevice=linked\n";
    fs::create_directories(dir);
    fs::create_directories(repo);
    fs::create_symlink("dotfiles/velmaron/settings.txt", home.file("hop"));
    struct Case {
        const char* name;
        std::string link;
        bool target_exists = true;
        std::optional<std::string> error;  // none: saved at the target
    };
    const Case cases[] = {
        {"absolute", target},
        {"relative to the link's directory", "../../dotfiles/velmaron/settings.txt"},
        {"a chain of two links", home.file("hop")},
        {"dangling", target, false},
        {"dangling into a missing folder", repo + "/missing/settings.txt", false,
         path + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(target);
        if (c.target_exists) {
            write_file(target, "gain=2\n");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        fs::create_symlink(c.link, path);
        const Status done = save_settings(Settings{"linked", 50, 3.0f});
        EXPECT_EQ(done.ok() ? std::nullopt : std::optional(done.error_text()), c.error);
        ASSERT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), c.link);
        if (c.error) {
            EXPECT_TRUE(fs::is_empty(repo));
            continue;
        }
        EXPECT_EQ(read_file(target), saved);
        if (c.target_exists) {
            EXPECT_EQ(mode_of(target), 0600u);
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
        EXPECT_EQ(std::distance(fs::directory_iterator(repo), fs::directory_iterator()), 1);
    }

    // A plain file made private stays private too.
    fs::remove(path);
    write_file(path, "gain=2\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(save_settings(Settings{"linked", 50, 3.0f}).ok());
    EXPECT_EQ(read_file(path), saved);
    EXPECT_EQ(mode_of(path), 0600u);
}

// A link is followed only where it belongs to the user the program runs as, or to root:
// root run with a user's HOME (as sudo -E and su -m leave it) must not write wherever that
// user's links point, such as over a root-only file or into a root-only directory, nor read
// what such a link leads to (a root-only line read at start would be saved again where the
// user reads it). A link that is not followed reads as no file and is replaced by the save,
// as one that ends at no file. A link of root's own is followed only as far as the links
// and folder links on its way allow.
TEST_F(SettingsFile, ReadAndSaveFollowOnlyLinksOfItsOwnUserOrOfRoot) {
    const std::string locked = home.file("locked");   // root's alone
    const std::string theirs = home.file("theirs");   // the user's
    const std::string secret = locked + "/secret";
    const std::string user_file = theirs + "/settings.txt";
    const std::string hop = home.file("hop");         // the user's link to the secret
    const std::string folder_hop = home.file("into"); // the user's link to the root-only directory
    const std::string secret_text = "device=root's own\n";
    const std::string saved = "gain=3\nprefill_ms=50\ndevice=linked\n";
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    fs::create_directories(dir);
    own(home.file(".config"), kUser);
    own(dir, kUser);
    fs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    fs::create_directory(theirs);
    own(theirs, kUser);
    fs::create_symlink(secret, hop);
    own(hop, kUser);
    fs::create_symlink(locked, folder_hop);
    own(folder_hop, kUser);
    struct Case {
        const char* name;
        uid_t runs_as;
        std::string link;
        uid_t link_owner;
        std::string target;  // where the chain ends
        bool followed;
    };
    const Case cases[] = {
        {"root, the user's link to a root-only file", kRoot, secret, kUser, secret, false},
        {"root, the user's dangling link into a root-only directory", kRoot, locked + "/new", kUser, locked + "/new",
         false},
        {"root, its own link to the user's link to a root-only file", kRoot, hop, kRoot, secret, false},
        {"root, its own link through the user's folder link to a root-only file", kRoot, folder_hop + "/secret", kRoot,
         secret, false},
        {"the user, their own link", kUser, user_file, kUser, user_file, true},
        {"the user, a link of root's", kUser, user_file, kRoot, user_file, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(locked + "/new");
        write_file(secret, secret_text);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        write_file(user_file, "device=the user's\n");
        own(user_file, kUser);
        const std::string before = fs::exists(c.target) ? read_file(c.target) : "";
        fs::create_symlink(c.link, path);
        own(path, c.link_owner);

        const Status loaded_as = loads_device_as(c.runs_as, c.followed ? "the user's" : "");
        EXPECT_TRUE(loaded_as.ok()) << loaded_as.error_text();
        const Status saved_as = run_as(c.runs_as, [] { return save_settings(Settings{"linked", 50, 3.0f}); });
        ASSERT_TRUE(saved_as.ok()) << saved_as.error_text();
        if (c.followed) {
            ASSERT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path), c.link);
            EXPECT_EQ(read_file(c.target), saved);
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(read_file(path), saved);
            EXPECT_EQ(fs::exists(c.target) ? read_file(c.target) : "", before);
        }
        EXPECT_EQ(read_file(secret), secret_text);
        EXPECT_EQ(mode_of(secret), 0600u);
        EXPECT_FALSE(fs::exists(locked + "/new"));
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
        EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
    }
}

// The same rule holds for every link on the way down from the base folder (HOME, or
// XDG_CONFIG_HOME where it is set): with the folders of a user's HOME, root neither reads nor
// saves through that user's link at $XDG_CONFIG_HOME/velmaron or at $HOME/.config, nor
// through a link of its own that leads on to one of the user's. Links of root's and of the
// user the program runs as lead the read and the save where they point, absolute and
// relative ones alike. A loop of folder links ends the save with the loop's error.
TEST(SettingsFolders, ReadAndSaveWalkOnlyLinksOfItsOwnUserOrOfRootOnTheWayDown) {
    struct Case {
        const char* name;
        uid_t runs_as;
        bool xdg;            // XDG_CONFIG_HOME set, to the home's "config"
        std::string link;    // in the home
        uid_t link_owner;
        std::string target;  // of the link: "{locked}", "{theirs}" and "{home}" are replaced
        std::optional<std::string> saved_at;  // where the file lands, and where it is read
        // The save's error where it fails, after the settings folder; a file planted where the
        // kernel's own resolution of the links would find it is not read.
        std::string error;
        std::optional<std::string> planted;
        std::optional<std::pair<std::string, std::string>> second_link;  // in the home, of the same owner
    };
    const std::string refused = "Permission denied (os error 13)";
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    const Case cases[] = {
        {"root, the user's link at $XDG_CONFIG_HOME/velmaron", kRoot, true, "config/velmaron", kUser, "{locked}",
         std::nullopt, refused, "{locked}/settings.txt"},
        {"root, the user's link at $HOME/.config", kRoot, false, ".config", kUser, "{locked}", std::nullopt, refused,
         "{locked}/velmaron/settings.txt"},
        {"root, its own link on to the user's", kRoot, true, "config/velmaron", kRoot, "{home}/hop", std::nullopt,
         refused, "{locked}/settings.txt"},
        {"root, its own link at $XDG_CONFIG_HOME/velmaron", kRoot, true, "config/velmaron", kRoot, "{locked}",
         "{locked}/settings.txt"},
        {"root, its own relative link at $HOME/.config", kRoot, false, ".config", kRoot, "../locked",
         "{locked}/velmaron/settings.txt"},
        {"the user, their own link at $XDG_CONFIG_HOME/velmaron", kUser, true, "config/velmaron", kUser, "{theirs}",
         "{theirs}/settings.txt"},
        {"the user, their own relative link at $HOME/.config", kUser, false, ".config", kUser, "../theirs",
         "{theirs}/velmaron/settings.txt"},
        {"the user, a link of root's at $HOME/.config", kUser, false, ".config", kRoot, "{theirs}",
         "{theirs}/velmaron/settings.txt"},
        {"the user, $HOME/.config a link to itself", kUser, false, ".config", kUser, ".config", std::nullopt, loop},
        {"the user, two folder links to each other", kUser, true, "config/velmaron", kUser, "{home}/back",
         std::nullopt, loop, std::nullopt, std::pair{"back", "config/velmaron"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const std::string home = top.file("home");      // the user's, as are its folders
        const std::string locked = top.file("locked");  // root's alone
        const std::string theirs = top.file("theirs");  // the user's
        const auto place = [&](std::string text) {
            for (const auto& [key, value] : {std::pair{"{locked}", locked}, {"{theirs}", theirs}, {"{home}", home}}) {
                if (const size_t at = text.find(key); at != std::string::npos) text.replace(at, strlen(key), value);
            }
            return text;
        };
        const auto listing = [](const std::string& d) {
            std::vector<std::string> found;
            for (const auto& e : fs::recursive_directory_iterator(d)) found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            return found;
        };
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        fs::create_directories(home + "/config");
        own(home, kUser);
        own(home + "/config", kUser);
        fs::create_directory(locked);
        ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
        fs::create_directory(theirs);
        own(theirs, kUser);
        fs::create_symlink(locked, home + "/hop");
        own(home + "/hop", kUser);
        fs::create_symlink(place(c.target), home + "/" + c.link);
        own(home + "/" + c.link, c.link_owner);
        if (c.second_link) {
            fs::create_symlink(c.second_link->second, home + "/" + c.second_link->first);
            own(home + "/" + c.second_link->first, c.link_owner);
        }
        const std::string planted_text = "device=planted\n";
        for (const auto& at : {c.planted, c.saved_at}) {
            if (!at) continue;
            fs::create_directories(fs::path(place(*at)).parent_path());
            write_file(place(*at), planted_text);
        }
        for (const auto& e : fs::recursive_directory_iterator(theirs)) own(e.path().string(), kUser);
        const std::vector<std::string> locked_before = listing(locked);
        ScopedEnv env{{"HOME", home}, {"XDG_CONFIG_HOME", c.xdg ? std::optional(home + "/config") : std::nullopt}};

        const Status loaded = loads_device_as(c.runs_as, c.saved_at ? "planted" : "");
        EXPECT_TRUE(loaded.ok()) << loaded.error_text();
        const Status saved = run_as(c.runs_as, [] { return save_settings(Settings{"walked", 50, 3.0f}); });
        if (c.saved_at) {
            EXPECT_TRUE(saved.ok()) << saved.error_text();
            EXPECT_EQ(read_file(place(*c.saved_at)), "gain=3\nprefill_ms=50\ndevice=walked\n");
        } else {
            EXPECT_EQ(saved.ok() ? std::nullopt : std::optional(saved.error_text()),
                      home + "/" + (c.xdg ? "config" : ".config") + "/velmaron: " + c.error);
            EXPECT_EQ(listing(locked), locked_before);
            if (c.planted) {
                EXPECT_EQ(read_file(place(*c.planted)), planted_text);
            }
        }
        EXPECT_TRUE(fs::is_symlink(home + "/" + c.link));
    }
}

// A save still lands where no temporary file can be made beside the file: in a directory
// the user may not write (the file itself theirs to write), the file is written in place;
// a file name too long for a temporary name built from it whole gets one cut to fit, and
// the file is replaced as usual. Nothing is created where the user may not create. A file
// written in place that may not grow to the new length (here the file-size limit stops it,
// as a full disk would) fails the save and keeps the old settings, every byte of them.
TEST_F(SettingsFile, SaveReachesAFileBesideWhichNoTemporaryFileCanBeMade) {
    const std::string locked = home.file("locked");   // root's, open to read
    const std::string theirs = home.file("theirs");   // the user's
    const std::string locked_file = locked + "/settings.txt";
    const std::string long_name = theirs + "/" + std::string(246, 'x') + ".txt";
    const std::string saved = "gain=3\nprefill_ms=50\ndevice=kept\n";
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    fs::create_directories(dir);
    own(home.file(".config"), kUser);
    fs::create_directory(locked);
    fs::create_directory(theirs);
    own(theirs, kUser);
    const auto listing = [](const std::string& d) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Longer than the save: nothing of it may be left behind.
    const std::string longer = "gain=2\nprefill_ms=75\ndevice=a device with a longer name than the saved one\n";
    const std::string shorter = "gain=2\n";
    enum Outcome { kInPlace, kReplaced, kRefused, kKeptOld };
    struct Case {
        const char* name;
        std::optional<std::string> link;  // none: a file of the user's at the path itself
        uid_t dir_owner;
        std::string target;  // where the save lands
        bool target_exists;
        Outcome outcome;
        const std::string& old_text;
        std::optional<rlim_t> size_limit = std::nullopt;  // bytes, for the save
    };
    const Case cases[] = {
        {"a link into a directory the user cannot write", locked_file, kUser, locked_file, true, kInPlace, longer},
        {"a file in a directory the user cannot write", std::nullopt, kRoot, path, true, kInPlace, longer},
        {"a shorter file there, which grows", std::nullopt, kRoot, path, true, kInPlace, shorter},
        {"a shorter file there, which may not grow", std::nullopt, kRoot, path, true, kKeptOld, shorter,
         shorter.size() + 8},
        {"a link to a name near the limit", long_name, kUser, long_name, true, kReplaced, longer},
        {"a dangling link into a directory the user cannot write", locked + "/new", kUser, locked + "/new", false,
         kRefused, longer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(locked_file);
        fs::remove(long_name);
        own(dir, kRoot);
        if (c.link) fs::create_symlink(*c.link, path);
        if (c.target_exists) {
            write_file(c.target, c.old_text);
            own(c.target, kUser);
            ASSERT_EQ(::chmod(c.target.c_str(), 0640), 0);
        }
        if (c.link) own(path, kUser);
        own(dir, c.dir_owner);
        const ino_t inode = inode_of(c.target);
        const auto locked_before = listing(locked), theirs_before = listing(theirs), dir_before = listing(dir);

        const Status saved_as = run_as(kUser, [&] {
            std::optional<FileSizeLimit> limit;
            if (c.size_limit) limit.emplace(*c.size_limit);
            return save_settings(Settings{"kept", 50, 3.0f});
        });
        if (c.outcome == kRefused) {
            ASSERT_FALSE(saved_as.ok());
            EXPECT_EQ(saved_as.error_text(), path + ": Permission denied (os error 13)");
            EXPECT_FALSE(fs::exists(c.target));
        } else if (c.outcome == kKeptOld) {
            EXPECT_EQ(saved_as.ok() ? "saved" : saved_as.error_text(), path + ": File too large (os error 27)");
            EXPECT_EQ(read_file(c.target), c.old_text);
            EXPECT_EQ(load_settings().gain, 2.0f);
            EXPECT_EQ(inode_of(c.target), inode);
        } else if (!saved_as.ok()) {
            ADD_FAILURE() << saved_as.error_text();
        } else {
            EXPECT_EQ(read_file(c.target), saved);
            EXPECT_EQ(mode_of(c.target), 0640u);
            EXPECT_EQ(inode_of(c.target) == inode, c.outcome == kInPlace);
        }
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(path));
        }
        EXPECT_EQ(listing(locked), locked_before);
        EXPECT_EQ(listing(theirs), theirs_before);
        EXPECT_EQ(listing(dir), dir_before);
    }
}

// Written in place, a save killed at any step leaves settings that read back as the old ones
// or as the new ones, never as none, and a write that fails is the save's error with the old
// settings kept. Cut off from the new text, an old tail would begin inside a character of
// the old one and make the whole file unreadable as text: the old texts end in "é" (one
// with a line end, one without), and the longer one is past 64 bytes with its 65th byte
// inside a character. A new text longer than the old grows the file first (with a
// positioned write), and the old text followed by blank lines still reads as the old.
TEST_F(SettingsFile, ASaveWrittenInPlaceAndKilledReadsBackAsTheOldOrTheNewSettings) {
    if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter for this machine";
    const std::string two_longer = "gain=2\nprefill_ms=75\ndevice=Zo\u00e9\n";
    std::string past_64 = "gain=2\nprefill_ms=7\ndevice=";
    while (past_64.size() < 70) past_64 += "\u00e9";
    const std::string shorter = "gain=2\ndevice=Zo\u00e9";
    const Settings new_settings{"Zo", 50, 3.0f};
    ASSERT_EQ(format_settings(new_settings).size() + 2, two_longer.size());
    ASSERT_EQ(static_cast<unsigned char>(past_64[64]) & 0xC0, 0x80) << "the 65th byte inside a character";
    ASSERT_FALSE(past_64.ends_with('\n'));
    ASSERT_LT(shorter.size(), format_settings(new_settings).size());
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    fs::create_directories(dir);  // root's: the user may write the file but make none beside it
    own(home.file(".config"), kUser);
    struct Case {
        const char* name;
        const std::string& old_text;
        uint32_t system_call;
        bool reads_new;
        int fails_with = 0;  // the call fails with this error number instead of the kill
    };
    const Case cases[] = {
        {"killed at the write", two_longer, SYS_write, false},
        {"killed at the cut", two_longer, SYS_ftruncate, true},
        {"killed at the flush", two_longer, SYS_fsync, true},
        {"the write fails", two_longer, SYS_write, false, EIO},
        {"past 64 bytes, no line end: killed at the write", past_64, SYS_write, false},
        {"past 64 bytes, no line end: killed at the cut", past_64, SYS_ftruncate, true},
        {"shorter: killed while the file grows", shorter, SYS_pwrite64, false},
        {"shorter: killed at the write over it", shorter, SYS_write, false},
        {"shorter: the growth fails", shorter, SYS_pwrite64, false, ENOSPC},
        {"shorter: the write over it fails", shorter, SYS_write, false, EIO},
        {"shorter: killed at the flush", shorter, SYS_fsync, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.old_text);
        own(path, kUser);
        const ino_t inode = inode_of(path);
        const Settings old_settings = parse_settings(c.old_text);
        const Settings& reads_back = c.reads_new ? new_settings : old_settings;

        const Status saved = run_as(kUser, [&] {
            stop_at_system_call(c.system_call, c.fails_with);
            return save_settings(new_settings);
        });
        const std::string outcome = c.fails_with ? path + ": " + os_error_text(c.fails_with)
                                                 : "killed by signal " + std::to_string(SIGSYS);
        EXPECT_EQ(saved.ok() ? "saved" : saved.error_text(), outcome);
        EXPECT_EQ(inode_of(path), inode) << "written in place";
        EXPECT_TRUE(is_valid_utf8(read_file(path))) << read_file(path);
        const Settings loaded = load_settings();
        EXPECT_EQ(loaded.device, reads_back.device);
        EXPECT_EQ(loaded.prefill_ms, reads_back.prefill_ms);
        EXPECT_EQ(loaded.gain, reads_back.gain);
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.txt"});
    }
}

// A link that ends at no file (a device, a directory, itself) is nothing to write into: the
// save puts the settings file in the link's place and leaves what it pointed at alone.
TEST_F(SettingsFile, SaveReplacesALinkThatEndsAtNoFile) {
    fs::create_directories(dir);
    fs::create_directories(home.file("a directory"));
    for (const std::string& link : {std::string("/dev/zero"), home.file("a directory"), std::string("settings.txt")}) {
        SCOPED_TRACE(link);
        fs::remove(path);
        fs::create_symlink(link, path);
        ASSERT_TRUE(save_settings(Settings{}).ok());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(read_file(path), "gain=1\nprefill_ms=100\ndevice=\n");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    EXPECT_TRUE(fs::is_empty(home.file("a directory")));
}

TEST_F(SettingsFile, SharedSettingsAreSavedFromTheirSnapshot) {
    const auto state = new_desktop_state(Settings{"from the window", 180, 0.75f}, "Velmaron");
    EXPECT_EQ(snapshot_settings(*state).device, "from the window");
    save_shared_settings(*state);
    EXPECT_EQ(read_file(path), "gain=0.75\nprefill_ms=180\ndevice=from the window\n");
}

}  // namespace
}  // namespace velmaron::testing
