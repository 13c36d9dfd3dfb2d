// Decoding a 1600 × 1200 screencast frame through the bounded codec, against libjpeg-turbo called bare on
// the same bytes in the same loop: the same library decoding to the same BGRA rows, without the codec's
// error handling, scan count and size checks. The counter "vs_bare" is the codec's time over the bare
// decoder's (the codec should stay within 1.1).

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/codec.hpp"

namespace {

using namespace tolvane_board::ui;

// A frame like the preview's: a page's flat areas, gradients and fine lines of text-like detail, made with
// the library's encoder at the quality a screencast uses.
const std::string& frame() {
    static const std::string bytes = [] {
        constexpr unsigned W = 1600, H = 1200;
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = W;
        cinfo.image_height = H;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 80, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<unsigned char> row(W * 3);
        while (cinfo.next_scanline < H) {
            const unsigned y = cinfo.next_scanline;
            for (unsigned x = 0; x < W; ++x) {
                const bool text = (y % 24) < 14 && (x % 9) < 5 && ((x / 9 + y / 24) % 7) != 0 && x > 200;
                unsigned char r = x < 200 ? 40 : static_cast<unsigned char>(230 - y / 20);
                unsigned char g = x < 200 ? 44 : static_cast<unsigned char>(232 - x / 40);
                unsigned char b = x < 200 ? 51 : 235;
                if (text) r = g = b = static_cast<unsigned char>(30 + (x * 13 + y * 7) % 40);
                row[x * 3] = r;
                row[x * 3 + 1] = g;
                row[x * 3 + 2] = b;
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::string made(reinterpret_cast<const char*>(out), size);
        std::free(out);
        return made;
    }();
    return bytes;
}

// The library alone, with its default error handling (which exits on an error: the frame has none).
std::vector<std::uint8_t> bare_decode(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    std::vector<std::uint8_t> pixels(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BareLibjpegDecode(benchmark::State& state) {
    const std::string& bytes = frame();
    for (auto _ : state) benchmark::DoNotOptimize(bare_decode(bytes).data());
}
BENCHMARK(BareLibjpegDecode)->Unit(benchmark::kMillisecond);

// The codec and the bare decoder take turns in the one loop, so both see the same machine.
void CodecDecode(benchmark::State& state) {
    const std::string& bytes = frame();
    double ours = 0, bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto decoded = codec::decode(bytes);
        if (!decoded) {
            state.SkipWithError(decoded.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded->pixels.data());
        ours += seconds_since(start);
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bare_decode(bytes).data());
        bare += seconds_since(start);
        state.ResumeTiming();
    }
    state.counters["vs_bare"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(CodecDecode)->Unit(benchmark::kMillisecond);

}  // namespace
