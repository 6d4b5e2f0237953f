#include "desktop/app_icon.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <png.h>

// The PNG file of the assets folder, built into the executable byte for byte. The path comes
// from the build (VELMARON_APP_ICON_FILE), which also makes this object depend on the file.
asm(".pushsection .rodata.velmaron_app_icon, \"a\", @progbits\n"
    ".global velmaron_app_icon_begin\n"
    ".hidden velmaron_app_icon_begin\n"
    ".global velmaron_app_icon_end\n"
    ".hidden velmaron_app_icon_end\n"
    ".balign 16\n"
    "velmaron_app_icon_begin:\n"
    ".incbin \"" VELMARON_APP_ICON_FILE "\"\n"
    "velmaron_app_icon_end:\n"
    ".popsection\n");

extern "C" const uint8_t velmaron_app_icon_begin[];
extern "C" const uint8_t velmaron_app_icon_end[];

namespace velmaron {
namespace {

constexpr uint32_t kFallbackSize = 16;

IconImage fallback_image() {
    return IconImage{kFallbackSize, kFallbackSize,
                     std::vector<uint8_t>(size_t{kFallbackSize} * kFallbackSize * 4, 0)};
}

struct MemoryReader {
    std::span<const uint8_t> bytes;
    size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->bytes.size() - reader->offset) png_error(png, "unexpected end of data");
    std::memcpy(out, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
}

// libpng reports problems through these; errors leave by longjmp, warnings are dropped so
// that nothing is printed.
void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    int colour_type = 0;
    int bit_depth = 0;
    std::vector<uint8_t> pixels;  // rows as the decoder gives them, no transformation
};

// Everything between setjmp and a possible longjmp lives in `out` or in the libpng structs,
// so that no C++ object is skipped over.
bool decode_png(std::span<const uint8_t> bytes, Decoded& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{bytes, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colour_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes == 0 || out.height == 0) png_error(png, "empty image");
    out.pixels.resize(row_bytes * out.height);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + size_t{y} * row_bytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Each output pixel is the plain mean of its cell of source pixels, channel by channel
// (alpha included, colours not weighted by it), cut toward zero. One scale serves both axes.
IconImage box_filter(const IconImage& full, uint32_t size) {
    IconImage out{size, size, std::vector<uint8_t>(size_t{size} * size * 4, 0)};
    const float scale = static_cast<float>(full.width) / static_cast<float>(size);
    auto bound = [scale](uint32_t i) {
        const float v = static_cast<float>(i) * scale;
        return v <= 0.0f ? uint32_t{0} : static_cast<uint32_t>(v);
    };
    for (uint32_t y = 0; y < size; ++y) {
        const uint32_t y0 = bound(y);
        const uint32_t y1 = std::min(bound(y + 1), full.height);
        for (uint32_t x = 0; x < size; ++x) {
            const uint32_t x0 = bound(x);
            const uint32_t x1 = std::min(bound(x + 1), full.width);
            if (y0 >= y1 || x0 >= x1) continue;  // transparent black
            float sum[4] = {0, 0, 0, 0};
            float count = 0;
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* p = full.rgba.data() + (size_t{sy} * full.width + x0) * 4;
                for (uint32_t sx = x0; sx < x1; ++sx, p += 4) {
                    for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(p[c]);
                    count += 1.0f;
                }
            }
            uint8_t* o = out.rgba.data() + (size_t{y} * size + x) * 4;
            for (int c = 0; c < 4; ++c)
                o[c] = static_cast<uint8_t>(std::clamp(sum[c] / count, 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace

std::span<const uint8_t> app_icon_png() {
    return {velmaron_app_icon_begin, static_cast<size_t>(velmaron_app_icon_end - velmaron_app_icon_begin)};
}

IconImage decode_icon(std::span<const uint8_t> png, uint32_t size) {
    Decoded decoded;
    if (!decode_png(png, decoded)) return fallback_image();
    // Samples of any other depth would not fill 4 bytes per pixel.
    if (decoded.bit_depth != 8) return fallback_image();

    IconImage full{decoded.width, decoded.height, {}};
    const size_t pixels = size_t{decoded.width} * decoded.height;
    if (decoded.colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        full.rgba = std::move(decoded.pixels);
    } else if (decoded.colour_type == PNG_COLOR_TYPE_RGB) {
        full.rgba.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&full.rgba[i * 4], &decoded.pixels[i * 3], 3);
            full.rgba[i * 4 + 3] = 255;
        }
    } else {
        return fallback_image();
    }

    if (size == 0 || size >= full.width) return full;
    return box_filter(full, size);
}

IconImage load_app_icon(uint32_t size) { return decode_icon(app_icon_png(), size); }

}  // namespace velmaron
