/*
 * Exercises JSON path selection, the conversions between JSON text and typed values, and the
 * document hooks. The selection tests are mostly tables: each row is run against a document parsed
 * from text, and the compact text of the selected nodes, in order, is compared with the expected
 * list. Other tests cover raised codes, start nodes, the lifetime of the result list, creation of
 * absent members and depth limits. The typed part relies on an enumeration registered during
 * static initialization, before a test asks for its names.
 */
#include "Components/xml/json/uQvJSON_Path.h"

#include "Components/common/uQvDocHooks.h"
#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/Rtti.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Shared by most selection tests, so a change here shifts many expected results. The items of
// "list" equal their own indexes, which makes slice results readable. The key "0" tells a quoted
// name from a bare index, and two neighbours in "big" differ only beyond the precision of a
// double.
const char* const cStore = R"({
  "store": {
    "book": [
      {"author": "A1", "price": 8.95, "id": 1},
      {"author": "A2", "price": 12.99, "id": 2},
      {"author": "A3", "price": 8.99, "id": 3, "isbn": "x"}
    ],
    "bicycle": {"color": "red", "price": 19.95}
  },
  "list": [0, 1, 2, 3, 4, 5],
  "a": 1, "a b": "ab", "c": "cv", "0": "zero",
  "f": [{"id": 1, "a": 1}, {"id": 2, "b": 1, "c": 1}, {"id": 3, "a": 1, "c": 1}, {"id": 4, "c": 1}],
  "big": [{"n": 9007199254740993}, {"n": 9007199254740992}, {"n": 3000000000}],
  "names": [{"name": "Smith"}, {"name": "SMITH"}, {"name": "Jones"}]
})";

// Holds the reference that keeps the parsed document alive; nodes selected from it are used as
// plain pointers and must not outlast it.
struct TDoc {
  explicit TDoc(std::string_view AText) : Doc(TQvJSONDocument::CreateFromJSON(AText)) {}
  IRef<TQvJSONDocument> Doc;
};

// Compact text of every selected node, in order.
std::vector<std::string> Select(TQvJSONBase* ANode, std::string_view APath, TQvJDOCSelectOptions AOptions = {}) {
  // The list is released through Free, also when an expectation or a conversion throws. The texts
  // are copied out first, so the result does not depend on the list.
  std::unique_ptr<TQvJSONArray, void (*)(TQvJSONArray*)> L(QvJSONCreateNodeList(ANode, APath, AOptions),
                                                            [](TQvJSONArray* A) { A->Free(); });
  std::vector<std::string> R;
  for (int I = 0; I < L->Count(); ++I) R.push_back(L->Item(I)->GetAsJSON());
  return R;
}

using TTexts = std::vector<std::string>;

struct TSelectCase {
  const char* Path;
  TTexts Expected;
  TQvJDOCSelectOptions Options;
};

TEST(QvJSONPath, SelectsInWalkOrder) {
  // The script index is worked out from the array length: "list" has 6 items, so (@.length-1)
  // gives 5. The plain index -1 reaches the same item, while 6 and -7 lie just outside and select
  // nothing instead of raising. Unions and "|" keep duplicates, as "$.a | $.a" shows.
  const TSelectCase Cases[] = {
      {"$.a", {"1"}, {}},
      {"$.store.book[*].author", {R"("A1")", R"("A2")", R"("A3")"}, {}},
      {"$..author", {R"("A1")", R"("A2")", R"("A3")"}, {}},
      // the node's own matches, then those below each child in member order
      {"$..price", {"8.95", "12.99", "8.99", "19.95"}, {}},
      {"$.store..id", {"1", "2", "3"}, {}},
      {"$.store.*.color", {R"("red")"}, {}},
      {"$.store.bicycle.", {R"("red")", "19.95"}, {}},  // an empty name is "*"
      {"$.list[-1]", {"5"}, {}},
      {"$.list[(@.length-1)]", {"5"}, {}},
      {"$.list[(2)]", {"2"}, {}},
      {"$.list[6]", {}, {}},
      {"$.list[-7]", {}, {}},
      {"$['a b','c']", {R"("ab")", R"("cv")"}, {}},
      {"$[ 'a b' , c ]", {R"("ab")", R"("cv")"}, {}},
      {"$.0", {}, {}},
      {"$['0']", {R"("zero")"}, {}},
      {"$.a | $.a", {"1", "1"}, {}},
      {"$.list[0,0]", {"0", "0"}, {}},
      {"$.list[*]", {"0", "1", "2", "3", "4", "5"}, {}},
      {"$.STORE.bicycle.Color", {R"("red")"}, {jsoCaseInsensitive}},
      {"$.STORE", {}, {}},
      {"$.a[0]$", {}, {}},  // a malformed tail below a scalar is never read
  };
  // One document serves the whole table; no row passes jsoCreate, so no selection adds a member
  // that a later row would see.
  TDoc D(cStore);
  for (const TSelectCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(Select(D.Doc.get(), C.Path, C.Options), C.Expected);
  }
}

