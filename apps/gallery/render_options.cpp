/*
 * Reads the picture options of the gallery's command line and holds their help text.
 * parseRenderOption handles one argument per call and tells the caller whether it was foreign,
 * consumed or bad, so the main parser can try its own names first and report the rest as unknown.
 * checkRenderOptions runs once after all arguments are read, when conflicts can be seen regardless
 * of their order.
 */
#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace gallery_app {
namespace {

bool number(std::string_view text, double* out) {
  if (text.empty()) return false;
  // strtod needs a terminated string and a view may be a slice: for the "1280" of "1280x720" it
  // would run on and stop at the x.
  const std::string s(text);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Refuses trailing characters, values out of a double's range, and "inf" or "nan", which strtod
  // accepts without an error.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Asks for at least one character before the ending, so ".png" alone is refused, as is "A.PNG"
// because case counts.
bool pngName(std::string_view f) { return f.size() > 4 && f.substr(f.size() - 4) == ".png"; }

}  // namespace

// On success i is left on the last argument consumed, so the caller's own ++i moves to the next
// option.
int parseRenderOption(int argc, const char* const* argv, int& i, RenderOptions& o, std::string& error) {
  const std::string_view a = argv[i];
  // An option with a value must be listed here as well as in the chain below, or it counts as
  // foreign. One listed here alone would end up in the last branch, as a contact sheet.
  const bool takesValue = a == "--frames" || a == "--every" || a == "--size" || a == "--snapshot" ||
                          a == "--contact-sheet" || a == "--viewer";
  if (a == "--window") {
    o.window = true;
    return 1;
  }
  // Comes before the test for a missing value, so that a foreign option at the end of the line is
  // not blamed for lacking one.
  if (!takesValue) return 0;
  if (i + 1 >= argc) {
    error = std::string(a) + " needs a value";
    return -1;
  }
  const std::string_view v = argv[++i];
  if (a == "--viewer") {
    std::string why;
    if (!render_gl::parseViewerProfile(v, &o.viewer, &why)) {
      error = "--viewer: " + why;
      return -1;
    }
    return 1;
  }
  if (a == "--frames") {
    if (v.empty()) {
      error = "--frames needs a folder";
      return -1;
    }
    o.framesDir = std::string(v);
  } else if (a == "--every") {
    double s = 0;
    if (!number(v, &s) || s < 0.01 || s > 3600) {
      error = "--every: '" + std::string(v) + "' is not a number of seconds from 0.01 to 3600";
      return -1;
    }
    o.every = s;
  } else if (a == "--size") {
    // Splits at the first x; in "1280x720x2" the height text is "720x2", which is not a number.
    // Fractions fail the floor test, and the bounds are checked before the casts to int.
    const std::size_t x = v.find('x');
    double w = 0, h = 0;
    if (x == std::string_view::npos || !number(v.substr(0, x), &w) || !number(v.substr(x + 1), &h) ||
        w != std::floor(w) || h != std::floor(h) || w < 16 || h < 16 || w > 8192 || h > 8192) {
      error = "--size: '" + std::string(v) + "' is not WIDTHxHEIGHT in pixels, each from 16 to 8192";
      return -1;
    }
    o.width = static_cast<int>(w);
    o.height = static_cast<int>(h);
    // Lets a size that was asked for be told from the default, even when both are 1280x720.
    o.sizeGiven = true;
  } else if (a == "--snapshot") {
    // Splits at the first '=', so the file name may hold more of them: "2.5=a=b.png" is time 2.5
    // and file "a=b.png".
    const std::size_t eq = v.find('=');
    double t = 0;
    if (eq == std::string_view::npos || !number(v.substr(0, eq), &t) || t < 0 || t > 86400 ||
        !pngName(v.substr(eq + 1))) {
      error = "--snapshot: '" + std::string(v) + "' is not TIME=FILE.png (a time in seconds from 0)";
      return -1;
    }
    // Snapshots are kept in command-line order, neither sorted by time nor stripped of duplicates.
    o.snapshots.push_back({t, std::string(v.substr(eq + 1))});
  } else {
    if (!pngName(v)) {
      error = "--contact-sheet: '" + std::string(v) + "' is not a .png file name";
      return -1;
    }
    o.contactSheet = std::string(v);
  }
  return 1;
}

bool checkRenderOptions(const RenderOptions& o, std::string& error) {
  // checkCombinations ignores the return value and goes by the error text, so false must come with
  // a message.
  if (o.window && o.headless()) {
    error = "--window shows the gallery live; it cannot be combined with --frames, --snapshot or --contact-sheet";
    return false;
  }
  return true;
}

std::string renderUsage() {
  // Opens with a blank line because usage() appends this text straight after its own options.
  return "\n"
         "Pictures (OpenGL; without a display or GL these exit 3):\n"
         "  --frames DIR     render the tour (or the --script) headless, writing DIR/frame_0001.png, ...\n"
         "  --every S        simulated seconds between frames (default 1)\n"
         "  --size WxH       image size in pixels (default 1280x720; the window's too)\n"
         "  --snapshot T=FILE.png  write the frame at simulated time T (repeatable)\n"
         "  --contact-sheet FILE.png  a grid of the frames with their times\n"
         "  --viewer P       the cardboard viewer's lenses: cardboard-v1 (default), cardboard-v2,\n"
         "                   K1,K2,SEPARATION (radial coefficients, lens separation in metres) or off\n"
         "  --window         run in real time in a window (with --seconds S: quit after S seconds)\n"
         "                   headset: the mouse turns the head, arrows are Left/Right, Enter or Space is\n"
         "                   Main, Backspace or Escape is Back (hold it for the menu's long press);\n"
         "                   phone: drag turns the view, the wheel pinches, a click taps, F switches\n"
         "                   the cardboard viewer\n";
}

}  // namespace gallery_app
