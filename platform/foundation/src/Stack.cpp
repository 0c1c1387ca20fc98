#include <vtf/Stack.hpp>

#include <boost/context/detail/fcontext.hpp>
#include <boost/intrusive/set.hpp>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace vtf {
namespace {

namespace context = boost::context::detail;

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
// Each switch onto a segment clears the marks that the address sanitizer keeps of frames on all of it (see
// `onFreshSegment`), an eighth of its size, so a segment is no larger than a stack that the sanitizer clears itself.
constexpr std::size_t largestSegment = std::size_t{4} * 1024 * 1024;
#else
constexpr std::size_t largestSegment = std::size_t{8} * 1024 * 1024;
#endif

/// The two sizes of segment. A recursion that leaves a stack other than a segment starts on a small one, which holds
/// the room of a hook and some levels more: a call from a coroutine moves at once, and may wait in a hook for long. A
/// recursion that runs off a segment goes on on a large one.
enum class Extent : std::size_t { First, Chained };

constexpr std::size_t sizeOf(Extent extent)
{
    return extent == Extent::First ? std::size_t{256} * 1024 : std::min(largestSegment, mostInUse);
}

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer keeps some 7 MB of its own for each segment of 1 MiB.
constexpr std::size_t mostRecursionBytes = std::size_t{256} * 1024 * 1024;
#else
constexpr std::size_t mostRecursionBytes = std::size_t{1024} * 1024 * 1024;
#endif

/// The segments that one recursion may stand on together, so that one without end (a definition that refers to itself
/// through a hook) raises within seconds and in bounded memory. On a small machine they take a quarter of its memory.
std::size_t mostSegmentBytes()
{
    static std::size_t const most = [] {
        long const pages = sysconf(_SC_PHYS_PAGES);
        long const pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return mostRecursionBytes;
        std::size_t const quarter = static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(pageSize);
        return std::max(std::min(mostRecursionBytes, quarter), sizeOf(Extent::First) + sizeOf(Extent::Chained));
    }();
    return most;
}

// The thread-local objects below take some 120 bytes of the storage that the C library sets aside for the libraries
// that a program starts with. In that model an object costs a load, where the default costs a call to find it.

/// The part of a known stack where the recursion last went on, or nothing. A frame outside it is looked at closer.
/// It is emptied whenever a segment is left, so that it never describes a stack that is gone.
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

[[gnu::tls_model("initial-exec")]] thread_local KnownStack const ownStack = findOwnStack();

/// What a jump between contexts sets to the target's own, where the target saved it: on x86-64 the control and status
/// register of SSE (its flags, traps and rounding) and the control word of the x87 unit (its traps and rounding). Each
/// switch carries it across by hand, so that a pass and its hooks see the caller's environment, and the caller sees
/// what they left, as if the pass had run on the caller's stack. The jump makes no system call, so the signal mask is
/// left alone.
class FloatingPointControl {
public:
    static FloatingPointControl current()
    {
        FloatingPointControl control;
#if defined(__x86_64__)
        asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(control.sse_), "=m"(control.x87_));
#else
        std::fegetenv(&control.environment_);
#endif
        return control;
    }

    void restore() const
    {
#if defined(__x86_64__)
        asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(sse_), "m"(x87_) : "memory");
#else
        std::fesetenv(&environment_);
#endif
    }

private:
#if defined(__x86_64__)
    std::uint32_t sse_ = 0;
    std::uint16_t x87_ = 0;
#else
    std::fenv_t environment_{};
#endif
};

/// What one switch to a segment carries there and back.
struct Switch {
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
    context::fcontext_t caller = nullptr;
    FloatingPointControl control;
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

/// Segments in use are ordered by address, so that the one that holds a frame is found among thousands of coroutines
/// that wait in hooks. The hook unlinks nothing on destruction: a segment leaves the set before it is destroyed.
using ByAddress = boost::intrusive::set_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>,
                                                  boost::intrusive::optimize_size<true>>;

/// A segment of stack: a mapping whose lowest page is a guard.
class Segment : public ByAddress {
public:
    static constexpr std::size_t guard = 4096;

    explicit Segment(Extent extent);
    Segment(Segment const&) = delete;
    Segment& operator=(Segment const&) = delete;
    ~Segment();

    Extent extent() const { return extent_; }
    char* usable() const { return static_cast<char*>(base_) + guard; }
    std::size_t usableSize() const { return sizeOf(extent_) - guard; }
    KnownStack const& known() const { return known_; }
    /// The bytes of this segment and of those below it in the recursion that stands on it.
    std::size_t recursionBytes = 0;
    /// The switch onto this segment and back. It lives here, not on the stack that is running out.
    Switch& crossing() { return crossing_; }

private:
    Extent extent_;
    void* base_;
    KnownStack known_ = KnownStack::keepingBack(reinterpret_cast<std::uintptr_t>(usable()), usableSize(), reserveSize);
    Switch crossing_{};
};

/// Maps `size` bytes whose lowest page is a guard. Either call may fail where the mappings of the process are at their
/// bound, which counts a segment twice.
void* mapWithGuard(std::size_t size)
{
    void* const base =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        throw StackExhausted();
    if (mprotect(base, Segment::guard, PROT_NONE) != 0) {
        munmap(base, size);
        throw StackExhausted();
    }
    return base;
}

Segment::Segment(Extent extent) : extent_(extent), base_(mapWithGuard(sizeOf(extent)))
{
#if defined(__SANITIZE_THREAD__)
    crossing_.calleeFiber = __tsan_create_fiber(0);
#endif
}

Segment::~Segment()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(crossing_.calleeFiber);
#endif
    munmap(base_, sizeOf(extent_));
}

