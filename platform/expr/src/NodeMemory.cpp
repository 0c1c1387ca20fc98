#include <kx/expr/Expression.hpp>

#include <array>
#include <cstddef>
#include <new>
#include <utility>

// A pass builds and frees nodes by the million, each only a few words, and the general allocator spends more on one of
// them than the pass does. So a node is carved from a block of its thread, and a freed node kept on a list of its
// thread for the next node of its size.
//
// Under the address sanitizer nodes come from operator new, so that it finds a node used after it was freed. The thread
// sanitizer checks the pool itself.
#if defined(__SANITIZE_ADDRESS__)
#define KX_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_NODE_POOL 0
#endif
#endif
#if !defined(KX_NODE_POOL)
#define KX_NODE_POOL 1
#endif

namespace kx::core::detail {
namespace {

constexpr std::size_t granule = 16;
constexpr std::size_t largestPooled = 128;
constexpr std::size_t classCount = largestPooled / granule;
/// Taken from operator new and never given back, so that no node outlives its block, however late it is freed.
constexpr std::size_t blockSize = std::size_t{64} << 10;

struct FreeNode {
    FreeNode* next;
};

/// Trivial to destroy, so that nodes may still come and go while the process shuts down. When a thread ends, its blocks
/// and free nodes stay where they are: nodes that it made may still live on elsewhere.
struct Pool {
    std::array<FreeNode*, classCount> free{};
    std::byte* next = nullptr;
    std::byte* end = nullptr;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local Pool pool;

std::size_t classOf(std::size_t size)
{
    return (size - 1) / granule;
}

[[gnu::noinline]] void* carve(std::size_t rounded)
{
    if (static_cast<std::size_t>(pool.end - pool.next) < rounded) {
        // The tail of the old block, less than a node, is left unused.
        pool.next = static_cast<std::byte*>(::operator new (blockSize, std::align_val_t{granule}));
        pool.end = pool.next + blockSize;
    }
    return std::exchange(pool.next, pool.next + rounded);
}

} // namespace

void* Node::operator new(std::size_t size)
{
    if (!KX_NODE_POOL || size > largestPooled)
        return ::operator new(size);
    FreeNode*& first = pool.free[classOf(size)];
    if (FreeNode* const node = first) {
        first = node->next;
        return node;
    }
    return carve((classOf(size) + 1) * granule);
}

// The last release of a node is ordered after every use of it on other threads by its count's acquire and release, so
// the freeing thread may hand its memory out again.
void Node::operator delete(void* memory, std::size_t size) noexcept
{
    if (!KX_NODE_POOL || size > largestPooled) {
        ::operator delete(memory);
        return;
    }
    FreeNode*& first = pool.free[classOf(size)];
    first = ::new (memory) FreeNode{first};
}

} // namespace kx::core::detail
