#pragma once

#include <kx/core/ExpressionType.hpp>

#include <memory>

namespace kx::core {

/// Clears away what the derivative rules leave behind, and keeps type and value. Four stages run once each:
/// 1. nested reshapes merge, and those of uniform arrays or to the same size go;
/// 2. nested repetitions merge, and those of uniform arrays or by a factor of one go;
/// 3. a product with a zero, or an `and` with a false, becomes the zero of its type, **even if another factor is
///    infinite or NaN**, and +0.0 even for a factor of -0.0;
/// 4. `RemoveNeutrals`.
///
/// The `ExpressionType` must outlive this object. Threads may share one if the `ExpressionType` allows it.
class KX_ANALYZE_EXPORT DerSimplify {
public:
    explicit DerSimplify(ExpressionType const& et);
    explicit DerSimplify(ExpressionType&&) = delete;
    DerSimplify(DerSimplify const&) = delete;
    DerSimplify& operator=(DerSimplify const&) = delete;
    ~DerSimplify();

    Expression operator()(Expression const& e) const;

private:
    class Impl;
    std::unique_ptr<Impl const> impl_;
};

} // namespace kx::core
