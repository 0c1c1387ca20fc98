/*
 * Builds large symbolic expressions in plain loops, so their size is not bound by the stack here.
 * The ladder is wide, with many small equations, while the other builders wrap one expression
 * again and again and return their start unchanged for a size of zero.
 */
#include "support/Workloads.hpp"

#include "common/Builders.hpp"

#include <string>

namespace kx::core {
namespace {

/// The value `name[index]`. A chain names two of them a link, so they are spelled without a stream.
ValuePath element(char const* name, std::size_t index)
{
    return ValuePath(std::string(name).append(1, '[').append(std::to_string(index)).append(1, ']'));
}

} // namespace

Ladder::Ladder(std::size_t n)
{
    // All names come first, since an equation also reads the value after its own.
    for (std::size_t i = 0; i < n; ++i) {
        v.emplace_back(element("v", i));
        w.emplace_back(element("w", i));
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Adding `n` before subtracting keeps the unsigned index from wrapping below zero: for `n`
        // = 4 and `i` = 0 it gives 3 % 4 = 3.
        Expression const coupling = divide(plus(minus(v[(i + n - 1) % n], times(2.0, v[i])), v[(i + 1) % n]), r);
        Expression const leak = times(s, minus(exp(divide(v[i], u)), 1.0));
        equations.push_back(plus(minus(coupling, leak), times(times(w[i], w[i]), sin(v[i]))));
    }
}

Expression sharedGraph(std::size_t levels, Expression const& x, Expression const& y)
{
    Expression e = x;
    for (std::size_t level = 0; level < levels; ++level)
        e = plus(times(sin(e), e), y);
    return e;
}

Expression deepChain(std::size_t levels, Expression const& x)
{
    Expression e = x;
    for (std::size_t level = 0; level < levels; ++level)
        e = sin(e);
    return e;
}

// `c` is declared ahead of `equation`, so it is already set when `equation` starts from it.
Chain::Chain(std::size_t n) : equation(c)
{
    for (std::size_t i = 0; i < n; ++i) {
        x.emplace_back(element("x", i));
        a.emplace_back(element("a", i));
        Expression const term = times(a[i], exp(x[i]));
        equation = i % 2 == 0 ? plus(equation, term) : minus(equation, term);
    }
}

} // namespace kx::core
