#pragma once

#include <kx/expr/Expression.hpp>

#include <vector>

/// Large inputs, for the benchmarks and for the tests of scale. All values are real scalars.
namespace kx::core {

/// A ring of `n` equations over v[0..n) and w[0..n), with the parameters r, s and u:
/// f[i] = (v[i-1] - 2*v[i] + v[i+1])/r - s*(exp(v[i]/u) - 1) + w[i]*w[i]*sin(v[i]).
struct Ladder {
    explicit Ladder(std::size_t n);

    Expression r = ValuePath("r");
    Expression s = ValuePath("s");
    Expression u = ValuePath("u");
    std::vector<Expression> v;
    std::vector<Expression> w;
    std::vector<Expression> equations;
};

/// e[0] = x, and e[k+1] = sin(e[k])*e[k] + y with both uses one node: three nodes a level, yet 2^levels as a tree.
Expression sharedGraph(std::size_t levels, Expression const& x, Expression const& y);

/// sin(sin(...sin(x))).
Expression deepChain(std::size_t levels, Expression const& x);

/// One balance summed link by link, as a front end builds it in a loop, with + and - alternating:
/// f = (((c + a[0]*exp(x[0])) - a[1]*exp(x[1])) + a[2]*exp(x[2])) - ..., `n` links.
struct Chain {
    explicit Chain(std::size_t n);

    Expression c = ValuePath("c");
    std::vector<Expression> x;
    std::vector<Expression> a;
    Expression equation;
};

} // namespace kx::core
