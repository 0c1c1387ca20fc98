/*
 * Checks symbolic differentiation against independent evidence on expressions evaluated in a
 * model. The first two tests pin down the measuring tools on fixed expressions at x = 2: where a
 * central difference yields a slope, and where a point counts as singular. The remaining tests are
 * laws that a shared driver applies to expressions paired with models. They usually judge one
 * variable at a time and fold the verdicts into one, so a law can end as held, broken or skipped.
 * Derivatives are compared as numbers, with types checked separately.
 */
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "support/Testing.hpp"

#include <kx/core/ChainRule.hpp>
#include <kx/core/DerSimplify.hpp>
#include <lang/core/Arithmetic.hpp>
#include <vtf/Text.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

namespace kx::core {
namespace {

using Outcome = Verdict::Outcome;

/// Calls by name and values that are tuples count as zero, and a selection needs an index.
constexpr Coverage differentiable = {
    .namedCalls = false, .tupleValues = false, .emptyIndexLists = false, .realRoot = true};

/// Time, and every real value of the model with its first derivative.
std::vector<Var> variablesOf(Model const& model)
{
    // Time comes first whatever the model holds. Order 0 is the value and order 1 its first
    // derivative, and both enter as independent variables. Paths whose value is not real
    // contribute nothing.
    std::vector<Var> variables = {Time()};
    for (GeneralValuePath const& path : model.paths()) {
        if (isReal(value_type(model.value(GeneralValuePathVar(path, 0)))))
            variables.insert(variables.end(), {GeneralValuePathVar(path, 0), GeneralValuePathVar(path, 1)});
    }
    return variables;
}

// The types come from the model, so the expression to be differentiated may only use what that
// model declares. The variables become a set here, which drops their order; callers that need an
// order keep the vector.
Differentiate differentiator(Model const& model, std::vector<Var> const& variables)
{
    Differentiate d;
    d.expressionType(model.types());
    d.vars({variables.begin(), variables.end()});
    return d;
}

/// The columns of de/dv by differences, one after the other.
std::optional<Numbers> differences(Expression const& e, Model const& model, Var const& v)
{
    // One element of v is moved at a time, and each move gives one column with as many numbers as
    // e has. For an e of 3 numbers and a v of 2 elements the result holds 6 numbers, the first 3
    // belonging to element 0.
    Constant const value = model.value(v);
    Numbers columns;
    for (std::size_t element = 0; element < numElements(value_type(value)); ++element) {
        auto const column = slopeAtZero(e, [&](double step) {
            auto const inElement = [&](std::size_t i) { return i == element ? step : 0.0; };
            // Each step starts from a fresh copy, so moves never add up and the caller's model
            // keeps its point.
            Model moved = model;
            // The step is added in the shape of v: a plain number for a scalar, otherwise an array
            // that is zero except at the moved element. For 3 elements and element 1 that is (0,
            // step, 0).
            moved.value(v, apply(op::Id::Plus, value,
                                 value.isScalar()
                                     ? Constant(step)
                                     : lang::core::Array<double>::generate(array_type(value).size(), inElement)));
            return moved;
        });
        // One column without a slope discards them all, since a shortened list would no longer
        // line up with the entries of the derivative.
        if (!column)
            return std::nullopt;
        columns.insert(columns.end(), column->begin(), column->end());
    }
    return columns;
}

/// Broken if any variable is, and held if some entry was compared.
Verdict forEachVariable(std::vector<Var> const& variables, std::function<Verdict(Var const&)> const& judge)
{
    // An empty list, or one where each variable is skipped, stays skipped and so does not pass for
    // a successful comparison.
    Verdict overall = Verdict::skipped();
    for (Var const& v : variables) {
        Verdict const verdict = judge(v);
        // The first broken variable ends the loop and is named in the message. A skipped one
        // changes nothing, so it cannot erase an earlier held verdict.
        if (verdict.outcome == Outcome::Broken)
            return Verdict::broken(vtf::concat("by ", v, ": ", verdict.why));
        if (verdict.outcome == Outcome::Held)
            overall = verdict;
    }
    return overall;
}

TEST(CentralDifferences, FindNoSlopeAcrossAJump)
{
    Model model;
    Expression const x = model.declare("x", 2.0);
    auto const slopeOf = [&](Expression const& e) {
        return slopeAtZero(e, [&](double step) {
            Model moved = model;
            // The 2.0 repeats the declared value of x, so that a step of zero is the point itself.
            // The two numbers must change together.
            moved.value(varOf(x), 2.0 + step);
            return moved;
        });
    };
    ValuePath const p("p");
    struct Row {
        char const* name;
        Expression e;
        std::optional<double> slope;
    };
    // A slope of nullopt means that none may be found. At x = 2 the remainder by 3 is x itself,
    // hence slope 1, and ceil(2.5) stays 3 on both sides, hence 0. floor jumps from 1 to 2 at the
    // point, and trunc(1e12 x) jumps each time x grows by 1e-12, so a difference would measure the
    // average rise of the stairs.
    for (auto const& [name, e, slope] : {
             Row{"a smooth function", times(x, x), 4.0},
             Row{"a remainder between its jumps", mod(x, 3.0), 1.0},
             Row{"a step at the point", floor(x), std::nullopt},
             Row{"a rounded value between its steps", ceil(plus(x, 0.5)), 0.0},
             Row{"a staircase finer than the step", trunc(times(1e12, x)), std::nullopt},
             Row{"the same by a conversion", Conversion(times(1e12, x), type::Id::Unsigned), std::nullopt},
             Row{"a saw-tooth finer than the step", mod(x, 1e-9), std::nullopt},
             Row{"the same inside a function", Call(Function({p}, plus(mod(p, 1e-9), p)), {x}), std::nullopt},
         }) {
        auto const found = slopeOf(e);
        EXPECT_EQ(found.has_value(), slope.has_value()) << name;
        if (found && slope) {
            EXPECT_NEAR(found->at(0), *slope, slopeTolerance) << name;
        }
    }
}

TEST(SingularPoints, IncludeJumpsThatTheValuesHide)
{
    Model model;
    Expression const x = model.declare("x", 2.0);
    Expression const v = model.declare("v", column({-1.70966127603, 0.797484606702}));
    Expression const tiny = 1e-10;
    // Rows of one value, by a matrix whose first column sums to zero: that column of the product is a residue.
    Expression const rows = BlockIndex(Accum(accum::Id::Min, 4, v), mod(UniformArray(2UL, {2, 3}), unsignedInt(2)));
    // Each row of the product repeats one value c, so its first column is c(-1.5 + 1.0 + 0.5),
    // zero up to rounding, while the other two columns give the ordinary divisors 2.5c and -1.5c.
    // One bad element must be enough to make the whole remainder singular.
    Expression const residues = mtimes(rows, array({3, 3}, {-1.5, 1.0, 0.5, 3.0, 1.0, -1.5, 0.0, 0.0, -1.5}));
    struct Row {
        char const* name;
        Expression e;
        bool singular;
    };
    // Closeness to a jump must be judged by the quotient, not by the size of the numbers: half of
    // tiny over tiny is 0.5, well between jumps, while three times tiny over tiny is 3, right on
    // one. In doubles 0.1 + 0.2 - 0.3 is about 5.6e-17 instead of 0, so a remainder by it is
    // rounding noise although it evaluates to a finite number.
    for (auto const& [name, e, singular] : {
             Row{"a smooth function", times(x, x), false},
             Row{"a pole", divide(1.0, minus(x, 2.0)), true},
             Row{"a step at the point", floor(x), true},
             Row{"a remainder between its jumps", mod(x, 3.0), false},
             Row{"a remainder by a small divisor between its jumps", mod(x, 3e-3), false},
             Row{"a remainder of integers at a whole quotient", mod(UniformArray(2UL, {2, 3}), unsignedInt(2)), false},
             Row{"a remainder of a value by itself, whose error both share", mod(x, x), false},
             Row{"a remainder of half a tiny divisor", mod(times(0.5, tiny), tiny), false},
             Row{"a remainder of a whole multiple of a tiny divisor", mod(times(3.0, tiny), tiny), true},
             Row{"a remainder by the residue of a sum", mod(x, minus(plus(0.1, 0.2), 0.3)), true},
             Row{"a remainder by residues of a matrix product", mod(rows, residues), true},
         }) {
        EXPECT_EQ(isSingular(e, model), singular) << name;
    }
}

TEST(DifferentiationLaw, EveryEntryIsRealAndHasTheFoldedSize)
{
    checkLaw({.emptyIndexLists = false, .realRoot = true}, [](Expression const& e, Model const& model) {
        Differentiate const d = differentiator(model, variablesOf(model));
        ExpressionType const& et = d.expressionType();
        // A tuple gets an empty map instead of being differentiated, so each variable is then
        // skipped.
        DerivativeMap const map = et(e).isTuple() ? DerivativeMap() : d(e);
        return forEachVariable(variablesOf(model), [&](Var const& v) {
            if (!map.contains(v))
                return Verdict::skipped();
            // The entry is a scalar only if both e and v are. A scalar e by a vector v, or the
            // reverse, must already be an array of the folded size.
            bool const scalars = et(e).isScalar() && model.value(v).isScalar();
            Type const expected = scalars ? scalarOf(Real) : arrayOf(Real, d.foldedSize(e, v));
            return et(map.at(v)) == expected ? Verdict::held()
                                             : Verdict::broken(vtf::concat(et(map.at(v)), " is not ", expected));
        });
    });
}

TEST(DifferentiationLaw, SimplifiedEntriesMatchCentralDifferences)
{
    checkLaw(differentiable, [](Expression const& e, Model const& model) {
        Differentiate const d = differentiator(model, variablesOf(model));
        if (!isReal(d.expressionType()(e)))
            return Verdict::skipped();
        DerivativeMap map = d(e);
        // Simplifying before the comparison puts the derivative rules and the simplification under
        // the same check.
        d.simplifyDerivatives(map);
        return forEachVariable(variablesOf(model), [&](Var const& v) {
            auto const expected = differences(e, model, v);
            if (!expected || expected->empty())
                return Verdict::skipped();
            if (map.contains(v))
                return agree(e, model, *expected, map.at(v), slopeTolerance);
            // A missing entry must be zero, but does not count as a comparison.
            Verdict const zero = agree(e, model, *expected, zeros({expected->size(), 1}), slopeTolerance);
            // If the differences are not zero, the broken verdict passes through, which catches a
            // dependency that the map left out.
            return zero.outcome == Outcome::Held ? Verdict::skipped() : zero;
        });
    });
}

TEST(DifferentiationLaw, AnIllTypedExpressionRaisesWhatTypingRaises)
{
    // By nothing, by time, and by random sets of values that are no tuples, at any level. Every other way has hooks
    // that raise, since none may be asked before the expression is typed.
    checkRaisesAsTyping(8, [](Expression const& e, Model const& model, std::size_t way) {
        boost::unordered_set<Var> selection;
        if (way == 1)
            selection.insert(Time());
        // Seeding with the way makes each selection repeatable, so a failure can be run again.
        std::mt19937_64 random(way);
        for (GeneralValuePath const& path : model.paths()) {
            // Way 0 selects nothing and way 1 only time, because both fail the first condition.
            // From way 2 on, a path is taken with even odds, at a level from 0 to the highest one
            // inclusive.
            if (way >= 2 && random() % 2 == 0 && !value_type(model.value(GeneralValuePathVar(path, 0))).isTuple())
                selection.insert(GeneralValuePathVar(path, random() % (Model::highestLevel + 1)));
        }
        Differentiate d;
        d.expressionType(model.types());
        d.vars(selection);
        if (way % 2 == 1) {
            d.idDifferentiator([](Differentiate const&, ValuePath const& path) -> DerivativeMap {
                throw std::runtime_error("a hook was asked about " + std::string(path));
            });
            d.subsystemIdDifferentiator([](Differentiate const&, SubsystemValuePath const& path) -> DerivativeMap {
                throw std::runtime_error("a hook was asked about " + std::string(path));
            });
        }
        // The result is dropped, as only what is raised matters here. An exception from a hook
        // would differ from the one that typing raises.
        d(e);
    });
}

TEST(DifferentiationLaw, TheCleanUpKeepsTypeAndValue)
{
    checkLaw({.dynamicOperators = true}, [](Expression const& e, Model const& model) {
        ExpressionType const et = model.types();
        DerSimplify const simplify(et);
        return keepsTypeAndValue(e, model, std::cref(simplify));
    });
}

TEST(DifferentiationLaw, TheChainRuleAgreesWithDifferentiatingTheComposition)
{
    checkLaw(differentiable, [](Expression const& f, Model const& original) {
        if (!isReal(original.types()(f)))
            return Verdict::skipped();

        // Each real value u is defined through a scalar s and a vector a, such that it keeps its value.
        Model model = original;
        // Both start at zero, which makes the added terms of each definition vanish at the point
        // while their derivatives remain.
        Expression const s = model.declare("s", 0.0);
        Expression const a = model.declare("a", column({0.0, 0.0}));
        std::vector<Var> const xs = {varOf(s), varOf(a)};
        boost::unordered_map<Var, Expression> definitions;
        // The variables are those of the original model, since the extended one also lists s and
        // a, which must stay independent.
        for (Var const& u : variablesOf(original)) {
            Expression const value = model.value(u);
            // With u = 3 the definition is 3 + 3-independent terms sin(3) s + 9 a[0], so its
            // derivatives are sin(3) by s and (9, 0) by a. The right side is evaluated before the
            // new key is inserted, so the size counts earlier definitions and they alternate
            // between the two elements of a.
            definitions[u] =
                plus(value, times(sin(value), s), times(square(value), elementOf(a, definitions.size() % 2)));
        }
        // A node that f shares is composed once, or the composition would be a tree as large as f's.
        boost::unordered_flat_map<void const*, Expression> composed;
        std::function<Expression(Expression const&)> const compose = [&](Expression const& e) {
            if (auto const done = composed.find(e.identity()); done != composed.end())
                return done->second;
            // The kind is tested first because varOf is only meant for these nodes. A variable
            // without a definition, such as one that is not real, goes through mapOperands like
            // any other node.
            bool const isVariable =
                KindSet{Kind::Time, Kind::ValuePath, Kind::SubsystemValuePath, Kind::Dot}.has(e.id());
            Expression const result =
                isVariable && definitions.contains(varOf(e)) ? definitions.at(varOf(e)) : mapOperands(e, compose);
            // The result is stored after the recursion, whose own insertions may move the elements
            // of the flat map. Nothing is held across it, and the function returns a copy.
            return composed.emplace(e.identity(), result).first->second;
        };

        auto const jacobian = [&](Expression const& e, std::vector<Var> const& variables) {
            Differentiate const d = differentiator(model, variables);
            DerivativeMap map = d(e);
            d.simplifyDerivatives(map);
            return map;
        };
        boost::unordered_map<Var, DerivativeMap> inner;
        for (auto const& [u, definition] : definitions)
            inner[u] = jacobian(definition, xs);
        ExpressionType const et = model.types();
        // The outer derivatives still name the original variables, while the direct ones contain
        // the definitions. Both can be evaluated in the same model because each definition equals
        // its variable at s = 0 and a = 0.
        DerivativeMap const chained = chain_rule(jacobian(f, variablesOf(original)), inner, et, et(f));
        DerivativeMap const direct = jacobian(compose(f), xs);
        if (chained.size() != direct.size())
            return Verdict::broken("other variables");
        return forEachVariable(xs, [&](Var const& v) {
            auto const expected = direct.contains(v) ? numbersOf(direct.at(v), model) : std::nullopt;
            if (!expected)
                return Verdict::skipped();
            // Types are compared before numbers. No slope tolerance is passed, since neither side
            // comes from finite steps.
            return et(chained.at(v)) == et(direct.at(v)) ? agree(f, model, *expected, chained.at(v))
                                                         : Verdict::broken("another type");
        });
    });
}

} // namespace
} // namespace kx::core
