// Path selection over JSON trees.
//
// A path is compiled once per call into alternatives, steps and items; the walk then
// runs over the compiled form. A part of the path that is malformed compiles into a
// stored exception that is raised only when the walk reaches it at an object or array,
// which is when the character-by-character reading of the path would have failed: a
// malformed tail below a scalar selects nothing instead of raising.
#include "Components/xml/json/uQvJSON_Path.h"

#include "Components/common/uQvUtils.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/AsciiText.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qv {

namespace {

// ---------------------------------------------------------------------------
// Compiled form
// ---------------------------------------------------------------------------
struct TPathItem {
  // A part that fails to compile becomes an ikError item, so the items beside it keep their places
  // and still run first when they stand before it.
  enum TKind : std::uint8_t { ikName, ikIndex, ikScript, ikSlice, ikFilter, ikError };
  TKind Kind = ikName;
  bool Wildcard = false;    // a name item "*" (or empty)
  bool FromLength = false;  // a script item "(@.length...)": Index is added to the count
  // Stays empty for a wildcard, so Wildcard has to be tested before the name is compared.
  std::string Name;
  Integer Index = 0;  // an index, or the number a script item holds
  // Zero in End or Step means "not given". The walk puts in the element count and 1, because the
  // array is not known at compile time.
  Integer Start = 0, End = 0, Step = 0;
  // Set only for ikFilter. Owning the expression makes the item move-only, which is why steps and
  // alternatives are moved into their vectors.
  std::unique_ptr<TQvBoolExpression> Filter;
  std::exception_ptr Error;
};

// One step selects from a single node. The matches of its items are joined in item order and form
// the input of the next step.
struct TPathStep {
  bool Recursive = false;
  std::vector<TPathItem> Items;
  std::exception_ptr Error;  // the step could not be cut from the path
};

struct TRelPath {
  std::vector<TPathStep> Steps;
};

// One of the paths separated by " | ". Start decides whether the walk begins at the root value or
// at the node passed in.
struct TAlternative {
  char Start = '$';
  TRelPath Path;
  std::exception_ptr Error;
};

struct TCompiledPath {
  std::vector<TAlternative> Alternatives;
};

// The walk nests once per object or array it enters; filters run nested selections on
// the same thread, so a nested walk continues the count of the walk that runs it.
thread_local int GWalkDepth = 0;

// Shared exit for walks that nest deeper than cQvJSONDefaultMaxDepth, counted over a selection and
// the filter selections running inside it.
[[noreturn]] void RaiseTooDeep() {
  throw EQvJSONParseError(_cQvJSONTooDeep, cQvJSONDefaultMaxDepth, cQvJSONErrNotWellFormed);
}

constexpr int cErrInvalidPath = 13;
constexpr int cErrInvalidChar1 = 14;
constexpr int cErrInvalidChar2 = 15;
constexpr int cErrScriptTooComplex = 17;
constexpr int cErrNoNodes = 11;

// The first ACount code points of AText (fewer when it is shorter).
std::string FirstChars(std::string_view AText, int ACount) {
  std::size_t I = 0;
  for (int N = 0; N < ACount && I < AText.size(); ++N) {
    ++I;
    while (I < AText.size() && (static_cast<unsigned char>(AText[I]) & 0xC0) == 0x80) ++I;
  }
  return std::string(AText.substr(0, I));
}

// These helpers build the exception without throwing it, so the compiler can store it in an item,
// step or alternative.
std::exception_ptr InvalidPath() {
  return std::make_exception_ptr(EQvJSONException(std::string(_cQvJSONInvalidPath), cErrInvalidPath));
}
std::exception_ptr InvalidChar1(std::string_view AExpected, std::string_view AFound) {
  return std::make_exception_ptr(
      EQvJSONException(_cQvJSONInvalidCharInPath1, std::string(AExpected), std::string(AFound), cErrInvalidChar1));
}
std::exception_ptr InvalidChar2(std::string_view AChar) {
  return std::make_exception_ptr(EQvJSONException(_cQvJSONInvalidCharInPath2, std::string(AChar), cErrInvalidChar2));
}
std::exception_ptr ScriptTooComplex() {
  return std::make_exception_ptr(
      EQvJSONException(std::string(_cQvJSONScriptExprTooComplex), cErrScriptTooComplex));
}

// A parse failure inside a filter: thrown while parsing, stored on the item.
struct TFilterError {
  // Wrapping the stored exception in its own type lets CompileItem catch parse failures alone;
  // other exceptions, such as a failed allocation, pass through.
  std::exception_ptr Error;
};

// ---------------------------------------------------------------------------
// Filter parser
// ---------------------------------------------------------------------------
// Operands run to one of these characters; brackets and parentheses are skipped whole.
bool IsOperandStop(char C) noexcept {
  switch (C) {
    case '!': case '&': case ')': case '<': case '=': case '>': case '|': return true;
    default: return false;
  }
}

// The end of an operand whose first character (at I, taken unconditionally) starts it.
std::size_t ScanOperand(std::string_view E, std::size_t I) noexcept {
  // Nothing is left after an operator, so the operand is empty. ResolveOperand later treats empty
  // text as null.
  if (I >= E.size()) return E.size();
  ++I;
  while (I < E.size()) {
    const char C = E[I];
    if (IsOperandStop(C)) break;
    if (C == '[' || C == '(') {
      // Skipping to the closing character keeps operator characters in brackets out of the scan:
      // in "@['x=y']==1" the scan jumps from index 1 to 8 and stops at the first "=" of "==". The
      // first closing character ends the skip, and an unclosed bracket takes the rest of the text.
      const std::size_t K = E.find(C == '[' ? ']' : ')', I + 1);
      I = K == std::string_view::npos ? E.size() : K + 1;
      continue;
    }
    ++I;
  }
  return I;
}

// Builds the expression in one pass, with Cur as the element that receives the next term. "(" and
// "!" move Cur down to a new child, "&&" and "||" move it to a new sibling, and ")" moves it back
// up. For "@.a>1 && !@.b" the top element holds the comparison, its sibling holds the negation,
// and the sibling's child holds the existence test.
std::unique_ptr<TQvBoolExpression> ParseFilter(std::string_view E, bool ACaseInsensitive) {
  auto Top = std::make_unique<TQvBoolExpression>();
  TQvBoolExpression* Cur = Top.get();
  int Depth = 0;
  const std::size_t N = E.size();
  std::size_t I = 0;
  // Gives an empty string past the end, so an error about a missing character can be built without
  // reading outside the text.
  const auto CharAt = [&](std::size_t P) { return P < N ? FirstChars(E.substr(P), 1) : std::string(); };
  const auto Descend = [&] {
    // Groups and negations nest the evaluation; a limit keeps hostile paths off the stack.
    if (++Depth > cQvJSONDefaultMaxDepth) throw TFilterError{ScriptTooComplex()};
  };
  // After a term, a negation's sub-chain hands back to the element holding the negation.
  const auto AfterTerm = [&] {
    // A negation covers just the term after it. Without this step "!@.a && @.b" would attach "@.b"
    // inside the negation. The loop unwinds stacked negations too: "!!@.a" goes up two levels and
    // Depth returns to 0.
    while (Cur->FNotOperand && Cur->FParent) {
      Cur = Cur->FParent;
      --Depth;
    }
  };
  while (I < N) {
    const char C = E[I];
    if (C == '(') {
      // The term itself holds no condition; when evaluated it runs the chain that starts at the
      // child added below.
      Cur->SetValue(new TQvExpressionValueChild());
      Descend();
      Cur = Cur->AddFirstChild();
      ++I;
    } else if (C == '!') {
      Cur->SetValue(new TQvExpressionValueNot());
      Descend();
      Cur = Cur->AddFirstChild();
      // Marks the child so that AfterTerm can tell a negation, which ends by itself, from a group,
      // which ends at ")".
      Cur->FNotOperand = true;
      ++I;
    } else if (C == '&' || C == '|') {
      // Only the doubled forms are operators. A single "&" or "|" is reported together with the
      // character found after it.
      if (I + 1 >= N || E[I + 1] != C) throw TFilterError{InvalidChar1(std::string(1, C), CharAt(I + 1))};
      Cur = Cur->AddSibling(C == '&' ? opAnd : opOr);
      I += 2;
    } else if (C == ')') {
      // Siblings share their parent, so one step leads from the end of a group to the element
      // holding it. An element without a parent means no group is open here.
      if (!Cur->FParent) throw TFilterError{ScriptTooComplex()};
      Cur = Cur->FParent;
      --Depth;
      ++I;
      // The closed group may itself be the operand of a negation, as in "!(@.a)", so the negation
      // has to be left as well.
      AfterTerm();
    } else {
      const std::size_t B = I;
      I = ScanOperand(E, I);
      std::string V1(TrimView(E.substr(B, I - B)));
      // No comparison follows the operand, so the term asks only whether its path selects
      // something.
      if (I >= N || E[I] == '&' || E[I] == '|' || E[I] == ')') {
        Cur->SetValue(new TQvExpressionValueExists(std::move(V1), ACaseInsensitive));
      } else {
        TQvExpValueHasNodeWithValueOp Op = opEqual;
        const char O = E[I];
        const char Next = I + 1 < N ? E[I + 1] : '\0';
        if (O == '!' || O == '=') {
          // A single "=" is not accepted as equality; the message names the character found in
          // place of the second "=".
          if (Next != '=') throw TFilterError{InvalidChar1("=", CharAt(I + 1))};
          Op = O == '!' ? opUnequal : opEqual;
          I += 2;
        } else if (O == '<') {
          // "<>" is a second spelling of "!=", and the two-character operators must be tried
          // before plain "<".
          if (Next == '>') { Op = opUnequal; I += 2; }
          else if (Next == '=') { Op = opSmallerEqual; I += 2; }
          else { Op = opSmaller; ++I; }
        } else {  // '>'
          if (Next == '=') { Op = opGreaterEqual; I += 2; }
          else { Op = opGreater; ++I; }
        }
        const std::size_t B2 = I;
        I = ScanOperand(E, I);
        std::string V2(TrimView(E.substr(B2, I - B2)));
        Cur->SetValue(new TQvExpValueHasNodeWithValue(std::move(V1), std::move(V2), Op, ACaseInsensitive));
      }
      // The comparison or existence test is complete, so a negation waiting for it ends here.
      AfterTerm();
    }
    while (I < N && E[I] == ' ') ++I;
  }
  return Top;
}

// ---------------------------------------------------------------------------
// Path compiler
// ---------------------------------------------------------------------------
bool IsIndexText(std::string_view S) noexcept {
  if (S.empty()) return false;
  // A minus sign passes at any position, so text such as "1-2" counts as an index and is left for
  // StrToInt to refuse.
  for (char C : S)
    if ((C < '0' || C > '9') && C != '-') return false;
  return true;
}

// The order of the tests matters: filters and scripts are recognised by their first character
// before the search for ":", so a colon inside them does not turn them into a slice. What fits
// none of the forms is a name.
TPathItem CompileItem(std::string_view AText, TQvJDOCSelectOptions AOptions) {
  TPathItem R;
  const std::string_view T = TrimView(AText);
  if (!T.empty() && T[0] == '?') {
    R.Kind = TPathItem::ikFilter;
    if (T.size() < 2 || T[1] != '(') {
      R.Kind = TPathItem::ikError;
      R.Error = InvalidChar1("?(", FirstChars(T, 2));
      return R;
    }
    // Drops "?(" in front and one character at the end: "?(@.a>1)" has 8 characters, and the 5
    // from index 2 give "@.a>1".
    const std::string_view Expr = T.size() >= 3 ? T.substr(2, T.size() - 3) : std::string_view();
    try {
      R.Filter = ParseFilter(Expr, AOptions.Contains(jsoCaseInsensitive));
    } catch (const TFilterError& E) {
      R.Kind = TPathItem::ikError;
      R.Error = E.Error;
    }
    return R;
  }
  if (!T.empty() && T[0] == '(') {
    // Only "(n)" and "(@.length+n)" / "(@.length-n)" are understood.
    std::string_view Inner = T.substr(1);
    if (!Inner.empty() && Inner.back() == ')') Inner.remove_suffix(1);
    std::string Rest(Inner);
    const std::size_t P = Rest.find("@.length");
    R.Kind = TPathItem::ikScript;
    R.FromLength = P != std::string::npos;
    // "@.length" is 8 characters long. From "(@.length-1)" the text "-1" remains, giving Index -1
    // with FromLength set.
    if (P != std::string::npos) Rest.erase(P, 8);
    if (!TryStrToInt(Rest, R.Index)) {
      R.Kind = TPathItem::ikError;
      R.Error = ScriptTooComplex();
    }
    return R;
  }
  if (T.find(':') != std::string_view::npos) {
    R.Kind = TPathItem::ikSlice;
    std::string S(T[0] == ':' ? 1 : 0, '0');  // a leading ":" gets a "0" in front
    S.append(T);
    Integer* Parts[3] = {&R.Start, &R.End, &R.Step};
    std::size_t B = 0;
    // Missing, empty or non-numeric parts become 0, and pieces after the third are ignored. "::2"
    // becomes "0::2", hence Start 0, End 0 and Step 2, which selects the elements 0, 2, 4 and so
    // on.
    for (int K = 0; K < 3; ++K) {
      const std::size_t E = S.find(':', B);
      *Parts[K] = StrToIntDef(std::string_view(S).substr(B, E == std::string::npos ? S.size() - B : E - B), 0);
      if (E == std::string::npos) break;
      B = E + 1;
    }
    return R;
  }
  if (IsIndexText(T)) {
    R.Kind = TPathItem::ikIndex;
    // The conversion error is kept as it is, so the walk raises the same exception that StrToInt
    // produced.
    try {
      R.Index = StrToInt(T);
    } catch (const EConvertError&) {
      R.Kind = TPathItem::ikError;
      R.Error = std::current_exception();
    }
    return R;
  }
  std::string_view Name = T;
  // Takes off the first and last character of a quoted name, so 'a b' in quotes gives the name a b
  // with its inner space.
  if (!Name.empty() && Name[0] == '\'') Name = Name.size() >= 2 ? Name.substr(1, Name.size() - 2) : std::string_view();
  R.Kind = TPathItem::ikName;
  // An empty name selects the same as "*", so a path ending in "." takes all members or elements
  // at that point.
  R.Wildcard = Name.empty() || Name == "*";
  if (!R.Wildcard) R.Name = std::string(Name);
  return R;
}

// The bracket content split at commas outside single quotes; a last empty piece is dropped.
void CompileBracketItems(std::string_view AContent, TQvJDOCSelectOptions AOptions, TPathStep& AStep) {
  std::size_t B = 0, I = 0;
  while (I < AContent.size()) {
    if (AContent[I] == '\'') {
      const std::size_t K = AContent.find('\'', I + 1);
      I = K == std::string_view::npos ? AContent.size() : K + 1;
      continue;
    }
    if (AContent[I] == ',') {
      AStep.Items.push_back(CompileItem(AContent.substr(B, I - B), AOptions));
      B = I + 1;
    }
    ++I;
  }
  // With nothing after the last comma no item is added. For "[]" the step therefore has no items
  // and selects nothing by itself.
  const std::string_view Last = TrimView(AContent.substr(B));
  if (!Last.empty()) AStep.Items.push_back(CompileItem(Last, AOptions));
}

// Cuts one step at a time from the front of the text after "$" or "@". For ".store[0,1]..price"
// the steps are the name store, the two indexes 0 and 1, and a recursive name price. A part that
// cannot be cut ends the loop with an error step; the steps before it stay usable.
TRelPath CompileRelative(std::string_view R, TQvJDOCSelectOptions AOptions) {
  TRelPath P;
  while (!R.empty()) {
    TPathStep St;
    const char C = R[0];
    // The root and current-node signs are valid only at the start of a path, which CompilePath has
    // already removed.
    if (C == '$' || C == '@') {
      St.Error = InvalidChar2(std::string(1, C));
      P.Steps.push_back(std::move(St));
      break;
    }
    if (C == '.') {
      std::size_t I = 1;
      if (I < R.size() && R[I] == '.') {
        // Two dots make the step apply to the node and to the containers below it; WalkContainer
        // does the descent.
        St.Recursive = true;
        ++I;
      }
      const std::size_t B = I;
      if (I < R.size()) ++I;  // the first character belongs to the name whatever it is
      while (I < R.size() && R[I] != '.' && R[I] != '[') ++I;
      St.Items.push_back(CompileItem(R.substr(B, I - B), AOptions));
      R.remove_prefix(I);
    } else if (C == '[') {
      std::size_t I = 1;
      while (I < R.size()) {
        if (R[I] == ']') {
          ++I;
          break;
        }
        if (R[I] == '[') {  // one nested level, such as an index inside a filter
          // In "[?(@.a[0]>1)]" the inner "]" would otherwise end the step and cut the filter
          // short. The jump goes past it, and the next "]" closes the step.
          const std::size_t K = R.find(']', I + 1);
          I = K == std::string_view::npos ? R.size() : K + 1;
          continue;
        }
        ++I;
      }
      const std::string_view Text = R.substr(0, I);
      CompileBracketItems(Text.size() >= 2 ? Text.substr(1, Text.size() - 2) : std::string_view(), AOptions, St);
      R.remove_prefix(I);
    } else {
      St.Error = InvalidChar1(". or [", FirstChars(R, 1));
      P.Steps.push_back(std::move(St));
      break;
    }
    P.Steps.push_back(std::move(St));
  }
  return P;
}

TCompiledPath CompilePath(std::string_view APath, TQvJDOCSelectOptions AOptions) {
  TCompiledPath Result;
  std::vector<std::string_view> Texts;
  // The blanks belong to the separator, so "||" inside a filter does not split the path.
  if (APath.find(" | ") == std::string_view::npos) {
    Texts.push_back(APath);
  } else {
    std::size_t B = 0;
    for (;;) {
      const std::size_t E = APath.find(" | ", B);
      Texts.push_back(APath.substr(B, E == std::string_view::npos ? std::string_view::npos : E - B));
      if (E == std::string_view::npos) break;
      // The separator " | " is 3 characters long.
      B = E + 3;
    }
  }
  for (std::string_view T : Texts) {
    TAlternative A;
    T = TrimView(T);
    if (T.empty() || (T[0] != '$' && T[0] != '@')) {
      // Run raises this when its turn comes, after the alternatives in front of it have been
      // walked.
      A.Error = InvalidPath();
    } else {
      A.Start = T[0];
      A.Path = CompileRelative(T.substr(1), AOptions);
    }
    Result.Alternatives.push_back(std::move(A));
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Walk
// ---------------------------------------------------------------------------
struct TWalk {
  TQvJDOCSelectOptions Options;
  // Shared by all alternatives, so results stand in the order of the alternatives. A node selected
  // by two of them appears twice.
  TQvJSONNodeList& Results;
  // Starts at the thread's count, and TDepthGuard raises and lowers it while containers are being
  // walked.
  int Depth;
};

// The value of a member without a virtual call (no member class overrides it).
TQvJSONBase* ValueOf(TQvJSONBase* AMember) { return static_cast<TQvJSONMember*>(AMember)->TQvJSONMember::GetValueObj(); }

bool IsContainer(const TQvJSONBase* N) noexcept {
  return N->NodeKind() == TQvJSONBase::nkObject || N->NodeKind() == TQvJSONBase::nkArray;
}

class TDepthGuard {
public:
  explicit TDepthGuard(int& ADepth) : FDepth(ADepth) {
    if (++FDepth > cQvJSONDefaultMaxDepth) {
      // A destructor does not run when its constructor throws, so the count has to be taken back
      // here.
      --FDepth;
      RaiseTooDeep();
    }
  }
  ~TDepthGuard() { --FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  int& FDepth;
};

// Declared ahead because Walk and WalkContainer call each other. S is the index of the next step
// to apply, and ARecursive says that N was reached by the descent of that step, so the descent
// must go on below it.
void Walk(TQvJSONBase* N, const TRelPath& P, std::size_t S, bool ARecursive, TWalk& W);

void AddFilterMatches(TQvJSONBase* N, bool AIsObject, TQvBoolExpression& AFilter, TWalk& W,
                      TQvJSONNodeList& AMatches) {
  GWalkDepth = W.Depth;  // the selections of the filter's terms nest below this node
  TQvJSONNodeList Candidates;
  const detail::TQvJSONNodeVec& C = N->Children();
  Candidates.reserve(C.size());
  for (TQvJSONBase* Child : C) {
    TQvJSONBase* V = AIsObject ? ValueOf(Child) : Child;
    // Members without a value are left out, so an index into Candidates need not be the child's
    // position. Evaluate gets the index into this list.
    if (V) Candidates.push_back(V);
  }
  // Only nodes found by earlier items of the same step need the duplicate test, since a filter
  // visits each child once. For "[0,?(@.a)]" an element 0 that has "a" is listed once. Up to 8
  // earlier nodes are searched directly, more through the hash set.
  const std::size_t Before = AMatches.size();
  std::unordered_set<TQvJSONBase*> Seen;
  if (Before > 8) Seen.insert(AMatches.begin(), AMatches.end());
  for (std::size_t I = 0; I < Candidates.size(); ++I) {
    if (!AFilter.Evaluate(Candidates, static_cast<int>(I))) continue;
    TQvJSONBase* V = Candidates[I];
    if (Before > 8 ? Seen.count(V) != 0 : std::find(AMatches.begin(), AMatches.begin() + Before, V) != AMatches.begin() + Before)
      continue;
    AMatches.push_back(V);
  }
}

// Negative indexes count from the end: with 5 elements -1 becomes 4, while -6 becomes -1 and
// selects nothing. Objects have no positions, so they give no match.
void AddIndexMatch(TQvJSONBase* N, bool AIsObject, Int64 AIndex, TQvJSONNodeList& AMatches) {
  if (AIsObject) return;
  const Int64 Count = static_cast<Int64>(N->Children().size());
  if (AIndex < 0) AIndex += Count;
  if (AIndex >= 0 && AIndex < Count) AMatches.push_back(N->Children()[static_cast<std::size_t>(AIndex)]);
}

void AddItemMatches(TQvJSONBase* N, bool AIsObject, const TPathItem& AItem, TWalk& W, TQvJSONNodeList& AMatches) {
  const detail::TQvJSONNodeVec& C = N->Children();
  switch (AItem.Kind) {
    case TPathItem::ikError:
      std::rethrow_exception(AItem.Error);
    case TPathItem::ikFilter:
      AddFilterMatches(N, AIsObject, *AItem.Filter, W, AMatches);
      return;
    case TPathItem::ikScript: {
      // The sum is formed in Int64 so that adding the element count cannot overflow Integer before
      // the range check. With 5 elements "(@.length-1)" gives 4.
      Int64 Index = AItem.Index;
      if (AItem.FromLength) Index += AIsObject ? 0 : static_cast<Int64>(C.size());
      if (Index < std::numeric_limits<Integer>::min() || Index > std::numeric_limits<Integer>::max())
        throw EConvertError(Format("'%s' is not a valid integer value", IntToStr(Index)));
      AddIndexMatch(N, AIsObject, Index, AMatches);
      return;
    }
    case TPathItem::ikIndex:
      AddIndexMatch(N, AIsObject, AItem.Index, AMatches);
      return;
    case TPathItem::ikSlice: {
      if (AIsObject) return;
      const Int64 Count = static_cast<Int64>(C.size());
      Int64 I = AItem.Start;
      if (I < 0) I += Count;
      const Int64 Step = AItem.Step == 0 ? 1 : AItem.Step;
      const Int64 End = AItem.End == 0 ? Count : AItem.End;
      // A start outside the array selects nothing; it is not moved to the nearest valid index.
      if (I < 0 || I >= Count) return;
      // The first index is taken without looking at the end.
      AMatches.push_back(C[static_cast<std::size_t>(I)]);
      for (I += Step; I >= 0 && I < Count && I < End; I += Step) AMatches.push_back(C[static_cast<std::size_t>(I)]);
      return;
    }
    case TPathItem::ikName: {
      if (AIsObject) {
        const bool CaseInsensitive = W.Options.Contains(jsoCaseInsensitive);
        // The loop does not stop at the first hit, so members that share a name are all selected,
        // in child order.
        for (TQvJSONBase* Child : C) {
          auto* M = static_cast<TQvJSONMember*>(Child);
          if (!AItem.Wildcard &&
              !(CaseInsensitive ? SameText(M->Name(), AItem.Name) : M->Name() == AItem.Name))
            continue;
          if (TQvJSONBase* V = ValueOf(M)) AMatches.push_back(V);
        }
      } else if (AItem.Wildcard) {
        // Arrays answer only the wildcard; a plain name matches none of their elements.
        AMatches.insert(AMatches.end(), C.begin(), C.end());
      }
      // The list is shared by the items of the step, so a member is created only while the whole
      // step has found nothing. For "['a','b']" with "a" present, no "b" is added. A wildcard has
      // no name to create.
      if (AMatches.empty() && !AItem.Wildcard && W.Options.Contains(jsoCreate)) {
        // At an array the base class raises code 9 for AddMember.
        TQvJSONMember* M = N->AddMemberObj(AItem.Name);
        AMatches.push_back(M->CreateValueObj(jdtNull));
      }
      return;
    }
  }
}

// Applies step S to one object or array. Matches of all items are gathered first, then either
// stored as results or walked with the next step, and only afterwards does a recursive step go
// down. "$..a" on {"a":{"a":1}} therefore lists the outer value before the inner 1.
void WalkContainer(TQvJSONBase* N, const TRelPath& P, std::size_t S, bool ARecursive, TWalk& W) {
  TDepthGuard Guard(W.Depth);
  const TPathStep& St = P.Steps[S];
  if (St.Error) std::rethrow_exception(St.Error);
  const bool IsObject = N->NodeKind() == TQvJSONBase::nkObject;
  TQvJSONNodeList Matches;
  for (const TPathItem& Item : St.Items) AddItemMatches(N, IsObject, Item, W, Matches);
  if (S + 1 == P.Steps.size()) {
    W.Results.insert(W.Results.end(), Matches.begin(), Matches.end());
  } else {
    // The next step starts fresh: passing false keeps the descent of this step from carrying over
    // to it.
    for (TQvJSONBase* M : Matches) Walk(M, P, S + 1, false, W);
  }
  // The same step S is tried again on the containers below, with ARecursive true so that the
  // descent continues through further levels.
  if (St.Recursive || ARecursive) {
    // Indexed access: a jsoCreate below may add to this node's children.
    const detail::TQvJSONNodeVec& C = N->Children();
    for (std::size_t I = 0; I < C.size(); ++I) {
      TQvJSONBase* Child = IsObject ? ValueOf(C[I]) : C[I];
      // the path is not empty here, so a scalar adds nothing
      if (Child && Child->NodeKind() != TQvJSONBase::nkSimple) Walk(Child, P, S, true, W);
    }
  }
}

void Walk(TQvJSONBase* N, const TRelPath& P, std::size_t S, bool ARecursive, TWalk& W) {
  if (IsContainer(N)) {
    // No step is left, so the node the path has arrived at is itself a result.
    if (S == P.Steps.size()) W.Results.push_back(N);
    else WalkContainer(N, P, S, ARecursive, W);
    return;
  }
  if (N->NodeKind() == TQvJSONBase::nkMember) {
    if (TQvJSONBase* V = ValueOf(N)) Walk(V, P, S, ARecursive, W);
  }
  if (S == P.Steps.size()) W.Results.push_back(N);
}

void Run(TQvJSONBase* ANode, const TCompiledPath& APath, TQvJDOCSelectOptions AOptions, TQvJSONNodeList& AResults) {
  // Beginning at the thread's count makes a selection inside a filter share the depth limit of the
  // walk around it.
  TWalk W{AOptions, AResults, GWalkDepth};
  struct TDepthSave {  // a nested walk hands its depth on and back
    TWalk& W;
    // By now the guards have taken back their counts, so this restores the value from entry. Being
    // a destructor, it also does so when an exception leaves the walk, which keeps the next
    // selection on the thread from starting too deep.
    ~TDepthSave() { GWalkDepth = W.Depth; }
  } Save{W};
  for (const TAlternative& A : APath.Alternatives) {
    if (A.Error) std::rethrow_exception(A.Error);
    TQvJSONBase* Start;
    // A document is not a container for the walk, so both "$" and "@" start at its root value.
    if (ANode->NodeKind() == TQvJSONBase::nkDocument) Start = static_cast<TQvJSONDocument*>(ANode)->GetRootValueObj();
    else if (A.Start == '$') Start = ANode->GetDocument()->GetRootValueObj();
    else Start = ANode;
    // A document without a root value gives no match for this alternative and raises nothing.
    if (!Start) continue;
    Walk(Start, A.Path, 0, false, W);
  }
}

// Lets unique_ptr release the list through Free rather than delete.
struct TContainerFree {
  void operator()(TQvJSONArray* A) const noexcept { A->Free(); }
};

// The first selected node of a compiled path (filters: no jsoRaise, no jsoCreate).
TQvJSONBase* SelectFirst(TQvJSONBase* ANode, const TCompiledPath& APath, TQvJDOCSelectOptions AOptions) {
  // The walk runs to its end even though one node is enough, so an error in a later alternative is
  // still raised.
  TQvJSONNodeList Results;
  Run(ANode, APath, AOptions, Results);
  return Results.empty() ? nullptr : Results.front();
}

// ---------------------------------------------------------------------------
// Filter comparison
// ---------------------------------------------------------------------------
struct TOperand {
  bool IsInt = false, IsFloat = false, IsBool = false;
  Int64 I = 0;
  double D = 0;
  bool B = false;
};

TOperand Classify(const std::string& S) {
  TOperand R;
  // Integers are tried first to keep all 64 bits. "10" sets both number flags, "1.5" only IsFloat,
  // and text that is not a number is then tried as a boolean.
  if (TryStrToInt64(S, R.I)) {
    R.IsInt = R.IsFloat = true;
    R.D = static_cast<double>(R.I);
  } else if (TryStrToFloat(S, R.D)) {
    R.IsFloat = true;
  } else if (TryStrToBool(S, R.B)) {
    R.IsBool = true;
  }
  return R;
}

// -1, 0, 1; 2 when unordered (NaN).
int CompareIntDouble(Int64 A, double B) noexcept {
  // Compares without turning A into a double, which would round above 2^53: 9007199254740993
  // against 9007199254740992.0 gives 1, where a rounded A would look equal.
  if (std::isnan(B)) return 2;
  // The limits are 2^63 and -2^63. Outside them the cast to Int64 below would be undefined; -2^63
  // itself fits, hence "<" in the second test.
  if (B >= 9223372036854775808.0) return -1;
  if (B < -9223372036854775808.0) return 1;
  const double T = std::trunc(B);
  const Int64 BI = static_cast<Int64>(T);
  if (A != BI) return A < BI ? -1 : 1;
  const double F = B - T;
  // The whole parts are equal, so the fraction decides: 3 against 3.5 gives -1, and -3 against
  // -3.5 gives 1.
  return F > 0 ? -1 : (F < 0 ? 1 : 0);
}

int CompareNumbers(const TOperand& A, const TOperand& B) noexcept {
  if (A.IsInt && B.IsInt) return A.I < B.I ? -1 : (A.I > B.I ? 1 : 0);
  if (A.IsInt) return CompareIntDouble(A.I, B.D);
  if (B.IsInt) {
    const int C = CompareIntDouble(B.I, A.D);
    // The operands were swapped, so the sign is turned round; the unordered mark 2 must stay 2 for
    // OperatorHolds to recognise it.
    return C == 2 ? 2 : -C;
  }
  if (std::isnan(A.D) || std::isnan(B.D)) return 2;
  return A.D < B.D ? -1 : (A.D > B.D ? 1 : 0);
}

bool OperatorHolds(TQvExpValueHasNodeWithValueOp AOp, int ACompare) noexcept {
  if (ACompare == 2) return AOp == opUnequal;  // NaN: only "unequal" holds
  switch (AOp) {
    case opUnequal: return ACompare != 0;
    case opEqual: return ACompare == 0;
    case opSmaller: return ACompare < 0;
    case opSmallerEqual: return ACompare <= 0;
    case opGreater: return ACompare > 0;
    case opGreaterEqual: return ACompare >= 0;
  }
  return false;
}

int CompareTexts(const std::string& A, const std::string& B, TQvExpValueHasNodeWithValueOp AOp, bool ACaseInsensitive) {
  if (!ACaseInsensitive) {
    const int C = CompareStr(A, B);
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  // For equality just zero or non-zero counts; the 1 returned here says nothing about order.
  if (AOp == opEqual || AOp == opUnequal) return SameText(A, B) ? 0 : 1;
  const int C = CompareStr(LowerCase(A), LowerCase(B));
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public selection routines
// ---------------------------------------------------------------------------
TQvJSONArray* QvJSONCreateNodeList(TQvJSONBase* ANode, std::string_view APath, TQvJDOCSelectOptions AOptions) {
  const TCompiledPath Path = CompilePath(APath, AOptions);
  TQvJSONNodeList Results;
  Run(ANode, Path, AOptions, Results);
  if (Results.empty() && AOptions.Contains(jsoRaise))
    throw EQvJSONException(std::string(_cQvJSONInvalidPathNoNodes), cErrNoNodes);
  // Keeps the list owned while references are added, so an exception in the loop frees it. The
  // release at the end hands ownership to the caller.
  std::unique_ptr<TQvJSONArray, TContainerFree> List(new TQvJSONArray(nullptr));
  for (TQvJSONBase* N : Results) List->AddReference(N);
  return List.release();
}

TQvJSONArray* QvJSONCreateNodeList(TQvJSONBase* ANode, std::string_view APath, bool ARaiseErrorIfNothingReturned) {
  return QvJSONCreateNodeList(ANode, APath,
                              ARaiseErrorIfNothingReturned ? TQvJDOCSelectOptions{jsoRaise} : TQvJDOCSelectOptions{});
}

// Returns a pointer into the tree, not a copy. Without a match the result is null, or an exception
// when jsoRaise is set.
TQvJSONBase* QvJSONSelectSingleNode(TQvJSONBase* ANode, std::string_view APath, TQvJDOCSelectOptions AOptions) {
  const TCompiledPath Path = CompilePath(APath, AOptions);
  TQvJSONNodeList Results;
  Run(ANode, Path, AOptions, Results);
  if (Results.empty() && AOptions.Contains(jsoRaise))
    throw EQvJSONException(std::string(_cQvJSONInvalidPathNoNodes), cErrNoNodes);
  return Results.empty() ? nullptr : Results.front();
}

TQvJSONBase* QvJSONSelectSingleNode(TQvJSONBase* ANode, std::string_view APath, bool ARaiseErrorIfNothingReturned) {
  return QvJSONSelectSingleNode(ANode, APath,
                                ARaiseErrorIfNothingReturned ? TQvJDOCSelectOptions{jsoRaise} : TQvJDOCSelectOptions{});
}

IRef<IQvJSONArray> QvJSONSelect(TQvJSONBase* ANode, std::string_view APath, TQvJDOCSelectOptions AOptions) {
  return IRef<IQvJSONArray>(QvJSONCreateNodeList(ANode, APath, AOptions));
}

IRef<IQvJSONArray> TQvJSONBase::Select(std::string_view APath, TQvJDOCSelectOptions AOptions) {
  return QvJSONSelect(this, APath, AOptions);
}

// ---------------------------------------------------------------------------
// Filter terms
// ---------------------------------------------------------------------------
bool TQvExpressionValueChild::Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& /*IsNull*/) {
  if (!FExpression || !FExpression->FChild)
    throw Exception("An invalid expression was detected!\r\nCheck the parenthesis.");
  // The nested Evaluate turns null into false on its own, so a null inside the parentheses does
  // not reach the outer chain's IsNull.
  return FExpression->FChild->Evaluate(ANodeList, AIndex);
}

bool TQvExpressionValueNot::Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& /*IsNull*/) {
  if (!FExpression || !FExpression->FChild)
    throw Exception("An invalid expression was detected!\r\nA \"not\" operator must have a child value.");
  // Null inside the operand arrives here as false and is negated to true. For a candidate without
  // "a", "!(@.a==1)" holds while "@.a!=1" does not.
  return !FExpression->FChild->Evaluate(ANodeList, AIndex);
}

struct TQvExpressionValueExists::TCache {
  TCompiledPath Path;
};

TQvExpressionValueExists::TQvExpressionValueExists(std::string APath, bool ACaseInsensitive)
    : FPath(std::move(APath)), FCaseInsensitive(ACaseInsensitive) {}

// Defined here, where TCache is complete, because destroying the cache needs the full type.
TQvExpressionValueExists::~TQvExpressionValueExists() = default;

bool TQvExpressionValueExists::Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& /*IsNull*/) {
  const TQvJDOCSelectOptions Options = FCaseInsensitive ? TQvJDOCSelectOptions{jsoCaseInsensitive} : TQvJDOCSelectOptions{};
  // The path is compiled for the first candidate and reused for the others. Text that starts with
  // neither "$" nor "@" compiles into an error that is raised when the term runs.
  if (!FCache) FCache = std::make_unique<TCache>(TCache{CompilePath(FPath, Options)});
  return SelectFirst(ANodeList[static_cast<std::size_t>(AIndex)], FCache->Path, Options) != nullptr;
}

struct TQvExpValueHasNodeWithValue::TCache {
  // An operand that is a literal leaves its path empty, which is how ResolveOperand tells it from
  // a path.
  std::optional<TCompiledPath> Path1, Path2;
};

TQvExpValueHasNodeWithValue::TQvExpValueHasNodeWithValue(std::string AValue1, std::string AValue2,
                                                         TQvExpValueHasNodeWithValueOp AOperator,
                                                         bool ACaseInsensitive)
    : FValue1(std::move(AValue1)), FValue2(std::move(AValue2)), FOperator(AOperator),
      FCaseInsensitive(ACaseInsensitive) {}

TQvExpValueHasNodeWithValue::~TQvExpValueHasNodeWithValue() = default;

namespace {

bool IsPathOperand(const std::string& S) noexcept { return !S.empty() && (S[0] == '$' || S[0] == '@'); }

// The text of an operand for the candidate; nullopt stands for null.
std::optional<std::string> ResolveOperand(const std::string& AText, const std::optional<TCompiledPath>& APath,
                                          TQvJSONBase* ACandidate) {
  // Null has two sources: an operand with no text, and a path that selects nothing.
  if (AText.empty()) return std::nullopt;
  if (!APath) return AText;
  // Paths in comparisons match names with case, whatever the selection's options.
  TQvJSONBase* N = SelectFirst(ACandidate, *APath, {});
  if (!N) return std::nullopt;
  // An object or array has no single value to compare.
  if (IsContainer(N)) N->NotSupported("GetValue");
  return QvVarToStr(N->GetAsVariant());
}

}  // namespace

// Resolves both operands to text and then picks the kind of comparison: text if either is quoted,
// then numbers, then booleans, and plain text last.
bool TQvExpValueHasNodeWithValue::Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) {
  if (!FCache) {
    FCache = std::make_unique<TCache>();
    if (IsPathOperand(FValue1)) FCache->Path1 = CompilePath(FValue1, {});
    if (IsPathOperand(FValue2)) FCache->Path2 = CompilePath(FValue2, {});
  }
  TQvJSONBase* Candidate = ANodeList[static_cast<std::size_t>(AIndex)];
  const std::optional<std::string> A = ResolveOperand(FValue1, FCache->Path1, Candidate);
  const std::optional<std::string> B = ResolveOperand(FValue2, FCache->Path2, Candidate);
  if (!A || !B) {
    IsNull = true;
    return false;
  }
  const auto Quoted = [](const std::string& S) { return !S.empty() && (S[0] == '\'' || S[0] == '"'); };
  // One quoted side is enough to force text. With n = 9, "@.n<10" holds as numbers, but "@.n<'10'"
  // does not, since the text "9" sorts after "10".
  if (Quoted(*A) || Quoted(*B))
    return OperatorHolds(FOperator,
                         CompareTexts(QvStripLiterals(*A), QvStripLiterals(*B), FOperator, FCaseInsensitive));
  const TOperand X = Classify(*A);
  const TOperand Y = Classify(*B);
  if (X.IsFloat && Y.IsFloat) return OperatorHolds(FOperator, CompareNumbers(X, Y));
  // False sorts before true.
  if (X.IsBool && Y.IsBool) return OperatorHolds(FOperator, X.B == Y.B ? 0 : (X.B ? 1 : -1));
  // A number against something that is not a number counts as null, so even "!=" fails: "@.a!=1"
  // is false when a is the text x.
  if (X.IsFloat || Y.IsFloat) {
    IsNull = true;
    return false;
  }
  return OperatorHolds(FOperator, CompareTexts(*A, *B, FOperator, FCaseInsensitive));
}

// ---------------------------------------------------------------------------
// Filter chains
// ---------------------------------------------------------------------------
TQvBoolExpression::~TQvBoolExpression() {
  // An element owns its term, child and siblings. The parent pointer and the term's FExpression
  // only point back and are not freed.
  delete FValue;
  delete FChild;
  // Sibling chains can be long: unlink them one by one instead of recursing.
  TQvBoolExpression* S = FSibling;
  while (S) {
    TQvBoolExpression* Next = S->FSibling;
    // Cleared before the delete, so that the sibling's own destructor finds no chain to follow.
    S->FSibling = nullptr;
    delete S;
    S = Next;
  }
}

TQvBoolExpression* TQvBoolExpression::AddFirstChild() {
  FOperation = opNA;
  delete FChild;
  FChild = new TQvBoolExpression();
  FChild->FParent = this;
  return FChild;
}

TQvBoolExpression* TQvBoolExpression::AddChild(TQvBoolExpressionOperator AOperator) {
  TQvBoolExpression* C = AddFirstChild();
  // Must come after AddFirstChild, which resets FOperation to opNA.
  FOperation = AOperator;
  return C;
}

TQvBoolExpression* TQvBoolExpression::AddSibling(TQvBoolExpressionOperator AOperator) {
  // Replaces whatever followed this element, so a chain is extended from its last element, as
  // ParseFilter does.
  delete FSibling;
  FSibling = new TQvBoolExpression();
  FSibling->FParent = FParent;
  // The operator between two terms is stored on the left one, where Evaluate looks before it runs
  // the sibling.
  FOperation = AOperator;
  return FSibling;
}

void TQvBoolExpression::SetValue(TQvExpressionValue* AValue) {
  // Setting the same term again must not delete it. Otherwise the element takes ownership of
  // AValue and frees the old term.
  if (AValue == FValue) return;
  delete FValue;
  FValue = AValue;
  // Through this link the group and negation terms find the child chain they evaluate.
  if (FValue) FValue->FExpression = this;
}

bool TQvBoolExpression::Evaluate(const TQvJSONNodeList& ANodeList, int AIndex) {
  bool IsNull = false;
  Assert(FValue != nullptr, "A filter expression holds an element without a term");
  bool Result = FValue->Value(ANodeList, AIndex, IsNull);
  // A strict left-to-right fold: "and" after false and "or" after true skip the next term.
  for (TQvBoolExpression* E = this; E->FSibling; E = E->FSibling) {
    // "&&" and "||" have equal rank. In "a || b && c" with a true, b is skipped, but c still runs
    // and decides the result, as in "(a || b) && c".
    const bool Runs = (E->FOperation == opAnd && Result) || (E->FOperation == opOr && !Result);
    if (!Runs) continue;
    Assert(E->FSibling->FValue != nullptr, "A filter expression holds an element without a term");
    Result = E->FSibling->FValue->Value(ANodeList, AIndex, IsNull);
  }
  // One flag serves the whole chain and is not cleared between terms, so a comparison with null
  // that has run makes the chain false whatever the later terms give.
  return IsNull ? false : Result;
}

}  // namespace qv
