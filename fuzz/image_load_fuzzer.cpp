// libFuzzer target for the image-loading path: arbitrary bytes through the PNG/JPEG decoder; every
// decoded image is compared with an independent decoder (stb_image) where both accept the file and
// the file defines its pixels, and sent back through the PNG encoder and decoder.
#include <png.h>
// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <jpeglib.h>
// clang-format on
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/image_codec.h"

extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* comp, int req_comp);
void stbi_image_free(void* retval_from_stbi_load);
}

namespace {

struct PngFacts {
  bool colourSpace = false;  // gAMA, sRGB, iCCP or cHRM: the codec converts, stb_image does not
  bool overlong = false;     // a chunk runs past the end: stb_image would allocate its declared length
  bool badCrc = false;       // libpng drops an ancillary chunk whose CRC is wrong, stb_image reads no CRC
  int bitDepth = 0;
};

PngFacts pngFacts(const std::uint8_t* d, std::size_t n) {
  PngFacts f;
  if (n > 24) f.bitDepth = d[24];
  for (std::size_t at = 8; at + 8 <= n;) {
    const std::uint32_t len =
        (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
    const char* type = reinterpret_cast<const char*>(d + at + 4);
    for (const char* cs : {"gAMA", "sRGB", "iCCP", "cHRM"})
      if (std::memcmp(type, cs, 4) == 0) f.colourSpace = true;
    if (len > n - at - 8) {
      f.overlong = std::memcmp(type, "IEND", 4) != 0;
      break;
    }
    if (n - at - 8 - len >= 4) {
      const std::uint8_t* c = d + at + 8 + len;
      const std::uint32_t stored =
          (std::uint32_t(c[0]) << 24) | (std::uint32_t(c[1]) << 16) | (std::uint32_t(c[2]) << 8) | c[3];
      if (crc32(crc32(0, nullptr, 0), d + at + 4, len + 4) != stored) f.badCrc = true;
    }
    at += std::size_t(len) + 12;
  }
  return f;
}

struct PngInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void readInput(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (n > in->size - in->at) png_error(png, "end of data");
  std::memcpy(out, in->data + in->at, n);
  in->at += n;
}

void pngFail(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void pngQuiet(png_structp, png_const_charp) {}

// Whether every palette index of a palette image names an entry of its palette. An index past the
// end has no colour the format defines: libpng gives black, stb_image whatever its table holds.
// `rows` holds one byte a pixel of a w x h image; no object with a destructor lives in this frame,
// which longjmp returns to.
bool paletteIndicesInRange(const std::uint8_t* data, std::size_t size, png_uint_32 w, png_uint_32 h, png_bytep rows,
                           png_bytepp pointers) {
  PngInput in{data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &in, readInput);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
      ok = true;
    } else if (png_get_image_width(png, info) == w && png_get_image_height(png, info) == h) {
      png_colorp palette = nullptr;
      int entries = 0;
      png_get_PLTE(png, info, &palette, &entries);
      png_set_packing(png);  // one index a byte at any bit depth
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      for (png_uint_32 y = 0; y < h; ++y) pointers[y] = rows + std::size_t(y) * w;
      png_read_image(png, pointers);
      ok = std::all_of(rows, rows + std::size_t(w) * h, [&](std::uint8_t i) { return i < entries; });
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

bool paletteIndicesInRange(const std::uint8_t* data, std::size_t size, const engine::Image& image) {
  const auto w = static_cast<png_uint_32>(image.width), h = static_cast<png_uint_32>(image.height);
  std::vector<std::uint8_t> rows(std::size_t(w) * h);
  std::vector<png_bytep> pointers(h);
  return paletteIndicesInRange(data, size, w, h, rows.data(), pointers.data());
}

// Whether every Huffman table a scan uses was defined before it. libjpeg falls back on the standard
// tables of the format's annex K for a missing one (as Motion-JPEG files expect); stb_image has none.
bool jpegScansUseDefinedTables(const std::uint8_t* d, std::size_t n) {
  bool defined[2][4] = {};  // [class: 0 DC, 1 AC][table id]
  std::size_t at = 2;
  while (at + 2 <= n) {
    if (d[at] != 0xFF) return false;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (marker == 0xD9) return true;
    if (at + 4 > n) return false;
    const std::size_t len = (std::size_t(d[at + 2]) << 8) | d[at + 3];
    if (len < 2 || at + 2 + len > n) return false;
    const std::uint8_t* seg = d + at + 4;
    const std::size_t segLen = len - 2;
    if (marker == 0xC4) {
      for (std::size_t i = 0; i + 17 <= segLen;) {
        const int tc = seg[i] >> 4, th = seg[i] & 15;
        std::size_t symbols = 0;
        for (int k = 1; k <= 16; ++k) symbols += seg[i + k];
        if (tc < 2 && th < 4) defined[tc][th] = true;
        i += 17 + symbols;
      }
    } else if (marker == 0xDA) {
      const std::size_t components = segLen > 0 ? seg[0] : 0;
      for (std::size_t c = 0; c < components && 2 + 2 * c < segLen; ++c) {
        const std::uint8_t tables = seg[2 + 2 * c];
        if ((tables >> 4) > 3 || (tables & 15) > 3 || !defined[0][tables >> 4] || !defined[1][tables & 15])
          return false;
      }
      // The entropy-coded data runs to the next marker that is not a stuffed zero or a restart.
      at += 2 + len;
      while (at + 1 < n && !(d[at] == 0xFF && d[at + 1] != 0 && (d[at + 1] < 0xD0 || d[at + 1] > 0xD7))) ++at;
      continue;
    }
    at += 2 + len;
  }
  return false;
}

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) jpegFail(cinfo);
}

// Whether a JPEG's pixels are defined: it is sequential and not subsampled, libjpeg reads it
// without a warning, and every dequantised coefficient lies in the range that 8-bit samples produce
// (the DCT of a block of samples -128..127 stays within +-1024). Past that range each inverse
// transform overflows in its own way: stb_image keeps the products in 16 bits, libjpeg in wider
// integers. A progressive file's scans can disagree with one another (refinements of bits no scan
// sent, a band sent twice) in ways libjpeg warns about only in part, and the two decoders settle
// those differently. No object with a destructor lives in this frame, which longjmp returns to.
bool jpegCoefficientsInRange(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpegFail;
  errors.pub.emit_message = jpegMessage;
  bool ok = false;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* planes = jpeg_read_coefficients(&cinfo);
    // Four components are CMYK or YCCK, which stb_image reads as RGB.
    ok = cinfo.data_precision == 8 && !cinfo.progressive_mode && cinfo.num_components != 4;
    // How subsampled chroma is brought back to full size is each decoder's choice.
    for (int c = 1; c < cinfo.num_components; ++c)
      if (cinfo.comp_info[c].h_samp_factor != cinfo.comp_info[0].h_samp_factor ||
          cinfo.comp_info[c].v_samp_factor != cinfo.comp_info[0].v_samp_factor)
        ok = false;
    for (int c = 0; ok && c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      const JQUANT_TBL* quant = comp.quant_table;
      if (!quant) {
        ok = false;
        break;
      }
      for (JDIMENSION row = 0; ok && row < comp.height_in_blocks; ++row) {
        JBLOCKARRAY blocks =
            (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), planes[c], row, 1, FALSE);
        for (JDIMENSION col = 0; ok && col < comp.width_in_blocks; ++col)
          for (int k = 0; k < DCTSIZE2; ++k)
            if (std::abs(long(blocks[0][col][k]) * quant->quantval[k]) > 1024) ok = false;
      }
    }
    jpeg_finish_decompress(&cinfo);
  } else {
    ok = false;
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// Pixels of both decoders: PNG equal (within one step where 16-bit samples are rounded versus
// truncated), baseline JPEG close on average (the two use different inverse transforms).
void compareWithReference(const std::uint8_t* data, std::size_t size, const engine::Image& image) {
  if (size > std::size_t(1) << 30) return;
  const bool png = engine::detectImageFormat({data, size}) == engine::ImageFormat::Png;
  const PngFacts facts = png ? pngFacts(data, size) : PngFacts{};
  // The reference decoder reads only files whose pixels are defined: its own asserts trip on some
  // corrupt Huffman tables, and its reading of other undefined files proves nothing.
  const bool defined =
      png ? !facts.overlong && !facts.badCrc && !facts.colourSpace && paletteIndicesInRange(data, size, image)
          : jpegScansUseDefinedTables(data, size) && jpegCoefficientsInRange(data, size);
  if (!defined) return;
  int w = 0, h = 0, comp = 0;
  unsigned char* ref = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
  if (!ref) return;
  if (w != image.width || h != image.height) std::abort();  // both read the same header
  const std::size_t n = static_cast<std::size_t>(w) * h * 4;
  std::uint64_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = std::abs(int(ref[i]) - int(image.rgba[i]));
    if (png && d > (facts.bitDepth == 16 ? 1 : 0)) std::abort();
    diff += static_cast<std::uint64_t>(d);
  }
  if (!png && diff > 4 * n) std::abort();
  stbi_image_free(ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Limits well inside the fuzzer's memory budget; the checks are the same as the defaults'.
  engine::ImageLimits limits;
  limits.maxWidth = limits.maxHeight = 4096;
  limits.maxPixels = std::uint64_t(2048) * 2048;
  std::string error;
  auto image = engine::decodeImage(std::span<const std::uint8_t>(data, size), &error, limits);
  if (!image) {
    if (error.empty()) std::abort();  // every failure must say why
    return 0;
  }
  if (image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    std::abort();
  compareWithReference(data, size, *image);
  auto png = engine::encodePng(*image, &error);
  if (!png) std::abort();
  auto again = engine::decodePng(*png, &error, limits);
  if (!again || again->rgba != image->rgba) std::abort();
  return 0;
}