TEST(QvJSONPath, Slices) {
  // The end is exclusive, so 1:3 gives items 1 and 2, but an end of 0 acts as no end: 0:0 returns
  // the six items and 5:0:-1 runs down to item 0. A negative start counts from the back, -2 being
  // item 4, yet -10 is not clamped to 0 and selects nothing. With step 2147483647 the index after
  // 0 is already past the array, so one item remains.
  const TSelectCase Cases[] = {
      {"$.list[1:3]", {"1", "2"}, {}},
      {"$.list[:2]", {"0", "1"}, {}},
      {"$.list[::2]", {"0", "2", "4"}, {}},
      {"$.list[1::2]", {"1", "3", "5"}, {}},
      {"$.list[2:1]", {"2"}, {}},   // the first index ignores the end
      {"$.list[0:-1]", {"0"}, {}},  // a negative end is used as it is
      {"$.list[0:0]", {"0", "1", "2", "3", "4", "5"}, {}},
      {"$.list[5:0:-1]", {"5", "4", "3", "2", "1", "0"}, {}},
      {"$.list[-2:]", {"4", "5"}, {}},
      {"$.list[4:100]", {"4", "5"}, {}},
      {"$.list[6:]", {}, {}},
      {"$.list[-10:]", {}, {}},
      {"$.list[x:2]", {"0", "1"}, {}},  // no number reads as 0
      {"$.list[0:6:2147483647]", {"0"}, {}},
      {"$.store[0:1]", {}, {}},  // only at arrays
  };
  TDoc D(cStore);
  for (const TSelectCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(Select(D.Doc.get(), C.Path, C.Options), C.Expected);
  }
}

TEST(QvJSONPath, Filters) {
  // Chains are evaluated from left to right. For (@.a || @.b && @.c), the item with id 1 has "a"
  // but no "c", so the final && rejects it; grouping (@.b && @.c) lets it in. In "big",
  // 9007199254740993 would round to 9007199254740992 as a double, and an equality test would then
  // match both. In [1,?(@ < 2)] the filter finds 0 and 1, but 1 has been matched by the index, so
  // only 0 is added.
  const TSelectCase Cases[] = {
      {"$.store.book[?(@.price < 10)].id", {"1", "3"}, {}},
      {"$.store.book[?(@.price>=12.99)].id", {"2"}, {}},
      {"$.store.book[?(@.author == 'A2')].id", {"2"}, {}},
      {"$.store.book[?(@.author == A2)].id", {"2"}, {}},
      {"$.store.book[?(@.author <> 'A2')].id", {"1", "3"}, {}},
      {"$.names[?(@.name == 'Smith')]", {R"({"name": "Smith"})"}, {}},
      {"$.names[?(@.name == Smith)]", {R"({"name": "Smith"})"}, {}},
      {"$.names[?(@.name == 'smith')]", {R"({"name": "Smith"})", R"({"name": "SMITH"})"}, {jsoCaseInsensitive}},
      {"$.names[?(@.name < 'k')]", {R"({"name": "Jones"})"}, {jsoCaseInsensitive}},
      // a missing node makes the whole chain false ...
      {"$.store.book[?(@.missing == 1 || @.id == 2)].id", {}, {}},
      // ... unless its term is skipped
      {"$.store.book[?(@.id == 2 || @.missing == 1)].id", {"2"}, {}},
      {"$.store.book[?(!(@.isbn))].id", {"1", "2"}, {}},
      {"$.store.book[?(!@.isbn && @.id > 1)].id", {"2"}, {}},
      {"$.store.book[?(@.isbn != 'y')].id", {"3"}, {}},
      {"$.store.book[?(!(@.missing == 1))].id", {"1", "2", "3"}, {}},
      // left to right without precedence: (a || b) && c
      {"$.f[?(@.a || @.b && @.c)].id", {"2", "3"}, {}},
      {"$.f[?(@.a || (@.b && @.c))].id", {"1", "2", "3"}, {}},
      {"$.f[?(@.c && @.a || @.b)].id", {"2", "3"}, {}},
      // full 64-bit precision, also above 2^53 and beyond 32 bits
      {"$.big[?(@.n == 9007199254740993)].n", {"9007199254740993"}, {}},
      {"$.big[?(@.n > 2147483647)].n", {"9007199254740993", "9007199254740992", "3000000000"}, {}},
      {"$.big[?(@.n < 3000000000.5)].n", {"3000000000"}, {}},
      {"$.big[?(@.n > 9007199254740992.0)].n", {"9007199254740993"}, {}},
      // candidates of an object are its member values; a number against a text fails
      {"$.store.bicycle[?(@ > 19)]", {"19.95"}, {}},
      {"$.store[?(@.color)].price", {"19.95"}, {}},
      {"$[?(@.author == $.store.book[1].author)]", {}, {}},
      {"$.store.book[?(@.author == $.store.book[1].author)].id", {"2"}, {}},
      // a filter adds only what the step has not matched yet; other items repeat
      {"$.list[1,?(@ < 2)]", {"1", "0"}, {}},
      {"$.list[?(@ == 'x')]", {}, {}},
  };
  TDoc D(cStore);
  for (const TSelectCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(Select(D.Doc.get(), C.Path, C.Options), C.Expected);
  }
}

