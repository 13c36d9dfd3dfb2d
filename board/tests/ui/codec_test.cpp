#include "ui/codec.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "ui/image.hpp"

namespace tolvane_board::ui::codec {
namespace {

// A JPEG made here with the library's encoder: `width` × `height` grey pixels in a gradient, or three
// components; with `scans`, a progressive file of exactly that many scans (64 to 127, grey only): the DC
// coefficients, then each of the 63 AC coefficients alone at half precision, then refinements of the first
// of them to full precision; `smooth`, a grey that darkens evenly from corner to corner instead.
std::string make_jpeg(std::uint32_t width, std::uint32_t height, bool colour = false,
                      std::optional<int> scans = std::nullopt, bool smooth = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans) {
        script.push_back({1, {0}, 0, 0, 0, 0});
        for (int k = 1; k <= 63; ++k) script.push_back({1, {0}, k, k, 0, 1});
        for (int k = 1; k <= *scans - 64; ++k) script.push_back({1, {0}, k, k, 1, 0});
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * (colour ? 3 : 1));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<unsigned char>(smooth ? (x + cinfo.next_scanline) * 255 / (width + height)
                                                       : (x * 7 + cinfo.next_scanline * 3) % 256);
        if (colour) {
            for (std::size_t x = 0; x < width; ++x) {
                row[x * 3] = 200;
                row[x * 3 + 1] = 120;
                row[x * 3 + 2] = 40;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// Writes `bytes` to a file at `path`.
void put_file(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int scans_in(const std::string& jpeg) {
    int sos = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
            ++sos;
    }
    return sos;
}

Bgra pixels(std::uint32_t width, std::uint32_t height) {
    Bgra image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // Alpha from clear to opaque: straight alpha keeps each colour as it is under any alpha.
        image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(10 + i), 20, 230,
                                                 static_cast<std::uint8_t>(i * 255 / (width * height - 1))});
    }
    return image;
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (24 - 8 * k));
}

TEST(Codec, PngRoundTripsStraightAlphaBgra) {
    const Bgra image = pixels(5, 3);
    auto png = encode_png(image);
    ASSERT_TRUE(png.has_value()) << png.error().text();
    EXPECT_EQ(sniff(*png), Format::Png);
    EXPECT_EQ(dimensions(*png), (Dimensions{5, 3}));
    auto back = decode(*png);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, image);
}

TEST(Codec, ATruncatedPngIsAnError) {
    const std::string png = *encode_png(pixels(64, 64));
    for (std::size_t keep : {png.size() - 12, png.size() / 2, std::size_t{40}, std::size_t{12}}) {
        SCOPED_TRACE(keep);
        auto decoded = decode(std::string_view(png).substr(0, keep));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, CodecError::Kind::Damaged);
        EXPECT_TRUE(decoded.error().text().starts_with("the image can't be decoded: PNG: "))
            << decoded.error().text();
    }
}

TEST(Codec, APngPastThePixelLimitIsRefusedFromItsHeader) {
    // A 1 × 1 file whose header claims 20000 × 20000 pixels (1.6 GB decoded).
    std::string png = *encode_png(pixels(1, 2));
    put32(png, 16, 20000);
    put32(png, 20, 20000);
    put32(png, 29, crc32(png.substr(12, 17)));
    EXPECT_EQ(dimensions(png), (Dimensions{20000, 20000}));
    auto decoded = decode(png);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (CodecError{CodecError::Kind::TooLarge, "20000 × 20000 pixels"}));
    EXPECT_EQ(decoded.error().text(), "the image is too large (20000 × 20000 pixels)");
}

