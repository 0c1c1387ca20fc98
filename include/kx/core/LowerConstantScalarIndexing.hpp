#pragma once

#include <kx/core/ExpressionType.hpp>

#include <functional>

namespace kx::core {

/// `ScalarIndex(path, {index})`: the element of a value, left as a selection.
KX_ANALYZE_EXPORT Expression make_scalar_index(ValuePath const& path, std::size_t index);
KX_ANALYZE_EXPORT Expression make_subsystem_scalar_index(SubsystemValuePath const& path, std::size_t index);

/// Replaces a `ScalarIndex` with constant indices by an expression for that one element: element k of `A + B` becomes
/// the sum of two elements, and an element of a matrix product a sum of products. No array is built on the way.
///
/// An index is constant if it evaluates to an unsigned scalar without any model value. A selection stays where an index
/// is not constant or out of range, and around nodes that cannot be taken apart, such as calls. Taking apart an
/// `ArrayIndex` without indices raises `vtf::Positive<std::size_t>::NonPositiveValueFound`.
///
/// An element of a reduction or of a matrix product over an extent of 0 is the identity in the node's own element
/// type, which the element has, not in its operand's.
///
/// Threads may share one object if all its hooks allow it.
class KX_ANALYZE_EXPORT LowerConstantScalarIndexing {
public:
    using ValuePathIndexer = std::function<Expression(ValuePath const&, std::size_t)>;
    using SubsystemValuePathIndexer = std::function<Expression(SubsystemValuePath const&, std::size_t)>;

    LowerConstantScalarIndexing();

    Expression operator()(Expression e) const;

    ExpressionType const& expressionType() const { return et_; }
    void expressionType(ExpressionType et) { swap(et_, et); }

    /// The most terms into which an element of an accumulation or a matrix product is spelled out. The default is 64.
    std::size_t reductionExpansionLimit() const { return reductionExpansionLimit_; }
    void reductionExpansionLimit(std::size_t limit) { reductionExpansionLimit_ = limit; }

    /// Gives the element of a model value at a linear index; the answer is not lowered again. An answer may be reused
    /// within one application: the hook is asked once for each distinct path and index. The default is
    /// `make_scalar_index`.
    ValuePathIndexer const& valuePathIndexer() const { return valuePathIndexer_; }
    void valuePathIndexer(ValuePathIndexer const& f) { valuePathIndexer_ = f; }

    /// The same for subsystem values. The default is `make_subsystem_scalar_index`.
    SubsystemValuePathIndexer const& subsystemValuePathIndexer() const { return subsystemValuePathIndexer_; }
    void subsystemValuePathIndexer(SubsystemValuePathIndexer const& f) { subsystemValuePathIndexer_ = f; }

private:
    ExpressionType et_;
    std::size_t reductionExpansionLimit_ = 64;
    ValuePathIndexer valuePathIndexer_;
    SubsystemValuePathIndexer subsystemValuePathIndexer_;
};

} // namespace kx::core
