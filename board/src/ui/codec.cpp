#include "ui/codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

// After <cstdio>: it uses FILE without declaring it.
#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

namespace tolvane_board::ui::codec {

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::unexpected<CodecError> fail(CodecError::Kind kind, std::string detail = {}) {
    return std::unexpected(CodecError{kind, std::move(detail)});
}

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// Whether a picture of that size may be decoded.
bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

// The eighths (1 to 8) a JPEG of `width` × `height` is decoded at so that it still covers `cover`.
unsigned int jpeg_eighths(std::uint32_t width, std::uint32_t height, std::optional<Dimensions> cover) {
    if (!cover || width == 0 || height == 0) return 8;
    for (unsigned int eighths = 1; eighths < 8; ++eighths) {
        // libjpeg rounds each scaled side up.
        const std::uint64_t w = (std::uint64_t{width} * eighths + 7) / 8;
        const std::uint64_t h = (std::uint64_t{height} * eighths + 7) / 8;
        if (w >= cover->width && h >= cover->height) return eighths;
    }
    return 8;
}

std::span<const std::uint8_t> as_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// ---- PNG, through libpng's simplified interface (which keeps its error jumps to itself) ----

// Frees the reader's state on every way out.
struct PngReader {
    png_image image{};
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

// Whether every chunk up to the end fits in the bytes given. libpng sets aside a chunk's stated length before
// it reads it, so a few hundred bytes naming a chunk of a gigabyte would cost a gigabyte. Reading the header
// alone (`header`) stops at the first image data, whose chunk libpng doesn't read then: the bytes may be a
// file's head, cut inside it.
bool png_chunks_fit(std::span<const std::uint8_t> bytes, bool header = false) {
    std::size_t at = 8;  // past the signature
    while (bytes.size() >= 12 && at <= bytes.size() - 12) {
        if (header && std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) break;
        std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                             (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
        if (length > bytes.size() - at - 12) return false;
        bool end = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
        at += 12 + length;
        if (end) break;
    }
    return true;  // what is missing past here, libpng tells
}

std::expected<Dimensions, CodecError> png_header(PngReader& reader, std::span<const std::uint8_t> bytes,
                                                 bool header_only = false) {
    if (!png_chunks_fit(bytes, header_only))
        return fail(CodecError::Kind::Damaged, "PNG: a chunk runs past the end of the file");
    if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size()))
        return fail(CodecError::Kind::Damaged, std::string("PNG: ") + reader.image.message);
    return Dimensions{reader.image.width, reader.image.height};
}

// ---- Reduced decoding: a picture wanted smaller than it is ----

// Averages rows of BGRA pixels, as they arrive from the top, into a picture of `to` pixels: each pixel of
// the result is the mean of the area of the original it covers (a box filter, fractions of pixels at its
// edges weighed by how much of them it covers), colours weighed by their alpha so a clear pixel lends no
// colour to its neighbours. Only two rows of the result are being summed at a time.
class Reducer {
  public:
    Reducer(std::uint32_t width, std::uint32_t height, Dimensions to)
        : width_(width), height_(height), out_{to.width, to.height, {}} {
        columns_.reserve(width);
        // Source column x spans [x·w', (x+1)·w') in units of 1/w of a result column: never more than one
        // result column, so it falls in one or two.
        for (std::uint32_t x = 0; x < width; ++x) columns_.push_back(split(x, width, to.width));
        for (auto& row : sums_) row.assign(std::size_t{to.width} * 4, 0.0f);
        out_.pixels.resize(std::size_t{to.width} * to.height * 4);
    }

    // The next row from the top: `width` pixels of four bytes.
    void add_row(const std::uint8_t* row) {
        if (next_ >= height_) return;
        const Split rows = split(next_++, height_, out_.height);
        add(row, sums_[0], rows.first_weight);
        if (rows.second_weight > 0) add(row, sums_[1], rows.second_weight);
        // The result row is whole once a source row reaches its lower edge.
        if (rows.second_weight > 0 || rows.ends_first) {
            finish(rows.first);
            std::swap(sums_[0], sums_[1]);
            std::fill(sums_[1].begin(), sums_[1].end(), 0.0f);
        }
    }

    Bgra take() { return std::move(out_); }

