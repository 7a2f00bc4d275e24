// The XPath function library of the path language: predicate terms and the equation
// that owns them, the function and collation registries, the function base class and
// the 66 built-in functions (nodes, diagnostics, numbers, Booleans, strings, durations,
// dates and times).
//
// Registries are filled at library start-up and only read afterwards; lookups may run
// on several threads once registration is done. Terms belong to one predicate and one
// thread.
#pragma once

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/xpath/uQvXPath.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvTextParser;

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------
/// An error of the function library with its W3C error code ("XPTY0004", "FORG0006",
/// ...) and an optional error object text.
class EQvXPathException : public EQvDomException {
public:
  /// The message is AErrorMsg.
  EQvXPathException(std::string_view AErrorCode, std::string_view AErrorMsg, std::string_view AErrorObject = {});
  [[nodiscard]] const std::string& ErrorCode() const noexcept { return FErrorCode; }
  [[nodiscard]] const std::string& ErrorObject() const noexcept { return FErrorObject; }

private:
  std::string FErrorCode;
  std::string FErrorObject;
};

// ---------------------------------------------------------------------------
// Terms and equations of a predicate
// ---------------------------------------------------------------------------
enum TQvXPathBoolOperator : std::uint8_t { opNA = 0, opAnd = 1, opOr = 2 };
enum TQvXPathValueComparisonOperator : std::uint8_t {
  opUnequal = 0, opEqual = 1, opSmaller = 2, opSmallerEqual = 3, opGreater = 4, opGreaterEqual = 5
};

class TQvXPathEquation;
class TQvXPathFunctionTerm;

/// An operand of a predicate. Its value is computed for one candidate: ANodeList is the
/// step's candidate list, AIndex the zero-based index of the candidate being tested.
class TQvXPathBaseTerm {
public:
  explicit TQvXPathBaseTerm(TQvXPathEquation* AEquation) noexcept : FEquation(AEquation) {}
  TQvXPathBaseTerm(const TQvXPathBaseTerm&) = delete;
  TQvXPathBaseTerm& operator=(const TQvXPathBaseTerm&) = delete;
  virtual ~TQvXPathBaseTerm() = default;

  /// The value for candidate AIndex: Empty, Null, a Boolean, a number, a string or a
  /// Variant array.
  [[nodiscard]] virtual Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) = 0;
  /// Value converted to string (QvVarToStr): a view of the term's own text or of AStore.
  [[nodiscard]] virtual std::string_view Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore);
  /// The equation that created the term (not owned).
  [[nodiscard]] TQvXPathEquation* GetEquation() const noexcept { return FEquation; }

protected:
  friend class TQvXPathEquation;
  /// The value as an operand of the equation: 1 true, 0 false, -1 empty (Null or
  /// unassigned, which makes the chain invalid). Value converted; terms whose answer
  /// needs no Variant give it directly.
  [[nodiscard]] virtual int Truth(TQvDOMObjectList& ANodeList, Integer AIndex);

  TQvXPathEquation* FEquation;
};
using TQvXPathTermPtr = std::unique_ptr<TQvXPathBaseTerm>;

/// A string or number constant.
class TQvXPathConstantTerm : public TQvXPathBaseTerm {
public:
  /// Reads a constant at the cursor: a double quote starts a string that runs to the
  /// next double quote; a digit or "." starts a number (64-bit integer, else double).
  /// Raises EQvDomSyntax "Either a number or a string was expected!" for a number that
  /// does not read and "Either a number of a string was expected!" for any other start.
  TQvXPathConstantTerm(TQvXPathEquation* AEquation, TQvTextParser& AFilterParser);
  /// A constant of the given value.
  TQvXPathConstantTerm(TQvXPathEquation* AEquation, Variant AValue) noexcept
      : TQvXPathBaseTerm(AEquation), FValue(std::move(AValue)) {}
  [[nodiscard]] static std::unique_ptr<TQvXPathConstantTerm> CreateEx(TQvXPathEquation* AEquation, Variant AValue) {
    return std::make_unique<TQvXPathConstantTerm>(AEquation, std::move(AValue));
  }
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
  [[nodiscard]] std::string_view Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore) override;
  [[nodiscard]] const Variant& GetValue() const noexcept { return FValue; }

