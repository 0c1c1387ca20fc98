/*
 * Builds the table of benchmarks that kx_bench runs, where an entry pairs a name and sizes with a
 * function that makes a Run. A Run's constructor prepares expressions and numbers, measure() puts
 * them through library passes such as differentiation, simplification or evaluation, and check()
 * compares the kept results with plain arithmetic, fixed reference numbers or an expected form. So
 * check() has to follow measure(), and a Run is measured once, because several add to a sum or
 * list that they don't clear. The inputs are many small equations, a graph that reuses its nodes,
 * a deep nest, one long sum and many tiny calls.
 */
#include "bench/Benchmarks.hpp"

#include "support/Terse.hpp"
#include "support/Workloads.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/ExpressionEvaluator.hpp>
#include <kx/core/ExtractAffineTerm.hpp>
#include <kx/core/FindExpressions.hpp>
#include <kx/core/FunctionExpansion.hpp>
#include <kx/core/LowerConstantScalarIndexing.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/core/Protect.hpp>
#include <kx/core/SimplifyExpression.hpp>
#include <kx/core/Tolerance.hpp>
#include <kx/core/UsedValues.hpp>
#include <vtf/Text.hpp>

#include <boost/context/fiber.hpp>

#include <pthread.h>

#include <cmath>
#include <iomanip>

namespace kx::core {
namespace {

// Passes when found is within 1e-9 of expected, relative to expected. The comparison is negated so
// that a NaN, for which it is false, raises too. An expected 0 leaves no margin.
void expectNear(double found, double expected)
{
    if (!(std::abs(found - expected) <= 1e-9 * std::abs(expected)))
        throw std::runtime_error(vtf::concat(std::setprecision(15), "expected ", expected, ", found ", found));
}

void expectThat(bool holds, std::string_view what)
{
    if (!holds)
        throw std::runtime_error(vtf::concat("expected ", what));
}

// Gives every symbol the same type whatever its path, so the inputs need no declarations. Each
// call makes a new object, so nothing that one run has worked out carries over to the next.
ExpressionType realScalars()
{
    ExpressionType et;
    et.symbolTypeFcn([](ValuePath const&) { return scalarOf(type::Id::Real); });
    return et;
}

// Returns one map per equation, in the order of the equations, so a caller with a single equation
// can take front(). One Differentiate serves all rows, and its setup and the simplification count
// towards the time of a caller that measures this.
std::vector<DerivativeMap> jacobian(std::vector<Expression> const& equations, std::vector<Expression> const& unknowns)
{
    // Being a set, it selects an unknown once even if the list repeats it.
    boost::unordered_set<Var> selection;
    for (Expression const& unknown : unknowns)
        selection.insert(varOf(unknown));
    Differentiate differentiate;
    differentiate.expressionType(realScalars());
    differentiate.vars(selection);

    std::vector<DerivativeMap> rows;
    rows.reserve(equations.size());
    for (Expression const& equation : equations) {
        rows.push_back(differentiate(equation));
        differentiate.simplifyDerivatives(rows.back());
    }
    return rows;
}

class LadderRun : public Run {
public:
    // ladder_ is declared ahead of unknowns_, so its v can be copied here. The hook set below
    // captures this, so the object has to stay at one address, as it does behind the pointer that
    // prepare returns.
    explicit LadderRun(std::size_t n) : ladder_(n), unknowns_(ladder_.v)
    {
        constexpr double r = 0.1;
        constexpr double s = 0.001;
        constexpr double u = 0.5;
        unknowns_.insert(unknowns_.end(), ladder_.w.begin(), ladder_.w.end());
        set(ladder_.r, r);
        set(ladder_.s, s);
        set(ladder_.u, u);
        for (std::size_t i = 0; i < n; ++i) {
            // The remainders keep the numbers small and varied at any n. For i = 8, v = 0.1 * 1 =
            // 0.1 and w = 0.2 * 3 = 0.6, which adds -0.00244 + 0.35820 + 0.11980 = 0.47556 to the
            // expected sum.
            double const v = 0.1 * static_cast<double>(i % 7);
            double const w = 0.2 * static_cast<double>(i % 5);
            set(ladder_.v[i], v);
            set(ladder_.w[i], w);
            // The three entries of the coupling cancel.
            sumOfEntries_ += -s * std::exp(v / u) / u + w * w * std::cos(v) + 2 * w * std::sin(v);
        }
        // The last argument is the order of time derivative that a hook answers for. Order 0 looks
        // up the stored number, and at() raises std::out_of_range for a path that set() was not
        // given.
        evaluate_.symbolFcn([this](ValuePath const& path) { return Constant(values_.at(path)); }, 0);
        evaluate_.symbolFcn([](ValuePath const&) { return Constant(1.0); }, 1);
    }

protected:
    // Adds the values of all entries of all rows. The maps have no fixed order, so the last digits
    // may differ between runs, which the margin of expectNear absorbs.
    double sumOf(std::vector<DerivativeMap> const& rows) const
    {
        double sum = 0;
        for (DerivativeMap const& row : rows) {
            for (auto const& [variable, entry] : row)
                sum += evaluate_(entry).get<double>();
        }
        return sum;
    }

