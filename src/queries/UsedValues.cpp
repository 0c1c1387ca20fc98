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

/// The default recursor. The collection walks it in a loop rather than call it.
struct CollectFromUses {
    void operator()(UsedValues& collect, Expression const& e, ValuePathSet& out) const
    {
        if (auto const* dot = e.getIf<Dot>())
            collect(to_expression(dot->id()), out);
        for (Expression const& operand : operands(e))
            collect(operand, out);
    }
};

} // namespace

/// The collection from one node into one set, with the default recursor walked in the loop of `LastingSets::walk`.
class UsedValues::Visit {
public:
    Visit(UsedValues& collect, ValuePathSet& out, Collection& collection)
        : collect_(collect), out_(out), collection_(collection)
    {
    }

    static std::size_t context() { return 0; }

    void enter(Expression const& e, LastingSets<ValuePathSet, GeneralValuePath>::Walk& walk)
    {
        if (isPath(e))
            collect_.collectPath(to_path(e), out_, collection_);
        else if (collect_.recursor_.target<CollectFromUses>() == nullptr)
            collect_.recursor_(collect_, e, out_);
        else {
            // The path of a `Dot` is a leaf, searched here.
            if (auto const* dot = e.getIf<Dot>())
                collect_(to_expression(dot->id()), out_);
            walk.into(operands(e));
        }
    }

    static void resume() {}

private:
    UsedValues& collect_;
    ValuePathSet& out_;
    Collection& collection_;
};

UsedValues::UsedValues() : propagator_(defaultPropagator()), selector_(defaultSelector()), recursor_(defaultRecursor())
{
}

void UsedValues::operator()(Expression const& e, ValuePathSet& out)
{
    OneApplication<UsedValues, Collection> const collection(*this);
    if (collection.isOutermost())
        collection->sets.add(out);
    vtf::withStackRoom([&] {
        Visit visit(*this, out, *collection);
        collection->sets.walk(e, out, visit);
    });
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
    return CollectFromUses();
}

} // namespace kx::core
