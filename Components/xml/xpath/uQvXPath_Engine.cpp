// The path selection engine: predicate terms and equations, the predicate parser and
// the step walker.
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include "Components/xml/sax/uQvSAX.h"

#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/AsciiText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <unordered_set>

namespace qv {

namespace {

void SkipSpaces(TQvTextParser& P) noexcept { P.SkipWhile(tpsWhileEqual, ' '); }
bool IsDigit(char C) noexcept { return C >= '0' && C <= '9'; }

bool ReadInt64(std::string_view S, Int64& AValue) noexcept {
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), AValue);
  return Ec == std::errc() && Ptr == S.data() + S.size() && !S.empty();
}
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
  for (unsigned char C : S)
    if (C < 0x20 || C > 0x7E) return false;
  return true;
}

enum TCollKind : std::uint8_t { ckOther, ckCaseInsensitive, ckCodepoint };

TCollKind KindOf(TQvXPathCollationClass C) noexcept {
  if (C == TQvXPathCollationASCIICI::ClassType()) return ckCaseInsensitive;
  if (C == TQvXPathCollationCodepoint::ClassType()) return ckCodepoint;
  return ckOther;
}

// Names are short: a loop beats the library call.
inline bool SameBytes(std::string_view A, std::string_view B) noexcept {
  if (A.size() > 24) return std::memcmp(A.data(), B.data(), A.size()) == 0;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I]) return false;
  return true;
}

// ABAscii: B is known to be printable ASCII.
inline bool SameTextFast(TQvXPathCollationClass C, TCollKind K, std::string_view A, std::string_view B, bool ABAscii) {
  if (K != ckOther) {
    if (A.empty() || B.empty()) return A.empty() && B.empty();  // only "" equals ""
    // Printable ASCII characters are never ignorable and start no contraction, so two
    // different ones at the start decide, whatever follows.
    const unsigned char X = static_cast<unsigned char>(A[0]), Y = static_cast<unsigned char>(B[0]);
    if (X >= 0x20 && X < 0x7F && Y >= 0x20 && Y < 0x7F) {
      if (K == ckCodepoint ? X != Y : AsciiLower(char(X)) != AsciiLower(char(Y))) return false;
    }
    if (A.size() == B.size() && SameBytes(A, B)) return true;
    if (ABAscii && PrintableASCII(A)) return K == ckCaseInsensitive && A.size() == B.size() && QvSameText(A, B);
  }
  return C->SameText(A, B);
}

inline bool SameTextFast(TQvXPathCollationClass C, std::string_view A, std::string_view B) {
  return SameTextFast(C, KindOf(C), A, B, PrintableASCII(B));
}

// The test of SameTextFast on the first byte alone, for scanning many names against one:
// whether a name surely differs from AName by its first byte (a printable ASCII one,
// different even without ASCII case for the case-insensitive collation), by a table of
// the first bytes that need the full test. Never true for other collations (ckOther), an
// empty AName or one that starts otherwise.
void FillFirstBytes(std::array<std::uint8_t, 256>& APass, std::string_view AName, TCollKind AKind) noexcept {
  APass.fill(1);
  if (AKind == ckOther || AName.empty() || static_cast<unsigned char>(AName[0] - 0x20) >= 0x5F) return;
  const char First = AKind == ckCaseInsensitive ? AsciiLower(AName[0]) : AName[0];
  for (int X = 0x20; X < 0x7F; ++X)
    APass[X] = (AKind == ckCaseInsensitive ? AsciiLower(char(X)) : char(X)) == First;
}

class TFirstByte {
public:
  TFirstByte(std::string_view AName, TCollKind AKind) noexcept { FillFirstBytes(FPass, AName, AKind); }
  // A name's text ends in a NUL: the empty name goes to the full test.
  [[nodiscard]] bool Differs(const std::string& AName) const noexcept {
    return !FPass[static_cast<unsigned char>(AName.data()[0])];
  }

private:
  std::array<std::uint8_t, 256> FPass;
};

// Path text may come from outside: nested calls, groups, predicates and selections
// inside predicates recurse, so their nesting is bounded instead of the stack.
constexpr int cMaxNesting = 256;

// Per thread, in one record (each thread-local costs a lookup call in a shared library):
// the nesting depth, and the selections counted. A name test remembered by name record
// is trusted only within the selection that remembered it (between selections records
// may be freed and their memory reused for other names). Nested selections (from
// predicates) share the count of the selection they serve; an element created on the way
// (soCreate) starts a new count.
// Also the candidate list the walker is filtering, which holds nothing but nodes.
struct TThreadState {
  int Nesting = 0;
  std::uint64_t SelectGen = 0;
  const TQvDOMObjectList* NodesOnly = nullptr;
};
thread_local TThreadState GThread;

class TNestingGuard {
public:
  TNestingGuard() {
    if (++GThread.Nesting > cMaxNesting) {
      --GThread.Nesting;
      throw EQvDomSyntax("The XPath expression is nested too deeply!");
    }
  }
  ~TNestingGuard() { --GThread.Nesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// The slot of a name record in a table of remembered name tests of 2^ABits slots
// (records lie a few dozen bytes apart: the product spreads them).
inline std::size_t MemoSlot(const void* AKey, unsigned ABits) noexcept {
  const auto K = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(AKey));
  return static_cast<std::size_t>((K * 0x9E3779B97F4A7C15ull) >> (64 - ABits));
}

TQvDOMNode* CandidateAt(const TQvDOMObjectList& AList, Integer AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= AList.size()) return nullptr;
  return dynamic_cast<TQvDOMNode*>(AList[static_cast<std::size_t>(AIndex)]);
}