private:
  Variant FValue;
};

/// A remembered name test: the node name record (by its qualified name's address), the
/// selection it holds for, the result.
struct TQvXPathNameMemo {
  const void* Key = nullptr;
  std::uint64_t Gen = 0;
  bool Match = false;
};

/// A relative path evaluated from the candidate.
class TQvXPathValueTerm : public TQvXPathBaseTerm {
public:
  TQvXPathValueTerm(TQvXPathEquation* AEquation, std::string APath);
  /// Null for no node, the node's value for one, a Variant array (from 0) of the values
  /// for several. A node's value is its decoded value; Null for a namespace declaration.
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
  [[nodiscard]] std::string_view Text(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore) override;
  /// The nodes the path selects from candidate AIndex with the equation's select
  /// options. The caller owns the list (never the nodes).
  [[nodiscard]] std::unique_ptr<TQvDOMNodeList> Nodes(TQvDOMObjectList& ANodeList, Integer AIndex);
  /// Whether the path selects a node from candidate AIndex.
  [[nodiscard]] bool HasNodes(TQvDOMObjectList& ANodeList, Integer AIndex);
  [[nodiscard]] const std::string& GetPath() const noexcept { return FPath; }
  enum TNodeText : std::uint8_t { ntxNone, ntxText, ntxOther };
  /// The value as text where no Variant is needed: ntxNone when the path selects no node
  /// (Value is Null), ntxText when it selects one node with a text value (AText views
  /// that value, held by the node or by AStore), ntxOther otherwise (ask Value).
  [[nodiscard]] TNodeText NodeText(TQvDOMObjectList& ANodeList, Integer AIndex, std::string& AStore,
                                   std::string_view& AText);

private:
  void Select(TQvDOMObjectList& ANodeList, Integer AIndex, std::vector<TQvDOMNode*>& ANodes, bool AStopAtFirst = false);
  // "@name" from candidate AIndex: calls AOnMatch(attribute) for each match until it
  // returns false.
  template <class F>
  void ForSimpleAttributes(TQvDOMObjectList& ANodeList, Integer AIndex, F&& AOnMatch);
  std::string FPath;
  bool FSimpleAttribute = false;  // "@name": answered without the walker
  bool FNameAscii = false;        // the name after "@" is printable ASCII
  // First bytes of attribute names that may match (the others cannot), for the kind of
  // name test FFirstKind (none yet: 0xFF).
  std::uint8_t FFirstKind = 0xFF;
  std::array<std::uint8_t, 256> FFirstPass{};
  std::vector<TQvDOMNode*> FFound;  // kept between calls: no allocation per candidate
  // "@name" tests remembered by the attributes' shared name record, for one selection.
  static constexpr unsigned cMemoBits = 10;
  using TMemo = std::array<TQvXPathNameMemo, std::size_t(1) << cMemoBits>;
  std::unique_ptr<TMemo> FMemo;  // made on first use
};

/// A list of terms: its value is the members' values as strings joined by ", ".
class TQvXPathListTerm : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
  [[nodiscard]] Integer Count() const noexcept { return static_cast<Integer>(FList.size()); }
  /// The member at a zero-based index (owned by the list).
  [[nodiscard]] TQvXPathBaseTerm* GetTerm(Integer AIndex) const { return FList.at(static_cast<std::size_t>(AIndex)).get(); }
  void Add(TQvXPathTermPtr ATerm) { FList.push_back(std::move(ATerm)); }
  /// Reads members with the equation's ReadTerm after the opening character up to
  /// AClose (consumed) or the end of the text; a "," right after a member is consumed.
  void ReadMembers(TQvTextParser& AFilterParser, char AClose);

private:
  std::vector<TQvXPathTermPtr> FList;
};
/// "(" ... ")" in a predicate.
class TQvXPathSequenceTerm : public TQvXPathListTerm {
public:
  using TQvXPathListTerm::TQvXPathListTerm;
};
/// "[" ... "]" in a predicate.
class TQvXPathArrayTerm : public TQvXPathListTerm {
public:
  using TQvXPathListTerm::TQvXPathListTerm;
};