/// One segment of each size kept back per thread, so that a recursion that goes back and forth across the end of a
/// stack, or a coroutine that calls pass after pass, does not map and unmap a segment each time.
[[gnu::tls_model("initial-exec")]] thread_local std::unique_ptr<Segment> spares[2];

std::unique_ptr<Segment>& spareOf(Extent extent)
{
    return spares[static_cast<std::size_t>(extent)];
}

/// The segments that the recursions of a thread stand on. Coroutines that a hook switches between may give them back
/// in any order.
class SegmentsInUse {
public:
    /// The segment that `address` lies in, or nothing.
    Segment const* holding(void const* address) const
    {
        auto const above = segments_.upper_bound(reinterpret_cast<std::uintptr_t>(address), BeginsAfter());
        if (above == segments_.begin())
            return nullptr;
        Segment const& below = *std::prev(above);
        return below.known().whole.holds(address) ? &below : nullptr;
    }

    void add(Segment& segment) { segments_.insert(segment); }
    void remove(Segment& segment) { segments_.erase(segments_.iterator_to(segment)); }

private:
    struct ByBegin {
        bool operator()(Segment const& a, Segment const& b) const
        {
            return a.known().whole.begin < b.known().whole.begin;
        }
    };
    struct BeginsAfter {
        bool operator()(std::uintptr_t address, Segment const& s) const { return address < s.known().whole.begin; }
        bool operator()(Segment const& s, std::uintptr_t address) const { return s.known().whole.begin < address; }
    };

    boost::intrusive::set<Segment, boost::intrusive::compare<ByBegin>, boost::intrusive::constant_time_size<false>>
        segments_;
};

/// The segments in use of a thread, which are never destroyed, since they own nothing: so a pass may run in the
/// destructor of another thread-local object, before or after the thread's own ones are destroyed.
struct Lasting {
    alignas(SegmentsInUse) std::byte storage[sizeof(SegmentsInUse)];
    SegmentsInUse* segments = ::new (storage) SegmentsInUse();
};

[[gnu::tls_model("initial-exec")]] thread_local Lasting lasting;

SegmentsInUse& inUse()
{
    return *lasting.segments;
}

/// A segment for a recursion that moves from a frame on `from`, a segment or any other stack.
std::unique_ptr<Segment> takeSegment(Segment const* from)
{
    Extent const extent = from != nullptr ? Extent::Chained : Extent::First;
    std::size_t const bytes = (from != nullptr ? from->recursionBytes : 0) + sizeOf(extent);
    if (bytes > mostSegmentBytes())
        throw StackExhausted();
    std::unique_ptr<Segment> segment = spareOf(extent) ? std::move(spareOf(extent)) : std::make_unique<Segment>(extent);
    segment->recursionBytes = bytes;
    inUse().add(*segment);
    return segment;
}

void giveBack(std::unique_ptr<Segment> segment)
{
    inUse().remove(*segment);
    std::unique_ptr<Segment>& spare = spareOf(segment->extent());
    if (!spare)
        spare = std::move(segment);
}

/// The entry of a segment, which `transfer.data` names the switch of. The thread sanitizer is not told of this
/// function's own entry, which it would otherwise count again each time that the segment's fiber is entered, since the
/// function never returns.
[[noreturn]] __attribute__((no_sanitize("thread"))) void enterSegment(context::transfer_t transfer)
{
    Switch& s = *static_cast<Switch*>(transfer.data);
    s.control.restore();
    s.caller = transfer.fctx;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, &s.callerBottom, &s.callerSize);
#endif
    try {
        s.body(s.argument);
    } catch (...) {
        s.failure = std::current_exception();
    }
    s.control = FloatingPointControl::current();
    // The segment is left for good: its fake stack goes with it, and the next switch onto it starts afresh.
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(nullptr, s.callerBottom, s.callerSize);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(s.callerFiber, 0);
#endif
    context::jump_fcontext(s.caller, nullptr);
    std::terminate();
}

/// The known stack that `frame` lies on, or nothing: a coroutine's, a fiber's, or that of a signal handler.
KnownStack const* knownStackOf(void const* frame)
{
    if (Segment const* const segment = inUse().holding(frame))
        return &segment->known();
    return ownStack.whole.holds(frame) ? &ownStack : nullptr;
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
    std::unique_ptr<Segment> segment = takeSegment(inUse().holding(__builtin_frame_address(0)));
    Switch& s = segment->crossing();
    s.body = body;
    s.argument = argument;
#if defined(__SANITIZE_ADDRESS__)
    // A frame that was never returned from, of the segment's last use or of a stack that lay here before, leaves marks
    // that would be reported as an overflow once a frame is written over them. The sanitizer clears them for a switch
    // of swapcontext, which it intercepts, but knows nothing of this one.
    __asan_unpoison_memory_region(segment->usable(), segment->usableSize());
#endif
    context::fcontext_t const entry =
        context::make_fcontext(segment->usable() + segment->usableSize(), segment->usableSize(), enterSegment);

    roomy = segment->known().roomy;
#if defined(__SANITIZE_THREAD__)
    s.callerFiber = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(s.calleeFiber, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&s.callerFakeStack, segment->usable(), segment->usableSize());
#endif
    s.control = FloatingPointControl::current();
    context::jump_fcontext(entry, &s);
    s.control.restore();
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