// The candidate of a predicate; the walker's own list (ANodesOnly) holds nodes only.
inline TQvDOMNode* WalkerCandidate(const TQvDOMObjectList& AList, Integer AIndex, const TQvDOMObjectList* ANodesOnly) {
  if (&AList == ANodesOnly && AIndex >= 0 && static_cast<std::size_t>(AIndex) < AList.size())
    return static_cast<TQvDOMNode*>(AList[static_cast<std::size_t>(AIndex)]);  // no type test needed
  return CandidateAt(AList, AIndex);
}

}  // namespace

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------
TQvXPathConstantTerm::TQvXPathConstantTerm(TQvXPathEquation* AEquation, TQvTextParser& P)
    : TQvXPathBaseTerm(AEquation) {
  const char C = P.CurrA();
  if (C == '"' || C == '\'') {  // either quote delimits a literal, as paths write them
    P.Next();
    P.SetMark();
    P.SkipWhile(tpsUntilEqual, C);
    FValue = P.Selected();
    if (!P.Eof()) P.Next();
    return;
  }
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

TQvXPathValueTerm::TQvXPathValueTerm(TQvXPathEquation* AEquation, std::string APath)
    : TQvXPathBaseTerm(AEquation), FPath(std::move(APath)) {
  // The most common predicate path, a plain attribute name, is matched directly; the
  // walker would give the same nodes.
  static constexpr TQvCharSet cNotSimple("/[]()*:|.@\"' ");
  FSimpleAttribute = FPath.size() > 1 && FPath[0] == '@';
  for (std::size_t I = 1; FSimpleAttribute && I < FPath.size(); ++I)
    if (static_cast<unsigned char>(FPath[I]) <= 32 || cNotSimple.Contains(FPath[I])) FSimpleAttribute = false;
  FNameAscii = FSimpleAttribute && PrintableASCII(std::string_view(FPath).substr(1));
}

// AOnMatch(attribute, whether names match by local name: a declaration may match).
template <class F>
void TQvXPathValueTerm::ForSimpleAttributes(TQvDOMObjectList& ANodeList, Integer AIndex, F&& AOnMatch) {
  const TThreadState T = GThread;  // one thread-local lookup
  TQvDOMNode* N = WalkerCandidate(ANodeList, AIndex, T.NodesOnly);
  if (!N) return;
  if (N->GetNodeType() == ntDocument) N = static_cast<TQvDOMDocument*>(N)->RootNode();
  if (!N || N->GetNodeType() != ntElement) return;
  auto* E = static_cast<TQvDOMElement*>(N);
  const Integer Count = E->AttributeCount();
  if (Count <= 0) return;
  // SelectOptions, read directly (the default match option may change between calls)
  const TQvDOMSelectMatchOption Match = FEquation->GetMatchOption();
  const bool LocalName =
      Match != soQualifiedName && (Match == soLocalName || DefaultSelectMatchOption == soLocalName);
  const TQvXPathCollationClass CI = TQvXPathCollationASCIICI::ClassType();
  const bool CaseSensitive = FEquation->GetCollation() != CI;
  const TQvXPathCollationClass Coll = CaseSensitive ? TQvXPathCollationCodepoint::ClassType() : CI;
  const TCollKind Kind = CaseSensitive ? ckCodepoint : ckCaseInsensitive;
  const std::string_view Name(FPath.data() + 1, FPath.size() - 1);
  // A printable ASCII first character that differs from the name's decides against a
  // qualified name at once (see TFirstByte): most attributes are passed over on their
  // first byte, without the memo.
  const TCollKind FirstKind = LocalName ? ckOther : Kind;
  if (FFirstKind != FirstKind) {
    FillFirstBytes(FFirstPass, Name, FirstKind);
    FFirstKind = FirstKind;
  }
  const std::uint8_t* Pass = FFirstPass.data();
  // Remembered tests hold within one selection; a term evaluated outside any does not
  // remember.
  const bool UseMemo = T.Nesting > 0;
  const std::uint64_t Gen = T.SelectGen;
  if (!FMemo) FMemo = std::make_unique<TMemo>();
  TMemo& Memo = *FMemo;
  TQvDOMNode* A = E->FirstChild();  // attributes lead
  // The loader places an element's attributes one after the other: a long list is
  // fetched ahead (past the end of a short one that would fetch what is not needed).
  const bool Ahead = Count > 8;
  for (Integer I = Count; I > 0 && A; --I, A = A->NextSibling()) {
    if (Ahead) __builtin_prefetch(reinterpret_cast<const char*>(A) + 256);
    const std::string& QName = A->GetQualifiedName();  // one text per name record
    if (!Pass[static_cast<unsigned char>(QName.data()[0])]) continue;  // ends in a NUL
    TQvXPathNameMemo& M = Memo[MemoSlot(&QName, cMemoBits)];
    if (!UseMemo || M.Key != &QName || M.Gen != Gen) [[unlikely]] {
      // local names match with any prefix, declarations included; qualified names match
      // unprefixed attributes that are no declarations
      M.Match = LocalName ? SameTextFast(Coll, Kind, A->LocalNameView(), Name, FNameAscii)
                          : SameTextFast(Coll, Kind, QName, Name, FNameAscii) &&
                                !static_cast<TQvDOMAttribute*>(A)->IsNamespace();
      M.Key = UseMemo ? &QName : nullptr;
      M.Gen = Gen;
    }
    if (M.Match && !AOnMatch(A, LocalName)) return;
  }
}

void TQvXPathValueTerm::Select(TQvDOMObjectList& ANodeList, Integer AIndex, std::vector<TQvDOMNode*>& ANodes,
                                bool AStopAtFirst) {
  if (FSimpleAttribute) {
    ForSimpleAttributes(ANodeList, AIndex, [&](TQvDOMNode* A, bool) {
      ANodes.push_back(A);
      return true;
    });
    return;
  }
  TQvDOMNode* N = WalkerCandidate(ANodeList, AIndex, GThread.NodesOnly);
  if (!N) return;
  const TQvDOMSelectOptions Opts = FEquation->SelectOptions();
  TQvDOMNodeList L;
  QvXPathSelectNodes(N, L, FPath, AStopAtFirst, QvXPathLocalNameMatching(N, Opts), false, QvXPathCollationOf(N, Opts));
  for (TQvDOMNode* R : L) ANodes.push_back(R);
}

namespace {
// The term's kept node vector, taken for one call (and given back after it), so that
// evaluating a candidate allocates nothing once the vector has grown.
class TFoundLease {
public:
  explicit TFoundLease(std::vector<TQvDOMNode*>& AKept) : FKept(AKept), FFound(std::move(AKept)) { FFound.clear(); }
  ~TFoundLease() { FKept = std::move(FFound); }
  TFoundLease(const TFoundLease&) = delete;
  TFoundLease& operator=(const TFoundLease&) = delete;
  std::vector<TQvDOMNode*>& Found() noexcept { return FFound; }

private:
  std::vector<TQvDOMNode*>& FKept;
  std::vector<TQvDOMNode*> FFound;
};
}  // namespace

std::unique_ptr<TQvDOMNodeList> TQvXPathValueTerm::Nodes(TQvDOMObjectList& ANodeList, Integer AIndex) {
  auto L = std::make_unique<TQvDOMNodeList>();
  TFoundLease F(FFound);
  Select(ANodeList, AIndex, F.Found());
  for (TQvDOMNode* N : F.Found()) L->Add(N, rdpLast);
  return L;
}

bool TQvXPathValueTerm::HasNodes(TQvDOMObjectList& ANodeList, Integer AIndex) {
  // Only whether there is a node: the first one answers (a full search at every level
  // made nested existence tests grow with the power of their depth).
  if (FSimpleAttribute) {
    bool Found = false;
    ForSimpleAttributes(ANodeList, AIndex, [&](TQvDOMNode*, bool) { return !(Found = true); });
    return Found;
  }
  TFoundLease F(FFound);
  Select(ANodeList, AIndex, F.Found(), true);
  return !F.Found().empty();
}

Variant TQvXPathValueTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TFoundLease F(FFound);
  std::vector<TQvDOMNode*>& Found = F.Found();
  Select(ANodeList, AIndex, Found);
  if (Found.empty()) return Null();
  if (Found.size() == 1) return NodeValue(Found[0]);
  std::vector<Variant> Values;
  Values.reserve(Found.size());
  for (TQvDOMNode* N : Found) Values.push_back(NodeValue(N));
  return VarArrayOf(Values);
}

namespace {
// NodeText of the one node selected.
// AMayDeclare: N may be a namespace declaration (not known otherwise).
TQvXPathValueTerm::TNodeText OneNodeText(const TQvDOMNode* N, std::string& AStore, std::string_view& AText,
                                         bool AMayDeclare = true) {
  if (N->GetNodeType() == ntAttribute) {
    const auto* A = static_cast<const TQvDOMAttribute*>(N);
    if (AMayDeclare && A->IsNamespace()) return TQvXPathValueTerm::ntxOther;  // its value is Null
    // a value without references reads as stored (unless a derived class reads it otherwise)
    if (typeid(*A) == typeid(TQvDOMAttribute) && A->GetStoredValue().find('&') == std::string::npos) {
      AText = A->GetStoredValue();
      return TQvXPathValueTerm::ntxText;
    }
  }
  AStore = N->GetNodeValue();
  AText = AStore;
  return TQvXPathValueTerm::ntxText;
}
}  // namespace

TQvXPathValueTerm::TNodeText TQvXPathValueTerm::NodeText(TQvDOMObjectList& ANodeList, Integer AIndex,
                                                         std::string& AStore, std::string_view& AText) {
  if (FSimpleAttribute) {
    TQvDOMNode* One = nullptr;
    int Seen = 0;
    bool MayDeclare = true;
    ForSimpleAttributes(ANodeList, AIndex, [&](TQvDOMNode* A, bool ALocalName) {
      One = A;
      MayDeclare = ALocalName;
      return ++Seen < 2;
    });
    if (!Seen) return ntxNone;
    if (Seen > 1) return ntxOther;
    return OneNodeText(One, AStore, AText, MayDeclare);
  }
  TFoundLease F(FFound);
  std::vector<TQvDOMNode*>& Found = F.Found();
  Select(ANodeList, AIndex, Found);
  if (Found.empty()) return ntxNone;
  if (Found.size() > 1) return ntxOther;
  return OneNodeText(Found[0], AStore, AText);
}

