#pragma once
// The one way the control listener and the tray reach the window loop: an unbounded queue
// of commands with any number of senders and one receiver. A send never blocks; a receive
// blocks until a command arrives or every sender is gone.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velmaron {

enum class UiCommand : uint8_t { Show = 0, Quit = 1 };

namespace detail {
struct ChannelCore {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<UiCommand> queue;
    size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::ChannelCore> core);
    CommandSender(const CommandSender& other);
    CommandSender& operator=(const CommandSender& other);
    CommandSender(CommandSender&& other) noexcept;
    CommandSender& operator=(CommandSender&& other) noexcept;
    ~CommandSender();

    // False when the receiver is gone: the command was not queued.
    bool send(UiCommand command) const;

private:
    void release();
    std::shared_ptr<detail::ChannelCore> core_;
};

class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<detail::ChannelCore> core);
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;
    ~CommandReceiver();

    // Blocks until a command arrives; none once every sender is gone and the queue is empty.
    std::optional<UiCommand> receive();
    // The next queued command without waiting; none when the queue is empty.
    std::optional<UiCommand> try_receive();
    // Every command queued now, in order, without waiting: the senders' later commands wait
    // for the next call, so a sender that never stops cannot keep the caller here.
    std::deque<UiCommand> take_all();

private:
    std::shared_ptr<detail::ChannelCore> core_;
};

struct CommandChannel {
    CommandSender sender;
    CommandReceiver receiver;
};

CommandChannel make_command_channel();

}  // namespace velmaron
