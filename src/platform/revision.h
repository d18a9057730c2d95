#pragma once
// Revision numbers of rendering data (meshes, textures, materials), so that a drawing backend can
// tell what changed since it last looked and upload only that.
//
// Every revision comes from one process-wide counter, so a number is never seen twice: an object
// made at an address where another one lived (or a copy of an object) never carries a revision a
// backend has already cached for that address.

#include <cstdint>

namespace engine {

class Revision {
 public:
  Revision() : value_(next()) {}
  // A copy is a new object: it starts with a revision of its own.
  Revision(const Revision&) : value_(next()) {}
  Revision& operator=(const Revision&) {
    value_ = next();
    return *this;
  }

  std::uint64_t value() const { return value_; }
  void bump() { value_ = next(); }

 private:
  static std::uint64_t next();
  std::uint64_t value_;
};

}  // namespace engine
