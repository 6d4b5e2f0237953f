#pragma once

#include "main/options.hpp"

namespace velmaron {

// The foreground receiver: binds the audio socket, starts the receiver, the advertisement,
// the optional FIFO writer and the stats line, then publishes the PipeWire source on the
// calling thread. Returns only when the publisher returns without error.
void run_console_mode(const Options& options);

}  // namespace velmaron
