#pragma once

#include <lang/core/Errors.hpp>
#include <vtf/SmallVector.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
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

/// The operand list of a node: its length is fixed once built, so it keeps two elements in place and a longer list in
/// one allocation of exactly its length, with a 32-bit count. That makes it 20 bytes where an `Expressions` takes 48,
/// and a node is built, typed and freed by the million.
template <class E>
class OperandArray {
public:
    OperandArray(Expressions<E>&& elements) : size_(checkedSize(elements.size()))
    {
        std::uninitialized_move(elements.begin(), elements.end(), allocate());
    }
    OperandArray(OperandArray const& other) : size_(other.size_)
    {
        std::uninitialized_copy(other.begin(), other.end(), allocate());
    }
    OperandArray(OperandArray&& other) noexcept : size_(other.size_)
    {
        if (isInline()) {
            std::uninitialized_move(other.begin(), other.begin() + size_, inlineElements());
            other.release();
        } else {
            heap_ = other.heap_;
            other.size_ = 0;
        }
    }
    OperandArray& operator=(OperandArray const&) = delete;
    ~OperandArray() { release(); }

    std::span<E const> elements() const { return {begin(), size_}; }
    E* begin() { return isInline() ? inlineElements() : heap_; }
    E const* begin() const { return const_cast<OperandArray&>(*this).begin(); }
    E const* end() const { return begin() + size_; }

private:
    static constexpr std::size_t inlineCount = 2;

    static std::uint32_t checkedSize(std::size_t size)
    {
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("a node has more than 2^32 - 1 operands");
        return static_cast<std::uint32_t>(size);
    }

    bool isInline() const { return size_ <= inlineCount; }
    E* inlineElements() { return std::launder(reinterpret_cast<E*>(inline_)); }

    E* allocate()
    {
        if (isInline())
            return inlineElements();
        heap_ = static_cast<E*>(::operator new(size_ * sizeof(E)));
        return heap_;
    }

    /// Leaves an empty list.
    void release() noexcept
    {
        E* const first = begin();
        std::destroy(first, first + size_);
        if (!isInline())
            ::operator delete(first);
        size_ = 0;
    }

    union {
        alignas(E) std::byte inline_[inlineCount * sizeof(E)];
        E* heap_;
    };
    std::uint32_t size_;
};

/// The base of every node with a list of operands of any length. The list is a base, not a member, so that the node's
/// own fields fill the list's tail padding.
template <class E>
class ListedOperands : private OperandArray<E> {
public:
    using Operand = E;

    std::span<E const> operands() const { return this->elements(); }

    /// Raises `InvalidExpressionsN` unless `replacements` are as many as the operands.
    void replaceOperands(Expressions<E>&& replacements)
    {
        if (replacements.size() != operands().size())
            throw InvalidExpressionsN(operands().size(), replacements.size());
        std::move(replacements.begin(), replacements.end(), this->begin());
    }

protected:
    explicit ListedOperands(Expressions<E>&& operands) : OperandArray<E>(std::move(operands)) {}
};

template <class E>
class OneOperand : public FixedOperands<E, 1> {
public:
    E const& operand() const { return this->operands()[0]; }

protected:
    explicit OneOperand(E operand) : FixedOperands<E, 1>({std::move(operand)}) {}
};

} // namespace lang::core::tmpl
