#pragma once
// Whole-file access for the engine layer: test for a file, read it whole, and replace it whole.
// Writes are atomic: the bytes go to a temporary file in the same folder, which is flushed to disk
// and then renamed over the target, so readers see either the old or the new content, never a part.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

// True when `path` names an existing regular file.
bool fileExists(const std::string& path);

// Reads the whole file. Returns nothing (and sets `error` when given) when the file cannot be
// opened or read, or is larger than `maxBytes`.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* error = nullptr,
                                                  std::size_t maxBytes = std::size_t(1) << 31);

// Replaces the content of `path` with `bytes` atomically. Returns false (and sets `error` when
// given) when anything fails; the target is then left as it was and no temporary file remains.
bool writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace engine
