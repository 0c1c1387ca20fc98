#pragma once

#include <kx/platform_export.hpp>

#include <stdexcept>
#include <typeinfo>

namespace vtf {

/// A variant was read as an alternative that it does not hold. `what()` names both.
class KX_PLATFORM_EXPORT BadGet : public std::logic_error {
public:
    BadGet(std::type_info const& requested, std::type_info const& held);
};

/// Ends a `switch` over node, type or variable kinds: raises `std::logic_error` with "invalid visit".
[[noreturn]] KX_PLATFORM_EXPORT void invalidVisit();

/// Ends a `switch` over operator, accumulation or element type ids: raises `std::logic_error` with "bad visit".
[[noreturn]] KX_PLATFORM_EXPORT void badVisit();

/// Several lambdas as one visitor.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace vtf
