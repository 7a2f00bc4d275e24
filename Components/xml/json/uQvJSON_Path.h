// Path selection over JSON trees, the filter-expression terms it compiles, the typed
// conversions between JSON text and run-time values, and the document hooks that this
// library installs with the common library at start-up.
//
// Path dialect: "$" (root of the document above the node) or "@" (the node), then
// ".name", "..name" (recursive descent), "[...]" holding names ('quoted' when they
// contain blanks or commas), indexes (negative from the end), slices "start:end:step",
// "(@.length-n)", filters "?(...)" and unions separated by commas; alternatives are
// separated by " | ". Results come in the order of the walk and are not copied: they
// stay valid while their tree lives.
#pragma once

#include "Components/xml/json/uQvJSON.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TQvTypeInfo;
class TRttiType;
enum TQvSchemaDataType : std::uint8_t;

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------
/// Selects with APath starting at ANode (a value, a member or a document). Returns a new
/// container that lists the selected nodes without owning or counting them; the caller
/// frees it. jsoCreate adds a missing member named by a name step (with a null value);
/// jsoCaseInsensitive compares member names and filter texts without ASCII case.
/// Raises EQvJSONException 11 when nothing is selected and jsoRaise is given, 13, 14, 15
/// or 17 for a malformed path (when the walk reaches the bad part at an object or array;
/// 17 also for filter groups and negations nested deeper than cQvJSONDefaultMaxDepth),
/// 9 when a filter compares an object or array; EInvalidCast for "$" on a node with no
/// document above it; EConvertError for an index such as "1-2"; EAssertionFailed for a
/// filter with an empty term; EQvJSONParseError 2 when the walk nests deeper than
/// cQvJSONDefaultMaxDepth. Members added under jsoCreate stay when it raises.
[[nodiscard]] TQvJSONArray* QvJSONCreateNodeList(TQvJSONBase* ANode, std::string_view APath,
                                                 TQvJDOCSelectOptions AOptions);
/// The same with {jsoRaise} when ARaiseErrorIfNothingReturned, else no options.
[[nodiscard]] TQvJSONArray* QvJSONCreateNodeList(TQvJSONBase* ANode, std::string_view APath,
                                                 bool ARaiseErrorIfNothingReturned);
/// The first node QvJSONCreateNodeList selects, or nullptr; raises as it does.
[[nodiscard]] TQvJSONBase* QvJSONSelectSingleNode(TQvJSONBase* ANode, std::string_view APath,
                                                  TQvJDOCSelectOptions AOptions);
[[nodiscard]] TQvJSONBase* QvJSONSelectSingleNode(TQvJSONBase* ANode, std::string_view APath,
                                                  bool ARaiseErrorIfNothingReturned);
/// QvJSONCreateNodeList handed out as an interface: the container goes with its last
/// reference (the selected nodes stay).
[[nodiscard]] IRef<IQvJSONArray> QvJSONSelect(TQvJSONBase* ANode, std::string_view APath,
                                              TQvJDOCSelectOptions AOptions);

// ---------------------------------------------------------------------------
// Filter terms
// ---------------------------------------------------------------------------
class TQvBoolExpression;

/// Comparison operators of a filter term (ordinals are observable).
enum TQvExpValueHasNodeWithValueOp {
  opUnequal = 0,
  opEqual = 1,
  opSmaller = 2,
  opSmallerEqual = 3,
  opGreater = 4,
  opGreaterEqual = 5
};
/// How an element of a chain joins its sibling.
enum TQvBoolExpressionOperator { opNA = 0, opAnd = 1, opOr = 2 };

/// One term of a filter chain, held by the element FExpression.
class TQvExpressionValue : public TObject {
public:
  /// Whether the term holds for ANodeList[AIndex]; a term that could not compare sets
  /// IsNull, which makes its whole chain false.
  virtual bool Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) = 0;

  TQvBoolExpression* FExpression = nullptr;
};

/// A parenthesised group: the chain of FExpression->FChild. Raises Exception "An invalid
/// expression was detected!\r\nCheck the parenthesis." when there is no such chain.
class TQvExpressionValueChild : public TQvExpressionValue {
public:
  bool Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) override;
};

/// The negation of the chain of FExpression->FChild. Raises Exception "An invalid
/// expression was detected!\r\nA "not" operator must have a child value." without one.
class TQvExpressionValueNot : public TQvExpressionValueChild {
public:
  bool Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) override;
};

/// Whether FPath selects a node from the candidate; never sets IsNull.
class TQvExpressionValueExists : public TQvExpressionValue {
public:
  TQvExpressionValueExists(std::string APath, bool ACaseInsensitive);
  ~TQvExpressionValueExists() override;
  bool Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) override;

  std::string FPath;
  bool FCaseInsensitive = false;

private:
  struct TCache;
  std::unique_ptr<TCache> FCache;  // the compiled path, made on first use
};

