// The path selection engine: predicate terms and equations, the predicate parser and
// the step walker.
#include "Components/xml/uQvXPath_Functions.h"

#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <unordered_set>

namespace qv {

namespace {

// Skips blanks (0x20) and nothing else: a tab or line break inside a predicate stays at the cursor
// and becomes part of whatever is read next.
void SkipSpaces(TQvTextParser& P) noexcept { P.SkipWhile(tpsWhileEqual, ' '); }
bool IsDigit(char C) noexcept { return C >= '0' && C <= '9'; }

// True when the whole text is one Int64. Trailing characters or overflow give false, so "12.5" and
// a 30-digit number both fail here and the callers try ReadDouble next. AValue may already hold
// the leading part ("12") after a failure, so it counts only together with a true result.
bool ReadInt64(std::string_view S, Int64& AValue) noexcept {
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), AValue);
  return Ec == std::errc() && Ptr == S.data() + S.size() && !S.empty();
}
// The fixed format takes no exponent: "1e5" stops at the "e", leaves text over and fails. ".5" and
// "5." are accepted, "1.2.3" is not.
bool ReadDouble(std::string_view S, double& AValue) noexcept {
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), AValue, std::chars_format::fixed);
  return Ec == std::errc() && Ptr == S.data() + S.size() && !S.empty();
}

// The value of a selected node in a predicate: its decoded value, Null for a namespace
// declaration.
Variant NodeValue(const TQvDOMNode* N) {
  if (auto* A = dynamic_cast<const TQvDOMAttribute*>(N); A && A->IsNamespace()) return Null();
  return N->GetNodeValue();
}

// Names and values are mostly printable ASCII: there the two built-in collations come
// down to byte equality and ASCII case folding, which saves the collator call per name
// (measured in bench/BenchXPath.cpp). Everything else goes to the collation.
bool PrintableASCII(std::string_view S) noexcept {
  // Bytes of multi-byte UTF-8 characters lie above 0x7E and fail, which sends such text to the
  // collation. An empty text passes.
  for (unsigned char C : S)
    if (C < 0x20 || C > 0x7E) return false;
  return true;
}

// The shortcuts of SameTextFast hold for the two built-in collations; with ckOther the comparison
// goes straight to the collation object.
enum TCollKind : std::uint8_t { ckOther, ckCaseInsensitive, ckCodepoint };

// Classes are compared by identity, so a collation derived from a built-in one counts as ckOther
// and keeps its own rules.
TCollKind KindOf(TQvXPathCollationClass C) noexcept {
  if (C == TQvXPathCollationASCIICI::ClassType()) return ckCaseInsensitive;
  if (C == TQvXPathCollationCodepoint::ClassType()) return ckCodepoint;
  return ckOther;
}

// ABAscii: B is known to be printable ASCII.
inline bool SameTextFast(TQvXPathCollationClass C, TCollKind K, std::string_view A, std::string_view B, bool ABAscii) {
  // A false or true from this block must equal what the collation would say; whatever cannot be
  // decided from printable ASCII falls through to the call at the end. For "Id" against "ID" the
  // first characters agree, the bytes differ, and both texts are ASCII: ckCodepoint gives false,
  // ckCaseInsensitive goes on to QvSameText and gives true.
  if (K != ckOther) {
    if (A.empty() || B.empty()) return A.empty() && B.empty();  // only "" equals ""
    // Printable ASCII characters are never ignorable and start no contraction, so two
    // different ones at the start decide, whatever follows.
    const unsigned char X = static_cast<unsigned char>(A[0]), Y = static_cast<unsigned char>(B[0]);
    if (X >= 0x20 && X < 0x7F && Y >= 0x20 && Y < 0x7F) {
      const auto Lower = [](unsigned char Ch) { return Ch >= 'A' && Ch <= 'Z' ? Ch + 32 : Ch; };
      if (K == ckCodepoint ? X != Y : Lower(X) != Lower(Y)) return false;
    }
    if (A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size()) == 0) return true;
    // Byte-equal texts have already returned true, so for the codepoint collation two ASCII texts
    // arriving here differ. ABAscii is worked out by the caller once per name, which leaves one
    // scan here instead of two.
    if (ABAscii && PrintableASCII(A)) return K == ckCaseInsensitive && A.size() == B.size() && QvSameText(A, B);
  }
  return C->SameText(A, B);
}

// For single comparisons, such as values in a predicate. Loops over many nodes call the longer
// overload and work out the kind and the ASCII flag once.
inline bool SameTextFast(TQvXPathCollationClass C, std::string_view A, std::string_view B) {
  return SameTextFast(C, KindOf(C), A, B, PrintableASCII(B));
}

// Path text may come from outside: nested calls, groups, predicates and selections
// inside predicates recurse, so their nesting is bounded instead of the stack.
constexpr int cMaxNesting = 256;
// One counter per thread, shared by the three places that hold a TNestingGuard: ReadTerm, the
// group step of TWalk::Walk and QvXPathSelectNodes. A path that nests by mixing them is therefore
// measured as a whole.
thread_local int GNesting = 0;

