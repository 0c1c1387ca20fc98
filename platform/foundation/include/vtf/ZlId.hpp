#pragma once

#include <vtf/DataHandle.hpp>
#include <vtf/Exception.hpp>
#include <vtf/Hash.hpp>

#include <algorithm>
#include <compare>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtf {

/// An identifier of the modelling language.
using ZlId = std::string;

/// A dotted name of at least `MinParts` identifiers, such as "tables.lookup".
template <std::size_t MinParts>
class BasicZlIdPath {
public:
    /// Raises `std::invalid_argument` for too few parts or an empty one.
    explicit BasicZlIdPath(std::string dotted) : text_(std::move(dotted))
    {
        auto const parts = static_cast<std::size_t>(std::ranges::count(text(), '.')) + 1;
        if (parts < MinParts || ('.' + text() + '.').find("..") != std::string::npos)
            throw std::invalid_argument(mismatch("identifiers joined by dots", '\'' + text() + '\''));
    }

    std::string const& text() const { return *text_; }

    friend bool operator==(BasicZlIdPath const& a, BasicZlIdPath const& b) { return a.text() == b.text(); }
    friend std::strong_ordering operator<=>(BasicZlIdPath const& a, BasicZlIdPath const& b)
    {
        return a.text() <=> b.text();
    }
    friend std::size_t hash_value(BasicZlIdPath const& name) { return hash_text(name.text()); }

private:
    DataHandle<std::string> text_;
};

/// An immutable list whose copies share their elements.
template <class T>
class SharedVector {
public:
    SharedVector() : SharedVector(std::vector<T>()) {}
    SharedVector(std::initializer_list<T> elements) : elements_(elements) {}
    explicit SharedVector(std::vector<T> elements) : elements_(std::move(elements)) {}

    auto begin() const { return elements_->begin(); }
    auto end() const { return elements_->end(); }
    std::size_t size() const { return elements_->size(); }

    friend bool operator==(SharedVector const& a, SharedVector const& b) { return *a.elements_ == *b.elements_; }

private:
    DataHandle<std::vector<T>> elements_;
};

} // namespace vtf