// A chunk that says it is longer than the file (here a text chunk of 900 MB in a file of a few hundred
// bytes) is refused before libpng sets aside its length: within an address space of 256 MiB more than the
// test already uses, the decode still ends in its own sentence rather than libpng's want of memory.
TEST(Codec, APngChunkLongerThanTheFileIsRefusedBeforeItsLengthIsAskedFor) {
    std::string png = *encode_png(pixels(5, 3));
    std::string chunk(8, '\0');
    put32(chunk, 0, 900'000'000);
    chunk.replace(4, 4, "tEXt");
    chunk += "Title";
    chunk.push_back('\0');
    chunk += "words";
    png.insert(33, chunk);  // after the signature and the header chunk
    EXPECT_EXIT(
        {
            std::size_t pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = pages * 4096 + (256u << 20);
            setrlimit(RLIMIT_AS, &limit);
            auto decoded = decode(png);
            std::exit(!decoded && decoded.error().detail == "PNG: a chunk runs past the end of the file" ? 0
                                                                                                         : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(dimensions(png).has_value());
}

TEST(Codec, JpegDecodesToOpaqueBgra) {
    const std::string jpeg = make_jpeg(16, 8, true);
    EXPECT_EQ(dimensions(jpeg), (Dimensions{16, 8}));
    auto image = decode(jpeg);
    ASSERT_TRUE(image.has_value()) << image.error().text();
    ASSERT_EQ(image->width, 16u);
    ASSERT_EQ(image->height, 8u);
    ASSERT_EQ(image->pixels.size(), 16u * 8 * 4);
    // R 200, G 120, B 40 comes back as B, G, R, A, within the loss of the compression.
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        EXPECT_NEAR(image->pixels[i], 40, 4);
        EXPECT_NEAR(image->pixels[i + 1], 120, 4);
        EXPECT_NEAR(image->pixels[i + 2], 200, 4);
        EXPECT_EQ(image->pixels[i + 3], 255);
    }
}

TEST(Codec, AJpegOfMoreThanAHundredScansIsRefused) {
    const std::string hundred = make_jpeg(64, 64, false, 100), more = make_jpeg(64, 64, false, 101);
    ASSERT_EQ(scans_in(hundred), 100);
    ASSERT_EQ(scans_in(more), 101);
    auto fine = decode(hundred);
    EXPECT_TRUE(fine.has_value()) << fine.error().text();
    auto refused = decode(more);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CodecError::Kind::TooManyScans);
    EXPECT_EQ(refused.error().text(), "the JPEG has more than 100 scans");
}

TEST(Codec, AJpegWiderThanTheLimitIsRefusedButItsSizeIsTold) {
    const std::string wide = make_jpeg(8193, 1), widest = make_jpeg(8192, 1);
    EXPECT_EQ(dimensions(wide), (Dimensions{8193, 1}));
    auto refused = decode(wide);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "the image is too large (8193 × 1 pixels)");
    auto fine = decode(widest);
    ASSERT_TRUE(fine.has_value()) << fine.error().text();
    EXPECT_EQ(fine->width, 8192u);
}

TEST(Codec, PicturesPastWhatAScreenshotNeedsAreRefusedFromTheirHeaders) {
    // Header-only files: each claims a size, and the refusal comes before a pixel is allocated.
    struct Case {
        std::uint32_t width, height;
        bool fits;
    } cases[] = {
        {8192, 4096, true},     // the most pixels there may be
        {4096, 8192, true},     // a whole page, tall
        {8192, 4097, false},    // one row more than the pixel limit
        {8193, 16, false},      // wider than a side may be
        {16, 8193, false},      // taller
        {16384, 16384, false},  // 1 GiB decoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string png = *encode_png(pixels(1, 2));
        put32(png, 16, c.width);
        put32(png, 20, c.height);
        put32(png, 29, crc32(png.substr(12, 17)));
        auto decoded = decode(png);
        ASSERT_FALSE(decoded.has_value());
        if (c.fits) {
            EXPECT_EQ(decoded.error().kind, CodecError::Kind::Damaged) << decoded.error().text();
        } else {
            EXPECT_EQ(decoded.error().kind, CodecError::Kind::TooLarge);
            EXPECT_EQ(decoded.error().text(), "the image is too large (" + std::to_string(c.width) + " × " +
                                                  std::to_string(c.height) + " pixels)");
        }
    }
}