// Counts one level for as long as it lives, so it has to be a named local in the recursing
// function; an unnamed temporary would give the level back at once.
class TNestingGuard {
public:
  TNestingGuard() {
    // The destructor does not run when a constructor throws, so the level is given back by hand.
    // Without that, each refused expression would leave the thread's counter one too high.
    if (++GNesting > cMaxNesting) {
      --GNesting;
      throw EQvDomSyntax("The XPath expression is nested too deeply!");
    }
  }
  ~TNestingGuard() { --GNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// An index outside the list, or an entry that is no DOM node, yields null; Select then finds
// nothing and the term counts as having no nodes.
TQvDOMNode* CandidateAt(const TQvDOMObjectList& AList, Integer AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= AList.size()) return nullptr;
  return dynamic_cast<TQvDOMNode*>(AList[static_cast<std::size_t>(AIndex)]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------
TQvXPathConstantTerm::TQvXPathConstantTerm(TQvXPathEquation* AEquation, TQvTextParser& P)
    : TQvXPathBaseTerm(AEquation) {
  const char C = P.CurrA();
  // A string runs to the next double quote and has no escape for a quote inside it. If the closing
  // quote is absent, the rest of the text is the value.
  if (C == '"') {
    P.Next();
    P.SetMark();
    P.SkipWhile(tpsUntilEqual, '"');
    FValue = P.Selected();
    if (!P.Eof()) P.Next();
    return;
  }
  // The digits and dots are taken as one run and then judged: "12" becomes an Int64, "1.5" a
  // double, an integer too large for Int64 a double, and "1.2.3" raises. Trying the integer first
  // keeps whole numbers exact in later comparisons.
  if (IsDigit(C) || C == '.') {
    static constexpr TQvCharSet cNumber("0123456789.");
    P.SetMark();
    P.SkipWhile(tpsWhileInSet, cNumber);
    const std::string_view Text = P.SelectedView();
    Int64 I;
    double D;
    if (ReadInt64(Text, I)) FValue = I;
    else if (ReadDouble(Text, D)) FValue = D;
    else throw EQvDomSyntax("Either a number or a string was expected!");
    return;
  }
  throw EQvDomSyntax("Either a number of a string was expected!");
}

Variant TQvXPathConstantTerm::Value(TQvDOMObjectList&, Integer) { return FValue; }

// Takes over the path text and decides once how Select will match it, since the same term is
// evaluated for many candidates.
TQvXPathValueTerm::TQvXPathValueTerm(TQvXPathEquation* AEquation, std::string APath)
    : TQvXPathBaseTerm(AEquation), FPath(std::move(APath)) {
  // The most common predicate path, a plain attribute name, is matched directly; the
  // walker would give the same nodes.
  static constexpr TQvCharSet cNotSimple("/[]()*:|.@\"' ");
  // "@id" qualifies. "@" alone, "@*", "@ns:id" and "@a[0]" do not, because the length check or a
  // character of cNotSimple rules them out, and these go through the walker.
  FSimpleAttribute = FPath.size() > 1 && FPath[0] == '@';
  for (std::size_t I = 1; FSimpleAttribute && I < FPath.size(); ++I)
    if (static_cast<unsigned char>(FPath[I]) <= 32 || cNotSimple.Contains(FPath[I])) FSimpleAttribute = false;
}

// Appends the nodes the path reaches from candidate AIndex. Nodes, HasNodes and Value are all
// built on it and differ just in what they make of the result. The shortcut below has to follow
// the "@" branch of TWalk::Walk: a change to attribute matching belongs in both places.
void TQvXPathValueTerm::Select(TQvDOMObjectList& ANodeList, Integer AIndex, std::vector<TQvDOMNode*>& ANodes) {
  TQvDOMNode* N = CandidateAt(ANodeList, AIndex);
  if (!N) return;
  const TQvDOMSelectOptions Opts = FEquation->SelectOptions();
  if (!FSimpleAttribute) {
    // The nested selection receives explicit options from the equation, so it matches by the rules
    // of the outer path and does not ask the node for its defaults.
    const auto L = QvXPathCreateNodeList(N, FPath, Opts);
    for (TQvDOMNode* R : *L) ANodes.push_back(R);
    return;
  }
  const bool LocalName = Opts.Contains(soLocalName);
  const TQvXPathCollationClass Coll = Opts.Contains(soCaseSensitive) ? TQvXPathCollationCodepoint::ClassType()
                                                                      : TQvXPathCollationASCIICI::ClassType();
  const TCollKind Kind = KindOf(Coll);
  const std::string_view Name = std::string_view(FPath).substr(1);
  const bool Ascii = PrintableASCII(Name);
  // A document stands for its root element in an attribute step. An empty document has no root,
  // hence the null test on the next line.
  if (N->GetNodeType() == ntDocument) N = static_cast<TQvDOMDocument*>(N)->RootNode();
  if (!N || N->GetNodeType() != ntElement) return;
  auto* E = static_cast<TQvDOMElement*>(N);
  TQvDOMNode* A = E->FirstAttribute();
  // The attribute count has to bound the loop: the sibling chain runs on from the last attribute
  // into the ordinary children, and the cast to TQvDOMAttribute below relies on not getting there.
  for (Integer I = 0; I < E->AttributeCount() && A; ++I, A = A->NextSibling()) {
    // local names match with any prefix, declarations included; qualified names match
    // unprefixed attributes that are no declarations
    if (LocalName ? SameTextFast(Coll, Kind, A->LocalNameView(), Name, Ascii)
                  : SameTextFast(Coll, Kind, A->GetQualifiedName(), Name, Ascii) &&
                        !static_cast<TQvDOMAttribute*>(A)->IsNamespace())
      ANodes.push_back(A);
  }
}

std::unique_ptr<TQvDOMNodeList> TQvXPathValueTerm::Nodes(TQvDOMObjectList& ANodeList, Integer AIndex) {
  auto L = std::make_unique<TQvDOMNodeList>();
  std::vector<TQvDOMNode*> Found;
  Select(ANodeList, AIndex, Found);
  for (TQvDOMNode* N : Found) L->Add(N, rdpLast);
  return L;
}

bool TQvXPathValueTerm::HasNodes(TQvDOMObjectList& ANodeList, Integer AIndex) {
  std::vector<TQvDOMNode*> Found;
  Select(ANodeList, AIndex, Found);
  return !Found.empty();
}

// The shape of the result depends on how many nodes are found: Null for none, the plain value for
// one, an array for more. TQvXPathValueComparison relies on this, treating Null as not comparable
// and trying the members of an array one by one.
Variant TQvXPathValueTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  std::vector<TQvDOMNode*> Found;
  Select(ANodeList, AIndex, Found);
  if (Found.empty()) return Null();
  if (Found.size() == 1) return NodeValue(Found[0]);
  std::vector<Variant> Values;
  Values.reserve(Found.size());
  for (TQvDOMNode* N : Found) Values.push_back(NodeValue(N));
  return VarArrayOf(Values);
}

// The members are joined to one text, so a list of 1 and 2 yields the string "1, 2" and not an
// array. A comparison therefore sees a single string and does not try the members separately.
Variant TQvXPathListTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  std::string R;
  for (std::size_t I = 0; I < FList.size(); ++I) {
    if (I) R += ", ";
    R += QvVarToStr(FList[I]->Value(ANodeList, AIndex));
  }
  return R;
}

// Expects the cursor just behind the opening bracket and leaves it behind AClose. The end of the
// text ends the list too.
void TQvXPathListTerm::ReadMembers(TQvTextParser& P, char AClose) {
  SkipSpaces(P);
  while (!P.Eof()) {
    if (P.CurrA() == AClose) {
      P.Next();
      return;
    }
    // ReadTerm either consumes text or throws, which is what guarantees that this loop ends.
    FList.push_back(FEquation->ReadTerm(P));
    if (P.CurrA() == ',') P.Next();
    SkipSpaces(P);
  }
}

// AIndex counts from 0 within the candidates that the previous predicate block left over, not
// within all children of the parent.
Variant TQvXPathFirstNode::Value(TQvDOMObjectList&, Integer AIndex) { return AIndex == 0; }
Variant TQvXPathLastNode::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  return static_cast<std::size_t>(AIndex) + 1 == ANodeList.size();
}
// position() counts from 1 while a bare number counts from 0: for the first candidate "[position()
// = 1]" and "[0]" are both true.
Variant TQvXPathFnPositionTerm::Value(TQvDOMObjectList&, Integer AIndex) { return static_cast<Integer>(AIndex + 1); }
Variant TQvXPathFnNodeTerm::Value(TQvDOMObjectList&, Integer) { return true; }
// FIndex is -1 when the number in the path did not fit; no candidate has that index, so the term
// is false throughout.
Variant TQvXPathChildNodeX::Value(TQvDOMObjectList&, Integer AIndex) { return AIndex == FIndex; }

// Stands for a parenthesised group. The operands inside are siblings chained to the first child,
// so a well-formed group has exactly one child however many "and" or "or" it contains, and
// evaluating that child evaluates the whole chain.
Variant TQvXPathChildTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (FEquation->ChildCount() != 1)
    throw Exception("An invalid expression was detected!\r\nCheck the parenthesis.");
  return FEquation->GetChild(0)->Evaluate(ANodeList, AIndex);
}

Variant TQvXPathNot::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (FEquation->ChildCount() != 1)
    throw Exception("An invalid expression was detected!\r\nA \"not\" operator must have a child value.");
  bool Invalid = false;
  // The three-argument Evaluate is needed here, to tell "false" from "could not be decided". On a
  // node without @a, "not(@a = 1)" compares Null, comes back invalid and yields false. "not(@a)"
  // is a plain existence test that comes back false, and so yields true.
  const bool R = FEquation->GetChild(0)->Evaluate(ANodeList, AIndex, Invalid);
  return !Invalid && !R;
}

Variant TQvXPathHasNode::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  // Existence is asked of the node list and not of the value, so an attribute that is present but
  // has an empty value still counts.
  if (auto* V = dynamic_cast<TQvXPathValueTerm*>(FPath.get())) return V->HasNodes(ANodeList, AIndex);
  return !QvVarIsEmpty(FPath->Value(ANodeList, AIndex));
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------
namespace {

enum TNumKind { nkNone, nkInt, nkFloat };
struct TNum {
  TNumKind Kind = nkNone;
  Int64 I = 0;
  double D = 0;
};

// Finds the number in a value, whether it is typed as one or is text that reads completely as one:
// "12" is an integer, "1.5" a float, "12abc" no number.
TNum Classify(const Variant& V) {
  TNum N;
  switch (TQvTypes::VarMainTypeKind(V)) {
    case mtkInteger:
      // An unsigned value above INT64_MAX would turn negative as Int64, so it is compared as a
      // double, at the price of its lowest digits.
      if (VarType(V) == varUInt64 && V.AsUInt64() > static_cast<UInt64>(INT64_MAX)) {
        N.Kind = nkFloat;
        N.D = static_cast<double>(V.AsUInt64());
      } else {
        N.Kind = nkInt;
        N.I = V.AsInt64();
      }
      return N;
    case mtkFloat:
      N.Kind = nkFloat;
      N.D = V.AsDouble();
      return N;
    default:
      break;
  }
  const std::string S = QvVarToStr(V);
  // Text has to start with a digit or a dot. This keeps words such as "nan" and "inf", which the
  // floating-point reader accepts, from becoming numbers; it also leaves "-5" as text.
  if (S.empty() || !(IsDigit(S[0]) || S[0] == '.')) return N;
  if (ReadInt64(S, N.I)) N.Kind = nkInt;
  else if (ReadDouble(S, N.D)) N.Kind = nkFloat;
  return N;
}

// One switch for integers, doubles and the result of a collation compare set against 0.
template <class T>
bool Apply(TQvXPathValueComparisonOperator Op, const T& A, const T& B) {
  switch (Op) {
    case opUnequal: return A != B;
    case opEqual: return A == B;
    case opSmaller: return A < B;
    case opSmallerEqual: return A <= B;
    case opGreater: return A > B;
    case opGreaterEqual: return A >= B;
  }
  return false;
}

}  // namespace

