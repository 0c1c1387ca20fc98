#pragma once

#include <vtf/Exception.hpp>

namespace vtf {

/// A recursion was about to overrun the stack of its thread.
class KX_PLATFORM_EXPORT StackExhausted : public Cloneable<StackExhausted, InternalException> {
public:
    StackExhausted();
};

/// Raises `StackExhausted` when the calling thread is close to the end of its stack. A recursion whose depth the
/// input decides calls this once per level. On a stack that is not the thread's own (a fiber's) it does nothing.
KX_PLATFORM_EXPORT void requireStackRoom();

} // namespace vtf