    // Compares with the closed form added up in the constructor. At the two sizes in the table the
    // fixed numbers check that closed form as well, so a mistake made in both it and the passes
    // would still show.
    void checkSum(double sum) const
    {
        expectNear(sum, sumOfEntries_);
        if (ladder_.equations.size() == 1000)
            expectNear(sum, 452.483842387371);
        if (ladder_.equations.size() == 10000)
            expectNear(sum, 4524.60884460081);
    }

    Ladder ladder_;
    std::vector<Expression> unknowns_;
    /// Every first time derivative is 1.
    ExpressionEvaluator evaluate_;

private:
    void set(Expression const& value, double number) { values_[value.get<ValuePath>()] = number; }

    boost::unordered_flat_map<ValuePath, double> values_;
    double sumOfEntries_ = 0;
};

class LadderJacobian : public LadderRun {
public:
    using LadderRun::LadderRun;

    void measure() override { rows_ = jacobian(ladder_.equations, unknowns_); }

    void check() const override
    {
        // The count shows an entry that is missing, or kept although it is zero, which the sum
        // alone could hide.
        for (DerivativeMap const& row : rows_)
            expectNear(static_cast<double>(row.size()), 4);
        checkSum(sumOf(rows_));
    }

private:
    std::vector<DerivativeMap> rows_;
};

class LadderEvaluate : public LadderRun {
public:
    using LadderRun::LadderRun;

    void measure() override { sum_ = sumOf(rows_); }
    void check() const override { checkSum(sum_); }

private:
    // This initializer runs after the constructor of LadderRun, when ladder_ and unknowns_ are
    // filled. The differentiation is thus part of the preparation, and measure() covers evaluation
    // alone.
    std::vector<DerivativeMap> rows_ = jacobian(ladder_.equations, unknowns_);
    double sum_ = 0;
};

class LadderDer : public LadderRun {
public:
    using LadderRun::LadderRun;

    void measure() override
    {
        ExpressionVariability variability;
        // Only a path that ends in ']' moves in time. A rate of any other symbol has to drop out,
        // because the evaluator would give it the value 1 and spoil the sum that check() expects.
        variability.symbolVariabilityFcn([](ValuePath const& path) {
            return path.text().ends_with(']') ? variability::Id::Continuous : variability::Id::Constant;
        });
        LowerTimeDerivative lower;
        lower.typeChecker(realScalars());
        lower.variabilityChecker(variability);
        SimplifyExpression simplify;
        simplify.expressionType(lower.typeChecker());
        for (Expression const& equation : ladder_.equations)
            rates_.push_back(simplify(lower(Der(1, equation))));
    }

    /// With all unknowns moving at speed 1, the rates add up to the entries of the Jacobian.
    void check() const override
    {
        // The chain rule makes each rate the sum of entry times speed over the unknowns, so speeds
        // of 1 leave the sum of one row of the Jacobian.
        double sum = 0;
        for (Expression const& rate : rates_)
            sum += evaluate_(rate).get<double>();
        checkSum(sum);
    }

private:
    std::vector<Expression> rates_;
};

/// The value of e[levels] of shared(levels) at (x, y), and its derivatives by x and by y.
struct SharedValues {
    double e;
    double byX = 1;
    double byY = 0;

