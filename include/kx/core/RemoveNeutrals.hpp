#pragma once

#include <kx/core/ExpressionType.hpp>

namespace kx::core {

/// Drops the identity from plus, times, and, or, max and min, a zero from either side of a minus, and a divisor of one.
///
/// A neutral operand is a scalar constant or a `UniformArray` of the node's own element type, and not under a tag.
/// Every node keeps its type: what survives is converted and repeated where it would otherwise be narrower or a scalar.
///
/// Threads may share one object if its `ExpressionType` allows it.
class KX_ANALYZE_EXPORT RemoveNeutrals {
public:
    class ExpressionTypeNotSet;

    /// `et` is not copied, and must outlive every application.
    void expressionType(ExpressionType const& et) { et_ = &et; }
    void expressionType(ExpressionType&&) = delete;

    /// Raises `ExpressionTypeNotSet` before `expressionType` has been called.
    Expression operator()(Expression const& e) const;

private:
    ExpressionType const* et_ = nullptr;
};

class KX_ANALYZE_EXPORT RemoveNeutrals::ExpressionTypeNotSet : public Error<ExpressionTypeNotSet> {
public:
    ExpressionTypeNotSet()
        : Error("ExpressionTypeNotSet", "expressionType to be set before the pass is applied", "none")
    {
    }
};

} // namespace kx::core
