/*
 * Raises the collections' errors out of line and names generic instance types through a callback
 * kept in the type information, so a name can follow its arguments' names.
 */
#include "Platform/rtl/Generics.h"

namespace qv {

void detail::RaiseOutOfRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

void detail::RaiseDuplicate() { throw EListError("Duplicates not allowed"); }

void detail::RaiseNotFound() { throw EListError("Item not found"); }

namespace {
// Joins base, arguments and suffix without spaces: "TDictionary" with A and B and
// ".TKeyCollection" gives "TDictionary<A,B>.TKeyCollection". A null argument prints as "?".
void GenericName(TTypeInfo& Self) {
  std::string N = Self.GenericBase + "<";
  for (std::size_t I = 0; I < Self.GenericArgs.size(); ++I) {
    if (I) N += ',';
    N += Self.GenericArgs[I] ? Self.GenericArgs[I]->QualifiedName() : std::string("?");
  }
  N += '>';
  N += Self.GenericSuffix;
  Self.SetNames(N, "System.Generics.Collections");
}
}  // namespace

void detail::NameGeneric(TTypeInfo& Info, std::string_view GenericName_, std::vector<PTypeInfo> Args,
                         std::string_view Suffix) {
  Info.GenericBase = GenericName_;
  Info.GenericSuffix = Suffix;
  Info.GenericArgs = std::move(Args);
  Info.SetNameMaker(&GenericName);
  MembersChanged();
}

}  // namespace qv