// A null Message means that only the code is compared, for rows whose text adds nothing to an
// earlier row.
struct TErrorCase {
  const char* Path;
  int Code;
  const char* Message;
};

TEST(QvJSONPath, MalformedPathsRaiseTheirCode) {
  // Code 13 stands for a path or operand that does not start as a path, 14 for an unexpected
  // character where another was required, 15 for a misplaced one, and 17 for a script or filter
  // expression that cannot be evaluated. Code 9 comes from the node itself: a filter at "store"
  // also tries the "book" array, which has no single value to compare.
  const TErrorCase Cases[] = {
      {"", 13, "The specified path is not a valid JSON path."},
      {"x", 13, "The specified path is not a valid JSON path."},
      {"$.a | ", 13, nullptr},
      {"$$", 15, "The specified path is not a valid JSON path. A character ('$') was detected on an invalid position."},
      {"$['store']@", 15, nullptr},
      {"$a", 14,
       "The specified path is not a valid JSON path. Character '. or [' was expected, however 'a' was found."},
      {"$.list[?@]", 14,
       "The specified path is not a valid JSON path. Character '?(' was expected, however '?@' was found."},
      {"$.list[?(@ & 1)]", 14, nullptr},
      {"$.list[?(@|1)]", 14, nullptr},
      {"$.list[?(@ = 1)]", 14,
       "The specified path is not a valid JSON path. Character '=' was expected, however ' ' was found."},
      {"$.list[?(@ ! 1)]", 14, nullptr},
      {"$.list[(@.length)]", 17, "The specified script expression is too complex or not valid!"},
      {"$.list[(@.length*2)]", 17, nullptr},
      {"$.list[(abc)]", 17, nullptr},
      {"$.list[?(@ == 1))]", 17, nullptr},
      {"$.store[?(@ == 1)]", 9, "Instances of TQvJSONArray do not support the GetValue method!"},
      {"$.list[?(x)]", 13, nullptr},  // an existence term needs a path
  };
  TDoc D(cStore);
  for (const TErrorCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    try {
      (void)Select(D.Doc.get(), C.Path);
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONException& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
      if (C.Message) {
        EXPECT_EQ(E.Message(), C.Message);
      }
    }
  }
}

TEST(QvJSONPath, OtherFailures) {
  TDoc D(cStore);
  // Some malformed paths surface as exceptions of other classes, so a caller that catches only
  // EQvJSONException misses them: a bad number in brackets fails in the conversion, an empty
  // filter term in an assertion.
  EXPECT_THROW((void)Select(D.Doc.get(), "$.list[1-2]"), EConvertError);
  EXPECT_THROW((void)Select(D.Doc.get(), "$.list[-]"), EConvertError);
  EXPECT_THROW((void)Select(D.Doc.get(), "$.list[?()]"), EAssertionFailed);
  EXPECT_THROW((void)Select(D.Doc.get(), "$.list[?(@ > 1 &&)]"), EAssertionFailed);
  try {
    (void)QvJSONSelectSingleNode(D.Doc.get(), "$.nothing", true);
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 11);
    EXPECT_EQ(E.Message(), "The specified path returned no nodes!");
  }
  // The option jsoRaise does for a list what the true argument does for a single node; without
  // either, an empty result is no error.
  EXPECT_THROW((void)QvJSONCreateNodeList(D.Doc.get(), "$.nothing", TQvJDOCSelectOptions{jsoRaise}), EQvJSONException);
  EXPECT_EQ(QvJSONSelectSingleNode(D.Doc.get(), "$.nothing", false), nullptr);
  // "$" needs a document above the node
  std::unique_ptr<TQvJSONObject, void (*)(TQvJSONObject*)> Loose(new TQvJSONObject(nullptr),
                                                                 [](TQvJSONObject* O) { O->Free(); });
  EXPECT_THROW((void)Select(Loose.get(), "$.a"), EInvalidCast);
  // A path starting with "@" stays at the given node, so it works on an object that belongs to no
  // document.
  EXPECT_TRUE(Select(Loose.get(), "@.a").empty());
}

