// A compact std::expected for toolchains whose standard library lacks it (clang 14 with
// libstdc++ 12, used for the libFuzzer builds). Include base/result.h, not this file.
//
// It implements the commonly used part of the C++23 interface: constructors from values,
// std::unexpected and std::unexpect, has_value/operator bool, value/error/operator*/->,
// value_or, and_then/transform/or_else/transform_error, emplace and the comparisons. Assignment
// between a value and an error gives the basic exception guarantee only. The types live in
// base::internal::fallback and are made std's names only when the library has none, so the
// compilers that have std::expected can still test this one.
//
// Thread-compatibility as for the standard type.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <version>

namespace base::internal::fallback {

// Wraps an error so that expected can tell it from a value even when T and E are the same type. It
// owns its E, and the constructors and assignments of expected copy or move that E out.
template <class E>
class unexpected {
 public:
  constexpr unexpected(const unexpected&) = default;
  constexpr unexpected(unexpected&&) = default;
  // The constraints keep this forwarding constructor from taking over two other calls: copying a
  // non-const unexpected, for which Err&& would match better than const unexpected&, and the
  // in_place_t form below.
  template <class Err = E>
    requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected> &&
             !std::is_same_v<std::remove_cvref_t<Err>, std::in_place_t> &&
             std::is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  template <class... Args>
  constexpr explicit unexpected(std::in_place_t, Args&&... args)
      : error_(std::forward<Args>(args)...) {}

  constexpr unexpected& operator=(const unexpected&) = default;
  constexpr unexpected& operator=(unexpected&&) = default;

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr const E&& error() const&& noexcept { return std::move(error_); }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // The error types may differ as long as they compare, so unexpected<int> can be tested against
  // unexpected<long>.
  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E error_;
};

// The constructors do not let E be deduced from a plain argument, so this guide does it. It takes
// E by value, so a string literal gives unexpected<const char*>, not an array type.
template <class E>
unexpected(E) -> unexpected<E>;

// Declared ahead so that the void specialisation can be defined first; the primary template
// derives from it and needs it complete.
template <class E>
class bad_expected_access;

// Common base of the exceptions for all error types: a handler for bad_expected_access<void>
// catches a failed value() without knowing E.
template <>
class bad_expected_access<void> : public std::exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};

// Thrown by value() in the error state. It carries its own copy of the error, or the moved error
// when value() was called on an rvalue, so it outlives the expected that threw it.
template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// Tag that selects construction of the error in place. The explicit default constructor stops a
// bare {} from turning into the tag.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class expected;

// Matches only the plain type: a const or reference-qualified expected gives false, so callers
// strip those qualifiers first.
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
// Keeps the value constructor and value assignment away from unexpected arguments, which must
// become errors even if T could be built from them.
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;