TEST(Codec, AJpegWantedSmallIsDecodedAtTheLeastScaleThatCoversIt) {
    const std::string jpeg = make_jpeg(800, 600, true);
    struct Case {
        Dimensions cover;
        Dimensions decoded;
    } cases[] = {
        {{100, 75}, {100, 75}},    // an eighth
        {{101, 60}, {200, 150}},   // a quarter: an eighth is one pixel short on one side
        {{176, 112}, {200, 150}},  // a reel tile at scale 2
        {{700, 10}, {700, 525}},   // seven eighths
        {{2000, 2000}, {800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cover.width) + " x " + std::to_string(c.cover.height));
        auto image = decode(jpeg, c.cover);
        ASSERT_TRUE(image.has_value()) << image.error().text();
        EXPECT_EQ((Dimensions{image->width, image->height}), c.decoded);
        EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
    }
}

// ---- Pictures wanted smaller than they are ----

// A PNG of 8-bit RGBA written a row at a time, `pixel(x, y)` giving each pixel as B, G, R, A; with
// `interlaced`, in Adam7's seven passes. Never holds the whole picture, so one at the pixel limit costs a
// row of memory to make.
std::string write_png(std::uint32_t width, std::uint32_t height, bool interlaced,
                      const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& pixel) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(std::size_t{width} * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto p = pixel(x, y);
                std::copy(p.begin(), p.end(), row.begin() + std::ptrdiff_t{x} * 4);
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Colours that change from pixel to pixel, with some clear and some half-clear pixels among them.
std::array<std::uint8_t, 4> busy(std::uint32_t x, std::uint32_t y) {
    const std::uint8_t alpha = (x + y) % 7 == 0 ? 0 : (x * y) % 5 == 0 ? 128 : 255;
    return {static_cast<std::uint8_t>(x * 11 + y * 3), static_cast<std::uint8_t>(y * 17),
            static_cast<std::uint8_t>((x ^ y) * 29), alpha};
}

// What the board drew before decoding could reduce: the whole picture, then Qt's smooth scaling down to
// `size`; premultiplied, as both are drawn.
QImage whole_then_scaled(const Bgra& whole, Dimensions size) {
    QImage image(reinterpret_cast<const uchar*>(whole.pixels.data()), static_cast<int>(whole.width),
                 static_cast<int>(whole.height), static_cast<int>(whole.width * 4), QImage::Format_ARGB32);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(static_cast<int>(size.width), static_cast<int>(size.height), Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation);
}

// The largest difference of any channel, premultiplied, between the reduced decode and `expected`.
int largest_difference(const Bgra& reduced, const QImage& expected) {
    EXPECT_EQ(expected.width(), static_cast<int>(reduced.width));
    EXPECT_EQ(expected.height(), static_cast<int>(reduced.height));
    if (expected.width() != static_cast<int>(reduced.width) ||
        expected.height() != static_cast<int>(reduced.height))
        return 255;
    QImage got(reinterpret_cast<const uchar*>(reduced.pixels.data()), static_cast<int>(reduced.width),
               static_cast<int>(reduced.height), static_cast<int>(reduced.width * 4), QImage::Format_ARGB32);
    got = got.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    return worst;
}

TEST(Codec, APngWantedSmallIsReducedAsItIsReadToWhatScalingTheWholeGives) {
    const std::string png = write_png(97, 61, false, busy);
    const std::string interlaced = write_png(97, 61, true, busy);
    auto whole = decode(png);
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(decode(interlaced), whole);
    struct Case {
        Dimensions cover;
        Dimensions reduced;
    } cases[] = {
        {{24, 10}, {24, 16}},  // the width decides, the height rounded up
        {{10, 30}, {48, 30}},  // the height decides
        {{97, 10}, {97, 61}},  // as wide as it is: the whole picture
        {{1, 1}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cover.width) + " x " + std::to_string(c.cover.height));
        auto reduced = decode(png, c.cover);
        ASSERT_TRUE(reduced.has_value()) << reduced.error().text();
        EXPECT_EQ((Dimensions{reduced->width, reduced->height}), c.reduced);
        if (c.reduced == Dimensions{97, 61}) {
            EXPECT_EQ(*reduced, *whole);
            continue;
        }
        // Within rounding of what the whole picture scaled down gives, colour and alpha.
        EXPECT_LE(largest_difference(*reduced, whole_then_scaled(*whole, c.reduced)), 3);
        // An interlaced file comes to the same picture.
        EXPECT_EQ(decode(interlaced, c.cover), reduced);
    }
}

