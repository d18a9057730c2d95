/*
 * Turns PNG and JPEG bytes into 8-bit RGBA pixels through libpng and libjpeg, and RGBA pixels back
 * into PNG. A decode goes from signature check to format decoder, which reads the header, applies
 * the size limits, compares the compressed bytes present with what that size needs, and only then
 * asks a target callback for pixel memory. Callers supply that callback themselves or get a new
 * Image by way of decodeToImage. Both libraries report errors by longjmp, so setjmp sits in small
 * functions that keep objects with destructors out of the jump's path. The default limits are one
 * process-wide object.
 */
#include "platform/image_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace engine {
namespace {

// `error` may be null throughout; the text is then dropped and only the return value tells of the
// failure.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool sizeAllowed(std::uint64_t w, std::uint64_t h, const ImageLimits& limits, std::string* error) {
  if (w == 0 || h == 0) {
    setError(error, "image has no pixels");
    return false;
  }
  // The sides are tested first, so the product is formed only from values within int range and
  // cannot overflow 64 bits. With the default limits 8192x8192 passes the side test but has
  // 67,108,864 pixels against 16,777,216 allowed, so it is refused. Later casts of the sizes to
  // int rely on this check.
  if (w > static_cast<std::uint64_t>(limits.maxWidth) || h > static_cast<std::uint64_t>(limits.maxHeight) ||
      w * h > limits.maxPixels) {
    setError(error, "image size " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the limit");
    return false;
  }
  return true;
}

using TargetFn = std::function<ImageTarget(int, int)>;

// Asks the caller for the pixel memory; a failed allocation there refuses the image.
ImageTarget askTarget(const TargetFn& target, int w, int h, std::string* error) noexcept {
  ImageTarget t;
  // An exception must not travel through the C decoder or skip its cleanup, so one thrown by the
  // callback becomes a null firstRow, the same as a refusal. Both give the "no memory" message.
  try {
    t = target(w, h);
  } catch (...) {
    t = {};
  }
  if (!t.firstRow) setError(error, "no memory for a " + std::to_string(w) + "x" + std::to_string(h) + " image");
  return t;
}

ImageLimits& limitsSetting() {
  // A local static is built on first use, so the limits exist even for a caller that runs during
  // static initialisation.
  static ImageLimits limits;
  return limits;
}

// PNG

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// What the chunk list says before anything is decoded: the header fields and the bytes of image
// data that the file actually holds.
struct PngOutline {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  std::uint64_t dataBytes = 0;
};

// Walks the chunks without decoding or checking CRCs. Returns false only when the bytes do not
// start with a 13-byte IHDR; a chunk list that breaks off later still returns true, with the data
// counted so far.
bool outlinePng(std::span<const std::uint8_t> b, PngOutline& o) {
  // 29 bytes are the signature (8), the chunk's length and type (8) and the IHDR fields (13), so
  // the fixed offsets below stay inside the buffer.
  if (b.size() < 8 + 8 + 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0 || be32(b.data() + 8) != 13) return false;
  const std::uint8_t* h = b.data() + 16;
  o.width = be32(h);
  o.height = be32(h + 4);
  o.bitDepth = h[8];
  o.colourType = h[9];
  o.interlace = h[12];
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    const std::uint64_t len = be32(b.data() + at);
    const std::uint8_t* type = b.data() + at + 4;
    const std::uint64_t avail = b.size() - (at + 8);
    // A file may split its image data over several IDAT chunks, so they add up. The declared
    // length is capped by what is left: a chunk that claims 5000 bytes with 300 remaining counts
    // as 300.
    if (std::memcmp(type, "IDAT", 4) == 0) o.dataBytes += std::min(len, avail);
    // Stops when the data and its 4-byte CRC do not fit in the rest, which also keeps `at` from
    // moving past the end.
    if (std::memcmp(type, "IEND", 4) == 0 || len + 4 > avail) break;
    // 12 is the length, type and CRC around the data: an IHDR at 8 with 13 data bytes puts the
    // next chunk at 33.
    at += static_cast<std::size_t>(len) + 12;
  }
  return true;
}