// Holds either a T or an E in one union, with has_ telling which is alive. Every member that reads
// or destroys the union depends on has_ matching the live member, so a change of state goes
// through Reset, which replaces the object and the flag together.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  // Value-initialises T, so expected<int, E>() holds 0 and not an indeterminate number.
  constexpr expected()
    requires std::is_default_constructible_v<T>
      : value_(), has_(true) {}
  // No union member is alive when the body starts, so the chosen one is built with construct_at;
  // assigning to it would use an object that does not exist. If that construction throws,
  // ~expected does not run, so nothing is destroyed that was never built.
  constexpr expected(const expected& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : has_(o.has_) {
    if (has_) std::construct_at(std::addressof(value_), o.value_);
    else std::construct_at(std::addressof(error_), o.error_);
  }
  // The source keeps its state: it still holds a value or an error, now moved from, and its
  // destructor still destroys it.
  constexpr expected(expected&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                            std::is_nothrow_move_constructible_v<E>)
      : has_(o.has_) {
    if (has_) std::construct_at(std::addressof(value_), std::move(o.value_));
    else std::construct_at(std::addressof(error_), std::move(o.error_));
  }
  // Converts from an expected with other types, such as expected<int, E> to expected<long, E>.
  // Both T and E must be constructible, since the state is known only at run time, and the
  // conversion is implicit only if both parts convert implicitly.
  template <class U, class G>
    requires(!std::is_same_v<expected<U, G>, expected> && std::is_constructible_v<T, const U&> &&
             std::is_constructible_v<E, const G&>)
  constexpr explicit(!std::is_convertible_v<const U&, T> || !std::is_convertible_v<const G&, E>)
      expected(const expected<U, G>& o)
      : has_(o.has_value()) {
    if (has_) std::construct_at(std::addressof(value_), *o);
    else std::construct_at(std::addressof(error_), o.error());
  }
  // As above, but moves the live part out of the source, which stays in its state.
  template <class U, class G>
    requires(!std::is_same_v<expected<U, G>, expected> && std::is_constructible_v<T, U> &&
             std::is_constructible_v<E, G>)
  constexpr explicit(!std::is_convertible_v<U, T> || !std::is_convertible_v<G, E>)
      expected(expected<U, G>&& o)
      : has_(o.has_value()) {
    if (has_) std::construct_at(std::addressof(value_), std::move(*o));
    else std::construct_at(std::addressof(error_), std::move(o).error());
  }
  // Lets a function with an expected result simply return a value. The default U = T allows a
  // braced initialiser, from which U could not be deduced. The exclusions leave tags, other copies
  // of this type and errors to their own constructors.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) expected(U&& v)
      : value_(std::forward<U>(v)), has_(true) {}
  // Makes "return unexpected(...)" work: the wrapped error is copied into error_, converting from
  // G to E where needed.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr explicit(!std::is_convertible_v<const G&, E>) expected(const unexpected<G>& u)
      : error_(u.error()), has_(false) {}
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr explicit(!std::is_convertible_v<G, E>) expected(unexpected<G>&& u)
      : error_(std::move(u).error()), has_(false) {}
  // Builds the value directly from the arguments, without a temporary T: (std::in_place, 3, 'a')
  // gives a std::string value "aaa".
  template <class... Args>
  constexpr explicit expected(std::in_place_t, Args&&... args)
      : value_(std::forward<Args>(args)...), has_(true) {}
  template <class U, class... Args>
  constexpr explicit expected(std::in_place_t, std::initializer_list<U> il, Args&&... args)
      : value_(il, std::forward<Args>(args)...), has_(true) {}
  // The error counterpart of in_place: (unexpect, 3, 'x') with a std::string error gives "xxx". It
  // is also how the monadic operations pass an error on, since it works when T and E are the same
  // type.
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(std::forward<Args>(args)...), has_(false) {}

  // Union members are not destroyed automatically, so the live one is destroyed here. Because this
  // destructor is user-provided, the type is not trivially destructible even for trivial T and E.
  constexpr ~expected() { Destroy(); }

  // With equal states the live object is assigned to, which lets it keep resources such as string
  // capacity. With different states there is no object of the needed type to assign to, so Reset
  // destroys one and constructs the other.
  constexpr expected& operator=(const expected& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
  {
    if (this == &o) return *this;
    if (has_ && o.has_) value_ = o.value_;
    else if (!has_ && !o.has_) error_ = o.error_;
    else if (o.has_) Reset(std::in_place, o.value_);
    else Reset(unexpect, o.error_);
    return *this;
  }
  // The noexcept condition names both assignment and construction because either may run,
  // depending on the two states. The source keeps its state, with a moved-from content.
  constexpr expected& operator=(expected&& o) noexcept(std::is_nothrow_move_assignable_v<T> &&
                                                       std::is_nothrow_move_constructible_v<T> &&
                                                       std::is_nothrow_move_assignable_v<E> &&
                                                       std::is_nothrow_move_constructible_v<E>) {
    if (this == &o) return *this;
    if (has_ && o.has_) value_ = std::move(o.value_);
    else if (!has_ && !o.has_) error_ = std::move(o.error_);
    else if (o.has_) Reset(std::in_place, std::move(o.value_));
    else Reset(unexpect, std::move(o.error_));
    return *this;
  }
  // Requires construction as well as assignment: an existing value is assigned to, but from the
  // error state a new T has to be constructed.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U> &&
             std::is_assignable_v<T&, U>)
  constexpr expected& operator=(U&& v) {
    if (has_) value_ = std::forward<U>(v);
    else Reset(std::in_place, std::forward<U>(v));
    return *this;
  }
  // Leaves the object in the error state whatever it held before: an existing error is assigned
  // over, a value is destroyed first.
  template <class G>
  constexpr expected& operator=(const unexpected<G>& u) {
    if (!has_) error_ = u.error();
    else Reset(unexpect, u.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& u) {
    if (!has_) error_ = std::move(u).error();
    else Reset(unexpect, std::move(u).error());
    return *this;
  }

  // Replaces the content by destruction and construction even when a value is already held, so T
  // need not be assignable. The arguments must not refer to the current content, which is
  // destroyed before they are used.
  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    Reset(std::in_place, std::forward<Args>(args)...);
    return value_;
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }

  // The arrow and star operators do not check the state; the caller must know that a value is
  // held. Reading value_ while error_ is alive is undefined behaviour, so use value() where the
  // state is uncertain.
  constexpr const T* operator->() const noexcept { return std::addressof(value_); }
  constexpr T* operator->() noexcept { return std::addressof(value_); }
  constexpr const T& operator*() const& noexcept { return value_; }
  constexpr T& operator*() & noexcept { return value_; }
  constexpr const T&& operator*() const&& noexcept { return std::move(value_); }
  constexpr T&& operator*() && noexcept { return std::move(value_); }

  // The checked access. The exception gets a copy of the error, so this expected is unchanged
  // after the throw.
  constexpr const T& value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  constexpr T& value() & {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  // On an rvalue the error is moved into the exception; the object stays in the error state with a
  // moved-from error. This form also lets a move-only T be taken out.
  constexpr T&& value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
    return std::move(value_);
  }
  // Unchecked in the same way as operator*: valid only when has_value() is false.
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  // The fallback argument is evaluated by the caller even if a value is held. The result is
  // returned by value, so it never refers to v or to this object.
  template <class U>
  constexpr T value_or(U&& v) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(v));
  }
  template <class U>
  constexpr T value_or(U&& v) && {
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(v));
  }

  // These overloads only choose how the object is passed on: lvalues as they are, so the callable
  // sees a reference to the content, and rvalues moved, so it can take the content. A const rvalue
  // binds to the const& form.
  template <class F> constexpr auto and_then(F&& f) & { return AndThen(*this, std::forward<F>(f)); }
  template <class F> constexpr auto and_then(F&& f) const& { return AndThen(*this, std::forward<F>(f)); }
  template <class F> constexpr auto and_then(F&& f) && { return AndThen(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) & { return Transform(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) const& { return Transform(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) && { return Transform(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) & { return OrElse(*this, std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) const& { return OrElse(*this, std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) && { return OrElse(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) & { return TransformError(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) const& { return TransformError(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) && { return TransformError(std::move(*this), std::forward<F>(f)); }

  // Void value types are excluded because *y would then yield nothing to compare.
  template <class T2, class E2>
    requires(!std::is_void_v<T2>)
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    // With the states known to be equal, the next line reads the same member on both sides.
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  // Compares with a bare value; an error equals no value. Excluding expected types leaves those to
  // the overload above, and for unexpected the more specialised overload below is chosen.
  template <class T2>
    requires(!is_expected<T2>)
  friend constexpr bool operator==(const expected& x, const T2& v) {
    return x.has_value() && *x == v;
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && x.error() == e.error();
  }

 private:
  // Ends the lifetime of the live member but leaves has_ as it was, so the caller must construct a
  // new member next or be the destructor.
  constexpr void Destroy() {
    if (has_) std::destroy_at(std::addressof(value_));
    else std::destroy_at(std::addressof(error_));
  }
  // Both members share the same storage, so the old object has to be destroyed before the new one
  // is built there. The tag picks the target state; the starting state may be either, as emplace
  // on a held value shows.
  template <class... Args>
  constexpr void Reset(std::in_place_t, Args&&... args) {
    Destroy();
    std::construct_at(std::addressof(value_), std::forward<Args>(args)...);
    has_ = true;
  }
  template <class... Args>
  constexpr void Reset(unexpect_t, Args&&... args) {
    Destroy();
    std::construct_at(std::addressof(error_), std::forward<Args>(args)...);
    has_ = false;
  }

  // The monadic operations, written once for every value category of *this.
  template <class Self, class F>
  static constexpr auto AndThen(Self&& self, F&& f) {
    using U = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    // Gives a clear message when f returns a plain value; transform is the operation for that.
    static_assert(is_expected<U>, "and_then must return a std::expected");
    // Only one path runs: f is called with the value and its result returned as it is, or f is
    // skipped and the error is moved or copied into a U. The error type of U may differ but must
    // be constructible from E.
    if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    return U(unexpect, std::forward<Self>(self).error());
  }
  // Wraps the result of f in a new expected with the same error type; with an error, f is not
  // called. A held 4 and a callable that turns it into text give expected<std::string, E> holding
  // "4".
  template <class Self, class F>
  static constexpr auto Transform(Self&& self, F&& f) {
    using U = std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    if (!self.has_value()) return expected<U, E>(unexpect, std::forward<Self>(self).error());
    // A void result cannot be passed to a constructor, so f is called for its effect and success
    // is returned separately.
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f), *std::forward<Self>(self));
      return expected<U, E>();
    } else {
      // The in_place tag makes the result the value whatever its type; an expected returned by f
      // is nested here, where and_then would return it directly.
      return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
    }
  }
  // The mirror of AndThen: a value passes through and f is called with the error, so f can recover
  // by returning a value or give another error. The value type of G must be constructible from T.
  template <class Self, class F>
  static constexpr auto OrElse(Self&& self, F&& f) {
    using G = std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    static_assert(is_expected<G>, "or_else must return a std::expected");
    if (self.has_value()) return G(std::in_place, *std::forward<Self>(self));
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  // Keeps the value and replaces only the error: with the error "odd" and a callable returning its
  // size, the result is an expected<T, std::size_t> with error 3.
  template <class Self, class F>
  static constexpr auto TransformError(Self&& self, F&& f) {
    using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    if (self.has_value()) return expected<T, G>(std::in_place, *std::forward<Self>(self));
    return expected<T, G>(unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  // An anonymous union, so that storage is shared and neither member is constructed or destroyed
  // unless the code above does it.
  union {
    T value_;
    E error_;
  };
  // True while value_ is alive, false while error_ is. It must be changed together with the live
  // member, since the destructor trusts it.
  bool has_;
};

// Success without a value, or an E. Only the error ever occupies storage, so has_ == true means
// that no object is alive and there is nothing to destroy.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  constexpr expected() noexcept : has_(true) {}
  // Copying a success sets only the flag; error_ is constructed just when the source has one.
  constexpr expected(const expected& o) : has_(o.has_) {
    if (!has_) std::construct_at(std::addressof(error_), o.error_);
  }
  constexpr expected(expected&& o) noexcept(std::is_nothrow_move_constructible_v<E>) : has_(o.has_) {
    if (!has_) std::construct_at(std::addressof(error_), std::move(o.error_));
  }
  template <class G>
    requires std::is_constructible_v<E, const G&>
  constexpr explicit(!std::is_convertible_v<const G&, E>) expected(const unexpected<G>& u)
      : error_(u.error()), has_(false) {}
  template <class G>
    requires std::is_constructible_v<E, G>
  constexpr explicit(!std::is_convertible_v<G, E>) expected(unexpected<G>&& u)
      : error_(std::move(u).error()), has_(false) {}
  constexpr explicit expected(std::in_place_t) noexcept : has_(true) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(std::forward<Args>(args)...), has_(false) {}

  // Destroying error_ in the success state would run a destructor on an object that was never
  // built.
  constexpr ~expected() {
    if (!has_) std::destroy_at(std::addressof(error_));
  }

  // The order of the tests matters: once both-errors is ruled out, a successful source needs just
  // emplace, which does nothing if this is already a success. What remains is success to error,
  // the state SetError requires.
  constexpr expected& operator=(const expected& o) {
    if (this == &o) return *this;
    if (!has_ && !o.has_) error_ = o.error_;
    else if (o.has_) emplace();
    else SetError(o.error_);
    return *this;
  }
  constexpr expected& operator=(expected&& o) noexcept(std::is_nothrow_move_assignable_v<E> &&
                                                       std::is_nothrow_move_constructible_v<E>) {
    if (this == &o) return *this;
    if (!has_ && !o.has_) error_ = std::move(o.error_);
    else if (o.has_) emplace();
    else SetError(std::move(o.error_));
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& u) {
    if (!has_) error_ = u.error();
    else SetError(u.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& u) {
    if (!has_) error_ = std::move(u).error();
    else SetError(std::move(u).error());
    return *this;
  }

  // Turns an error into success by destroying the error; on a success it has no effect, so it may
  // be called repeatedly.
  constexpr void emplace() noexcept {
    if (!has_) {
      std::destroy_at(std::addressof(error_));
      has_ = true;
    }
  }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  // Yields nothing and checks nothing; it lets generic code write *x for void as for other value
  // types.
  constexpr void operator*() const noexcept {}
  // Returns nothing; its use is the check, which throws the error if there is one.
  constexpr void value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
  }
  constexpr void value() && {
    if (!has_) throw bad_expected_access<E>(std::move(error_));
  }
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <class F> constexpr auto and_then(F&& f) & { return AndThen(*this, std::forward<F>(f)); }
  template <class F> constexpr auto and_then(F&& f) const& { return AndThen(*this, std::forward<F>(f)); }
  template <class F> constexpr auto and_then(F&& f) && { return AndThen(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) & { return Transform(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) const& { return Transform(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform(F&& f) && { return Transform(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) & { return OrElse(*this, std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) const& { return OrElse(*this, std::forward<F>(f)); }
  template <class F> constexpr auto or_else(F&& f) && { return OrElse(std::move(*this), std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) & { return TransformError(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) const& { return TransformError(*this, std::forward<F>(f)); }
  template <class F> constexpr auto transform_error(F&& f) && { return TransformError(std::move(*this), std::forward<F>(f)); }

  // Accepts only another void expected, possibly with a different error type.
  template <class T2, class E2>
    requires std::is_void_v<T2>
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    // Two successes are equal without further comparison, and the short circuit keeps error() from
    // being read when no error exists.
    return x.has_value() || x.error() == y.error();
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && x.error() == e.error();
  }

 private:
  // Precondition: the object is in the success state. Nothing is destroyed here, so calling it
  // over a live error would skip that error's destructor. The flag changes after construction, so
  // if the constructor throws the object is still a valid success.
  template <class G>
  constexpr void SetError(G&& g) {
    std::construct_at(std::addressof(error_), std::forward<G>(g));
    has_ = false;
  }

  // As in the primary template, except that f is called without arguments because there is no
  // value to pass.
  template <class Self, class F>
  static constexpr auto AndThen(Self&& self, F&& f) {
    using U = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(is_expected<U>, "and_then must return a std::expected");
    if (self.has_value()) return std::invoke(std::forward<F>(f));
    return U(unexpect, std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto Transform(Self&& self, F&& f) {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    if (!self.has_value()) return expected<U, E>(unexpect, std::forward<Self>(self).error());
    // Again a void result needs its own branch: a step without a result after another gives
    // expected<void, E>.
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return expected<U, E>();
    } else {
      return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f)));
    }
  }
  // On success f is skipped and G() is returned, which is a success because a default-constructed
  // expected holds a value.
  template <class Self, class F>
  static constexpr auto OrElse(Self&& self, F&& f) {
    using G = std::remove_cvref_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    static_assert(is_expected<G>, "or_else must return a std::expected");
    if (self.has_value()) return G();
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  // Success is passed on as expected<void, G>; an error goes through f, whose result becomes the
  // new error.
  template <class Self, class F>
  static constexpr auto TransformError(Self&& self, F&& f) {
    using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    if (self.has_value()) return expected<void, G>();
    return expected<void, G>(unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  // A union even with one member, since a plain E member would be constructed and destroyed in the
  // success state too.
  union {
    E error_;
  };
  bool has_;
};

}  // namespace base::internal::fallback

#if !defined(__cpp_lib_expected)
namespace std {
using base::internal::fallback::bad_expected_access;
using base::internal::fallback::expected;
using base::internal::fallback::unexpect;
using base::internal::fallback::unexpect_t;
using base::internal::fallback::unexpected;
}  // namespace std
#endif