TEST(QvJSONPath, StartNodes) {
  TDoc D(R"({"a": 1, "o": {"b": [true]}})");
  TQvJSONBase* Root = D.Doc->GetRootValueObj();
  // At a document both start signs lead to the root value, not to the document object.
  EXPECT_EQ(QvJSONSelectSingleNode(D.Doc.get(), "$", false), Root);
  EXPECT_EQ(QvJSONSelectSingleNode(D.Doc.get(), "@", false), Root);
  TQvJSONBase* B = QvJSONSelectSingleNode(D.Doc.get(), "$.o.b", false);
  ASSERT_NE(B, nullptr);
  // From a nested node "$" climbs back to the root, while "@" in the next check stays at the
  // array.
  EXPECT_EQ(QvJSONSelectSingleNode(B, "$", false), Root);
  EXPECT_EQ(Select(B, "@[0]"), TTexts{"true"});
  EXPECT_EQ(Select(B, "$.a"), TTexts{"1"});
  // at a member: its value, then the member itself
  TQvJSONBase* Member = Root->Item(0);
  EXPECT_EQ(Select(Member, "@"), (TTexts{"1", R"("a": 1)"}));
  TQvJSONBase* OMember = Root->Item(1);
  // Steps after "@" go through the member's value, so the member behaves here like the object it
  // holds.
  EXPECT_EQ(Select(OMember, "@.b[0]"), TTexts{"true"});
  // an empty document selects nothing
  IRef<TQvJSONDocument> Empty(new TQvJSONDocument());
  EXPECT_TRUE(Select(Empty.get(), "$..*").empty());
  EXPECT_TRUE(Select(Empty.get(), "@").empty());
}

TEST(QvJSONPath, SelectHandsOutTheContainer) {
  TDoc D(cStore);
  IRef<IQvJSONArray> L = QvJSONSelect(D.Doc.get(), "$.store.book[*].id", {});
  ASSERT_TRUE(L);
  ASSERT_EQ(L->Count(), 3);
  // Items count from 0, so index 2 is the third book.
  EXPECT_EQ(L->GetItem(2)->GetAsInteger(), 3);
  // Dropping the only reference destroys the list; if it owned its items, the selection below
  // would read freed nodes.
  L = nullptr;  // the container goes, the nodes stay
  EXPECT_EQ(Select(D.Doc.get(), "$.store.book[2].id"), TTexts{"3"});
}

TEST(QvJSONPath, SelectThroughTheInterfaces) {
  IRef<IQvJSONDocument> Doc(TQvJSONDocument::CreateFromJSON(cStore));
  IRef<IQvJSONArray> L = Doc->Select("$.store.book[*].id", {});
  ASSERT_EQ(L->Count(), 3);
  IRef<IQvJSONBase> Store = Doc->GetRootValue()->GetMember("store")->GetValue();
  // Called at the "store" value, yet the path begins with "$" and so names "store" again from the
  // root.
  EXPECT_EQ(Store->Select("$.store.book[1].id", {})->GetItem(0)->GetAsInteger(), 2);
}

