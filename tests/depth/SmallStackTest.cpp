#include "support/Testing.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/Protect.hpp>

#include <pthread.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace kx::core {
namespace {

/// Runs `work` on a thread of its own whose whole stack is `bytes`, and gives back what it raised.
std::exception_ptr onThreadWithStack(std::size_t bytes, std::function<void()> const& work)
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

#if defined(__SANITIZE_THREAD__)
// A level takes several times the stack under the thread sanitizer, whose segments take at most 256 MiB.
constexpr int levels = 20000;
#else
constexpr int levels = 200000;
#endif

/// The smallest stack that the C library accepts, one just above it, and one of 64 KiB. On each a pass recurses through
/// many segments. The thread sanitizer gives no thread less than 128 KiB besides its thread-local storage, so in that
/// build these threads are larger than they were asked to be, and the tests show only that a pass runs on them.
class SmallStacks : public ::testing::TestWithParam<std::size_t> {
protected:
    static Expression nest()
    {
        // Products nested through their last operand are no chain that a pass walks in a loop: each level recurses.
        Expression e = x;
        for (int level = 0; level < levels; ++level)
            e = Op(op::Id::Times, {Constant(1.0), e});
        return e;
    }

    static inline Expression const x = ValuePath("x");
    Expression const e = nest();
};

TEST_P(SmallStacks, APassRecursesOnThem)
{
    std::optional<double> value;
    std::optional<double> slope;
    std::optional<double> protectedValue;
    std::exception_ptr const failure = onThreadWithStack(GetParam(), [&] {
        ExpressionType types;
        types.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
        types(e);
        Differentiate differentiate;
        differentiate.expressionType(types);
        differentiate.var(varOf(x));
        DerivativeMap map = differentiate(e);
        differentiate.simplifyDerivatives(map);
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
        value = evaluate(e).get<double>();
        slope = evaluate(map.at(varOf(x))).get<double>();
        Protect protect;
        protect.idProtect([](ValuePath const& path, Protect const&) { return path; });
        protectedValue = evaluate(protect(e)).get<double>();
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(protectedValue, 0.5);
}

// In a process of its own, as ctest runs it, the error is the first that the process raises: nothing that raising it
// calls has been bound yet.
TEST_P(SmallStacks, AnErrorDeepDownComesBackToThem)
{
    bool unprotected = false;
    std::exception_ptr const failure = onThreadWithStack(GetParam(), [&] {
        try {
            Protect()(e);
        } catch (boost::bad_function_call const&) {
            unprotected = true;
        }
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_TRUE(unprotected);
}

INSTANTIATE_TEST_SUITE_P(OfEachSize, SmallStacks, ::testing::Values(PTHREAD_STACK_MIN, 24 * 1024, 64 * 1024),
                         [](auto const& size) { return std::to_string(size.param / 1024) + "KiB"; });

} // namespace
} // namespace kx::core