    // Follows e = sin(e)*e + y and differentiates it along the way. With zero levels the value is
    // x itself, hence the starting derivatives 1 and 0.
    SharedValues(std::size_t levels, double x, double y) : e(x)
    {
        for (std::size_t level = 0; level < levels; ++level) {
            // Has to be taken before e changes, since it is the derivative of sin(e)*e at the old
            // e. From x = 0.3 and y = 0.1 the first level has slope 0.5821 and gives byX = 0.5821,
            // byY = 1, e = 0.1887. The second has slope 0.3728 and gives byY = 1.3728.
            double const slope = std::cos(e) * e + std::sin(e);
            byX *= slope;
            byY = slope * byY + 1;
            e = std::sin(e) * e + y;
        }
    }
};

/// With the numbers put in first, no hook is asked and a shared node is evaluated once.
double valueAt(Expression const& e, ValuePath const& x, ValuePath const& y, double x0, double y0)
{
    return ExpressionEvaluator()(FunctionExpansion()(Call(Function({x, y}, e), {x0, y0}))).get<double>();
}

/// One expression in x and y, differentiated by both.
class NestRun : public Run {
public:
    // Both derivatives come from one call, and front() is copied into row_ before the temporary
    // list of rows is gone.
    void measure() override { row_ = jacobian({input_}, {x_, y_}).front(); }

protected:
    static constexpr double x0 = 0.3;
    static constexpr double y0 = 0.1;

    double derivativeBy(ValuePath const& variable) const { return valueAt(row_.at(varOf(variable)), x_, y_, x0, y0); }

    ValuePath x_{"x"};
    ValuePath y_{"y"};
    // Left for the derived constructor to fill in its body, where x_ and y_ already exist.
    Expression input_;

private:
    DerivativeMap row_;
};

// Each level uses the level below twice, so 10 levels hold 2^10 = 1024 paths down to x, and 100
// levels about 1e30. The run ends in reasonable time only if the work follows the nodes and not
// the paths.
class Shared : public NestRun {
public:
    explicit Shared(std::size_t levels) : levels_(levels) { input_ = sharedGraph(levels, x_, y_); }

    void check() const override
    {
        SharedValues const expected(levels_, x0, y0);
        // At 10 levels a fixed number is used, which doesn't depend on the recurrence in
        // SharedValues. The other sizes rely on that recurrence.
        expectNear(derivativeBy(y_), levels_ == 10 ? 1.28930918520515 : expected.byY);
        // Further down it underflows.
        if (levels_ <= 100)
            expectNear(derivativeBy(x_), levels_ == 10 ? 1.78076548359467e-06 : expected.byX);
    }

private:
    std::size_t levels_;
};

/// The simplified derivatives of shared(K), evaluated through the hook, which the evaluator asks for x and y.
class SharedEvaluate : public Run {
public:
    // The graph is built from x_ and y_, which works because they are declared before row_.
    // Members are initialized in the order of declaration, so moving row_ above them would read
    // them too early.
    explicit SharedEvaluate(std::size_t levels)
        : levels_(levels), row_(jacobian({sharedGraph(levels, x_, y_)}, {x_, y_}).front())
    {
        // Any path other than "x" gets the value of y, which is enough for a graph of two symbols.
        evaluate_.symbolFcn([](ValuePath const& path) { return Constant(path.text() == "x" ? x0 : y0); }, 0);
    }

    void measure() override
    {
        byX_ = evaluate_(row_.at(varOf(x_))).get<double>();
        byY_ = evaluate_(row_.at(varOf(y_))).get<double>();
    }

    void check() const override
    {
        SharedValues const expected(levels_, x0, y0);
        expectNear(byY_, levels_ == 10 ? 1.28930918520515 : expected.byY);
        // The slope per level settles near 0.22, so byX is about 1e-64 at 100 levels. At 1000 it
        // would lie far below the smallest double, and a relative comparison would mean nothing.
        if (levels_ <= 100)
            expectNear(byX_, levels_ == 10 ? 1.78076548359467e-06 : expected.byX);
    }

private:
    static constexpr double x0 = 0.3;
    static constexpr double y0 = 0.1;

