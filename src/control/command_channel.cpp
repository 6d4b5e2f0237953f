/*
 * Senders and the receiver share one ChannelCore, whose mutex guards the queue, the sender count
 * and the receiver flag. Sending queues a command and wakes the receiver; the last sender to go
 * wakes it too, so that a blocked receive can end. A moved-from sender holds no core and is not
 * counted.
 */
#include "control/command_channel.hpp"

#include <utility>

namespace velmaron {

CommandSender::CommandSender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mu);
    ++core_->senders;
}

CommandSender::CommandSender(const CommandSender& other) : core_(other.core_) {
    if (core_) {
        std::lock_guard lock(core_->mu);
        ++core_->senders;
    }
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
    if (this != &other) {
        // The copy is counted before the old core is released, so assigning between two senders of
        // one channel goes 2, 3, 2 and never touches zero.
        CommandSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CommandSender::CommandSender(CommandSender&& other) noexcept : core_(std::move(other.core_)) {}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
    if (!core_) return;
    {
        std::lock_guard lock(core_->mu);
        // Changed under the lock, so a receiver about to wait cannot miss the drop to zero.
        --core_->senders;
    }
    // The receiver may be waiting for the last sender to go.
    core_->ready.notify_all();
    core_.reset();
}

bool CommandSender::send(UiCommand command) const {
    if (!core_) return false;
    {
        std::lock_guard lock(core_->mu);
        // Checked under the lock that the receiver's destructor takes, so no command lands in the
        // queue after it was cleared.
        if (!core_->receiver_alive) return false;
        core_->queue.push_back(command);
    }
    core_->ready.notify_one();
    return true;
}

CommandReceiver::CommandReceiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}

CommandReceiver::~CommandReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->receiver_alive = false;
    core_->queue.clear();
}

std::optional<UiCommand> CommandReceiver::receive() {
    std::unique_lock lock(core_->mu);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    // Commands outlive their senders: with two queued and no sender left, two calls return them
    // and the third returns none.
    if (core_->queue.empty()) return std::nullopt;
    UiCommand command = core_->queue.front();
    core_->queue.pop_front();
    return command;
}

std::optional<UiCommand> CommandReceiver::try_receive() {
    std::lock_guard lock(core_->mu);
    if (core_->queue.empty()) return std::nullopt;
    UiCommand command = core_->queue.front();
    core_->queue.pop_front();
    return command;
}

std::deque<UiCommand> CommandReceiver::take_all() {
    std::deque<UiCommand> taken;
    std::lock_guard lock(core_->mu);
    taken.swap(core_->queue);
    return taken;
}

CommandChannel make_command_channel() {
    auto core = std::make_shared<detail::ChannelCore>();
    // The sender is counted on construction, so a receive on a new channel waits instead of ending
    // at once.
    return CommandChannel{CommandSender(core), CommandReceiver(core)};
}

}  // namespace velmaron
