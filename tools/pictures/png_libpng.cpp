// PNG files through libpng (the host's): what the tools and tests write and read.
#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "pictures/pictures.h"

namespace pictures {

namespace {

// Owns both libpng handles, so a throw at any point after construction frees whatever has been
// created so far. libpng's destroy call accepts handles that are still null.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

// Read-side counterpart of PngWrite. The third argument is null because no separate end-info
// struct is ever created.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void write_png(const std::string& path, const Bitmap& bitmap, const Look& look) {
    // Rendering comes before the open: "wb" truncates, so an exception from render leaves an
    // existing file untouched.
    const RgbImage image = render(bitmap, look);
    // One RGB row, reused for every line. It is declared before setjmp so that a jump back from
    // libpng doesn't skip its destructor.
    std::vector<uint8_t> row(static_cast<std::size_t>(image.width) * 3);

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot create " + path);
    // Declared after file, so it is destroyed first and libpng lets go of the stream before it
    // closes.
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png == nullptr) throw std::runtime_error("libpng: no write struct");
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) throw std::runtime_error("libpng: no info struct");
    // With no error callback installed, libpng reports failures by longjmp to here, where they
    // become an exception. A zero width or height ends up here too, from png_set_IHDR, with the
    // file already created.
    if (setjmp(png_jmpbuf(w.png))) throw std::runtime_error("libpng: cannot write " + path);
    png_init_io(w.png, file.get());
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            // Pixels are packed without padding: x = 2 fills bytes 6, 7 and 8.
            row[static_cast<std::size_t>(x) * 3] = c.r;
            row[static_cast<std::size_t>(x) * 3 + 1] = c.g;
            row[static_cast<std::size_t>(x) * 3 + 2] = c.b;
        }
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
}

RgbImage read_png(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path);
    PngRead r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (r.png == nullptr) throw std::runtime_error("libpng: no read struct");
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) throw std::runtime_error("libpng: no info struct");
    // image and data must exist before setjmp, as a longjmp over their destructors would be
    // undefined behaviour.
    RgbImage image;
    std::vector<uint8_t> data;
    if (setjmp(png_jmpbuf(r.png))) throw std::runtime_error("libpng: cannot read " + path);
    png_init_io(r.png, file.get());
    png_read_info(r.png, r.info);
    // These four transforms reduce palette, grey, 16-bit and transparent input to 8-bit RGB. Alpha
    // is dropped, not blended.
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    png_set_gray_to_rgb(r.png);
    // Must follow the transforms: it makes png_get_rowbytes report the converted row size, 15
    // bytes for a width of 5, rather than the stored one.
    png_read_update_info(r.png, r.info);
    image.width = static_cast<int>(png_get_image_width(r.png, r.info));
    image.height = static_cast<int>(png_get_image_height(r.png, r.info));
    const std::size_t stride = png_get_rowbytes(r.png, r.info);
    data.resize(stride * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) png_read_row(r.png, &data[stride * static_cast<std::size_t>(y)], nullptr);
    png_read_end(r.png, nullptr);
    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // With width 5, pixel (2, 1) starts at 15 + 6 = 21. The factor 3 relies on the
            // transforms above.
            const uint8_t* p = &data[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 3];
            image.pixels.push_back(Rgb{p[0], p[1], p[2]});
        }
    }
    return image;
}

}  // namespace pictures
