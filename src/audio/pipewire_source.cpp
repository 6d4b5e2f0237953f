#include "audio/pipewire_source.hpp"

namespace velmaron {

// Stop-gap until the PipeWire publisher is built.
Status run_pipewire_source(const SourceConfig&, std::shared_ptr<JitterBuffer>,
                           std::shared_ptr<PlaybackState>) {
    return Error{"the PipeWire source is not built yet; run with --no-audio"};
}

}  // namespace velmaron
