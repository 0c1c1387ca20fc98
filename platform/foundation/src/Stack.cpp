#include <vtf/Stack.hpp>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace vtf {
namespace {

/// A stretch of addresses.
struct Span {
    std::uintptr_t begin = 0;
    std::size_t size = 0;

    bool holds(void const* address) const { return reinterpret_cast<std::uintptr_t>(address) - begin < size; }
};

/// A stack that this thread knows: its own, or a segment that it maps. A recursion goes on without a move in `roomy`,
/// the part above the reserve at the end of the stack, which is left for hooks and for raising errors.
struct KnownStack {
    Span whole;
    Span roomy;

    /// The stack of `size` bytes from `begin`, whose lowest `kept` bytes are its reserve.
    static KnownStack keepingBack(std::uintptr_t begin, std::size_t size, std::size_t kept)
    {
        return {{begin, size}, {begin + kept, size - kept}};
    }
};

/// What a hook called from the recursion gets at least, and what the move to a segment and the way back take at most,
/// the raising of an error and the binding of the functions that they call included.
constexpr std::size_t hookRoom = std::size_t{128} * 1024;

/// What the frames of a pass between its last look at the stack and a hook or a move take at most: the reserve holds
/// them besides the room of the hook.
constexpr std::size_t passFrames = std::size_t{32} * 1024;

/// The end of every known stack, where a recursion no longer goes on.
constexpr std::size_t reserveSize = hookRoom + passFrames;

/// A thread whose whole stack is smaller cannot spare the reserve: its recursion moves to a segment at the first level.
constexpr std::size_t smallestStackWithReserve = std::size_t{512} * 1024;

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer keeps a call stack of its own for each fiber, which holds 65,536 calls. A call takes at least
// 16 bytes of stack, so a fiber that uses at most 1 MiB cannot overflow it.
constexpr std::size_t mostInUse = std::size_t{1024} * 1024;
#else
constexpr std::size_t mostInUse = SIZE_MAX;
#endif

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer clears the marks that frames leave on a stack when a switch enters it and when it comes back,
// but only for a stack of at most 4 MiB. A larger segment mapped where an older one lay would inherit the older one's
// marks, and the first frame written over them would be reported as an overflow.
constexpr std::size_t largestSegment = std::size_t{4} * 1024 * 1024;
#else
constexpr std::size_t largestSegment = std::size_t{8} * 1024 * 1024;
#endif

/// The part of a known stack where the recursion last went on, or nothing. A frame outside it is looked at closer.
/// It is emptied whenever a segment is left, so that it never describes a stack that is gone. This model of
/// thread-local storage costs one load; the default costs a call.
[[gnu::tls_model("initial-exec")]] thread_local Span roomy;

KnownStack findOwnStack()
{
    pthread_attr_t attributes;
    // A thread that cannot be looked at has no stack of its own that is known: each call of a pass on it moves.
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return {};
    void* lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(lowest);
    // Every frame of a small stack counts as reserve. So the move and the way back find the stack as the caller of the
    // pass left it, and hooks run on segments, with the room that they would have anywhere else.
    if (size < smallestStackWithReserve)
        return KnownStack::keepingBack(begin, size, size);
    return KnownStack::keepingBack(begin, size, size > mostInUse ? size - mostInUse + reserveSize : reserveSize);
}

KnownStack const& ownStack()
{
    thread_local KnownStack const own = findOwnStack();
    return own;
}

/// What one switch to a segment carries there and back.
struct Switch {
    void (*body)(void*);
    void* argument;
    ucontext_t caller;
    ucontext_t callee;
    std::exception_ptr failure;
#if defined(__SANITIZE_ADDRESS__)
    void* callerFakeStack = nullptr;
    void const* callerBottom = nullptr;
    std::size_t callerSize = 0;
#endif
#if defined(__SANITIZE_THREAD__)
    void* callerFiber = nullptr;
    /// Made once for the segment, since making one costs the thread sanitizer some 0.4 ms.
    void* calleeFiber = nullptr;
#endif
};

/// A segment of stack: a mapping whose lowest page is a guard.
class Segment {
public:
    static constexpr std::size_t size = std::min(largestSegment, mostInUse);
    static constexpr std::size_t guard = 4096;

    Segment();
    Segment(Segment const&) = delete;
    Segment& operator=(Segment const&) = delete;
    ~Segment();

    char* usable() const { return static_cast<char*>(base_) + guard; }
    std::size_t usableSize() const { return size - guard; }
    KnownStack const& known() const { return known_; }
    /// The switch onto this segment and back. It lives here, not on the stack that is running out.
    Switch& crossing() { return crossing_; }

private:
    friend class SegmentsInUse;

    void* base_;
    KnownStack known_ = KnownStack::keepingBack(reinterpret_cast<std::uintptr_t>(usable()), usableSize(), reserveSize);
    Switch crossing_{};
    /// Its neighbours among the segments in use.
    Segment* older_ = nullptr;
    Segment* newer_ = nullptr;
};

Segment::Segment()
    : base_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0))
{
    if (base_ == MAP_FAILED)
        throw StackExhausted();
    mprotect(base_, guard, PROT_NONE);
#if defined(__SANITIZE_THREAD__)
    crossing_.calleeFiber = __tsan_create_fiber(0);
#endif
}

Segment::~Segment()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(crossing_.calleeFiber);
#endif
    munmap(base_, size);
}

/// One segment kept back per thread, so that a recursion that goes back and forth across the end of a stack does not
/// map and unmap a segment each time.
thread_local std::unique_ptr<Segment> spare;

