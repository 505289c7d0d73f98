// tpmutil: packing typed values into TPM 2.0 wire form (big-endian fields) and back.
//
// `Pack` writes values one after another; `UnpackBuf` fills targets from a Reader. Both walk a
// value's shape with these rules:
//   fixed-width integer, bool, enum        its bytes, big-endian (bool: one byte 0 or 1)
//   std::array / std::vector of those      the elements in order, no length (a vector decodes
//                                          into its current length: size it first)
//   SelfMarshaler (U16Bytes, ...)          whatever its TPMMarshal / TPMUnmarshal do (a type
//                                          with TPMMarshal alone packs but does not unpack)
//   record (has `static auto Fields(auto& self)` returning std::tie of its members)
//                                          its fields in declaration order
//   pointer                                the value pointed to; null is refused
//   std::vector<Handle>                    a 16-bit count then the handles (decoding only)
// Types with no fixed size are refused when the code is compiled.
//
// Thread-safe: pure functions of their arguments.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/bytes.h"
#include "base/demangle.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tpm/tpmutil/reader.h"

namespace tpm::tpmutil {

// The byte sink of the packer.
using Writer = base::Bytes;

// A 32-bit TPM handle.
enum class Handle : std::uint32_t {};
inline std::uint32_t HandleValue(Handle h) { return static_cast<std::uint32_t>(h); }

// A 16-bit structure tag (TPM_ST).
enum class Tag : std::uint16_t {};

// A value that writes its own wire form.
template <class T>
concept Marshaler = requires(const T& c, Writer& w) {
  { c.TPMMarshal(w) } -> std::same_as<base::Error>;
};

// A value that writes and reads its own wire form.
template <class T>
concept SelfMarshaler = Marshaler<T> && requires(T& m, Reader& r) {
  { m.TPMUnmarshal(r) } -> std::same_as<base::Error>;
};

// A byte string written as its bytes alone; decoding fills its current length.
using RawBytes = base::Bytes;

// A byte string written as a 16-bit big-endian length and then the bytes (TPM2B).
class U16Bytes : public base::Bytes {
 public:
  using base::Bytes::Bytes;
  U16Bytes() = default;
  U16Bytes(base::ByteView b) : base::Bytes(b.begin(), b.end()) {}  // NOLINT: implicit on purpose
  U16Bytes(base::Bytes b) : base::Bytes(std::move(b)) {}            // NOLINT: implicit on purpose

  // Appends the length and the bytes. Fails when there are more than 65,535 bytes.
  base::Error TPMMarshal(Writer& w) const;
  // Replaces the contents with a length-prefixed string read from `r`.
  base::Error TPMUnmarshal(Reader& r);
};

namespace internal {

template <class T>
struct IsStdArray : std::false_type {};
template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

template <class T>
struct IsStdVector : std::false_type {};
template <class E, class A>
struct IsStdVector<std::vector<E, A>> : std::true_type {};

template <class T>
concept Record = requires(T& t) { T::Fields(t); };

template <class T>
concept Scalar = std::is_integral_v<T> || std::is_enum_v<T>;

template <class T>
concept FixedSequence = (IsStdArray<T>::value || IsStdVector<T>::value) &&
                        Scalar<typename T::value_type> &&
                        !std::is_same_v<T, std::vector<Handle>>;

template <class T>
inline constexpr bool kAlwaysFalse = false;

// Reads a list of handles: a 16-bit count, then that many 32-bit handles.
base::Error UnmarshalHandleList(Reader& r, std::vector<Handle>& out);

}  // namespace internal

// The name of T as messages show it ("uint16", "*tpm::Foo", ...).
template <class T>
std::string TypeName() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_pointer_v<U>) {
    return "*" + TypeName<std::remove_pointer_t<U>>();
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<U>) {
    return std::string(std::is_signed_v<U> ? "int" : "uint") + std::to_string(8 * sizeof(U));
  } else if constexpr (std::is_same_v<U, std::vector<Handle>>) {
    return "[]Handle";
  } else {
    return base::Demangle(typeid(U).name());
  }
}

namespace internal {

template <class T>
void WriteScalar(Writer& w, T v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.push_back(v ? 1 : 0);
  } else if constexpr (std::is_enum_v<T>) {
    WriteScalar(w, static_cast<std::underlying_type_t<T>>(v));
  } else {
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(v);
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8) {
      w.push_back(static_cast<std::uint8_t>(u >> shift));
    }
  }
}

