#pragma once

#include <lang/core/OperandLists.hpp>
#include <vtf/LineColumnRange.hpp>

#include <span>
#include <tuple>
#include <vector>

namespace kx::core {

/// A place in the source of a model. Origins are ordered field by field.
struct Origin {
    /// The note that names the source; the caller's `NoteMapper` gives its text.
    unsigned note = 0;
    /// The caller's numbers for the component and the statement. They only tell origins apart.
    unsigned component = 0;
    unsigned statement = 0;
    vtf::LineColumnRange range;

    friend std::strong_ordering operator<=>(Origin const&, Origin const&) = default;
};

/// Outermost first.
using Origins = lang::core::tmpl::Expressions1<Origin>;

/// What a `Tag` says of the expression below it. No tag changes a value.
class TagData {
public:
    enum class Id : std::uint8_t {
        Origin = 1,
        OriginStack = 2,
        Unchecked = 6, ///< No implicit asserts are generated below this tag.
    };

    TagData(Origin const& origin) : id_(Id::Origin), origins_{origin} {}
    TagData(Origins const& stack) : id_(Id::OriginStack), origins_(stack.begin(), stack.end()) {}
    static TagData unchecked() { return TagData(Id::Unchecked); }

    Id id() const { return id_; }
    /// One for an origin, at least one for a stack, and none otherwise.
    std::span<Origin const> origins() const { return origins_; }
    auto attributes() const { return std::tie(id_, origins_); }

    friend bool operator==(TagData const&, TagData const&) = default;

private:
    explicit TagData(Id id) : id_(id) {}

    Id id_;
    std::vector<Origin> origins_;
};

} // namespace kx::core
