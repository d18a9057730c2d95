/*
 * Judges an image file by its first bytes, so that an unsuitable one is turned away before its
 * whole content is loaded. The shared step opens the file, reads at most 256 KiB, takes the
 * dimensions from the PNG or JPEG header, and tests them against the limits and the file's length
 * against a bound derived from them. One entry point returns just the header, the other goes on to
 * read the file under that same bound. Pixel data is not examined, so a file that passes can still
 * fail to decode.
 */
#include "platform/image_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/files.h"

namespace engine {
namespace {

// JPEG metadata segments are at most 64 KiB each; a frame header later than this is refused.
constexpr std::size_t kHeadBytes = std::size_t(256) << 10;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

// Returns nothing if the signature is unknown or the size does not lie within `b`. A size of zero
// is handed back as it stands; check() refuses it.
std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> b) {
  ImageHeader h;
  h.format = detectImageFormat(b);
  if (h.format == ImageFormat::Png) {
    // Width and height end at byte 24, after the signature, the chunk length and type, and two
    // 4-byte numbers.
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const std::uint32_t w = be32(b.data() + 16), ht = be32(b.data() + 20);
    if (w > 0x7fffffffu || ht > 0x7fffffffu) return std::nullopt;
    h.width = static_cast<int>(w);
    h.height = static_cast<int>(ht);
    return h;
  }
  if (h.format == ImageFormat::Jpeg) {
    // Starts behind the two-byte start marker. `at` is at a marker's 0xFF on each turn: a segment
    // at 2 with length 16 puts the next one at 2 + 2 + 16 = 20.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
      if (b[at] != 0xFF) return std::nullopt;
      const std::uint8_t marker = b[at + 1];
      if (marker == 0xFF) {  // fill byte
        ++at;
        continue;
      }
      // These markers stand alone, with no length field, so reading one would misplace every later
      // step.
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        at += 2;
        continue;
      }
      const std::size_t len = be16(b.data() + at + 2);
      // The length counts its own two bytes, so a smaller value is malformed.
      if (len < 2) return std::nullopt;
      // Frame headers: SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        // Marker (2), length (2), precision (1), height (2) and width (2) make 9 bytes; the height
        // comes first.
        if (at + 9 > b.size()) return std::nullopt;
        h.height = static_cast<int>(be16(b.data() + at + 5));
        h.width = static_cast<int>(be16(b.data() + at + 7));
        return h;
      }
      if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
      at += 2 + len;
    }
  }
  return std::nullopt;
}

std::uint64_t maxImageFileBytes(int width, int height) {
  const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : 0;
  // Allows 8 bytes a pixel, as much as 16-bit RGBA takes uncompressed, one byte a row, and 1 MiB
  // for everything else. For 100x100 that is 80,000 + 100 + 1,048,576 = 1,128,676 bytes. Sizes of
  // zero or less leave just the 1 MiB.
  return w * h * 8 + h + (std::uint64_t(1) << 20);
}

namespace {

// The checked header and the file's size.
std::optional<std::pair<ImageHeader, std::uint64_t>> check(const std::string& path, std::string* error,
                                                           const ImageLimits& limits) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    setError(error, std::string("cannot open the file: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // Asks about the open handle rather than the path, so the answer is for the very file read
  // below. Directories and devices are refused here.
  if (::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, "not a regular file");
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
  // An empty file skips the read and is then reported as not being an image.
  if (!head.empty() && std::fread(head.data(), 1, head.size(), f.get()) != head.size()) {
    setError(error, "cannot read the file's header");
    return std::nullopt;
  }
  const auto header = readImageHeader(head);
  if (!header) {
    setError(error, detectImageFormat(head) == ImageFormat::Unknown
                        ? "not a PNG or JPEG image (its first bytes are neither signature)"
                        : "the image's header does not say its size");
    return std::nullopt;
  }
  const std::string dims = std::to_string(header->width) + "x" + std::to_string(header->height);
  if (header->width <= 0 || header->height <= 0 || header->width > limits.maxWidth ||
      header->height > limits.maxHeight ||
      std::uint64_t(header->width) * std::uint64_t(header->height) > limits.maxPixels) {
    setError(error, "a " + dims + " image is larger than allowed (" + std::to_string(limits.maxWidth) + "x" +
                        std::to_string(limits.maxHeight) + ", " + std::to_string(limits.maxPixels) + " pixels)");
    return std::nullopt;
  }
  // Only possible now, because the bound depends on the dimensions just checked. The second value
  // returned is this bound, not the file's own length.
  const std::uint64_t most = maxImageFileBytes(header->width, header->height);
  if (size > most) {
    setError(error, "the file has " + std::to_string(size) + " bytes, more than a " + dims + " image needs (at most " +
                        std::to_string(most) + ")");
    return std::nullopt;
  }
  return std::make_pair(*header, most);
}

}  // namespace

std::optional<ImageHeader> checkImageFile(const std::string& path, std::string* error, const ImageLimits& limits) {
  auto c = check(path, error, limits);
  if (!c) return std::nullopt;
  return c->first;
}

std::optional<std::vector<std::uint8_t>> readImageFile(const std::string& path, std::string* error,
                                                       const ImageLimits& limits) {
  auto c = check(path, error, limits);
  if (!c) return std::nullopt;
  // readFile gets the path and not the handle that check() used, so the bound is passed along with
  // it.
  return readFile(path, error, static_cast<std::size_t>(c->second));
}

}  // namespace engine
