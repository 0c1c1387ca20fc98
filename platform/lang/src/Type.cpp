/*
 * Compares and prints types and reports access to the wrong kind. A Type pairs its kind with a
 * ground element type and, for arrays and tuples, a compound part that several types can share.
 * Tuples may nest, so comparing and printing them recurses, and each level goes through
 * withStackRoom.
 */
#include <lang/core/Errors.hpp>
#include <lang/core/Type.hpp>
#include <vtf/Stack.hpp>
#include <vtf/Text.hpp>

namespace lang::core {

std::ostream& type::operator<<(std::ostream& os, Id id)
{
    switch (id) {
    case Id::Logical: return os << "logical";
    case Id::Integer: return os << "integer";
    case Id::Unsigned: return os << "unsigned";
    case Id::Real: return os << "real";
    }
    vtf::invalidVisit();
}

TupleType::TupleType(Types types) : types_(std::move(types)) {}

// ground_ must be initialised before compound_, since base() has to be read before the array is
// moved away.
Type::Type(ArrayType array) : id_(Id::Array), ground_(array.base()), compound_(std::move(array)) {}

Type::Type(TupleType tuple) : id_(Id::Tuple), compound_(std::move(tuple)) {}

void Type::badGet(std::type_info const& requested) const
{
    switch (id_) {
    case Id::Tuple: throw vtf::BadGet(requested, typeid(TupleType));
    case Id::Scalar: throw vtf::BadGet(requested, typeid(ScalarType));
    case Id::Array: throw vtf::BadGet(requested, typeid(ArrayType));
    }
    vtf::invalidVisit();
}

void Type::noGroundType() const
{
    throw TypeError("a scalar or an array", vtf::concat("the tuple ", *this));
}

bool operator==(Type const& a, Type const& b)
{
    if (a.id_ != b.id_ || a.ground_ != b.ground_)
        return false;
    // Shared parts need no element-by-element walk. Whatever is not an array is compared as a
    // tuple below, so equal scalars have to return here.
    if (a.compound_.sharesWith(b.compound_))
        return true;
    if (a.isArray())
        return a.get<ArrayType>() == b.get<ArrayType>();
    return vtf::withStackRoom([&] { return a.get<TupleType>().types() == b.get<TupleType>().types(); });
}

std::ostream& operator<<(std::ostream& os, Type const& type)
{
    switch (type.id()) {
    case Type::Id::Tuple:
        vtf::withStackRoom([&] { vtf::write_list(os << '(', type.get<TupleType>().types()) << ')'; });
        return os;
    case Type::Id::Scalar: return os << ground_type(type);
    case Type::Id::Array: return os << ground_type(type) << '[' << type.get<ArrayType>().size() << ']';
    }
    vtf::invalidVisit();
}

} // namespace lang::core
