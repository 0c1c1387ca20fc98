#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kx::core {

/// One run of a benchmark. Its constructor builds the input, which is not measured.
class Run {
public:
    virtual ~Run() = default;

    /// The measured work. It starts from a fresh `ExpressionType`, and keeps its results.
    virtual void measure() = 0;
    /// Raises `std::runtime_error` if the results are wrong.
    virtual void check() const = 0;
};

struct Benchmark {
    std::string name;
    std::vector<std::int64_t> sizes;
    std::function<std::unique_ptr<Run>(std::size_t size)> prepare;
};

std::span<Benchmark const> benchmarks();

} // namespace kx::core
