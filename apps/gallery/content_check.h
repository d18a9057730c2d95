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

// Lists every component type content may place, with its settings' kinds and defaults.
void listComponentTypes(std::FILE* out);

}  // namespace gallery_app