// Deflate expands at most about 1032 times (258 bytes from a 2-bit code), so a file with less
// image data than its size needs cannot be whole.
bool pngDataPresent(const PngOutline& o, std::string* error) {
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = o.colourType <= 6 ? kChannels[o.colourType] : 0;
  if (channels == 0 || o.bitDepth == 0) return true;  // libpng reports the bad header
  // Bits are rounded up to whole bytes and each row has one filter byte more: 10 pixels of 1-bit
  // grey take (10 + 7) / 8 + 1 = 3 bytes.
  const std::uint64_t rowBytes = (std::uint64_t(o.width) * channels * o.bitDepth + 7) / 8 + 1;
  const std::uint64_t raw = rowBytes * o.height;
  // The added 66,048 bytes let small images through whatever their data. A 1000x1000 8-bit RGBA
  // image unpacks to 4001 * 1000 = 4,001,000 bytes, so it needs at least 3813 bytes of IDAT data
  // to pass.
  if (raw > o.dataBytes * 1032 + 1032 * 64) {
    setError(error, "corrupt PNG data: " + std::to_string(o.dataBytes) + " bytes of image data for a " +
                        std::to_string(o.width) + "x" + std::to_string(o.height) + " image");
    return false;
  }
  return true;
}

// Read position and error text of one decodePngFull call. It lives in that function's frame, so
// the message is still there after a longjmp out of libpng.
struct PngSource {
  const std::uint8_t* data;
  std::size_t left;
  char message[200];
};

// libpng's read callback has no return value for a short read; png_error leaves through pngError's
// longjmp, so the copy below runs only when all n bytes are there.
void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->left) png_error(png, "PNG data ends early");
  std::memcpy(out, src->data, n);
  src->data += n;
  src->left -= n;
}

// libpng requires that an error handler does not return. The text is copied, cut to 199 characters
// if longer, before the jump gives up libpng's frames.
void pngError(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// libpng's full reading API, used where the simplified one goes wrong (16-bit interlaced files):
// the same conversion to 8-bit RGBA (16-bit samples scaled, grey replicated, palettes and tRNS
// expanded, missing alpha opaque, file gamma converted to sRGB, no gamma assumed sRGB). Two steps
// so that the caller allocates between them and no C++ object lives across a longjmp.
bool pngFullBegin(png_structp png, png_infop info, PngSource* src) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Comes before any call that reads, as pngRead and pngError both find their PngSource through
  // the pointer set here.
  png_set_read_fn(png, src, pngRead);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  // This is the colour type stored in the file, not the one after the conversions requested above.
  // A file with a tRNS chunk gets its alpha from png_set_expand, so the filler is added only when
  // there is neither an alpha channel nor tRNS.
  const int type = png_get_color_type(png, info);
  if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  // Has to be requested before png_read_update_info, so that png_read_image merges the passes into
  // full rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The caller's rows have room for width * 4 bytes, so any other layout must stop here, before a
  // row is written.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(png_get_image_width(png, info)) * 4)
    png_error(png, "unexpected row layout");
  return true;
}

