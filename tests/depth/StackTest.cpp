#include "Stacks.hpp"
#include "support/Testing.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/Protect.hpp>
#include <kx/core/Tolerance.hpp>

#include <alloca.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cfenv>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kx::core {
namespace {

using namespace stacks;

/// Where a pass is called from: the test's own thread, a thread of its own whose whole stack is `bytes`, a
/// `makecontext` coroutine whose stack is `bytes`, or a fiber of Boost.Context on its default stack.
struct Stack {
    enum class Kind { Own, Thread, Coroutine, Fiber } kind;
    std::size_t bytes = 0;

    std::exception_ptr run(std::function<void()> const& work) const
    {
        switch (kind) {
        case Kind::Own:
            try {
                work();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        case Kind::Thread: return onThreadWithStack(bytes, work);
        case Kind::Coroutine: return onCoroutineStack(bytes, work);
        case Kind::Fiber: return onFiberStack(work);
        }
        return nullptr;
    }

    std::string name() const
    {
        std::string const size = std::to_string(bytes / 1024) + "KiB";
        switch (kind) {
        case Kind::Own: return "OwnStack";
        case Kind::Thread: return "Thread" + size;
        case Kind::Coroutine: return "Coroutine" + size;
        case Kind::Fiber: return "Fiber";
        }
        return "";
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

/// The smallest stack that the C library accepts for a thread, one just above it, one of 64 KiB, a coroutine's of
/// 64 KiB and a fiber's. On each a pass recurses through many segments. The thread sanitizer gives no thread less than
/// 128 KiB besides its thread-local storage, so in that build the threads are larger than they were asked to be, and
/// only the coroutine's stack is as small as it was asked to be.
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
                                           Stack{Stack::Kind::Coroutine, 64 * 1024}, Stack{Stack::Kind::Fiber}),
                         [](auto const& stack) { return stack.param.name(); });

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

/// Who calls a pass, and how deep the pass recurses: on the thread's own stack it moves to segments only in depth.
struct Caller {
    Stack stack;
    int depth = 1;

