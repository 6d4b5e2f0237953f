// What the tray item is and does, without D-Bus: its icon bytes, tool tip, menu and the
// commands its handlers send on a real command channel.

#include "control/command_channel.hpp"
#include "tray/tray_item.hpp"

#include <gtest/gtest.h>

namespace velmaron {
namespace {

TEST(TrayIcon, RgbaPixelsBecomeArgbInNetworkOrder) {
    struct Case {
        const char* what;
        IconImage image;
        IconPixmap expected;
    };
    // The four bytes of a coloured pixel all differ, so a channel in the wrong place fails the
    // comparison: 10 20 30 80 must come out as 80 10 20 30, the alpha byte moved to the front and
    // the colours kept in order.
    const Case cases[] = {
        {"one half-transparent pixel", {1, 1, {0x10, 0x20, 0x30, 0x80}}, {1, 1, {0x80, 0x10, 0x20, 0x30}}},
        {"a row of two, order kept", {2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, 1, {4, 1, 2, 3, 8, 5, 6, 7}}},
        {"a column of two", {1, 2, {0, 0, 0, 0, 255, 254, 253, 252}}, {1, 2, {0, 0, 0, 0, 252, 255, 254, 253}}},
        {"the 16 × 16 transparent fallback", {16, 16, std::vector<uint8_t>(1024, 0)},
         {16, 16, std::vector<uint8_t>(1024, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(argb_pixmap(c.image), c.expected);
    }
}

TEST(TrayIcon, RenderedAtTheAskedSize) {
    for (uint32_t size : {32u, 64u}) {
        const IconPixmap icon = render_tray_icon(size);
        EXPECT_EQ(icon.width, static_cast<int32_t>(size));
        EXPECT_EQ(icon.height, static_cast<int32_t>(size));
        // Four bytes for each pixel: 4096 at size 32 and 16384 at size 64.
        EXPECT_EQ(icon.argb.size(), 4u * size * size);
    }
}

TEST(TrayItem, ToolTipNamesTheProductWithoutIcons) {
    EXPECT_EQ(tray_tool_tip(), (TrayToolTip{"", {}, "Velmaron", "Your phone as a wireless microphone"}));
}

TEST(TrayItem, MenuAndClicksSendTheirCommands) {
    CommandChannel channel = make_command_channel();
    // The item gets the sending end and the test reads the receiving end of the same channel, so
    // it sees what the handlers really send.
    const TrayItem item{channel.sender, {}};
    const auto menu = build_tray_menu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].kind, TrayMenuKind::Standard);
    EXPECT_EQ(menu[0].label, "Open Velmaron");
    EXPECT_EQ(menu[1].kind, TrayMenuKind::Separator);
    EXPECT_EQ(menu[1].action, nullptr);
    EXPECT_EQ(menu[2].kind, TrayMenuKind::Standard);
    EXPECT_EQ(menu[2].label, "Quit Velmaron");

    ASSERT_NE(menu[0].action, nullptr);
    ASSERT_NE(menu[2].action, nullptr);
    menu[0].action(item);
    menu[2].action(item);
    on_activate(item);
    // Commands come out in the order of the three calls above, and the empty fourth read shows
    // that each handler sent one command and no more.
    EXPECT_EQ(channel.receiver.try_receive(), UiCommand::Show);
    EXPECT_EQ(channel.receiver.try_receive(), UiCommand::Quit);
    EXPECT_EQ(channel.receiver.try_receive(), UiCommand::Show);
    EXPECT_EQ(channel.receiver.try_receive(), std::nullopt);
}

TEST(TrayItem, ClicksAfterTheWindowLoopIsGoneAreIgnored) {
    // On the heap so that the channel, its receiver included, can be destroyed while the item is
    // still there.
    auto channel = std::make_unique<CommandChannel>(make_command_channel());
    const TrayItem item{channel->sender, {}};
    channel.reset();
    // Nothing is left to read from, so the check is that none of the three handlers throws or
    // crashes.
    on_activate(item);
    on_menu_open(item);
    on_menu_quit(item);
}

}  // namespace
}  // namespace velmaron
