// Function and collation registries, the function base and the functions on nodes,
// diagnostics, numbers and Booleans.
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include "Components/common/uQvLogger.h"
#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <limits>

namespace qv {

// The message goes to the EQvDomException base, so handlers for that type catch this one too,
// while the error code and the optional object stay separate fields that a handler can read
// without parsing the text.
EQvXPathException::EQvXPathException(std::string_view AErrorCode, std::string_view AErrorMsg,
                                     std::string_view AErrorObject)
    : EQvDomException(std::string(AErrorMsg)), FErrorCode(AErrorCode), FErrorObject(AErrorObject) {}

// ---------------------------------------------------------------------------
// Registries
// ---------------------------------------------------------------------------
// Singly linked lists with head and tail, appended in registration order; lookups walk
// from the head, so the first registration of a name wins. Plain zero-initialised
// pointers, so registering before this unit's own start-up works.
namespace {

// One registered function. Each entry owns its successor, so owning the first entry means owning
// the whole list.
struct TXPathFnReg {
  std::string FFunctionName;
  TQvXPathFunctionClass FFunctionClass = nullptr;
  std::unique_ptr<TXPathFnReg> FNext;  // frees the rest of the chain
};

// Same layout as TXPathFnReg, which lets the FreeChain template serve both lists through the
// shared member name FNext.
struct TXPathCollationReg {
  std::string FCollationNS;
  TQvXPathCollationClass FCollation = nullptr;
  std::unique_ptr<TXPathCollationReg> FNext;
};

// The head is a raw pointer that owns the first entry; the tail is only an alias of the last one
// and must never be deleted. Both are null for an empty list and both are set otherwise.
TXPathFnReg* GFnHead = nullptr;
TXPathFnReg* GFnTail = nullptr;
TXPathCollationReg* GCollationHead = nullptr;
TXPathCollationReg* GCollationTail = nullptr;

// Frees long chains without recursing once per entry.
template <class T>
void FreeChain(T*& AHead, T*& ATail) noexcept {
  // Taking the head into a unique_ptr starts the release. Each move first detaches the successor
  // and then deletes the old entry, whose FNext is null by then, so the destructors never nest
  // however long the list is.
  std::unique_ptr<T> Cur(AHead);
  while (Cur) Cur = std::move(Cur->FNext);
  // Both pointers must be cleared: a stale tail would make the next registration link its entry to
  // freed memory.
  AHead = nullptr;
  ATail = nullptr;
}

}  // namespace

// Appends an entry with its own copy of the name. Duplicates are not rejected, but a later entry
// with the same name is never reached by CreateFunctionTerm. The list is changed without a lock,
// so registration must not run at the same time as a lookup.
void RegisterXPathFunction(std::string_view AFunctionName, TQvXPathFunctionClass AFunctionClass) {
  auto* E = new TXPathFnReg;
  E->FFunctionName.assign(AFunctionName);
  E->FFunctionClass = AFunctionClass;
  // The old tail takes ownership of the new entry. This has to happen before GFnTail moves on, or
  // the link to the previous entry would be lost.
  if (GFnTail) GFnTail->FNext.reset(E);
  else GFnHead = E;
  GFnTail = E;
}

// Finds the entry by an exact, case-sensitive comparison and calls its stored class as a factory,
// passing on the equation and the parser. The caller owns the returned term.
std::unique_ptr<TQvXPathFunctionTerm> CreateFunctionTerm(std::string_view AName, TQvXPathEquation* AEquation,
                                                         TQvTextParser* AFilterParser) {
  for (TXPathFnReg* E = GFnHead; E; E = E->FNext.get())
    if (E->FFunctionName == AName) return E->FFunctionClass(AEquation, AFilterParser);
  // An unknown name is reported as a syntax error of the filter instead of as a null term.
  throw EQvDomSyntax(Format("The filter contains an unsupported function (%s)!", std::string(AName)));
}

// Works like RegisterXPathFunction, with the collation's URI as the key; here too the first entry
// for a key is the one that is found.
void RegisterXPathCollation(std::string_view ACollationNS, TQvXPathCollationClass ACollation) {
  auto* E = new TXPathCollationReg;
  E->FCollationNS.assign(ACollationNS);
  E->FCollation = ACollation;
  if (GCollationTail) GCollationTail->FNext.reset(E);
  else GCollationHead = E;
  GCollationTail = E;
}

// The URI must match character by character, with no normalisation of case or trailing slashes. An
// unregistered URI throws instead of returning null.
TQvXPathCollationClass FindXPathCollation(std::string_view ACollationNS) {
  for (TXPathCollationReg* E = GCollationHead; E; E = E->FNext.get())
    if (E->FCollationNS == ACollationNS) return E->FCollation;
  throw EQvDomSyntax(Format("The collation \"%s\" is not supported!", std::string(ACollationNS)));
}

// ---------------------------------------------------------------------------
// TQvXPathFunction
// ---------------------------------------------------------------------------
namespace {
// Skips the space character only; tabs and line breaks are left for the caller to see.
void SkipSpaces(TQvTextParser& P) noexcept { P.SkipWhile(tpsWhileEqual, ' '); }
}  // namespace

// Reads the parameter list with the parser already behind the opening bracket. For "1, 2)" it
// stores two terms and leaves the parser behind the closing bracket; for ")" it stores none. The
// number of parameters is not judged here; the Value methods do that when they run.
void TQvXPathFunction::ParseParams(TQvTextParser& AFilterParser) {
  // Parsing again replaces the earlier parameters instead of adding to them.
  FParams.clear();
  SkipSpaces(AFilterParser);
  while (!AFilterParser.Eof()) {
    if (AFilterParser.CurrA() == ')') {
      // The closing bracket is consumed here, so the surrounding expression continues with the
      // character after it.
      AFilterParser.Next();
      return;
    }
    // ReadTerm has to move the parser forward, since the loop ends only at a closing bracket or at
    // the end of the text. Nested calls are read completely inside it, so their brackets do not
    // end this list.
    FParams.push_back(FEquation->ReadTerm(AFilterParser));
    if (AFilterParser.CurrA() == ',') AFilterParser.Next();
    SkipSpaces(AFilterParser);
  }
}

// Evaluates the parameter for the given candidate on each call and caches nothing, so a caller
// that needs the value twice should keep it. Callers check ParamCount first, so that AParam is a
// valid position.
Variant TQvXPathFunction::ParamValue(Integer AParam, TQvDOMObjectList& ANodeList, Integer AIndex) {
  return GetParam(AParam)->Value(ANodeList, AIndex);
}

// Gives the node under evaluation, or null when the index is negative, when it is at or past the
// end, or when the object in the list is not a DOM node.
TQvDOMNode* TQvXPathFunction::Candidate(const TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= ANodeList.size()) return nullptr;
  return dynamic_cast<TQvDOMNode*>(ANodeList[static_cast<std::size_t>(AIndex)]);
}

