#pragma once
// A copy of the demo content folder in a temporary directory, for tests that change content the
// way an author would: edit a file, add a painting folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/demo_content.h"
#include "platform/image_codec.h"
#include "toolkit/temp_dir.h"

namespace content_test {

class ContentCopy {
 public:
  ContentCopy() { std::filesystem::copy(demo::demoContentFolder(), path(), std::filesystem::copy_options::recursive); }
  std::filesystem::path path() const { return dir_.path() / "content"; }
  // A place beside the content folder, outside it.
  std::filesystem::path outside() const { return dir_.path(); }

  std::string read(const std::string& file) const {
    std::ifstream in(path() / file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& file, const std::string& text) const {
    std::filesystem::create_directories((path() / file).parent_path());
    std::ofstream(path() / file, std::ios::binary) << text;
  }
  // Replaces the first `from` in `file`; a `from` that is not there is a mistake of the test.
  void replace(const std::string& file, const std::string& from, const std::string& to) const {
    std::string text = read(file);
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("'" + from + "' is not in " + file);
    write(file, text.replace(at, from.size(), to));
  }
  void writePng(const std::string& file, int width, int height) const {
    engine::Image img;
    img.width = width;
    img.height = height;
    img.rgba.assign(static_cast<std::size_t>(width) * height * 4, 128);
    const auto png = *engine::encodePng(img);
    std::filesystem::create_directories((path() / file).parent_path());
    std::ofstream(path() / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  // Adds a painting the way the README tells an author to: copy a painting folder, change its
  // image and painting.json, and add its name to gallery.json after `after`.
  void addPainting(const std::string& name, const std::string& copyOf, const std::string& after,
                   const std::string& size, const std::string& frame) const {
    std::filesystem::copy(path() / "paintings" / copyOf, path() / "paintings" / name,
                          std::filesystem::copy_options::recursive);
    writePng("paintings/" + name + "/painting.png", 14, 11);
    std::string json = read("paintings/" + name + "/painting.json");
    const auto s = json.find("\"size\": [");
    const auto e = json.find(']', s);
    json.replace(s, e - s + 1, "\"size\": " + size);
    const auto f = json.find("\"frame\": ");
    const auto fe = json.find(',', f);
    json.replace(f, fe - f, "\"frame\": " + frame);
    write("paintings/" + name + "/painting.json", json);
    replace("gallery.json", "\"" + after + "\"", "\"" + after + "\", \"" + name + "\"");
  }

 private:
  toolkit_test::TempDir dir_;
};

}  // namespace content_test
