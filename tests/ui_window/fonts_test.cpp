// The window's fonts, loaded into a headless ImGui context: every family and size the page
// uses, every character it shows, and rasterised at the screen's scale.

#include "ui/page/style.hpp"
#include "ui/shell/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <iterator>

namespace velmaron {
namespace {

class FontsTest : public ::testing::Test {
protected:
    void SetUp() override { context_ = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(context_); }
    ImGuiContext* context_ = nullptr;
};

TEST_F(FontsTest, EveryFamilyAndSizeHoldsEveryCharacterThePageShowsAtTheScreensScale) {
    const char32_t shown[] = {U'A', U'é', U'×', U'·', U'“', U'”', U'→', U'—', U'…', U'\uFFFD'};
    const FontSizes page_sizes{{std::begin(kUiFontSizes), std::end(kUiFontSizes)}, kBodyTextSize};
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        ImGui::GetIO().Fonts->Clear();
        ASSERT_TRUE(load_ui_fonts(scale, page_sizes));
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);  // builds the atlas
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / scale);
        EXPECT_EQ(ImGui::GetIO().FontDefault, ui_font(FontFamily::Proportional, 14.5f));
        for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
            for (float size : kUiFontSizes) {
                SCOPED_TRACE(size);
                ImFont* font = ui_font(family, size);
                ASSERT_NE(font, nullptr);
                EXPECT_FLOAT_EQ(font->FontSize, size * scale);  // drawn back at 1 / scale: crisp
                for (char32_t c : shown) {
                    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << "U+" << std::hex << int(c);
                }
            }
        }
        EXPECT_EQ(ui_font(FontFamily::Proportional, 13.0f), nullptr);  // a size the page does not use
    }
}

TEST(Fonts, NoneWithoutAContext) { EXPECT_EQ(ui_font(FontFamily::Monospace, 14.0f), nullptr); }

}  // namespace
}  // namespace velmaron
