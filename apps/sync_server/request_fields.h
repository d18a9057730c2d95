#pragma once
// Field decoding for the two ways a job arrives: the query of a GET and a urlencoded POST body.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lxsyncserver {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A GET query as the sync client writes it (JavaScript escape()): "%XX" is the code unit XX,
// "%uXXXX" a UTF-16 code unit, "+" stays "+". The result is UTF-8; a lone surrogate becomes U+FFFD.
std::string decodeEscaped(std::string_view text);

// application/x-www-form-urlencoded: "%XX" is the byte XX, "+" is a space.
std::string decodeForm(std::string_view text);

// Splits "a=1&b=2" and decodes names and values with `decode`.
Fields parseFields(std::string_view text, std::string (*decode)(std::string_view));

// First value of `name`, or nullptr.
const std::string* findField(const Fields& fields, std::string_view name);

}  // namespace lxsyncserver