int TQvXPathBaseTerm::Truth(TQvDOMObjectList& ANodeList, Integer AIndex) {
  const Variant V = Value(ANodeList, AIndex);
  if (QvVarIsEmpty(V)) return -1;
  return QvVarToBool(V, false) ? 1 : 0;
}

std::string_view TQvXPathBaseTerm::Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore) {
  AStore = QvVarToStr(Value(ANodeList, AIndex));
  return AStore;
}

std::string_view TQvXPathConstantTerm::Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore) {
  if (VarIsStr(FValue)) return FValue.StrRef();
  return TQvXPathBaseTerm::Text(ANodeList, AIndex, AStore);
}

std::string_view TQvXPathValueTerm::Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore) {
  std::string_view R;
  switch (NodeText(ANodeList, AIndex, AStore, R)) {
    case ntxText: return R;
    case ntxNone: AStore = QvVarToStr(Null()); return AStore;
    case ntxOther: break;
  }
  return TQvXPathBaseTerm::Text(ANodeList, AIndex, AStore);
}

Variant TQvXPathListTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  std::string R;
  for (std::size_t I = 0; I < FList.size(); ++I) {
    if (I) R += ", ";
    R += QvVarToStr(FList[I]->Value(ANodeList, AIndex));
  }
  return R;
}

void TQvXPathListTerm::ReadMembers(TQvTextParser& P, char AClose) {
  SkipSpaces(P);
  while (!P.Eof()) {
    if (P.CurrA() == AClose) {
      P.Next();
      return;
    }
    FList.push_back(FEquation->ReadTerm(P));
    if (P.CurrA() == ',') P.Next();
    SkipSpaces(P);
  }
}

Variant TQvXPathFirstNode::Value(TQvDOMObjectList&, Integer AIndex) { return AIndex == 0; }
Variant TQvXPathLastNode::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  return static_cast<std::size_t>(AIndex) + 1 == ANodeList.size();
}
Variant TQvXPathFnPositionTerm::Value(TQvDOMObjectList&, Integer AIndex) { return static_cast<Integer>(AIndex + 1); }
Variant TQvXPathFnNodeTerm::Value(TQvDOMObjectList&, Integer) { return true; }
Variant TQvXPathChildNodeX::Value(TQvDOMObjectList&, Integer AIndex) { return AIndex == FIndex; }

Variant TQvXPathChildTerm::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (FEquation->ChildCount() != 1)
    throw Exception("An invalid expression was detected!\r\nCheck the parenthesis.");
  return FEquation->GetChild(0)->Evaluate(ANodeList, AIndex);
}

Variant TQvXPathNot::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (FEquation->ChildCount() != 1)
    throw Exception("An invalid expression was detected!\r\nA \"not\" operator must have a child value.");
  bool Invalid = false;
  const bool R = FEquation->GetChild(0)->Evaluate(ANodeList, AIndex, Invalid);
  return !Invalid && !R;
}

Variant TQvXPathHasNode::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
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

