/*
 * Differentiates x*sin(x) by x and prints the value at 2, sin(2) + 2*cos(2) = 0.0770, then shows
 * the error for a symbol without a value.
 */
#include <kx/core/Differentiate.hpp>
#include <kx/core/ExpressionEvaluator.hpp>

#include <iostream>

using namespace kx::core;

int main()
{
    ValuePath const x("x");
    Expression const f = Op(op::Id::Times, {x, Op(op::Id::Sin, {x})});

    ExpressionType types;
    types.symbolTypeFcn([](ValuePath const&) { return ScalarType(type::Id::Real); });

    Var const byX = GeneralValuePathVar(x, 0);
    Differentiate differentiate;
    differentiate.expressionType(types);
    differentiate.var(byX);
    DerivativeMap jacobian = differentiate(f);
    differentiate.simplifyDerivatives(jacobian);

    ExpressionEvaluator evaluate;
    // The optional is filled only when the path is x, so the request for y below raises
    // InvalidSymbolId.
    evaluate.symbolFcn([&](ValuePath const& path) { return boost::make_optional<Constant>(path == x, 2.0); }, 0);
    std::cout << "d(x sin x)/dx at 2 is " << evaluate(jacobian.at(byX)).get<double>() << '\n';

    try {
        evaluate(ValuePath("y"));
    } catch (InvalidSymbolId const& error) {
        std::cout << error.what() << '\n';
    }
}