bool pngFullRows(png_structp png, png_bytepp rows) {
  // Needs its own setjmp: the jump point set in pngFullBegin died when that function returned.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool decodePngFull(std::span<const std::uint8_t> bytes, const TargetFn& target, std::string* error) {
  PngSource src{bytes.data(), bytes.size(), {0}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    setError(error, "PNG decoder could not start");
    return false;
  }
  bool ok = false, refused = false;
  if (pngFullBegin(png, info, &src)) {
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    const ImageTarget t = askTarget(target, w, h, error);
    // askTarget has already written the error for a refusal, and src.message is empty then, so the
    // flag keeps the end of the function from overwriting it.
    refused = !t.firstRow;
    if (!refused) {
      std::vector<png_bytep> rows(static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y) rows[y] = t.firstRow + y * t.rowStride;
      ok = pngFullRows(png, rows.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok && !refused) setError(error, std::string("corrupt PNG data: ") + src.message);
  return ok;
}

// JPEG

struct JpegErrorManager {
  // `pub` must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
  // pointer back to the whole struct.
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  int maxScans;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return. The text is formatted first, while the error's details
// are still in cinfo, and decodeJpegInto reads it after the jump.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
  // A warning (level -1) means corrupt or truncated data: refused at once, before the decoder
  // spends more time on it.
  if (level < 0) jpegErrorExit(cinfo);
}

// Called as the decoder works through its input; stops files that repeat scans without end.
void jpegProgress(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // With a limit of 256, the start of scan 257 ends the decode.
  if (d->input_scan_number > mgr->maxScans) {
    std::snprintf(mgr->message, sizeof mgr->message, "more than %d scans", mgr->maxScans);
    std::longjmp(mgr->jump, 1);
  }
}

// Kept apart from decodeJpeg so that no object with a destructor lives in the frame that
// longjmp returns to; `out` belongs to the caller.
bool decodeJpegInto(JpegErrorManager* err, jpeg_decompress_struct* cinfo, const std::uint8_t* data, unsigned long size,
                    const ImageLimits* limits, const TargetFn* target, std::string* error) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = jpegErrorExit;
  err->pub.emit_message = jpegEmitMessage;
  err->message[0] = 0;
  err->maxScans = limits->maxScans;
  // Every libjpeg error from here on lands in this branch, which frees the decoder. It has to be
  // set before jpeg_create_decompress, since that call can already report an error.
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    setError(error, std::string("corrupt JPEG data: ") + err->message);
    return false;
  }
  jpeg_create_decompress(cinfo);
  err->progress.progress_monitor = jpegProgress;
  // Set only after jpeg_create_decompress, which clears the struct apart from a few fields such as
  // `err`.
  cinfo->progress = &err->progress;
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  if (!sizeAllowed(cinfo->image_width, cinfo->image_height, *limits, error)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  // Every 8x8 block of a full-resolution component takes at least one bit of Huffman-coded data.
  const std::uint64_t blocks =
      ((std::uint64_t(cinfo->image_width) + 7) / 8) * ((std::uint64_t(cinfo->image_height) + 7) / 8);
  // jpeg_read_header stops at the first scan, so this counts the bytes after the headers. A
  // 4096x4096 image has 512 * 512 = 262,144 blocks and needs at least 32,768 bytes. Arithmetic
  // coding can spend less than a bit on a block, so such files skip the test.
  const std::uint64_t left = cinfo->src->bytes_in_buffer;
  if (!cinfo->arith_code && left * 8 < blocks) {
    const std::string size = std::to_string(cinfo->image_width) + "x" + std::to_string(cinfo->image_height);
    jpeg_destroy_decompress(cinfo);
    setError(error, "corrupt JPEG data: " + std::to_string(left) + " bytes of image data for a " + size + " image");
    return false;
  }
  // Must follow jpeg_read_header, which fills in a default output colour space. This libjpeg-turbo
  // format writes four bytes a pixel with opaque alpha.
  cinfo->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  const ImageTarget t =
      askTarget(*target, static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), error);
  if (!t.firstRow) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row is worked out anew each time. With
    // a stride of -400, scanline 2 goes to firstRow - 800.
    JSAMPROW row = t.firstRow + static_cast<std::ptrdiff_t>(cinfo->output_scanline) * t.rowStride;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  // Reads on to the end marker, so a file cut off just before it can still fail here, with all
  // rows already written.
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

}  // namespace