TNum Classify(const Variant& V) {
  TNum N;
  switch (TQvTypes::VarMainTypeKind(V)) {
    case mtkInteger:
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
  if (S.empty() || !(IsDigit(S[0]) || S[0] == '.')) return N;
  if (ReadInt64(S, N.I)) N.Kind = nkInt;
  else if (ReadDouble(S, N.D)) N.Kind = nkFloat;
  return N;
}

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

Variant TQvXPathValueComparison::CompareValues(const Variant& A, const Variant& B) const {
  if (QvVarIsEmpty(A) || QvVarIsEmpty(B)) return Null();
  if (TQvTypes::VarMainTypeKind(A) == mtkString && TQvTypes::VarMainTypeKind(B) == mtkString) {
    TQvXPathCollationClass C = FEquation->GetCollation();
    if (FOperator == opEqual) return SameTextFast(C, A.StrRef(), B.StrRef());
    if (FOperator == opUnequal) return !SameTextFast(C, A.StrRef(), B.StrRef());
    return Apply<Integer>(FOperator, C->Compare(A.StrRef(), B.StrRef()), 0);
  }
  const TNum NA = Classify(A), NB = Classify(B);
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

int TQvXPathValueComparison::CompareText(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (FPathToText < 0) {
    const auto* K = dynamic_cast<const TQvXPathConstantTerm*>(FValue2.get());
    FPathToText = dynamic_cast<const TQvXPathValueTerm*>(FValue1.get()) && K && VarIsStr(K->GetValue()) &&
                  TQvTypes::VarMainTypeKind(K->GetValue()) == mtkString;
    FTextAscii = FPathToText && PrintableASCII(K->GetValue().StrRef());
  }
  if (!FPathToText) return 2;
  // The common "path = text": the node's value is compared where it stands.
  std::string Store;
  std::string_view Text;
  switch (static_cast<TQvXPathValueTerm*>(FValue1.get())->NodeText(ANodeList, AIndex, Store, Text)) {
    case TQvXPathValueTerm::ntxNone: return -1;
    case TQvXPathValueTerm::ntxText: {
      const std::string& B = static_cast<const TQvXPathConstantTerm*>(FValue2.get())->GetValue().StrRef();
      const TQvXPathCollationClass C = FEquation->GetCollation();
      if (FOperator == opEqual) return SameTextFast(C, KindOf(C), Text, B, FTextAscii);
      if (FOperator == opUnequal) return !SameTextFast(C, KindOf(C), Text, B, FTextAscii);
      return Apply<Integer>(FOperator, C->Compare(Text, B), 0);
    }
    case TQvXPathValueTerm::ntxOther: break;
  }
  return 2;
}

int TQvXPathValueComparison::Truth(TQvDOMObjectList& ANodeList, Integer AIndex) {
  const int R = CompareText(ANodeList, AIndex);
  if (R < 2) return R;
  const Variant V = CompareVariants(ANodeList, AIndex);
  if (QvVarIsEmpty(V)) return -1;
  return QvVarToBool(V, false) ? 1 : 0;
}

Variant TQvXPathValueComparison::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  switch (CompareText(ANodeList, AIndex)) {
    case -1: return Null();
    case 0: return false;
    case 1: return true;
    default: break;
  }
  return CompareVariants(ANodeList, AIndex);
}

Variant TQvXPathValueComparison::CompareVariants(TQvDOMObjectList& ANodeList, Integer AIndex) {
  const Variant A = FValue1->Value(ANodeList, AIndex);
  const Variant B = FValue2->Value(ANodeList, AIndex);
  const bool ArrA = VarIsArray(A), ArrB = VarIsArray(B);
  if (!ArrA && !ArrB) return CompareValues(A, B);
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

TQvDOMSelectOptions TQvXPathEquation::SelectOptions() const {
  TQvDOMSelectOptions R;
  R.Include(FCollation == TQvXPathCollationASCIICI::ClassType() ? soCaseInsensitive : soCaseSensitive);
  if (FMatchOption == soQualifiedName) R.Include(soQualifiedName);
  else if (FMatchOption == soLocalName || DefaultSelectMatchOption == soLocalName) R.Include(soLocalName);
  else R.Include(soQualifiedName);
  return R;
}

void TQvXPathEquation::SetValue(TQvXPathTermPtr ATerm) { FTerm = std::move(ATerm); }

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

TQvXPathEquation* TQvXPathEquation::AddSibling(TQvXPathBoolOperator AOperator) {
  auto E = std::make_unique<TQvXPathEquation>(FMatchOption, FCollation);
  E->FParent = FParent;
  E->FSibling = std::move(FSibling);
  FSibling = std::move(E);
  FOperation = AOperator;
  return FSibling.get();
}

TQvXPathTermPtr TQvXPathEquation::ReadTerm(TQvTextParser& P) {
  const TNestingGuard Guard;
  SkipSpaces(P);
  const char C = P.CurrA();
  if (IsDigit(C) || C == '"' || C == '\'' || (C == '.' && IsDigit(P.PeekA()))) return std::make_unique<TQvXPathConstantTerm>(this, P);
  if (C == '(' || C == '[') {
    P.Next();
    TQvXPathTermPtr L;
    if (C == '(') L = std::make_unique<TQvXPathSequenceTerm>(this);
    else L = std::make_unique<TQvXPathArrayTerm>(this);
    static_cast<TQvXPathListTerm*>(L.get())->ReadMembers(P, C == '(' ? ')' : ']');
    return L;
  }
  static constexpr TQvCharSet cNameStop("=<>!()[]\"' ,");
  P.SetMark();
  P.SkipWhile(tpsUntilInSet, cNameStop);
  std::string Name = P.Selected();
  // Blanks may stand between a function's name and its "(", nowhere else after a name.
  P.SetMark(1);
  SkipSpaces(P);
  if (!Name.empty() && P.CurrA() == '(') {
    P.Next();
    if (Name == "first" || Name == "last" || Name == "position" || Name == "node") {
      for (int Depth = 1; !P.Eof() && Depth > 0; P.Next()) {
        if (P.CurrA() == '(') ++Depth;
        else if (P.CurrA() == ')') --Depth;
      }
      if (Name == "first") return std::make_unique<TQvXPathFirstNode>(this);
      if (Name == "last") return std::make_unique<TQvXPathLastNode>(this);
      if (Name == "position") return std::make_unique<TQvXPathFnPositionTerm>(this);
      return std::make_unique<TQvXPathFnNodeTerm>(this);
    }
    return CreateFunctionTerm(Name, this, &P);
  }
  P.GotoMark(1);
  if (P.CurrA() == '[') {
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

bool TQvXPathEquation::Evaluate(TQvDOMObjectList& ANodeList, Integer AIndex, bool& AInvalid) {
  auto Operand = [&](TQvXPathEquation* E) {
    const int R = E->FTerm ? E->FTerm->Truth(ANodeList, AIndex) : -1;
    if (R < 0) {
      AInvalid = true;
      return false;
    }
    return R > 0;
  };
  bool R = Operand(this);
  for (TQvXPathEquation* E = this; E->FSibling; E = E->FSibling.get()) {
    if (E->FOperation == opNA) throw Exception("An invalid operation has been detected!");
    if (E->FOperation == opAnd ? R : !R) R = Operand(E->FSibling.get());
  }
  return R;
}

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
  for (std::size_t I = 0; I < W.size(); ++I) {
    const char C = P.PeekA(I);
    if ((C | 0x20) != W[I]) return false;
  }
  std::size_t I = W.size();
  if (AFollowBlank && P.PeekA(I) == ' ') {
    ALength = I;
    return true;
  }
  while (P.PeekA(I) == ' ') ++I;
  const char C = P.PeekA(I);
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
  auto RootPtr = std::make_unique<TQvXPathEquation>(ALocalName ? soLocalName : soQualifiedName, ACollation);
  TQvXPathEquation& Root = *RootPtr;
  TQvXPathEquation* Cur = &Root;
  std::unordered_set<const TQvXPathEquation*> ImplicitNots;  // "not" without "(": closed by the enclosing ")"
  TQvTextParser P(APredicate);
  int Depth = 0;  // groups and negations opened
  if (P.CurrA() != '[') InvalidFilter(APredicate);
  P.Next();
  for (;;) {
    SkipSpaces(P);
    if (P.Eof() || P.CurrA() == ']') break;
    const char C = P.CurrA();
    const bool HasOperand = Cur->GetValue() != nullptr;
    std::size_t Len = 0;
    auto Open = [&] {
      if (++Depth > cMaxNesting) throw EQvDomSyntax("The XPath expression is nested too deeply!");
    };
    if (C == '(' && !HasOperand) {
      Open();
      Cur->SetValue(std::make_unique<TQvXPathChildTerm>(Cur));
      Cur = Cur->AddFirstChild();
      P.Next();
    } else if (!HasOperand && WordAt(P, "not", "(0123456789@", false, Len)) {
      Open();
      Cur->SetValue(std::make_unique<TQvXPathNot>(Cur));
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
      TQvXPathEquation* Up = Cur->GetParent();
      while (Up && ImplicitNots.count(Up)) Up = Up->GetParent();
      if (!Up) InvalidFilter(APredicate);
      Cur = Up;
      P.Next();
    } else if (IsDigit(C) && !HasOperand) {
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
        Cur->SetValue(std::make_unique<TQvXPathHasNode>(Cur, std::move(T1)));
      } else {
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
  // The many short lists of a "//" search keep their answers in one word.
  const std::size_t N = ACandidates.size();
  std::size_t J = 0;
  if (N <= 64) {
    std::uint64_t Keep = 0;
    for (std::size_t I = 0; I < N; ++I)
      if (ARoot.Evaluate(ACandidates, static_cast<Integer>(I))) Keep |= std::uint64_t(1) << I;
    for (std::size_t I = 0; I < N; ++I)
      if (Keep >> I & 1) ACandidates[J++] = ACandidates[I];
  } else {
    std::vector<bool> Keep(N);
    for (std::size_t I = 0; I < N; ++I) Keep[I] = ARoot.Evaluate(ACandidates, static_cast<Integer>(I));
    for (std::size_t I = 0; I < N; ++I)
      if (Keep[I]) ACandidates[J++] = ACandidates[I];
  }
  ACandidates.resize(J);
}

}  // namespace detail

void QvXPathFilterNodes(TQvDOMObjectList& ACandidates, std::string_view APredicate, bool ALocalName,
                        TQvXPathCollationClass ACollation) {
  auto Root = detail::QvXPathParsePredicate(APredicate, ALocalName, ACollation);
  detail::QvXPathApplyPredicate(*Root, ACandidates);
}

// ---------------------------------------------------------------------------
// Walker
// ---------------------------------------------------------------------------
TQvXPathCollationClass QvXPathCollationOf(const TQvDOMNode* AContext, TQvDOMSelectOptions AOptions) {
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

// The end (exclusive) of a leading parenthesised group, or 0 when S does not start with one.
std::size_t GroupEnd(std::string_view S) noexcept {
  if (S.empty() || S[0] != '(') return 0;
  int Depth = 0;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '(') ++Depth;
    else if (S[I] == ')' && --Depth == 0) return I + 1;
  }
  return S.size();
}

// The end (exclusive) of the bracket block that starts at AFrom; quoted strings (in
// either quote) do not count.
std::size_t BlockEnd(std::string_view S, std::size_t AFrom) noexcept {
  int Depth = 0;
  char Quote = 0;
  for (std::size_t I = AFrom; I < S.size(); ++I) {
    const char C = S[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '[') {
      ++Depth;
    } else if (C == ']' && --Depth == 0) {
      return I + 1;
    }
  }
  return S.size();
}

// The alternatives of a path: split at each "|" outside quoted literals and predicate
// brackets (a "|" inside a regular expression or a string is no union).
std::vector<std::string_view> SplitAlternatives(std::string_view S) {
  std::vector<std::string_view> R;
  std::size_t From = 0;
  int Depth = 0;
  char Quote = 0;
  for (std::size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '[') {
      ++Depth;
    } else if (C == ']') {
      if (Depth > 0) --Depth;
    } else if (C == '|' && Depth == 0) {
      R.push_back(S.substr(From, I - From));
      From = I + 1;
    }
  }
  R.push_back(S.substr(From));
  return R;
}

// One step of a relative path, taken apart once and reused at every node it is matched
// at. The steps after it and a group's inner path are taken apart on first use and kept
// with it, and whole paths are kept in the thread's path cache (below), so a path that is
// selected again is not parsed again.
enum TStepKind : std::uint8_t {
  skName, skGroup, skAll, skText, skAttribute, skStar, skSelf, skParent, skBadStar, skBadDot
};

struct TStep {
  std::string_view Name;        // the step name (a group with its parentheses)
  std::string_view Predicates;  // "[...]..." or empty
  std::vector<std::string_view> Blocks;  // the predicate blocks, in order
  mutable std::vector<std::unique_ptr<TQvXPathEquation>> Parsed;  // parsed on first use
  std::size_t Group = 0;        // end of a leading "(...)" group in Name, 0 for none
  std::string Prefix;
  std::string Local;
  bool PrefixAscii = false;
  bool LocalAscii = false;
  TStepKind Kind = skName;
  // The predicates are one position "[n]": collecting may stop after n + 1 candidates.
  std::size_t Limit = 0;
  bool SelfMatters = false;  // a "." or group step, which can match a node without children
  bool AttributeStep = false;  // "@..."
  bool HasRest = false;
  bool NextDescendant = false;
  std::string_view Next;        // the rest after "/" or "//"
  mutable std::unique_ptr<TStep> NextStep;   // Next taken apart, on first use
  mutable std::unique_ptr<TStep> GroupStep;  // the group's inner path, on first use
  // Name tests of a name step remembered by the nodes' shared name record (nodes of one
  // document share one record per name). Valid for one selection only: between
  // selections records may be freed and their memory reused for other names.
  static constexpr unsigned cMemoBits = 7;
  using TMemo = std::array<TQvXPathNameMemo, std::size_t(1) << cMemoBits>;
  mutable std::unique_ptr<TMemo> Memo;  // made for the first "//" search of the step
};

std::unique_ptr<TStep> ParseStep(std::string_view P, bool ADescendant, bool ALocalName) {
  if (!P.empty() && P[0] == '/') throw EQvDomSyntax("The specified nodePath started with an unexpected token (/)!");
  auto SP = std::make_unique<TStep>();
  TStep& S = *SP;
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
  if (S.Name.empty() && !ADescendant) throw EQvDomSyntax("The XPath expression is not valid!");
  if (S.Group) {
    S.Local.assign(S.Name);
  } else if (std::size_t Colon = S.Name.find(':'); Colon != std::string_view::npos) {
    S.Prefix.assign(S.Name.substr(0, Colon));
    S.Local.assign(S.Name.substr(Colon + 1));
  } else {
    S.Local.assign(S.Name);
  }
  if (S.Prefix.empty() && (ALocalName || S.Local == "*" || S.Local == ".")) S.Prefix = "*";
  if (!S.Prefix.empty() && S.Prefix[0] == '@') {
    S.Prefix.erase(0, 1);
    S.Local.insert(0, "@");
  }
  const std::string& L = S.Local;
  if (S.Group) S.Kind = skGroup;
  else if (L.empty()) S.Kind = skAll;
  else if (L[0] == 'n' && QvSameText(L, "node()")) S.Kind = skAll;
  else if (L[0] == 't' && QvSameText(L, "text()")) S.Kind = skText;
  else if (L[0] == '@') S.Kind = skAttribute;
  else if (L[0] == '*') S.Kind = L.size() > 1 ? skBadStar : skStar;
  else if (L == ".") S.Kind = skSelf;
  else if (L == "..") S.Kind = skParent;
  else if (L[0] == '.') S.Kind = skBadDot;
  else S.Kind = skName;
  S.SelfMatters = S.Group != 0 || S.Local == ".";
  S.AttributeStep = S.Kind == skAttribute;
  S.PrefixAscii = PrintableASCII(S.Prefix);
  S.LocalAscii = PrintableASCII(S.Local);
  if (S.Predicates.size() > 2 && S.Predicates.front() == '[' && S.Predicates.back() == ']') {
    const std::string_view Inner = TrimView(S.Predicates.substr(1, S.Predicates.size() - 2));
    Int64 N;
    if (Inner.find_first_not_of("0123456789") == std::string_view::npos && ReadInt64(Inner, N) && N < INT32_MAX)
      S.Limit = static_cast<std::size_t>(N) + 1;
  }
  if (!S.Limit) {
    for (std::size_t Pos = 0; Pos < S.Predicates.size();) {
      const std::size_t Start = S.Predicates.find('[', Pos);  // text between blocks is skipped
      if (Start == std::string_view::npos) break;
      const std::size_t End = BlockEnd(S.Predicates, Start);
      S.Blocks.push_back(S.Predicates.substr(Start, End - Start));
      Pos = End;
    }
    S.Parsed.resize(S.Blocks.size());
  }
  return SP;
}

// Candidate lists of the open steps of this thread's selections (nested ones above the
// outer ones), kept between selections so that a step allocates no list of its own. A
// list handed out stays where it is while the pool grows.
class TCandPool {
public:
  TQvDOMObjectList& Take() {
    if (FTop == FLists.size()) FLists.push_back(std::make_unique<TQvDOMObjectList>());
    TQvDOMObjectList& L = *FLists[FTop++];
    L.clear();
    return L;
  }
  void Give() noexcept {
    TQvDOMObjectList& L = *FLists[--FTop];
    if (L.capacity() > 4096) TQvDOMObjectList().swap(L);  // keep no large lists
  }

private:
  std::vector<std::unique_ptr<TQvDOMObjectList>> FLists;  // each list stays where it is
  std::size_t FTop = 0;
};
thread_local TCandPool GCandPool;

// Marks the walker's candidate list (nodes only) while its predicates run.
class TNodesOnly {
public:
  explicit TNodesOnly(const TQvDOMObjectList& AList) : FState(GThread), FOuter(FState.NodesOnly) {
    FState.NodesOnly = &AList;
  }
  ~TNodesOnly() { FState.NodesOnly = FOuter; }
  TNodesOnly(const TNodesOnly&) = delete;
  TNodesOnly& operator=(const TNodesOnly&) = delete;

private:
  TThreadState& FState;
  const TQvDOMObjectList* FOuter;
};

class TCandLease {
public:
  explicit TCandLease(TCandPool& APool) : FPool(APool), FList(APool.Take()) {}
  ~TCandLease() { FPool.Give(); }
  TCandLease(const TCandLease&) = delete;
  TCandLease& operator=(const TCandLease&) = delete;
  TQvDOMObjectList& List() noexcept { return FList; }

private:
  TCandPool& FPool;
  TQvDOMObjectList& FList;
};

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
  std::unordered_set<const TQvDOMNode*>* Created = &OwnCreated;
  TCandPool& Pool = GCandPool;
  // Steps already walked at a node, in a path that may reach a node twice: walking the
  // same step at the same node again lists only nodes listed already, so it is skipped.
  // Without this, ".." and repeated "//" make the work grow with the power of the path's
  // length.
  struct TVisitHash {
    std::size_t operator()(const std::pair<const void*, const void*>& P) const noexcept {
      return std::hash<const void*>()(P.first) * 31 + std::hash<const void*>()(P.second);
    }
  };
  std::unordered_set<std::pair<const void*, const void*>, TVisitHash> Visited;
  std::uint64_t Gen = GThread.SelectGen;  // read once: thread-locals cost a call in a shared library

  TWalk(TQvDOMNodeListBase& AResult, bool AStop, bool ALocal, bool ACreate, TQvXPathCollationClass AColl)
      : Result(AResult), StopAtFirst(AStop), LocalName(ALocal), Create(ACreate), Coll(AColl), Kind(KindOf(AColl)) {}
  [[nodiscard]] bool Done() const { return StopAtFirst && Result.Count() > 0; }
  bool Dedup = true;  // off when the path cannot reach a node twice
  void Append(TQvDOMNode* N) {
    if (!Dedup || Result.Count() == 0) {
      Result.Add(N, rdpLast);
      return;
    }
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

  // The name test of a name step, remembered per name record.
  bool StepNameMatches(const TStep& S, const TQvDOMNode* N) const {
    const void* Key = &N->GetQualifiedName();  // the record's own text: one per record
    if (!S.Memo) S.Memo = std::make_unique<TStep::TMemo>();
    TQvXPathNameMemo& M = (*S.Memo)[MemoSlot(Key, TStep::cMemoBits)];
    if (M.Key == Key && M.Gen == Gen) return M.Match;
    M.Match = NameMatches(N, S.Local, S.LocalAscii, S.Prefix, S.PrefixAscii);
    M.Key = Key;
    M.Gen = Gen;
    return M.Match;
  }

  const TStep& NextOf(const TStep& S) const {
    if (!S.NextStep) S.NextStep = ParseStep(S.Next, S.NextDescendant, LocalName);
    return *S.NextStep;
  }

  // The hot loops stand apart from the walk, whose size leaves them no registers.
  // The children from AFirst on (attributes skipped) that a name step keeps, up to ALimit.
  __attribute__((noinline)) void CollectNamed(TQvDOMNode* AFirst, const TStep& S, TQvDOMObjectList& ACands,
                                              std::size_t ALimit) const {
    for (TQvDOMNode* C = AFirst; C; C = C->NextSibling()) {
      if (C->GetNodeType() == ntAttribute || !NameMatches(C, S.Local, S.LocalAscii, S.Prefix, S.PrefixAscii)) continue;
      ACands.push_back(C);
      if (ACands.size() >= ALimit) return;
    }
  }
  // Gathers the children from AFirst on (attributes and nodes this selection created
  // skipped) onto the scratch stack; for a name step the ones it keeps (up to ALimit)
  // into ACands on the way.
  __attribute__((noinline)) void Gather(TQvDOMNode* AFirst, const TStep& S, TQvDOMObjectList& ACands,
                                        std::size_t ALimit) {
    const bool Test = S.Kind == skName;
    const bool AnyCreated = !Created->empty();
    for (TQvDOMNode* C = AFirst; C; C = C->NextSibling()) {
      if (C->GetNodeType() == ntAttribute || (AnyCreated && Created->count(C))) continue;
      Scratch.push_back(C);
      if (TQvDOMNode* G = C->FirstChild()) {  // met when the search goes below C: fetched meanwhile
        __builtin_prefetch(G);
        __builtin_prefetch(reinterpret_cast<const char*>(G) + 64);
      }
      if (Test && ACands.size() < ALimit && StepNameMatches(S, C)) ACands.push_back(C);
    }
  }

  void Walk(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant);
  // The step at N alone; in a "//" search N's children stay gathered on the scratch
  // stack for the caller.
  void WalkAt(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant);
  // A "//" search of a name step (nothing created): the walk of Walk and WalkAt in one
  // loop, children tested and stacked in one pass, for the many nodes that hold no match.
  void WalkNamed(TQvDOMNode* N, const TStep& S);
  // What WalkAt does with the candidates of N: predicates, creation, then the rest of
  // the path or the result.
  void Conclude(TQvDOMNode* N, const TStep& S, bool ADescendant, TQvDOMObjectList& Cands);
  std::vector<TQvDOMNode*> Pending;  // nodes a "//" search has still to visit
};

TQvDOMDocument* OwnerDocument(TQvDOMNode* N) {
  if (N->GetNodeType() == ntDocument) return static_cast<TQvDOMDocument*>(N);
  if (N->GetDOMDocument()) return N->GetDOMDocument();
  return nullptr;
}

// The top of the node's tree: its document, else (a detached subtree) its topmost ancestor.
TQvDOMNode* TreeTop(TQvDOMNode* N) {
  if (TQvDOMDocument* D = OwnerDocument(N)) return D;
  while (N->ParentNode()) N = N->ParentNode();
  return N;
}

// The first child of N that is no attribute. Attributes lead an element's child list:
// they are stepped over from whichever end is nearer.
TQvDOMNode* FirstOther(const TQvDOMNode* N) noexcept {
  TQvDOMNode* First = N->FirstChild();
  if (N->GetNodeType() != ntElement) return First;
  const auto* E = static_cast<const TQvDOMElement*>(N);
  const Integer Attrs = E->AttributeCount();
  if (Attrs <= 0) return First;
  const Integer Others = E->NodeCount() - Attrs;
  if (Others <= 0) return nullptr;
  if (Others < Attrs) {
    First = E->LastChild();
    for (Integer I = 1; I < Others; ++I) First = First->PreviousSibling();
    return First;
  }
  while (First && First->GetNodeType() == ntAttribute) First = First->NextSibling();
  return First;
}

void TWalk::Walk(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant) {
  if (!ADescendant) {
    WalkAt(N, AParentStep, S, false);
    return;
  }
  if (S.Kind == skName && !Create) {
    WalkNamed(N, S);
    return;
  }
  // A "//" search goes down with a stack of its own, so the depth of a tree costs no
  // machine stack: a node's matches first, then its children's subtrees in child order.
  const std::size_t Base = Pending.size();
  Pending.push_back(N);
  while (Pending.size() > Base && !Done()) {
    TQvDOMNode* X = Pending.back();
    Pending.pop_back();
    const std::size_t KidsBegin = Scratch.size();
    WalkAt(X, AParentStep, S, true);
    for (std::size_t I = Scratch.size(); I-- > KidsBegin;) {
      TQvDOMNode* C = Scratch[I];
      // A node without children (attributes are children too) offers nothing to a step
      // except itself to "."; with soCreate every element is visited (and may refuse).
      if (S.SelfMatters || Create) {
        Pending.push_back(C);
      } else if (C->FirstChild()) {
        // an element holding attributes only matters to an attribute step
        const bool AttributesOnly = C->GetNodeType() == ntElement &&
                                    C->NodeCount() == static_cast<TQvDOMElement*>(C)->AttributeCount();
        if (!AttributesOnly || S.AttributeStep) Pending.push_back(C);
      }
    }
    Scratch.resize(KidsBegin);
  }
  Pending.resize(Base);
}

void TWalk::WalkNamed(TQvDOMNode* N, const TStep& S) {
  // The order is Walk's: a node's matching children (and what the rest of the path finds
  // from them) first, then its children's subtrees in child order.
  TCandLease Lease(Pool);
  TQvDOMObjectList& Cands = Lease.List();
  const std::size_t Base = Pending.size();
  // The last name record tested, one for elements and one for the other nodes (texts
  // share one record): siblings mostly share a few names.
  const void* LastKey[2] = {nullptr, nullptr};
  bool LastMatch[2] = {false, false};
  // Qualified names (no prefix in the step) are mostly told apart by their first byte.
  const TFirstByte First(S.Local, S.Prefix.empty() && S.Local != "*" ? Kind : ckOther);
  auto Matches = [&](const TQvDOMNode* C, TQvDOMNodeType T) {
    if (First.Differs(C->GetQualifiedName())) return false;
    const void* Key = &C->GetQualifiedName();
    const std::size_t Slot = T == ntElement ? 0 : 1;
    if (Key != LastKey[Slot]) {
      LastMatch[Slot] = StepNameMatches(S, C);
      LastKey[Slot] = Key;
    }
    return LastMatch[Slot];
  };
  Pending.push_back(N);
  while (Pending.size() > Base && !Done()) {
    TQvDOMNode* X = Pending.back();
    Pending.pop_back();
    if (Dedup && !Visited.emplace(X, &S).second) continue;
    const std::size_t KidsBegin = Pending.size();
    Cands.clear();
    for (TQvDOMNode* C = FirstOther(X); C; C = C->NextSibling()) {
      // Nodes span two cache lines: the next sibling's are fetched while C is tested.
      if (const TQvDOMNode* Next = C->NextSibling()) {
        __builtin_prefetch(Next);
        __builtin_prefetch(reinterpret_cast<const char*>(Next) + 64);
      }
      // A node without children offers nothing below it, nor an element holding
      // attributes only, nor one whose only other child is a leaf that the step does not
      // keep (an element holding its text): those are not visited. The counts stand in C
      // itself: its children are touched only for the one-child case.
      const TQvDOMNodeType T = C->GetNodeType();
      if (TQvDOMNode* G = C->FirstChild()) {
        bool Visit = true;
        if (T == ntElement) {
          const auto* CE = static_cast<const TQvDOMElement*>(C);
          const Integer Others = CE->NodeCount() - CE->AttributeCount();
          if (Others <= 0) {
            Visit = false;
          } else if (Others == 1) {
            const TQvDOMNode* Only = CE->LastChild();  // attributes lead
            if (!Only->FirstChild()) Visit = Matches(Only, Only->GetNodeType());
          }
        }
        if (Visit) {
          __builtin_prefetch(G);  // met when the search goes below C: fetched meanwhile
          __builtin_prefetch(reinterpret_cast<const char*>(G) + 64);
          Pending.push_back(C);
        }
      }
      if (Matches(C, T)) Cands.push_back(C);
    }
    std::reverse(Pending.begin() + static_cast<std::ptrdiff_t>(KidsBegin), Pending.end());
    // all matches collected: a position predicate ("[n]") picks from them
    if (!Cands.empty()) Conclude(X, S, true, Cands);
  }
  Pending.resize(Base);
}

void TWalk::WalkAt(TQvDOMNode* N, std::string_view AParentStep, const TStep& S, bool ADescendant) {
  // A step is always walked with the same parent step and descendant flag, so the node
  // and the step say all. Creation must see every visit.
  if (Dedup && !Create && !Visited.emplace(N, &S).second) return;
  const std::string_view Name = S.Name;
  const std::string& Prefix = S.Prefix;
  const std::string& Local = S.Local;

  // Attributes lead an element's child list; every collector below but the attribute
  // step skips them, so they are stepped over once (and not at all for a leaf).
  const bool IsElement = N->GetNodeType() == ntElement;
  const auto* E = IsElement ? static_cast<const TQvDOMElement*>(N) : nullptr;
  TQvDOMNode* First = FirstOther(N);
  // In a "//" search the children are visited twice (matches here, then the walk below
  // them): they are gathered once into the shared scratch stack, and a name step tests
  // them on the way.
  TCandLease Lease(Pool);
  TQvDOMObjectList& Cands = Lease.List();
  const std::size_t Limit = S.Limit ? S.Limit : SIZE_MAX;
  const std::size_t KidsBegin = Scratch.size();
  if (ADescendant) Gather(First, S, Cands, Limit);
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
  auto AllChildren = [&] {
    ForKids([&](TQvDOMNode* C) {
      Cands.push_back(C);
      return Cands.size() < Limit;
    });
  };
  switch (S.Kind) {
    case skGroup: {
      const TNestingGuard Guard;
      TQvDOMNodeList Inner;
      TWalk Sub(Inner, false, LocalName, Create, Coll);
      Sub.Created = Created;
      Sub.Gen = Gen;
      if (!S.GroupStep) S.GroupStep = ParseStep(Name.substr(1, S.Group >= 2 ? S.Group - 2 : 0), ADescendant, LocalName);
      Sub.Walk(N, "", *S.GroupStep, ADescendant);
      for (TQvDOMNode* C : Inner) Cands.push_back(C);
      break;
    }
    case skAll:
      AllChildren();
      break;
    case skText:
      ForKids([&](TQvDOMNode* C) {
        if (C->GetNodeType() == ntText || C->GetNodeType() == ntCDATA) Cands.push_back(C);
        return Cands.size() < Limit;
      });
      break;
    case skAttribute: {
      const std::string_view Attr = std::string_view(Local).substr(1);
      std::string_view APrefix = Prefix;
      if (LocalName) APrefix = "*";
      else if (Attr == "*" && APrefix.empty()) APrefix = "*";
      TQvDOMNode* Owner = N;
      if (N->GetNodeType() == ntDocument) Owner = static_cast<TQvDOMDocument*>(N)->RootNode();
      if (auto* OE = dynamic_cast<TQvDOMElement*>(Owner)) {
        TQvDOMNode* A = OE->FirstAttribute();
        for (Integer I = 0; I < OE->AttributeCount() && A; ++I, A = A->NextSibling()) {
          if (NameMatches(A, Attr, S.LocalAscii, APrefix, S.PrefixAscii) &&
              (LocalName || !static_cast<TQvDOMAttribute*>(A)->IsNamespace()))
            Cands.push_back(A);
        }
      }
      break;
    }
    case skBadStar:
      throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"*\".",
                                std::string(Name)));
    case skStar:
      if (E) {
        for (TQvDOMElement* C = E->FirstElement(); C && Cands.size() < Limit; C = C->NextElement())
          if (NameMatches(C, "*", true, Prefix, S.PrefixAscii)) Cands.push_back(C);
      } else if (auto* D = dynamic_cast<TQvDOMDocument*>(N)) {
        if (D->RootNode() && NameMatches(D->RootNode(), "*", true, Prefix, S.PrefixAscii)) Cands.push_back(D->RootNode());
      }
      break;
    case skSelf:
      if (!(AParentStep == "." && !ADescendant)) Cands.push_back(N);
      break;
    case skParent:
      if (ADescendant)
        throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\nThe \"//\" cannot be used in combination with \"..\".",
                                  std::string(Name)));
      if (TQvDOMNode* Parent = N->ParentNode()) Cands.push_back(Parent);
      break;
    case skBadDot:
      throw EQvDomSyntax(Format("The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"..\".",
                                std::string(Name)));
    case skName:
      if (ADescendant) break;  // tested while gathered
      // Children of one node are few next to the nodes of a "//" search, and a selection
      // starts with nothing remembered: the names are compared directly.
      CollectNamed(First, S, Cands, Limit);
      break;
  }

  Conclude(N, S, ADescendant, Cands);
}

