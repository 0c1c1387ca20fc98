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

[[gnu::noinline]] Reserve findReserve()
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

} // namespace

StackExhausted::StackExhausted()
    : Cloneable(typeid(StackExhausted), "StackExhausted",
                mismatch("nesting that fits the stack of this thread", "deeper nesting"))
{
}

void requireStackRoom()
{
    thread_local Reserve const reserve = findReserve();
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - reserve.begin < reserve.size)
        throw StackExhausted();
}

} // namespace vtf
