#include "support/Testing.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/Protect.hpp>
#include <vtf/Stack.hpp>

#include <fstream>
#include <string>

namespace kx::core {
namespace {

/// The most memory that the process has held, in bytes.
std::size_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// The sanitizers keep state for every segment of stack, and their frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t mostResident = std::size_t{4} << 30;
#else
constexpr std::size_t mostResident = std::size_t{2} << 30;
#endif

/// A definition that refers to itself through a hook nests without end. It ends in `vtf::StackExhausted` once the
/// segments of stack of the thread reach their bound, not when the machine's memory runs out, and the pass stays
/// usable.
class Cycles : public ::testing::Test {
protected:
    template <class Apply>
    void expectExhausted(Apply const& apply)
    {
        EXPECT_THROW(apply(), vtf::StackExhausted);
        EXPECT_LT(peakResidentBytes(), mostResident);
    }

    static inline Expression const w = ValuePath("w");
};

TEST_F(Cycles, AnEvaluatorWhoseValueIsDefinedByItself)
{
    ExpressionEvaluator evaluate;
    evaluate.recursiveSymbolFcn([](ValuePath const& path, ExpressionEvaluator const& self) {
        return boost::make_optional(path == w ? self(plus(w, 1.0)) : Constant(2.0));
    });
    expectExhausted([&] { return evaluate(w); });
    EXPECT_EQ(evaluate(plus(ValuePath("x"), 1.0)), Constant(3.0));
}

TEST_F(Cycles, AProtectionWhoseValueIsProtectedByItself)
{
    Protect protect;
    protect.idProtect([](ValuePath const& path, Protect const& self) { return path == w ? self(sqrt(w)) : path; });
    expectExhausted([&] { return protect(w); });
    Expression const x = ValuePath("x");
    EXPECT_EQ(protect(sqrt(x)), sqrt(abs(x)));
}

TEST_F(Cycles, ADifferentiatorWhoseValueIsDifferentiatedByItself)
{
    ExpressionType types;
    types.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
    Expression const x = ValuePath("x");
    Differentiate d;
    d.expressionType(types);
    d.var(varOf(x));
    d.idDifferentiator([](Differentiate const& self, ValuePath const& path) {
        return path == w ? self(times(w, 2.0)) : DerivativeMap();
    });
    expectExhausted([&] { return d(w); });
    EXPECT_EQ(d(x).at(varOf(x)), Expression(1.0));
}

} // namespace
} // namespace kx::core
