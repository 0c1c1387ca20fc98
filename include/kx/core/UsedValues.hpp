#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

namespace kx::core {

using ValuePathSet = boost::unordered_set<GeneralValuePath>;

/// Collects the model values and subsystem values that an expression uses, itself or through their definitions.
///
/// Each path is followed and put to the selector once for each object, whatever hooks are set later. A path for which a
/// hook raised is followed anew by the next call.
///
/// Cyclic definitions end, but what a path on a cycle contributes depends on which was asked first.
///
/// One application is a call together with the calls that its hooks make of the same object. Within it a node met
/// again, into the set of the outermost call or of a definition, is not collected from again: the recursor walks it
/// once.
///
/// An object serves one thread at a time.
class KX_ANALYZE_EXPORT UsedValues {
public:
    using Propagator = boost::function<void(UsedValues&, GeneralValuePath const&, ValuePathSet&)>;
    using Selector = boost::function<bool(GeneralValuePath const&)>;
    using Recursor = boost::function<void(UsedValues&, Expression const&, ValuePathSet&)>;

    UsedValues();

    /// Adds to `out`.
    void operator()(Expression const& e, ValuePathSet& out);
    ValuePathSet operator()(Expression const& e);

    /// The paths that `e` names, itself or in a `Dot`, with no definition followed.
    static ValuePathSet topLevelValues(Expression const& e);

    /// Collects from the definition of a path into the set it is given. The default does nothing.
    Propagator const& propagator() const { return propagator_; }
    void propagator(Propagator const& f) { propagator_ = f; }
    static Propagator defaultPropagator();

    /// Whether a path itself belongs to the result; what its definition uses does either way. The default takes all.
    Selector const& selector() const { return selector_; }
    void selector(Selector const& f) { selector_ = f; }
    static Selector defaultSelector();

    /// Walks into each node that is not a path. The default collects from the path of a `Dot`, and from the operands,
    /// first to last, in a loop that takes no stack for a level of the expression. A recursor of its own is called at
    /// each such node, and the collections it calls nest in its own.
    Recursor const& recursor() const { return recursor_; }
    void recursor(Recursor const& f) { recursor_ = f; }
    static Recursor defaultRecursor();

private:
    class Collection;
    class Visit;

    void collectPath(GeneralValuePath const& path, ValuePathSet& out, Collection& collection);

    boost::unordered_map<GeneralValuePath, ValuePathSet> memo_;
    Propagator propagator_;
    Selector selector_;
    Recursor recursor_;
};

} // namespace kx::core
