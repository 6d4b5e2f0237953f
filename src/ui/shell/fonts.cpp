#include "ui/shell/fonts.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace velmaron {
namespace {

// Latin-1 and the punctuation, arrows and shapes the page shows (× · “ ” → — … and the
// replacement character of paths that are not UTF-8). ImGui keeps a pointer to this table for
// the life of the atlas.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement (× ·)
    0x2000, 0x206F,  // General Punctuation (“ ” — … •)
    0x2190, 0x21FF,  // Arrows (→)
    0x2212, 0x2212,  // minus sign
    0x25A0, 0x25FF,  // Geometric Shapes (●)
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

const char* family_tag(FontFamily family) { return family == FontFamily::Monospace ? "mono" : "sans"; }

// The name under which a loaded font is found again: "sans 14.5".
std::string font_name(FontFamily family, float size) { return fmt::format("{} {}", family_tag(family), size); }

// The file fontconfig picks for a family name; none without fontconfig or a match.
std::optional<std::string> find_font_file(const char* family) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return std::nullopt;
    std::optional<std::string> path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                path = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}

}  // namespace

bool load_ui_fonts(float pixel_scale, const FontSizes& fonts) {
    if (fonts.sizes.empty()) return false;
    std::optional<std::string> sans = find_font_file("DejaVu Sans");
    std::optional<std::string> mono = find_font_file("DejaVu Sans Mono");
    if (!sans || !mono || access(sans->c_str(), R_OK) != 0 || access(mono->c_str(), R_OK) != 0) return false;

    ImGuiIO& io = ImGui::GetIO();
    ImFont* body = nullptr;
    for (auto [family, path] : {std::pair{FontFamily::Proportional, &*sans}, std::pair{FontFamily::Monospace, &*mono}}) {
        for (float size : fonts.sizes) {
            ImFontConfig config;
            // Rasterised at the screen's pixel size and drawn back at 1 / scale, so every
            // glyph lands on whole device pixels on a scaled screen too.
            config.OversampleH = 2;
            config.OversampleV = 1;
            std::string name = font_name(family, size);
            std::snprintf(config.Name, sizeof config.Name, "%s", name.c_str());
            ImFont* font = io.Fonts->AddFontFromFileTTF(path->c_str(), size * pixel_scale, &config, kGlyphRanges);
            if (!font) {
                io.Fonts->Clear();
                return false;
            }
            if (family == FontFamily::Proportional && size == fonts.body) body = font;
        }
    }
    io.FontDefault = body;
    io.FontGlobalScale = 1.0f / pixel_scale;
    return true;
}

void release_font_pixels() { ImGui::GetIO().Fonts->ClearTexData(); }

ImFont* ui_font(FontFamily family, float size) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    std::string name = font_name(family, size);
    // The atlas's own list of what was added: it names each font before the atlas is built.
    for (const ImFontConfig& config : ImGui::GetIO().Fonts->ConfigData) {
        if (name == config.Name) return config.DstFont;
    }
    return nullptr;
}

}  // namespace velmaron
