// The independent decoder the image fuzz target checks pixels against (Debian's libstb-dev
// headers), compiled here so that it is instrumented like the code under test.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
