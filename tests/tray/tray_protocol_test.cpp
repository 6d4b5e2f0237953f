// The menu as the DBusMenu protocol lays it out: ids, properties, depth and property
// filters, and which events activate which entry.

#include "tray/tray_protocol.hpp"

#include <gtest/gtest.h>

namespace velmaron {
namespace {

using tray_dbus::MenuLayout;
using tray_dbus::MenuProperties;
using tray_dbus::MenuTree;

// A property's value as text ("s:label", "b:true"), for compact comparisons.
std::string shown(const sdbus::Variant& v) {
    // The type is asked for before the value is taken, because get() with the wrong type throws. A
    // type other than these two shows as "?" and its D-Bus signature, so a mismatch can be read in
    // the failed comparison.
    if (v.containsValueOfType<std::string>()) return "s:" + v.get<std::string>();
    if (v.containsValueOfType<bool>()) return v.get<bool>() ? "b:true" : "b:false";
    return "?" + v.peekValueType();
}

std::map<std::string, std::string> shown(const MenuProperties& props) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : props) out[k] = shown(v);
    return out;
}

// The third field of a layout holds its children, each wrapped in a variant, and has to be
// unwrapped before its own id and properties can be read.
std::vector<MenuLayout> children(const MenuLayout& node) {
    std::vector<MenuLayout> out;
    for (const auto& child : node.get<2>()) out.push_back(child.get<MenuLayout>());
    return out;
}

const std::map<std::string, std::string> kOpen = {
    {"type", "s:standard"}, {"label", "s:Open Velmaron"}, {"enabled", "b:true"}, {"visible", "b:true"}};
// A separator has neither a label nor an enabled property; the filter and single-property tests
// below rely on that.
const std::map<std::string, std::string> kSeparator = {{"type", "s:separator"}, {"visible", "b:true"}};
const std::map<std::string, std::string> kQuit = {
    {"type", "s:standard"}, {"label", "s:Quit Velmaron"}, {"enabled", "b:true"}, {"visible", "b:true"}};

TEST(MenuTree, FullLayoutIsARootWithTheThreeEntries) {
    const MenuTree tree(build_tray_menu());
    // Depth -1 means no limit. The entries have no children of their own, so one level, five
    // levels and no limit must all give the same tree.
    for (int32_t depth : {-1, 1, 5}) {
        SCOPED_TRACE(depth);
        const auto root = tree.layout(0, depth, {});
        ASSERT_TRUE(root);
        EXPECT_EQ(root->get<0>(), 0);
        EXPECT_EQ(shown(root->get<1>()), (std::map<std::string, std::string>{{"children-display", "s:submenu"}}));
        const auto kids = children(*root);
        ASSERT_EQ(kids.size(), 3u);
        // An entry's id is its place in the menu counted from 1, because 0 is the root.
        EXPECT_EQ(kids[0].get<0>(), 1);
        EXPECT_EQ(shown(kids[0].get<1>()), kOpen);
        EXPECT_EQ(kids[1].get<0>(), 2);
        EXPECT_EQ(shown(kids[1].get<1>()), kSeparator);
        EXPECT_EQ(kids[2].get<0>(), 3);
        EXPECT_EQ(shown(kids[2].get<1>()), kQuit);
        for (const auto& kid : kids) EXPECT_TRUE(kid.get<2>().empty());
    }
}

TEST(MenuTree, DepthParentAndPropertyFilters) {
    const MenuTree tree(build_tray_menu());
    // Depth 0 asks for the node itself: the root is found, but its children are left out.
    const auto root_alone = tree.layout(0, 0, {});
    ASSERT_TRUE(root_alone);
    EXPECT_TRUE(root_alone->get<2>().empty());

    const auto quit = tree.layout(3, -1, {});
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->get<0>(), 3);
    EXPECT_EQ(shown(quit->get<1>()), kQuit);

    // The filter keeps only the named properties and ignores an unknown name. The root and the
    // separator have no label, so they stay in the tree with no properties at all.
    const auto labels = tree.layout(0, -1, {"label", "no-such-property"});
    ASSERT_TRUE(labels);
    EXPECT_TRUE(labels->get<1>().empty());
    const auto kids = children(*labels);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(shown(kids[0].get<1>()), (std::map<std::string, std::string>{{"label", "s:Open Velmaron"}}));
    EXPECT_TRUE(kids[1].get<1>().empty());

    // The ids run from 0 to 3, so 4 is the first one past the end; an unknown parent gives no
    // layout rather than an empty one.
    EXPECT_FALSE(tree.layout(4, -1, {}));
    EXPECT_FALSE(tree.layout(-1, -1, {}));
}

TEST(MenuTree, GroupPropertiesAndSingleProperties) {
    const MenuTree tree(build_tray_menu());
    // The answer keeps the order of the request and skips the unknown id 99, so four ids asked for
    // give three groups.
    const auto group = tree.group_properties({3, 99, 1, 2}, {});
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group[0].get<0>(), 3);
    EXPECT_EQ(shown(group[0].get<1>()), kQuit);
    EXPECT_EQ(group[1].get<0>(), 1);
    EXPECT_EQ(shown(group[1].get<1>()), kOpen);
    EXPECT_EQ(group[2].get<0>(), 2);
    EXPECT_EQ(shown(group[2].get<1>()), kSeparator);

    const auto enabled = tree.group_properties({1}, {"enabled"});
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(shown(enabled[0].get<1>()), (std::map<std::string, std::string>{{"enabled", "b:true"}}));

    ASSERT_TRUE(tree.property(1, "label"));
    EXPECT_EQ(shown(*tree.property(1, "label")), "s:Open Velmaron");
    // A known entry without the property and an unknown id give the same answer: none.
    EXPECT_FALSE(tree.property(2, "label"));
    EXPECT_FALSE(tree.property(7, "label"));
}

TEST(MenuTree, OnlyAClickOnAStandardEntryActivatesIt) {
    const MenuTree tree(build_tray_menu());
    struct Case {
        int32_t id;
        const char* event;
        // Index into the menu vector, one less than the id: a click on id 3 gives entry 2.
        std::optional<size_t> entry;
    };
    const Case cases[] = {
        {1, "clicked", 0}, {3, "clicked", 2},          {2, "clicked", std::nullopt},
        {0, "clicked", std::nullopt}, {9, "clicked", std::nullopt}, {1, "hovered", std::nullopt},
        {3, "opened", std::nullopt},  {3, "closed", std::nullopt},
    };
    // The refused cases cover the separator, the root, an unknown id, and events other than
    // "clicked" on entries that can be clicked.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.event);
        EXPECT_EQ(tree.clicked_entry(c.id, c.event), c.entry);
    }
}

}  // namespace
}  // namespace velmaron
