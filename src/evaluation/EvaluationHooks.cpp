/*
 * Supplies the default evaluation hooks, chains two symbol hooks into one, and turns a missing
 * answer into an exception. A hook reports that it does not know a symbol or function by an empty
 * optional, which lets a chain go on to the next hook; `extract` is where an empty answer finally
 * becomes an error.
 */
#include <kx/core/EvaluationHooks.hpp>

#include <memory>

namespace kx::core {
namespace {

// Generic in its arguments, so that one lambda serves all three kinds of hook.
constexpr auto knowsNothing = [](auto const&...) { return boost::optional<Constant>(); };

template <class Lookup>
Lookup fallback(Lookup const& first, Lookup const& second)
{
    // The pair is shared, so copies of the combined hook do not copy the two hooks again, and any
    // state these hold is common to the copies.
    return [both = std::make_shared<std::pair<Lookup, Lookup>>(first, second)](auto const& path) {
        boost::optional<Constant> value = both->first(path);
        // The second hook is asked only if the first has no answer, so in `a | b | c` the leftmost
        // answer wins.
        return value ? value : both->second(path);
    };
}

} // namespace

SymbolEvalFcn defaultSymbolEvalFcn()
{
    return knowsNothing;
}

SubsystemSymbolEvalFcn defaultSubsystemSymbolEvalFcn()
{
    return knowsNothing;
}

FunctionEvalFcn defaultFunctionEvalFcn()
{
    return knowsNothing;
}

Constant extract(SymbolEvalFcn const& f, ValuePath const& path)
{
    if (boost::optional<Constant> value = f(path))
        return *std::move(value);
    throw InvalidSymbolId(path.text());
}

Constant extract(SubsystemSymbolEvalFcn const& f, SubsystemValuePath const& path)
{
    if (boost::optional<Constant> value = f(path))
        return *std::move(value);
    throw InvalidSubsystemSymbolId(std::string(path));
}

Constant extract(FunctionEvalFcn const& f, FunctionName const& name, Constants const& arguments)
{
    if (boost::optional<Constant> value = f(name, arguments))
        return *std::move(value);
    throw InvalidFunctionId(name.text());
}

SymbolEvalFcn operator|(SymbolEvalFcn const& first, SymbolEvalFcn const& second)
{
    return fallback(first, second);
}

SubsystemSymbolEvalFcn operator|(SubsystemSymbolEvalFcn const& first, SubsystemSymbolEvalFcn const& second)
{
    return fallback(first, second);
}

} // namespace kx::core