    std::size_t levels_;
    Expression x_ = ValuePath("x");
    Expression y_ = ValuePath("y");
    DerivativeMap row_;
    ExpressionEvaluator evaluate_;
    double byX_ = 0;
    double byY_ = 0;
};

/// e[K] of shared(K), and what one pass needs to apply to it with every hook set.
struct SharedInput {
    static constexpr double x0 = 0.3;
    static constexpr double y0 = 0.1;

    // e is built from x and y, so it has to stay declared after them. The passes take this object
    // by reference, and some of the checks they return keep that reference.
    explicit SharedInput(std::size_t levels) : levels(levels), e(sharedGraph(levels, x, y)) {}

    double valueOf(Expression const& value) const { return valueAt(value, x, y, x0, y0); }

    // Lets both x and y move in time, so that lowering a time derivative has rates to produce and
    // can't drop the expression as constant.
    ExpressionVariability inTime() const
    {
        ExpressionVariability variability;
        variability.symbolVariabilityFcn([](ValuePath const&) { return variability::Id::Continuous; });
        return variability;
    }

    std::size_t levels;
    ValuePath x{"x"};
    ValuePath y{"y"};
    Expression e;
};

/// A pass applies itself to the input, and returns what checks its result.
using SharedPass = std::function<std::function<void()>(SharedInput const&)>;

// Keeps the input beside the check made from it, because the check may refer to input_. Until
// measure() has run, check_ is empty and calling it raises std::bad_function_call.
class SharedPassRun : public Run {
public:
    SharedPassRun(std::size_t levels, SharedPass pass) : input_(levels), pass_(std::move(pass)) {}

