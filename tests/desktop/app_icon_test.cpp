// The embedded application icon and its decoder: the asset's format, the full image, the box
// filter's cells, and the fallback for anything that is not 8-bit RGB or RGBA. Fixtures are
// written with libpng itself.

#include "desktop/app_icon.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velmaron::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The tests fill this by position, so the order of the fields matters. The height must not be
// zero, because encode_png divides by it.
struct PngFixture {
    uint32_t width = 0;
    uint32_t height = 0;
    int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    int bit_depth = 8;
    bool interlaced = false;
    Bytes samples;  // rows as libpng takes them
};

// libpng hands over the file in pieces, in order, so each one is added at the end. The io pointer
// is the Bytes object given to png_set_write_fn, which must outlive the writing.
void append_to(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes encode_png(const PngFixture& fixture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error while writing jumps back to here. The failure has to be recorded: the empty
    // result decodes to the fallback, so the fallback test would otherwise pass without having
    // tried its fixture.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, append_to, nullptr);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.colour_type,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette image needs its colour table before the pixel data. There are two entries, so the
    // only valid samples are 0 and 1.
    if (fixture.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    // The row length follows from the samples, whatever the colour type and depth: 18 bytes over 2
    // rows of RGB make 9 a row, and 8 bytes over one row hold a single 16-bit RGBA pixel.
    const size_t row_bytes = fixture.samples.size() / fixture.height;
    std::vector<png_bytep> rows(fixture.height);
    for (uint32_t y = 0; y < fixture.height; ++y)
        rows[y] = const_cast<png_bytep>(fixture.samples.data() + y * row_bytes);
    // Interlaced or not, this call takes whole rows and makes the Adam7 passes itself, so the
    // samples are laid out the same way for both.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An RGBA image whose pixels come from f(x, y).
PngFixture rgba_image(uint32_t width, uint32_t height,
                   const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& f) {
    PngFixture fixture{width, height};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint8_t v : f(x, y)) fixture.samples.push_back(v);
    return fixture;
}

// Points at the four channel bytes inside the image, which must outlive the pointer; x and y are
// not checked. In an image 128 wide, pixel (1, 2) starts at byte (2 * 128 + 1) * 4 = 1028.
const uint8_t* pixel(const IconImage& image, uint32_t x, uint32_t y) {
    return image.rgba.data() + (size_t{y} * image.width + x) * 4;
}

// 1024 is 16 * 16 pixels of 4 bytes, all zero and so fully transparent.
bool is_fallback(const IconImage& image) {
    return image.width == 16 && image.height == 16 && image.rgba == Bytes(1024, 0);
}

// The asset decoded by libpng's own simplified reader, as RGBA.
Bytes reference_rgba(std::span<const uint8_t> png_bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()));
    // The format is set only after the header is read, since that step fills in the file's own
    // format. PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    return out;
}

// PNG stores its numbers with the high byte first: 00 00 01 00 is 256. Each byte is widened before
// the shift, so a high first byte cannot run into the sign of an int.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