// Null means "cannot be compared", which is different from false: Evaluate marks the chain invalid
// for it. Two strings are compared as text even when both hold digits. With a node value of the
// text "10", @n > "9" asks the collation, while @n > 9 meets a number, reads the text as 10 and
// compares numerically.
Variant TQvXPathValueComparison::CompareValues(const Variant& A, const Variant& B) const {
  if (QvVarIsEmpty(A) || QvVarIsEmpty(B)) return Null();
  if (TQvTypes::VarMainTypeKind(A) == mtkString && TQvTypes::VarMainTypeKind(B) == mtkString) {
    TQvXPathCollationClass C = FEquation->GetCollation();
    if (FOperator == opEqual) return SameTextFast(C, A.StrRef(), B.StrRef());
    if (FOperator == opUnequal) return !SameTextFast(C, A.StrRef(), B.StrRef());
    // The collation's Compare gives a negative, zero or positive number, so setting it against 0
    // with the same operator answers the question: A < B holds when Compare(A, B) < 0.
    return Apply<Integer>(FOperator, C->Compare(A.StrRef(), B.StrRef()), 0);
  }
  const TNum NA = Classify(A), NB = Classify(B);
  // Two integers are compared as Int64 and not as doubles, which would merge neighbouring values
  // above 2^53.
  if (NA.Kind == nkInt && NB.Kind == nkInt) return Apply(FOperator, NA.I, NB.I);
  if (NA.Kind != nkNone && NB.Kind != nkNone) {
    const double DA = NA.Kind == nkInt ? static_cast<double>(NA.I) : NA.D;
    const double DB = NB.Kind == nkInt ? static_cast<double>(NB.I) : NB.D;
    if (FOperator == opUnequal && (std::isnan(DA) || std::isnan(DB))) return true;
    return Apply(FOperator, DA, DB);
  }
  // Values of different shapes (text that is no number against a number): the
  // Variant comparison, and no match where it cannot compare them.
  TVariantRelationship R;
  try {
    R = VarCompareValue(A, B);
  } catch (const Exception&) {
    return Null();
  }
  // Values that differ without having an order satisfy opUnequal alone; the four ordering
  // operators need a definite less or greater, or equality where they allow it.
  switch (FOperator) {
    case opEqual: return R == vrEqual;
    case opUnequal: return R != vrEqual;
    case opSmaller: return R == vrLessThan;
    case opSmallerEqual: return R == vrLessThan || R == vrEqual;
    case opGreater: return R == vrGreaterThan;
    case opGreaterEqual: return R == vrGreaterThan || R == vrEqual;
  }
  return false;
}

// A side that selected several nodes matches when one pair of values matches. With @* giving 3 and
// 5, "@* = 5" is true through the second value, and "@* != 5" is true as well, through the first.
// To ask that no value equals 5, the path has to negate the "=" form.
Variant TQvXPathValueComparison::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  const Variant A = FValue1->Value(ANodeList, AIndex);
  const Variant B = FValue2->Value(ANodeList, AIndex);
  const bool ArrA = VarIsArray(A), ArrB = VarIsArray(B);
  if (!ArrA && !ArrB) return CompareValues(A, B);
  // Turns either side into a list, a plain value into a list of one, so that a single pair of
  // loops serves array against value and array against array.
  auto Members = [](const Variant& V, bool AIsArray) {
    std::vector<Variant> R;
    if (!AIsArray) {
      R.push_back(V);
      return R;
    }
    for (Integer I = VarArrayLowBound(V, 1); I <= VarArrayHighBound(V, 1); ++I) R.push_back(VarArrayGet(V, {I}));
    return R;
  };
  const std::vector<Variant> MA = Members(A, ArrA), MB = Members(B, ArrB);
  // Without a match the outcome of the last pair stands, which may be false or Null; Null is
  // passed on to Evaluate as "not decidable".
  Variant Last = false;
  for (const Variant& X : MA)
    for (const Variant& Y : MB) {
      Last = CompareValues(X, Y);
      if (!QvVarIsEmpty(Last) && QvVarToBool(Last)) return Last;
    }
  return Last;
}

// ---------------------------------------------------------------------------
// Equations
// ---------------------------------------------------------------------------
TQvXPathEquation::~TQvXPathEquation() {
  // Long sibling chains are freed iteratively.
  std::unique_ptr<TQvXPathEquation> Next = std::move(FSibling);
  while (Next) Next = std::move(Next->FSibling);
}

// Translates the equation's settings into options for paths nested in the predicate. One case
// option and one name option are always set, so the nested selection has nothing left to look up.
// A collation other than the ASCII case-insensitive one turns into soCaseSensitive.
TQvDOMSelectOptions TQvXPathEquation::SelectOptions() const {
  TQvDOMSelectOptions R;
  R.Include(FCollation == TQvXPathCollationASCIICI::ClassType() ? soCaseInsensitive : soCaseSensitive);
  if (FMatchOption == soQualifiedName) R.Include(soQualifiedName);
  else if (FMatchOption == soLocalName || DefaultSelectMatchOption == soLocalName) R.Include(soLocalName);
  else R.Include(soQualifiedName);
  return R;
}

void TQvXPathEquation::SetValue(TQvXPathTermPtr ATerm) { FTerm = std::move(ATerm); }

// Opens the level below this equation and returns its head. The parent owns the child; the
// returned pointer stays valid while the tree lives, even if the vector grows, because the vector
// holds pointers.
TQvXPathEquation* TQvXPathEquation::AddFirstChild() {
  auto E = std::make_unique<TQvXPathEquation>(FMatchOption, FCollation);
  E->FParent = this;
  FChilds.insert(FChilds.begin(), std::move(E));
  FOperation = opNA;
  return FChilds.front().get();
}

TQvXPathEquation* TQvXPathEquation::AddChild(TQvXPathBoolOperator AOperator) {
  auto E = std::make_unique<TQvXPathEquation>(FMatchOption, FCollation);
  E->FParent = this;
  FChilds.push_back(std::move(E));
  FOperation = AOperator;
  return FChilds.back().get();
}

// Puts the new equation directly behind this one and hands it the rest of the chain. The operator
// is stored on the left-hand equation, so FOperation always describes the link to FSibling. The
// sibling shares this equation's parent, which is how a ")" finds its way up from the last operand
// of a group.
TQvXPathEquation* TQvXPathEquation::AddSibling(TQvXPathBoolOperator AOperator) {
  auto E = std::make_unique<TQvXPathEquation>(FMatchOption, FCollation);
  E->FParent = FParent;
  E->FSibling = std::move(FSibling);
  FSibling = std::move(E);
  FOperation = AOperator;
  return FSibling.get();
}