void TWalk::Conclude(TQvDOMNode* N, const TStep& S, bool ADescendant, TQvDOMObjectList& Cands) {
  const std::string_view Name = S.Name;
  const std::string& Prefix = S.Prefix;
  const std::string& Local = S.Local;
  // Predicates, one block after the other
  const std::string_view Predicates = S.Predicates;
  if (S.Limit) {
    // The one block is "[n]": what it keeps is the candidate at index n, if collected.
    // The collectors that stop at the limit leave n + 1; groups and attribute steps
    // collect all.
    if (Cands.size() >= S.Limit) {
      TQvDOMObject* Kept = Cands[S.Limit - 1];
      Cands.clear();
      Cands.push_back(Kept);
    } else {
      Cands.clear();
    }
  }
  if (!S.Blocks.empty() && !Cands.empty()) {
    const TNodesOnly Mark(Cands);
    for (std::size_t B = 0; B < S.Blocks.size() && !Cands.empty(); ++B) {
      if (!S.Parsed[B]) S.Parsed[B] = detail::QvXPathParsePredicate(S.Blocks[B], LocalName, Coll);
      detail::QvXPathApplyPredicate(*S.Parsed[B], Cands);
    }
  }

  // Creation of a missing element
  if (Cands.empty() && Create && (Predicates.empty() || Predicates == "[0]")) {
    if (auto* CE = dynamic_cast<TQvDOMElement*>(N)) {
      if (ADescendant) throw Exception("The soCreate option cannot be used in combination with the \"//\" search option!");
      const std::string QName = (!Prefix.empty() && Prefix != "*") ? Prefix + ":" + Local : Local;
      // "*", "text()", "node()", attribute steps and groups name no element to make.
      if (S.Kind != skName || !IsXMLName(QName))
        throw EQvDomSyntax(Format("The step \"%s\" names no element and cannot be created with the soCreate option!",
                                  std::string(Name)));
      TQvDOMElement* New = CE->AddElement(QName);
      Gen = ++GThread.SelectGen;  // the tree changed: remembered name tests are not trusted further
      Created->insert(New);
      Cands.push_back(New);
    }
  }

  // Continue along the path, or collect
  if (S.HasRest) {
    if (!Cands.empty()) {
      const TStep& NextStep = NextOf(S);
      for (TQvDOMObject* C : Cands) {
        if (Done()) return;
        Walk(static_cast<TQvDOMNode*>(C), Name, NextStep, S.NextDescendant);
      }
    }
  } else {
    for (TQvDOMObject* C : Cands) Append(static_cast<TQvDOMNode*>(C));
  }
}

