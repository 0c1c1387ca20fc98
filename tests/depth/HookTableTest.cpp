#include "Stacks.hpp"
#include "support/Testing.hpp"

#include <kx/core/ChainRule.hpp>
#include <kx/core/DerSimplify.hpp>
#include <kx/core/Differentiate.hpp>
#include <kx/core/ExtractAffineTerm.hpp>
#include <kx/core/FindExpressions.hpp>
#include <kx/core/FunctionChecker.hpp>
#include <kx/core/ImplicitAsserts.hpp>
#include <kx/core/LowerConstantScalarIndexing.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/core/Protect.hpp>
#include <kx/core/RemoveNeutrals.hpp>
#include <kx/core/ScalarizeAssert.hpp>
#include <kx/core/SimplifyExpression.hpp>
#include <kx/core/Tolerance.hpp>
#include <kx/core/UsedValues.hpp>

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kx::core {
namespace {

using namespace stacks;

/// What the hook under test does each time it is asked: it takes the room that it is promised, and is counted.
using Asked = std::function<void()>;

/// Where the hook is asked: of the expression that the pass is given, the smallest that makes it ask, or of an operand
/// of a node above that.
enum class Depth { Top, Below };

/// The expression of a row at its depth: itself, or negated.
Expression at(Depth depth, Expression const& e)
{
    return depth == Depth::Top ? e : uminus(e);
}

Constant at(Depth depth, double value)
{
    return depth == Depth::Top ? value : -value;
}

Expression const x = ValuePath("x");
Expression const y = ValuePath("y");
Expression const s = SubsystemValuePath(ValuePath("sub"), ValuePath("s"));
Expression const w = ValuePath("w");
Expression const sw = SubsystemValuePath(ValuePath("sub"), ValuePath("w"));
Expression const g = NamedCall(FunctionName("g"), {real(2.0)});

/// Calls `asked` where a collaborator's hook is the one under test, and nothing where it is not.
void ask(Asked const* asked)
{
    if (asked)
        (*asked)();
}

/// Every value is a real scalar, but `w` and `sw` are columns of three.
ExpressionType types(Asked const* asked = nullptr)
{
    auto const typeOf = [asked](GeneralValuePath const& path) -> Type {
        ask(asked);
        return path == to_path(w) || path == to_path(sw) ? arrayOf(Real, {3, 1}) : scalarOf(Real);
    };
    ExpressionType et;
    et.symbolTypeFcn([typeOf](ValuePath const& path) { return typeOf(path); });
    et.subsystemSymbolTypeFcn([typeOf](SubsystemValuePath const& path) { return typeOf(path); });
    et.functionTypeFcn([asked](FunctionName const&, Types const&) {
        ask(asked);
        return scalarOf(Real);
    });
    return et;
}

/// Every value is continuous.
ExpressionVariability levels(Asked const* asked = nullptr)
{
    ExpressionVariability levels;
    levels.symbolVariabilityFcn([asked](ValuePath const&) {
        ask(asked);
        return variability::Id::Continuous;
    });
    levels.subsystemSymbolVariabilityFcn([asked](SubsystemValuePath const&) {
        ask(asked);
        return variability::Id::Continuous;
    });
    return levels;
}

/// The hook of `Tolerance` under test: one of its own, or one of its collaborators'.
struct ToleranceHooks {
    Asked const* types = nullptr;
    Asked const* levels = nullptr;
    Asked const* values = nullptr;
};

void expectTolerance(Depth depth, Expression const& value, ToleranceHooks hooks)
{
    Tolerance tolerance;
    tolerance.expressionType(types(hooks.types));
    tolerance.variabilityChecker(levels(hooks.levels));
    auto const pairOf = [asked = hooks.values](GeneralValuePath const& path) {
        ask(asked);
        return nvTolerancePair(to_expression(path), real(0.001));
    };
    tolerance.idTolerance([pairOf](ValuePath const& path, Tolerance const&) { return pairOf(path); });
    tolerance.subsystemIdTolerance([pairOf](SubsystemValuePath const& path, Tolerance const&) { return pairOf(path); });
    // A negation keeps the pair of its operand.
    auto const [bound, tolerated] = tolerance(at(depth, value));
    EXPECT_EQ(bound, value);
    EXPECT_EQ(tolerated, real(0.001));
}

/// A value under an assert whose warning fails. The predicate's origin is worded by the note mapper.
void expectWarning(Depth depth, Asked const* warned, Asked const* worded)
{
    ExpressionEvaluator evaluate;
    std::u16string text;
    evaluate.warningFcn([&](vtf::MessageId, std::u16string const& warning) {
        ask(warned);
        text = warning;
    });
    evaluate.noteMapper([worded](unsigned const&) {
        ask(worded);
        return QuotedString(u"model");
    });
    Expression const e = Assertion(real(0.5), {check(atLine(3, logical(false)), "fails", AssertType::Warning)});
    EXPECT_EQ(evaluate(at(depth, e)), at(depth, 0.5));
    EXPECT_EQ(text, u"fails (at model:3:1)");
}

/// The derivative by `x` of `e` at the depth, where `y` and `s` depend on `x` by 2.
void expectDerivative(Depth depth, Expression const& e, Asked const* typed, Asked const* differentiated)
{
    Differentiate differentiate;
    differentiate.expressionType(types(typed));
    differentiate.var(varOf(x));
    auto const byX = [differentiated] {
        ask(differentiated);
        return DerivativeMap{{varOf(x), real(2.0)}};
    };
    differentiate.idDifferentiator([byX](Differentiate const&, ValuePath const&) { return byX(); });
    differentiate.subsystemIdDifferentiator([byX](Differentiate const&, SubsystemValuePath const&) { return byX(); });
    DerivativeMap const derivatives = differentiate(at(depth, e));
    ASSERT_EQ(derivatives.size(), 1U);
    EXPECT_EQ(ExpressionEvaluator()(derivatives.at(varOf(x))), at(depth, 2.0));
}

/// Element 2 of `array` lowered, with the elements of values named by an indexer.
void expectIndexLowered(Depth depth, Expression const& array, Asked const* typed, Asked const* indexed)
{
    LowerConstantScalarIndexing lower;
    lower.expressionType(types(typed));
    auto const element = [indexed](std::size_t index) {
        ask(indexed);
        return Expression(ValuePath("element" + std::to_string(index)));
    };
    lower.valuePathIndexer([element](ValuePath const&, std::size_t index) { return element(index); });
    lower.subsystemValuePathIndexer([element](SubsystemValuePath const&, std::size_t index) { return element(index); });
    EXPECT_EQ(lower(at(depth, elementOf(array, 2))), at(depth, ValuePath("element2")));
}

/// The value 0.5 of `path`, a value or a subsystem value, at the depth, asked of its hook of derivative `level`: of the
/// path itself, or of its time derivative.
void expectValue(Depth depth, Expression const& path, std::size_t level, Asked const& asked)
{
    auto const answer = [&asked] {
        asked();
        return boost::make_optional(Constant(0.5));
    };
    ExpressionEvaluator evaluate;
    if (path.id() == Kind::SubsystemValuePath)
        evaluate.subsystemSymbolFcn([answer](SubsystemValuePath const&) { return answer(); }, level);
    else
        evaluate.symbolFcn([answer](ValuePath const&) { return answer(); }, level);
    EXPECT_EQ(evaluate(at(depth, level == 0 ? path : dot(path))), at(depth, 0.5));
}

/// Which hook of `ExtractAffineTerm` asks: `x` is of the first kind, `y` of the second.
enum class Split { Types, First, Second, ByDefault, ScalarIndex };

void expectSplit(Depth depth, Split asking, Asked const& asked)
{
    auto const askedIf = [&](Split hook) { return hook == asking ? &asked : nullptr; };
    ExpressionType const et = types(askedIf(Split::Types));
    ExtractAffineTerm split(
        et,
        [first = askedIf(Split::First)](Expression const& e) {
            ask(first);
            return e == x;
        },
        [second = askedIf(Split::Second)](Expression const& e) {
            ask(second);
            return e == y;
        });
    // The input, and the parts that it splits into.
    Expression input = x;
    Expression offset = x;
    Expression linear;
    switch (asking) {
    case Split::First: break;
    case Split::Types:
        // The terms of a sum are typed, to see whether they are narrower than it.
        input = minus(x, y);
        linear = uminus(y);
        break;
    case Split::Second:
        input = y;
        offset = Expression();
        linear = y;
        break;
    case Split::ByDefault:
        // The extractor answers for the leaf ahead of the predicates.
        split.defaultExtractor([asked](Expression const&) {
            asked();
            return boost::make_optional(ExtractAffineTerm::Output{y, boost::none, boost::none});
        });
        offset = y;
        break;
    case Split::ScalarIndex:
        // The element stands for `x`, which the predicates then see.
        split.scalarIndexExtractor([asked](Expression const&) {
            asked();
            return x;
        });
        input = elementOf(w, 2);
        break;
    }
    ExtractAffineTerm::Output const parts = split(at(depth, input));
    // An absent part reads as the empty expression, which a negation leaves absent.
    auto const atDepth = [depth](Expression const& part) { return part == Expression() ? part : at(depth, part); };
    EXPECT_EQ(parts.offset.value_or(Expression()), atDepth(offset));
    EXPECT_EQ(parts.linear.value_or(Expression()), atDepth(linear));
    EXPECT_EQ(parts.remainder.value_or(Expression()), Expression());
}

/// The lines of the origins found, 0 for none.
std::vector<unsigned> linesOf(OriginSet const& origins)
{
    std::vector<unsigned> lines;
    for (boost::optional<Origin> const& origin : origins)
        lines.push_back(origin ? origin->range.beginLine : 0);
    return lines;
}

/// A pass that asks one hook, run at one depth.
struct Row {
    std::string name;
    std::function<void(Asked const&, Depth)> run;
    /// Whether the pass asks the hook of what lies below the top, or of the top only.
    bool nests = true;
};

/// Every hook that a caller can set, asked by every pass that asks it.
std::vector<Row> const& hooks()
{
    static std::vector<Row> const rows = {
        // Typing and variability.
        {"TypeOfValue", [](Asked const& asked, Depth depth) { EXPECT_EQ(types(&asked)(at(depth, x)), scalarOf(Real)); }},
        {"TypeOfSubsystemValue",
         [](Asked const& asked, Depth depth) { EXPECT_EQ(types(&asked)(at(depth, s)), scalarOf(Real)); }},
        {"TypeOfCallByName",
         [](Asked const& asked, Depth depth) { EXPECT_EQ(types(&asked)(at(depth, g)), scalarOf(Real)); }},
        {"TypeOfCallInFunctionBody",
         [](Asked const& asked, Depth depth) {
             ValuePath const p("p");
             Function const f({p}, at(depth, NamedCall(FunctionName("g"), {p})));
             FunctionChecker const check([&asked](FunctionName const&, Types const& arguments) {
                 asked();
                 return arguments.front();
             });
             EXPECT_EQ(check(f, {scalarOf(Real)}), scalarOf(Real));
         }},
        {"VariabilityOfValue",
         [](Asked const& asked, Depth depth) {
             ExpressionVariability variability;
             variability.symbolVariabilityFcn([&asked](ValuePath const&) {
                 asked();
                 return variability::Id::Discrete;
             });
             EXPECT_EQ(variability(at(depth, x)), variability::Id::Discrete);
         }},
        {"VariabilityOfSubsystemValue",
         [](Asked const& asked, Depth depth) {
             ExpressionVariability variability;
             variability.subsystemSymbolVariabilityFcn([&asked](SubsystemValuePath const&) {
                 asked();
                 return variability::Id::Discrete;
             });
             EXPECT_EQ(variability(at(depth, s)), variability::Id::Discrete);
         }},

        // Evaluation.
        {"ValueOfValue", [](Asked const& asked, Depth depth) { expectValue(depth, x, 0, asked); }},
        {"ValueOfDerivative", [](Asked const& asked, Depth depth) { expectValue(depth, x, 1, asked); }},
        {"ValueOfSubsystemValue", [](Asked const& asked, Depth depth) { expectValue(depth, s, 0, asked); }},
        {"ValueOfSubsystemDerivative", [](Asked const& asked, Depth depth) { expectValue(depth, s, 1, asked); }},
        {"ValueOfCallByName",
         [](Asked const& asked, Depth depth) {
             ExpressionEvaluator evaluate;
             evaluate.functionFcn([&asked](FunctionName const&, Constants const& arguments) {
                 asked();
                 return boost::make_optional(Constant(arguments.front().get<double>() / 4));
             });
             EXPECT_EQ(evaluate(at(depth, g)), at(depth, 0.5));
         }},
        {"ValueOfDefinition",
         [](Asked const& asked, Depth depth) {
             ExpressionEvaluator evaluate;
             evaluate.recursiveSymbolFcn([&asked](ValuePath const&, ExpressionEvaluator const&) {
                 asked();
                 return boost::make_optional(Constant(0.5));
             });
             EXPECT_EQ(evaluate(at(depth, x)), at(depth, 0.5));
         }},
        {"ValueWithImplicitAsserts",
         [](Asked const& asked, Depth depth) {
             // The asserts type each value by evaluating it.
             ExpressionEvaluator evaluate;
             evaluate.noteMapper([](unsigned const&) { return QuotedString(u"model"); });
             evaluate.implicitAssertsOn({});
             evaluate.symbolFcn(
                 [&asked](ValuePath const&) {
                     asked();
                     return boost::make_optional(Constant(0.25));
                 },
                 0);
             EXPECT_EQ(evaluate(at(depth, sqrt(x))), at(depth, 0.5));
         }},
        {"ResolvedCallForImplicitAsserts",
         [](Asked const& asked, Depth depth) {
             ExpressionEvaluator evaluate;
             evaluate.noteMapper([](unsigned const&) { return QuotedString(u"model"); });
             evaluate.implicitAssertsOn([&asked](FunctionName const&, Types const& arguments) {
                 asked();
                 return lang::core::ExternalFunctionInstance(arguments.front());
             });
             evaluate.functionFcn([](FunctionName const&, Constants const&) { return boost::make_optional(Constant(0.25)); });
             EXPECT_EQ(evaluate(at(depth, sqrt(g))), at(depth, 0.5));
         }},
        {"WarningOfAssert", [](Asked const& asked, Depth depth) { expectWarning(depth, &asked, nullptr); }},
        {"NoteOfAssert", [](Asked const& asked, Depth depth) { expectWarning(depth, nullptr, &asked); }},

        // Differentiation.
        {"DerivativeOfValue", [](Asked const& asked, Depth depth) { expectDerivative(depth, y, nullptr, &asked); }},
        {"DerivativeOfSubsystemValue",
         [](Asked const& asked, Depth depth) { expectDerivative(depth, s, nullptr, &asked); }},
        {"TypeForDerivative", [](Asked const& asked, Depth depth) { expectDerivative(depth, y, &asked, nullptr); }},
        {"TypeForChainRule",
         [](Asked const& asked, Depth) {
             DerivativeMap const outer{{varOf(y), real(2.0)}};
             boost::unordered_map<Var, DerivativeMap> const inner{{varOf(y), {{varOf(x), real(3.0)}}}};
             DerivativeMap const derivatives = chain_rule(outer, inner, types(&asked), scalarOf(Real));
             ASSERT_EQ(derivatives.size(), 1U);
             EXPECT_EQ(ExpressionEvaluator()(derivatives.at(varOf(x))), Constant(6.0));
         },
         // Only the variables are typed.
         false},
        {"TypeForDerivativeCleanUp",
         [](Asked const& asked, Depth depth) {
             ExpressionType const et = types(&asked);
             EXPECT_EQ(DerSimplify(et)(at(depth, plus(x, 0.0))), at(depth, x));
         }},
        {"TypeForNeutrals",
         [](Asked const& asked, Depth depth) {
             ExpressionType const et = types(&asked);
             RemoveNeutrals removeNeutrals;
             removeNeutrals.expressionType(et);
             EXPECT_EQ(removeNeutrals(at(depth, plus(x, 0.0))), at(depth, x));
         }},

        // Simplification and lowering.
        {"TypeForSimplify",
         [](Asked const& asked, Depth depth) {
             SimplifyExpression simplify;
             simplify.expressionType(types(&asked));
             EXPECT_EQ(simplify(at(depth, plus(x, 0.0))), at(depth, x));
         }},
        {"TypeForImplicitAsserts",
         [](Asked const& asked, Depth depth) {
             Vector<Assert> const asserts = ImplicitAsserts(types(&asked), AssertType::Error)(at(depth, sqrt(x)));
             ASSERT_EQ(asserts.size(), 1U);
             EXPECT_EQ(asserts.front().pred(), ge(x, 0.0));
         }},
        {"TypeForScalarizedAssert",
         [](Asked const& asked, Depth depth) {
             // Every element of `w` holds, so its scalar holds and that of its negation does not.
             Expression const predicate = depth == Depth::Top ? w : logicalNot(w);
             ExpressionType et;
             et.symbolTypeFcn([&asked](ValuePath const&) {
                 asked();
                 return arrayOf(Logical, {3, 1});
             });
             ExpressionEvaluator evaluate;
             evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(column({true, true, true})); }, 0);
             EXPECT_EQ(evaluate(scalarize_assert(predicate, et)), Constant(depth == Depth::Top));
         }},
        {"TypeForTimeDerivative",
         [](Asked const& asked, Depth depth) {
             LowerTimeDerivative lower;
             lower.typeChecker(types(&asked));
             lower.variabilityChecker(levels());
             EXPECT_EQ(lower(at(depth, Der(1, x))), at(depth, dot(x)));
         }},
        {"VariabilityForTimeDerivative",
         [](Asked const& asked, Depth depth) {
             LowerTimeDerivative lower;
             lower.typeChecker(types());
             lower.variabilityChecker(levels(&asked));
             EXPECT_EQ(lower(at(depth, Der(1, x))), at(depth, dot(x)));
         }},
        {"ElementOfValue", [](Asked const& asked, Depth depth) { expectIndexLowered(depth, w, nullptr, &asked); }},
        {"ElementOfSubsystemValue",
         [](Asked const& asked, Depth depth) { expectIndexLowered(depth, sw, nullptr, &asked); }},
        {"TypeForElement", [](Asked const& asked, Depth depth) { expectIndexLowered(depth, w, &asked, nullptr); }},
        {"ProtectedValue",
         [](Asked const& asked, Depth depth) {
             Protect protect;
             protect.idProtect([&asked](ValuePath const&, Protect const&) {
                 asked();
                 return y;
             });
             EXPECT_EQ(protect(at(depth, x)), at(depth, y));
         }},

        // Queries.
        {"ToleranceOfValue", [](Asked const& asked, Depth depth) { expectTolerance(depth, x, {.values = &asked}); }},
        {"ToleranceOfSubsystemValue",
         [](Asked const& asked, Depth depth) { expectTolerance(depth, s, {.values = &asked}); }},
        {"TypeForTolerance", [](Asked const& asked, Depth depth) { expectTolerance(depth, x, {.types = &asked}); }},
        {"VariabilityForTolerance",
         [](Asked const& asked, Depth depth) { expectTolerance(depth, x, {.levels = &asked}); }},
        {"AffineFirstKind", [](Asked const& asked, Depth depth) { expectSplit(depth, Split::First, asked); }},
        {"AffineSecondKind", [](Asked const& asked, Depth depth) { expectSplit(depth, Split::Second, asked); }},
        {"AffineLeaf", [](Asked const& asked, Depth depth) { expectSplit(depth, Split::ByDefault, asked); }},
        {"AffineElement", [](Asked const& asked, Depth depth) { expectSplit(depth, Split::ScalarIndex, asked); }},
        {"TypeForAffine", [](Asked const& asked, Depth depth) { expectSplit(depth, Split::Types, asked); }},
        {"OriginSelector",
         [](Asked const& asked, Depth depth) {
             FindExpressions find;
             find.selector([&asked](Expression const& e) {
                 asked();
                 return e == x;
             });
             OriginSet origins;
             find(at(depth, x), origins);
             EXPECT_THAT(linesOf(origins), ::testing::ElementsAre(0));
         }},
        {"OriginPropagator",
         [](Asked const& asked, Depth depth) {
             FindExpressions find;
             find.selector([](Expression const& e) { return e == y; });
             // The definition of `x` is `y` on line 2.
             find.propagator([&asked](FindExpressions& self, ValuePath const&, OriginSet& out) {
                 asked();
                 self(atLine(2, y), out);
             });
             OriginSet origins;
             find(at(depth, x), origins);
             EXPECT_THAT(linesOf(origins), ::testing::ElementsAre(2));
         }},
        {"OriginRecursor",
         [](Asked const& asked, Depth depth) {
             // The recursor is asked of each node that is neither a value nor a tag: below a tag, the pass enters it.
             FindExpressions find;
             find.recursor([&asked](FindExpressions&, Expression const&, OriginSet& out) {
                 asked();
                 out.insert(line(4));
             });
             OriginSet origins;
             find(depth == Depth::Top ? uminus(x) : atLine(1, uminus(x)), origins);
             EXPECT_THAT(linesOf(origins), ::testing::ElementsAre(4));
         }},
        {"UsedValuePropagator",
         [](Asked const& asked, Depth depth) {
             UsedValues used;
             used.propagator([&asked](UsedValues&, GeneralValuePath const&, ValuePathSet& out) {
                 asked();
                 out.insert(to_path(y));
             });
             EXPECT_EQ(used(at(depth, x)), (ValuePathSet{to_path(x), to_path(y)}));
         }},
        {"UsedValueSelector",
         [](Asked const& asked, Depth depth) {
             UsedValues used;
             used.selector([&asked](GeneralValuePath const& path) {
                 asked();
                 return path != to_path(x);
             });
             EXPECT_EQ(used(at(depth, plus(x, y))), ValuePathSet{to_path(y)});
         }},
        {"UsedValueRecursor",
         [](Asked const& asked, Depth depth) {
             // The recursor is asked of every node but a value, so below the top it is asked by itself.
             UsedValues used;
             used.recursor([&asked](UsedValues& self, Expression const& e, ValuePathSet& out) {
                 asked();
                 if (e.id() == Kind::Op && operands(e).front().id() == Kind::Op)
                     self(operands(e).front(), out);
                 else
                     out.insert(to_path(y));
             });
             EXPECT_EQ(used(at(depth, uminus(x))), ValuePathSet{to_path(y)});
         }},
    };
    return rows;
}