    void measure() override { check_ = pass_(input_); }
    void check() const override { check_(); }

private:
    SharedInput input_;
    SharedPass pass_;
    std::function<void()> check_;
};

/// The passes that shared.passes puts e[K] through, each on its own.
std::vector<std::pair<std::string, SharedPass>> sharedPasses()
{
    // Each entry sets up its pass and applies it at once, then returns a closure with the result
    // copied in. Expected values are computed inside the closure, so that arithmetic stays out of
    // the measured time. Captures of in by reference rely on SharedPassRun outliving the closure.
    return {
        {"ExpressionType",
         [](SharedInput const& in) {
             Type const type = realScalars()(in.e);
             return [=] { expectThat(type == scalarOf(type::Id::Real), "a real scalar"); };
         }},
        {"ExpressionVariability",
         [](SharedInput const& in) {
             variability::Id const level = in.inTime()(in.e);
             return [=] { expectThat(level == variability::Id::Continuous, "a continuous value"); };
         }},
        {"ExpressionEvaluator",
         [](SharedInput const& in) {
             ExpressionEvaluator evaluate;
             // Capturing by reference is enough here, as the evaluator does not outlive this call.
             evaluate.symbolFcn([&](ValuePath const& path) { return Constant(path == in.x ? in.x0 : in.y0); }, 0);
             double const value = evaluate(in.e).get<double>();
             return [=, &in] { expectNear(value, SharedValues(in.levels, in.x0, in.y0).e); };
         }},
        {"Differentiate",
         [](SharedInput const& in) {
             Differentiate differentiate;
             differentiate.expressionType(realScalars());
             differentiate.vars({varOf(in.x)});
             differentiate.idDifferentiator([](Differentiate const&, ValuePath const&) { return DerivativeMap(); });
             // The derivative is left unsimplified, unlike the rows of jacobian, so this measures
             // differentiation alone. Only x is selected, so an entry for y would fail the size
             // check.
             DerivativeMap const row = differentiate(in.e);
             return [=, &in] {
                 expectThat(row.size() == 1, "one entry");
                 // Further down it underflows.
                 if (in.levels <= 100)
                     expectNear(in.valueOf(row.at(varOf(in.x))), SharedValues(in.levels, in.x0, in.y0).byX);
             };
         }},
        {"LowerTimeDerivative",
         [](SharedInput const& in) {
             LowerTimeDerivative lower;
             lower.typeChecker(realScalars());
             lower.variabilityChecker(in.inTime());
             Expression const rate = lower(Der(1, in.e));
             // Checks the form and not the value: the requested derivative has to be gone, with
             // dots of the symbols in its place.
             return [=] { expectThat(!rate.contains({Kind::Der}) && rate.contains({Kind::Dot}), "the rate in dots"); };
         }},
        {"Tolerance",
         [](SharedInput const& in) {
             Tolerance tolerance;
             tolerance.expressionType(realScalars());
             tolerance.variabilityChecker(in.inTime());
             tolerance.eps(1e-3);
             tolerance.idTolerance([](ValuePath const& path, Tolerance const&) {
                 // A symbol has its own absolute value as magnitude and a hundredth of that as
                 // tolerance, so x = 0.3 gives the pair 0.3 and 0.003.
                 return nvTolerancePair(abs(path), times(0.01, abs(path)));
             });
             nvTolerancePair const pair = tolerance(in.e);
             return [=, &in] {
                 // The bound of a sine is 1, so the bounds add up level by level, and the tolerances multiply.
                 double n = in.x0;
                 double t = 0.01 * in.x0;
                 // The pair is built from the old n and t before tie assigns either. From n = 0.3
                 // and t = 0.003 the first level gives n = 0.4 and t = 0.0009 + 0.003 + 0.001 =
                 // 0.0049.
                 for (std::size_t level = 0; level < in.levels; ++level)
                     std::tie(n, t) = std::pair(n + in.y0, t * n + t + 0.01 * in.y0);
                 expectNear(in.valueOf(pair.first), n);
                 // Each level multiplies t by more than 1 + n while n grows by 0.1, so at 1000
                 // levels t exceeds the largest double.
                 if (in.levels <= 100)
                     expectNear(in.valueOf(pair.second), t);
             };
         }},
        {"ExtractAffineTerm",
         [](SharedInput const& in) {
             ExpressionType const types = realScalars();
             Expression const x = in.x;
             Expression const y = in.y;
             // The first predicate accepts y as known and the second picks x as the unknown.
             ExtractAffineTerm const extract(
                 types, [=](Expression const& e) { return e == y; }, [=](Expression const& e) { return e == x; });
             ExtractAffineTerm::Output const split = extract(in.e);
             return [=] {
                 // The top of the graph is sin(e)*e + y. Since x occurs only inside the product,
                 // there is no linear part, and the whole first operand is left as the remainder.
                 expectThat(split.offset == y && !split.linear && split.remainder == operands(in.e).front(),
                            "the offset y and the rest");
             };
         }},
        {"FindExpressions",
         [](SharedInput const& in) {
             FindExpressions find;
             find.selector([](Expression const&) { return true; });
             // Selects everything and descends into every operand, so the search has to cope with
             // the repeated nodes of the graph.
             find.recursor([](FindExpressions& search, Expression const& e, OriginSet& out) {
                 for (Expression const& operand : operands(e))
                     search(operand, out);
             });
             OriginSet origins;
             find(in.e, origins);
             return [=] { expectThat(origins == OriginSet{boost::none}, "no origin"); };
         }},
        {"UsedValues",
         [](SharedInput const& in) {
             UsedValues used;
             used.selector([](GeneralValuePath const&) { return true; });
             used.recursor([](UsedValues& collect, Expression const& e, ValuePathSet& out) {
                 for (Expression const& operand : operands(e))
                     collect(operand, out);
             });
             ValuePathSet const paths = used(in.e);
             // The result is a set, so the many occurrences of x and y come down to two paths.
             return [=, &in] { expectThat(paths == ValuePathSet{in.x, in.y}, "x and y"); };
         }},
        {"Protect",
         [](SharedInput const& in) {
             Protect protect;
             // Maps each symbol to itself, so the pass has to give back an expression equal to its
             // input.
             protect.idProtect([](ValuePath const& path, Protect const&) { return Expression(path); });
             Expression const protectedValue = protect(in.e);
             return [=, &in] { expectThat(protectedValue == in.e, "nothing to protect"); };
         }},
        {"LowerConstantScalarIndexing",
         [](SharedInput const& in) {
             LowerConstantScalarIndexing lower;
             lower.expressionType(realScalars());
             lower.valuePathIndexer(make_scalar_index);
             lower.subsystemValuePathIndexer(make_subsystem_scalar_index);
             Expression const lowered = lower(in.e);
             // The graph holds no indexing, so what is measured is the walk that finds nothing to
             // change.
             return [=, &in] { expectThat(lowered == in.e, "nothing to lower"); };
         }},
        {"FunctionExpansion",
         [](SharedInput const& in) {
             Expression const expanded = FunctionExpansion()(in.e);
             return [=, &in] { expectThat(expanded == in.e, "nothing to expand"); };
         }},
        {"SimplifyExpression",
         [](SharedInput const& in) {
             SimplifyExpression simplify;
             simplify.expressionType(realScalars());
             Expression const simplified = simplify(in.e);
             // Simplification may change the form, so the value is compared instead.
             return [=, &in] { expectNear(in.valueOf(simplified), SharedValues(in.levels, in.x0, in.y0).e); };
         }},
    };
}

// The opposite of sharing: sines nested one in another, with x at the bottom, so that depth is
// what grows.
class Deep : public NestRun {
public:
    explicit Deep(std::size_t levels) : levels_(levels) { input_ = deepChain(levels, x_); }

