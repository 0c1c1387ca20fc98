#include "bench/Benchmarks.hpp"

#include "support/Terse.hpp"
#include "support/Workloads.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/ExpressionEvaluator.hpp>
#include <kx/core/FunctionExpansion.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/core/SimplifyExpression.hpp>
#include <vtf/Text.hpp>

#include <cmath>
#include <iomanip>

namespace kx::core {
namespace {

void expectNear(double found, double expected)
{
    if (!(std::abs(found - expected) <= 1e-9 * std::abs(expected)))
        throw std::runtime_error(vtf::concat(std::setprecision(15), "expected ", expected, ", found ", found));
}

ExpressionType realScalars()
{
    ExpressionType et;
    et.symbolTypeFcn([](ValuePath const&) { return scalarOf(type::Id::Real); });
    return et;
}

std::vector<DerivativeMap> jacobian(std::vector<Expression> const& equations, std::vector<Expression> const& unknowns)
{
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
            double const v = 0.1 * static_cast<double>(i % 7);
            double const w = 0.2 * static_cast<double>(i % 5);
            set(ladder_.v[i], v);
            set(ladder_.w[i], w);
            // The three entries of the coupling cancel.
            sumOfEntries_ += -s * std::exp(v / u) / u + w * w * std::cos(v) + 2 * w * std::sin(v);
        }
        evaluate_.symbolFcn([this](ValuePath const& path) { return Constant(values_.at(path)); }, 0);
        evaluate_.symbolFcn([](ValuePath const&) { return Constant(1.0); }, 1);
    }

protected:
    double sumOf(std::vector<DerivativeMap> const& rows) const
    {
        double sum = 0;
        for (DerivativeMap const& row : rows) {
            for (auto const& [variable, entry] : row)
                sum += evaluate_(entry).get<double>();
        }
        return sum;
    }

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
    std::vector<DerivativeMap> rows_ = jacobian(ladder_.equations, unknowns_);
    double sum_ = 0;
};

class LadderDer : public LadderRun {
public:
    using LadderRun::LadderRun;

    void measure() override
    {
        ExpressionVariability variability;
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
        double sum = 0;
        for (Expression const& rate : rates_)
            sum += evaluate_(rate).get<double>();
        checkSum(sum);
    }

private:
    std::vector<Expression> rates_;
};

/// One expression in x and y, differentiated by both.
class NestRun : public Run {
public:
    void measure() override { row_ = jacobian({input_}, {x_, y_}).front(); }

protected:
    static constexpr double x0 = 0.3;
    static constexpr double y0 = 0.1;

    /// With the numbers put in first, no hook is asked and a shared node is evaluated once.
    double derivativeBy(ValuePath const& variable) const
    {
        Function const entry({x_, y_}, row_.at(varOf(variable)));
        return ExpressionEvaluator()(FunctionExpansion()(Call(entry, {x0, y0}))).get<double>();
    }

    ValuePath x_{"x"};
    ValuePath y_{"y"};
    Expression input_;

private:
    DerivativeMap row_;
};

class Shared : public NestRun {
public:
    explicit Shared(std::size_t levels) : levels_(levels) { input_ = sharedGraph(levels, x_, y_); }

    void check() const override
    {
        double e = x0;
        double byX = 1;
        double byY = 0;
        for (std::size_t level = 0; level < levels_; ++level) {
            double const slope = std::cos(e) * e + std::sin(e);
            byX *= slope;
            byY = slope * byY + 1;
            e = std::sin(e) * e + y0;
        }
        expectNear(derivativeBy(y_), levels_ == 10 ? 1.28930918520515 : byY);
        // Further down it underflows.
        if (levels_ <= 100)
            expectNear(derivativeBy(x_), levels_ == 10 ? 1.78076548359467e-06 : byX);
    }

private:
    std::size_t levels_;
};

class Deep : public NestRun {
public:
    explicit Deep(std::size_t levels) : levels_(levels) { input_ = deepChain(levels, x_); }

    void check() const override
    {
        double e = x0;
        double slope = 1;
        for (std::size_t level = 0; level < levels_; ++level, e = std::sin(e))
            slope *= std::cos(e);
        expectNear(derivativeBy(x_), slope);
    }

private:
    std::size_t levels_;
};

template <class T>
std::unique_ptr<Run> prepare(std::size_t size)
{
    return std::make_unique<T>(size);
}

} // namespace

std::span<Benchmark const> benchmarks()
{
    static Benchmark const all[] = {
        {"ladder.jacobian", {1000, 10000}, prepare<LadderJacobian>},
        {"ladder.evaluate", {1000, 10000}, prepare<LadderEvaluate>},
        {"ladder.der", {1000, 10000}, prepare<LadderDer>},
        {"shared", {10, 100, 1000}, prepare<Shared>},
        {"deep", {1000, 10000}, prepare<Deep>},
    };
    return all;
}

} // namespace kx::core
