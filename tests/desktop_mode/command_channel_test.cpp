// The command channel between the control listener, the tray and the window loop.

#include "control/command_channel.hpp"
#include "support/observed_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace velmaron {
namespace {

TEST(CommandChannel, DeliversInTheOrderSent) {
    testing::ObservedChannel channel;
    // The copy feeds the same queue as the original, so its Quit has to come out between the two
    // Shows.
    CommandSender tray = channel.sender;
    ASSERT_TRUE(channel.sender.send(UiCommand::Show));
    ASSERT_TRUE(tray.send(UiCommand::Quit));
    ASSERT_TRUE(channel.sender.send(UiCommand::Show));

    EXPECT_EQ(channel.receiver.receive(), UiCommand::Show);
    EXPECT_EQ(channel.receiver.try_receive(), UiCommand::Quit);
    EXPECT_EQ(channel.receiver.receive(), UiCommand::Show);
    // Empty here means nothing is queued, not closed: both senders are still alive, so a plain
    // receive() would block.
    EXPECT_EQ(channel.receiver.try_receive(), std::nullopt);
    EXPECT_FALSE(channel.closed());
}

TEST(CommandChannel, ABlockedReceiveWakesForASendFromAnotherThread) {
    CommandChannel channel = make_command_channel();
    std::optional<UiCommand> got;
    std::thread window([&] { got = channel.receiver.receive(); });
    // Give the receive time to block first; the result does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The thread sends through its own copy while channel.sender stays alive, so the wake-up can
    // only come from the command, not from the channel closing.
    std::thread listener([sender = channel.sender] { sender.send(UiCommand::Quit); });
    listener.join();
    window.join();
    EXPECT_EQ(got, UiCommand::Quit);
}

TEST(CommandChannel, ClosesWhenTheLastSenderGoesButHandsOutWhatIsQueuedFirst) {
    testing::ObservedChannel channel;
    // Held in an optional so that reset() can destroy this sender at a chosen point.
    auto copy = std::make_optional<CommandSender>(channel.sender);
    CommandSender moved = std::move(channel.sender);  // a moved-from sender counts no more

    moved.send(UiCommand::Show);
    { CommandSender gone = std::move(moved); }
    EXPECT_FALSE(channel.closed()) << "one copy is still alive";
    copy->send(UiCommand::Quit);
    copy.reset();
    // Closed depends on the senders alone: Show and Quit are still queued at this point.
    EXPECT_TRUE(channel.closed());

    EXPECT_EQ(channel.receiver.receive(), UiCommand::Show);
    EXPECT_EQ(channel.receiver.receive(), UiCommand::Quit);
    EXPECT_EQ(channel.receiver.receive(), std::nullopt);
}

TEST(CommandChannel, ABlockedReceiveEndsWhenTheLastSenderGoes) {
    CommandChannel channel = make_command_channel();
    // Starts with a value, so the final check passes only if the receive returned and overwrote
    // it.
    std::optional<UiCommand> got = UiCommand::Show;
    std::thread window([&] { got = channel.receiver.receive(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The closure takes the only live sender and destroys it without sending, so the blocked
    // receive has to be woken by the close itself.
    std::thread([sender = std::move(channel.sender)] {}).join();
    window.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(CommandChannel, SendFailsOnceTheReceiverIsGone) {
    CommandChannel channel = make_command_channel();
    CommandSender sender = channel.sender;
    ASSERT_TRUE(sender.send(UiCommand::Show));
    { CommandReceiver gone = std::move(channel.receiver); }
    // The earlier Show was accepted while the receiver lived, though never read; now the copy and
    // the original must both be refused.
    EXPECT_FALSE(sender.send(UiCommand::Show));
    EXPECT_FALSE(channel.sender.send(UiCommand::Quit));
}

}  // namespace
}  // namespace velmaron