/// A call in a predicate.
class TQvXPathFunctionTerm : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  /// Reads the parameter list after the "(" (which the caller consumed).
  virtual void ParseParams(TQvTextParser& AFilterParser) = 0;
};

/// One Boolean expression of a predicate: an operand (term), how it joins its next
/// sibling, and child chains for parenthesised groups and negations. Owns its term,
/// its children and its sibling chain.
class TQvXPathEquation {
public:
  TQvXPathEquation(TQvDOMSelectMatchOption AMatchOption, TQvXPathCollationClass ACollation) noexcept
      : FMatchOption(AMatchOption), FCollation(ACollation) {}
  TQvXPathEquation(const TQvXPathEquation&) = delete;
  TQvXPathEquation& operator=(const TQvXPathEquation&) = delete;
  ~TQvXPathEquation();

  [[nodiscard]] TQvDOMSelectMatchOption GetMatchOption() const noexcept { return FMatchOption; }
  [[nodiscard]] TQvXPathCollationClass GetCollation() const noexcept { return FCollation; }
  /// The options of the paths of value terms: soCaseInsensitive for the ASCII
  /// case-insensitive collation, else soCaseSensitive; soQualifiedName or soLocalName.
  [[nodiscard]] TQvDOMSelectOptions SelectOptions() const;

  /// Replaces (and frees) the operand.
  void SetValue(TQvXPathTermPtr ATerm);
  [[nodiscard]] TQvXPathBaseTerm* GetValue() const noexcept { return FTerm.get(); }
  /// A new child at the front of the children; this equation's operator becomes opNA.
  TQvXPathEquation* AddFirstChild();
  /// A new child at the end; this equation's operator becomes AOperator.
  TQvXPathEquation* AddChild(TQvXPathBoolOperator AOperator);
  /// A new next sibling (same parent); this equation's operator becomes AOperator.
  TQvXPathEquation* AddSibling(TQvXPathBoolOperator AOperator);
  [[nodiscard]] TQvXPathEquation* GetParent() const noexcept { return FParent; }
  [[nodiscard]] TQvXPathEquation* GetSibling() const noexcept { return FSibling.get(); }
  [[nodiscard]] TQvXPathBoolOperator GetOperation() const noexcept { return FOperation; }
  [[nodiscard]] Integer ChildCount() const noexcept { return static_cast<Integer>(FChilds.size()); }
  [[nodiscard]] TQvXPathEquation* GetChild(Integer AIndex) const { return FChilds.at(static_cast<std::size_t>(AIndex)).get(); }

  /// Reads one operand at the cursor (blanks before it skipped): a constant, a
  /// sequence "(...)", an array "[...]", a function call, or a relative path. Raises
  /// EQvDomSyntax "The specified XPath statement is not valid!" for an empty name and
  /// "The filter contains an unsupported function (%s)!" for an unknown function.
  [[nodiscard]] TQvXPathTermPtr ReadTerm(TQvTextParser& AFilterParser);
  /// The chain's Boolean value for candidate AIndex; false when an operand on the way
  /// was empty.
  [[nodiscard]] bool Evaluate(TQvDOMObjectList& ANodeList, Integer AIndex);
  /// As Evaluate, reporting an empty operand through AInvalid instead.
  [[nodiscard]] bool Evaluate(TQvDOMObjectList& ANodeList, Integer AIndex, bool& AInvalid);

private:
  TQvDOMSelectMatchOption FMatchOption;
  TQvXPathCollationClass FCollation;
  TQvXPathBoolOperator FOperation = opNA;
  TQvXPathEquation* FParent = nullptr;
  std::unique_ptr<TQvXPathEquation> FSibling;
  std::vector<std::unique_ptr<TQvXPathEquation>> FChilds;
  TQvXPathTermPtr FTerm;
};