// Wanted at an exact size (the whole pixels a box of the picture's shape paints it at), a PNG comes at that
// size, not at what covers it; one no larger comes whole; a JPEG at the least of its scales covering it.
TEST(Codec, APictureWantedAtASizeComesAtThatSize) {
    const std::string png = write_png(97, 61, false, busy);
    auto whole = decode(png);
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    struct Case {
        Dimensions to;
        Dimensions got;
    } cases[] = {
        {{24, 15}, {24, 15}},  // covering 24 × 15 would take 24 × 16
        {{48, 30}, {48, 30}},
        {{97, 61}, {97, 61}},   // as large as it is: the whole picture
        {{200, 90}, {97, 61}},  // larger on one side: whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to.width) + " x " + std::to_string(c.to.height));
        auto got = decode_to(png, c.to);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ((Dimensions{got->width, got->height}), c.got);
        if (c.got == Dimensions{97, 61}) {
            EXPECT_EQ(*got, *whole);
            continue;
        }
        EXPECT_LE(largest_difference(*got, whole_then_scaled(*whole, c.got)), 3);
    }
    auto jpeg = decode_to(make_jpeg(800, 600), Dimensions{150, 112});
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error().text();
    EXPECT_EQ((Dimensions{jpeg->width, jpeg->height}), (Dimensions{200, 150})) << "a quarter of its size";
    EXPECT_EQ(decode_to(std::string("not a picture"), Dimensions{2, 2}).error().kind,
              CodecError::Kind::NotAnImage);
}

TEST(Codec, AReducedPixelIsTheMeanOfWhatItCoversAndAClearPixelLendsItNoColour) {
    // Halves: on the left red beside clear green (which no pixel of the result may show), on the right
    // blue.
    const std::string halves = write_png(4, 2, false, [](std::uint32_t x, std::uint32_t) {
        if (x == 0) return std::array<std::uint8_t, 4>{0, 0, 200, 255};
        if (x == 1) return std::array<std::uint8_t, 4>{0, 255, 0, 0};
        return std::array<std::uint8_t, 4>{200, 0, 0, 255};
    });
    auto reduced = decode(halves, Dimensions{2, 1});
    ASSERT_TRUE(reduced.has_value()) << reduced.error().text();
    EXPECT_EQ(*reduced, (Bgra{2, 1, {0, 0, 200, 128, 200, 0, 0, 255}}));

    // Three greys into two columns: each takes one whole pixel and half of the middle one.
    const std::string thirds = write_png(3, 2, false, [](std::uint32_t x, std::uint32_t) {
        const auto grey = static_cast<std::uint8_t>(x * 90);
        return std::array<std::uint8_t, 4>{grey, grey, grey, 255};
    });
    reduced = decode(thirds, Dimensions{2, 1});
    ASSERT_TRUE(reduced.has_value()) << reduced.error().text();
    EXPECT_EQ(*reduced,
              (Bgra{2, 2, {30, 30, 30, 255, 150, 150, 150, 255, 30, 30, 30, 255, 150, 150, 150, 255}}));
}

