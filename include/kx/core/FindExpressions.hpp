#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/unordered_map.hpp>

#include <set>

namespace kx::core {

/// The empty optional stands for "no origin".
using OriginSet = std::set<boost::optional<Origin>>;

/// Collects the origins of the sub-expressions that a selector picks: for each, the innermost origin tag around it.
///
/// Model values are followed into their definitions through the propagator, once for each path and object, whatever
/// hooks are set later. What a definition holds without an origin of its own is attributed to the place where the value
/// is used. A definition whose search raised is searched anew by the next call.
///
/// Cyclic definitions end, but what a path on a cycle contributes depends on which was asked first.
///
/// One application is a call together with the calls that its hooks make of the same object. Within it the selector's
/// answer for a node may be reused, and a node met again under the same origin, into the set of the outermost call or
/// of a definition, is not searched again: the recursor walks it once.
///
/// An object serves one thread at a time.
class KX_ANALYZE_EXPORT FindExpressions {
public:
    using Selector = boost::function<bool(Expression const&)>;
    using Propagator = boost::function<void(FindExpressions&, ValuePath const&, OriginSet&)>;
    using Recursor = boost::function<void(FindExpressions&, Expression const&, OriginSet&)>;

    FindExpressions();

    /// Adds to `out`.
    void operator()(Expression const& e, OriginSet& out);

    /// Asked of each node; the answer may be reused within one application. The default picks nothing.
    Selector const& selector() const { return selector_; }
    void selector(Selector const& f) { selector_ = f; }
    static Selector defaultSelector();

    /// Searches the definition of a model value into the set it is given. The default does nothing.
    Propagator const& propagator() const { return propagator_; }
    void propagator(Propagator const& f) { propagator_ = f; }
    static Propagator defaultPropagator();

    /// Walks into each node that is neither a model value nor a tag. The default searches its operands, first to last,
    /// in a loop that takes no stack for a level of the expression. A recursor of its own is called at each such node,
    /// and the searches it calls nest in its own.
    Recursor const& recursor() const { return recursor_; }
    void recursor(Recursor const& f) { recursor_ = f; }
    static Recursor defaultRecursor();

private:
    class Search;
    class Visit;

    void searchPath(ValuePath const& path, OriginSet& out, Search& search);

    boost::unordered_map<ValuePath, OriginSet> cache_;
    Selector selector_;
    Propagator propagator_;
    Recursor recursor_;
    boost::optional<Origin> currentOrigin_;
};

} // namespace kx::core
