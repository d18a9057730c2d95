#pragma once
// Byte images of plain structs in the interop layout: fields in declaration order, nested structs
// inline, each field at an offset aligned to its natural alignment, numbers little-endian as
// stored, bool as a 4-byte integer 0 or 1, the whole size rounded up to the largest alignment.
// Padding bytes are written as 0 and ignored when reading.
//
// Fields are found by aggregate reflection (the largest brace-initialiser count the type accepts,
// then a structured binding of that many members), so a supported type is a class whose public
// members are numbers, bools, enums or supported types, with no array members and no more than
// 24 members, and which can be initialised from one value per member (an aggregate, or a class
// with a constructor taking every member, such as Vec3 or Color).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace LxHelpers::StructBytes {

static_assert(std::endian::native == std::endian::little,
              "byte images are written as stored: little-endian hosts only");

// Thrown by fromBytes when the span is shorter than the image; the message gives both lengths.
class StructBytesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Stands in for a value of whatever type a member needs, so an initialiser can be tried without
// knowing the member types. It converts straight to a nested struct, which therefore counts as one
// initialiser and not as its separate members.
struct AnyValue {
  template <class U>
  constexpr operator U() const noexcept;  // only used in unevaluated initialisers
};

template <class T, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyValue{})...}; };
}

// Counts down from N and stops at the first count that compiles. Going upwards would not do, since
// an aggregate also accepts fewer values than it has members: one with three members accepts 1, 2
// and 3, and only the search from above gives 3.
template <class T, std::size_t N>
constexpr std::size_t largestInitialiserCount() {
  if constexpr (N == 0) {
    return 0;
  } else if constexpr (initialisableWith<T>(std::make_index_sequence<N>{})) {
    return N;
  } else {
    return largestInitialiserCount<T, N - 1>();
  }
}

// Types copied as a single number. Anything else is treated as a struct to descend into, so a
// pointer member ends at the static_assert in alignmentOf.
template <class T>
inline constexpr bool isLeaf = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// The limit of 24 matches the longest branch of forEachField; raising it needs further branches
// there. const is stripped so that toBytes, which walks a const struct, gets the same count.
template <class T>
inline constexpr std::size_t fieldCount = largestInitialiserCount<std::remove_cv_t<T>, 24>();

template <class F, class... Field>
void applyToEach(F& f, Field&... field) {
  (f(field), ...);
}

// A structured binding needs one name per member, so each member count has its own line.
#define LX_STRUCT_BYTES_FIELDS(count, ...) \
  if constexpr (n == count) {              \
    auto& [__VA_ARGS__] = value;           \
    applyToEach(f, __VA_ARGS__);           \
  }

// Calls f on every member of value, in declaration order.
template <class T, class F>
void forEachField(T& value, F&& f) {
  constexpr std::size_t n = fieldCount<T>;
  static_assert(n > 0, "struct has no fields that can be reflected");
  LX_STRUCT_BYTES_FIELDS(1, f0)
  LX_STRUCT_BYTES_FIELDS(2, f0, f1)
  LX_STRUCT_BYTES_FIELDS(3, f0, f1, f2)
  LX_STRUCT_BYTES_FIELDS(4, f0, f1, f2, f3)
  LX_STRUCT_BYTES_FIELDS(5, f0, f1, f2, f3, f4)
  LX_STRUCT_BYTES_FIELDS(6, f0, f1, f2, f3, f4, f5)
  LX_STRUCT_BYTES_FIELDS(7, f0, f1, f2, f3, f4, f5, f6)
  LX_STRUCT_BYTES_FIELDS(8, f0, f1, f2, f3, f4, f5, f6, f7)
  LX_STRUCT_BYTES_FIELDS(9, f0, f1, f2, f3, f4, f5, f6, f7, f8)
  LX_STRUCT_BYTES_FIELDS(10, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9)
  LX_STRUCT_BYTES_FIELDS(11, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10)
  LX_STRUCT_BYTES_FIELDS(12, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11)
  LX_STRUCT_BYTES_FIELDS(13, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12)
  LX_STRUCT_BYTES_FIELDS(14, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13)
  LX_STRUCT_BYTES_FIELDS(15, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14)
  LX_STRUCT_BYTES_FIELDS(16, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15)
  LX_STRUCT_BYTES_FIELDS(17, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16)
  LX_STRUCT_BYTES_FIELDS(18, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17)
  LX_STRUCT_BYTES_FIELDS(19, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18)
  LX_STRUCT_BYTES_FIELDS(20, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19)
  LX_STRUCT_BYTES_FIELDS(21, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                         f20)
  LX_STRUCT_BYTES_FIELDS(22, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                         f20, f21)
  LX_STRUCT_BYTES_FIELDS(23, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                         f20, f21, f22)
  LX_STRUCT_BYTES_FIELDS(24, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                         f20, f21, f22, f23)
}

