#pragma once

#include <kx/core/Var.hpp>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace kx::core {

/// The derivatives of one expression, by variable. A variable without an entry has the derivative zero.
///
/// Entries are real and in *folded form*: a scalar when expression and variable are both scalars, else an array with
/// the extents of the expression (a single 1 for a scalar) followed by those of the variable. A tuple has the `Join` of
/// its elements' derivatives.
///
/// It is used as an unordered map from `Var` to `Expression`, with the members of one, and it is one. A Jacobian holds
/// one for each row, most of a few entries, so the entries lie side by side in one block, and only a map of more
/// than a few entries keeps an index of their hashes. So unlike in a map of nodes, inserting an entry may move the
/// others, and erasing one moves the last into its place: an insertion invalidates every iterator and reference, and
/// an erasure those to the erased and to the last entry. Iteration is in the order of insertion, until an erasure.
class DerivativeMap {
public:
    using key_type = Var;
    using mapped_type = Expression;
    using value_type = std::pair<Var const, Expression>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using hasher = boost::hash<Var>;
    using key_equal = std::equal_to<Var>;
    using reference = value_type&;
    using const_reference = value_type const&;
    using iterator = value_type*;
    using const_iterator = value_type const*;

    DerivativeMap() = default;
    DerivativeMap(std::initializer_list<value_type> entries) { insert(entries); }
    template <class InputIterator>
    DerivativeMap(InputIterator first, InputIterator last)
    {
        insert(first, last);
    }
    /// From and to a map of nodes, so that a hook may answer with one and a caller may keep the entries in one.
    template <class Hash, class Equal, class Allocator>
    DerivativeMap(boost::unordered_map<Var, Expression, Hash, Equal, Allocator> const& map)
        : DerivativeMap(map.begin(), map.end())
    {
    }
    template <class Hash, class Equal, class Allocator>
    operator boost::unordered_map<Var, Expression, Hash, Equal, Allocator>() const
    {
        return {begin(), end()};
    }
    DerivativeMap(DerivativeMap const& other)
    {
        reserve(other.size());
        for (value_type const& entry : other)
            append(entry.first, entry.second);
    }
    DerivativeMap(DerivativeMap&& other) noexcept
        : entries_(std::exchange(other.entries_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)), slots_(std::exchange(other.slots_, nullptr))
    {
    }
    DerivativeMap& operator=(DerivativeMap other) noexcept
    {
        swap(other);
        return *this;
    }
    ~DerivativeMap() { release(); }