TEST(QvJSONPath, CreateAddsTheMissingMember) {
  TDoc D(R"({"a": {}, "l": [1]})");
  // A created member starts with a null value, and that value is what the selection returns.
  TQvJSONBase* X = QvJSONSelectSingleNode(D.Doc.get(), "$.a.x", TQvJDOCSelectOptions{jsoCreate});
  ASSERT_NE(X, nullptr);
  EXPECT_EQ(X->JSONType(), jdtNull);
  EXPECT_EQ(D.Doc->GetAsJSON(), R"({"a": {"x": null}, "l": [1]})");
  // an existing member is found, not added again
  EXPECT_EQ(QvJSONSelectSingleNode(D.Doc.get(), "$.a.x", TQvJDOCSelectOptions{jsoCreate}), X);
  // below the new null value nothing is selected; the member stays
  EXPECT_EQ(QvJSONSelectSingleNode(D.Doc.get(), "$.b.c", TQvJDOCSelectOptions{jsoCreate}), nullptr);
  // The step for "b" has already added its member when "c" finds nothing to descend into, so an
  // empty result does not mean an unchanged document.
  EXPECT_EQ(D.Doc->GetAsJSON(), R"({"a": {"x": null}, "l": [1], "b": null})");
  // only the first item of a union is created when nothing matched
  (void)Select(D.Doc.get(), "$.a['p','q']", {jsoCreate});
  // "p" is created because the union has no match yet, and "q" is not, since "p" now counts as
  // one. Together with the earlier "x" that makes two nulls; a third would mean that both were
  // added.
  EXPECT_EQ(Select(D.Doc.get(), "$.a.*"), (TTexts{"null", "null"}));
  // "*" creates nothing; at an array a name raises code 9
  EXPECT_TRUE(Select(D.Doc.get(), "$.b.*", {jsoCreate}).empty());
  // "l" holds an array, which cannot take a named member, so creation raises here instead of
  // returning an empty list.
  try {
    (void)Select(D.Doc.get(), "$.l.y", {jsoCreate});
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 9);
  }
}

TEST(QvJSONPath, DeepDocumentsAndHostilePaths) {
  // A tree built in code can nest deeper than any reader allows.
  IRef<TQvJSONDocument> Doc(new TQvJSONDocument());
  TQvJSONBase* N = Doc->CreateRootValueObj(jdtArray);
  // The root plus these levels make cQvJSONDefaultMaxDepth + 101 nested arrays, which is past the
  // limit for a recursive descent.
  for (int I = 0; I < cQvJSONDefaultMaxDepth + 100; ++I) N = N->AddValueObj(jdtArray);
  try {
    (void)Select(Doc.get(), "$..x");
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONParseError& E) {
    // Too much depth is reported with the same class and code as a syntax error met while reading.
    EXPECT_EQ(E.ErrorCode(), 2);
  }
  TDoc D(R"([{"a": 1}, {"b": 1}])");
  // nesting of groups is limited ...
  const std::string Deep = "$[?(" + std::string(100000, '(') + "@.a" + std::string(100000, ')') + ")]";
  // The group limit has to stop 100000 open brackets with an exception; unlimited recursion over
  // them could exhaust the stack.
  try {
    (void)Select(D.Doc.get(), Deep);
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 17);
  }
  // ... long chains are not
  std::string Chain = "$[?(@.x";
  // The terms test mere existence, so an absent "x" is just false and the chain goes on until the
  // last term finds "a" in the first item.
  for (int I = 0; I < 20000; ++I) Chain += " || @.x";
  Chain += " || @.a)]";
  EXPECT_EQ(Select(D.Doc.get(), Chain), TTexts{R"({"a": 1})"});
  // the limit leaves room for documents as deep as the reader takes them
  IRef<TQvJSONDocument> Ok(new TQvJSONDocument());
  N = Ok->CreateRootValueObj(jdtArray);
  // Starts at 1 because the root array is the first level, which gives exactly
  // cQvJSONDefaultMaxDepth levels. "$..*" selects each array except the root, hence one less in
  // the expected size.
  for (int I = 1; I < cQvJSONDefaultMaxDepth; ++I) N = N->AddValueObj(jdtArray);
  EXPECT_EQ(Select(Ok.get(), "$..*").size(), static_cast<std::size_t>(cQvJSONDefaultMaxDepth - 1));
  // filters nested in operands descend with the document and count against the same limit
  std::string Nested = "$";
  // The brackets are never closed. On the shallow document the filters run out of candidates
  // before that matters, so the result is simply empty; on the deep one the descent goes on until
  // the limit raises.
  for (int I = 0; I < 2000; ++I) Nested += "[?(@";
  EXPECT_TRUE(Select(D.Doc.get(), Nested).empty());
  EXPECT_THROW((void)Select(Doc.get(), Nested), EQvJSONParseError);
}

// ---------------------------------------------------------------------------
// Typed conversions
// ---------------------------------------------------------------------------
enum TFruit { frApple, frPear, frPlum };
using TFruits = TSet<TFruit>;
// Runs as a static initializer, so the names are registered before main starts the tests. Their
// order must follow the enumerators, because ordinal 0 is taken as "frApple", 1 as "frPear" and 2
// as "frPlum". The returned value only gives the initializer something to store.
const bool GFruitRegistered = [] {
  QvRegisterEnum<TFruit>("uTestJSONPath.TFruit", {"frApple", "frPear", "frPlum"});
  return true;
}();

