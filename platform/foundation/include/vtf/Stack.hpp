#pragma once

#include <vtf/Exception.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace vtf {

/// A recursion went beyond the stack that one thread may take, or a segment of stack could not be mapped.
class KX_PLATFORM_EXPORT StackExhausted : public Cloneable<StackExhausted, InternalException> {
public:
    StackExhausted();
};

namespace detail {

/// Whether the calling frame lies in the last stretch of the stack it runs on, which is left to hooks and to raising
/// errors.
KX_PLATFORM_EXPORT bool nearStackEnd();

/// Runs `body(argument)` on a fresh segment of stack, and returns or rethrows what it ended with.
KX_PLATFORM_EXPORT void onFreshSegment(void (*body)(void*), void* argument);

template <class Function>
[[gnu::cold, gnu::noinline]] std::invoke_result_t<Function&> callOnFreshSegment(Function& function)
{
    using Result = std::invoke_result_t<Function&>;
    if constexpr (std::is_void_v<Result>) {
        onFreshSegment([](void* f) { (*static_cast<Function*>(f))(); }, &function);
    } else {
        struct Call {
            Function& function;
            std::optional<Result> result;
        } call{function, std::nullopt};
        onFreshSegment([](void* c) { static_cast<Call*>(c)->result.emplace(static_cast<Call*>(c)->function()); },
                       &call);
        return *std::move(call.result);
    }
}

} // namespace detail

/// `function()`. A recursion whose depth the input decides goes through this once per level: when the calling frame
/// nears the end of the stack it runs on, `function` runs on a fresh segment of stack, and what it returns or raises
/// comes back across. The switch makes no system call and leaves the thread as it was: the floating-point environment
/// (flags, rounding, traps) and the signal mask that the caller set hold in `function` and its hooks, and what they
/// leave holds after it, as had it run on the caller's stack. The sanitizers are told of each switch.
///
/// One recursion stands on at most 1 GiB of segments (256 MiB under the thread sanitizer, and a quarter of the memory
/// on a machine of less than 4 GiB); beyond that it raises `StackExhausted`, so that one without end ends soon. The
/// bound is a recursion's, not a thread's: calls on one thread that wait in hooks, each in a coroutine of its own, take
/// a segment each, however many there are. The segments are freed as the recursion returns, one of each size kept back.
///
/// The stacks that a thread knows are its own and its segments. A frame on any other, a coroutine's, a fiber's or a
/// signal handler's, may lie anywhere in it, so there the recursion moves to a segment at its first level; so it does
/// where the whole stack of the thread is smaller than 512 KiB. Such a move costs each call of a pass some 55 ns,
/// against none where the calling frame has room, and takes some 0.3 KiB of the calling stack, 3 KiB where an error
/// comes back. A recursion starts on a segment of 256 KiB and goes on on segments of 8 MiB (smaller under a sanitizer):
/// so a call that waits in a hook holds some 4 KiB of memory and 256 KiB of addresses, in two mappings. A stack carved
/// out of one that is known, such as a block of the thread's own stack given to `makecontext`, cannot be told from it:
/// a deep recursion there runs off its end. Coroutines may switch inside a hook, but a pass ends on the thread it began
/// on: a fiber that a hook suspends resumes on the same thread. A coroutine dropped while a hook waits in it leaves its
/// segment mapped.
///
/// A hook called from the recursion gets at least 128 KiB of stack below its frame, wherever it runs: the end of a
/// stack that is kept back holds 32 KiB more for the frames of a pass between its last look and the hook.
template <class Function>
std::invoke_result_t<Function&> withStackRoom(Function&& function)
{
    static_assert(!std::is_reference_v<std::invoke_result_t<Function&>>, "a result crosses segments by value");
    if (detail::nearStackEnd()) [[unlikely]]
        return detail::callOnFreshSegment(function);
    return function();
}

} // namespace vtf
