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

/// The addresses at the end of the stack that a thread runs on, left for hooks and for raising errors.
struct Reserve {
    std::uintptr_t begin = 0;
    std::size_t size = 0;
};

/// Until a thread has looked, every address counts as reserve.
constexpr Reserve unknownReserve = {0, SIZE_MAX};

/// What a hook called from the recursion gets at least, and what the move to a segment and the way back take at most,
/// the raising of an error and the binding of the functions that they call included.
constexpr std::size_t reserveSize = std::size_t{128} * 1024;

/// A thread whose whole stack is smaller cannot spare the reserve: its recursion moves to a segment at the first level.
constexpr std::size_t smallestStackWithReserve = 4 * reserveSize;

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

// This model of thread-local storage costs one load; the default costs a call.
[[gnu::tls_model("initial-exec")]] thread_local Reserve reserve = unknownReserve;

bool inReserve(void const* frame)
{
    return reinterpret_cast<std::uintptr_t>(frame) - reserve.begin < reserve.size;
}

Reserve findReserve()
{
    pthread_attr_t attributes;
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
        return {begin, size};
    return {begin, size > mostInUse ? size - mostInUse + reserveSize : reserveSize};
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
    void* calleeFiber = nullptr;
#endif
};

/// A segment of stack: a mapping whose lowest page is a guard.
class Segment {
public:
    static constexpr std::size_t size = std::min(largestSegment, mostInUse);
    static constexpr std::size_t guard = 4096;

    Segment()
        : base_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1,
                     0))
    {
        if (base_ == MAP_FAILED)
            throw StackExhausted();
        mprotect(base_, guard, PROT_NONE);
    }
    Segment(Segment const&) = delete;
    Segment& operator=(Segment const&) = delete;
    ~Segment() { munmap(base_, size); }

    char* usable() const { return static_cast<char*>(base_) + guard; }
    std::size_t usableSize() const { return size - guard; }
    Reserve reserve() const { return {reinterpret_cast<std::uintptr_t>(usable()), reserveSize}; }
    /// The switch onto this segment and back. It lives here, not on the stack that is running out.
    Switch& crossing() { return crossing_; }

private:
    void* base_;
    Switch crossing_{};
};

/// One segment kept back per thread, so that a recursion that goes back and forth across the end of a stack does not
/// map and unmap a segment each time.
thread_local std::unique_ptr<Segment> spare;

/// The segments that the recursions of this thread stand on.
thread_local std::size_t segmentsInUse = 0;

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
    if (segmentsInUse >= mostSegments())
        throw StackExhausted();
    std::unique_ptr<Segment> segment = spare ? std::move(spare) : std::make_unique<Segment>();
    ++segmentsInUse;
    return segment;
}

void giveBack(std::unique_ptr<Segment> segment)
{
    --segmentsInUse;
    if (!spare)
        spare = std::move(segment);
}

/// makecontext passes only integers, so the entry finds its switch here.
thread_local Switch* starting = nullptr;

[[noreturn]] void enterSegment()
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

[[gnu::cold, gnu::noinline]] bool lookCloser(void const* frame)
{
    if (reserve.size == unknownReserve.size)
        reserve = findReserve();
    return inReserve(frame);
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
    return inReserve(frame) && lookCloser(frame);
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

    Reserve const outer = reserve;
    reserve = segment->reserve();
    starting = &s;
#if defined(__SANITIZE_THREAD__)
    s.callerFiber = __tsan_get_current_fiber();
    s.calleeFiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(s.calleeFiber, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&s.callerFakeStack, segment->usable(), segment->usableSize());
#endif
    swapcontext(&s.caller, &s.callee);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(s.callerFakeStack, nullptr, nullptr);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(s.calleeFiber);
#endif
    reserve = outer;
    std::exception_ptr const failure = std::exchange(s.failure, nullptr);
    giveBack(std::move(segment));
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace detail
} // namespace vtf