TEST(Codec, AJpegWantedSmallComesOutAsTheWholeScaledDown) {
    tolvane::testing::TempDir dir;
    const std::string jpeg = make_jpeg(800, 600, false, std::nullopt, true);
    put_file(dir / "a.jpg", jpeg);
    auto whole = decode(jpeg);
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    // A quarter of its size decoded, then scaled the rest of the way.
    auto small = Image::load(dir / "a.jpg", Size{150, 90});
    ASSERT_TRUE(small.has_value()) << small.error().text();
    ASSERT_EQ(small->width(), 150);
    ASSERT_EQ(small->height(), 113);
    const QImage expected = whole_then_scaled(*whole, {150, 113});
    const auto got = small->bgra();
    double total = 0;
    int worst = 0;
    for (int y = 0; y < 113; ++y) {
        for (int x = 0; x < 150; ++x) {
            const int grey = got[(static_cast<std::size_t>(y) * 150 + static_cast<std::size_t>(x)) * 4];
            const int difference = std::abs(grey - qBlue(expected.pixel(x, y)));
            total += difference;
            worst = std::max(worst, difference);
        }
    }
    EXPECT_LT(total / (150 * 113), 1.0) << worst;
    EXPECT_LE(worst, 3);
}

// The largest picture the codec takes is reduced within far less memory than it holds whole (128 MiB);
// broken and oversized files are refused as they are without a size wanted.
TEST(Codec, APngWantedSmallIsNeverHeldWholeAndItsBoundsStillHold) {
    const std::string limit = write_png(8192, 4096, false, [](std::uint32_t x, std::uint32_t) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x / 32), 0, 0, 255};
    });
    ASSERT_FALSE(limit.empty());
    EXPECT_EXIT(
        {
            std::size_t pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit cap{};
            cap.rlim_cur = cap.rlim_max = pages * 4096 + (64u << 20);
            setrlimit(RLIMIT_AS, &cap);
            auto reduced = decode(limit, Dimensions{1440, 900});
            std::exit(reduced && reduced->width == 1800 && reduced->height == 900 &&
                              reduced->pixels[(900 * 450 + 900) * 4] == 900 * 8192 / 1800 / 32
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // The header's claim is refused before a row is read.
    std::string bomb = *encode_png(pixels(1, 2));
    put32(bomb, 16, 16384);
    put32(bomb, 20, 16384);
    put32(bomb, 29, crc32(bomb.substr(12, 17)));
    EXPECT_EQ(decode(bomb, Dimensions{100, 100}).error().text(),
              "the image is too large (16384 × 16384 pixels)");
    // A file cut short, in its pixels or after them, is damaged.
    for (std::size_t keep : {limit.size() / 2, limit.size() - 12}) {
        SCOPED_TRACE(keep);
        auto cut = decode(std::string_view(limit).substr(0, keep), Dimensions{100, 100});
        ASSERT_FALSE(cut.has_value());
        EXPECT_EQ(cut.error().kind, CodecError::Kind::Damaged);
        EXPECT_TRUE(cut.error().text().starts_with("the image can't be decoded: PNG: "))
            << cut.error().text();
    }
}

TEST(Codec, ATruncatedOrBrokenJpegIsAnError) {
    const std::string jpeg = make_jpeg(64, 64, true);
    for (std::string_view broken :
         {std::string_view(jpeg).substr(0, jpeg.size() / 2), std::string_view(jpeg).substr(0, 4)}) {
        auto decoded = decode(broken);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, CodecError::Kind::Damaged);
        EXPECT_TRUE(decoded.error().text().starts_with("the image can't be decoded: JPEG: "))
            << decoded.error().text();
    }
}

TEST(Codec, OtherBytesAreNoImage) {
    for (std::string_view bytes : {"", "GIF89a......", "\x89PNG"}) {
        EXPECT_EQ(decode(bytes).error().kind, CodecError::Kind::NotAnImage);
        EXPECT_EQ(dimensions(bytes).error().kind, CodecError::Kind::NotAnImage);
    }
    // Each format's own decoder takes only that format.
    const std::string png = *encode_png(pixels(2, 2));
    EXPECT_EQ(
        decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())).error().kind,
        CodecError::Kind::NotAnImage);
    EXPECT_EQ(encode_png(Bgra{2, 2, std::vector<std::uint8_t>(15)}).error().kind,
              CodecError::Kind::BadPixels);
}

