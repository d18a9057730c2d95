#pragma once
// Test images written and read by libpng and libjpeg directly, so that the engine's codecs are
// checked against the libraries' own encoders and decoders rather than against themselves.

#include <png.h>
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace media_test {

// Writes an 8- or 16-bit PNG with libpng's simplified API. `format` is a PNG_FORMAT_* value;
// `pixels` holds the components in that format, rows top first.
inline bool writePng(const std::string& path, int w, int h, png_uint_32 format, const void* pixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = format;
  int ok = png_image_write_to_file(&img, path.c_str(), 0, pixels, 0, nullptr);
  png_image_free(&img);
  return ok != 0;
}

// Writes a PNG of any colour type, bit depth and interlacing with libpng's full writing API.
// `samples` holds one value per channel and pixel (palette indices for palette files), rows top
// first, each value below 2^bitDepth; `palette` holds r, g, b triples for palette files.
inline bool writePngRaw(const std::string& path, int w, int h, int bitDepth, int colourType, bool interlaced,
                        const std::vector<std::uint16_t>& samples, const std::vector<std::uint8_t>& palette = {}) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) pal.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  // Packed rows: samples of bitDepth bits, most significant first; 16-bit samples big-endian.
  const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * bitDepth + 7) / 8;
  std::vector<std::uint8_t> data(rowBytes * h, 0);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * channels; ++i) {
      const std::uint16_t v = samples[static_cast<std::size_t>(y) * w * channels + i];
      std::uint8_t* row = data.data() + rowBytes * y;
      if (bitDepth == 16) {
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = static_cast<std::size_t>(i) * bitDepth;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bitDepth - bit % 8));
      }
    }
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = data.data() + rowBytes * y;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

// Reads a PNG as 8-bit RGBA with libpng.
inline bool readPngRgba(const std::string& path, int& w, int& h, std::vector<std::uint8_t>& rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(img));
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  bool ok = png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

// Writes an RGB (components 3) or greyscale (components 1) JPEG with libjpeg.
// `progressive` writes libjpeg's standard progressive script; `scans` (with `scanCount`) another.
inline bool writeJpeg(const std::string& path, int w, int h, int components, const std::uint8_t* pixels,
                      int quality = 95, bool progressive = false, const jpeg_scan_info* scans = nullptr,
                      int scanCount = 0) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  if (scans) {
    c.scan_info = scans;
    c.num_scans = scanCount;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(c.next_scanline) * w * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  fclose(f);
  return true;
}

// A smooth colour ramp (JPEG-friendly), 8-bit RGB, rows top first.
inline std::vector<std::uint8_t> rampRgb(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 128;
    }
  return px;
}

}  // namespace media_test