// Whether a path may reach a node twice: alternatives, "..", groups and a "//" search
// below another one can; a plain path of steps with at most one "//" cannot, because
// its branches end in disjoint subtrees. Predicates do not count.
bool MayRepeat(std::string_view APath) noexcept {
  int Descendants = 0;
  for (std::size_t I = 0; I < APath.size(); ++I) {
    const char C = APath[I];
    if (C == '[') {
      I = BlockEnd(APath, I) - 1;
    } else if (C == '|' || C == '(') {
      return true;
    } else if (C == '.' && I + 1 < APath.size() && APath[I + 1] == '.') {
      return true;
    } else if (C == '/' && I + 1 < APath.size() && APath[I + 1] == '/') {
      if (++Descendants > 1) return true;
      ++I;
    }
  }
  return false;
}

// The thread's path cache: alternatives taken apart, by their text and the settings the
// parse depends on, the least recently used one making room. An entry in use (nested
// selections run while an outer one walks) is never replaced.
enum TStartMode : std::uint8_t { smSelf, smRelative, smAbsolute, smDescendant };

struct TPathEntry {
  std::string Text;  // the alternative, trimmed; the steps refer into it
  bool LocalName = false;
  TQvXPathCollationClass Coll = nullptr;
  TStartMode Mode = smSelf;
  bool Repeats = false;  // MayRepeat of the text
  int Uses = 0;
  std::uint64_t LastUse = 0;
  std::unique_ptr<TStep> Root;  // nil for "/"
};