namespace {
// Evaluates a path that must match exactly one node. No match raises XPDY0002 and several matches
// raise XPTY0004, with ASignature naming the function in the message.
TQvDOMNode* SingleNode(TQvXPathValueTerm& ATerm, TQvDOMObjectList& ANodeList, Integer AIndex,
                       std::string_view ASignature) {
  auto Nodes = ATerm.Nodes(ANodeList, AIndex);
  if (Nodes->Count() == 0)
    throw EQvXPathException("XPDY0002", Format("The node parameter of function \"%s\" may not be nil!",
                                               std::string(ASignature)));
  if (Nodes->Count() > 1)
    throw EQvXPathException("XPTY0004", Format("The node parameter of function \"%s\" must be a single node!",
                                               std::string(ASignature)));
  // The node is handed out as a plain pointer and must stay valid after the local Nodes goes out
  // of scope.
  return Nodes->GetItem(0);
}
}  // namespace

// Without parameters the function applies to the candidate node, otherwise to the single node its
// first parameter selects. Callers use the result without a null check, which is why a missing
// node throws here. Further parameters are ignored, so callers limit the count beforehand.
TQvDOMNode* TQvXPathFunction::NodeParam(TQvDOMObjectList& ANodeList, Integer AIndex, std::string_view ASignature,
                                        std::string_view ANotNodeMessage) {
  if (FParams.empty()) {
    TQvDOMNode* N = Candidate(ANodeList, AIndex);
    if (!N)
      throw EQvXPathException("XPDY0002", Format("The node parameter of function \"%s\" may not be nil!",
                                                 std::string(ASignature)));
    return N;
  }
  // The kind of the parsed term decides, before anything is evaluated: a constant such as 5 is
  // refused with XPTY0004 and the caller's own message.
  auto* Path = dynamic_cast<TQvXPathValueTerm*>(FParams[0].get());
  if (!Path) throw EQvXPathException("XPTY0004", ANotNodeMessage);
  return SingleNode(*Path, ANodeList, AIndex, ASignature);
}