  private:
    struct Split {
        std::uint32_t first = 0;  // the result pixel it falls in first
        float first_weight = 0;   // how much of a result pixel's side it covers there
        float second_weight = 0;  // and in the next one
        bool ends_first = false;  // whether it ends where the first one does
    };

    static Split split(std::uint32_t at, std::uint32_t from, std::uint32_t to) {
        const std::uint64_t start = std::uint64_t{at} * to, end = start + to;
        Split s;
        s.first = static_cast<std::uint32_t>(start / from);
        const std::uint64_t edge = (std::uint64_t{s.first} + 1) * from;
        const float unit = 1.0f / static_cast<float>(from);
        if (end <= edge) {
            s.first_weight = static_cast<float>(to) * unit;
            s.ends_first = end == edge;
        } else {
            s.first_weight = static_cast<float>(edge - start) * unit;
            s.second_weight = static_cast<float>(end - edge) * unit;
        }
        return s;
    }

    void add(const std::uint8_t* row, std::vector<float>& sums, float row_weight) {
        float* out = sums.data();
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint8_t* p = row + std::size_t{x} * 4;
            const float alpha = p[3];
            const Split& c = columns_[x];
            float* at = out + std::size_t{c.first} * 4;
            const float w = row_weight * c.first_weight;
            at[0] += w * alpha * p[0];
            at[1] += w * alpha * p[1];
            at[2] += w * alpha * p[2];
            at[3] += w * alpha;
            if (c.second_weight > 0) {
                const float w2 = row_weight * c.second_weight;
                at[4] += w2 * alpha * p[0];
                at[5] += w2 * alpha * p[1];
                at[6] += w2 * alpha * p[2];
                at[7] += w2 * alpha;
            }
        }
    }

    void finish(std::uint32_t y) {
        if (y >= out_.height) return;
        const float* in = sums_[0].data();
        std::uint8_t* out = out_.pixels.data() + std::size_t{y} * out_.width * 4;
        const auto byte = [](float v) {
            return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        };
        for (std::uint32_t x = 0; x < out_.width; ++x, in += 4, out += 4) {
            const float alpha = in[3];
            if (alpha <= 0) {
                std::fill(out, out + 4, std::uint8_t{0});
                continue;
            }
            out[0] = byte(in[0] / alpha);
            out[1] = byte(in[1] / alpha);
            out[2] = byte(in[2] / alpha);
            out[3] = byte(alpha);
        }
    }

    std::uint32_t width_, height_;
    Bgra out_;
    std::vector<Split> columns_;
    std::vector<float> sums_[2];
    std::uint32_t next_ = 0;
};

// The bytes libpng's reader reads from, and where a failure leaves its reason.
struct PngRows {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    char message[256] = {};
    std::jmp_buf jump{};
};

[[noreturn]] void png_rows_fail(png_structp png, png_const_charp message) {
    auto* rows = static_cast<PngRows*>(png_get_error_ptr(png));
    std::snprintf(rows->message, sizeof rows->message, "%s", message);
    std::longjmp(rows->jump, 1);
}

void png_rows_warning(png_structp, png_const_charp) {}

void png_rows_read(png_structp png, png_bytep out, png_size_t length) {
    auto* rows = static_cast<PngRows*>(png_get_io_ptr(png));
    if (length > rows->bytes.size() - rows->at) png_error(png, "read beyond end of data");
    std::memcpy(out, rows->bytes.data() + rows->at, length);
    rows->at += length;
}

// Frees libpng's reader on every way out.
struct PngRowReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRowReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Reads a PNG's rows in turn as BGRA, each handed to `reducer` as it comes: the whole picture is never
// held. Only for a picture that is not interlaced (its rows come whole only in the last of its passes).
// 0 when done; otherwise the reason is in `rows.message`.
int read_png_rows(PngRowReader& r, PngRows& rows, Reducer& reducer, std::vector<std::uint8_t>& row) {
    if (setjmp(rows.jump)) return 1;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &rows, png_rows_fail, png_rows_warning);
    if (!r.png) return 1;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return 1;
    png_set_read_fn(r.png, &rows, png_rows_read);
    png_read_info(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    const int colour = png_get_color_type(r.png, r.info);
    // What the whole decode gives: eight bits a channel, grey as three, alpha always, in sRGB.
    png_set_alpha_mode(r.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_expand(r.png);
    if (depth == 16) png_set_scale_16(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != row.size()) png_error(r.png, "unexpected row size");
    const std::uint32_t height = png_get_image_height(r.png, r.info);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_read_row(r.png, row.data(), nullptr);
        reducer.add_row(row.data());
    }
    return 0;
}