/// Compares two operands: paths ("$..." or "@...") give the selected scalar's text,
/// other texts are literals. Quoted operands compare as text; otherwise both as
/// 64-bit integers, else as numbers, else as Booleans (false before true), else as text
/// (ordinal; without ASCII case under FCaseInsensitive). A missing node, an empty
/// operand or a number against a non-number sets IsNull.
class TQvExpValueHasNodeWithValue : public TQvExpressionValue {
public:
  TQvExpValueHasNodeWithValue(std::string AValue1, std::string AValue2, TQvExpValueHasNodeWithValueOp AOperator,
                              bool ACaseInsensitive);
  ~TQvExpValueHasNodeWithValue() override;
  bool Value(const TQvJSONNodeList& ANodeList, int AIndex, bool& IsNull) override;

  std::string FValue1;
  std::string FValue2;
  TQvExpValueHasNodeWithValueOp FOperator = opEqual;
  bool FCaseInsensitive = false;

private:
  struct TCache;
  std::unique_ptr<TCache> FCache;  // compiled operand paths, made on first use
};

/// One element of a filter chain: a term (FValue, owned), the operator joining it to
/// FSibling, and FChild, the first element of the sub-chain of a group or negation.
/// An element owns its value, its child chain and its sibling chain.
class TQvBoolExpression : public TObject {
public:
  TQvBoolExpression() = default;
  ~TQvBoolExpression() override;
  TQvBoolExpression(const TQvBoolExpression&) = delete;
  TQvBoolExpression& operator=(const TQvBoolExpression&) = delete;

  /// A new first child (this element its parent); this element's operator becomes opNA.
  TQvBoolExpression* AddFirstChild();
  /// A new first child; this element's operator becomes AOperator.
  TQvBoolExpression* AddChild(TQvBoolExpressionOperator AOperator);
  /// A new sibling with this element's parent, joined by AOperator.
  TQvBoolExpression* AddSibling(TQvBoolExpressionOperator AOperator);
  /// Frees the previous value and takes AValue.
  void SetValue(TQvExpressionValue* AValue);
  /// The chain from this element, folded left to right without precedence: an "and"
  /// after false and an "or" after true skip the next term. False when any term that
  /// ran set IsNull. Raises EAssertionFailed for an element without a term.
  bool Evaluate(const TQvJSONNodeList& ANodeList, int AIndex);

  TQvBoolExpressionOperator FOperation = opNA;
  TQvBoolExpression* FParent = nullptr;
  TQvBoolExpression* FSibling = nullptr;
  TQvBoolExpression* FChild = nullptr;
  TQvExpressionValue* FValue = nullptr;
  bool FNotOperand = false;  // the sub-chain of a negation: the parser returns after one term
};

// ---------------------------------------------------------------------------
// Typed conversions and document hooks
// ---------------------------------------------------------------------------
/// The JSON-schema type name of a type ("integer", "double", "float", "date",
/// "dateTime", "boolean", "string", "xml", "json", "any" or the type's schema name).
/// AFormat receives "int32", "int64", "float", "double", "date", "date-time" or "";
/// ASchemaDataType, when given, the schema data type (0 for the "xml", "json" and "any"
/// types, enumerations and sets). Raises EArgumentNilException for a nullptr type.
[[nodiscard]] std::string QvJSONType(const TQvTypeInfo* AType, std::string& AFormat,
                                     TQvSchemaDataType* ASchemaDataType);
/// The same for the entry TQvTypes keeps for the run-time type.
[[nodiscard]] std::string QvJSONType(const TRttiType* AType, std::string& AFormat,
                                     TQvSchemaDataType* ASchemaDataType);
/// The JSON text AJSON (a scalar's text, without quotes) as a value of AType. String
/// types take the text unescaped when ADecode. Integers, floats and Booleans are read in
/// their XML Schema forms, enumerations by name or number, sets by "[a,b]" or their bits
/// in decimal, dates and times as JSON dates; the conversions' EConvertError passes
/// through. Raises Exception "Failed to convert the value "<text>" to a value of type
/// <name>!" for an enumeration value that does not exist and "Failed to convert
/// "<text>" into a TValue!\r\nThe type <name> is not supported." for structured kinds.
[[nodiscard]] TValue QvJSONToVal(std::string_view AJSON, PTypeInfo AType, bool ADecode);
/// The same for a type found by name; raises EQvException "The type "<name>" is not
/// registered!" for an unknown name.
[[nodiscard]] TValue QvJSONToVal(std::string_view AJSON, std::string_view ATypeName, bool ADecode);
/// JSON text of a value: enumerations (Booleans too), sets, objects, arrays and records
/// through the registered JSON serializer (its errors pass through); every other kind
/// in its XML Schema form, without quotes.
[[nodiscard]] std::string QvValToJSON(const TValue& AValue);
/// A new document read from AJSON; the returned reference owns it. Parse errors pass.
[[nodiscard]] IRef<IQvJSONDocument> CreateJSONDocHook(std::string_view AJSON);
/// The value of the first node APath selects in the document (Unassigned when none).
/// Raises EIntfCastError when ADoc is no JSON document of this library; path errors pass.
[[nodiscard]] Variant GetJSONDocValueHook(const IRef<IInterface>& ADoc, std::string_view APath);

}  // namespace qv