// Reads one operand and leaves the cursor behind it; a comparison operator is left for
// QvXPathParsePredicate. The first character decides between constant, list and name, and a "("
// after the name then makes it a function.
TQvXPathTermPtr TQvXPathEquation::ReadTerm(TQvTextParser& P) {
  const TNestingGuard Guard;
  SkipSpaces(P);
  const char C = P.CurrA();
  // A dot starts a number when a digit follows (".5"); otherwise it belongs to a path such as "."
  // or "../a".
  if (IsDigit(C) || C == '"' || (C == '.' && IsDigit(P.PeekA()))) return std::make_unique<TQvXPathConstantTerm>(this, P);
  if (C == '(' || C == '[') {
    P.Next();
    TQvXPathTermPtr L;
    if (C == '(') L = std::make_unique<TQvXPathSequenceTerm>(this);
    else L = std::make_unique<TQvXPathArrayTerm>(this);
    static_cast<TQvXPathListTerm*>(L.get())->ReadMembers(P, C == '(' ? ')' : ']');
    return L;
  }
  // "/", "@" and ":" are no stop characters, so a whole path such as "a/@ns:b" is read as one name
  // and left to the walker to take apart.
  static constexpr TQvCharSet cNameStop("=<>!()[]\" ,");
  P.SetMark();
  P.SkipWhile(tpsUntilInSet, cNameStop);
  std::string Name = P.Selected();
  // Blanks may stand between a function's name and its "(", nowhere else after a name.
  P.SetMark(1);
  SkipSpaces(P);
  if (!Name.empty() && P.CurrA() == '(') {
    P.Next();
    if (Name == "first" || Name == "last" || Name == "position" || Name == "node") {
      // These four functions need no arguments, so whatever stands in the parentheses is passed
      // over by counting them, and the cursor ends up behind the matching ")".
      for (int Depth = 1; !P.Eof() && Depth > 0; P.Next()) {
        if (P.CurrA() == '(') ++Depth;
        else if (P.CurrA() == ')') --Depth;
      }
      if (Name == "first") return std::make_unique<TQvXPathFirstNode>(this);
      if (Name == "last") return std::make_unique<TQvXPathLastNode>(this);
      if (Name == "position") return std::make_unique<TQvXPathFnPositionTerm>(this);
      return std::make_unique<TQvXPathFnNodeTerm>(this);
    }
    // The factory receives the parser with the cursor just behind the "(".
    return CreateFunctionTerm(Name, this, &P);
  }
  // No "(" followed, so the blanks skipped while looking for it are given back; a "[" belongs to
  // the name only when it follows directly.
  P.GotoMark(1);
  if (P.CurrA() == '[') {
    // A predicate on the nested path is copied uninterpreted into its text: a[b[0]] is kept whole
    // because brackets are counted. It is parsed later, when the walker reaches that step.
    int Depth = 0;
    P.SetMark();
    do {
      if (P.CurrA() == '[') ++Depth;
      else if (P.CurrA() == ']') --Depth;
      P.Next();
    } while (!P.Eof() && Depth > 0);
    Name += P.SelectedView();
  }
  if (Name.empty()) throw EQvDomSyntax("The specified XPath statement is not valid!");
  return std::make_unique<TQvXPathValueTerm>(this, std::move(Name));
}

// Evaluates the chain strictly from left to right; "and" does not bind tighter than "or". With A
// true, B unknown and C false, "A or B and C" is taken as "(A or B) and C": B is skipped, C is
// evaluated, and the result is false. Other groupings need parentheses.
bool TQvXPathEquation::Evaluate(TQvDOMObjectList& ANodeList, Integer AIndex, bool& AInvalid) {
  auto Operand = [&](TQvXPathEquation* E) {
    // An equation without a term, as the right side of "[@a and ]", behaves like a Null value.
    // Either one sets AInvalid, and no later operand in the chain clears it again.
    const Variant V = E->FTerm ? E->FTerm->Value(ANodeList, AIndex) : Variant();
    if (QvVarIsEmpty(V)) {
      AInvalid = true;
      return false;
    }
    return QvVarToBool(V, false);
  };
  bool R = Operand(this);
  for (TQvXPathEquation* E = this; E->FSibling; E = E->FSibling.get()) {
    if (E->FOperation == opNA) throw Exception("An invalid operation has been detected!");
    // Short circuit: after "and" the next operand is evaluated when the result so far is true,
    // after "or" when it is false. A skipped operand cannot make the chain invalid.
    if (E->FOperation == opAnd ? R : !R) R = Operand(E->FSibling.get());
  }
  return R;
}

// For callers that need a plain yes or no: a chain that could not be decided counts as no match.
bool TQvXPathEquation::Evaluate(TQvDOMObjectList& ANodeList, Integer AIndex) {
  bool Invalid = false;
  const bool R = Evaluate(ANodeList, AIndex, Invalid);
  return R && !Invalid;
}

// ---------------------------------------------------------------------------
// Predicate blocks
// ---------------------------------------------------------------------------
namespace {

// Whether the word W (ASCII case ignored) stands at the cursor, followed by a blank
// (when AFollowBlank) or, after optional blanks, by one of AFollow.
bool WordAt(const TQvTextParser& P, std::string_view W, std::string_view AFollow, bool AFollowBlank,
            std::size_t& ALength) {
  // Setting bit 0x20 folds ASCII capitals, so W has to be given in lower case.
  for (std::size_t I = 0; I < W.size(); ++I) {
    const char C = P.PeekA(I);
    if ((C | 0x20) != W[I]) return false;
  }
  // ALength covers the word alone; blanks behind it stay for the caller to skip.
  std::size_t I = W.size();
  if (AFollowBlank && P.PeekA(I) == ' ') {
    ALength = I;
    return true;
  }
  while (P.PeekA(I) == ' ') ++I;
  const char C = P.PeekA(I);
  // What follows separates an operator from a name that begins with, or equals, the word. "not @a"
  // and "not(" are negations, while "nothing" and "not = 1" are read as element names.
  if (C == '\0' || AFollow.find(C) == std::string_view::npos) return false;
  ALength = W.size();
  return true;
}

[[noreturn]] void InvalidFilter(std::string_view ABlock) {
  throw Exception(Format("\"%s\" is an invalid filter expression!", std::string(ABlock)));
}

}  // namespace