    void check() const override
    {
        double e = x0;
        // The derivative of the nest is the product of the cosines at each level. The loop header
        // moves e on only after its cosine is used: two levels from 0.3 give 0.9553 * 0.9567 =
        // 0.914.
        double slope = 1;
        for (std::size_t level = 0; level < levels_; ++level, e = std::sin(e))
            slope *= std::cos(e);
        expectNear(derivativeBy(x_), slope);
    }

private:
    std::size_t levels_;
};

/// A balance summed link by link, differentiated by every x.
class ChainJacobian : public Run {
public:
    explicit ChainJacobian(std::size_t n) : chain_(n) {}

    void measure() override { row_ = jacobian({chain_.equation}, chain_.x).front(); }

    /// Each entry is a[i]*exp(x[i]), negated where the link subtracts.
    void check() const override
    {
        // Every x has to have exactly one entry, which also shows that no other variable slipped
        // in once the loop has found them all.
        expectNear(static_cast<double>(row_.size()), static_cast<double>(chain_.x.size()));
        for (std::size_t i = 0; i < chain_.x.size(); ++i) {
            Expression const term = times(chain_.a[i], exp(chain_.x[i]));
            Expression const& entry = row_.at(varOf(chain_.x[i]));
            // Compares expressions and not values, so a correct derivative in another form fails
            // as well. The entry for i = 3 has to read as the negation of a[3]*exp(x[3]).
            if (entry != (i % 2 == 0 ? term : uminus(term)))
                throw std::runtime_error(vtf::concat("the entry by ", chain_.x[i], " is ", entry));
        }
    }

protected:
    Chain chain_;
    DerivativeMap row_;
};

class ChainEvaluate : public ChainJacobian {
public:
    explicit ChainEvaluate(std::size_t n) : ChainJacobian(n)
    {
        // The qualified name is needed: a plain measure() would call the override below, which
        // sums row_ while it is still empty and leaves it so.
        ChainJacobian::measure();
        for (std::size_t i = 0; i < n; ++i) {
            double const x = 0.01 * static_cast<double>(i % 11);
            double const a = 1 + static_cast<double>(i % 3);
            values_[chain_.x[i].get<ValuePath>()] = x;
            values_[chain_.a[i].get<ValuePath>()] = a;
            // For i = 4, x = 0.04 and a = 2 add 2.0816. For i = 5, x = 0.05 and a = 3 subtract
            // 3.1538.
            expected_ += (i % 2 == 0 ? a : -a) * std::exp(x);
        }
        evaluate_.symbolFcn([this](ValuePath const& path) { return Constant(values_.at(path)); }, 0);
    }

    void measure() override
    {
        for (auto const& [variable, entry] : row_)
            sum_ += evaluate_(entry).get<double>();
    }

