#include "Elements.hpp"
#include "OperatorTable.hpp"
#include "ScalarArithmetic.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/IndexMaps.hpp>
#include <lang/core/TypeRules.hpp>

#include <algorithm>

namespace lang::core {
namespace {

/// The operands of one operator, already checked by its type rule and converted to `T`.
template <Element T>
class Operands {
public:
    explicit Operands(std::span<Constant const> values) : values_(values) {}

    Constant const& first() const { return values_.front(); }

    Constant unary(auto function) const { return mapElements<T>(values_[0], function); }
    Constant binary(auto function) const { return zipElements<T>(values_[0], values_[1], function); }

    /// From left to right over any number of operands.
    Constant fold(auto function) const
    {
        if (values_.size() == 1)
            return first();
        Constant result = binary(function);
        for (Constant const& value : values_.subspan(2))
            result = zipElements<T>(result, value, function);
        return result;
    }

    /// Whole numbers are rounded already.
    Constant rounded(double (*function)(double)) const
    {
        if constexpr (std::floating_point<T>)
            return unary(function);
        else
            return first();
    }

    Constant transposed() const
    {
        auto const& a = first().template get<Array<T>>();
        return Array<T>::generate(a.size().transpose(),
                                  [&](std::size_t k) { return a[transposed_index(a.size(), k)]; });
    }

    Constant matrixProduct() const
    {
        auto const& a = values_[0].get<Array<T>>();
        auto const& b = values_[1].get<Array<T>>();
        std::size_t const m = a.size().m();
        std::size_t const inner = a.size().n();
        return Array<T>::generate({m, b.size().n()}, [&](std::size_t k) {
            T sum = 0;
            for (std::size_t i = 0; i < inner; ++i)
                sum = scalar::add(sum, scalar::multiply(a[k % m + i * m], b[i + k / m * inner]));
            return sum;
        });
    }

private:
    std::span<Constant const> values_;
};

// The type rule has ruled out every pair of operator and element type that the switches below leave to `default`.

Constant applyRealFunction(op::Id id, Operands<double> x)
{
    switch (id) {
    case op::Id::Divide: return x.binary(std::divides());
    case op::Id::Inv: return x.unary([](double a) { return 1 / a; });
    case op::Id::Sqrt: return x.unary([](double a) { return std::sqrt(a); });
    case op::Id::Exp: return x.unary([](double a) { return std::exp(a); });
    case op::Id::Log: return x.unary([](double a) { return std::log(a); });
    case op::Id::Log10: return x.unary([](double a) { return std::log10(a); });
    case op::Id::Sin: return x.unary([](double a) { return std::sin(a); });
    case op::Id::Cos: return x.unary([](double a) { return std::cos(a); });
    case op::Id::Tan: return x.unary([](double a) { return std::tan(a); });
    case op::Id::Asin: return x.unary([](double a) { return std::asin(a); });
    case op::Id::Acos: return x.unary([](double a) { return std::acos(a); });
    case op::Id::Atan: return x.unary([](double a) { return std::atan(a); });
    case op::Id::Sinh: return x.unary([](double a) { return std::sinh(a); });
    case op::Id::Cosh: return x.unary([](double a) { return std::cosh(a); });
    case op::Id::Tanh: return x.unary([](double a) { return std::tanh(a); });
    case op::Id::Atan2: return x.binary([](double a, double b) { return std::atan2(a, b); });
    default: vtf::badVisit();
    }
}

template <Element T>
Constant applyTo(op::Id id, Operands<T> x)
{
    switch (id) {
    case op::Id::Uplus: return x.first();
    case op::Id::Uminus: return x.unary(scalar::negate);
    case op::Id::Plus: return x.fold(scalar::add);
    case op::Id::Minus: return x.binary(scalar::subtract);
    case op::Id::Times: return x.fold(scalar::multiply);
    case op::Id::Mod: return x.binary(scalar::mod);
    case op::Id::Power: return x.binary(scalar::power);
    case op::Id::Less: return x.binary(std::less());
    case op::Id::LessEqual: return x.binary(std::less_equal());
    case op::Id::Greater: return x.binary(std::greater());
    case op::Id::GreaterEqual: return x.binary(std::greater_equal());
    case op::Id::Equal: return x.binary(std::equal_to());
    case op::Id::NotEqual: return x.binary(std::not_equal_to());
    case op::Id::Floor: return x.rounded([](double a) { return std::floor(a); });
    case op::Id::Ceil: return x.rounded([](double a) { return std::ceil(a); });
    case op::Id::Round: return x.rounded([](double a) { return std::round(a); });
    case op::Id::Trunc: return x.rounded([](double a) { return std::trunc(a); });
    case op::Id::Sign: return x.unary(scalar::sign);
    case op::Id::Abs: return x.unary(scalar::abs);
    case op::Id::Max: return x.fold(scalar::max);
    case op::Id::Min: return x.fold(scalar::min);
    case op::Id::Transpose: return x.transposed();
    case op::Id::Mtimes: return x.matrixProduct();
    default:
        if constexpr (std::floating_point<T>)
            return applyRealFunction(id, x);
        vtf::badVisit();
    }
}

Constant applyTo(op::Id id, Operands<bool> x)
{
    switch (id) {
    case op::Id::Not: return x.unary(std::logical_not());
    case op::Id::Equal: return x.binary(std::equal_to());
    case op::Id::NotEqual: return x.binary(std::not_equal_to());
    case op::Id::And: return x.fold(std::logical_and());
    case op::Id::Or: return x.fold(std::logical_or());
    case op::Id::Transpose: return x.transposed();
    default: vtf::badVisit();
    }
}

/// Checks the operands by the operator's type rule and converts them before it applies the operator.
[[gnu::noinline]] Constant applyChecked(op::Id id, std::span<Constant const> operands, bool promote)
{
    Types types;
    for (Constant const& operand : operands)
        types.push_back(value_type(operand));
    op_type(id, types, promote);

    type::Id const element = computationType(id, types, promote);
    Constants converted;
    for (Constant const& operand : operands)
        converted.push_back(convert(element, operand));
    return visitElementType(element, [&]<class T>(T) { return applyTo(id, Operands<T>(converted)); });
}

} // namespace

Constant apply(op::Id id, std::span<Constant const> operands, bool promote)
{
    auto const isRealScalar = [](Constant const& operand) { return operand.id() == Constant::Id::Real; };
    if (resultForRealScalars(id, operands.size()) && std::ranges::all_of(operands, isRealScalar))
        return applyTo(id, Operands<double>(operands));
    return applyChecked(id, operands, promote);
}

Constant apply(op::Id id, Constant const& operand)
{
    return apply(id, {&operand, 1}, true);
}

Constant apply(op::Id id, Constant const& left, Constant const& right)
{
    Constant const operands[] = {left, right};
    return apply(id, operands, true);
}

} // namespace lang::core