constexpr std::size_t cPathCacheSize = 32;
thread_local std::vector<std::unique_ptr<TPathEntry>> GPathCache;
thread_local std::uint64_t GPathClock = 0;

class TPathLease {
public:
  TPathLease(std::string_view AAlternative, bool ALocalName, TQvXPathCollationClass AColl) {
    for (auto& P : GPathCache)
      if (P->LocalName == ALocalName && P->Coll == AColl && P->Text == AAlternative) {
        FEntry = P.get();
        break;
      }
    if (!FEntry) {
      auto New = std::make_unique<TPathEntry>();
      New->Text.assign(AAlternative);
      New->LocalName = ALocalName;
      New->Coll = AColl;
      const std::string_view A = New->Text;
      if (A == "/") {
        New->Mode = smSelf;
      } else if (A.empty() || A[0] != '/') {
        New->Mode = smRelative;
        New->Root = ParseStep(A, false, ALocalName);
      } else if (A.size() < 2 || A[1] != '/') {
        New->Mode = smAbsolute;
        New->Root = ParseStep(A.substr(1), false, ALocalName);
      } else {
        New->Mode = smDescendant;
        New->Root = ParseStep(A.substr(2), true, ALocalName);
      }
      New->Repeats = MayRepeat(A);
      FEntry = New.get();
      if (GPathCache.size() < cPathCacheSize) {
        GPathCache.push_back(std::move(New));
      } else {
        std::unique_ptr<TPathEntry>* Victim = nullptr;
        for (auto& P : GPathCache)
          if (P->Uses == 0 && (!Victim || P->LastUse < (*Victim)->LastUse)) Victim = &P;
        if (Victim) *Victim = std::move(New);
        else FOwn = std::move(New);  // every entry in use: this one lives for the call
      }
    }
    FEntry->LastUse = ++GPathClock;
    ++FEntry->Uses;
  }
  ~TPathLease() { --FEntry->Uses; }
  TPathLease(const TPathLease&) = delete;
  TPathLease& operator=(const TPathLease&) = delete;
  const TPathEntry& Entry() const noexcept { return *FEntry; }

private:
  TPathEntry* FEntry = nullptr;
  std::unique_ptr<TPathEntry> FOwn;
};

