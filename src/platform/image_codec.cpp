#include "platform/image_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace engine {
namespace {

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool sizeAllowed(std::uint64_t w, std::uint64_t h, const ImageLimits& limits, std::string* error) {
  if (w == 0 || h == 0) {
    setError(error, "image has no pixels");
    return false;
  }
  if (w > static_cast<std::uint64_t>(limits.maxWidth) || h > static_cast<std::uint64_t>(limits.maxHeight) ||
      w * h > limits.maxPixels) {
    setError(error, "image size " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the limit");
    return false;
  }
  return true;
}

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, mgr->message);
  std::longjmp(mgr->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level) {
  // Warnings (level -1) are counted so that corrupt or truncated data can be refused.
  if (level < 0) {
    auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (mgr->pub.num_warnings == 0) (*cinfo->err->format_message)(cinfo, mgr->message);
    mgr->pub.num_warnings++;
  }
}

// Kept apart from decodeJpeg so that no object with a destructor lives in the frame that
// longjmp returns to; `out` belongs to the caller.
bool decodeJpegInto(JpegErrorManager* err, jpeg_decompress_struct* cinfo, const std::uint8_t* data,
                    unsigned long size, const ImageLimits* limits, Image* out, std::string* error) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = jpegErrorExit;
  err->pub.emit_message = jpegEmitMessage;
  err->message[0] = 0;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    setError(error, std::string("corrupt JPEG data: ") + err->message);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  if (!sizeAllowed(cinfo->image_width, cinfo->image_height, *limits, error)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  cinfo->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  out->width = static_cast<int>(cinfo->output_width);
  out->height = static_cast<int>(cinfo->output_height);
  out->rgba.assign(static_cast<std::size_t>(out->width) * out->height * 4, 0);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->rgba.data() + static_cast<std::size_t>(cinfo->output_scanline) * out->width * 4;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  bool warned = err->pub.num_warnings > 0;
  jpeg_destroy_decompress(cinfo);
  if (warned) {
    setError(error, std::string("corrupt JPEG data: ") + err->message);
    return false;
  }
  return true;
}

}  // namespace

ImageFormat detectImageFormat(std::span<const std::uint8_t> b) {
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    setError(error, std::string("corrupt PNG data: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  if (!sizeAllowed(image.width, image.height, limits, error)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  // 16-bit files without colour-space chunks hold sRGB values like the 8-bit ones.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    setError(error, std::string("corrupt PNG data: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  return out;
}

std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::string* error, const ImageLimits& limits) {
  if (bytes.empty()) {
    setError(error, "empty JPEG data");
    return std::nullopt;
  }
  JpegErrorManager err;
  jpeg_decompress_struct cinfo;
  Image out;
  if (!decodeJpegInto(&err, &cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()), &limits, &out, error))
    return std::nullopt;
  return out;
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
  out.resize(size);
  return out;
}

}  // namespace engine