// The built-in operands of the predicate parser.
/// "first()": the first candidate.
class TQvXPathFirstNode : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// "last()": the last candidate.
class TQvXPathLastNode : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// "position()": the one-based position of the candidate (32-bit integer).
class TQvXPathFnPositionTerm : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// "node()": true.
class TQvXPathFnNodeTerm : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// A parenthesised group: the value of the holding equation's only child chain. Raises
/// Exception "An invalid expression was detected!\r\nCheck the parenthesis." otherwise.
class TQvXPathChildTerm : public TQvXPathBaseTerm {
public:
  using TQvXPathBaseTerm::TQvXPathBaseTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// "not": the negated value of the holding equation's only child chain (false when the
/// chain met an empty value).
class TQvXPathNot : public TQvXPathChildTerm {
public:
  using TQvXPathChildTerm::TQvXPathChildTerm;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
/// A number alone: the candidate with that zero-based index.
class TQvXPathChildNodeX : public TQvXPathBaseTerm {
public:
  TQvXPathChildNodeX(TQvXPathEquation* AEquation, Integer AIndex) noexcept
      : TQvXPathBaseTerm(AEquation), FIndex(AIndex) {}
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;

private:
  Integer FIndex;
};
/// A path alone: whether it selects a node.
class TQvXPathHasNode : public TQvXPathBaseTerm {
public:
  TQvXPathHasNode(TQvXPathEquation* AEquation, TQvXPathTermPtr APath) noexcept
      : TQvXPathBaseTerm(AEquation), FPath(std::move(APath)) {}
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;

private:
  TQvXPathTermPtr FPath;
};
/// Two operands and a comparison operator.
class TQvXPathValueComparison : public TQvXPathBaseTerm {
public:
  TQvXPathValueComparison(TQvXPathEquation* AEquation, TQvXPathTermPtr AValue1, TQvXPathTermPtr AValue2,
                          TQvXPathValueComparisonOperator AOperator) noexcept
      : TQvXPathBaseTerm(AEquation), FValue1(std::move(AValue1)), FValue2(std::move(AValue2)), FOperator(AOperator) {}
  /// Boolean, or Null when an operand is Null. An array operand compares member by
  /// member and stops at the first true pair.
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
  /// One comparison: strings by the equation's collation, numbers by value (text that
  /// reads as a number counts as one), Null when either value is Null or empty.
  [[nodiscard]] Variant CompareValues(const Variant& AValue1, const Variant& AValue2) const;

protected:
  [[nodiscard]] int Truth(TQvDOMObjectList& ANodeList, Integer AIndex) override;

private:
  // A path compared with a text constant where it stands: 1 true, 0 false, -1 Null, 2
  // when the path's value is no single text (Value compares the Variants).
  int CompareText(TQvDOMObjectList& ANodeList, Integer AIndex);
  // The operands' Variants compared (arrays member by member).
  Variant CompareVariants(TQvDOMObjectList& ANodeList, Integer AIndex);
  TQvXPathTermPtr FValue1;
  TQvXPathTermPtr FValue2;
  TQvXPathValueComparisonOperator FOperator;
  std::int8_t FPathToText = -1;  // a path compared with a text constant: 1, else 0; -1 not known yet
  bool FTextAscii = false;       // that constant is printable ASCII
};

// ---------------------------------------------------------------------------
// Path selection
// ---------------------------------------------------------------------------
/// Every node the path selects from AContext, in result order (alternatives in order,
/// depth first along the steps, in "//" searches the matches among a node's children
/// before those deeper down); a node is listed once. The caller owns the list, never
/// the nodes. Raises Exception for soCaseSensitive with soCaseInsensitive and for soRaise
/// with soCreate; EQvDomNotFound "There are no nodes for the given path "%s!." (soRaise)
/// or "The given path "%s" was too complex to use the soCreate option!" (soCreate) when
/// nothing is found; EQvDomSyntax for a malformed path or predicate.
[[nodiscard]] std::unique_ptr<TQvDOMNodeList> QvXPathCreateNodeList(TQvDOMNode* AContext, std::string_view APath,
                                                                   TQvDOMSelectOptions AOptions = {});
/// The first node of that order, or nil; raises as QvXPathCreateNodeList, the soRaise
/// text being "There is no node for the given path "%s"!".
[[nodiscard]] TQvDOMNode* QvXPathSelectSingleNode(TQvDOMNode* AContext, std::string_view APath,
                                                 TQvDOMSelectOptions AOptions = {});
/// The collation of a selection from AContext: codepoint for soCaseSensitive, ASCII
/// case-insensitive for soCaseInsensitive, else the node's own (document option).
[[nodiscard]] TQvXPathCollationClass QvXPathCollationOf(const TQvDOMNode* AContext, TQvDOMSelectOptions AOptions);
/// Whether names match by local name: soLocalName, else not with soQualifiedName, else
/// the node's match option.
[[nodiscard]] bool QvXPathLocalNameMatching(const TQvDOMNode* AContext, TQvDOMSelectOptions AOptions);
/// Appends to AResult what APath selects from AContext (nodes already in AResult are
/// not appended again); the derived settings are given. Used by the DOM's select
/// operations; raises the syntax errors of QvXPathCreateNodeList.
void QvXPathSelectNodes(TQvDOMNode* AContext, TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst,
                        bool ALocalName, bool ACreate, TQvXPathCollationClass ACollation);
/// Keeps the candidates for which one predicate block ("[...]") is true, in order.
void QvXPathFilterNodes(TQvDOMObjectList& ACandidates, std::string_view APredicate, bool ALocalName,
                        TQvXPathCollationClass ACollation);

// ---------------------------------------------------------------------------
// Function registry and base
// ---------------------------------------------------------------------------
class TQvXPathFunction;
/// Class reference of a function: creates an instance for the equation and, when a
/// cursor is given, reads its parameter list from it.
using TQvXPathFunctionClass = std::unique_ptr<TQvXPathFunction> (*)(TQvXPathEquation* AEquation,
                                                                    TQvTextParser* AFilterParser);

/// Base of the registered functions: owns its parameter terms.
class TQvXPathFunction : public TQvXPathFunctionTerm {
public:
  using TQvXPathFunctionTerm::TQvXPathFunctionTerm;
  /// Reads terms with the equation's ReadTerm up to ")" (consumed) or the end of the
  /// text; a "," right after a term is consumed. "()" (blanks allowed) gives none.
  void ParseParams(TQvTextParser& AFilterParser) override;
  /// Appends a parameter (owned).
  void AddParam(TQvXPathTermPtr AParam) { FParams.push_back(std::move(AParam)); }
  [[nodiscard]] Integer ParamCount() const noexcept { return static_cast<Integer>(FParams.size()); }
  [[nodiscard]] TQvXPathBaseTerm* GetParam(Integer AIndex) const { return FParams.at(static_cast<std::size_t>(AIndex)).get(); }

protected:
  /// The value of parameter AParam for the same candidate.
  [[nodiscard]] Variant ParamValue(Integer AParam, TQvDOMObjectList& ANodeList, Integer AIndex);
  /// The candidate node (nil when the entry is no node).
  [[nodiscard]] static TQvDOMNode* Candidate(const TQvDOMObjectList& ANodeList, Integer AIndex);
  /// The node of a node parameter: the candidate without parameters, else the single
  /// node of a relative path parameter. Raises EQvXPathException "XPDY0002" "The node
  /// parameter of function "<ASignature>" may not be nil!" for none, "XPTY0004" "The node
  /// parameter of function "<ASignature>" must be a single node!" for several, and
  /// "XPTY0004" ANotNodeMessage for a parameter that is no path.
  [[nodiscard]] TQvDOMNode* NodeParam(TQvDOMObjectList& ANodeList, Integer AIndex, std::string_view ASignature,
                                      std::string_view ANotNodeMessage);
  /// The value of an optional "arg" parameter: the candidate's node value without
  /// one, the single node's value for a path, else the term's value.
  [[nodiscard]] Variant ArgValue(TQvDOMObjectList& ANodeList, Integer AIndex, std::string_view ASignature);

