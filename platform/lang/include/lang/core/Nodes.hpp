#pragma once

#include <lang/core/OperandLists.hpp>
#include <lang/core/Operators.hpp>
#include <lang/core/Type.hpp>

#include <tuple>

/// The operations of the language as tree nodes over an expression type `E`.
///
/// A constructor builds exactly the node it is given and does not type it. `attributes()`, where a node has it, lists
/// all that is not an operand, for hashing and comparison. Dimensions and indices count from 0.
namespace lang::core::tmpl {

template <class E>
class Op : public ListedOperands<E> {
public:
    /// Raises `InvalidExpressions1` for no operands, and `InvalidOpArity` for another wrong number.
    Op(op::Id id, Expressions<E> const& operands) : Op(id, Expressions<E>(operands)) {}
    Op(op::Id id, Expressions<E>&& operands) : ListedOperands<E>(std::move(operands)), id_(id)
    {
        if (this->operands().empty())
            throw InvalidExpressions1();
        op::check_arity(id, this->operands().size());
    }

    op::Id id() const { return id_; }
    auto attributes() const { return std::tie(id_); }

private:
    op::Id id_;
};

/// What `Accum` and `Extrema` share.
template <class E, class Id, Id LastId>
class Reduction : public OneOperand<E> {
public:
    Reduction(Id id, std::size_t dim, E operand) : OneOperand<E>(std::move(operand)), id_(id), dim_(dim)
    {
        if (id > LastId)
            vtf::badVisit();
    }

    Id id() const { return id_; }
    std::size_t dim() const { return dim_; }
    auto attributes() const { return std::tie(id_, dim_); }

private:
    Id id_;
    std::size_t dim_;
};

/// Reduces an array along one dimension, whose extent becomes 1.
template <class E>
class Accum : public Reduction<E, accum::Id, accum::Id::Max> {
public:
    using Accum::Reduction::Reduction;
};

/// The position of the minimum or maximum along one dimension.
template <class E>
class Extrema : public Reduction<E, extrema::Id, extrema::Id::Max> {
public:
    using Extrema::Reduction::Reduction;
};

/// What `Conditional` and `ArrayConditional` share.
template <class E>
class Choice : public FixedOperands<E, 3> {
public:
    Choice(E condition, E whenTrue, E whenFalse)
        : FixedOperands<E, 3>({std::move(condition), std::move(whenTrue), std::move(whenFalse)})
    {
    }

    E const& condition() const { return this->operands()[0]; }
    E const& whenTrue() const { return this->operands()[1]; }
    E const& whenFalse() const { return this->operands()[2]; }
};

/// A scalar condition chooses one whole branch; the other is not evaluated.
template <class E>
class Conditional : public Choice<E> {
public:
    using Choice<E>::Choice;
};

/// An array of conditions chooses element by element.
template <class E>
class ArrayConditional : public Choice<E> {
public:
    using Choice<E>::Choice;
};

/// The elements at the linear indices in `index`, in the size of `index`.
template <class E>
class BlockIndex : public FixedOperands<E, 2> {
public:
    BlockIndex(E array, E index) : FixedOperands<E, 2>({std::move(array), std::move(index)}) {}

    E const& array() const { return this->operands()[0]; }
    E const& index() const { return this->operands()[1]; }
};

/// What `ArrayIndex` and `ScalarIndex` share. The operands are the array, then the indices.
template <class E>
class Subscripted : public ListedOperands<E> {
public:
    Subscripted(E array, Expressions<E> indices) : ListedOperands<E>(prepend(std::move(array), std::move(indices))) {}

    E const& array() const { return this->operands()[0]; }
    std::span<E const> indices() const { return this->operands().subspan(1); }

private:
    static Expressions<E> prepend(E first, Expressions<E> rest)
    {
        rest.insert(rest.begin(), std::move(first));
        return rest;
    }
};

/// The grid of elements that one array of subscripts per dimension spans.
template <class E>
class ArrayIndex : public Subscripted<E> {
public:
    using Subscripted<E>::Subscripted;
};

/// The one element at scalar subscripts.
template <class E>
class ScalarIndex : public Subscripted<E> {
public:
    using Subscripted<E>::Subscripted;
};

/// One element of a tuple.
template <class E>
class Extract : public OneOperand<E> {
public:
    Extract(E tuple, std::size_t index) : OneOperand<E>(std::move(tuple)), index_(index) {}

    std::size_t index() const { return index_; }
    auto attributes() const { return std::tie(index_); }

private:
    std::size_t index_;
};

/// Arrays joined along a dimension, which may lie beyond their rank.
template <class E>
class Concatenate : public ListedOperands<E> {
public:
    Concatenate(Expressions1<E> operands, std::size_t dim) : ListedOperands<E>(std::move(operands).release()), dim_(dim)
    {
    }

    std::size_t dim() const { return dim_; }
    auto attributes() const { return std::tie(dim_); }

private:
    std::size_t dim_;
};

/// The tuple of its operands.
template <class E>
class Join : public ListedOperands<E> {
public:
    explicit Join(Expressions1<E> elements) : ListedOperands<E>(std::move(elements).release()) {}
    // Without this, `Join({Join(...)})` would copy the inner tuple instead of nesting it.
    Join(std::initializer_list<E> elements) : Join(Expressions1<E>(elements)) {}
};

/// A call whose operands are the arguments.
template <class E, class Callee>
class Call : public ListedOperands<E> {
public:
    Call(Callee callee, Expressions<E> arguments) : ListedOperands<E>(std::move(arguments)), callee_(std::move(callee))
    {
    }

    Callee const& callee() const { return callee_; }
    auto attributes() const { return std::tie(callee_); }

private:
    Callee callee_;
};

/// The same elements, in the same column-major order, in another size.
template <class E>
class Reshape : public OneOperand<E> {
public:
    Reshape(E operand, ArraySize size) : OneOperand<E>(std::move(operand)), size_(std::move(size)) {}

    ArraySize const& size() const { return size_; }
    auto attributes() const { return std::tie(size_); }

private:
    ArraySize size_;
};

/// An array repeated along each dimension.
template <class E>
class Repmat : public OneOperand<E> {
public:
    Repmat(E operand, ArraySize factors) : OneOperand<E>(std::move(operand)), factors_(std::move(factors)) {}

    ArraySize const& factors() const { return factors_; }
    auto attributes() const { return std::tie(factors_); }

private:
    ArraySize factors_;
};

/// The same shape with another element type.
template <class E>
class Conversion : public OneOperand<E> {
public:
    Conversion(E operand, type::Id target) : OneOperand<E>(std::move(operand)), target_(checked(target)) {}

    type::Id target() const { return target_; }
    auto attributes() const { return std::tie(target_); }

private:
    type::Id target_;
};

/// A scalar as a 1x1 array; an array unchanged.
template <class E>
class ToArray : public OneOperand<E> {
public:
    explicit ToArray(E operand) : OneOperand<E>(std::move(operand)) {}
};

} // namespace lang::core::tmpl
