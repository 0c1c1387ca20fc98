#include "common/Hooks.hpp"
#include "common/NodeMemo.hpp"
#include "queries/FollowOnce.hpp"

#include <kx/core/UsedValues.hpp>
#include <kx/expr/Utilities.hpp>

#include <variant>

namespace kx::core {
namespace {

bool isPath(Expression const& e)
{
    return e.id() == Kind::ValuePath || e.id() == Kind::SubsystemValuePath;
}

template <class Visit>
void forEachUse(Expression const& e, Visit visit)
{
    if (auto const* dot = e.getIf<Dot>())
        visit(to_expression(dot->id()));
    for (Expression const& operand : operands(e))
        visit(operand);
}

void collectFromUses(UsedValues& collect, Expression const& e, ValuePathSet& out)
{
    forEachUse(e, [&](Expression const& used) { collect(used, out); });
}

/// What `collectFromUses` does as the recursor, entering a shared node only once.
void collectFromGraph(UsedValues& collect, Expression const& e, ValuePathSet& out, NodeMemo<std::monostate>& entered)
{
    if (isPath(e))
        return collect(e, out);
    entered(e, [&] {
        forEachUse(e, [&](Expression const& used) { collectFromGraph(collect, used, out, entered); });
        return std::monostate();
    });
}

} // namespace

UsedValues::UsedValues() : propagator_(defaultPropagator()), selector_(defaultSelector()), recursor_(defaultRecursor())
{
}

void UsedValues::operator()(Expression const& e, ValuePathSet& out)
{
    vtf::requireStackRoom();
    if (isPath(e)) {
        collectPath(to_path(e), out);
    } else if (isPlainly(recursor_, collectFromUses)) {
        NodeMemo<std::monostate> entered;
        collectFromGraph(*this, e, out, entered);
    } else {
        recursor_(*this, e, out);
    }
}

ValuePathSet UsedValues::operator()(Expression const& e)
{
    ValuePathSet used;
    (*this)(e, used);
    return used;
}

ValuePathSet UsedValues::topLevelValues(Expression const& e)
{
    return UsedValues()(e);
}

void UsedValues::collectPath(GeneralValuePath const& path, ValuePathSet& out)
{
    ValuePathSet const& used = followOnce(memo_, path, [&](ValuePathSet& entry) {
        propagator_(*this, path, entry);
        if (selector_(path))
            entry.insert(path);
    });
    // For a path whose definition uses itself the two are one set.
    if (&used != &out)
        out.insert(used.begin(), used.end());
}

UsedValues::Propagator UsedValues::defaultPropagator()
{
    return [](UsedValues&, GeneralValuePath const&, ValuePathSet&) {};
}

UsedValues::Selector UsedValues::defaultSelector()
{
    return [](GeneralValuePath const&) { return true; };
}

UsedValues::Recursor UsedValues::defaultRecursor()
{
    return collectFromUses;
}

} // namespace kx::core