    iterator begin() { return entries_; }
    iterator end() { return entries_ + size_; }
    const_iterator begin() const { return entries_; }
    const_iterator end() const { return entries_ + size_; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    bool empty() const { return size_ == 0; }
    size_type size() const { return size_; }
    static constexpr size_type max_size() { return std::numeric_limits<std::uint32_t>::max() / 2; }

    /// Room for `count` entries without moving them again.
    void reserve(size_type count)
    {
        if (count > capacity_)
            regrow(count);
    }

    void clear() noexcept { release(); }

    void swap(DerivativeMap& other) noexcept
    {
        std::swap(entries_, other.entries_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(slots_, other.slots_);
    }
    friend void swap(DerivativeMap& a, DerivativeMap& b) noexcept { a.swap(b); }

    iterator find(Var const& key) { return entries_ + position(key); }
    const_iterator find(Var const& key) const { return entries_ + position(key); }
    bool contains(Var const& key) const { return position(key) != size_; }
    size_type count(Var const& key) const { return contains(key) ? 1 : 0; }

    /// Raises `std::out_of_range` without an entry for `key`.
    Expression& at(Var const& key) { return const_cast<Expression&>(std::as_const(*this).at(key)); }
    Expression const& at(Var const& key) const
    {
        std::size_t const found = position(key);
        if (found == size_)
            throw std::out_of_range("Unable to find key in unordered_map.");
        return entries_[found].second;
    }
    Expression& operator[](Var const& key) { return try_emplace(key).first->second; }

    template <class... Arguments>
    std::pair<iterator, bool> try_emplace(Var const& key, Arguments&&... arguments)
    {
        if (std::size_t const found = position(key); found != size_)
            return {entries_ + found, false};
        return {append(key, Expression(std::forward<Arguments>(arguments)...)), true};
    }
    template <class Mapped>
    std::pair<iterator, bool> insert_or_assign(Var const& key, Mapped&& mapped)
    {
        auto const [entry, inserted] = try_emplace(key, std::forward<Mapped>(mapped));
        if (!inserted)
            entry->second = std::forward<Mapped>(mapped);
        return {entry, inserted};
    }
    template <class... Arguments>
    std::pair<iterator, bool> emplace(Arguments&&... arguments)
    {
        value_type entry(std::forward<Arguments>(arguments)...);
        return try_emplace(entry.first, std::move(entry.second));
    }
    std::pair<iterator, bool> insert(value_type const& entry) { return try_emplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert(value_type&& entry) { return try_emplace(entry.first, std::move(entry.second)); }
    template <class InputIterator>
    void insert(InputIterator first, InputIterator last)
    {
        for (; first != last; ++first)
            emplace(*first);
    }
    void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }

    /// The entry after the erased one, which is the one that was last.
    iterator erase(const_iterator entry)
    {
        auto const index = static_cast<std::size_t>(entry - entries_);
        removeAt(index);
        return entries_ + index;
    }
    iterator erase(const_iterator first, const_iterator last)
    {
        auto const from = static_cast<std::size_t>(first - entries_);
        for (auto count = last - first; count > 0; --count)
            removeAt(from + static_cast<std::size_t>(count) - 1);
        return entries_ + from;
    }
    size_type erase(Var const& key)
    {
        std::size_t const found = position(key);
        if (found == size_)
            return 0;
        removeAt(found);
        return 1;
    }

    /// The same keys, with equal derivatives.
    friend bool operator==(DerivativeMap const& a, DerivativeMap const& b)
    {
        return a.size() == b.size() && std::ranges::all_of(a, [&](value_type const& entry) {
                   auto const found = b.find(entry.first);
                   return found != b.end() && found->second == entry.second;
               });
    }

private:
    /// Up to this many entries a search compares keys, which compare their hashes first.
    static constexpr std::size_t unindexed = 8;
    /// An index slot holds an entry's position plus one, 0 when it is free.
    using Slot = std::uint32_t;

    static std::size_t hashOf(Var const& key) { return hash_value(key) * 0x9e3779b97f4a7c15U; }

    std::size_t slotCount() const { return std::bit_ceil(std::size_t{capacity_}) * 2; }
    std::size_t slotOf(std::size_t hash) const { return hash >> (64 - std::countr_zero(slotCount())); }

    /// The index of `key`'s entry, or `size()`.
    std::size_t position(Var const& key) const
    {
        if (!slots_) {
            for (std::size_t i = 0; i < size_; ++i) {
                if (entries_[i].first == key)
                    return i;
            }
            return size_;
        }
        std::size_t const mask = slotCount() - 1;
        for (std::size_t slot = slotOf(hashOf(key));; slot = (slot + 1) & mask) {
            if (slots_[slot] == 0)
                return size_;
            if (entries_[slots_[slot] - 1].first == key)
                return slots_[slot] - 1;
        }
    }

    iterator append(Var const& key, Expression mapped)
    {
        if (size_ == capacity_)
            regrow(std::max<std::size_t>(2 * std::size_t{capacity_}, 1));
        iterator const entry = std::construct_at(entries_ + size_, key, std::move(mapped));
        ++size_;
        if (slots_)
            index(size_ - 1);
        return entry;
    }

    void index(std::size_t position)
    {
        std::size_t const mask = slotCount() - 1;
        std::size_t slot = slotOf(hashOf(entries_[position].first));
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask;
        slots_[slot] = static_cast<Slot>(position + 1);
    }

    /// Frees the slot of the entry at `position`, moving later slots of its run back so that searches still find them.
    void unindex(std::size_t position)
    {
        std::size_t const mask = slotCount() - 1;
        std::size_t slot = slotOf(hashOf(entries_[position].first));
        while (slots_[slot] != position + 1)
            slot = (slot + 1) & mask;
        for (std::size_t next = (slot + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
            std::size_t const home = slotOf(hashOf(entries_[slots_[next] - 1].first));
            // The entry in `next` may move back to `slot` unless its home lies after `slot`, cyclically up to `next`.
            if (((next - home) & mask) >= ((next - slot) & mask)) {
                slots_[slot] = slots_[next];
                slot = next;
            }
        }
        slots_[slot] = 0;
    }

    void removeAt(std::size_t position)
    {
        std::size_t const last = size_ - 1;
        if (slots_) {
            unindex(position);
            if (position != last) {
                unindex(last);
            }
        }
        std::destroy_at(entries_ + position);
        if (position != last) {
            // The key is const in place, so the last entry is built anew where the erased one was.
            std::construct_at(entries_ + position, entries_[last].first, std::move(entries_[last].second));
            std::destroy_at(entries_ + last);
        }
        --size_;
        if (slots_ && position != last)
            index(position);
    }

    /// Moves the entries into a block of room for `count`, and indexes them there if that many need it.
    void regrow(std::size_t count)
    {
        if (count > max_size())
            throw std::length_error("a DerivativeMap of more than 2^31 - 1 entries");
        auto* const entries = static_cast<value_type*>(::operator new(count * sizeof(value_type)));
        std::size_t moved = 0;
        try {
            for (; moved < size_; ++moved)
                std::construct_at(entries + moved, entries_[moved].first, std::move(entries_[moved].second));
        } catch (...) {
            std::destroy(entries, entries + moved);
            ::operator delete(entries);
            throw;
        }
        std::destroy(entries_, entries_ + size_);
        ::operator delete(entries_);
        ::operator delete(slots_);
        slots_ = nullptr;
        entries_ = entries;
        capacity_ = static_cast<std::uint32_t>(count);
        if (capacity_ > unindexed) {
            slots_ = static_cast<Slot*>(::operator new(slotCount() * sizeof(Slot)));
            std::fill_n(slots_, slotCount(), Slot{0});
            for (std::size_t i = 0; i < size_; ++i)
                index(i);
        }
    }

    void release() noexcept
    {
        std::destroy(entries_, entries_ + size_);
        ::operator delete(entries_);
        ::operator delete(slots_);
        entries_ = nullptr;
        slots_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    value_type* entries_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    Slot* slots_ = nullptr;
};

} // namespace kx::core