// A type of the given kind that only its name sets apart.
PTypeInfo NamedType(TTypeKind AKind, std::string_view AName) {
  auto* T = new TTypeInfo();  // type information lives as long as the process
  T->Kind = AKind;
  // The size is that of a std::string for any kind, the integer one included, so these types suit
  // lookups by kind and name and not the storing of values.
  T->Size = sizeof(std::string);
  T->SetNames(AName, "uTestJSONPath");
  return T;
}

// DataType is the ordinal of the expected TQvSchemaDataType, so reordering that enumeration breaks
// the table.
struct TTypeCase {
  PTypeInfo Type;
  const char* Name;
  const char* Format;
  int DataType;
};

TEST(QvJSONType, NamesFormatsAndSchemaTypes) {
  // The format depends on the name as well as the kind: "MyInt64" has the kind of an Integer and
  // its schema type 5, but yields "int64". In the same way "QvJSONString" and "QvXMLString" are
  // string kinds that report "json" and "xml" instead of "string".
  const TTypeCase Cases[] = {
      {TypeInfo<Int8>(), "integer", "int32", 3},
      {TypeInfo<Int16>(), "integer", "int32", 4},
      {TypeInfo<Integer>(), "integer", "int32", 5},
      {TypeInfo<UInt8>(), "integer", "int32", 7},
      {TypeInfo<UInt16>(), "integer", "int32", 8},
      {TypeInfo<Cardinal>(), "integer", "int32", 9},
      {NamedType(tkInteger, "MyInt64"), "integer", "int64", 5},
      {TypeInfo<Int64>(), "integer", "int64", 6},
      {TypeInfo<UInt64>(), "integer", "int64", 10},
      {TypeInfo<Single>(), "float", "float", 11},
      {TypeInfo<Double>(), "double", "double", 12},
      {TypeInfo<TDate>(), "date", "date", 18},
      {TypeInfo<TTime>(), "dateTime", "date-time", 19},
      {TypeInfo<TDateTime>(), "dateTime", "date-time", 20},
      {TypeInfo<bool>(), "boolean", "", 17},
      {TypeInfo<WordBool>(), "boolean", "", 17},
      {TypeInfo<TFruit>(), "TFruit", "", 0},
      {TypeInfo<std::string>(), "string", "", 14},
      {TypeInfo<AnsiString>(), "string", "", 14},
      {TypeInfo<WideString>(), "string", "", 14},
      {TypeInfo<Char>(), "string", "", 14},
      {TypeInfo<AnsiChar>(), "string", "", 14},
      {NamedType(tkUString, "QvJSONString"), "json", "", 0},
      {NamedType(tkLString, "QvXMLString"), "xml", "", 0},
      {TypeInfo<IRef<IQvJSONBase>>(), "any", "", 0},
  };
  for (const TTypeCase& C : Cases) {
    SCOPED_TRACE(C.Type->Name());
    // Starts with a text that no row expects, so a row with an empty format proves that the call
    // clears the string rather than leaving it alone.
    std::string Format = "stale";
    TQvSchemaDataType DataType = sdtComplex;
    EXPECT_EQ(QvJSONType(TQvTypes::GetTypeInfo(C.Type), Format, &DataType), C.Name);
    EXPECT_EQ(Format, C.Format);
    EXPECT_EQ(static_cast<int>(DataType), C.DataType);
  }
  // other kinds: the schema name and the record's own schema data type
  const TQvTypeInfo* Vec = TQvTypes::GetTypeInfo(TypeInfo<std::vector<int>>());
  std::string Format = "stale";
  TQvSchemaDataType DataType = sdtNone;
  // Compared with what the type record itself answers, so this check holds whatever schema name
  // the vector type gets.
  EXPECT_EQ(QvJSONType(Vec, Format, &DataType), Vec->SchemaName(""));
  EXPECT_EQ(Format, "");
  EXPECT_EQ(DataType, Vec->GetSchemaDataType());
  // the run-time type form, and no schema type asked for
  EXPECT_EQ(QvJSONType(TRttiContext::GetType<Cardinal>(), Format, nullptr), "integer");
  EXPECT_EQ(Format, "int32");
}

