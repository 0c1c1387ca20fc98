#pragma once

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <utility>

namespace vtf {

/// One pointer to a value on the heap that all copies share. Copies may be used from different threads.
template <class T>
class DataHandle {
public:
    /// Holds nothing, and must not be read.
    DataHandle() = default;
    explicit DataHandle(T value) : block_(new Block{std::move(value)}) {}

    T const& operator*() const { return block_->value; }
    T const* operator->() const { return &block_->value; }
    bool sharesWith(DataHandle const& other) const { return block_ == other.block_; }

    /// The value for writing. A shared value is copied first, so no other handle sees the change.
    T& unshared()
    {
        if (block_->references.load(std::memory_order_acquire) != 1)
            *this = DataHandle(block_->value);
        return block_->value;
    }

private:
    struct Block {
        T value;
        std::atomic<std::size_t> references{0};
    };

    friend void intrusive_ptr_add_ref(Block* block) noexcept
    {
        block->references.fetch_add(1, std::memory_order_relaxed);
    }

    friend void intrusive_ptr_release(Block* block) noexcept
    {
        if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(block);
    }

    // Out of line, so that dropping a handle stays a few instructions wherever it is inlined.
    [[gnu::noinline]] static void destroy(Block* block) noexcept { delete block; }

    boost::intrusive_ptr<Block> block_;
};

} // namespace vtf
