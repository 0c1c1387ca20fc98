#pragma once

#include "common/NodeMemo.hpp"

#include <kx/core/ExpressionType.hpp>

#include <optional>

namespace kx::core {

/// Types for one application of a pass, with the answers, errors and hook calls of the caller's `ExpressionType`.
///
/// A rewrite types many nodes that are gone when it returns. The shared cache would keep them alive for good, and take
/// its lock twice for each. So only nodes that need a hook go there, and the rest are remembered here.
///
/// A scalar type, which most are, is also stamped on the node itself, where the next pass finds it without a lookup.
class TypeMemo {
public:
    explicit TypeMemo(ExpressionType const& et) : et_(et), stamp_(et.shared_->generation << elementBits) {}

    Type operator()(Expression const& e)
    {
        std::uint64_t const element = e.scratch().load(std::memory_order_relaxed) ^ stamp_;
        return element >> elementBits == 0 ? ScalarType(static_cast<type::Id>(element)) : infer(e);
    }

    /// Whether this oracle has given `e` a scalar type before. Then typing any node below `e` again asks no hook and
    /// raises nothing, so a pass may leave such a sub-tree untyped without changing what it asks or raises.
    bool isStamped(Expression const& e) const
    {
        return (e.scratch().load(std::memory_order_relaxed) ^ stamp_) >> elementBits == 0;
    }

    bool isScalar(Expression const& e) { return (*this)(e).isScalar(); }
    /// Raises `lang::core::TypeError` for a tuple.
    type::Id element(Expression const& e) { return ground_type((*this)(e)); }
    /// Raises `vtf::BadGet` unless `e` is an array.
    ArraySize arraySize(Expression const& e) { return (*this)(e).get<ArrayType>().size(); }
    /// A scalar under `ToArray`; anything else as it is.
    Expression asArray(Expression const& e) { return isScalar(e) ? ToArray(e) : e; }

    /// Whether `e` is known here as a scalar of `element`, without typing it.
    bool isKnownScalar(Expression const& e, type::Id element) const
    {
        return (e.scratch().load(std::memory_order_relaxed) ^ stamp_) == static_cast<std::uint64_t>(element);
    }
    /// Records the type of `e`, a node just built that nothing else holds yet, whose builder knows what typing it would
    /// give, and that typing would not raise.
    void know(Expression const& e, Type const& type)
    {
        if (type.isScalar())
            knowScalar(e, ground_type(type));
        else
            keep(e, type);
    }
    void knowScalar(Expression const& e, type::Id element)
    {
        e.scratch().store(stamp_ | static_cast<std::uint64_t>(element), std::memory_order_relaxed);
    }

    ExpressionType const& shared() const { return et_; }
    /// Types `e` through the shared cache, for a tree that outlives the pass, and remembers the answer here too.
    Type adopt(Expression const& e) { return keep(e, et_(e)); }

private:
    /// A stamp is the generation of the shared cache, followed by an element type in this many bits.
    static constexpr unsigned elementBits = 2;

    Type infer(Expression const& e);
    Type inferChain(Expression const& e);
    /// The type of `e` if this oracle has it without typing anything.
    std::optional<Type> known(Expression const& e) const;
    Type keep(Expression const& e, Type type);

    ExpressionType const& et_;
    std::uint64_t stamp_;
    NodeMemo<Type> memo_;
};

} // namespace kx::core
