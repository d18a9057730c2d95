/*
 * Turns the command line into a ParsedOptions and builds the help text. parseOptions walks argv
 * once, left to right, with an index shared by reference, so whichever helper reads a value also
 * moves the index onto it. Names it does not know go to parseRenderOption before they are called
 * unknown. The first bad argument ends the walk with an error, while conflicts between options are
 * looked for after the last argument. Options read before an error stay set in the result, so test
 * ok() before using them.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace gallery_app {
namespace {

// A finite number filling the whole text.
bool parseNumber(const char* text, double* out) {
  // strtod must not be given null, and for "" it would return 0 with end on the terminator, which
  // the test below would accept as a number.
  if (!text || !*text) return false;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Three different failures: "1e999" sets errno, "12x" leaves end on the x, and "inf" or "nan"
  // parse cleanly but are not finite. *out is untouched in all three.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Options that contradict each other are refused rather than one of them silently dropped.
void checkCombinations(ParsedOptions& r) {
  // The chain reports the first conflict it meets, and the picture options are checked against
  // each other only when nothing above them matched. An empty string stands for an option that was
  // not given.
  const AppOptions& o = r.options;
  if (o.tour && !o.script.empty())
    r.error = "--tour and --script both choose the input: give one of them";
  else if (o.tour && o.secondsGiven)
    r.error = "--tour runs until its own end; --seconds cannot be combined with it";
  else if (!o.script.empty() && o.secondsGiven)
    r.error = "--script runs until the script ends; --seconds cannot be combined with it";
  else if (o.render.window && (o.tour || !o.script.empty()))
    r.error = "--window is driven live by keyboard and mouse; it cannot play --tour or --script";
  else if (!o.enter.empty() && (o.tour || !o.script.empty()))
    r.error = "--enter starts inside a painting; it cannot be combined with --tour or --script";
  else if (o.newPainting.empty() != o.image.empty())
    r.error = "--new-painting NAME and --image FILE go together";
  else
    checkRenderOptions(o.render, r.error);
}

// --language NAME: a system language by its name (English, German, French, ...), any case.
bool parseLanguageOption(int argc, const char* const* argv, int& i, ParsedOptions& r) {
  // i is the caller's loop index; it has to end on the value, or the loop would read the language
  // name as the next option.
  if (i + 1 >= argc) {
    r.error = "--language needs a value";
    return false;
  }
  const char* text = argv[++i];
  engine::SystemLanguage lang;
  if (!parseSystemLanguage(text, &lang)) {
    r.error = std::string("--language: '") + text + "' is not a system language (such as English, German, French)";
    return false;
  }
  // Stores the engine's own spelling rather than the user's, so "GERMAN" and "german" give the
  // same string.
  r.options.language = engine::toString(lang);
  return true;
}

}  // namespace

// Tries the enum values from 0 up to the count, so it relies on them being numbered without gaps.
// *out is written only on a match.
bool parseSystemLanguage(std::string_view name, engine::SystemLanguage* out) {
  for (int i = 0; i < engine::kSystemLanguageCount; ++i) {
    const auto lang = static_cast<engine::SystemLanguage>(i);
    const std::string_view known = engine::toString(lang);
    // Equal lengths keep name[c] in range below and stop a prefix such as "Germ" from matching
    // German.
    if (known.size() != name.size()) continue;
    bool same = true;
    // The casts to unsigned char matter because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII input.
    for (std::size_t c = 0; c < known.size() && same; ++c)
      same = std::tolower(static_cast<unsigned char>(known[c])) == std::tolower(static_cast<unsigned char>(name[c]));
    if (same) {
      *out = lang;
      return true;
    }
  }
  return false;
}

std::string usage(const char* program) {
  std::string s = "usage: ";
  // argv[0] may be null when argc is 0, and appending a null pointer to a string is undefined.
  s += program ? program : "gallery";
  s += " [options]\n"
       "Runs the demo gallery headless: opens the loading scene, steps the world at a fixed frame rate\n"
       "and prints the start-up (phases, painting scenes, slot positions, fade and zoom).\n"
       "Exits 0 once the gallery is running, 1 when start-up fails, 2 for a bad command line.\n"
       "\n"
       "  --fps N          frames per second (default 60; 1 to 1000)\n"
       "  --seconds S      keep running S simulated seconds once the gallery runs (default 0)\n"
       "  --log            echo the engine log\n"
       "  --broken-demo    run the demo without \"Fallback_Main\" and one painting scene\n"
       "  --device D       the device the host simulates: headset (default), phone or cardboard\n"
       "  --tour           play the built-in tour and trace it (into a painting and back)\n"
       "  --script FILE    play a script of timed input events and trace it\n"
       "                   (a script that cannot be parsed: exit 2 with its line number)\n"
       "  --trace-every S  seconds between status lines of a tour or script trace (default 1; 0: none)\n"
       "  --content DIR    run the content folder DIR instead of the built-in demo\n"
       "  --check-content DIR  check the content folder DIR, list every error, exit 2 when it has any\n"
       "  --list-components  list the component types content may place, with their settings\n"
       "  --enter NAME     start inside the painting NAME: centred and entered once start-up is over\n"
       "  --new-painting NAME --image FILE  add a painting made from one image to the content folder\n"
       "                   (--content DIR, else the demo) with a default world and a starter recipe\n"
       "  --language L     the system language the device reports (English, German, French, ...)\n"
       "  --help           this text\n";
  s += renderUsage();
  return s;
}

// Starts at 1 to skip the program name. A repeated single-value option overwrites the earlier one,
// and --help does not stop the walk, so a bad argument after it still yields an error.
ParsedOptions parseOptions(int argc, const char* const* argv) {
  ParsedOptions r;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Reads the next argument as a number within lo and hi, both included. *out is already written
    // when the range test fails, so callers pass the scratch v and copy it on success: "--fps 0.5"
    // leaves v at 0.5 but options.fps at 60.
    auto value = [&](const char* name, double lo, double hi, double* out) {
      if (i + 1 >= argc) {
        r.error = std::string(name) + " needs a value";
        return false;
      }
      const char* text = argv[++i];
      if (!parseNumber(text, out) || *out < lo || *out > hi) {
        // The bounds are cut to whole numbers for the message, so a fractional bound would be
        // shown wrongly.
        r.error = std::string(name) + ": '" + text + "' is not a number from " + std::to_string(static_cast<int>(lo)) +
                  " to " + std::to_string(static_cast<int>(hi));
        return false;
      }
      return true;
    };
    double v = 0.0;
    if (a == "--help" || a == "-h") {
      r.options.help = true;
    } else if (a == "--fps") {
      if (!value("--fps", 1.0, 1000.0, &v)) return r;
      r.options.fps = static_cast<float>(v);
    } else if (a == "--seconds") {
      if (!value("--seconds", 0.0, 86400.0, &v)) return r;
      r.options.seconds = v;
      // Tells an explicit "--seconds 0" from the default 0; checkCombinations needs the
      // difference.
      r.options.secondsGiven = true;
    } else if (a == "--log") {
      r.options.log = true;
    } else if (a == "--broken-demo") {
      r.options.brokenDemo = true;
    } else if (a == "--device" || a == "--script") {
      if (i + 1 >= argc) {
        r.error = std::string(a) + " needs a value";
        return r;
      }
      const std::string_view v2 = argv[++i];
      if (a == "--device") {
        // Case-sensitive, and the same three names that parseDevice in script.cpp accepts; a new
        // device has to be added in both places.
        if (v2 != "headset" && v2 != "phone" && v2 != "cardboard") {
          r.error = "--device: '" + std::string(v2) + "' is not one of headset, phone, cardboard";
          return r;
        }
        r.options.device = std::string(v2);
      } else {
        r.options.script = std::string(v2);
      }
    } else if (a == "--content" || a == "--check-content") {
      if (i + 1 >= argc) {
        r.error = std::string(a) + " needs a folder";
        return r;
      }
      (a == "--content" ? r.options.content : r.options.checkContent) = argv[++i];
    } else if (a == "--enter" || a == "--new-painting" || a == "--image") {
      // An empty name is refused here because checkCombinations would take the empty string for an
      // option that was not given.
      if (i + 1 >= argc || !*argv[i + 1]) {
        r.error = std::string(a) + (a == "--image" ? " needs a file" : " needs a painting's name");
        return r;
      }
      (a == "--enter" ? r.options.enter : a == "--image" ? r.options.image : r.options.newPainting) = argv[++i];
    } else if (a == "--list-components") {
      r.options.listComponents = true;
    } else if (a == "--language") {
      if (!parseLanguageOption(argc, argv, i, r)) return r;
    } else if (a == "--tour") {
      r.options.tour = true;
    } else if (a == "--trace-every") {
      if (!value("--trace-every", 0.0, 3600.0, &v)) return r;
      r.options.traceEvery = v;
    } else if (const int k = parseRenderOption(argc, argv, i, r.options.render, r.error); k != 0) {
      // A positive result means the option and its value are consumed and i already stands on the
      // last of them. A negative one means r.error is set.
      if (k < 0) return r;
    } else {
      r.error = "unknown option '" + std::string(a) + "'";
      return r;
    }
  }
  // Runs after the whole walk, so the order of the options on the command line makes no difference
  // to which conflicts are found.
  checkCombinations(r);
  return r;
}

}  // namespace gallery_app
