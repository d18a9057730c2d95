// Uses the installed toolkit: blurs a small image with a bright dot in it and writes the result as
// an OpenEXR file. Prints the version it was built against and exits 0 when both steps worked.
//
//   toolkit_consumer OUT.exr

#include <cstdio>
#include <vector>

#include "platform/version.h"
#include "toolkit/lx_pixels.h"
#include "toolkit/write_exr.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: toolkit_consumer OUT.exr\n");
    return 2;
  }
  constexpr int kSize = 16;
  std::vector<float> image(kSize * kSize, 0.0f);
  image[(kSize / 2) * kSize + kSize / 2] = 1.0f;
  std::vector<float> blurred, scratch;
  LxHelpers::LxPixels::BoxBlur(2, 1, kSize, kSize, image, blurred, scratch);

  const float centre = blurred[(kSize / 2) * kSize + kSize / 2];
  const float corner = blurred[0];
  if (!(centre > 0.0f && centre < 1.0f && corner == 0.0f)) {
    std::fprintf(stderr, "toolkit_consumer: the blur did not spread the dot (centre %g, corner %g)\n", centre, corner);
    return 1;
  }
  std::vector<float> rgb;
  for (float v : blurred) rgb.insert(rgb.end(), {v, v, v});
  if (!LxHelpers::WriteEXR::Write(argv[1], kSize, kSize, 3, rgb)) {
    std::fprintf(stderr, "toolkit_consumer: could not write %s\n", argv[1]);
    return 1;
  }
  std::printf("luxmere %s: blurred a %dx%d image (centre %.4f) and wrote %s\n", LUXMERE_VERSION_STRING, kSize, kSize,
              centre, argv[1]);
  return 0;
}
