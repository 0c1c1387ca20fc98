#pragma once

#include <kx/expr/Assert.hpp>
#include <kx/expr/ExpressionHandle.hpp>
#include <kx/expr/Function.hpp>
#include <kx/expr/GeneralValuePath.hpp>
#include <kx/expr/TagData.hpp>

#include <boost/optional/optional.hpp>

#include <tuple>

/// `Expression` with all its node classes. Those below add time, asserts and origins to <lang/core/Nodes.hpp>.
///
/// As for any class, `Last(Last(x))` is a copy. Write `Last(Expression(Last(x)))` to nest a one-argument node in
/// itself.
namespace kx::core {

namespace detail {

using OneOperand = lang::core::tmpl::OneOperand<Expression>;

/// `Required` operands, and one more that may be absent.
template <std::size_t Required>
class OptionalLastOperand : public lang::core::tmpl::ListedOperands<Expression> {
protected:
    OptionalLastOperand(Expressions required, boost::optional<Expression> last)
        : ListedOperands(append(std::move(required), std::move(last)))
    {
    }

    boost::optional<Expression> lastOperand() const
    {
        if (operands().size() == Required)
            return boost::none;
        return operands().back();
    }

private:
    static Expressions append(Expressions list, boost::optional<Expression> last)
    {
        if (last)
            list.push_back(std::move(*last));
        return list;
    }
};

} // namespace detail

/// An expression with the asserts that must hold where it is used.
class Assertion : public detail::OneOperand {
public:
    Assertion(Expression expression, Vector<Assert> asserts)
        : OneOperand(std::move(expression)), asserts_(std::move(asserts))
    {
    }

    Expression const& expression() const { return operand(); }
    Vector<Assert> const& asserts() const { return asserts_; }
    auto attributes() const { return std::tie(asserts_); }

private:
    Vector<Assert> asserts_;
};

class Tag : public detail::OneOperand {
public:
    Tag(Expression in, TagData data) : OneOperand(std::move(in)), data_(std::move(data)) {}

    Expression const& in() const { return operand(); }
    TagData const& data() const { return data_; }
    auto attributes() const { return std::tie(data_); }

private:
    TagData data_;
};

/// The `level`-th time derivative of any expression.
class Der : public detail::OneOperand {
public:
    Der(std::size_t level, Expression in) : OneOperand(std::move(in)), level_(level) {}

    Expression const& in() const { return operand(); }
    std::size_t level() const { return level_; }
    auto attributes() const { return std::tie(level_); }

private:
    std::size_t level_;
};

/// The integral over time.
class Integ : public detail::OptionalLastOperand<1> {
public:
    explicit Integ(Expression integrand) : OptionalLastOperand({std::move(integrand)}, boost::none) {}
    Integ(Expression integrand, Expression lowerLimit)
        : OptionalLastOperand({std::move(integrand)}, std::move(lowerLimit))
    {
    }

    Expression const& integrand() const { return operands()[0]; }
    boost::optional<Expression> lowerLimit() const { return lastOperand(); }
};

/// The value that an expression had `tau` ago, or `history` if that lies before the start.
class Delay : public detail::OptionalLastOperand<3> {
public:
    Delay(Expression expression, Expression tau, Expression history)
        : OptionalLastOperand({std::move(expression), std::move(tau), std::move(history)}, boost::none)
    {
    }
    Delay(Expression expression, Expression tau, Expression history, Expression taumax)
        : OptionalLastOperand({std::move(expression), std::move(tau), std::move(history)}, std::move(taumax))
    {
    }

    Expression const& expression() const { return operands()[0]; }
    Expression const& tau() const { return operands()[1]; }
    Expression const& history() const { return operands()[2]; }
    boost::optional<Expression> taumax() const { return lastOperand(); }
};

/// The value `id`, passed through a frequency response whose two parts are functions of the frequency. A leaf.
class TransferFunction {
public:
    TransferFunction(ValuePath id, Function real, Function imag)
        : id_(std::move(id)), real_(std::move(real)), imag_(std::move(imag))
    {
    }

    ValuePath const& id() const { return id_; }
    Function const& real() const { return real_; }
    Function const& imag() const { return imag_; }
    auto attributes() const { return std::tie(id_, real_, imag_); }

private:
    ValuePath id_;
    Function real_;
    Function imag_;
};

/// True at the instants at which a logical expression becomes true.
class Edge : public detail::OneOperand {
public:
    explicit Edge(Expression expression) : OneOperand(std::move(expression)) {}

    Expression const& expression() const { return operand(); }
};

/// The value that an expression had before the current event.
class Last : public detail::OneOperand {
public:
    explicit Last(Expression expression) : OneOperand(std::move(expression)) {}

    Expression const& expression() const { return operand(); }
};

/// True at the first event of a simulation.
struct InitialEvent {};

/// A value that starts at `initialValue` and is passed through `func` at each event.
class Update : public detail::OneOperand {
public:
    Update(Function func, Expression initialValue) : OneOperand(std::move(initialValue)), func_(std::move(func)) {}

    Function const& func() const { return func_; }
    Expression const& initialValue() const { return operand(); }
    auto attributes() const { return std::tie(func_); }

private:
    Function func_;
};

/// True at the times `offset + k * period`. A leaf.
class Sample {
public:
    explicit Sample(double period, double offset = 0.0) : period_(period), offset_(offset) {}

    double period() const { return period_; }
    double offset() const { return offset_; }
    auto attributes() const { return std::tuple<Constant, Constant>(period_, offset_); }

private:
    double period_;
    double offset_;
};

struct StartTime {};

struct Time {};

/// The `level`-th time derivative of a named value, as a variable in its own right. A leaf.
class Dot {
public:
    Dot(GeneralValuePath id, std::size_t level) : id_(std::move(id)), level_(level) {}

    GeneralValuePath const& id() const { return id_; }
    std::size_t level() const { return level_; }
    auto attributes() const { return std::tie(id_, level_); }

private:
    GeneralValuePath id_;
    std::size_t level_;
};

} // namespace kx::core
