#pragma once

#include <kx/platform_export.hpp>

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace resource_core {

/// Names a text of the message catalogue and gives the arguments to place into it.
struct BaseMsgID {
    using Argument = std::variant<std::int64_t, std::string, std::u16string>;

    std::vector<Argument> arguments;
    std::string component;
    std::string key;
};

} // namespace resource_core

namespace vtf {

/// Identifies a message whatever its wording: `component:key` for a catalogue text.
class MessageId {
public:
    explicit MessageId(std::string text) : text_(std::move(text)) {}

    std::string const& str() const { return text_; }

    friend std::strong_ordering operator<=>(MessageId const&, MessageId const&) = default;

private:
    std::string text_;
};

/// An identifier with its finished text.
class KX_PLATFORM_EXPORT Message {
public:
    /// Words the record from the catalogue. One that the catalogue lacks reads as its identifier and arguments.
    explicit Message(resource_core::BaseMsgID const& record);
    Message(MessageId id, std::string text) : id_(std::move(id)), text_(std::move(text)) {}

    MessageId const& id() const { return id_; }
    std::string const& text() const { return text_; }
    void formattedMessage_(std::u16string& text) const;

private:
    MessageId id_;
    std::string text_;
};

} // namespace vtf