    void check() const override { expectNear(sum_, expected_); }

private:
    boost::unordered_flat_map<ValuePath, double> values_;
    ExpressionEvaluator evaluate_;
    double expected_ = 0;
    double sum_ = 0;
};

/// Where the calls of `calls.FROM` are made from.
enum class From { OwnStack, Fiber, SmallThread };

/// `count` tiny evaluations of `2*x`, each a call of a pass: from the thread's own stack, from a fiber of Boost.Context
/// on its default stack, or from a thread whose whole stack is 16 KiB. Off the thread's own stack each call moves to a
/// segment of stack and back.
class Calls : public Run {
public:
    Calls(std::size_t count, From from) : count_(count), from_(from)
    {
        // With x = 0.5 each evaluation of 2*x gives exactly 1, so the sum has to equal the number
        // of calls.
        evaluate_.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
    }

    void measure() override
    {
        switch (from_) {
        case From::OwnStack: callAll(); break;
        case From::Fiber: {
            // Nothing runs until resume() below. The body then makes all the calls and returns the
            // fiber it came from, so resume() comes back when the work is done.
            boost::context::fiber fiber([this](boost::context::fiber&& back) {
                callAll();
                return std::move(back);
            });
            std::move(fiber).resume();
            break;
        }
        case From::SmallThread: {
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, std::size_t{16} * 1024);
            pthread_t thread;
            // Captures nothing, because only such a lambda converts to the plain function pointer
            // that pthread_create takes. The object travels as the void pointer instead.
            auto const body = [](void* calls) -> void* {
                static_cast<Calls*>(calls)->callAll();
                return nullptr;
            };
            int const refused = pthread_create(&thread, &attributes, body, this);
            // Released before the result is tested, so the path that throws frees it too. A thread
            // already started doesn't need it.
            pthread_attr_destroy(&attributes);
            if (refused != 0)
                throw std::runtime_error("no thread of 16 KiB");
            // Waiting here ends the measured work and makes sum_ visible to check() on the calling
            // thread.
            pthread_join(thread, nullptr);
            break;
        }
        }
    }

    void check() const override { expectNear(sum_, static_cast<double>(count_)); }

private:
    void callAll()
    {
        for (std::size_t i = 0; i < count_; ++i)
            sum_ += evaluate_(e_).get<double>();
    }

    std::size_t count_;
    From from_;
    Expression e_ = Op(op::Id::Times, {Constant(2.0), ValuePath("x")});
    ExpressionEvaluator evaluate_;
    double sum_ = 0;
};

// Turns a class into a plain function of the size, the shape that Benchmark::prepare expects.
template <class T>
std::unique_ptr<Run> prepare(std::size_t size)
{
    return std::make_unique<T>(size);
}

/// shared.passes.NAME for each pass.
void addSharedPasses(std::vector<Benchmark>& all)
{
    // The list is a temporary that ends with the loop, so each lambda holds its own copy of its
    // pass.
    for (auto& [name, pass] : sharedPasses()) {
        all.push_back({"shared.passes." + name, {10, 100, 1000}, [pass](std::size_t levels) {
                           return std::make_unique<SharedPassRun>(levels, pass);
                       }});
    }
}

std::vector<Benchmark> allBenchmarks()
{
    // The smallest size comes first in each list, since --check runs sizes.front().
    std::vector<Benchmark> all = {
        {"ladder.jacobian", {1000, 10000}, prepare<LadderJacobian>},
        {"ladder.evaluate", {1000, 10000}, prepare<LadderEvaluate>},
        {"ladder.der", {1000, 10000}, prepare<LadderDer>},
        {"shared", {10, 100, 1000}, prepare<Shared>},
        {"deep", {1000, 10000}, prepare<Deep>},
        {"shared.evaluate", {10, 100, 1000}, prepare<SharedEvaluate>},
        {"chain.jacobian", {1000, 100000}, prepare<ChainJacobian>},
        {"chain.evaluate", {1000, 100000}, prepare<ChainEvaluate>},
    };
    for (auto const& [name, from] : {std::pair{"ownStack", From::OwnStack}, std::pair{"fiber", From::Fiber},
                                     std::pair{"smallThread", From::SmallThread}})
        all.push_back({std::string("calls.") + name, {100000}, [from](std::size_t count) {
                           return std::make_unique<Calls>(count, from);
                       }});
    addSharedPasses(all);
    return all;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the span and the names
// in it stay valid for callers that keep them.
std::span<Benchmark const> benchmarks()
{
    static std::vector<Benchmark> const all = allBenchmarks();
    return all;
}

} // namespace kx::core