ImageFormat detectImageFormat(std::span<const std::uint8_t> b) {
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return ImageFormat::Png;
  // The JPEG start marker plus the first byte of the next marker. Input shorter than a signature
  // is never compared beyond its end and comes out as Unknown.
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

const ImageLimits& defaultImageLimits() { return limitsSetting(); }
void setDefaultImageLimits(const ImageLimits& limits) { limitsSetting() = limits; }

namespace {

bool decodePngData(std::span<const std::uint8_t> bytes, const TargetFn& target, std::string* error,
                   const ImageLimits& limits) {
  png_image image;
  // The simplified API requires a zeroed struct with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    setError(error, std::string("corrupt PNG data: ") + image.message);
    png_image_free(&image);
    return false;
  }
  PngOutline outline;
  bool fits = sizeAllowed(image.width, image.height, limits, error);
  if (fits && !outlinePng(bytes, outline)) {
    setError(error, "corrupt PNG data: no header");
    fits = false;
  }
  // The order matters: the outline is filled only if `fits` is still true, and pngDataPresent must
  // not read it otherwise.
  if (!fits || !pngDataPresent(outline, error)) {
    png_image_free(&image);
    return false;
  }
  // The simplified reader is released first; decodePngFull starts again from the first byte and
  // asks for the target itself, so the target is still asked once.
  if (outline.bitDepth == 16 && outline.interlace != 0) {
    png_image_free(&image);
    return decodePngFull(bytes, target, error);
  }
  // Set after the begin call, which stores the file's own format here; the finish call converts to
  // this one.
  image.format = PNG_FORMAT_RGBA;
  // 16-bit files without colour-space chunks hold sRGB values like the 8-bit ones.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const ImageTarget t = askTarget(target, w, h, error);
  if (!t.firstRow) {
    png_image_free(&image);
    return false;
  }
  // libpng takes the lowest address and a stride in samples, negative for bottom-up rows.
  std::uint8_t* lowest = t.rowStride < 0 ? t.firstRow + (h - 1) * t.rowStride : t.firstRow;
  // RGBA samples are one byte each, so the byte stride is also the stride in samples. For 3 rows
  // with stride -400 and firstRow at base + 800, `lowest` is base.
  const auto stride = static_cast<png_int_32>(t.rowStride);
  if (!png_image_finish_read(&image, nullptr, lowest, stride, nullptr)) {
    setError(error, std::string("corrupt PNG data: ") + image.message);
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  return true;
}

bool decodeJpegData(std::span<const std::uint8_t> bytes, const TargetFn& target, std::string* error,
                    const ImageLimits& limits) {
  if (bytes.empty()) {
    setError(error, "empty JPEG data");
    return false;
  }
  JpegErrorManager err;
  jpeg_decompress_struct cinfo;
  // `err` and `cinfo` live in this frame, so they outlast a longjmp back into decodeJpegInto.
  return decodeJpegInto(&err, &cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()), &limits, &target, error);
}

// Decodes into a new top-down Image.
template <bool (*Decode)(std::span<const std::uint8_t>, const TargetFn&, std::string*, const ImageLimits&)>
std::optional<Image> decodeToImage(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  Image out;
  const TargetFn target = [&out](int w, int h) {
    out.width = w;
    out.height = h;
    // Runs only after the size check, so the buffer is never empty and data() is not null. If the
    // allocation throws, askTarget turns that into an error.
    out.rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    return ImageTarget{out.rgba.data(), static_cast<std::ptrdiff_t>(w) * 4};
  };
  if (!Decode(bytes, target, error, limits)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  return decodeToImage<decodePngData>(bytes, error, limits);
}

std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  return decodeToImage<decodeJpegData>(bytes, error, limits);
}

bool decodeImageInto(std::span<const std::uint8_t> bytes, const std::function<ImageTarget(int, int)>& target,
                     std::string* error, const ImageLimits& limits) {
  // A new ImageFormat value without a case here would end in the "not a PNG or JPEG" error below.
  // decodeImage has the same switch and has to change along with this one.
  switch (detectImageFormat(bytes)) {
    case ImageFormat::Png: return decodePngData(bytes, target, error, limits);
    case ImageFormat::Jpeg: return decodeJpegData(bytes, target, error, limits);
    case ImageFormat::Unknown: break;
  }
  setError(error, bytes.empty() ? "empty image data" : "not a PNG or JPEG image");
  return false;
}

std::optional<Image> decodeImage(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  switch (detectImageFormat(bytes)) {
    case ImageFormat::Png: return decodePng(bytes, error, limits);
    case ImageFormat::Jpeg: return decodeJpeg(bytes, error, limits);
    case ImageFormat::Unknown: break;
  }
  setError(error, bytes.empty() ? "empty image data" : "not a PNG or JPEG image");
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> encodePng(const Image& img, std::string* error) {
  // The signs are checked before the casts, as a negative size would turn into a huge one. A 2x2
  // image must have exactly 16 bytes.
  if (img.width <= 0 || img.height <= 0 ||
      img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4) {
    setError(error, "image size does not match its pixels");
    return std::nullopt;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A macro that takes the variables themselves, not pointers. It runs the whole encoding without
  // storing it, just to learn the size, so every image is compressed twice. Row stride 0 means
  // tightly packed rows, top first.
  if (!png_image_write_get_memory_size(image, size, 0, img.rgba.data(), 0, nullptr)) {
    setError(error, std::string("PNG encoding failed: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.rgba.data(), 0, nullptr)) {
    setError(error, std::string("PNG encoding failed: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  // The write call sets `size` to the bytes it really wrote.
  out.resize(size);
  return out;
}

}  // namespace engine
