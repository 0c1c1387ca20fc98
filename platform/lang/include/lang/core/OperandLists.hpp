#pragma once

#include <lang/core/Errors.hpp>
#include <vtf/SmallVector.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <utility>

namespace lang::core::tmpl {

/// An operand list. Short ones need no allocation of their own.
template <class T>
using Expressions = vtf::SmallVector<T, 3>;

/// A list of at least one element. Making it from none raises `InvalidExpressions1`.
template <class T>
class Expressions1 {
public:
    Expressions1(std::initializer_list<T> elements) : elements_(elements) { check(); }
    Expressions1(Expressions<T> const& elements) : elements_(elements) { check(); }
    Expressions1(Expressions<T>&& elements) : elements_(std::move(elements)) { check(); }

    T const* begin() const { return elements_.data(); }
    T const* end() const { return begin() + size(); }
    std::size_t size() const { return elements_.size(); }
    T const& front() const { return elements_.front(); }

    Expressions<T>&& release() && { return std::move(elements_); }

    friend bool operator==(Expressions1 const&, Expressions1 const&) = default;

private:
    void check() const
    {
        if (elements_.empty())
            throw InvalidExpressions1();
    }

    Expressions<T> elements_;
};

/// The base of every node that has operands. `Storage` is a `std::array` or an `Expressions`.
template <class Storage>
class WithOperands {
public:
    using Operand = typename Storage::value_type;

    std::span<Operand const> operands() const { return {operands_.data(), operands_.size()}; }

    /// Raises `InvalidExpressionsN` unless `replacements` are as many as the operands.
    void replaceOperands(Expressions<Operand>&& replacements)
    {
        if (replacements.size() != operands_.size())
            throw InvalidExpressionsN(operands_.size(), replacements.size());
        std::move(replacements.begin(), replacements.end(), operands_.begin());
    }

protected:
    explicit WithOperands(Storage&& operands) : operands_(std::move(operands)) {}

private:
    Storage operands_;
};

template <class E, std::size_t Count>
using FixedOperands = WithOperands<std::array<E, Count>>;

template <class E>
using ListedOperands = WithOperands<Expressions<E>>;

template <class E>
class OneOperand : public FixedOperands<E, 1> {
public:
    E const& operand() const { return this->operands()[0]; }

protected:
    explicit OneOperand(E operand) : FixedOperands<E, 1>({std::move(operand)}) {}
};

} // namespace lang::core::tmpl