namespace detail {

// Parses one predicate block into its equation tree.
std::unique_ptr<TQvXPathEquation> QvXPathParsePredicate(std::string_view APredicate, bool ALocalName,
                                                       TQvXPathCollationClass ACollation) {
  // Cur is the equation being filled, and whether it already has a term tells what may come next:
  // an operand if not, "and", "or" or ")" if so. Groups and negations move Cur down to a new
  // child, "and" and "or" move it sideways, and ")" moves it up. The terms keep raw pointers to
  // their equations, which is why the equations live behind unique_ptr and do not move.
  auto RootPtr = std::make_unique<TQvXPathEquation>(ALocalName ? soLocalName : soQualifiedName, ACollation);
  TQvXPathEquation& Root = *RootPtr;
  TQvXPathEquation* Cur = &Root;
  std::unordered_set<const TQvXPathEquation*> ImplicitNots;  // "not" without "(": closed by the enclosing ")"
  TQvTextParser P(APredicate);
  int Depth = 0;  // groups and negations opened
  // The block is expected with its brackets, the way ParseStep cuts it out.
  if (P.CurrA() != '[') InvalidFilter(APredicate);
  P.Next();
  for (;;) {
    SkipSpaces(P);
    if (P.Eof() || P.CurrA() == ']') break;
    const char C = P.CurrA();
    const bool HasOperand = Cur->GetValue() != nullptr;
    std::size_t Len = 0;
    // The tree is evaluated recursively, one level per group or negation, so the limit here also
    // bounds the stack that evaluation will use.
    auto Open = [&] {
      if (++Depth > cMaxNesting) throw EQvDomSyntax("The XPath expression is nested too deeply!");
    };
    if (C == '(' && !HasOperand) {
      Open();
      // The term is set before the child is added. From then on this equation counts as having its
      // operand, so after the ")" it can take an "and" or "or" of its own.
      Cur->SetValue(std::make_unique<TQvXPathChildTerm>(Cur));
      Cur = Cur->AddFirstChild();
      P.Next();
    } else if (!HasOperand && WordAt(P, "not", "(0123456789@", false, Len)) {
      Open();
      Cur->SetValue(std::make_unique<TQvXPathNot>(Cur));
      // A "not" without parentheses reaches to the enclosing ")" or to the end of the block: "[not
      // @a and @b]" hangs both tests below the negation and means not(@a and @b). Holder is
      // remembered so that a later ")" is not mistaken for the end of this negation.
      TQvXPathEquation* Holder = Cur;
      Cur = Cur->AddFirstChild();
      P.SkipChars(Len);
      SkipSpaces(P);
      if (P.CurrA() == '(') P.Next();
      else ImplicitNots.insert(Holder);
    } else if (HasOperand && WordAt(P, "and", "(0123456789@", true, Len)) {
      Cur = Cur->AddSibling(opAnd);
      P.SkipChars(Len);
    } else if (HasOperand && WordAt(P, "or", "(0123456789@", true, Len)) {
      Cur = Cur->AddSibling(opOr);
      P.SkipChars(Len);
    } else if (C == ')') {
      // In "(not @a)" the cursor equation sits two levels down, below the negation and the group.
      // The negation is listed in ImplicitNots and is passed over, so the one ")" closes the
      // group. Running out of parents means the ")" has no partner.
      TQvXPathEquation* Up = Cur->GetParent();
      while (Up && ImplicitNots.count(Up)) Up = Up->GetParent();
      if (!Up) InvalidFilter(APredicate);
      Cur = Up;
      P.Next();
    } else if (IsDigit(C) && !HasOperand) {
      // A number standing alone is a position counted from 0. A comparison cannot begin with a
      // number, because an operator found after this term ends in InvalidFilter.
      static constexpr TQvCharSet cDigits("0123456789");
      P.SetMark();
      P.SkipWhile(tpsWhileInSet, cDigits);
      Int64 N = -1;
      if (!ReadInt64(P.SelectedView(), N) || N > INT32_MAX) N = -1;  // matches no candidate
      Cur->SetValue(std::make_unique<TQvXPathChildNodeX>(Cur, static_cast<Integer>(N)));
    } else if (!HasOperand) {
      TQvXPathTermPtr T1 = Cur->ReadTerm(P);
      SkipSpaces(P);
      static constexpr TQvCharSet cOps("=<>!");
      if (P.CurrA() != '\0' && cOps.Contains(P.CurrA())) {
        P.SetMark();
        // The operator characters are taken as one run, so "<=" is not cut into "<" and "=", and
        // an unknown run such as "=<" is refused by name.
        P.SkipWhile(tpsWhileInSet, cOps);
        const std::string_view Tok = P.SelectedView();
        TQvXPathValueComparisonOperator Op;
        if (Tok == "=") Op = opEqual;
        else if (Tok == "!=" || Tok == "<>") Op = opUnequal;
        else if (Tok == "<") Op = opSmaller;
        else if (Tok == ">") Op = opGreater;
        else if (Tok == "<=") Op = opSmallerEqual;
        else if (Tok == ">=") Op = opGreaterEqual;
        else
          throw EQvDomSyntax(Format("The filter \"%s\" contains an invalid compare operator (%s)!",
                                    std::string(APredicate), std::string(Tok)));
        TQvXPathTermPtr T2 = Cur->ReadTerm(P);
        Cur->SetValue(std::make_unique<TQvXPathValueComparison>(Cur, std::move(T1), std::move(T2), Op));
      } else if (dynamic_cast<TQvXPathValueTerm*>(T1.get())) {
        // A path without an operator asks whether it finds a node; using the term's value instead
        // would turn the test into one of content.
        Cur->SetValue(std::make_unique<TQvXPathHasNode>(Cur, std::move(T1)));
      } else {
        // Functions, constants and lists stand for the truth of their own value.
        Cur->SetValue(std::move(T1));
      }
    } else {
      InvalidFilter(APredicate);
    }
  }
  if (!Root.GetValue()) throw EQvDomSyntax("The specified XPath statement is not valid!");
  return RootPtr;
}

// Keeps the candidates for which the parsed block is true. The tree holds no state of a
// candidate, so one parse serves every node a step is matched at.
void QvXPathApplyPredicate(TQvXPathEquation& ARoot, TQvDOMObjectList& ACandidates) {
  // Decide for every candidate first: position terms see the whole, unfiltered list.
  std::vector<bool> Keep(ACandidates.size());
  for (std::size_t I = 0; I < ACandidates.size(); ++I) Keep[I] = ARoot.Evaluate(ACandidates, static_cast<Integer>(I));
  // Survivors move forward in place and keep their order, which the positions in the next block
  // depend on.
  std::size_t J = 0;
  for (std::size_t I = 0; I < ACandidates.size(); ++I)
    if (Keep[I]) ACandidates[J++] = ACandidates[I];
  ACandidates.resize(J);
}

}  // namespace detail

// Parses and applies in one go. The walker calls the two halves separately, so that it can keep
// the parsed tree for further nodes.
void QvXPathFilterNodes(TQvDOMObjectList& ACandidates, std::string_view APredicate, bool ALocalName,
                        TQvXPathCollationClass ACollation) {
  auto Root = detail::QvXPathParsePredicate(APredicate, ALocalName, ACollation);
  detail::QvXPathApplyPredicate(*Root, ACandidates);
}

// ---------------------------------------------------------------------------
// Walker
// ---------------------------------------------------------------------------
TQvXPathCollationClass QvXPathCollationOf(const TQvDOMNode* AContext, TQvDOMSelectOptions AOptions) {
  // An explicit option wins over the context node's own collation, and the global default is asked
  // when there is no node. The case-insensitive collation is the last resort, so the result is not
  // null.
  if (AOptions.Contains(soCaseSensitive)) return TQvXPathCollationCodepoint::ClassType();
  if (AOptions.Contains(soCaseInsensitive)) return TQvXPathCollationASCIICI::ClassType();
  TQvXPathCollationClass C = AContext ? AContext->GetCollation() : DefaultXPathCollation;
  return C ? C : TQvXPathCollationASCIICI::ClassType();
}

bool QvXPathLocalNameMatching(const TQvDOMNode* AContext, TQvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soLocalName)) return true;
  if (AOptions.Contains(soQualifiedName)) return false;
  return (AContext ? AContext->GetSelectMatchOption() : DefaultSelectMatchOption) == soLocalName;
}

namespace {

std::string_view TrimView(std::string_view S) noexcept {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) S.remove_suffix(1);
  return S;
}

// The end (exclusive) of a leading parenthesised group, or 0 when S does not start with one.
std::size_t GroupEnd(std::string_view S) noexcept {
  // A group that is not closed reaches to the end of the text.
  if (S.empty() || S[0] != '(') return 0;
  int Depth = 0;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '(') ++Depth;
    else if (S[I] == ')' && --Depth == 0) return I + 1;
  }
  return S.size();
}

// The end (exclusive) of the bracket block that starts at AFrom; quoted strings do not
// count.
std::size_t BlockEnd(std::string_view S, std::size_t AFrom) noexcept {
  int Depth = 0;
  bool Quoted = false;
  for (std::size_t I = AFrom; I < S.size(); ++I) {
    const char C = S[I];
    if (C == '"') Quoted = !Quoted;
    else if (Quoted) continue;
    else if (C == '[') ++Depth;
    else if (C == ']' && --Depth == 0) return I + 1;
  }
  return S.size();
}

// One step of a relative path, taken apart once and reused at every node it is matched at.
struct TStep {
  // Name, Predicates, Blocks and Next are views into the path text and not copies, so the path has
  // to outlive the step and every walk made with it.
  std::string_view Name;        // the step name (a group with its parentheses)
  std::string_view Predicates;  // "[...]..." or empty
  std::vector<std::string_view> Blocks;  // the predicate blocks, in order
  // Mutable because Walk receives the step as const. As parsing waits for the first candidate, an
  // error in a predicate is raised only when some node gets that far.
  mutable std::vector<std::unique_ptr<TQvXPathEquation>> Parsed;  // parsed on first use
  std::size_t Group = 0;        // end of a leading "(...)" group in Name, 0 for none
  std::string Prefix;
  std::string Local;
  bool PrefixAscii = false;
  bool LocalAscii = false;
  // The predicates are one position "[n]": collecting may stop after n + 1 candidates.
  std::size_t Limit = 0;
  bool SelfMatters = false;  // a "." or group step, which can match a node without children
  bool AttributeStep = false;  // "@..."
  bool HasRest = false;
  bool NextDescendant = false;
  std::string_view Next;        // the rest after "/" or "//"
};