// ---- JPEG, through libjpeg-turbo ----

// The library reports errors by jumping out of its own calls (longjmp): the decoder keeps every object with
// a destructor out of the stretch it may jump over.

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool too_many_scans = false;
    bool truncated = false;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are not shown; the one for data that ends too soon is kept, as a truncated file is an error.
void jpeg_warning(j_common_ptr cinfo, int level) {
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->truncated = true;
        (*cinfo->err->format_message)(cinfo, errors->message);
    }
}

// Called as the decoder reads: a progressive file may hold any number of scans, each a pass over all the
// coefficients, so past the limit the decode stops.
void jpeg_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > JPEG_MAX_SCANS) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->too_many_scans = true;
        std::longjmp(errors->jump, 1);
    }
}

// What the JPEG decoder needs across a jump: plain data only, made before it.
struct JpegDecode {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    bool created = false;
    ~JpegDecode() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

enum class JpegStep { Header, Pixels };

// Decodes the header, and the pixels into `out` for `JpegStep::Pixels`. 0 when done; otherwise the
// failure is in `d.errors` (or the header's size passed the limit: `oversized`).
int run_jpeg(JpegDecode& d, std::span<const std::uint8_t> bytes, JpegStep step,
             std::vector<std::uint8_t>* out, bool& oversized, std::optional<Dimensions> cover) {
    d.cinfo.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = jpeg_fail;
    d.errors.manager.emit_message = jpeg_warning;
    if (setjmp(d.errors.jump)) return 1;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.progress.progress_monitor = jpeg_progress;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    if (step == JpegStep::Header) return 0;
    if (!within_limits(d.cinfo.image_width, d.cinfo.image_height)) {
        oversized = true;
        return 1;
    }
    d.cinfo.out_color_space = JCS_EXT_BGRA;
    d.cinfo.scale_num = jpeg_eighths(d.cinfo.image_width, d.cinfo.image_height, cover);
    d.cinfo.scale_denom = 8;
    jpeg_start_decompress(&d.cinfo);
    const std::size_t stride = static_cast<std::size_t>(d.cinfo.output_width) * 4;
    out->resize(stride * d.cinfo.output_height);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = out->data() + stride * d.cinfo.output_scanline;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return d.errors.truncated ? 1 : 0;
}

std::expected<Bgra, CodecError> jpeg(std::span<const std::uint8_t> bytes, JpegStep step,
                                     std::optional<Dimensions> cover = std::nullopt) {
    auto d = std::make_unique<JpegDecode>();
    Bgra image;
    bool oversized = false;
    if (run_jpeg(*d, bytes, step, &image.pixels, oversized, cover) != 0) {
        if (oversized)
            return fail(CodecError::Kind::TooLarge, size_text(d->cinfo.image_width, d->cinfo.image_height));
        if (d->errors.too_many_scans) return fail(CodecError::Kind::TooManyScans);
        return fail(CodecError::Kind::Damaged, std::string("JPEG: ") + d->errors.message);
    }
    image.width = step == JpegStep::Header ? d->cinfo.image_width : d->cinfo.output_width;
    image.height = step == JpegStep::Header ? d->cinfo.image_height : d->cinfo.output_height;
    return image;
}

}  // namespace

std::string CodecError::text() const {
    switch (kind) {
        case Kind::NotAnImage:
            return "the data is not a PNG or JPEG image";
        case Kind::Damaged:
            return "the image can't be decoded: " + detail;
        case Kind::TooLarge:
            return "the image is too large (" + detail + ")";
        case Kind::TooManyScans:
            return "the JPEG has more than " + std::to_string(JPEG_MAX_SCANS) + " scans";
        case Kind::Unreadable:
            return "can't read the image " + detail;
        case Kind::NotAFile:
            return detail + " is not a regular file";
        case Kind::BadPixels:
            return "the pixels do not fill the image's width and height";
    }
    return "the image can't be decoded";
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= sizeof PNG_SIGNATURE &&
        std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0)
        return Format::Png;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return Format::Jpeg;
    return std::nullopt;
}

