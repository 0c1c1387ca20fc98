#include <kx/expr/Expression.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

// A pass builds and frees nodes by the million, each only a few words, and the general allocator spends more on one of
// them than the pass does. So a node is carved from a block of its thread, and a freed node kept on a list of its
// thread for the next node of its size. What a thread holds beyond a few hundred free nodes of a size, and all that it
// holds when it ends, goes to a depot that every thread draws on before it takes a new block: memory that one thread
// frees serves the others, and a process holds at most what its nodes held at their peak, plus a little for each
// thread.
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
/// How many free nodes of a size move between a thread and the depot at once. A thread keeps up to twice as many.
constexpr std::size_t batch = 256;

struct FreeNode {
    FreeNode* next;
};

/// Free nodes of one size.
struct FreeList {
    FreeNode* first = nullptr;
    std::size_t count = 0;

    void push(void* memory)
    {
        first = ::new (memory) FreeNode{first};
        ++count;
    }

    void* pop()
    {
        --count;
        return std::exchange(first, first->next);
    }

    /// The first `n` nodes, taken off this list.
    FreeList takeFront(std::size_t n)
    {
        FreeList const front{first, n};
        FreeNode* last = first;
        for (std::size_t i = 1; i < n; ++i)
            last = last->next;
        first = std::exchange(last->next, nullptr);
        count -= n;
        return front;
    }
};

/// What threads hand on: lists of free nodes of each size, and the unused ends of the blocks of threads that ended.
/// Never destroyed, so that nodes may still come and go while the process shuts down.
struct Depot {
    std::mutex mutex;
    std::array<std::vector<FreeList>, classCount> lists;
    std::vector<std::pair<std::byte*, std::byte*>> blockEnds;
};

Depot& depot()
{
    static Depot* const shared = new Depot;
    return *shared;
}

/// Trivial to destroy, so that nodes may still come and go while the thread's other storage is destroyed.
struct Pool {
    std::array<FreeList, classCount> free{};
    std::byte* next = nullptr;
    std::byte* end = nullptr;
    /// How long a list may grow before `handOn` sees it: 0 until the thread has called it once, so that it comes back
    /// to the depot when the thread ends, and without end once the thread has handed back.
    std::size_t handOnAt = 0;
    bool handsBack = false;
    bool ended = false;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local Pool pool;

/// Hands a thread's pool to the depot when the thread ends. What the thread frees after that stays lost.
struct HandBack {
    bool armed = false;

    ~HandBack()
    {
        pool.ended = true;
        pool.handOnAt = SIZE_MAX;
        Depot& shared = depot();
        std::scoped_lock const lock(shared.mutex);
        try {
            for (std::size_t size = 0; size < classCount; ++size)
                if (pool.free[size].count != 0) {
                    shared.lists[size].emplace_back();
                    shared.lists[size].back() = std::exchange(pool.free[size], {});
                }
            if (pool.next != pool.end) {
                shared.blockEnds.emplace_back();
                shared.blockEnds.back() = {std::exchange(pool.next, nullptr), std::exchange(pool.end, nullptr)};
            }
        } catch (std::bad_alloc const&) {
            // Without room in the depot, the rest stays with the thread.
        }
    }
};

thread_local HandBack handBack;

/// Makes sure the pool goes back to the depot when the thread ends, unless it is ending already.
[[gnu::noinline]] void handBackAtExit()
{
    pool.handsBack = true;
    if (!pool.ended) {
        handBack.armed = true;
        pool.handOnAt = 2 * batch;
    }
}

std::size_t classOf(std::size_t size)
{
    return (size - 1) / granule;
}

std::size_t roundedSize(std::size_t size)
{
    return (classOf(size) + 1) * granule;
}

bool blockHasRoom(std::size_t rounded)
{
    return static_cast<std::size_t>(pool.end - pool.next) >= rounded;
}

/// A node for a thread whose list of its size is empty and whose block is used up: from the depot if it has any.
[[gnu::noinline]] void* refill(std::size_t size)
{
    if (!pool.handsBack)
        handBackAtExit();
    std::size_t const rounded = roundedSize(size);
    {
        Depot& shared = depot();
        std::scoped_lock const lock(shared.mutex);
        if (std::vector<FreeList>& lists = shared.lists[classOf(size)]; !lists.empty()) {
            FreeList& local = pool.free[classOf(size)];
            local = lists.back();
            lists.pop_back();
            return local.pop();
        }
        // The tail of the old block, less than a node, is left unused.
        if (!shared.blockEnds.empty()) {
            std::tie(pool.next, pool.end) = shared.blockEnds.back();
            shared.blockEnds.pop_back();
        }
    }
    if (!blockHasRoom(rounded)) {
        pool.next = static_cast<std::byte*>(::operator new (blockSize, std::align_val_t{granule}));
        pool.end = pool.next + blockSize;
    }
    return std::exchange(pool.next, pool.next + rounded);
}

/// Hands a batch of a long list to the depot.
[[gnu::noinline]] void handOn(FreeList& local, std::size_t size) noexcept
{
    if (!pool.handsBack)
        handBackAtExit();
    if (local.count < pool.handOnAt)
        return;
    Depot& shared = depot();
    std::scoped_lock const lock(shared.mutex);
    try {
        shared.lists[classOf(size)].emplace_back();
    } catch (std::bad_alloc const&) {
        return; // the thread keeps them
    }
    shared.lists[classOf(size)].back() = local.takeFront(batch);
}

} // namespace

void* Node::operator new(std::size_t size)
{
    if (!KX_NODE_POOL || size > largestPooled)
        return ::operator new(size);
    FreeList& local = pool.free[classOf(size)];
    if (local.first != nullptr)
        return local.pop();
    std::size_t const rounded = roundedSize(size);
    return blockHasRoom(rounded) ? std::exchange(pool.next, pool.next + rounded) : refill(size);
}

// The last release of a node is ordered after every use of it on other threads by its count's acquire and release, so
// the freeing thread may hand its memory out again.
void Node::operator delete(void* memory, std::size_t size) noexcept
{
    if (!KX_NODE_POOL || size > largestPooled) {
        ::operator delete(memory);
        return;
    }
    FreeList& local = pool.free[classOf(size)];
    local.push(memory);
    if (local.count >= pool.handOnAt) [[unlikely]]
        handOn(local, size);
}

} // namespace kx::core::detail