// Takes the first step off the path and leaves the rest unparsed in Next. a[@x="1"]/b//c gives the
// name a, the predicates [@x="1"] and the rest b//c with NextDescendant false; the call for b//c
// then gives b, the rest c and NextDescendant true.
TStep ParseStep(std::string_view P, bool ADescendant, bool ALocalName) {
  if (!P.empty() && P[0] == '/') throw EQvDomSyntax("The specified nodePath started with an unexpected token (/)!");
  TStep S;
  // The search for "/" starts behind a leading group, since the slashes inside it belong to the
  // group's own path.
  std::size_t I = GroupEnd(P);
  std::size_t Slash = std::string_view::npos;
  for (; I < P.size(); ++I) {
    if (P[I] == '[') {
      I = P.find(']', I);  // brackets are not counted here
      if (I == std::string_view::npos) break;
    } else if (P[I] == '/') {
      Slash = I;
      break;
    }
  }
  const std::string_view Step = TrimView(P.substr(0, Slash == std::string_view::npos ? P.size() : Slash));
  if (Slash != std::string_view::npos) {
    const std::string_view Rest = P.substr(Slash);
    S.HasRest = true;
    if (Rest.substr(0, 2) == "//") {
      S.NextDescendant = true;
      S.Next = Rest.substr(2);
    } else if (Rest == "/") {
      throw EQvDomSyntax("The XPath expression does not return a DOM Node!");
    } else {
      S.Next = Rest.substr(1);
    }
  }
  S.Group = GroupEnd(Step);
  const std::size_t Bracket = Step.find('[', S.Group);
  S.Name = TrimView(Step.substr(0, Bracket));
  if (Bracket != std::string_view::npos) S.Predicates = TrimView(Step.substr(Bracket));
  // An empty name is accepted after "//", where it stands for all children; elsewhere it is an
  // error.
  if (S.Name.empty() && !ADescendant) throw EQvDomSyntax("The XPath expression is not valid!");
  if (S.Group) {
    S.Local.assign(S.Name);
  } else if (std::size_t Colon = S.Name.find(':'); Colon != std::string_view::npos) {
    S.Prefix.assign(S.Name.substr(0, Colon));
    S.Local.assign(S.Name.substr(Colon + 1));
  } else {
    S.Local.assign(S.Name);
  }
  // "*" as prefix means "with any prefix or none". An empty prefix, left as it is for qualified
  // names, means unprefixed nodes.
  if (S.Prefix.empty() && (ALocalName || S.Local == "*" || S.Local == ".")) S.Prefix = "*";
  // The "@" moves from the prefix to the local name: "@ns:id" was split into "@ns" and "id" and
  // becomes "ns" and "@id". After that, the first character of Local alone tells an attribute
  // step.
  if (!S.Prefix.empty() && S.Prefix[0] == '@') {
    S.Prefix.erase(0, 1);
    S.Local.insert(0, "@");
  }
  S.SelfMatters = S.Group != 0 || S.Local == ".";
  S.AttributeStep = !S.Group && !S.Local.empty() && S.Local[0] == '@';
  S.PrefixAscii = PrintableASCII(S.Prefix);
  S.LocalAscii = PrintableASCII(S.Local);
  // "[2]" gives the limit 3: three candidates are enough to know the one at index 2. "[0][1]"
  // fails the digit test because of the inner brackets, and a number too large for the limit takes
  // the ordinary way, where it is parsed like any other block.
  if (S.Predicates.size() > 2 && S.Predicates.front() == '[' && S.Predicates.back() == ']') {
    const std::string_view Inner = TrimView(S.Predicates.substr(1, S.Predicates.size() - 2));
    Int64 N;
    if (Inner.find_first_not_of("0123456789") == std::string_view::npos && ReadInt64(Inner, N) && N < INT32_MAX)
      S.Limit = static_cast<std::size_t>(N) + 1;
  }
  if (!S.Limit) {
    // Each block is kept apart because it filters what the one before it left: in "a[@x][0]" the
    // position counts among the a elements that have an x.
    for (std::size_t Pos = 0; Pos < S.Predicates.size();) {
      const std::size_t Start = S.Predicates.find('[', Pos);  // text between blocks is skipped
      if (Start == std::string_view::npos) break;
      const std::size_t End = BlockEnd(S.Predicates, Start);
      S.Blocks.push_back(S.Predicates.substr(Start, End - Start));
      Pos = End;
    }
    S.Parsed.resize(S.Blocks.size());
  }
  return S;
}

// The state of one selection, passed through all its steps. A group step makes a second TWalk with
// its own result list and shares the set of created elements with it.
struct TWalk {
  TQvDOMNodeListBase& Result;
  // Keeps the result free of duplicates in O(1) per node; filled from the second node on,
  // so the many one-node selections of predicates allocate no table.
  std::unordered_set<const TQvDOMNode*> Listed;
  bool StopAtFirst;
  bool LocalName;
  bool Create;
  TQvXPathCollationClass Coll;
  TCollKind Kind;
  std::vector<TQvDOMNode*> Scratch;  // children gathered by the open levels of a "//" search
  // Elements this selection created (soCreate): a "//" search does not enter them, or a
  // step that creates below every node it meets would feed itself forever.
  std::unordered_set<const TQvDOMNode*> OwnCreated;
  // A pointer, so that the walk of a group can be directed to the set of the walk around it.
  std::unordered_set<const TQvDOMNode*>* Created = &OwnCreated;

  TWalk(TQvDOMNodeListBase& AResult, bool AStop, bool ALocal, bool ACreate, TQvXPathCollationClass AColl)
      : Result(AResult), StopAtFirst(AStop), LocalName(ALocal), Create(ACreate), Coll(AColl), Kind(KindOf(AColl)) {}
  // Nodes that were in the list before the selection began count as well.
  [[nodiscard]] bool Done() const { return StopAtFirst && Result.Count() > 0; }
  bool Dedup = true;  // off when the path cannot reach a node twice
  void Append(TQvDOMNode* N) {
    if (!Dedup || Result.Count() == 0) {
      Result.Add(N, rdpLast);
      return;
    }
    // The table is built when a second node arrives and takes in what the list already holds,
    // including nodes from before this selection.
    if (Listed.empty())
      for (TQvDOMNode* Old : Result) Listed.insert(Old);
    if (Listed.insert(N).second) Result.Add(N, rdpLast);
  }

  bool NameMatches(const TQvDOMNode* N, std::string_view AName, bool ANameAscii, std::string_view APrefix,
                   bool APrefixAscii) const {
    if (APrefix.empty() && AName != "*") {
      // Unprefixed nodes only: then the qualified name is the local name, and a prefixed
      // name never equals a name without colon. One lookup instead of two.
      return SameTextFast(Coll, Kind, N->GetQualifiedName(), AName, ANameAscii);
    }
    if (AName != "*" && !SameTextFast(Coll, Kind, N->LocalNameView(), AName, ANameAscii)) return false;
    if (APrefix == "*") return true;
    // the empty prefix matches unprefixed nodes
    return SameTextFast(Coll, Kind, N->PrefixView(), APrefix, APrefixAscii);
  }

  void Walk(TQvDOMNode* N, std::string_view AParentStep, std::string_view P, bool ADescendant) {
    const TStep S = ParseStep(P, ADescendant, LocalName);
    Walk(N, AParentStep, S, ADescendant);
  }
  void Walk(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant);
};

TQvDOMDocument* OwnerDocument(TQvDOMNode* N) {
  if (auto* D = dynamic_cast<TQvDOMDocument*>(N)) return D;
  if (N->GetDOMDocument()) return N->GetDOMDocument();
  return nullptr;
}

