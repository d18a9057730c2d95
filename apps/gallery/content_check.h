#pragma once
// The app's content options: --content DIR runs another content folder, --check-content DIR only
// validates one.

#include <cstdio>
#include <filesystem>

#include "demo/demo_content.h"

namespace gallery_app {

// Prints every error of `content`, one "file:line:column: JSON path: what was expected" a line,
// the files named as paths from the current folder.
void printContentErrors(const demo::DemoContent& content, std::FILE* out);

// Validates `folder`: prints its errors to `err` and returns 2, or prints a summary to `out` and
// returns 0.
int checkContentFolder(const std::filesystem::path& folder, std::FILE* out, std::FILE* err);

// Whether the row of `content` has a painting `name`; otherwise says so on `err`, with the names.
bool checkPaintingName(const demo::DemoContent& content, const std::string& name, std::FILE* err);

// --new-painting NAME --image FILE: makes paintings/NAME in the content folder `folder` from one
// image (painting.png, painting.json with its size from the image's proportions and no world of its
// own, so it gets the content's default world, and a starter recipe.json for meshgen), adds NAME to
// the row in gallery.json and checks the folder. Returns 0, or 2 with the reason on `err` (nothing
// is left half made).
int newPainting(const std::string& name, const std::string& image, const std::filesystem::path& folder, std::FILE* out,
                std::FILE* err);

// Lists every component type content may place, with its settings' kinds and defaults.
void listComponentTypes(std::FILE* out);

}  // namespace gallery_app