TEST(QvJSONToVal, ConvertsByTypeKind) {
  // The integer rows sit at or near the ends of their ranges; 200 and 65535, for example, would
  // turn negative if read through a signed type of the same width.
  EXPECT_EQ(QvJSONToVal("200", TypeInfo<UInt8>(), false).AsType<UInt8>(), 200);
  EXPECT_EQ(QvJSONToVal("-5", TypeInfo<Int8>(), false).AsType<Int8>(), -5);
  EXPECT_EQ(QvJSONToVal("-32768", TypeInfo<Int16>(), false).AsType<Int16>(), -32768);
  EXPECT_EQ(QvJSONToVal("65535", TypeInfo<UInt16>(), false).AsType<UInt16>(), 65535);
  EXPECT_EQ(QvJSONToVal("4294967295", TypeInfo<Cardinal>(), false).AsType<Cardinal>(), 4294967295u);
  EXPECT_EQ(QvJSONToVal("-7", TypeInfo<Integer>(), false).AsType<Integer>(), -7);
  EXPECT_EQ(QvJSONToVal("-9223372036854775808", TypeInfo<Int64>(), false).AsType<Int64>(),
            std::numeric_limits<Int64>::min());
  EXPECT_EQ(QvJSONToVal("18446744073709551615", TypeInfo<UInt64>(), false).AsType<UInt64>(),
            std::numeric_limits<UInt64>::max());
  // 300 does not fit in 0 to 255 and raises instead of wrapping to 44; the fraction below raises
  // instead of being cut to 1.
  EXPECT_THROW((void)QvJSONToVal("300", TypeInfo<UInt8>(), false), EConvertError);
  EXPECT_THROW((void)QvJSONToVal("1.5", TypeInfo<Integer>(), false), EConvertError);
  EXPECT_EQ(QvJSONToVal("1.5", TypeInfo<Single>(), false).AsType<Single>(), 1.5f);
  EXPECT_EQ(QvJSONToVal("1E300", TypeInfo<Double>(), false).AsType<Double>(), 1e300);
  // characters: a code point, a UTF-16 unit (the high surrogate outside the basic plane), a byte
  EXPECT_EQ(QvJSONToVal("\xF0\x9F\x98\x80x", TypeInfo<Char>(), false).AsType<Char>(), U'\U0001F600');
  // U+1F600 minus 0x10000 is 0xF600, whose upper ten bits are 0x3D; added to 0xD800 this gives the
  // high surrogate 0xD83D. The low surrogate and the "x" are dropped.
  EXPECT_EQ(QvJSONToVal("\xF0\x9F\x98\x80x", TypeInfo<WideChar>(), false).AsType<WideChar>(), 0xD83D);
  EXPECT_EQ(QvJSONToVal("", TypeInfo<WideChar>(), false).AsType<WideChar>(), 0);
  EXPECT_EQ(QvJSONToVal("Ab", TypeInfo<AnsiChar>(), false).AsType<AnsiChar>(), 'A');
  // Empty text gives the AnsiChar type its own marker, unlike WideChar, where it gives 0.
  EXPECT_EQ(QvJSONToVal("", TypeInfo<AnsiChar>(), false).AsType<AnsiChar>(), cQvEOFA);
  // strings: unescaped only when asked
  EXPECT_EQ(QvJSONToVal("a\\nb\\u00e9", TypeInfo<std::string>(), true).AsType<std::string>(), "a\nb\xC3\xA9");
  EXPECT_EQ(QvJSONToVal("a\\nb", TypeInfo<std::string>(), false).AsType<std::string>(), "a\\nb");
  EXPECT_EQ(QvJSONToVal("\\u00e9", TypeInfo<UTF8String>(), true).AsType<UTF8String>(), UTF8String("\xC3\xA9"));
  EXPECT_EQ(QvJSONToVal("x\\ty", TypeInfo<WideString>(), true).AsType<WideString>(), WideString("x\ty"));
  EXPECT_TRUE(QvJSONToVal("true", TypeInfo<bool>(), false).AsType<bool>());
  EXPECT_TRUE(QvJSONToVal("1", TypeInfo<bool>(), false).AsType<bool>());
  // An unknown word reads as false without an exception, so bad input cannot be told from a real
  // false.
  EXPECT_FALSE(QvJSONToVal("yes", TypeInfo<bool>(), false).AsType<bool>());
  const TValue Date = QvJSONToVal("2024-01-02", TypeInfo<TDateTime>(), false);
  // The value must keep the date type asked for and not decay to a plain floating-point number.
  EXPECT_EQ(Date.TypeInfo(), TypeInfo<TDateTime>());
  EXPECT_EQ(Date.AsType<TDateTime>().Value, QvJSONToDateTime("2024-01-02").Value);
  EXPECT_EQ(QvJSONToVal("2024-01-02", TypeInfo<TDate>(), false).AsType<TDate>().Value,
            QvJSONToDate("2024-01-02").Value);
  const TValue V = QvJSONToVal("abc", TypeInfo<Variant>(), false);
  EXPECT_EQ(QvVarToStr(V.AsType<Variant>()), "abc");
  // by type name
  EXPECT_EQ(QvJSONToVal("12", "Integer", false).AsType<Integer>(), 12);
  EXPECT_THROW((void)QvJSONToVal("12", "NoSuchType", false), EQvException);
}

