#pragma once

#include <cstdint>
#include <utility>

namespace lang::core {

/// What follows when an assert fails: an error ends the evaluation, a warning is reported and it goes on.
enum class AssertType : std::uint8_t { Error = 0, Warning = 1 };

/// A text as it stood between quotes in a model.
template <class String>
class BasicQuotedString {
public:
    BasicQuotedString(String text) : text_(std::move(text)) {}
    BasicQuotedString(typename String::value_type const* text) : text_(text) {}

    String const& str() const { return text_; }

    friend bool operator==(BasicQuotedString const&, BasicQuotedString const&) = default;

private:
    String text_;
};

} // namespace lang::core
