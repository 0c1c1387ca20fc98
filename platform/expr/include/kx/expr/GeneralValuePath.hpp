/*
 * Represents a path to a plain value or to a value inside a subsystem as one variant type that can
 * be ordered, hashed and written as text. Both path classes convert to it implicitly, so callers
 * may pass either. The comparisons are defaulted, which makes the order of fields and of variant
 * alternatives part of the behaviour.
 */
#pragma once

#include <lang/core/ValuePath.hpp>
#include <vtf/Order.hpp>

#include <string>
#include <variant>

namespace kx::core {

/// Names a value inside a subsystem. The text form is "subsystem/value".
class KX_PLATFORM_EXPORT SubsystemValuePath {
public:
    SubsystemValuePath(lang::core::ValuePath subsystem, lang::core::ValuePath value)
        : subsystem_(std::move(subsystem)), value_(std::move(value))
    {
    }

    lang::core::ValuePath const& subsystem() const { return subsystem_; }
    lang::core::ValuePath const& value() const { return value_; }
    explicit operator std::string() const { return subsystem_.text() + '/' + value_.text(); }

    // Compares `subsystem_` first and `value_` only on a tie, following their order of declaration
    // below.
    friend std::strong_ordering operator<=>(SubsystemValuePath const&, SubsystemValuePath const&) = default;
    friend std::size_t hash_value(SubsystemValuePath const& path)
    {
        return vtf::hash_combine(hash_value(path.subsystem_), hash_value(path.value_));
    }

private:
    lang::core::ValuePath subsystem_;
    lang::core::ValuePath value_;
};

/// Either kind of path.
class KX_PLATFORM_EXPORT GeneralValuePath {
public:
    // The numbers must match the positions of the alternatives in `Value`, since `id()` casts the
    // variant's index.
    enum class Id : std::uint8_t { ValuePath = 0, SubsystemValuePath = 1 };
    using Value = std::variant<lang::core::ValuePath, SubsystemValuePath>;

    GeneralValuePath() = default;
    GeneralValuePath(lang::core::ValuePath path) : value_(std::move(path)) {}
    GeneralValuePath(SubsystemValuePath path) : value_(std::move(path)) {}

    Id id() const { return static_cast<Id>(value_.index()); }
    Value const& value() const { return value_; }
    explicit operator std::string() const;

    // The variant's index decides first, so a plain `ValuePath` sorts before any
    // `SubsystemValuePath`, whatever their texts.
    friend std::strong_ordering operator<=>(GeneralValuePath const&, GeneralValuePath const&) = default;

private:
    Value value_;
};

KX_PLATFORM_EXPORT std::size_t hash_value(GeneralValuePath const& path);
KX_PLATFORM_EXPORT vtf::Order compare(GeneralValuePath const& a, GeneralValuePath const& b);
KX_PLATFORM_EXPORT bool equal_ignore_annotation(GeneralValuePath const& a, GeneralValuePath const& b);
KX_PLATFORM_EXPORT void strip_annotation_inplace(GeneralValuePath& path);
KX_PLATFORM_EXPORT void incorporate_data(vtf::DigestSink& sink, GeneralValuePath const& path);

} // namespace kx::core