template <class T>
base::Error ReadScalar(Reader& r, T& v) {
  if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> raw{};
    if (base::Error err = ReadScalar(r, raw)) return err;
    v = static_cast<T>(raw);
    return {};
  } else {
    auto bytes = r.Take(sizeof(T));
    if (!bytes) return bytes.error();
    if constexpr (std::is_same_v<T, bool>) {
      v = (*bytes)[0] != 0;
    } else {
      std::make_unsigned_t<T> u = 0;
      for (std::uint8_t b : *bytes) u = static_cast<decltype(u)>((u << 8) | b);
      v = static_cast<T>(u);
    }
    return {};
  }
}

template <class T>
base::Error PackValue(Writer& w, const T& v);

template <class Tuple>
base::Error PackFields(Writer& w, const Tuple& fields) {
  base::Error err;
  std::apply([&](const auto&... f) { (void)((err = PackValue(w, f), !err) && ...); }, fields);
  return err;
}

template <class T>
base::Error PackValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::vector<Handle>>) {
    return base::Error("TPMMarhsal on []Handle is not supported yet");
  } else if constexpr (Marshaler<T>) {
    return v.TPMMarshal(w);
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if (v == nullptr) {
      if constexpr (Marshaler<P>) {
        return base::Errorf("cannot call TPMMarshal on a nil pointer of type %s", TypeName<T>());
      } else {
        return base::Errorf("cannot pack nil %s", TypeName<T>());
      }
    }
    return PackValue(w, *v);
  } else if constexpr (Record<T>) {
    return PackFields(w, T::Fields(v));
  } else if constexpr (Scalar<T>) {
    WriteScalar(w, v);
    return {};
  } else if constexpr (FixedSequence<T>) {
    for (const auto& e : v) WriteScalar(w, e);
    return {};
  } else {
    static_assert(kAlwaysFalse<T>, "type has no fixed-size TPM wire form");
  }
}

template <class T>
base::Error UnpackValue(Reader& r, T& v);

template <class Tuple>
base::Error UnpackFields(Reader& r, Tuple fields) {
  base::Error err;
  std::apply([&](auto&... f) { (void)((err = UnpackValue(r, f), !err) && ...); }, fields);
  return err;
}

template <class T>
base::Error UnpackValue(Reader& r, T& v) {
  static_assert(!std::is_const_v<T>, "cannot unpack into a constant");
  if constexpr (std::is_same_v<T, std::vector<Handle>>) {
    return UnmarshalHandleList(r, v);
  } else if constexpr (SelfMarshaler<T>) {
    return v.TPMUnmarshal(r);
  } else if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_pointer_t<T>;
    if (v == nullptr) {
      if constexpr (SelfMarshaler<P>) {
        return base::Error("cannot call TPMUnmarshal on a nil pointer");
      } else {
        return base::Errorf("cannot unpack nil %s", TypeName<T>());
      }
    }
    return UnpackValue(r, *v);
  } else if constexpr (Record<T>) {
    return UnpackFields(r, T::Fields(v));
  } else if constexpr (Scalar<T>) {
    return ReadScalar(r, v);
  } else if constexpr (FixedSequence<T>) {
    for (auto& e : v) {
      if (base::Error err = ReadScalar(r, e)) return err;
    }
    return {};
  } else {
    static_assert(kAlwaysFalse<T>, "type has no fixed-size TPM wire form");
  }
}

template <class T>
base::Error UnpackTarget(Reader& r, const T& target) {
  if constexpr (!std::is_pointer_v<T>) {
    return base::Errorf("non-pointer value %q passed to UnpackBuf", TypeName<T>());
  } else {
    if (target == nullptr) return base::Error("nil pointer passed to UnpackBuf");
    return UnpackValue(r, *target);
  }
}

}  // namespace internal

// Encodes the values one after another. On the first error returns that error and no bytes.
template <class... Ts>
base::Result<base::Bytes> Pack(const Ts&... values) {
  Writer w;
  base::Error err;
  (void)((err = internal::PackValue(w, values), !err) && ...);
  if (err) return base::Fail(err);
  return w;
}

// Decodes one value into each target (a pointer) in order, stopping at the first error; values
// filled before it stay filled. Bytes after the last target are left unread.
template <class... Ts>
base::Error UnpackBuf(Reader& r, const Ts&... targets) {
  base::Error err;
  (void)((err = internal::UnpackTarget(r, targets), !err) && ...);
  return err;
}

}  // namespace tpm::tpmutil
