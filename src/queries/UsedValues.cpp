#include "queries/FollowOnce.hpp"
#include "queries/OneApplication.hpp"

#include <kx/core/UsedValues.hpp>
#include <kx/expr/Utilities.hpp>

namespace kx::core {

/// One application of a `UsedValues`, with the calls that its hooks make.
class UsedValues::Collection {
public:
    LastingSets<ValuePathSet, GeneralValuePath> sets;
};

namespace {

bool isPath(Expression const& e)
{
    return e.id() == Kind::ValuePath || e.id() == Kind::SubsystemValuePath;
}

void collectFromUses(UsedValues& collect, Expression const& e, ValuePathSet& out)
{
    if (auto const* dot = e.getIf<Dot>())
        collect(to_expression(dot->id()), out);
    for (Expression const& operand : operands(e))
        collect(operand, out);
}

} // namespace

UsedValues::UsedValues() : propagator_(defaultPropagator()), selector_(defaultSelector()), recursor_(defaultRecursor())
{
}

void UsedValues::operator()(Expression const& e, ValuePathSet& out)
{
    OneApplication<UsedValues, Collection> const collection(*this);
    if (collection.isOutermost())
        collection->sets.add(out);
    vtf::withStackRoom([&] { collection->sets.searchOnce(e, out, 0, [&] { collectNode(e, out, *collection); }); });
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

void UsedValues::collectNode(Expression const& e, ValuePathSet& out, Collection& collection)
{
    if (isPath(e))
        collectPath(to_path(e), out, collection);
    else
        recursor_(*this, e, out);
}

void UsedValues::collectPath(GeneralValuePath const& path, ValuePathSet& out, Collection& collection)
{
    ValuePathSet const& used = followOnce(memo_, path, [&](ValuePathSet& entry) {
        collection.sets.fill(path, entry, [&] {
            propagator_(*this, path, entry);
            if (selector_(path))
                entry.insert(path);
        });
    });
    collection.sets.use(path);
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
