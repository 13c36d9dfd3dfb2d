#include "ui/codec.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tolvane_board::ui::codec {
namespace {

// A JPEG made here with the library's encoder: `width` × `height` grey pixels in a gradient, or three
// components; with `scans`, a progressive file of exactly that many scans (64 to 127, grey only): the DC
// coefficients, then each of the 63 AC coefficients alone at half precision, then refinements of the first
// of them to full precision.
std::string make_jpeg(std::uint32_t width, std::uint32_t height, bool colour = false,
                      std::optional<int> scans = std::nullopt) {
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
            row[x] = static_cast<unsigned char>((x * 7 + cinfo.next_scanline * 3) % 256);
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
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    put("a.png", png);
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
        std::FILE* f = std::fopen((dir / "huge.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        std::filesystem::resize_file(dir / "huge.png", MAX_FILE_BYTES + 1);
    }
    auto huge = read_file(dir / "huge.png");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(),
              "the image is too large (a file of " + std::to_string(MAX_FILE_BYTES + 1) + " bytes)");
    EXPECT_EQ(file_dimensions(dir / "huge.png"), (Dimensions{3, 3})) << "the header alone is read";
}

}  // namespace
}  // namespace tolvane_board::ui::codec
