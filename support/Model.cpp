/*
 * Keeps a table from paths to constants, one for each derivative level, and sets up oracles for
 * type and variability and an evaluator whose hooks read it. Typing and evaluation share lookUp,
 * so they agree on which paths are known. The hooks capture the model's address, so it must
 * outlive the objects it hands out and stay in place while they are used.
 */
#include "support/Model.hpp"

#include <kx/expr/Utilities.hpp>

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>

namespace kx::core {
namespace {

/// The levels of the `Dot` nodes among the operands of `e`, through each distinct node once.
boost::unordered_flat_set<std::size_t> levelsOfDots(Expression const& e)
{
    boost::unordered_flat_set<std::size_t> levels;
    boost::unordered_flat_set<void const*> seen;
    Expressions pending = {e};
    while (!pending.empty()) {
        Expression const x = std::move(pending.back());
        pending.pop_back();
        // Subtrees without a Dot are dropped at once, and a shared node is opened only the first
        // time, so sharing does not multiply the work.
        if (!x.contains({Kind::Dot}) || !seen.insert(x.identity()).second)
            continue;
        if (auto const* dot = x.getIf<Dot>())
            levels.insert(dot->level());
        std::ranges::copy(operands(x), std::back_inserter(pending));
    }
    return levels;
}

} // namespace

Expression Model::declare(GeneralValuePath const& path, Constant const& value, variability::Id variability)
{
    // The zero takes the type of the first derivative, not that of the value, so an integer value
    // still gets real derivatives.
    Constant const still = make_constant(ExpressionType()(Der(1, value)));
    // Five slots for the levels 0 to 4, each zero until the value takes slot 0 below.
    Entry entry{variability, std::vector(highestLevel + 1, still), still};
    entry.byLevel.front() = value;
    entries_.insert_or_assign(path, std::move(entry));
    paths_.push_back(path);
    return to_expression(path);
}

Expression Model::declare(std::string_view name, Constant const& value, variability::Id variability)
{
    return declare(ValuePath(name), value, variability);
}

Constant Model::value(Var const& v) const
{
    auto const* variable = v.pathVariable();
    return variable ? lookUp(variable->valuePathVariants(), variable->level()).value() : time_;
}

void Model::value(Var const& v, Constant const& value)
{
    // Both at() calls raise std::out_of_range, for a path that was not declared and for a level of
    // 5 or more.
    if (auto const* variable = v.pathVariable())
        entries_.at(variable->valuePathVariants()).byLevel.at(variable->level()) = value;
    else
        time_ = value.get<double>();
}

ExpressionType Model::types() const
{
    auto const typeOf = [this](auto const& path) {
        // The type is read from the present value at level 0 when the hook is asked, not fixed
        // when the path is declared.
        if (auto const known = lookUp(path, 0))
            return value_type(*known);
        throw ExpressionType::InvalidSymbolId(std::string(path));
    };
    ExpressionType et;
    et.symbolTypeFcn(typeOf);
    et.subsystemSymbolTypeFcn(typeOf);
    et.functionTypeFcn([](FunctionName const& name, Types const& arguments) {
        if (name.text() != "identity" || arguments.size() != 1)
            throw ExpressionType::InvalidFunctionId(name.text());
        return arguments.front();
    });
    return et;
}

ExpressionVariability Model::variabilities() const
{
    // An undeclared path raises std::out_of_range here, unlike in typing, which raises
    // InvalidSymbolId.
    auto const levelOf = [this](auto const& path) { return entries_.at(path).variability; };
    ExpressionVariability oracle;
    oracle.symbolVariabilityFcn(levelOf);
    oracle.subsystemSymbolVariabilityFcn(levelOf);
    return oracle;
}

ExpressionEvaluator Model::evaluator(Expression const& e) const
{
    ExpressionEvaluator evaluator;
    auto const answer = [&](std::size_t level) {
        auto const valueOf = [this, level](auto const& path) { return lookUp(path, level); };
        evaluator.symbolFcn(valueOf, level);
        evaluator.subsystemSymbolFcn(valueOf, level);
    };
    for (std::size_t level = 0; level <= highestLevel; ++level)
        answer(level);
    // Adds hooks for levels beyond the fixed range: a Dot of level 7 gets one, and lookUp answers
    // it with the zero. A level up to 4 merely gets an equal hook again.
    std::ranges::for_each(levelsOfDots(e), answer);
    evaluator.functionFcn([](FunctionName const& name, Constants const& arguments) -> boost::optional<Constant> {
        if (name.text() != "identity" || arguments.size() != 1)
            return boost::none;
        return arguments.front();
    });
    evaluator.time(time_);
    evaluator.startTime(0.3);
    return evaluator;
}

boost::optional<Constant> Model::lookUp(GeneralValuePath const& path, std::size_t level) const
{
    auto const entry = entries_.find(path);
    if (entry == entries_.end())
        return boost::none;
    std::vector<Constant> const& byLevel = entry->second.byLevel;
    return level < byLevel.size() ? byLevel[level] : entry->second.still;
}

} // namespace kx::core
