#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <iosfwd>
#include <optional>
#include <string>

namespace kx::core {

/// A named value, or one of its time derivatives.
class KX_ANALYZE_EXPORT GeneralValuePathVar {
public:
    GeneralValuePathVar() : GeneralValuePathVar(GeneralValuePath(), 0) {}
    /// `level` counts the time derivatives: 0 is the value itself.
    GeneralValuePathVar(GeneralValuePath path, std::size_t level);

    GeneralValuePath const& valuePathVariants() const { return path_; }
    std::size_t level() const { return level_; }

    friend bool operator==(GeneralValuePathVar const&, GeneralValuePathVar const&) = default;
    friend std::size_t hash_value(GeneralValuePathVar const& variable) { return variable.hash_; }

private:
    std::size_t hash_; ///< First, so that it decides most comparisons.
    std::size_t level_;
    GeneralValuePath path_;
};

/// What one can differentiate by: time, or a `GeneralValuePathVar`. Threads may read one variable together.
class KX_ANALYZE_EXPORT Var {
public:
    /// The values of `id()`.
    struct Id {
        static constexpr unsigned long Time = 0;
        static constexpr unsigned long Path = 1;
    };

    /// Time.
    Var() = default;
    Var(Time) {}
    Var(GeneralValuePathVar variable) : variable_(std::move(variable)) {}

    unsigned long id() const { return variable_ ? Id::Path : Id::Time; }
    /// Null for time.
    GeneralValuePathVar const* pathVariable() const { return variable_ ? &*variable_ : nullptr; }

    friend bool operator==(Var const&, Var const&) = default;

private:
    std::optional<GeneralValuePathVar> variable_;
};

/// Time comes first; path variables are ordered by path, then by level.
KX_ANALYZE_EXPORT vtf::Order compare(Var const& a, Var const& b);
KX_ANALYZE_EXPORT std::size_t hash_value(Var const& v);
KX_ANALYZE_EXPORT bool equal_ignore_annotation(Var const& a, Var const& b);
KX_ANALYZE_EXPORT void strip_annotation_inplace(Var& v);

/// The node of the variable's path, whatever its level. For time it is `Expression()`, not a `Time` node.
KX_ANALYZE_EXPORT Expression id(Var const& v);
/// 0 for time.
KX_ANALYZE_EXPORT std::size_t level(Var const& v);

/// Feeds the alternative, then the path and the level if there are any; each integer as 8 bytes, big-endian.
KX_ANALYZE_EXPORT void incorporate_data(vtf::DigestSink& sink, Var const& v);
/// "$time", or "( mass.v, 1 )".
KX_ANALYZE_EXPORT std::string to_string(Var const& v);
KX_ANALYZE_EXPORT std::ostream& operator<<(std::ostream& os, Var const& v);

} // namespace kx::core
