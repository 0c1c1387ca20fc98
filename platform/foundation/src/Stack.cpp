#include <vtf/Stack.hpp>

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace vtf {
namespace {

/// The addresses at the end of a thread's stack that are left for hooks and for raising the error.
struct Reserve {
    std::uintptr_t begin = 0;
    std::size_t size = 0;
};

/// Until a thread has looked, every address counts as reserve.
constexpr Reserve unknownReserve = {0, SIZE_MAX};

// This model of thread-local storage costs one load; the default costs a call.
[[gnu::tls_model("initial-exec")]] thread_local Reserve reserve = unknownReserve;

bool inReserve(void const* frame)
{
    return reinterpret_cast<std::uintptr_t>(frame) - reserve.begin < reserve.size;
}

Reserve findReserve()
{
    constexpr std::size_t largestReserve = std::size_t{128} * 1024;

    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return {};
    void* lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    return {reinterpret_cast<std::uintptr_t>(lowest), std::min(size / 4, largestReserve)};
}

[[gnu::cold, gnu::noinline]] void lookCloser(void const* frame)
{
    if (reserve.size == unknownReserve.size)
        reserve = findReserve();
    if (inReserve(frame))
        throw StackExhausted();
}

} // namespace

StackExhausted::StackExhausted()
    : Cloneable(typeid(StackExhausted), "StackExhausted",
                mismatch("nesting that fits the stack of this thread", "deeper nesting"))
{
}

void requireStackRoom()
{
    if (void const* const frame = __builtin_frame_address(0); inReserve(frame))
        lookCloser(frame);
}

} // namespace vtf
