// Errors as values. An Error is an immutable chain node: its full text and, when it wraps another
// error, a link to it. Copies share the node, so a fixed error value (a sentinel) keeps its identity
// however often it is copied or wrapped, and Is() finds it at any depth of wrapping.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

class Error {
  public:
    // A new error with exactly this text.
    explicit Error(std::string text);

    // An error whose text is `text` and which wraps `inner` (the text usually contains inner's text).
    static Error Wrapping(const Error& inner, std::string text);

    [[nodiscard]] const std::string& Text() const noexcept { return node_->text; }
    // The wrapped error, or nullptr.
    [[nodiscard]] const Error* Unwrap() const noexcept { return node_->inner.get(); }

    // Identity: two Errors are the same error value when they share the node.
    [[nodiscard]] bool SameAs(const Error& other) const noexcept { return node_ == other.node_; }

  private:
    struct Node {
        std::string text;
        std::shared_ptr<const Error> inner;
    };
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

// True when `err` or any error it wraps, at any depth, is the error value `target`.
[[nodiscard]] bool Is(const Error& err, const Error& target) noexcept;

// A new error from a format, as "config: campo %s inválido".
template <typename... A>
[[nodiscard]] Error Errorf(fmt::format_string<A...> f, A&&... args) {
    return Error(fmt::format(f, std::forward<A>(args)...));
}

// The common "prefix: %w" wrapping: the formatted prefix followed by the inner error's text.
template <typename... A>
[[nodiscard]] Error Wrap(const Error& inner, fmt::format_string<A...> prefix, A&&... args) {
    return Error::Wrapping(inner, fmt::format(prefix, std::forward<A>(args)...) + inner.Text());
}

// What a call that can fail gives: its value or the Error. The type itself is [[nodiscard]], so a result
// dropped anywhere (a function, a virtual, a lambda) is a warning, which the build makes an error.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    // A plain expected (from a library template, a test helper) converts as it would to itself.
    Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
    Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

// Shorthand for returning an error from a function that gives Result<T>.
[[nodiscard]] inline std::unexpected<Error> Fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}

template <typename... A>
[[nodiscard]] std::unexpected<Error> Failf(fmt::format_string<A...> f, A&&... args) {
    return Fail(Errorf(f, std::forward<A>(args)...));
}

}  // namespace vorn

template <>
struct fmt::formatter<vorn::Error> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const vorn::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.Text(), ctx);
    }
};
