#include "Stacks.hpp"
#include "support/Testing.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/Protect.hpp>
#include <kx/core/Tolerance.hpp>

#include <alloca.h>
#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kx::core {
namespace {

using namespace stacks;

/// Where a pass is called from: a thread's own stack, or a coroutine's.
struct Stack {
    enum class Kind { Thread, Coroutine } kind;
    std::size_t bytes;

    std::exception_ptr run(std::function<void()> const& work) const
    {
        return kind == Kind::Thread ? onThreadWithStack(bytes, work) : onCoroutineStack(bytes, work);
    }
};

#if defined(__SANITIZE_THREAD__)
// A level takes several times the stack under the thread sanitizer, whose segments take at most 256 MiB.
constexpr int levels = 20000;
#else
constexpr int levels = 200000;
#endif

/// Products nested through their last operand are no chain that a pass walks in a loop: each level recurses.
Expression nest(Expression const& x, int depth)
{
    Expression e = x;
    for (int level = 0; level < depth; ++level)
        e = Op(op::Id::Times, {Constant(1.0), e});
    return e;
}

/// The smallest stack that the C library accepts for a thread, one just above it, one of 64 KiB, and a coroutine's of
/// 64 KiB. On each a pass recurses through many segments. The thread sanitizer gives no thread less than 128 KiB
/// besides its thread-local storage, so in that build the threads are larger than they were asked to be, and only the
/// coroutine's stack is as small as it was asked to be.
class Stacks : public ::testing::TestWithParam<Stack> {
protected:
    static inline Expression const x = ValuePath("x");
    Expression const e = nest(x, levels);
};

TEST_P(Stacks, APassRecursesOnThem)
{
    std::optional<double> value;
    std::optional<double> rawSlope;
    std::optional<double> slope;
    std::optional<double> protectedValue;
    std::exception_ptr const failure = GetParam().run([&] {
        ExpressionType types;
        types.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
        types(e);
        Differentiate differentiate;
        differentiate.expressionType(types);
        differentiate.var(varOf(x));
        DerivativeMap const raw = differentiate(e);
        DerivativeMap simplified = raw;
        differentiate.simplifyDerivatives(simplified);
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
        value = evaluate(e).get<double>();
        rawSlope = evaluate(raw.at(varOf(x))).get<double>();
        slope = evaluate(simplified.at(varOf(x))).get<double>();
        Protect protect;
        protect.idProtect([](ValuePath const& path, Protect const&) { return path; });
        protectedValue = evaluate(protect(e)).get<double>();
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(rawSlope, 1.0);
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(protectedValue, 0.5);
}

// In a process of its own, as ctest runs it, the error is the first that the process raises: nothing that raising it
// calls has been bound yet.
TEST_P(Stacks, AnErrorDeepDownComesBackToThem)
{
    bool unprotected = false;
    std::exception_ptr const failure = GetParam().run([&] {
        try {
            Protect()(e);
        } catch (boost::bad_function_call const&) {
            unprotected = true;
        }
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_TRUE(unprotected);
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, Stacks,
                         ::testing::Values(Stack{Stack::Kind::Thread, PTHREAD_STACK_MIN},
                                           Stack{Stack::Kind::Thread, 24 * 1024}, Stack{Stack::Kind::Thread, 64 * 1024},
                                           Stack{Stack::Kind::Coroutine, 64 * 1024}),
                         [](auto const& stack) {
                             return (stack.param.kind == Stack::Kind::Thread ? "Thread" : "Coroutine") +
                                    std::to_string(stack.param.bytes / 1024) + "KiB";
                         });

/// Two coroutines whose passes take turns, as in a server whose hooks wait for answers: the hook of each suspends its
/// coroutine deep down on its segments, and the other runs meanwhile. The first to be suspended ends first, so its
/// segments are given back from under the other's. After the turn each goes as deep again, into its other factor.
TEST(CoroutineStacks, TakeTurnsInsideAPass)
{
    ValuePath const x("x");
    Expression const e = Op(op::Id::Times, {nest(x, levels), nest(ValuePath("y"), levels)});
    std::optional<double> values[2];
    std::unique_ptr<Coroutine> turns[2];
    for (int turn = 0; turn < 2; ++turn)
        turns[turn] = std::make_unique<Coroutine>(64 * 1024, [&, turn] {
            ExpressionEvaluator evaluate;
            evaluate.symbolFcn(
                [&, turn](ValuePath const& path) {
                    if (path == x)
                        turns[turn]->suspend();
                    return boost::make_optional(Constant(0.5));
                },
                0);
            values[turn] = evaluate(e).get<double>();
        });
    for (int turn : {0, 1, 0, 1})
        turns[turn]->resume();
    for (int turn = 0; turn < 2; ++turn) {
        ASSERT_TRUE(turns[turn]->done());
        ASSERT_NO_THROW(turns[turn]->failure() ? std::rethrow_exception(turns[turn]->failure()) : void());
        EXPECT_EQ(values[turn], 0.25);
    }
}

/// Calls `work` with its frame `above` bytes over `lowest`, which lies below the caller's frame.
[[gnu::noinline]] void startAt(char const* lowest, std::size_t above, std::function<void()> const& work)
{
    auto const* const frame = static_cast<char const*>(__builtin_frame_address(0));
    char volatile* const pad = static_cast<char*>(alloca(static_cast<std::size_t>(frame - lowest) - above));
    pad[0] = 0;
    work();
}

// A thread large enough to recurse on its own stack, and not larger than the part of it that the thread sanitizer lets
// a recursion take.
constexpr std::size_t roomyThread = std::size_t{1024} * 1024;

/// Five passes, each on a short nest whose leaf is asked of a hook that takes `hookRoom`, started from every 16th
/// address from 128 KiB to 320 KiB above the lowest of their thread's stack. So in some start the last look at the
/// stack before the hook falls at each address just above the part of the stack that is kept back, and the hook runs
/// on the thread's stack with the least room that it may get there. A start below that part moves to a segment.
TEST(HookRoom, IsThereNearTheEndOfAStack)
{
    Expression const x = ValuePath("x");
    Expression const e = nest(x, 40);
    std::size_t calls = 0;
    std::size_t starts = 0;
    auto const answer = [&] {
        takeHookRoom();
        ++calls;
    };
    std::exception_ptr const failure = onThreadWithStack(roomyThread, [&] {
        auto const typeOf = [&](ValuePath const&) {
            answer();
            return scalarOf(Real);
        };
        ExpressionType plainTypes;
        plainTypes.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
        Differentiate differentiate;
        differentiate.expressionType(plainTypes);
        differentiate.var(varOf(ValuePath("y")));
        differentiate.idDifferentiator([&](Differentiate const&, ValuePath const&) {
            answer();
            return DerivativeMap();
        });
        ExpressionVariability variability;
        variability.symbolVariabilityFcn([](ValuePath const&) { return variability::Id::Continuous; });
        Tolerance tolerance;
        tolerance.expressionType(plainTypes);
        tolerance.variabilityChecker(variability);
        tolerance.idTolerance([&](ValuePath const& path, Tolerance const&) {
            answer();
            return nvTolerancePair(path, 0.001);
        });
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn(
            [&](ValuePath const&) {
                answer();
                return boost::make_optional(Constant(0.5));
            },
            0);
        Protect protect;
        protect.idProtect([&](ValuePath const& path, Protect const&) {
            answer();
            return path;
        });
        auto const passes = [&] {
            // Copies of an ExpressionType share their answers, so typing takes one of its own.
            ExpressionType types;
            types.symbolTypeFcn(typeOf);
            types(e);
            differentiate(e);
            tolerance(e);
            evaluate(e);
            protect(e);
        };

        pthread_attr_t attributes;
        void* lowest = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            throw std::runtime_error("no attributes of the thread");
        pthread_attr_getstack(&attributes, &lowest, &size);
        pthread_attr_destroy(&attributes);
        // The thread sanitizer keeps some 790 KiB of its own at the top of a thread's stack, so there the starts end
        // lower.
        auto const* const bottom = static_cast<char const*>(lowest);
        auto const* const frame = static_cast<char const*>(__builtin_frame_address(0));
        std::size_t const highest = std::min<std::size_t>(320 * 1024, frame - bottom - 16 * 1024);
        for (std::size_t above = 128 * 1024; above <= highest; above += 16) {
            startAt(bottom, above, passes);
            ++starts;
        }
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_EQ(calls, 5 * starts);
}

} // namespace
} // namespace kx::core
