#include "service/stub_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>

namespace velmaron::testing {
namespace fs = std::filesystem;

// A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

StubCommands::StubCommands()
    : bin_(dir_.file("bin")), log_(dir_.file("calls")), replies_(dir_.file("replies")) {
    fs::create_directories(bin_);
    fs::create_directories(log_);
    fs::create_directories(replies_);
}

void StubCommands::add(const std::string& program, StubReply fallback,
                       const std::vector<std::pair<std::vector<std::string>, StubReply>>& by_args) {
    // Each reply is a shell function body; its texts sit in files so that any bytes pass.
    auto reply_code = [&](const StubReply& reply) {
        // The counter runs on across add() calls, so reply files of different programs never share
        // a name.
        const std::string base = replies_ + "/" + std::to_string(reply_count_++);
        write_file(base + ".out", reply.out);
        write_file(base + ".err", reply.err);
        std::string code;
        // Once the flood exceeds what a pipe holds, the script blocks until standard error is
        // drained, before it writes any output.
        if (reply.flood_bytes > 0) {
            const std::string n = std::to_string(reply.flood_bytes);
            code += "  head -c " + n + " /dev/zero | tr '\\0' e >&2\n";
            code += "  head -c " + n + " /dev/zero | tr '\\0' o\n";
        }
        code += "  cat " + shell_quote(base + ".out") + "\n";
        code += "  cat " + shell_quote(base + ".err") + " >&2\n";
        if (reply.remove_self) code += "  rm -f \"$0\"\n";
        if (reply.signal != 0) code += "  kill -" + std::to_string(reply.signal) + " $$\n";
        code += "  exit " + std::to_string(reply.status) + "\n";
        return code;
    };

    std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\n";
    script += "log=" + shell_quote(log_) + "\n";
    // Before the first call there is no seq file, so the count starts from 0 and that call becomes
    // 1.
    script += "n=$(( $(cat \"$log/seq\" 2>/dev/null || echo 0) + 1 ))\n";
    script += "echo \"$n\" > \"$log/seq\"\n";
    // Zero padding makes name order equal call order: 0002 sorts before 0010.
    script += "call=$(printf '%s/%04d' \"$log\" \"$n\")\n";
    script += "printf '%s' " + shell_quote(program) + " > \"$call.program\"\n";
    script += ": > \"$call.args\"\n";
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$call.args\"; done\n";
    script += "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$call.sigign\"\n";
    // Reads to end of file, so no reply comes until the caller's input ends.
    script += "cat > \"$call.input\"\n";
    int index = 0;
    for (const auto& [args, reply] : by_args) {
        const std::string expected = replies_ + "/" + program + ".args." + std::to_string(index);
        std::string lines;
        for (const auto& a : args) lines += a + "\n";
        write_file(expected, lines);
        script += "reply_" + std::to_string(index) + "() {\n" + reply_code(reply) + "}\n";
        // Each reply body ends in exit, so the first match finishes the script; a mismatch falls
        // through to the next comparison and finally to the fallback.
        script += "cmp -s \"$call.args\" " + shell_quote(expected) + " && reply_" +
                  std::to_string(index) + "\n";
        ++index;
    }
    script += reply_code(fallback);

    const std::string path = bin_ + "/" + program;
    write_file(path, script);
    ::chmod(path.c_str(), 0755);
}

void StubCommands::add_not_executable(const std::string& program) {
    const std::string path = bin_ + "/" + program;
    write_file(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0644);
}

std::vector<StubCall> StubCommands::calls() const {
    std::vector<std::string> bases;
    for (const auto& entry : fs::directory_iterator(log_)) {
        const std::string name = entry.path().string();
        // Each call has exactly one such file, which also keeps the seq counter out of the list.
        const std::string suffix = ".program";
        if (name.size() > suffix.size() && name.ends_with(suffix))
            bases.push_back(name.substr(0, name.size() - suffix.size()));
    }
    std::sort(bases.begin(), bases.end());
    std::vector<StubCall> out;
    for (const auto& base : bases) {
        StubCall call;
        call.program = read_file(base + ".program");
        const std::string args = read_file(base + ".args");
        size_t start = 0;
        // Every argument ends in a newline, so "a\n\nb\n" yields "a", "" and "b", and an empty
        // file yields none.
        while (start < args.size()) {
            size_t end = args.find('\n', start);
            call.args.push_back(args.substr(start, end - start));
            start = end + 1;
        }
        call.input = read_file(base + ".input");
        call.sigign = read_file(base + ".sigign");
        while (!call.sigign.empty() && call.sigign.back() == '\n') call.sigign.pop_back();
        out.push_back(std::move(call));
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const StubCall& call) {
    os << call.program;
    // Brackets keep empty arguments and blanks visible in failure messages.
    for (const auto& a : call.args) os << " [" << a << "]";
    return os;
}

}  // namespace velmaron::testing
