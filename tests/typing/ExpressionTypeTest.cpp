/*
 * Compares the types that et and freshly built ExpressionType objects derive for expressions with
 * the expected ones, and the errors for ill-typed ones with an exception class and message text.
 * Symbols get their types from hooks held by the object, while results go into a cache that copies
 * have in common. Function calls also pass checks of parameters, body and partial derivatives,
 * some of which are reached directly through FunctionChecker. The last cases load the same path
 * with threads, shared nodes and great depth.
 */
#include "support/Testing.hpp"

#include <kx/core/FunctionChecker.hpp>
#include <lang/core/Errors.hpp>
#include <vtf/Stack.hpp>

namespace kx::core {
namespace {

using namespace lang::core;
using Typing = Fixture;

TEST_F(Typing, EachKindHasItsType)
{
    Type const realScalar = scalarOf(Real);
    Expression const integers = array({2, 3}, {1, 2, 3, 4, 5, 6});
    Function const gain({p}, p);
    // Colon(1, 2, 6) holds 1, 3 and 5, so it is 3x1, while Colon(0, 2) stops before 2. A is 2x3,
    // so an extremum along axis 5 keeps that shape, and joining two of them along axis 3 gives
    // 2x3x1x2. Where a parameter is named twice, the first argument counts: n makes that call
    // integer.
    std::pair<Expression, Type> const rows[] = {
        {tuple({}), TupleType({})},
        {Colon(1, 2, 6), arrayOf(Unsigned, {3, 1})},
        {plus(n, u), scalarOf(Unsigned)},
        {divide(n, integers), arrayOf(Real, {2, 3})},
        {lt(A, n), arrayOf(Logical, {2, 3})},
        {mtimes(integers, B), arrayOf(Real, {2, 2})},
        {Accum(accum::Id::Sum, 0, none), arrayOf(Real, {1, 2})},
        {Extrema(extrema::Id::Min, 0, none), arrayOf(Unsigned, {0, 2})},
        {Extrema(extrema::Id::Min, 5, A), arrayOf(Unsigned, {2, 3})},
        {ArrayConditional(lt(A, x), n, n), arrayOf(Integer, {2, 3})},
        {ArrayIndex(A, {Colon(0, 2), Colon(0, 1), Colon(0, 0)}), arrayOf(Real, {2, 1, 0})},
        {Concatenate({A, A}, 3), arrayOf(Real, {2, 3, 1, 2})},
        {Extract(Join({x, pair}), 1), TupleType({realScalar, scalarOf(Integer)})},
        {NamedCall(FunctionName("identity"), {n}), scalarOf(Integer)},
        {Call(gain, {integers}), arrayOf(Integer, {2, 3})},
        {Call(Function({p, p}, p), {n, x}), scalarOf(Integer)},
        {Assertion(n, {check(c, "holds")}), scalarOf(Integer)},
        {Der(2, Join({c, integers})), TupleType({realScalar, arrayOf(Real, {2, 3})})},
        {dot(n), realScalar},
        {dot(inner), realScalar},
        {Integ(w, x), arrayOf(Real, {3, 1})},
        {Delay(w, x, w, y), arrayOf(Real, {3, 1})},
        {TransferFunction(ValuePath("w"), gain, gain), arrayOf(Real, {3, 1})},
        {TransferFunction(ValuePath("w"), Function({p}, times(p, zeros({2, 3}))), Function({p}, zeros({2, 3}))),
         arrayOf(Real, {2, 1})},
        {Edge(c), scalarOf(Logical)},
        {Last(n), scalarOf(Integer)},
        {Update(gain, n), scalarOf(Integer)},
        {logicalAnd(InitialEvent(), Sample(1.0)), scalarOf(Logical)},
        {minus(Time(), StartTime()), realScalar},
    };
    for (auto const& [e, type] : rows)
        EXPECT_EQ(et(e), type) << e;
}

TEST_F(Typing, IllTypedNodesSayWhatWasExpectedAndFound)
{
    using vtf::MessageException;
    Function const gain({p}, p);
    Function const count({p}, integer(1));
    Function const twin({p}, Join({p, p}));

    EXPECT_RAISES(et(Reshape(x, {1, 1})), vtf::BadGet, "expected lang::core::ArrayType");
    EXPECT_RAISES(et(Concatenate({w, x}, 0)), vtf::BadGet, "expected lang::core::ArrayType");
    // Both operands are 3x1, so only their element types stand in the way.
    EXPECT_RAISES(et(Concatenate({w, Colon(0, 3)}, 1)), TypeError, "found real[3x1] and unsigned[3x1]");
    EXPECT_RAISES(et(Conditional(c, x, n)), TypeError, "branches of one type, found real and integer");
    EXPECT_RAISES(et(Conditional(n, x, x)), TypeError, "a logical condition, found integer");
    EXPECT_RAISES(et(ScalarIndex(w, {n})), TypeError, "an unsigned index, found integer");
    EXPECT_RAISES(et(Extract(pair, 2)), IndexError, "below 2");

    EXPECT_RAISES(et(Integ(lt(w, x))), MessageException, "real value, found one of type logical[3x1]");
    EXPECT_RAISES(et(Integ(pair)), MessageException, "real value, found one of type (real, integer)");
    EXPECT_RAISES(et(Integ(x, n)), MessageException, "real value, found one of type integer");
    // One element does not make a scalar: a 1x1 array is still refused.
    EXPECT_RAISES(et(Integ(x, toArray(x))), UnexpectedNonScalarType, "expected a scalar, found real[1x1]");
    EXPECT_RAISES(et(Delay(w, x, A)), ExpressionType::DelayUnmatchedType, "found real[3x1] and real[2x3]");
    // Both the integer n and the 2x3 A beside the 3x1 w are wrong; the message shows that real
    // values are checked before matching types.
    EXPECT_RAISES(et(Delay(w, n, A)), MessageException, "integer");
    EXPECT_RAISES(et(Delay(pair, x, pair)), MessageException, "(real, integer)");
    EXPECT_RAISES(et(Delay(w, x, w, w)), UnexpectedNonScalarType, "real[3x1]");
    EXPECT_RAISES(et(Edge(n)), MessageException, "logical value, found one of type integer");
    // The first check is logical and passes, so the error proves that later checks are looked at
    // too.
    EXPECT_RAISES(et(Assertion(x, {check(c, "first"), check(x, "second")})), MessageException, "type real");
    EXPECT_RAISES(et(TransferFunction(ValuePath("n"), gain, count)), MessageException, "type integer");
    EXPECT_RAISES(et(TransferFunction(ValuePath("pair"), gain, gain)), MessageException, "type (real, integer)");
    EXPECT_RAISES(et(TransferFunction(ValuePath("x"), twin, twin)), MessageException, "transfer function");
    EXPECT_RAISES(et(TransferFunction(ValuePath("x"), gain, count)), MessageException, "transfer function");
    // The two integer results agree with each other and are refused all the same.
    EXPECT_RAISES(et(TransferFunction(ValuePath("x"), count, count)), MessageException, "transfer function");
    EXPECT_RAISES(et(Update(count, x)), ExpressionType::UnmatchedReturnType, "found real and integer");
}

TEST_F(Typing, DefaultHooksNameWhatTheyDoNotKnow)
{
    ExpressionType const blank;
    // Time and literals need no hook, so an object without any can still type this sum.
    EXPECT_EQ(blank(plus(Time(), 1.0)), scalarOf(Real));
    EXPECT_RAISES(blank(sin(x)), ExpressionType::InvalidSymbolId, "found x");
    EXPECT_RAISES(blank(inner), ExpressionType::InvalidSubsystemSymbolId, "found sub/x");
    EXPECT_RAISES(blank(NamedCall(FunctionName("a.f"), {})), ExpressionType::InvalidFunctionId, "found a.f");

    auto const copy = ExpressionType::InvalidSymbolId().clone();
    // The cast succeeds only if clone keeps the concrete class.
    EXPECT_NE(dynamic_cast<ExpressionType::InvalidSymbolId*>(copy.get()), nullptr);
    EXPECT_EQ(copy->id().str(), "InvalidSymbolId");
}

TEST_F(Typing, CopiesShareOneCacheWhichEverySetterEmpties)
{
    int asked = 0;
    ExpressionType original;
    original.symbolTypeFcn([&](ValuePath const&) { return ++asked, scalarOf(Real); });
    ExpressionType copy;
    copy = original;

    original(plus(x, x));
    // This x is built anew and asked through the copy, yet the count stays at 1: entries are found
    // by value and shared.
    copy(sin(ValuePath("x")));
    EXPECT_EQ(asked, 1);

    // What a tag wraps gets no entry of its own, and neither does a node that fails.
    original(atLine(1, y));
    // The operand z is typed before logicalNot rejects it, so z stays cached although its parent
    // does not.
    EXPECT_ANY_THROW(original(logicalNot(z)));
    EXPECT_FALSE(copy.cache().contains(y) || copy.cache().contains(logicalNot(z)));
    EXPECT_TRUE(copy.cache().contains(atLine(1, y)) && copy.cache().contains(z));

    // Setting a hook on one object clears the cache for both, as entries may rest on the old hook.
    // The hook itself is not shared, so original still answers real.
    copy.symbolTypeFcn([](ValuePath const&) { return scalarOf(Integer); });
    EXPECT_TRUE(original.cache().empty());
    EXPECT_EQ(original(x), scalarOf(Real));

    ExpressionType other;
    // x has just been cached for original, so the throw below shows that swap exchanges the cache
    // along with the hooks.
    swap(other, original);
    EXPECT_EQ(&other.cache(), &copy.cache());
    EXPECT_THROW(original(x), ExpressionType::InvalidSymbolId);
}

TEST_F(Typing, FunctionsAreCheckedAgainstTheirArguments)
{
    Type const matrix = arrayOf(Integer, {2, 3});
    Type const vector = arrayOf(Real, {4, 1});
    // The shape is that of the value followed by that of the parameter, less the trailing 1 of a
    // column: 2x3 by 4x1 gives 2x3x4. A scalar value counts as a leading 1, a scalar parameter
    // adds nothing, and a tuple value is handled element by element. Integer values give real
    // derivatives.
    EXPECT_EQ(FunctionChecker::expDerivativeType(matrix, vector), arrayOf(Real, {2, 3, 4}));
    EXPECT_EQ(FunctionChecker::expDerivativeType(scalarOf(Real), matrix), arrayOf(Real, {1, 2, 3}));
    EXPECT_EQ(FunctionChecker::expDerivativeType(TupleType({matrix, scalarOf(Integer)}), scalarOf(Real)),
              TupleType({matrix, scalarOf(Real)}));

    // Leaving out the derivative by p is what lets the tuple pair be passed; supplying even 0.0
    // for such a parameter raises an error below.
    EXPECT_EQ(et(Call(Function({p, q}, q, {Expression(), 1.0}), {pair, x})), scalarOf(Real));
    EXPECT_RAISES(et(Call(Function({p}, p), {x, y})), FunctionContext::UnmatchedParameterNumber,
                  "1 argument(s), found 2");
    // A body sees its parameters and not the symbols around it, so x is undefined inside even
    // though it is also the argument.
    EXPECT_RAISES(et(Call(Function({p}, x), {x})), FunctionChecker::UndefinedParameterInFunction, "found x");
    EXPECT_RAISES(et(Call(Function({p}, inner), {x})), ExpressionType::InvalidSubsystemSymbolId, "sub/x");
    EXPECT_RAISES(et(Call(Function({p}, 1.0, {0.0}), {pair})), FunctionChecker::UnsupportedPartialDerivativeTuple,
                  "(real, integer)");
    EXPECT_RAISES(et(Call(Function({p}, p, {p}), {w})), FunctionChecker::WrongPartialDerivativeType,
                  "of type real[3x1x3] by p, found real[3x1]");
    // The empty tuple is a partial derivative that is given, and of the wrong type; the empty expression is none.
    EXPECT_RAISES(et(Call(Function({p}, p, {tuple({})}), {x})), FunctionChecker::WrongPartialDerivativeType,
                  "found ()");
    EXPECT_RAISES(et(Expression()), UnsupportedConstruct, "the empty expression");
}

TEST_F(Typing, ThreadsShareTreesAndOneCache)
{
    Expression const graph = Call(Function({p}, sharedGraph(20, p, 1.0), {p}), {sharedGraph(100, x, y)});
    FunctionChecker const checker(et.functionTypeFcn());
    Var const variable = varOf(x);
    onEightThreads([&] {
        // The copies work on one cache, and graph is common to the threads as well. A growing i
        // keeps adding new nodes beside existing entries.
        ExpressionType const copy = et;
        for (std::size_t i = 0; i < 50; ++i)
            EXPECT_EQ(copy(plus(graph, deepChain(i, w))), arrayOf(Real, {3, 1}));
        EXPECT_EQ(checker(graph.get<Call>().callee(), {scalarOf(Real)}), scalarOf(Real));
        EXPECT_EQ(hash_value(variable), hash_value(varOf(x)));
    });
}

TEST_F(Typing, TakesLargeAndIllTypedInput)
{
    onDeepChains(x, et);
    EXPECT_EQ(et(longSum(x)), scalarOf(Real));
    // Written out as a tree, this graph doubles with each level, so typing it can finish only if
    // shared nodes are not walked again.
    EXPECT_EQ(et(sharedGraph(1000, x, y)), scalarOf(Real));
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { m.types()(e); });
}

TEST_F(Typing, TakesAnyDepthOnTheDefaultStack)
{
    EXPECT_EQ(et(deepChain(1000000, x)), scalarOf(Real));
    // A small expression afterwards checks that et still works once the deep one is done.
    EXPECT_EQ(et(sin(x)), scalarOf(Real));
}

} // namespace
} // namespace kx::core
