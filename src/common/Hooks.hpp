#pragma once

namespace kx::core {

/// Whether the function object `hook` holds just the plain function `routine`.
///
/// Nobody can count the calls of one of our own defaults. A pass that finds one may therefore remember results that
/// it could not remember with a caller's hook, and so stay linear on a graph with shared nodes.
template <class Hook, class Routine>
bool isPlainly(Hook const& hook, Routine* routine)
{
    auto const* target = hook.template target<Routine*>();
    return target && *target == routine;
}

} // namespace kx::core