struct Case {
    Row const* row;
    Depth depth;
};

std::string nameOf(Case const& c)
{
    return c.row->name + (c.depth == Depth::Top ? "AtTop" : "Below");
}

void PrintTo(Case const& c, std::ostream* os)
{
    *os << nameOf(c);
}

/// Each hook, asked by a pass called from a coroutine's stack of 64 KiB, takes the 128 KiB that it is promised. Where
/// the pass asks it outside the room that it keeps, the hook runs off the end of that stack.
class HookTable : public ::testing::TestWithParam<Case> {};

TEST_P(HookTable, GetsItsRoomOnACoroutine)
{
    auto const& [row, depth] = GetParam();
    int calls = 0;
    Asked const asked = [&] {
        takeHookRoom();
        ++calls;
    };
    std::exception_ptr const failure = onCoroutineStack(64 * 1024, [&] { row->run(asked, depth); });
    ASSERT_NO_THROW(failure ? std::rethrow_exception(failure) : void());
    EXPECT_GT(calls, 0) << "the hook was not asked";
}

std::vector<Case> everyHookAtEachDepth()
{
    std::vector<Case> cases;
    for (Row const& row : hooks()) {
        cases.push_back({&row, Depth::Top});
        if (row.nests)
            cases.push_back({&row, Depth::Below});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryHook, HookTable, ::testing::ValuesIn(everyHookAtEachDepth()),
                         [](auto const& c) { return nameOf(c.param); });

} // namespace
} // namespace kx::core
