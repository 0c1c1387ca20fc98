#include <vtf/Text.hpp>

#include <boost/locale/utf.hpp>

#include <iterator>

namespace vtf {
namespace {

template <class To, class From>
std::basic_string<To> transcode(std::basic_string_view<From> text)
{
    namespace utf = boost::locale::utf;
    constexpr utf::code_point replacementCharacter = 0xfffd;

    std::basic_string<To> result;
    for (auto next = text.begin(); next != text.end();) {
        utf::code_point const character = utf::utf_traits<From>::decode(next, text.end());
        bool const valid = character != utf::illegal && character != utf::incomplete;
        utf::utf_traits<To>::encode(valid ? character : replacementCharacter, std::back_inserter(result));
    }
    return result;
}

} // namespace

std::string to_utf8(std::u16string_view text)
{
    return transcode<char>(text);
}

std::u16string to_utf16(std::string_view text)
{
    return transcode<char16_t>(text);
}

} // namespace vtf
