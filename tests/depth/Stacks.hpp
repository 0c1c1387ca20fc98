#pragma once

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

#include <boost/context/fiber.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

// Stacks of the kinds that a caller may call a pass from, for the tests of depth.
namespace kx::core::stacks {

/// Runs `work` on a thread of its own whose whole stack is `bytes`, and gives back what it raised.
inline std::exception_ptr onThreadWithStack(std::size_t bytes, std::function<void()> const& work)
{
    struct Run {
        std::function<void()> const& work;
        std::exception_ptr failure;
    } run{work, nullptr};
    auto const body = [](void* argument) -> void* {
        auto& run = *static_cast<Run*>(argument);
        try {
            run.work();
        } catch (...) {
            run.failure = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    int refused = pthread_attr_setstacksize(&attributes, bytes);
    if (refused == 0)
        refused = pthread_create(&thread, &attributes, body, &run);
    pthread_attr_destroy(&attributes);
    if (refused != 0)
        throw std::runtime_error("no thread with that stack");
    pthread_join(thread, nullptr);
    return run.failure;
}

/// A coroutine of the caller's own, made as a library of them makes one: on a stack of `bytes` that it maps itself,
/// with a guard page below, and entered with `swapcontext`. The thread did not start with that stack. The sanitizers
/// are told of each switch, as such a library tells them.
class Coroutine {
public:
    Coroutine(std::size_t bytes, std::function<void()> work)
        : work_(std::move(work)), guard_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), bytes_(bytes),
          base_(mmap(nullptr, guard_ + bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0))
    {
        if (base_ == MAP_FAILED || mprotect(base_, guard_, PROT_NONE) != 0 || getcontext(&inside_) != 0)
            throw std::runtime_error("no coroutine with that stack");
        inside_.uc_stack.ss_sp = stack();
        inside_.uc_stack.ss_size = bytes_;
        inside_.uc_link = nullptr;
        makecontext(&inside_, enter, 0);
#if defined(__SANITIZE_THREAD__)
        ownFiber_ = __tsan_create_fiber(0);
        insideFiber_ = ownFiber_;
#endif
    }
    Coroutine(Coroutine const&) = delete;
    Coroutine& operator=(Coroutine const&) = delete;
    ~Coroutine()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_destroy_fiber(ownFiber_);
#endif
        munmap(base_, guard_ + bytes_);
    }

    /// Runs the work until it ends or suspends itself.
    void resume()
    {
        starting = this;
#if defined(__SANITIZE_THREAD__)
        outsideFiber_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(insideFiber_, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
        void* fakeStack = nullptr;
        __sanitizer_start_switch_fiber(&fakeStack, stack(), bytes_);
#endif
        swapcontext(&outside_, &inside_);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    }

    /// From within the work: goes back to where it was resumed.
    void suspend()
    {
#if defined(__SANITIZE_ADDRESS__)
        void* fakeStack = nullptr;
        __sanitizer_start_switch_fiber(&fakeStack, outsideBottom_, outsideSize_);
#endif
#if defined(__SANITIZE_THREAD__)
        // Where a pass suspends it, the fiber is no longer the coroutine's own.
        insideFiber_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(outsideFiber_, 0);
#endif
        swapcontext(&inside_, &outside_);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(fakeStack, &outsideBottom_, &outsideSize_);
#endif
    }

    bool done() const
    {
        return done_;
    }
    std::exception_ptr failure() const
    {
        return failure_;
    }

private:
    char* stack() const
    {
        return static_cast<char*>(base_) + guard_;
    }

    static void enter()
    {
        Coroutine& c = *starting;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(nullptr, &c.outsideBottom_, &c.outsideSize_);
#endif
        try {
            c.work_();
        } catch (...) {
            c.failure_ = std::current_exception();
        }
        c.done_ = true;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_start_switch_fiber(nullptr, c.outsideBottom_, c.outsideSize_);
#endif
#if defined(__SANITIZE_THREAD__)
        __tsan_switch_to_fiber(c.outsideFiber_, 0);
#endif
        setcontext(&c.outside_);
    }

    // makecontext passes only integers.
    static inline thread_local Coroutine* starting = nullptr;

    std::function<void()> work_;
    std::size_t guard_;
    std::size_t bytes_;
    void* base_;
    ucontext_t outside_{};
    ucontext_t inside_{};
    bool done_ = false;
    std::exception_ptr failure_;
#if defined(__SANITIZE_ADDRESS__)
    void const* outsideBottom_ = nullptr;
    std::size_t outsideSize_ = 0;
#endif
#if defined(__SANITIZE_THREAD__)
    void* ownFiber_ = nullptr;
    void* outsideFiber_ = nullptr;
    void* insideFiber_ = nullptr;
#endif
};

/// Runs `work` to its end in a coroutine whose stack is `bytes`, and gives back what it raised.
inline std::exception_ptr onCoroutineStack(std::size_t bytes, std::function<void()> const& work)
{
    Coroutine coroutine(bytes, work);
    coroutine.resume();
    return coroutine.failure();
}

/// A fiber of Boost.Context, as a caller's library of fibers makes one: on a stack of the library's default size, and
/// entered with the library's own switch, which makes no system call. The sanitizers are told of each switch, where
/// the library runs no code of its own between the switch and the call that tells them. The thread sanitizer, which
/// follows the calls of each fiber, is told of the first switch into the fiber, which comes straight back, as of the
/// fiber's own calls, and of its last switch out once it has come out; the address sanitizer is not told of the first.
class Fiber {
public:
    explicit Fiber(std::function<void()> work) : work_(std::move(work))
    {
        boost::context::fixedsize_stack allocator;
        boost::context::stack_context const stack = allocator.allocate();
        bottom_ = static_cast<char const*>(stack.sp) - stack.size;
        bytes_ = stack.size;
#if defined(__SANITIZE_THREAD__)
        ownFiber_ = __tsan_create_fiber(0);
        insideFiber_ = ownFiber_;
        void* const outside = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(ownFiber_, 0);
#endif
        inside_ = boost::context::fiber(std::allocator_arg, boost::context::preallocated(stack.sp, stack.size, stack),
                                        allocator,
                                        [this](boost::context::fiber&& outside) { return run(std::move(outside)); });
#if defined(__SANITIZE_THREAD__)
        __tsan_switch_to_fiber(outside, 0);
#endif
    }
    Fiber(Fiber const&) = delete;
    Fiber& operator=(Fiber const&) = delete;
    ~Fiber()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_destroy_fiber(ownFiber_);
#endif
    }

    /// Runs the work until it ends or suspends itself.
    void resume()
    {
#if defined(__SANITIZE_THREAD__)
        outsideFiber_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(insideFiber_, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
        void* fakeStack = nullptr;
        __sanitizer_start_switch_fiber(&fakeStack, bottom_, bytes_);
#endif
        inside_ = std::move(inside_).resume();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
#if defined(__SANITIZE_THREAD__)
        if (done_)
            __tsan_switch_to_fiber(outsideFiber_, 0);
#endif
    }

    /// From within the work: goes back to where it was resumed.
    void suspend()
    {
#if defined(__SANITIZE_ADDRESS__)
        void* fakeStack = nullptr;
        __sanitizer_start_switch_fiber(&fakeStack, outsideBottom_, outsideSize_);
#endif
#if defined(__SANITIZE_THREAD__)
        insideFiber_ = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(outsideFiber_, 0);
#endif
        outside_ = std::move(outside_).resume();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(fakeStack, &outsideBottom_, &outsideSize_);
#endif
    }

    bool done() const
    {
        return done_;
    }
    std::exception_ptr failure() const
    {
        return failure_;
    }

private:
    boost::context::fiber run(boost::context::fiber&& outside)
    {
        outside_ = std::move(outside);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_finish_switch_fiber(nullptr, &outsideBottom_, &outsideSize_);
#endif
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_ = true;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_start_switch_fiber(nullptr, outsideBottom_, outsideSize_);
#endif
        return std::move(outside_);
    }

    std::function<void()> work_;
    char const* bottom_ = nullptr;
    std::size_t bytes_ = 0;
    boost::context::fiber inside_;
    boost::context::fiber outside_;
    bool done_ = false;
    std::exception_ptr failure_;
#if defined(__SANITIZE_ADDRESS__)
    void const* outsideBottom_ = nullptr;
    std::size_t outsideSize_ = 0;
#endif
#if defined(__SANITIZE_THREAD__)
    void* ownFiber_ = nullptr;
    void* outsideFiber_ = nullptr;
    void* insideFiber_ = nullptr;
#endif
};

/// Runs `work` to its end in a fiber of Boost.Context, and gives back what it raised.
inline std::exception_ptr onFiberStack(std::function<void()> const& work)
{
    Fiber fiber(work);
    fiber.resume();
    return fiber.failure();
}

/// What a hook may take.
inline constexpr std::size_t hookRoom = std::size_t{128} * 1024;

/// Writes to every page of the `hookRoom` bytes below the caller's frame, from the top down, and to the lowest of them,
/// as a hook that takes that much does: where they are not there, the first page past the end of the stack faults.
[[gnu::noinline]] inline void takeHookRoom()
{
    [[maybe_unused]] char volatile room[hookRoom];
    for (std::size_t top = hookRoom; top > 0; top -= 4096)
        room[top - 1] = 0;
    room[0] = 0;
}

} // namespace kx::core::stacks