std::optional<Format> sniff(std::string_view bytes) {
    return sniff(as_bytes(bytes));
}

std::expected<Dimensions, CodecError> dimensions(std::span<const std::uint8_t> bytes) {
    const auto format = sniff(bytes);
    if (!format) return fail(CodecError::Kind::NotAnImage);
    if (*format == Format::Png) {
        PngReader reader;
        return png_header(reader, bytes, true);
    }
    // The header alone is read: a size past the decoding limits is still told.
    auto header = jpeg(bytes, JpegStep::Header);
    if (!header) return std::unexpected(header.error());
    return Dimensions{header->width, header->height};
}

std::expected<Dimensions, CodecError> dimensions(std::string_view bytes) {
    return dimensions(as_bytes(bytes));
}

std::optional<Dimensions> covering(Dimensions picture, Dimensions cover) {
    if (picture.width == 0 || picture.height == 0 || cover.width == 0 || cover.height == 0)
        return std::nullopt;
    if (cover.width >= picture.width || cover.height >= picture.height) return std::nullopt;
    const std::uint64_t w = picture.width, h = picture.height;
    // The side that needs the larger share of itself decides; the other is rounded up.
    if (std::uint64_t{cover.width} * h >= std::uint64_t{cover.height} * w)
        return Dimensions{cover.width, static_cast<std::uint32_t>(
                                           std::max<std::uint64_t>(1, (h * cover.width + w - 1) / w))};
    return Dimensions{static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (w * cover.height + h - 1) / h)),
                      cover.height};
}

namespace {

// The whole picture, within the limits.
std::expected<Bgra, CodecError> png_whole(PngReader& reader, Dimensions size) {
    const std::uint64_t pixel_bytes = std::uint64_t{size.width} * size.height * 4;
    reader.image.format = PNG_FORMAT_BGRA;
    Bgra image{size.width, size.height, {}};
    image.pixels.resize(static_cast<std::size_t>(pixel_bytes));
    if (!png_image_finish_read(&reader.image, nullptr, image.pixels.data(), 0, nullptr))
        return fail(CodecError::Kind::Damaged, std::string("PNG: ") + reader.image.message);
    return image;
}

// The picture reduced to `to` as its rows are read; an interlaced one (whose rows are whole only at its
// last pass) is read whole first.
std::expected<Bgra, CodecError> png_reduced(std::span<const std::uint8_t> bytes, PngReader& reader,
                                            Dimensions size, Dimensions to) {
    Reducer reducer(size.width, size.height, to);
    constexpr std::size_t INTERLACE_AT = 28;  // in the header chunk, which the reader has checked
    if (bytes[INTERLACE_AT] != 0) {
        auto whole = png_whole(reader, size);
        if (!whole) return std::unexpected(whole.error());
        for (std::uint32_t y = 0; y < size.height; ++y)
            reducer.add_row(whole->pixels.data() + std::size_t{y} * size.width * 4);
        return reducer.take();
    }
    auto rows = std::make_unique<PngRows>();
    rows->bytes = bytes;
    std::vector<std::uint8_t> row(std::size_t{size.width} * 4);
    PngRowReader png;
    if (read_png_rows(png, *rows, reducer, row) != 0)
        return fail(CodecError::Kind::Damaged,
                    std::string("PNG: ") + (rows->message[0] ? rows->message : "out of memory"));
    return reducer.take();
}

}  // namespace

namespace {

// A PNG whole, or reduced to the size `reduced` tells from its own.
std::expected<Bgra, CodecError> png(std::span<const std::uint8_t> bytes,
                                    const std::function<std::optional<Dimensions>(Dimensions)>& reduced) {
    if (sniff(bytes) != Format::Png) return fail(CodecError::Kind::NotAnImage);
    PngReader reader;
    auto size = png_header(reader, bytes);
    if (!size) return std::unexpected(size.error());
    if (!within_limits(size->width, size->height))
        return fail(CodecError::Kind::TooLarge, size_text(size->width, size->height));
    const auto to = reduced(*size);
    auto image = to ? png_reduced(bytes, reader, *size, *to) : png_whole(reader, *size);
    if (!image) return image;
    // The reader stops once it has the pixels: a file cut off after them still lacks its end chunk.
    static constexpr std::string_view IEND = "IEND\xAE\x42\x60\x82";
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (all.rfind(IEND) == std::string_view::npos)
        return fail(CodecError::Kind::Damaged, "PNG: the file ends early");
    return image;
}

}  // namespace