// Gives the text of a node or the value of any other term. Unlike NodeParam it accepts parameters
// that are not paths, and it answers Null instead of throwing when there is neither a parameter
// nor a candidate node.
Variant TQvXPathFunction::ArgValue(TQvDOMObjectList& ANodeList, Integer AIndex, std::string_view ASignature) {
  if (FParams.empty()) {
    TQvDOMNode* N = Candidate(ANodeList, AIndex);
    return N ? Variant(N->GetNodeValue()) : Null();
  }
  // A path stands for the value of one node, so a path that matches two nodes raises XPTY0004
  // instead of joining their values.
  if (auto* Path = dynamic_cast<TQvXPathValueTerm*>(FParams[0].get()))
    return SingleNode(*Path, ANodeList, AIndex, ASignature)->GetNodeValue();
  return FParams[0]->Value(ANodeList, AIndex);
}

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------
namespace {
// Accepts zero or one parameter. It is called from the Value methods, so a surplus parameter shows
// up when the filter is evaluated, not when it is parsed.
void CheckAtMostOne(const TQvXPathFunction& F, std::string_view AMessage) {
  if (F.ParamCount() > 1) throw EQvDomSyntax(std::string(AMessage));
}

// The owner document's URI (the document's own for a document node); empty for a node
// that belongs to no document.
std::string DocumentURI(const TQvDOMNode* ANode) {
  // The node type is tested first because the static_cast is valid only for a document node.
  const TQvDOMDocument* D = ANode->GetNodeType() == ntDocument ? static_cast<const TQvDOMDocument*>(ANode)
                                                                : ANode->GetDOMDocument();
  return D ? D->GetDocumentURI() : std::string();
}
}  // namespace

// Answers whether the candidate has a text node as a direct child, not the text itself. For
// <a><b>x</b></a> the result is true for b and false for a, because deeper levels are not
// searched.
Variant TQvXPathFnText::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDOMNode* N = Candidate(ANodeList, AIndex);
  if (!N) return false;
  for (TQvDOMNode* C = N->FirstChild(); C; C = C->NextSibling())
    if (C->GetNodeType() == ntText) return true;
  return false;
}

Variant TQvXPathFnNodeName::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:node-name(node)\" function may only have 1 parameter!");
  TQvDOMNode* N = NodeParam(ANodeList, AIndex, "fn:node-name(node)",
                            "The node parameter of function \"fn:node-name(node)\" must be a node!");
  // A namespace declaration answers with the prefix it declares, whatever the match option says,
  // so this test has to come before the one on the option.
  if (auto* A = dynamic_cast<TQvDOMAttribute*>(N); A && A->IsNamespace()) return A->NamespacePrefix();
  // The name follows the equation's match option: the qualified name for soQualifiedName, the
  // local name for every other option.
  if (FEquation->GetMatchOption() == soQualifiedName) return N->GetQualifiedName();
  return N->GetLocalName();
}

// Has three results: Null for a node that is not an element, false for an element without a nil
// attribute, and otherwise whether that attribute's value equals "true".
Variant TQvXPathFnNilled::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  static constexpr std::string_view cXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
  CheckAtMostOne(*this, "The \"fn:nilled(node)\" function may only have 1 parameter!");
  TQvDOMNode* N = NodeParam(ANodeList, AIndex, "fn:nilled(node)",
                            "The node parameter of function \"fn:nilled(node)\" must be a node!");
  auto* E = dynamic_cast<TQvDOMElement*>(N);
  if (!E) return Null();
  TQvXPathCollationClass Coll = FEquation->GetCollation();
  TQvDOMAttribute* Nil = nullptr;
  // When matching by local name, the namespace is left out of the test, so an attribute called nil
  // counts under any prefix. The loop does not stop at a hit.
  if (FEquation->GetMatchOption() == soLocalName) {
    for (TQvDOMAttribute* A = E->FirstAttribute(); A; A = A->NextAttribute())
      if (Coll->SameText(A->LocalNameView(), "nil")) Nil = A;  // the last one wins, as in lookups
  } else {
    // With the other match options only the nil attribute of the XML Schema instance namespace
    // counts.
    Nil = E->FindAttribute(cXSINamespace, "nil");
  }
  if (!Nil) return false;
  // The equation's collation makes the comparison, so it also decides whether a different letter
  // case is accepted.
  return Coll->SameText(Nil->GetNodeValue(), "true");
}