void CheckOptions(TQvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception("It is not possible to specify both soCaseSensitive and soCaseInsensitive!");
  if (AOptions.Contains(soRaise) && AOptions.Contains(soCreate))
    throw Exception("It is not possible to specify both soRaise and soCreate!");
}

}  // namespace

void QvXPathSelectNodes(TQvDOMNode* AContext, TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst,
                        bool ALocalName, bool ACreate, TQvXPathCollationClass ACollation) {
  if (GThread.Nesting == 0) ++GThread.SelectGen;  // a new selection, not one serving a predicate
  const TNestingGuard Guard;
  TWalk W(AResult, AStopAtFirst, ALocalName, ACreate, ACollation);
  auto Run = [&](const TPathEntry& P) {
    switch (P.Mode) {
      case smSelf: W.Append(AContext); break;
      case smRelative: W.Walk(AContext, "", *P.Root, false); break;
      case smAbsolute: W.Walk(TreeTop(AContext), "", *P.Root, false); break;
      case smDescendant: W.Walk(TreeTop(AContext), "", *P.Root, true); break;
    }
  };
  std::vector<std::string_view> Alternatives;
  if (APath.find('|') != std::string_view::npos) Alternatives = SplitAlternatives(APath);
  if (Alternatives.size() <= 1) {
    const TPathLease Lease(TrimView(APath), ALocalName, ACollation);
    W.Dedup = AResult.Count() > 0 || Lease.Entry().Repeats;
    Run(Lease.Entry());
    return;
  }
  for (const std::string_view Alt : Alternatives) {
    const TPathLease Lease(TrimView(Alt), ALocalName, ACollation);
    Run(Lease.Entry());
    if (W.Done()) break;
  }
}


std::unique_ptr<TQvDOMNodeList> QvXPathCreateNodeList(TQvDOMNode* AContext, std::string_view APath,
                                                      TQvDOMSelectOptions AOptions) {
  CheckOptions(AOptions);
  auto L = std::make_unique<TQvDOMNodeList>();
  QvXPathSelectNodes(AContext, *L, APath, false, QvXPathLocalNameMatching(AContext, AOptions),
                     AOptions.Contains(soCreate), QvXPathCollationOf(AContext, AOptions));
  if (L->Count() == 0) {
    if (AOptions.Contains(soRaise))
      throw EQvDomNotFound(Format("There are no nodes for the given path \"%s!.", std::string(APath)));
    if (AOptions.Contains(soCreate))
      throw EQvDomNotFound(Format("The given path \"%s\" was too complex to use the soCreate option!", std::string(APath)));
  }
  return L;
}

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

void TQvDOMNode::_SelectNodes(TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst, bool ALocalName,
                              bool ACreate, TQvXPathCollationClass ACollation) {
  QvXPathSelectNodes(this, AResult, APath, AStopAtFirst, ALocalName, ACreate, ACollation);
}

}  // namespace qv
