// A pendulum in Cartesian coordinates, taken through the steps that a model compiler would take.

#include "support/Model.hpp"
#include "support/Terse.hpp"

#include <kx/core/Differentiate.hpp>
#include <kx/core/ExtractAffineTerm.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/core/SimplifyExpression.hpp>
#include <kx/core/Tolerance.hpp>
#include <vtf/Text.hpp>

#include <algorithm>
#include <iomanip>
#include <iostream>

namespace kx::core {
namespace {

// Pads the label to 11 characters so that the values line up. The width holds for the label alone,
// as setw lasts for one output.
template <class... Pieces>
void show(std::string_view label, Pieces const&... pieces)
{
    std::cout << "   " << std::left << std::setw(11) << label << vtf::concat(pieces...) << '\n';
}

class Pendulum {
public:
    Pendulum()
    {
        // These speeds keep the pendulum on its circle: x*x' + y*y' = 0.6*0.4 - 0.8*0.3 = 0, so g'
        // vanishes just as g does.
        model.value(varOf(dot(x)), 0.4);
        model.value(varOf(dot(y)), 0.3);
        simplify.expressionType(et);
    }

    // Passes the constraint and its second derivative from step to step. leaveTheDomain comes last
    // because it is the only step that changes the model, and it leaves x at 1.2.
    void tell()
    {
        std::cout << "A pendulum of length L = 1 at (x, y) = (0.6, -0.8), moving at (x', y') = (0.4, 0.3).\n";
        Expression const constraint = minus(plus(power(x, 2.0), power(y, 2.0)), power(length, 2.0));
        Expression const acceleration = differentiateTwice(constraint);
        takeJacobian(acceleration);
        splitAffine(acceleration);
        giveTolerance(constraint);
        leaveTheDomain();
    }

private:
    Expression differentiateTwice(Expression const& constraint) const
    {
        LowerTimeDerivative lower;
        lower.typeChecker(et);
        lower.variabilityChecker(model.variabilities());
        // The length is declared constant, so its square adds nothing to the rate. Simplifying
        // before the second derivative keeps the input of that step small.
        Expression const velocity = simplify(lower(Der(1, constraint)));
        Expression acceleration = simplify(lower(Der(1, velocity)));

        std::cout << "\n1. The length constraint, differentiated twice in time and simplified\n";
        show("g", constraint, "   of type ", et(constraint));
        show("g'", velocity);
        show("g''", acceleration);
        return acceleration;
    }

    void takeJacobian(Expression const& e) const
    {
        // The list fixes the order of printing, while the set built from it, which has no order,
        // only tells the pass what to differentiate by.
        Expressions const unknowns = {x, y, dot(x), dot(y), dot(x, 2), dot(y, 2)};
        boost::unordered_set<Var> selection;
        std::ranges::transform(unknowns, std::inserter(selection, selection.end()), varOf);
        Differentiate differentiate;
        differentiate.expressionType(et);
        differentiate.vars(selection);
        DerivativeMap row = differentiate(e);
        differentiate.simplifyDerivatives(row);

        std::cout << "\n2. The Jacobian of g'', and its value\n";
        for (Expression const& unknown : unknowns) {
            // at() needs an entry for each unknown, and g'' depends on all six. Its term 2*x'^2,
            // for example, gives 4*x' = 1.6 by x', and 2*x*x'' gives 2*x = 1.2 by x''.
            Expression const entry = simplify(row.at(varOf(unknown)));
            show(vtf::concat("by ", unknown), entry, " = ", model.evaluate(entry));
        }
    }

    void splitAffine(Expression const& e) const
    {
        auto const isAcceleration = [](Expression const& term) {
            return term.id() == Kind::Dot && term.get<Dot>().level() == 2;
        };
        // An expression is known if no acceleration occurs in it at any depth, and one without
        // operands is known unless it is an acceleration itself. A std::function is used because
        // the predicate calls itself by name, and cref spares a copy at each level.
        std::function<bool(Expression const&)> const isKnown = [&](Expression const& term) {
            return !isAcceleration(term) && std::ranges::all_of(operands(term), std::cref(isKnown));
        };
        auto const parts = ExtractAffineTerm(et, isKnown, isAcceleration)(e);

        std::cout << "\n3. g'' is affine in the accelerations\n";
        // Both parts exist for this g'', so they are read without a test: the offset stems from
        // the squared speeds, worth 2*(0.16 + 0.09) = 0.5, and the linear part from the terms in
        // x'' and y''. Only the remainder may be empty.
        show("offset", *parts.offset);
        show("linear", *parts.linear);
        show("remainder", parts.remainder ? vtf::concat(*parts.remainder) : "none");
    }

    void giveTolerance(Expression const& e) const
    {
        Tolerance tolerance;
        tolerance.expressionType(et);
        tolerance.variabilityChecker(model.variabilities());
        // Every symbol gets magnitude 1 and tolerance 1e-6 whatever its path, so the length counts
        // as uncertain too.
        tolerance.idTolerance([](ValuePath const&, Tolerance const&) { return nvTolerancePair(1.0, 1e-6); });
        auto const [magnitude, error] = tolerance(e);

        std::cout << "\n4. How closely g can be met when positions of about 1 are known to 1e-6\n";
        show("magnitude", model.evaluate(magnitude));
        show("tolerance", model.evaluate(error));
    }

    void leaveTheDomain()
    {
        // The line number is attached to the expression so that an error can tell where it arose.
        // pop_tags takes it off again for printing.
        Expression const height = atLine(12, uminus(sqrt(minus(power(length, 2.0), power(x, 2.0)))));
        ExpressionEvaluator evaluate = model.evaluator();
        evaluate.noteMapper([](unsigned) { return QuotedString(u"pendulum.model"); });
        evaluate.implicitAssertsOn({});

        std::cout << "\n5. Solving for y = " << pop_tags(height) << ", written on line 12\n";
        // At 0.6 the root is that of 1 - 0.36 = 0.64 and the height is -0.8. At 1.2 it would be
        // that of 1 - 1.44 = -0.44, so the evaluation raises and the handler prints the place and
        // the message.
        for (double const position : {0.6, 1.2}) {
            std::string const label = vtf::concat("x = ", position);
            model.value(varOf(x), position);
            try {
                show(label, evaluate(height));
            } catch (vtf::MessageException const& error) {
                std::string message;
                error.message_(message);
                show(label, error.stack().front(), ": ", message);
            }
        }
    }

    Model model;
    // The symbols and et come from model and are const, so model has to stay declared before them.
    Expression const x = model.declare("x", 0.6);
    Expression const y = model.declare("y", -0.8);
    Expression const length = model.declare("L", 1.0, variability::Id::Constant);
    ExpressionType const et = model.types();
    SimplifyExpression simplify;
};

} // namespace
} // namespace kx::core

int main()
{
    kx::core::Pendulum().tell();
}