#undef LX_STRUCT_BYTES_FIELDS

// Rounds v up to a multiple of a, which must not be 0: alignUp(5, 4) is 8 / 4 * 4 = 8, and
// alignUp(8, 4) stays 8.
constexpr std::size_t alignUp(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

template <class T>
constexpr std::size_t leafSize() {
  if constexpr (std::is_same_v<T, bool>) {
    return 4;
  } else {
    return sizeof(T);
  }
}

// A leaf aligns to its size in the image, so a bool aligns to 4; a struct takes the largest
// alignment among its fields, found recursively.
template <class T>
std::size_t alignmentOf() {
  if constexpr (isLeaf<T>) {
    return leafSize<T>();
  } else {
    static_assert(std::is_class_v<T> && std::is_trivially_copyable_v<T>, "only plain structs have a byte image");
    std::size_t a = 1;
    // Exists only to give forEachField something to bind to; the field types are used, never the
    // values.
    T probe{};
    forEachField(probe, [&](auto& field) { a = std::max(a, alignmentOf<std::remove_cvref_t<decltype(field)>>()); });
    return a;
  }
}

// For a bool, a double and a uint8_t: the bool ends at 4, the double is moved to 8 and ends at 16,
// the last byte ends at 17, and rounding to alignment 8 gives 24. The result can differ from
// sizeof: a bool and a uint8_t take 8 bytes here.
template <class T>
std::size_t sizeOf() {
  if constexpr (isLeaf<T>) {
    return leafSize<T>();
  } else {
    std::size_t offset = 0;
    T probe{};
    forEachField(probe, [&](auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      offset = alignUp(offset, alignmentOf<F>()) + sizeOf<F>();
    });
    return alignUp(offset, alignmentOf<T>());
  }
}

// Calls op(leaf, offset) for every number in value, nested ones included. base is where value
// starts in the whole image; the caller has already aligned it for this type, so aligning the
// offsets relative to it also aligns them in the image.
template <class T, class Op>
void walk(T& value, std::size_t base, Op& op) {
  using V = std::remove_cv_t<T>;
  if constexpr (isLeaf<V>) {
    op(value, base);
  } else {
    std::size_t offset = 0;
    forEachField(value, [&](auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      // These steps must match those in sizeOf, which sets the buffer length; a change to one
      // alone would shift fields or run past the end.
      offset = alignUp(offset, alignmentOf<F>());
      walk(field, base + offset, op);
      // The size of a nested struct includes its tail padding: after a double and an int32_t the
      // next field starts at 16, not 12.
      offset += sizeOf<F>();
    });
  }
}

}  // namespace detail

// Length of T's byte image.
template <class T>
std::size_t interopSize() {
  return detail::sizeOf<std::remove_cv_t<T>>();
}

template <class T>
std::vector<std::uint8_t> toBytes(const T& value) {
  // The zero fill is what makes the padding 0, since the walk writes only the fields.
  std::vector<std::uint8_t> out(interopSize<T>(), 0);
  auto write = [&](const auto& leaf, std::size_t at) {
    using L = std::remove_cvref_t<decltype(leaf)>;
    if constexpr (std::is_same_v<L, bool>) {
      // Widened first, so that all four bytes are defined.
      std::int32_t v = leaf ? 1 : 0;
      std::memcpy(out.data() + at, &v, 4);
    } else {
      std::memcpy(out.data() + at, &leaf, sizeof(L));
    }
  };
  detail::walk(value, 0, write);
  return out;
}

// T cannot be deduced and must be named by the caller. Bytes beyond the image are ignored.
template <class T>
T fromBytes(std::span<const std::uint8_t> bytes) {
  const std::size_t need = interopSize<T>();
  if (bytes.size() < need)
    throw StructBytesError("FromBytes: " + std::to_string(bytes.size()) + " bytes given, " + std::to_string(need) +
                           " needed");
  T value{};
  auto read = [&](auto& leaf, std::size_t at) {
    using L = std::remove_cvref_t<decltype(leaf)>;
    if constexpr (std::is_same_v<L, bool>) {
      // Any non-zero integer reads as true, so a stored 2 is written back as 1.
      std::int32_t v;
      std::memcpy(&v, bytes.data() + at, 4);
      leaf = v != 0;
    } else {
      // memcpy lets the span start at any address. An enum takes the stored number without a check
      // that it names an enumerator.
      std::memcpy(&leaf, bytes.data() + at, sizeof(L));
    }
  };
  detail::walk(value, 0, read);
  return value;
}

}  // namespace LxHelpers::StructBytes