TEST(AppIconAsset, IsThe256PixelRgbaPngOfTheSourceTree) {
    const std::span<const uint8_t> png = app_icon_png();
    const std::string on_disk = read_file(VELMARON_SOURCE_DIR "/assets/velmaron.png");
    ASSERT_EQ(std::string(png.begin(), png.end()), on_disk);

    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum 4.
    ASSERT_GT(png.size(), 8u + 25u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<std::string> chunks;
    // A chunk has 12 bytes around its data, so this bound keeps the reads of its length and type
    // inside the file. The data starts 8 bytes into the chunk.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (chunks.back() == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(be32(&png[at + 8]), 256u);   // width
            EXPECT_EQ(be32(&png[at + 12]), 256u);  // height
            EXPECT_EQ(png[at + 16], 8);            // bit depth
            EXPECT_EQ(png[at + 17], 6);            // red, green, blue, alpha
            EXPECT_EQ(png[at + 20], 0);            // not interlaced
        }
        at += 12 + size_t{length};
        if (chunks.back() == "IEND") {
            // Nothing may follow the last chunk.
            EXPECT_EQ(at, png.size());
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(LoadAppIcon, FullSizeIsTheDecodedFile) {
    const Bytes reference = reference_rgba(app_icon_png());
    ASSERT_EQ(reference.size(), 262144u);
    // Zero asks for the full image, and sizes above 256 do not enlarge it.
    for (uint32_t size : {0u, 256u, 257u, 4096u}) {
        SCOPED_TRACE(size);
        const IconImage image = load_app_icon(size);
        EXPECT_EQ(image.width, 256u);
        EXPECT_EQ(image.height, 256u);
        EXPECT_EQ(image.rgba, reference);
    }
}

// Each pixel is the mean of its cell, cut toward zero; the sums are exact here, so integer
// arithmetic gives the same numbers.
TEST(LoadAppIcon, SmallerSizesAreCutDownCellMeans) {
    const IconImage full = load_app_icon(0);
    const IconImage half = load_app_icon(128);
    ASSERT_EQ(half.width, 128u);
    ASSERT_EQ(half.height, 128u);
    ASSERT_EQ(half.rgba.size(), 128u * 128u * 4u);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            for (int c = 0; c < 4; ++c) {
                // Going from 256 to 128 makes every cell exactly 2 x 2, so output pixel (3, 5)
                // covers columns 6-7 and rows 10-11.
                const unsigned sum = pixel(full, 2 * x, 2 * y)[c] + pixel(full, 2 * x + 1, 2 * y)[c] +
                                     pixel(full, 2 * x, 2 * y + 1)[c] + pixel(full, 2 * x + 1, 2 * y + 1)[c];
                ASSERT_EQ(pixel(half, x, y)[c], sum / 4) << x << "," << y << " channel " << c;
            }

    // At size 1 the whole image is a single cell of 65536 pixels.
    const IconImage one = load_app_icon(1);
    ASSERT_EQ(one.width, 1u);
    ASSERT_EQ(one.rgba.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (size_t i = 0; i < 65536; ++i) sum += full.rgba[i * 4 + c];
        EXPECT_EQ(one.rgba[c], sum / 65536) << "channel " << c;
    }
}

TEST(DecodeIcon, CellsOfTheBoxFilter) {
    {
        SCOPED_TRACE("2 x 2 to one pixel: alpha 191.25 and red 0.25 are cut toward zero");
        const auto fixture = rgba_image(2, 2, [](uint32_t x, uint32_t y) {
            const bool first = x == 0 && y == 0, last = x == 1 && y == 1;
            return std::array<uint8_t, 4>{uint8_t(first ? 1 : 0), 0, 0, uint8_t(last ? 0 : 255)};
        });
        const IconImage one = decode_icon(encode_png(fixture), 1);
        EXPECT_EQ(one.rgba, (Bytes{0, 0, 0, 191}));
    }
    {
        SCOPED_TRACE("256 to 100: cells two or three pixels wide");
        // Red holds the column and green the row, so a cell's mean tells its extent.
        const auto fixture = rgba_image(256, 256, [](uint32_t x, uint32_t y) {
            return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 0, 255};
        });
        const IconImage image = decode_icon(encode_png(fixture), 100);
        ASSERT_EQ(image.width, 100u);
        ASSERT_EQ(image.height, 100u);
        // Columns 0-1 (mean 0.5), 2-4 (3), 5-6 (5.5), ..., 253-255 (254).
        const std::pair<uint32_t, uint8_t> cells[] = {{0, 0}, {1, 3}, {2, 5}, {99, 254}};
        // The listed cells start at i * 256 / 100 cut down: cell 2 at 5 (5.12) and cell 99 at 253
        // (253.44). Red does not depend on the row nor green on the column, so the fixed 50 could
        // be any index.
        for (auto [i, mean] : cells) {
            EXPECT_EQ(pixel(image, i, 50)[0], mean) << "column " << i;
            EXPECT_EQ(pixel(image, 50, i)[1], mean) << "row " << i;
        }
    }
    {
        SCOPED_TRACE("taller than wide: only the top rows count");
        // The width sets the cell, here 2 x 2 from the top. Averaging all four rows would give 150
        // instead of 100.
        const auto fixture = rgba_image(2, 4, [](uint32_t, uint32_t y) {
            return std::array<uint8_t, 4>{uint8_t(y < 2 ? 100 : 200), 0, 0, 255};
        });
        EXPECT_EQ(decode_icon(encode_png(fixture), 1).rgba, (Bytes{100, 0, 0, 255}));
    }
    {
        SCOPED_TRACE("wider than high: rows past the bottom are transparent");
        const auto fixture = rgba_image(4, 2, [](uint32_t, uint32_t) {
            return std::array<uint8_t, 4>{10, 20, 30, 255};
        });
        // Cells are 2 x 2 again and the result is square: its second row would cover source rows 2
        // and 3, which do not exist, and stays zero.
        EXPECT_EQ(decode_icon(encode_png(fixture), 2).rgba,
                  (Bytes{10, 20, 30, 255, 10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(DecodeIcon, RgbGainsAnOpaqueAlphaAndInterlacingIsUndone) {
    // All 18 samples differ, so a swapped channel or a misplaced pixel shows.
    PngFixture rgb{3, 2, PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    const Bytes expected{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        rgb.interlaced = interlaced;
        // Size 0 keeps the image's own shape, 3 x 2, and does not make it square.
        const IconImage image = decode_icon(encode_png(rgb), 0);
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.rgba, expected);
    }
}

TEST(DecodeIcon, AnythingElseGivesTheTransparentFallback) {
    // The two ends come from separate calls, so app_icon_png must return the same storage each
    // time.
    const Bytes icon(app_icon_png().begin(), app_icon_png().end());
    Bytes corrupt = icon;
    corrupt[corrupt.size() / 2] ^= 0xFF;  // the IDAT checksum no longer matches
    const std::pair<const char*, Bytes> inputs[] = {
        {"palette", encode_png({2, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 1, 0}})},
        {"grey", encode_png({2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0, 255}})},
        {"grey and alpha", encode_png({1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {9, 255}})},
        {"16-bit RGBA", encode_png({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, Bytes(8, 0x80)})},
        {"empty", {}},
        {"not a PNG", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"cut short", Bytes(icon.begin(), icon.begin() + icon.size() / 2)},
        {"damaged", corrupt},
    };
    for (const auto& [what, bytes] : inputs) {
        // The fallback stays 16 x 16 whatever size is asked for, below or above its own.
        for (uint32_t size : {0u, 1u, 32u, 300u}) {
            SCOPED_TRACE(std::string(what) + " at " + std::to_string(size));
            EXPECT_TRUE(is_fallback(decode_icon(bytes, size)));
        }
    }
}

}  // namespace
}  // namespace velmaron::testing