  std::vector<TQvXPathTermPtr> FParams;
};

/// The class reference of T.
template <class T>
[[nodiscard]] TQvXPathFunctionClass QvXPathFunctionClass() noexcept {
  return [](TQvXPathEquation* AEquation, TQvTextParser* AFilterParser) -> std::unique_ptr<TQvXPathFunction> {
    auto F = std::make_unique<T>(AEquation);
    if (AFilterParser) F->ParseParams(*AFilterParser);
    return F;
  };
}

/// Appends a function under its name, stored exactly as given. A name registered twice
/// resolves to the first registration. Not synchronized: call it at start-up.
void RegisterXPathFunction(std::string_view AFunctionName, TQvXPathFunctionClass AFunctionClass);
/// Creates the function registered first under exactly AName (case counts) for the
/// equation and reads its parameters from the cursor (when given; the "(" was read).
/// Raises EQvDomSyntax "The filter contains an unsupported function (%s)!". The caller
/// owns the term.
[[nodiscard]] std::unique_ptr<TQvXPathFunctionTerm> CreateFunctionTerm(std::string_view AName, TQvXPathEquation* AEquation,
                                                                      TQvTextParser* AFilterParser);

/// The collation URIs registered at start-up.
inline constexpr std::string_view cQvXPathCollationASCIICIURI =
    "http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive";
inline constexpr std::string_view cQvXPathCollationCodepointURI =
    "http://www.w3.org/2005/xpath-functions/collation/codepoint";
/// Appends a collation under its URI. Not synchronized: call it at start-up.
void RegisterXPathCollation(std::string_view ACollationNS, TQvXPathCollationClass ACollation);
/// The collation registered first under exactly the URI. Raises EQvDomSyntax "The
/// collation "%s" is not supported!".
[[nodiscard]] TQvXPathCollationClass FindXPathCollation(std::string_view ACollationNS);

// ---------------------------------------------------------------------------
// Built-in functions (registered under their bare names, "text" ... "adjust-time-to-timezone")
// ---------------------------------------------------------------------------
/// "string": a "(" or "[" as parameter raises EQvXPathException "XPTY0004" / "FOTY0014".
class TQvXPathFnString : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  void ParseParams(TQvTextParser& AFilterParser) override;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnText : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNodeName : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNilled : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnData : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnBaseUri : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnDocumentUri : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnError : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTrace : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnAbs : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnCeiling : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnFloor : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnRound : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnRoundHalfToEven : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNumber : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnCodepointsToString : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnStringToCodepoints : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnCompare : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnCodepointEqual : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnConcat : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnStringJoin : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSubstring : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnStringLength : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNormalizeSpace : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNormalizeUnicode : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSimplify : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnUpperCase : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnLowerCase : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTranslate : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnContains : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;

protected:
  [[nodiscard]] int Truth(TQvDOMObjectList& ANodeList, Integer AIndex) override;

private:
  bool Test(TQvDOMObjectList& ANodeList, Integer AIndex);
};
class TQvXPathFnStartsWith : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;

protected:
  [[nodiscard]] int Truth(TQvDOMObjectList& ANodeList, Integer AIndex) override;

private:
  bool Test(TQvDOMObjectList& ANodeList, Integer AIndex);
};
class TQvXPathFnEndsWith : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSubstringBefore : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSubstringAfter : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMatches : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnReplace : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTokenize : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTrue : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnFalse : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnBoolean : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnNot : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnYearsFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMonthsFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnDaysFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnHoursFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMinutesFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSecondsFromDuration : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnYearFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMonthFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnDayFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnHoursFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMinutesFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSecondsFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTimeZoneFromDateTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnYearFromDate : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMonthFromDate : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnDayFromDate : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTimeZoneFromDate : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnHoursFromTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnMinutesFromTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnSecondsFromTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnTimeZoneFromTime : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnAdjustDateTimeToTimeZone : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnAdjustDateToTimeZone : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};
class TQvXPathFnAdjustTimeToTimeZone : public TQvXPathFunction {
public:
  using TQvXPathFunction::TQvXPathFunction;
  [[nodiscard]] Variant Value(TQvDOMObjectList& ANodeList, Integer AIndex) override;
};

}  // namespace qv
