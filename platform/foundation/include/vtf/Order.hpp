#pragma once

#include <compare>
#include <cstdint>

namespace vtf {

/// What the `compare` functions answer: where the first argument stands relative to the second.
enum class Order : std::uint8_t { Equal = 0, Less = 1, Greater = 2 };

constexpr Order to_order(std::weak_ordering ordering)
{
    if (std::is_eq(ordering))
        return Order::Equal;
    return std::is_lt(ordering) ? Order::Less : Order::Greater;
}

} // namespace vtf
