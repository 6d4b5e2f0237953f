#include "main/console_mode.hpp"

#include "audio/fifo_writer.hpp"
#include "common/console.hpp"
#include "common/exit.hpp"
#include "common/process.hpp"
#include "common/product.hpp"
#include "common/thread.hpp"
#include "engine/engine.hpp"
#include "main/stats_line.hpp"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmaron {
namespace {

// Creates the FIFO unless something already exists at the path. The error is the text
// that follows "fifo: ".
Status prepare_fifo(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {};
    // The pipe carries the microphone: only this user may open it. "--" keeps a path that
    // begins with "-" from being read as an option.
    auto run = run_captured({"mkfifo", "-m", "600", "--", path});
    if (!run) return Error{fmt::format("mkfifo: {}", run.error_text())};
    if (!run.value().exit.success()) {
        return Error{fmt::format("mkfifo {}: {}", path, decoded_stderr(run.value().err))};
    }
    return {};
}

}  // namespace

void run_console_mode(const Options& options) {
    const bool stdout_is_tty = ::isatty(STDOUT_FILENO) == 1;
    const double prefill_ms = options.prefill_ms.value_or(kDefaultPrefillMs);
    const float gain = options.gain.value_or(kDefaultGain);

    out_line("Velmaron receiver — phone → Linux  (Ctrl-C to quit)");

    EngineRecords engine = new_engine_records(prefill_ms, gain);
    // Both outputs must get every sample: beside a PipeWire source the FIFO writer reads a
    // buffer of its own, fed by the same receive path. Without a source it is the only
    // reader, and takes the one buffer the stats line watches.
    std::shared_ptr<JitterBuffer> fifo_jitter;
    if (options.fifo) {
        if (options.no_audio) {
            fifo_jitter = engine.jitter;
        } else {
            fifo_jitter = new_jitter_buffer(prefill_ms);
            engine.receiver.fifo_jitter = fifo_jitter;
        }
    }

    auto socket = bind_receive_socket();
    if (!socket) {
        err_line("cannot bind UDP {}: {}", kAudioPort, socket.error_text());
        err_line("Another Velmaron receiver is probably already running (systemctl --user status velmaron-receiver).");
        end_process(1);
    }
    out_line("→ listening on UDP {}", kAudioPort);
    if (gain != kDefaultGain) out_line("→ output gain {:.1f}×", gain);

    Advertisement advertisement =
        start_receiving(engine.receiver, std::move(socket).value(), OnReceiveError::EndProcess, options.mdns);

    if (options.fifo) {
        const std::string& path = *options.fifo;
        if (Status made = prepare_fifo(path); !made) {
            err_line("fifo: {}", made.error_text());
        } else {
            out_line("→ FIFO {} (load module-pipe-source to use it)", path);
            spawn_detached([path, fifo_jitter] { fifo_writer_thread(path, fifo_jitter); });
        }
    }

    StatsLineContext stats_context{choose_stats_interval(stdout_is_tty, options.stats_secs),
                                   engine.receiver.stats,
                                   engine.playback,
                                   engine.jitter,
                                   stdout_is_tty,
                                   !options.no_audio};
    spawn_detached([stats_context] { stats_line_thread(stats_context); });

    if (options.no_audio) {
        out_line("→ --no-audio: not publishing a source");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    SourceConfig config{options.name, options.node_name, static_cast<size_t>(options.channels)};
    write_stdout(fmt::format("→ publishing \"{}\" as a PipeWire source (node.name={}, {} Hz, {} ch)\n\n",
                             options.name, options.node_name, kSampleRate, options.channels));
    if (Status s = run_source(config, engine); !s) {
        err_line("audio: {}", s.error_text());
        err_line("Run `velmaron-receiver --doctor`. On a PulseAudio-only host use --fifo /tmp/velmaron.fifo instead.");
        end_process(1);
    }
    destroy_advertiser(std::move(advertisement.advertiser));
}

}  // namespace velmaron