std::expected<Bgra, CodecError> decode_png(std::span<const std::uint8_t> bytes,
                                           std::optional<Dimensions> cover) {
    return png(bytes, [&](Dimensions size) { return cover ? covering(size, *cover) : std::nullopt; });
}

std::expected<Bgra, CodecError> decode_to(std::span<const std::uint8_t> bytes, Dimensions to) {
    const auto format = sniff(bytes);
    if (!format) return fail(CodecError::Kind::NotAnImage);
    if (*format == Format::Jpeg) return decode_jpeg(bytes, to);
    return png(bytes, [&](Dimensions size) -> std::optional<Dimensions> {
        if (to.width == 0 || to.height == 0 || to.width >= size.width || to.height >= size.height)
            return std::nullopt;
        return to;
    });
}

std::expected<Bgra, CodecError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                            std::optional<Dimensions> cover) {
    if (sniff(bytes) != Format::Jpeg) return fail(CodecError::Kind::NotAnImage);
    return jpeg(bytes, JpegStep::Pixels, cover);
}

std::expected<Bgra, CodecError> decode(std::span<const std::uint8_t> bytes, std::optional<Dimensions> cover) {
    const auto format = sniff(bytes);
    if (!format) return fail(CodecError::Kind::NotAnImage);
    return *format == Format::Png ? decode_png(bytes, cover) : decode_jpeg(bytes, cover);
}

std::expected<Bgra, CodecError> decode_to(std::string_view bytes, Dimensions to) {
    return decode_to(as_bytes(bytes), to);
}

std::expected<Bgra, CodecError> decode(std::string_view bytes, std::optional<Dimensions> cover) {
    return decode(as_bytes(bytes), cover);
}

namespace {

// Up to `limit` bytes of a regular file, opened without blocking (a named pipe in the file's place can't
// hold the reader); past the limit is an error only when `whole`.
std::expected<std::string, CodecError> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                                    bool whole) {
    // Plain system calls: a stream's reader throws when a read fails.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(CodecError::Kind::Unreadable, path.string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(CodecError::Kind::Unreadable, path.string());
    if (!S_ISREG(info.st_mode)) return fail(CodecError::Kind::NotAFile, path.string());
    const auto too_large = [&](std::uint64_t size) {
        return fail(CodecError::Kind::TooLarge, "a file of " + std::to_string(size) + " bytes");
    };
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (whole && size > limit) return too_large(size);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min(size, limit)) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // It grew while being read.
            if (got > limit) {
                if (whole) return too_large(got);
                break;
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, limit + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(CodecError::Kind::Unreadable, path.string());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(std::min<std::uint64_t>(got, limit));
    return bytes;
}

}  // namespace

std::expected<std::string, CodecError> read_bytes(const std::filesystem::path& path) {
    return read_regular(path, MAX_FILE_BYTES, true);
}

std::expected<Dimensions, CodecError> file_dimensions(const std::filesystem::path& path) {
    // A PNG's size is in its first 24 bytes and most JPEGs' within a few kilobytes, so those are read
    // first; a JPEG's metadata can put its frame's header further on, within the 64 KiB read then.
    constexpr std::uint64_t FIRST = 4 << 10, MOST = 64 << 10;
    auto head = read_regular(path, FIRST, false);
    if (!head) return std::unexpected(head.error());
    auto size = dimensions(*head);
    if (!size && head->size() == FIRST) {
        head = read_regular(path, MOST, false);
        if (!head) return std::unexpected(head.error());
        size = dimensions(*head);
    }
    return size;
}

std::expected<Bgra, CodecError> read_file(const std::filesystem::path& path,
                                          std::optional<Dimensions> cover) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return decode(*bytes, cover);
}

std::expected<std::string, CodecError> encode_png(const Bgra& image) {
    if (image.width == 0 || image.height == 0 ||
        image.width > std::numeric_limits<png_uint_32>::max() / 4 / image.height ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return fail(CodecError::Kind::BadPixels);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return fail(CodecError::Kind::BadPixels, png.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return fail(CodecError::Kind::BadPixels, png.message);
    out.resize(size);
    png_image_free(&png);
    return out;
}

}  // namespace tolvane_board::ui::codec