// The count is checked before the argument is evaluated. With no parameter the candidate's node
// value is used, and with no candidate either, the Null from ArgValue goes through QvVarToStr.
Variant TQvXPathFnString::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:string(arg)\" function may contain 0 or 1 parameter, but not more!");
  return QvVarToStr(ArgValue(ANodeList, AIndex, "fn:string(arg)"));
}

// Looks at the first character of the argument without consuming it, before the base class parses
// the list. The opening bracket of the call is already gone, so string((1, 2)) is refused as a
// sequence and string([1]) as an array.
void TQvXPathFnString::ParseParams(TQvTextParser& AFilterParser) {
  SkipSpaces(AFilterParser);
  if (AFilterParser.CurrA() == '(')
    throw EQvXPathException("XPTY0004",
                            "The arg parameter of function \"fn:string(arg)\" may not be a sequence!");
  if (AFilterParser.CurrA() == '[')
    throw EQvXPathException("FOTY0014",
                            "The arg parameter of function \"fn:string(arg)\" may not be a map or array!");
  TQvXPathFunction::ParseParams(AFilterParser);
}

// Takes the same path as fn:string and so also returns a string, but it keeps the inherited
// ParseParams and does not refuse a leading bracket.
Variant TQvXPathFnData::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:data(arg)\" function may contain 0 or 1 parameter, but not more!");
  return QvVarToStr(ArgValue(ANodeList, AIndex, "fn:data(arg)"));
}

Variant TQvXPathFnBaseUri::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:base-uri(arg)\" function may contain 0 or 1 parameter, but not more!");
  TQvDOMNode* N = NodeParam(ANodeList, AIndex, "fn:base-uri(arg)",
                            "The arg parameter of function \"fn:base-uri(arg)\" must be a node!");
  std::string URI = N->GetNamespaceURI();
  if (URI.empty()) URI = DocumentURI(N);
  return URI;
}

// Works for any kind of node, not just documents, because DocumentURI goes from the node to its
// owner. A node outside a document gives an empty string, not an error.
Variant TQvXPathFnDocumentUri::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:document-uri(arg)\" function may contain 0 or 1 parameter, but not more!");
  TQvDOMNode* N = NodeParam(ANodeList, AIndex, "fn:document-uri(arg)",
                            "The arg parameter of function \"fn:document-uri(arg)\" must be a node!");
  return DocumentURI(N);
}

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------
Variant TQvXPathFnError::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  // This function never returns a value: each path ends in a throw, which stops the evaluation of
  // the filter.
  if (ParamCount() > 3) throw EQvDomSyntax("The \"fn:error()\" function has a maximum of 3 parameters!");
  // A call without parameters gets a fixed code and message.
  if (ParamCount() == 0) throw EQvXPathException("FOER0000", "An exception was raised");
  // The parameters are, in order, the error code, the message and the error object; missing ones
  // become empty strings. They are evaluated before the throw, so an exception raised by one of
  // them is the one the caller sees.
  std::string Code = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  std::string Msg = ParamCount() > 1 ? QvVarToStr(ParamValue(1, ANodeList, AIndex)) : std::string();
  std::string Obj = ParamCount() > 2 ? QvVarToStr(ParamValue(2, ANodeList, AIndex)) : std::string();
  throw EQvXPathException(Code, Msg, Obj);
}