// The top of the node's tree: its document, else (a detached subtree) its topmost ancestor.
TQvDOMNode* TreeTop(TQvDOMNode* N) {
  if (TQvDOMDocument* D = OwnerDocument(N)) return D;
  while (N->ParentNode()) N = N->ParentNode();
  return N;
}

// Applies one step at N: collect candidates, filter them, create an element if asked to, then pass
// each one to the next step or append it to the result. In a "//" search the same step is
// afterwards repeated at each child, so the recursion depth follows the depth of the document.
void TWalk::Walk(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant) {
  const std::string_view Name = S.Name;
  const std::string& Prefix = S.Prefix;
  const std::string& Local = S.Local;

  // Attributes lead an element's child list; every collector below but the attribute
  // step skips them, so they are stepped over once (and not at all for a leaf).
  TQvDOMNode* First = N->FirstChild();
  if (N->GetNodeType() == ntElement && static_cast<TQvDOMElement*>(N)->AttributeCount() > 0) {
    // from whichever end is nearer: past the attributes, or back from the last child
    const auto* E = static_cast<TQvDOMElement*>(N);
    // NodeCount includes the attributes. With 10 attributes and 2 other children, Others is 2, and
    // the first of them is one step back from the last child instead of ten steps forward from the
    // first.
    const Integer Others = E->NodeCount() - E->AttributeCount();
    if (Others <= 0) {
      First = nullptr;
    } else if (Others < E->AttributeCount()) {
      First = E->LastChild();
      for (Integer I = 1; I < Others; ++I) First = First->PreviousSibling();
    } else {
      while (First && First->GetNodeType() == ntAttribute) First = First->NextSibling();
    }
  }
  // In a "//" search the children are visited twice (matches here, then the walk below
  // them): they are gathered once into the shared scratch stack.
  const std::size_t KidsBegin = Scratch.size();
  if (ADescendant)
    for (TQvDOMNode* C = First; C; C = C->NextSibling())
      if (C->GetNodeType() != ntAttribute && (Created->empty() || !Created->count(C))) Scratch.push_back(C);
  const std::size_t KidsEnd = Scratch.size();
  auto ForKids = [&](auto&& AVisit) {  // AVisit returns false to stop
    if (ADescendant) {
      for (std::size_t I = KidsBegin; I < KidsEnd; ++I)
        if (!AVisit(Scratch[I])) return;
    } else {
      for (TQvDOMNode* C = First; C; C = C->NextSibling())
        if (C->GetNodeType() != ntAttribute && !AVisit(C)) return;
    }
  };

  // Candidates
  TQvDOMObjectList Cands;
  const std::size_t Limit = S.Limit ? S.Limit : SIZE_MAX;
  auto AllChildren = [&] {
    ForKids([&](TQvDOMNode* C) {
      Cands.push_back(C);
      return Cands.size() < Limit;
    });
  };
  if (S.Group) {
    // The group's path may itself begin with a group, so this call can recurse without consuming a
    // level of the document; the guard bounds it.
    const TNestingGuard Guard;
    TQvDOMNodeList Inner;
    // The inner walk does not stop at its first node, even when the outer one may: the predicates
    // and steps behind the group can still reject that node.
    TWalk Sub(Inner, false, LocalName, Create, Coll);
    Sub.Created = Created;
    // Drops the parentheses: "(a/b)" has its group end at 5, so 3 characters from index 1 give
    // "a/b".
    Sub.Walk(N, "", Name.substr(1, S.Group >= 2 ? S.Group - 2 : 0), ADescendant);
    for (TQvDOMNode* C : Inner) Cands.push_back(C);
  } else if (Local.empty()) {
    AllChildren();
  } else if (Local[0] == 'n' && QvSameText(Local, "node()")) {
    AllChildren();
  } else if (Local[0] == 't' && QvSameText(Local, "text()")) {
    ForKids([&](TQvDOMNode* C) {
      if (C->GetNodeType() == ntText || C->GetNodeType() == ntCDATA) Cands.push_back(C);
      return Cands.size() < Limit;
    });
  } else if (Local[0] == '@') {
    const std::string_view Attr = std::string_view(Local).substr(1);
    std::string_view APrefix = Prefix;
    // With local names the prefix written in the path is ignored. With qualified names "@id" wants
    // an attribute without prefix, while "@*" takes all prefixes but leaves out namespace
    // declarations.
    if (LocalName) APrefix = "*";
    else if (Attr == "*" && APrefix.empty()) APrefix = "*";
    TQvDOMNode* Owner = N;
    if (auto* D = dynamic_cast<TQvDOMDocument*>(N)) Owner = D->RootNode();
    if (auto* E = dynamic_cast<TQvDOMElement*>(Owner)) {
      TQvDOMNode* A = E->FirstAttribute();
      // The count ends the loop at the last attribute, as the sibling chain continues with the
      // other children.
      for (Integer I = 0; I < E->AttributeCount() && A; ++I, A = A->NextSibling()) {
        if (NameMatches(A, Attr, S.LocalAscii, APrefix, S.PrefixAscii) &&
            (LocalName || !static_cast<TQvDOMAttribute*>(A)->IsNamespace()))
          Cands.push_back(A);
      }
    }
  } else if (Local[0] == '*') {
    if (Local.size() > 1)
      throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"*\".",
                                std::string(Name)));
    if (auto* E = dynamic_cast<TQvDOMElement*>(N)) {
      // "*" selects elements alone; text and comments are reached through node() or text().
      for (TQvDOMElement* C = E->FirstElement(); C && Cands.size() < Limit; C = C->NextElement())
        if (NameMatches(C, "*", true, Prefix, S.PrefixAscii)) Cands.push_back(C);
    } else if (auto* D = dynamic_cast<TQvDOMDocument*>(N)) {
      if (D->RootNode() && NameMatches(D->RootNode(), "*", true, Prefix, S.PrefixAscii)) Cands.push_back(D->RootNode());
    }
  } else if (Local == ".") {
    if (!(AParentStep == "." && !ADescendant)) Cands.push_back(N);
  } else if (Local == "..") {
    if (ADescendant)
      throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\nThe \"//\" cannot be used in combination with \"..\".",
                                std::string(Name)));
    // The topmost node has no parent, and ".." then simply yields nothing.
    if (TQvDOMNode* Parent = N->ParentNode()) Cands.push_back(Parent);
  } else if (Local[0] == '.') {
    throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"..\".",
                              std::string(Name)));
  } else {
    ForKids([&](TQvDOMNode* C) {
      if (NameMatches(C, Local, S.LocalAscii, Prefix, S.PrefixAscii)) Cands.push_back(C);
      return Cands.size() < Limit;
    });
  }

  // Predicates, one block after the other
  const std::string_view Predicates = S.Predicates;
  if (S.Limit) {
    // the one block is "[n]": what it keeps is the candidate at index n, if collected
    if (Cands.size() == S.Limit) Cands.erase(Cands.begin(), Cands.end() - 1);
    else Cands.clear();
  }
  for (std::size_t B = 0; B < S.Blocks.size() && !Cands.empty(); ++B) {
    // The same step object is used for all nodes at this point of the path and for the levels of a
    // "//" search, so each block is parsed once per step object and not once per node.
    if (!S.Parsed[B]) S.Parsed[B] = detail::QvXPathParsePredicate(S.Blocks[B], LocalName, Coll);
    detail::QvXPathApplyPredicate(*S.Parsed[B], Cands);
  }

  // Creation of a missing element
  if (Cands.empty() && Create && (Predicates.empty() || Predicates == "[0]")) {
    if (auto* E = dynamic_cast<TQvDOMElement*>(N)) {
      if (ADescendant) throw Exception("The soCreate option cannot be used in combination with the \"//\" search option!");
      // A "*" prefix means "any" and cannot be written into a name, so the element is created
      // without one.
      const std::string QName = (!Prefix.empty() && Prefix != "*") ? Prefix + ":" + Local : Local;
      TQvDOMElement* New = E->AddElement(QName);
      Created->insert(New);
      // The new element goes on as an ordinary candidate. Below an element without children the
      // path a/b creates a, continues into it, finds no b and creates that too.
      Cands.push_back(New);
    }
  }

  // Continue along the path, or collect
  if (S.HasRest) {
    if (!Cands.empty()) {
      // The next step is parsed once for all candidates, and not at all when there are none: an
      // error further along the path goes unnoticed until a node reaches it.
      const TStep NextStep = ParseStep(S.Next, S.NextDescendant, LocalName);
      for (TQvDOMObject* C : Cands) {
        if (Done()) return;
        Walk(static_cast<TQvDOMNode*>(C), Name, NextStep, S.NextDescendant);
      }
    }
  } else {
    // All candidates of this level are appended even when the selection stops at the first node,
    // so a list may hold more than one; QvXPathSelectSingleNode takes the first.
    for (TQvDOMObject* C : Cands) Append(static_cast<TQvDOMNode*>(C));
  }
  // The own matches of a level come before those further down, so "//" does not return document
  // order. If r holds an a with a b inside, followed by a second b, then "//b" returns the second
  // b first. Predicates are applied per parent: "//b[0]" gives the first b of each parent.
  if (!ADescendant) return;
  for (std::size_t I = KidsBegin; I < KidsEnd && !Done(); ++I) {
    TQvDOMNode* C = Scratch[I];
    // A node without children (attributes are children too) offers nothing to a step
    // except itself to ".": the call is skipped.
    if (S.SelfMatters || Create) {  // with soCreate every element is visited (and may refuse)
      Walk(C, AParentStep, S, true);
    } else if (C->FirstChild()) {
      // an element holding attributes only matters to an attribute step
      const bool AttributesOnly = C->GetNodeType() == ntElement &&
                                  C->NodeCount() == static_cast<TQvDOMElement*>(C)->AttributeCount();
      if (!AttributesOnly || S.AttributeStep) Walk(C, AParentStep, S, true);
    }
  }
  // Gives this level's range back to the stack, so that the caller's range is at the end again.
  Scratch.resize(KidsBegin);
}