TEST(QvJSONToVal, EnumerationsAndSets) {
  // Enumerations accept either the ordinal or the registered name.
  EXPECT_EQ(QvJSONToVal("2", TypeInfo<TFruit>(), false).AsType<TFruit>(), frPlum);
  EXPECT_EQ(QvJSONToVal("frPear", TypeInfo<TFruit>(), false).AsType<TFruit>(), frPear);
  // One name that was never registered and one ordinal above the last value, 2; both must fail
  // with the same message, which quotes the input.
  for (const char* Bad : {"frKiwi", "7"}) {
    SCOPED_TRACE(Bad);
    try {
      (void)QvJSONToVal(Bad, TypeInfo<TFruit>(), false);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), std::string("Failed to convert the value \"") + Bad + "\" to a value of type TFruit!");
    }
  }
  EXPECT_EQ(QvJSONToVal("[frApple,frPlum]", TypeInfo<TFruits>(), false).AsType<TFruits>(), (TFruits{frApple, frPlum}));
  // A number is read as a bit mask: 3 has bits 0 and 1 set, which are frApple and frPear.
  EXPECT_EQ(QvJSONToVal("3", TypeInfo<TFruits>(), false).AsType<TFruits>(), (TFruits{frApple, frPear}));
  EXPECT_THROW((void)QvJSONToVal("[frKiwi]", TypeInfo<TFruits>(), false), EConvertError);
  // A vector is neither a scalar nor a set, so the conversion refuses it by naming the type,
  // whatever the text holds.
  try {
    (void)QvJSONToVal("[1]", TypeInfo<std::vector<int>>(), false);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Failed to convert \"[1]\" into a TValue!\r\nThe type " +
                               TypeInfo<std::vector<int>>()->Name() + " is not supported.");
  }
}

TEST(QvValToJSON, NumbersInXMLSchemaFormTextAsJSONStrings) {
  struct TCase { TValue V; const char* JSON; };
  const TCase Cases[] = {
      {TValue::From(Integer(-5)), "-5"},
      {TValue::From(UInt64(18446744073709551615ull)), "18446744073709551615"},
      {TValue::From(1.5), "1.5"},
      {TValue::From(std::string("a \"b\" <c> & \x01")), R"("a \"b\" <c> & \u0001")"},
      {TValue::From(std::string()), R"("")"},
      {TValue::From(Char(U'\u00E9')), "\"\xC3\xA9\""},
      {TValue::From(Variant(std::string("x\"y"))), R"("x\"y")"},
      {TValue::From(Variant(18446744073709551615ull)), "18446744073709551615"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(QvValToJSON(C.V), C.JSON) << C.JSON;
  EXPECT_EQ(QvJSONToVal("18446744073709551615", TypeInfo<UInt64>(), false).AsType<UInt64>(), 18446744073709551615ull);
}

// ---------------------------------------------------------------------------
// Document hooks
// ---------------------------------------------------------------------------
TEST(QvJSONDocHooks, InstalledAtStartUp) {
  // Nothing in this test installs the hooks; they must be in place from start-up, or the calls
  // below have nothing to go through.
  ASSERT_NE(GetCreateJSONDoc(), nullptr);
  ASSERT_NE(GetGetJSONDocValue(), nullptr);
  const IRef<IInterface> Doc = QvCreateJSONDoc(R"({"access_token": "abc", "n": [1, 2]})");
  ASSERT_TRUE(Supports<IQvJSONDocument>(Doc.get()));
  EXPECT_EQ(QvVarToStr(QvGetJSONDocValue(Doc, "$.access_token")), "abc");
  // The path matches two items, and the hook returns the value of the first one only.
  EXPECT_EQ(QvVarToStr(QvGetJSONDocValue(Doc, "$.n[*]")), "1");
  // A path without a match gives an empty Variant, whereas the malformed path in the next check
  // raises.
  EXPECT_TRUE(VarIsEmpty(QvGetJSONDocValue(Doc, "$.missing")));
  EXPECT_THROW((void)QvGetJSONDocValue(Doc, "x"), EQvJSONException);
  EXPECT_THROW((void)QvCreateJSONDoc("{\"a\": "), EQvJSONParseError);
  // An object that does not offer the JSON document interface must be rejected with a cast error
  // and not be taken for an empty document.
  const IRef<IInterface> Other(new TInterfacedObject());
  EXPECT_THROW((void)QvGetJSONDocValue(Other, "$.a"), EIntfCastError);
}

}  // namespace