// Writes to the "XPath" logger. Parameter 0 is the value and parameter 1 the label, and the label
// is evaluated first.
Variant TQvXPathFnTrace::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() != 2) throw EQvDomSyntax("The \"fn:trace(value, label)\" function must contain 2 parameters!");
  std::string Label = QvVarToStr(ParamValue(1, ANodeList, AIndex));
  std::string Text = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  IRef<IQvLogger> Log = GetLogger("XPath");
  // An empty value is left out of the entry: trace('5', 'n') logs "n; value=5", while trace('',
  // 'n') logs just "n".
  if (Text.empty()) Log->Info(Label);
  else Log->Info(Label + "; value=" + Text);
  return Unassigned();
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
namespace {
// Demands exactly one parameter. AName is the function name without its prefix and is used only to
// build the message.
void CheckOne(const TQvXPathFunction& F, const char* AName) {
  if (F.ParamCount() != 1)
    throw EQvDomSyntax(Format("The \"fn:%s(num)\" function must contain 1 parameter!", AName));
}

// A whole number as the narrowest of 32-bit integer, 64-bit integer and double that
// holds it (the 32-bit result of ceiling and floor must not wrap).
Variant WholeNumber(double AValue, bool AAllow32) {
  // Both 32-bit limits are exact as doubles, so the test can include them: 2147483647.0 becomes a
  // 32-bit integer and 2147483648.0 moves on to the 64-bit test.
  if (AAllow32 && AValue >= -2147483648.0 && AValue <= 2147483647.0) return static_cast<Integer>(AValue);
  // The upper limit is excluded because 9223372036854775808.0 is one more than the largest 64-bit
  // integer, and that integer itself has no exact double. Casting a value outside this range would
  // be undefined. NaN fails both comparisons and so is never cast.
  if (AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0) return static_cast<Int64>(AValue);
  return AValue;  // out of range, infinite or NaN
}

// Integers keep their value; 64-bit ones that fit in 32 bits are not narrowed so the
// caller's kind choice stays visible only where the result is computed.
Variant IntegerValue(const Variant& V, bool AAllow32) {
  // Unsigned 64-bit values are handled first because their upper half does not fit the signed read
  // below; that half is answered as a double.
  if (VarType(V) == varUInt64) {
    UInt64 U = V.AsUInt64();
    if (U > static_cast<UInt64>(std::numeric_limits<Int64>::max())) return static_cast<double>(U);
    return WholeNumber(static_cast<double>(U), AAllow32) ;
  }
  Int64 I = V.AsInt64();
  // With AAllow32 a value in range does become a 32-bit integer: a 64-bit 5 gives a 32-bit 5 for
  // ceiling and floor, but stays 64-bit for rkNearest.
  if (AAllow32 && I >= std::numeric_limits<Integer>::min() && I <= std::numeric_limits<Integer>::max())
    return static_cast<Integer>(I);
  return I;
}

// The kind selects the rounding direction and, in RoundValue, also whether a 32-bit result is
// allowed.
enum TRoundKind { rkCeiling, rkFloor, rkNearest };

// Shared by the four rounding functions and driven by the type of the value. Strings are not
// converted to numbers: they reach the default branch and give Null.
Variant RoundValue(const Variant& V, TRoundKind AKind) {
  const bool Allow32 = AKind != rkNearest;  // round answers 64-bit integers
  switch (TQvTypes::VarMainTypeKind(V)) {
    case mtkInteger:
      // Integers are already whole, so only their result type is settled here.
      return IntegerValue(V, Allow32);
    case mtkFloat:
    case mtkDateTime: {
      // For 2.5 the results are 3 with rkCeiling, 2 with rkFloor and 2 with rkNearest; for 3.5,
      // rkNearest gives 4. A date is rounded through its double value and comes back as a plain
      // number, no longer as a date.
      double D = V.AsDouble();
      // nearbyint rounds ties to the even neighbour in the default rounding mode
      D = AKind == rkCeiling ? std::ceil(D) : AKind == rkFloor ? std::floor(D) : std::nearbyint(D);
      return WholeNumber(D, Allow32);
    }
    case mtkBoolean:
      // A Boolean counts as 1 or 0, whatever the rounding kind.
      return static_cast<Byte>(V.AsBoolean() ? 1 : 0);
    default:
      return Null();
  }
}
}  // namespace

Variant TQvXPathFnAbs::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckOne(*this, "abs");
  Variant V = ParamValue(0, ANodeList, AIndex);
  switch (TQvTypes::VarMainTypeKind(V)) {
    case mtkInteger: {
      // An unsigned value is its own absolute value, and returning it here avoids the signed read
      // below, which cannot hold its upper half.
      if (VarType(V) == varUInt64) return V;
      Int64 I = V.AsInt64();
      // Negating the smallest 64-bit integer would overflow, so it is converted to double before
      // the sign changes.
      if (I == std::numeric_limits<Int64>::min()) return -static_cast<double>(I);  // no 64-bit form
      // The result is 64-bit even for small inputs, so a 32-bit -5 gives a 64-bit 5.
      return static_cast<Int64>(I < 0 ? -I : I);
    }
    case mtkFloat:
      return std::fabs(V.AsDouble());
    case mtkBoolean:
      return static_cast<Byte>(V.AsBoolean() ? 1 : 0);
    case mtkDateTime:
      // A date gives the absolute value of its double form, as a number and not as a date.
      return std::fabs(V.AsDouble());
    default:
      // Other types, strings included, give Null instead of an error.
      return Null();
  }
}

