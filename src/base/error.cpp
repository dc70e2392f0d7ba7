/*
 * Builds error chains and searches them by node identity, not by text.
 */
#include "base/error.hpp"

namespace vorn {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::Wrapping(const Error& inner, std::string text) {
    // The copy of inner shares its node, so SameAs still matches it through the chain.
    return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(inner)}));
}

bool Is(const Error& err, const Error& target) noexcept {
    for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
        if (e->SameAs(target)) return true;
    }
    return false;
}

}  // namespace vorn
