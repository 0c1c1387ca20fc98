#pragma once

#include <kx/core/Error.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <memory>
#include <mutex>

namespace kx::core {

/// Gives the type of an expression.
///
/// Three hooks answer what the tree does not say: the types of model values, of subsystem values and of calls by name.
/// Each default raises the matching `Invalid...Id`. An ill-typed expression raises the errors of
/// <lang/core/TypeRules.hpp>, those of `FunctionChecker`, the two `Unmatched` errors below, or a
/// `vtf::MessageException` of <lang/core/Check.hpp>.
///
/// Types are cached, and **all copies share one cache**, so a hook is asked about a path once, and once more for each
/// distinct tag directly around it. The cache knows nothing of hooks, and every setter empties it for all copies: set
/// the hooks first, then copy the object into passes. Entries are never evicted.
///
/// Threads may share one object or its copies if the hooks allow it. Setters are not synchronised.
class KX_ANALYZE_EXPORT ExpressionType {
public:
    using FunctionTypeFcn = boost::function<Type(FunctionName const&, Types const&)>;
    using SymbolTypeFcn = boost::function<Type(ValuePath const&)>;
    using SubsystemSymbolTypeFcn = boost::function<Type(SubsystemValuePath const&)>;
    using Cache = boost::unordered_flat_map<Expression, Type>;

    class InvalidFunctionId;
    class InvalidSymbolId;
    class InvalidSubsystemSymbolId;
    class DelayUnmatchedType;
    class UnmatchedReturnType;

    ExpressionType();
    /// There is no move: an object that was moved from still works.
    ExpressionType(ExpressionType const&) = default;
    ExpressionType& operator=(ExpressionType other);
    ~ExpressionType() = default;
    friend KX_ANALYZE_EXPORT void swap(ExpressionType& a, ExpressionType& b) noexcept;

    Type operator()(Expression const& e) const;

    FunctionTypeFcn const& functionTypeFcn() const { return functionTypeFcn_; }
    SymbolTypeFcn const& symbolTypeFcn() const { return symbolTypeFcn_; }
    SubsystemSymbolTypeFcn const& subsystemSymbolTypeFcn() const { return subsystemSymbolTypeFcn_; }

    void functionTypeFcn(FunctionTypeFcn const& f);
    void symbolTypeFcn(SymbolTypeFcn const& f);
    void subsystemSymbolTypeFcn(SubsystemSymbolTypeFcn const& f);

    static FunctionTypeFcn defaultFunctionTypeFcn();
    static SymbolTypeFcn defaultSymbolTypeFcn();
    static SubsystemSymbolTypeFcn defaultSubsystemSymbolTypeFcn();

    /// The shared cache, and the lock that guards it. No hook is called while the lock is held.
    Cache& cache() const { return shared_->cache; }
    std::mutex& mutex() const { return shared_->mutex; }

private:
    friend class TypeMemo;

    struct Shared {
        Cache cache;
        std::mutex mutex;
        /// Tells what was typed since the cache was last emptied from what any other cache has ever typed.
        std::uint64_t generation = 0;
    };

    void forgetTypes();

    FunctionTypeFcn functionTypeFcn_;
    SymbolTypeFcn symbolTypeFcn_;
    SubsystemSymbolTypeFcn subsystemSymbolTypeFcn_;
    std::shared_ptr<Shared> shared_;
};

void swap(ExpressionType& a, ExpressionType& b) noexcept;

class KX_ANALYZE_EXPORT ExpressionType::InvalidFunctionId : public Error<InvalidFunctionId> {
public:
    explicit InvalidFunctionId(std::string_view found = "another")
        : Error("InvalidFunctionId", "a function whose type a hook knows", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionType::InvalidSymbolId : public Error<InvalidSymbolId> {
public:
    explicit InvalidSymbolId(std::string_view found = "another")
        : Error("InvalidSymbolId", "a model value whose type a hook knows", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionType::InvalidSubsystemSymbolId : public Error<InvalidSubsystemSymbolId> {
public:
    explicit InvalidSubsystemSymbolId(std::string_view found = "another")
        : Error("InvalidSubsystemSymbolId", "a subsystem value whose type a hook knows", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionType::DelayUnmatchedType : public Error<DelayUnmatchedType> {
public:
    explicit DelayUnmatchedType(std::string_view found = "two types")
        : Error("DelayUnmatchedType", "one type for a delayed expression and its history", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionType::UnmatchedReturnType : public Error<UnmatchedReturnType> {
public:
    explicit UnmatchedReturnType(std::string_view found = "two types")
        : Error("UnmatchedReturnType", "one type for an initial value and its update", found)
    {
    }
};

} // namespace kx::core