Variant TQvXPathFnCeiling::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckOne(*this, "ceiling");
  return RoundValue(ParamValue(0, ANodeList, AIndex), rkCeiling);
}

Variant TQvXPathFnFloor::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckOne(*this, "floor");
  return RoundValue(ParamValue(0, ANodeList, AIndex), rkFloor);
}

Variant TQvXPathFnRound::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckOne(*this, "round");
  return RoundValue(ParamValue(0, ANodeList, AIndex), rkNearest);
}

// Ties go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, each as a 64-bit
// integer.
Variant TQvXPathFnRoundHalfToEven::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckOne(*this, "half-to-even");
  return RoundValue(ParamValue(0, ANodeList, AIndex), rkNearest);
}

Variant TQvXPathFnNumber::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckAtMostOne(*this, "The \"fn:number(arg)\" function may contain 0 or 1 parameter, but not more!");
  Variant V = ArgValue(ANodeList, AIndex, "fn:number(arg)");
  // An empty value is returned unchanged and not turned into a number, so the caller can still
  // tell that there was nothing to convert.
  if (QvVarIsEmpty(V)) return V;
  return QvVarToDouble(V, 0, true);
}

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------
namespace {
// Decides from the parsed parameter alone: nothing is evaluated against the node list, which is
// why fn:boolean and fn:not leave their arguments unnamed. Only list terms and constants are
// handled; any other term ends in FORG0006.
bool EffectiveBoolean(TQvXPathFunction& F) {
  if (F.ParamCount() != 1) throw EQvDomSyntax("The \"fn:boolean(arg)\" function must have 1 parameter!");
  TQvXPathBaseTerm* P = F.GetParam(0);
  // For a list, the kind of its first term settles the result. The count is tested first so that
  // an empty list gives false and GetTerm(0) is not called on it.
  if (auto* L = dynamic_cast<TQvXPathListTerm*>(P))
    return L->Count() > 0 && dynamic_cast<TQvXPathValueTerm*>(L->GetTerm(0)) != nullptr;
  if (auto* C = dynamic_cast<TQvXPathConstantTerm*>(P)) {
    const Variant& V = C->GetValue();
    switch (TQvTypes::VarMainTypeKind(V)) {
      case mtkInteger:
      case mtkFloat:
        return V.AsDouble() != 0;
      case mtkString:
        // Only the length matters for a string: '' is false, while 'false' and '0' are both true.
        return !V.AsString().empty();
      case mtkBoolean:
        return V.AsBoolean();
      default:
        // Constants of other types leave the switch and share the throw below with unsupported
        // terms.
        break;
    }
  }
  throw EQvXPathException("FORG0006", "An invalid parameter was passed to fn:boolean(arg)");
}
}  // namespace

// fn:true and fn:false look at neither the nodes nor their parameters, so surplus parameters raise
// no error.
Variant TQvXPathFnTrue::Value(TQvDOMObjectList&, Integer) { return true; }
Variant TQvXPathFnFalse::Value(TQvDOMObjectList&, Integer) { return false; }
Variant TQvXPathFnBoolean::Value(TQvDOMObjectList&, Integer) { return EffectiveBoolean(*this); }
// Negates the same decision, so fn:not throws in exactly the cases where fn:boolean does.
Variant TQvXPathFnNot::Value(TQvDOMObjectList&, Integer) { return !EffectiveBoolean(*this); }