/// The segments that the recursions of a thread stand on, newest first. Coroutines that a hook switches between may
/// give them back out of order. It is a list through the segments themselves, so that it has nothing to destroy when
/// the thread ends, before or after a pass that runs in the destructor of another thread-local object.
class SegmentsInUse {
public:
    std::size_t size() const { return size_; }

    /// The stack of the segment that `address` lies in, or nothing.
    KnownStack const* holding(void const* address) const
    {
        for (Segment const* segment = newest_; segment != nullptr; segment = segment->older_)
            if (segment->known().whole.holds(address))
                return &segment->known();
        return nullptr;
    }

    void add(Segment& segment)
    {
        segment.older_ = newest_;
        segment.newer_ = nullptr;
        if (newest_ != nullptr)
            newest_->newer_ = &segment;
        newest_ = &segment;
        ++size_;
    }

    void remove(Segment& segment)
    {
        (segment.newer_ != nullptr ? segment.newer_->older_ : newest_) = segment.older_;
        if (segment.older_ != nullptr)
            segment.older_->newer_ = segment.newer_;
        --size_;
    }

private:
    Segment* newest_ = nullptr;
    std::size_t size_ = 0;
};

thread_local SegmentsInUse inUse;

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer keeps some 7 MB of its own for each segment of 1 MiB.
constexpr std::size_t mostSegmentBytes = std::size_t{256} * 1024 * 1024;
#else
constexpr std::size_t mostSegmentBytes = std::size_t{1024} * 1024 * 1024;
#endif

/// The segments that one thread may stand on, so that a recursion without end (a definition that refers to itself
/// through a hook) raises within seconds and in bounded memory. On a small machine they take a quarter of its memory.
std::size_t mostSegments()
{
    static std::size_t const most = [] {
        std::size_t const bound = mostSegmentBytes / Segment::size;
        long const pages = sysconf(_SC_PHYS_PAGES);
        long const pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return bound;
        std::size_t const quarter =
            static_cast<std::size_t>(pages) / 4 / (Segment::size / static_cast<std::size_t>(pageSize));
        return std::max<std::size_t>(std::min(bound, quarter), 1);
    }();
    return most;
}

std::unique_ptr<Segment> takeSegment()
{
    if (inUse.size() >= mostSegments())
        throw StackExhausted();
    std::unique_ptr<Segment> segment = spare ? std::move(spare) : std::make_unique<Segment>();
    inUse.add(*segment);
    return segment;
}

void giveBack(std::unique_ptr<Segment> segment)
{
    inUse.remove(*segment);
    if (!spare)
        spare = std::move(segment);
}

/// makecontext passes only integers, so the entry finds its switch here.
thread_local Switch* starting = nullptr;

/// The thread sanitizer is not told of this function's own entry, which it would otherwise count again each time that
/// the segment's fiber is entered, since the function never returns.
[[noreturn]] __attribute__((no_sanitize("thread"))) void enterSegment()
{
    Switch& s = *starting;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, &s.callerBottom, &s.callerSize);
#endif
    try {
        s.body(s.argument);
    } catch (...) {
        s.failure = std::current_exception();
    }
    // The segment is left for good: its fake stack goes with it.
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(nullptr, s.callerBottom, s.callerSize);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(s.callerFiber, 0);
#endif
    setcontext(&s.caller);
    std::terminate();
}

/// The known stack that `frame` lies on, or nothing: a coroutine's, a fiber's, or that of a signal handler.
KnownStack const* knownStackOf(void const* frame)
{
    if (KnownStack const* const segment = inUse.holding(frame))
        return segment;
    KnownStack const& own = ownStack();
    return own.whole.holds(frame) ? &own : nullptr;
}

/// Whether `frame`, which lies outside `roomy`, is near the end of its stack. A frame on a stack that this thread does
/// not know may be anywhere in it: the recursion moves to a segment at once.
[[gnu::cold, gnu::noinline]] bool lookCloser(void const* frame)
{
    KnownStack const* const known = knownStackOf(frame);
    if (known == nullptr)
        return true;
    roomy = known->roomy;
    return !roomy.holds(frame);
}

} // namespace

StackExhausted::StackExhausted()
    : Cloneable(typeid(StackExhausted), "StackExhausted",
                mismatch("nesting that fits the memory set aside for stacks", "deeper nesting"))
{
}

namespace detail {

bool nearStackEnd()
{
    void const* const frame = __builtin_frame_address(0);
    return !roomy.holds(frame) && lookCloser(frame);
}

void onFreshSegment(void (*body)(void*), void* argument)
{
    std::unique_ptr<Segment> segment = takeSegment();
    Switch& s = segment->crossing();
    s.body = body;
    s.argument = argument;
    if (getcontext(&s.callee) != 0) {
        giveBack(std::move(segment));
        throw StackExhausted();
    }
    s.callee.uc_stack.ss_sp = segment->usable();
    s.callee.uc_stack.ss_size = segment->usableSize();
    s.callee.uc_link = nullptr;
    makecontext(&s.callee, enterSegment, 0);

    roomy = segment->known().roomy;
    starting = &s;
#if defined(__SANITIZE_THREAD__)
    s.callerFiber = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(s.calleeFiber, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&s.callerFakeStack, segment->usable(), segment->usableSize());
#endif
    swapcontext(&s.caller, &s.callee);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(s.callerFakeStack, nullptr, nullptr);
#endif
    // The segment is about to be given back, and a coroutine that a hook switched to may have left another.
    roomy = {};
    std::exception_ptr const failure = std::exchange(s.failure, nullptr);
    giveBack(std::move(segment));
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace detail
} // namespace vtf
