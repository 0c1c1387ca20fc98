#pragma once

#include <kx/platform_export.hpp>

#include <stdexcept>

namespace vtf {

/// A number that is known to be above zero.
template <class T>
class Positive {
public:
    class KX_PLATFORM_EXPORT NonPositiveValueFound : public std::logic_error {
    public:
        NonPositiveValueFound() : std::logic_error("non-positive value found where a positive value was expected.") {}
    };

    explicit Positive(T value) : value_(value)
    {
        if (value <= 0)
            throw NonPositiveValueFound();
    }

    T get() const { return value_; }

private:
    T value_;
};

} // namespace vtf