// ---------------------------------------------------------------------------
// Start-up and shut-down
// ---------------------------------------------------------------------------
namespace {
// Fills both registries. Names are stored without the "fn:" prefix, and since lookups compare
// exactly, the name passed to CreateFunctionTerm must not carry it either. A name registered
// before this runs takes precedence over the built-in one.
void RegisterBuiltins() {
  // Collations are keyed by URI and stored as class references, while functions are stored as the
  // factories that QvXPathFunctionClass supplies for each class.
  RegisterXPathCollation(cQvXPathCollationASCIICIURI, TQvXPathCollationASCIICI::ClassType());
  RegisterXPathCollation(cQvXPathCollationCodepointURI, TQvXPathCollationCodepoint::ClassType());
  RegisterXPathFunction("text", QvXPathFunctionClass<TQvXPathFnText>());
  RegisterXPathFunction("node-name", QvXPathFunctionClass<TQvXPathFnNodeName>());
  RegisterXPathFunction("nilled", QvXPathFunctionClass<TQvXPathFnNilled>());
  RegisterXPathFunction("string", QvXPathFunctionClass<TQvXPathFnString>());
  RegisterXPathFunction("data", QvXPathFunctionClass<TQvXPathFnData>());
  RegisterXPathFunction("base-uri", QvXPathFunctionClass<TQvXPathFnBaseUri>());
  RegisterXPathFunction("document-uri", QvXPathFunctionClass<TQvXPathFnDocumentUri>());
  RegisterXPathFunction("error", QvXPathFunctionClass<TQvXPathFnError>());
  RegisterXPathFunction("trace", QvXPathFunctionClass<TQvXPathFnTrace>());
  RegisterXPathFunction("abs", QvXPathFunctionClass<TQvXPathFnAbs>());
  RegisterXPathFunction("ceiling", QvXPathFunctionClass<TQvXPathFnCeiling>());
  RegisterXPathFunction("floor", QvXPathFunctionClass<TQvXPathFnFloor>());
  RegisterXPathFunction("round", QvXPathFunctionClass<TQvXPathFnRound>());
  RegisterXPathFunction("half-to-even", QvXPathFunctionClass<TQvXPathFnRoundHalfToEven>());
  RegisterXPathFunction("number", QvXPathFunctionClass<TQvXPathFnNumber>());
  RegisterXPathFunction("codepoints-to-string", QvXPathFunctionClass<TQvXPathFnCodepointsToString>());
  RegisterXPathFunction("string-to-codepoints", QvXPathFunctionClass<TQvXPathFnStringToCodepoints>());
  RegisterXPathFunction("compare", QvXPathFunctionClass<TQvXPathFnCompare>());
  RegisterXPathFunction("codepoint-equal", QvXPathFunctionClass<TQvXPathFnCodepointEqual>());
  RegisterXPathFunction("concat", QvXPathFunctionClass<TQvXPathFnConcat>());
  RegisterXPathFunction("string-join", QvXPathFunctionClass<TQvXPathFnStringJoin>());
  RegisterXPathFunction("substring", QvXPathFunctionClass<TQvXPathFnSubstring>());
  RegisterXPathFunction("string-length", QvXPathFunctionClass<TQvXPathFnStringLength>());
  RegisterXPathFunction("normalize-space", QvXPathFunctionClass<TQvXPathFnNormalizeSpace>());
  RegisterXPathFunction("normalize-unicode", QvXPathFunctionClass<TQvXPathFnNormalizeUnicode>());
  RegisterXPathFunction("simplify", QvXPathFunctionClass<TQvXPathFnSimplify>());
  RegisterXPathFunction("upper-case", QvXPathFunctionClass<TQvXPathFnUpperCase>());
  RegisterXPathFunction("lower-case", QvXPathFunctionClass<TQvXPathFnLowerCase>());
  RegisterXPathFunction("translate", QvXPathFunctionClass<TQvXPathFnTranslate>());
  RegisterXPathFunction("contains", QvXPathFunctionClass<TQvXPathFnContains>());
  RegisterXPathFunction("starts-with", QvXPathFunctionClass<TQvXPathFnStartsWith>());
  RegisterXPathFunction("ends-with", QvXPathFunctionClass<TQvXPathFnEndsWith>());
  RegisterXPathFunction("substring-before", QvXPathFunctionClass<TQvXPathFnSubstringBefore>());
  RegisterXPathFunction("substring-after", QvXPathFunctionClass<TQvXPathFnSubstringAfter>());
  RegisterXPathFunction("matches", QvXPathFunctionClass<TQvXPathFnMatches>());
  RegisterXPathFunction("replace", QvXPathFunctionClass<TQvXPathFnReplace>());
  RegisterXPathFunction("tokenize", QvXPathFunctionClass<TQvXPathFnTokenize>());
  RegisterXPathFunction("true", QvXPathFunctionClass<TQvXPathFnTrue>());
  RegisterXPathFunction("false", QvXPathFunctionClass<TQvXPathFnFalse>());
  RegisterXPathFunction("boolean", QvXPathFunctionClass<TQvXPathFnBoolean>());
  RegisterXPathFunction("not", QvXPathFunctionClass<TQvXPathFnNot>());
  RegisterXPathFunction("years-from-duration", QvXPathFunctionClass<TQvXPathFnYearsFromDuration>());
  RegisterXPathFunction("months-from-duration", QvXPathFunctionClass<TQvXPathFnMonthsFromDuration>());
  RegisterXPathFunction("days-from-duration", QvXPathFunctionClass<TQvXPathFnDaysFromDuration>());
  RegisterXPathFunction("hours-from-duration", QvXPathFunctionClass<TQvXPathFnHoursFromDuration>());
  RegisterXPathFunction("minutes-from-duration", QvXPathFunctionClass<TQvXPathFnMinutesFromDuration>());
  RegisterXPathFunction("seconds-from-duration", QvXPathFunctionClass<TQvXPathFnSecondsFromDuration>());
  // The capital T is part of the key: "datetime" would not be found.
  RegisterXPathFunction("dateTime", QvXPathFunctionClass<TQvXPathFnDateTime>());
  RegisterXPathFunction("year-from-dateTime", QvXPathFunctionClass<TQvXPathFnYearFromDateTime>());
  RegisterXPathFunction("month-from-dateTime", QvXPathFunctionClass<TQvXPathFnMonthFromDateTime>());
  RegisterXPathFunction("day-from-dateTime", QvXPathFunctionClass<TQvXPathFnDayFromDateTime>());
  RegisterXPathFunction("hours-from-dateTime", QvXPathFunctionClass<TQvXPathFnHoursFromDateTime>());
  RegisterXPathFunction("minutes-from-dateTime", QvXPathFunctionClass<TQvXPathFnMinutesFromDateTime>());
  RegisterXPathFunction("seconds-from-dateTime", QvXPathFunctionClass<TQvXPathFnSecondsFromDateTime>());
  RegisterXPathFunction("timezone-from-dateTime", QvXPathFunctionClass<TQvXPathFnTimeZoneFromDateTime>());
  RegisterXPathFunction("year-from-date", QvXPathFunctionClass<TQvXPathFnYearFromDate>());
  RegisterXPathFunction("month-from-date", QvXPathFunctionClass<TQvXPathFnMonthFromDate>());
  RegisterXPathFunction("day-from-date", QvXPathFunctionClass<TQvXPathFnDayFromDate>());
  RegisterXPathFunction("timezone-from-date", QvXPathFunctionClass<TQvXPathFnTimeZoneFromDate>());
  RegisterXPathFunction("hours-from-time", QvXPathFunctionClass<TQvXPathFnHoursFromTime>());
  RegisterXPathFunction("minutes-from-time", QvXPathFunctionClass<TQvXPathFnMinutesFromTime>());
  RegisterXPathFunction("seconds-from-time", QvXPathFunctionClass<TQvXPathFnSecondsFromTime>());
  RegisterXPathFunction("timezone-from-time", QvXPathFunctionClass<TQvXPathFnTimeZoneFromTime>());
  RegisterXPathFunction("adjust-dateTime-to-timezone", QvXPathFunctionClass<TQvXPathFnAdjustDateTimeToTimeZone>());
  RegisterXPathFunction("adjust-date-to-timezone", QvXPathFunctionClass<TQvXPathFnAdjustDateToTimeZone>());
  RegisterXPathFunction("adjust-time-to-timezone", QvXPathFunctionClass<TQvXPathFnAdjustTimeToTimeZone>());
}

}  // namespace

// Must run before a filter uses a built-in function or collation. A second run without the
// clean-up in between would only append duplicates that lookups never reach.
void detail::QvXPathFunctionsUnitInit() { RegisterBuiltins(); }

// Frees every entry, including those registered from elsewhere. Afterwards both lists are empty,
// so each lookup throws until something is registered again, and running the initialisation once
// more starts from a clean state.
void detail::QvXPathFunctionsUnitFinal() {
  FreeChain(GFnHead, GFnTail);
  FreeChain(GCollationHead, GCollationTail);
}

}  // namespace qv
