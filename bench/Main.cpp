// kx_bench [GOOGLE BENCHMARK OPTION...]   times every benchmark
// kx_bench --check                        runs each once at its smallest size, for its result only
// kx_bench --once NAME SIZE               runs one once, and prints the peak resident bytes of the process

#include "bench/Benchmarks.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <iostream>

namespace {

using kx::core::Benchmark;
using kx::core::benchmarks;
using kx::core::Run;

/// scripts/bench has callgrind count only what happens inside this function.
[[gnu::noipa]] void measuredPhase(Run& run)
{
    run.measure();
}

void runOnce(std::string const& name, std::size_t size)
{
    auto const found = std::ranges::find(benchmarks(), name, &Benchmark::name);
    if (found == benchmarks().end())
        throw std::invalid_argument("no benchmark is called " + name);
    // Symbols are bound on first use. Counted, that would flatter every figure of growth.
    found->prepare(10)->measure();

    auto const run = found->prepare(size);
    measuredPhase(*run);
    run->check();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << usage.ru_maxrss * 1024 << '\n';
}

void checkAll()
{
    for (Benchmark const& each : benchmarks()) {
        auto const run = each.prepare(static_cast<std::size_t>(each.sizes.front()));
        run->measure();
        run->check();
        std::cout << each.name << ": right\n";
    }
}

void timeOne(benchmark::State& state, Benchmark const& timed)
{
    while (state.KeepRunning()) {
        state.PauseTiming();
        auto run = timed.prepare(static_cast<std::size_t>(state.range()));
        state.ResumeTiming();
        run->measure();
        state.PauseTiming();
        run->check();
        run.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range());
}

void timeAll(int argc, char** argv)
{
    for (Benchmark const& each : benchmarks())
        benchmark::RegisterBenchmark(each.name.c_str(), timeOne, each)
            ->ArgsProduct({each.sizes})
            ->Unit(benchmark::kMillisecond)
            // A run may call from a thread of its own.
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> const arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() == 3 && arguments[0] == "--once")
            runOnce(arguments[1], std::stoul(arguments[2]));
        else if (arguments.size() == 1 && arguments[0] == "--check")
            checkAll();
        else
            timeAll(argc, argv);
    } catch (std::exception const& error) {
        std::cerr << "kx_bench: " << error.what() << '\n';
        return 1;
    }
}