    std::string name() const { return stack.name() + (depth > 1 ? "InDepth" : ""); }
};

bool blocked(int signal)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

void mask(int how, int signal)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(how, &one, nullptr);
}

/// Puts back what the cases of thread state change.
void resetThreadState()
{
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
    fedisableexcept(FE_ALL_EXCEPT);
    mask(SIG_UNBLOCK, SIGUSR2);
}

/// A part of the state of a thread that a pass must leave as a pass on the caller's stack would: set before the pass
/// or in its hook, and checked in the hook and after the pass.
struct ThreadState {
    std::string name;
    std::function<void()> beforePass = [] {};
    std::function<void()> inHook = [] {};
    std::function<bool()> holdsInHook = [] { return true; };
    std::function<bool()> holdsAfter = [] { return true; };
};

ThreadState const threadStates[] = {
    {.name = "AFlagThatTheEvaluationRaises", .holdsAfter = [] { return std::fetestexcept(FE_OVERFLOW) != 0; }},
    {.name = "ARoundingThatAHookSets",
     .inHook = [] { std::fesetround(FE_UPWARD); },
     .holdsAfter = [] { return std::fegetround() == FE_UPWARD; }},
    {.name = "ATrapThatAHookEnables",
     .inHook = [] { feenableexcept(FE_DIVBYZERO); },
     .holdsAfter = [] { return fegetexcept() == FE_DIVBYZERO; }},
    {.name = "ASignalThatAHookBlocks",
     .inHook = [] { mask(SIG_BLOCK, SIGUSR2); },
     .holdsAfter = [] { return blocked(SIGUSR2); }},
    {.name = "TheCallersRounding",
     .beforePass = [] { std::fesetround(FE_DOWNWARD); },
     .holdsInHook = [] { return std::fegetround() == FE_DOWNWARD; },
     .holdsAfter = [] { return std::fegetround() == FE_DOWNWARD; }},
    {.name = "TheCallersTraps",
     .beforePass = [] { feenableexcept(FE_DIVBYZERO); },
     .holdsInHook = [] { return fegetexcept() == FE_DIVBYZERO; }},
    {.name = "TheCallersMask",
     .beforePass = [] { mask(SIG_BLOCK, SIGUSR2); },
     .holdsInHook = [] { return blocked(SIGUSR2); }},
};

void PrintTo(Caller const& caller, std::ostream* out)
{
    *out << caller.name();
}

void PrintTo(ThreadState const& state, std::ostream* out)
{
    *out << state.name;
}

class ThreadStates : public ::testing::TestWithParam<std::tuple<Caller, ThreadState>> {};

/// The floating-point environment and the signal mask are the thread's, wherever a pass runs: what the evaluation and
/// the hooks leave stays, and the caller's holds in the hooks. The product overflows in the deepest level.
TEST_P(ThreadStates, AreThoseOfAPassOnTheCallersStack)
{
    auto const& [caller, state] = GetParam();
    Expression const e = nest(Op(op::Id::Times, {Constant(10.0), ValuePath("x")}), caller.depth);
    std::optional<double> value;
    bool heldInHook = false;
    bool heldAfter = false;
    std::exception_ptr const failure = caller.stack.run([&] {
        state.beforePass();
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn(
            [&](ValuePath const&) {
                state.inHook();
                heldInHook = state.holdsInHook();
                return boost::make_optional(Constant(1e308));
            },
            0);
        value = evaluate(e).get<double>();
        heldAfter = state.holdsAfter();
        resetThreadState();
    });
    resetThreadState();
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    // Rounded downward, the product is the largest finite number.
    EXPECT_GE(value, 1e308);
    EXPECT_TRUE(heldInHook);
    EXPECT_TRUE(heldAfter);
}

INSTANTIATE_TEST_SUITE_P(
    OfEachCaller, ThreadStates,
    ::testing::Combine(::testing::Values(Caller{Stack{Stack::Kind::Own}}, Caller{Stack{Stack::Kind::Own}, levels},
                                         Caller{Stack{Stack::Kind::Thread, PTHREAD_STACK_MIN}},
                                         Caller{Stack{Stack::Kind::Coroutine, 64 * 1024}},
                                         Caller{Stack{Stack::Kind::Fiber}}),
                       ::testing::ValuesIn(threadStates)),
    [](auto const& info) { return std::get<0>(info.param).name() + "_" + std::get<1>(info.param).name; });

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer keeps some 1 MB for each fiber that it is told of, the caller's and each segment's: there a
// thousand waiting calls take 2.4 GB.
constexpr std::size_t waiting = 1000;
#else
constexpr std::size_t waiting = 10000;
#endif

/// Calls that wait in hooks, as in a server whose hooks wait for answers from elsewhere: thousands of fibers on one
/// thread each call a pass whose hook suspends them, and all wait at once while a deep pass runs on the thread's own
/// stack. What one recursion stands on is bounded, not what all of them hold together.
TEST(WaitingCalls, ThousandsWaitInHooksWhileADeepPassRuns)
{
    ValuePath const x("x");
    Expression const e = Op(op::Id::Times, {Constant(2.0), x});
    std::vector<std::unique_ptr<Fiber>> fibers(waiting);
    std::vector<std::optional<double>> values(waiting);
    for (std::size_t i = 0; i < waiting; ++i)
        fibers[i] = std::make_unique<Fiber>([&, i] {
            ExpressionEvaluator evaluate;
            evaluate.symbolFcn(
                [&, i](ValuePath const&) {
                    fibers[i]->suspend();
                    return boost::make_optional(Constant(static_cast<double>(i)));
                },
                0);
            values[i] = evaluate(e).get<double>();
        });
    for (auto const& fiber : fibers)
        fiber->resume();
    ASSERT_TRUE(std::ranges::none_of(fibers, &Fiber::done)) << "a call did not wait";

    ExpressionEvaluator evaluate;
    evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
    EXPECT_EQ(evaluate(nest(x, levels)).get<double>(), 0.5);

    for (std::size_t i = 0; i < waiting; ++i) {
        fibers[i]->resume();
        ASSERT_TRUE(fibers[i]->done());
        ASSERT_NO_THROW(fibers[i]->failure() ? std::rethrow_exception(fibers[i]->failure()) : void());
        EXPECT_EQ(values[i], 2.0 * static_cast<double>(i));
    }
}

/// Coroutines dropped while their calls wait in hooks, never to be resumed or unwound, leave the segments of those
/// calls mapped, and later calls alone: one from a coroutine, in depth.
TEST(WaitingCalls, DroppedOnesLeaveLaterCallsAlone)
{
    Expression const x = ValuePath("x");
    {
#if defined(__SANITIZE_ADDRESS__)
        // What the dropped calls allocated is lost with them.
        __lsan::ScopedDisabler const lost;
#endif
        for (int i = 0; i < 200; ++i) {
            Coroutine* self = nullptr;
            Coroutine dropped(64 * 1024, [&] {
                ExpressionEvaluator evaluate;
                evaluate.symbolFcn(
                    [&](ValuePath const&) {
                        self->suspend();
                        return boost::make_optional(Constant(0.5));
                    },
                    0);
                evaluate(x);
            });
            self = &dropped;
            dropped.resume();
            ASSERT_FALSE(dropped.done());
        }
    }
    std::optional<double> value;
    std::exception_ptr const failure = onCoroutineStack(64 * 1024, [&] {
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
        value = evaluate(nest(x, levels)).get<double>();
    });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_EQ(value, 0.5);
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
