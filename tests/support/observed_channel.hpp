#pragma once
// A command channel whose senders a test can count: whether a thread has let go of the
// sender it was given, which the window loop only sees as a receive that ends with none; and
// whose sends a test can hold up, to see what a sender has done before its command is queued.

#include "control/command_channel.hpp"

#include <memory>
#include <mutex>

namespace velmaron::testing {

class ObservedChannel {
    std::shared_ptr<detail::ChannelCore> core_ = std::make_shared<detail::ChannelCore>();

public:
    CommandSender sender{core_};
    CommandReceiver receiver{core_};

    // True once every sender is gone (queued commands may still be waiting).
    bool closed() const {
        std::lock_guard lock(core_->mu);
        return core_->senders == 0;
    }

    // Every send waits until the returned lock goes.
    [[nodiscard]] std::unique_lock<std::mutex> hold_sends() const { return std::unique_lock(core_->mu); }
};

}  // namespace velmaron::testing
