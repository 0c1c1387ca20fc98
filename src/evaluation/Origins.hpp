#pragma once

#include <kx/expr/Utilities.hpp>

namespace kx::core {

/// `derived` under one tag with all the origins of `source`, so that it is reported where `source` would have been.
inline Expression withOriginsOf(Expression const& source, Expression derived)
{
    if (auto const origins = origin_stack(source))
        return Tag(std::move(derived), *origins);
    return derived;
}

} // namespace kx::core
