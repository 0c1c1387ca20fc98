#pragma once

#include <kx/platform_export.hpp>
#include <vtf/DataHandle.hpp>
#include <vtf/Hash.hpp>

#include <compare>
#include <string>
#include <string_view>

namespace lang::core {

/// Names a value of a model, such as "mass.v".
///
/// An annotation tells apart paths that name the same value for different purposes; it counts in equality, order and
/// hash. The text form is the name, followed by the annotation in braces if there is one.
class KX_PLATFORM_EXPORT ValuePath {
public:
    /// The path without a name.
    ValuePath() : ValuePath("") {}
    explicit ValuePath(std::string_view name, std::string_view annotation = {});

    std::string_view name() const { return std::string_view(text()).substr(0, data_->nameLength); }
    std::string const& text() const { return data_->text; }
    explicit operator std::string() const { return text(); }

    friend bool operator==(ValuePath const& a, ValuePath const& b)
    {
        return a.data_.sharesWith(b.data_) || (hash_value(a) == hash_value(b) && std::is_eq(a <=> b));
    }
    friend KX_PLATFORM_EXPORT std::strong_ordering operator<=>(ValuePath const& a, ValuePath const& b);
    friend std::size_t hash_value(ValuePath const& path) { return path.data_->hash; }

private:
    struct Data {
        std::string text;
        std::size_t nameLength;
        std::size_t hash;
    };

    static Data describe(std::string_view name, std::string_view annotation);

    vtf::DataHandle<Data> data_;
};

std::size_t hash_value(ValuePath const& path);

KX_PLATFORM_EXPORT void incorporate_data(vtf::DigestSink& sink, ValuePath const& path);

} // namespace lang::core