// Whether a path may reach a node twice: alternatives, "..", groups and a "//" search
// below another one can; a plain path of steps with at most one "//" cannot, because
// its branches end in disjoint subtrees. Predicates do not count.
bool MayRepeat(std::string_view APath) noexcept {
  int Descendants = 0;
  for (std::size_t I = 0; I < APath.size(); ++I) {
    const char C = APath[I];
    if (C == '[') {
      // Stops on the closing bracket, so that the loop's own increment moves behind the block.
      I = BlockEnd(APath, I) - 1;
    } else if (C == '|' || C == '(') {
      return true;
    } else if (C == '.' && I + 1 < APath.size() && APath[I + 1] == '.') {
      return true;
    } else if (C == '/' && I + 1 < APath.size() && APath[I + 1] == '/') {
      // In "//a//b" a b inside two nested a elements is reached once from each of them, so two
      // "//" are enough to need the check for duplicates.
      if (++Descendants > 1) return true;
      ++I;
    }
  }
  return false;
}

void CheckOptions(TQvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception("It is not possible to specify both soCaseSensitive and soCaseInsensitive!");
  if (AOptions.Contains(soRaise) && AOptions.Contains(soCreate))
    throw Exception("It is not possible to specify both soRaise and soCreate!");
}

}  // namespace

// The common entry of all selections, including paths nested in predicates, which come back here
// through TQvXPathValueTerm; the guard counts those rounds. Nodes are added to AResult and what it
// already holds stays. Finding nothing is no error here: the callers below decide about that.
void QvXPathSelectNodes(TQvDOMNode* AContext, TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst,
                        bool ALocalName, bool ACreate, TQvXPathCollationClass ACollation) {
  const TNestingGuard Guard;
  TWalk W(AResult, AStopAtFirst, ALocalName, ACreate, ACollation);
  W.Dedup = AResult.Count() > 0 || APath.find('|') != std::string_view::npos || MayRepeat(APath);
  auto Run = [&](std::string_view AAlternative) {
    // The leading slashes choose the start and are removed, since ParseStep refuses them: "a"
    // walks from the context node, "/a" from the top of its tree, and "//a" from the top with a
    // descending search for "a".
    const std::string_view A = TrimView(AAlternative);
    if (A == "/") W.Append(AContext);
    else if (A.empty() || A[0] != '/') W.Walk(AContext, "", A, false);
    else if (A.size() < 2 || A[1] != '/') W.Walk(TreeTop(AContext), "", A.substr(1), false);
    else W.Walk(TreeTop(AContext), "", A.substr(2), true);
  };
  if (APath.find('|') == std::string_view::npos) {
    Run(APath);
    return;
  }
  // The list of alternatives lives until the loop ends, which the steps need because they hold
  // views into each text. The alternatives share one TWalk, so a node found by two of them is
  // listed once.
  for (const std::string& Alt : QvStringToList(APath, "|")) {
    Run(Alt);
    if (W.Done()) break;
  }
}

// The caller owns the returned list. It may be empty when neither soRaise nor soCreate is given;
// with either of them an empty result becomes an exception.
std::unique_ptr<TQvDOMNodeList> QvXPathCreateNodeList(TQvDOMNode* AContext, std::string_view APath,
                                                      TQvDOMSelectOptions AOptions) {
  CheckOptions(AOptions);
  auto L = std::make_unique<TQvDOMNodeList>();
  QvXPathSelectNodes(AContext, *L, APath, false, QvXPathLocalNameMatching(AContext, AOptions),
                     AOptions.Contains(soCreate), QvXPathCollationOf(AContext, AOptions));
  if (L->Count() == 0) {
    if (AOptions.Contains(soRaise))
      throw EQvDomNotFound(Format("There are no nodes for the given path \"%s!.", std::string(APath)));
    // Creation adds elements below an element, for steps without a predicate or with "[0]". A path
    // outside that, or a start at a document without a root, can leave the result empty even with
    // soCreate.
    if (AOptions.Contains(soCreate))
      throw EQvDomNotFound(Format("The given path \"%s\" was too complex to use the soCreate option!", std::string(APath)));
  }
  return L;
}

// Stops the search at the first level that yields a match and returns its first node. Returns null
// when there is none and neither soRaise nor soCreate is given.
TQvDOMNode* QvXPathSelectSingleNode(TQvDOMNode* AContext, std::string_view APath, TQvDOMSelectOptions AOptions) {
  CheckOptions(AOptions);
  TQvDOMNodeList L;
  QvXPathSelectNodes(AContext, L, APath, true, QvXPathLocalNameMatching(AContext, AOptions),
                     AOptions.Contains(soCreate), QvXPathCollationOf(AContext, AOptions));
  TQvDOMNode* N = L.Count() > 0 ? L.GetItem(0) : nullptr;
  if (!N) {
    if (AOptions.Contains(soRaise))
      throw EQvDomNotFound(Format("There is no node for the given path \"%s\"!", std::string(APath)));
    if (AOptions.Contains(soCreate))
      throw EQvDomNotFound(Format("The given path \"%s\" was too complex to use the soCreate option!", std::string(APath)));
  }
  return N;
}

// ---------------------------------------------------------------------------
// Select entry points of the node
// ---------------------------------------------------------------------------
std::unique_ptr<TQvDOMNodeList> TQvDOMNode::CreateNodeList(std::string_view APath, TQvDOMSelectOptions AOptions) {
  return QvXPathCreateNodeList(this, APath, AOptions);
}

TQvDOMNode* TQvDOMNode::SelectSingleNode(std::string_view APath, TQvDOMSelectOptions AOptions) {
  return QvXPathSelectSingleNode(this, APath, AOptions);
}

// Takes matching rules that are already resolved, so no option check is made and an empty result
// raises nothing.
void TQvDOMNode::_SelectNodes(TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst, bool ALocalName,
                              bool ACreate, TQvXPathCollationClass ACollation) {
  QvXPathSelectNodes(this, AResult, APath, AStopAtFirst, ALocalName, ACreate, ACollation);
}

}  // namespace qv