TEST(Codec, FilesAreReadAndDecodedAndOnlyARegularFileIsRead) {
    tolvane::testing::TempDir dir;
    const std::string png = *encode_png(pixels(3, 3));
    put_file(dir / "a.png", png);
    auto read = read_file(dir / "a.png");
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, pixels(3, 3));
    EXPECT_EQ(file_dimensions(dir / "a.png"), (Dimensions{3, 3}));
    EXPECT_EQ(read_file(dir / "missing.png").error().kind, CodecError::Kind::Unreadable);

    // A named pipe nobody writes to would hold a blocking open for ever; a folder or a device is no
    // picture either.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    for (const std::filesystem::path& path :
         {dir / "pipe.png", dir.path(), std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        auto refused = read_file(path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), (CodecError{CodecError::Kind::NotAFile, path.string()}));
        EXPECT_EQ(refused.error().text(), path.string() + " is not a regular file");
        EXPECT_EQ(file_dimensions(path).error().kind, CodecError::Kind::NotAFile);
    }

    // A file past the limit is refused from its size, before it is read.
    {
        put_file(dir / "huge.png", png);
        std::filesystem::resize_file(dir / "huge.png", MAX_FILE_BYTES + 1);
    }
    auto huge = read_file(dir / "huge.png");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(),
              "the image is too large (a file of " + std::to_string(MAX_FILE_BYTES + 1) + " bytes)");
    EXPECT_EQ(file_dimensions(dir / "huge.png"), (Dimensions{3, 3})) << "the header alone is read";
}

// A screenshot's file is larger than the head its size is read from: the head ends inside its image data,
// which the header doesn't need.
TEST(Codec, ThePictureSizeOfALargePngIsReadFromItsHead) {
    tolvane::testing::TempDir dir;
    Bgra noise{400, 300, std::vector<std::uint8_t>(std::size_t{400} * 300 * 4)};
    std::uint32_t seed = 7;
    for (auto& b : noise.pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    const std::string png = *encode_png(noise);
    ASSERT_GT(png.size(), std::size_t{64} << 10);
    put_file(dir / "large.png", png);
    auto size = file_dimensions(dir / "large.png");
    ASSERT_TRUE(size.has_value()) << size.error().text();
    EXPECT_EQ(*size, (Dimensions{400, 300}));
    EXPECT_EQ(dimensions(std::string_view(png).substr(0, 1000)), (Dimensions{400, 300}));
    // Its pixels still need the whole file.
    EXPECT_FALSE(decode(std::string_view(png).substr(0, png.size() / 2)).has_value());
}

// Metadata before a JPEG's frame header can fill more than the first few kilobytes of its file: the size
// is still read, from further on.
TEST(Codec, AJpegsSizeIsReadPastMetadataBeforeItsFrame) {
    tolvane::testing::TempDir dir;
    std::string jpeg = make_jpeg(16, 8, true);
    // An APP1 segment of 20,000 bytes after the start of image.
    const std::size_t length = 20000;
    std::string app{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    app.append(length - 2, 'x');
    jpeg.insert(2, app);
    ASSERT_FALSE(dimensions(std::string_view(jpeg).substr(0, 4096)).has_value());
    put_file(dir / "tagged.jpg", jpeg);
    auto size = file_dimensions(dir / "tagged.jpg");
    ASSERT_TRUE(size.has_value()) << size.error().text();
    EXPECT_EQ(*size, (Dimensions{16, 8}));
}

}  // namespace
}  // namespace tolvane_board::ui::codec
