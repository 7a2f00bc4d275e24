/*
 * Tests the JSON unit from the bottom up: escaping and Variant conversion first, then the event
 * reader and its form-encoded variant, and last the document tree and its nodes. Reader tests send
 * events to a TRecorder and compare its log, while document tests load a tree and compare the text
 * it writes back. Failures are checked by exception type and often by error code and exact message
 * as well. Some lifetime tests assert little, since their point is that nodes are freed once and
 * in time.
 */
#include "Components/xml/json/uQvJSON.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Records the events in a short notation: { } [ ] m:<name> / v<type>:<text>, and the
// fatal errors with the locator's position.
class TRecorder : public TInterfacedObject,
                  public virtual IQvJSONContentHandler,
                  public virtual IQvJSONErrorHandler {
public:
  // The recorders live on the stack while readers hold counted references to them. Without this
  // call, releasing the last reference would try to delete a stack object.
  TRecorder() { SetAutoDestroy(false); }
  std::string Log;
  int FatalCount = 0, FatalLine = 0, FatalCol = 0;

  void Add(std::string_view S) {
    if (!Log.empty()) Log += ' ';
    Log += S;
  }
  // The locator is not kept, because FatalError receives one as an argument.
  void SetDocumentLocator(const IRef<IQvJSONLocator>&) override {}
  void StartDocument() override { Add("SD"); }
  void StartObject() override { Add("{"); }
  void StartMember(std::string_view N) override { Add("m:" + std::string(N)); }
  void StartArray() override { Add("["); }
  // Logs the type as its number. As the expected logs show, 0 is null, 1 a string, 2 a number and
  // 3 true, so [1,"x"] gives "[ v2:1 v1:x ]".
  void Value(TQvJSONDataType T, std::string_view V) override {
    Add("v" + std::to_string(static_cast<int>(T)) + ":" + std::string(V));
  }
  void EndArray() override { Add("]"); }
  // Marks the end of a member, so {"a":1} is logged as "SD { m:a v2:1 / } ED".
  void EndMember() override { Add("/"); }
  void EndObject() override { Add("}"); }
  void EndDocument() override { Add("ED"); }
  void Warning(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void Error(const IRef<IQvJSONLocator>&, std::string_view) override {}
  // Copies the position and returns without throwing; the exception the tests catch comes from the
  // reader. The count lets them check that a failure is reported exactly once.
  void FatalError(const IRef<IQvJSONLocator>& L, std::string_view) override {
    ++FatalCount;
    FatalLine = L->GetLineNr();
    FatalCol = L->GetColNr();
  }
};

// Parses the text and returns the event log. H is declared before R, so the reader is destroyed
// first and drops its references while the recorder still exists. If Parse throws, the log is lost
// and the exception reaches the test.
std::string Events(std::string_view AText, bool AForm = false) {
  TRecorder H;
  std::unique_ptr<TQvJSONReader> R(AForm ? new TQvFormURLEncodedJSONReader : new TQvJSONReader);
  R->SetContentHandler(IRef<IQvJSONContentHandler>(&H));
  R->SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
  R->Parse(AText, "");
  return H.Log;
}

// Loads and rewrites the text, so it covers the tree builder and the writer together.
std::string Compact(std::string_view AText) {
  TQvJSONDocument D;
  D.SetAsJSON(AText);
  return D.GetAsJSON();
}

// The last argument of LoadFromStream selects the form reader instead of the JSON reader; 65001 is
// UTF-8.
std::string FormJSON(std::string_view AText) {
  TQvJSONDocument D;
  TQvStringStream S(AText, 65001);
  D.LoadFromStream(&S, 65001, true);
  return D.GetAsJSON();
}

// Builds the full message of a syntax error. AFound is empty when the input ended too early.
std::string NotWellFormed(std::string_view AExpected, std::string_view AFound) {
  return "The document is not wellformed!\r\n\"" + std::string(AExpected) + "\" expected, but \"" +
         std::string(AFound) + "\" found!";
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------
TEST(QvStrToJSON, EscapesEachCharacterClass) {
  struct TCase {
    std::string In, Out;
  };
  const TCase Cases[] = {
      {"", ""},
      {"a/b", "a\\/b"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x07", "\\u0007"},          // no short escape: written, not dropped
      {std::string(1, '\0'), "\\u0000"},
      {"\x0B\x1F", "\\u000B\\u001F"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9\xC3\xBF", "\xC3\xA9\xC3\xBF"},                     // U+00E9, U+00FF stay
      {"\xC4\x80", "\\u0100"},
      {"\xE2\x82\xAC", "\\u20AC"},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},                      // outside the basic plane
      {"a\xFF" "b", "a\\uFFFDb"},                                  // invalid UTF-8
      {"\xE4\xB8\x80\xEF\xBF\xBD", "\\u4E00\\uFFFD"},
      // Surrogate and overlong forms are not characters: each byte becomes U+FFFD.
      {"\xED\xA0\x80|\xE0\x80\x80", "\\uFFFD\\uFFFD\\uFFFD|\\uFFFD\\uFFFD\\uFFFD"},
      // Special characters after and inside runs of eight plain bytes.
      {"abcdefgh\"ijklmnopqrstuv/wxyz0123\x1F" "456789ABCDEFGHIJ\xC3\xA9KLMNOPQRSTUVWX\\",
       "abcdefgh\\\"ijklmnopqrstuv\\/wxyz0123\\u001F456789ABCDEFGHIJ\xC3\xA9KLMNOPQRSTUVWX\\\\"},
  };
  for (const auto& C : Cases) EXPECT_EQ(QvStrToJSON(C.In), C.Out) << C.In;
}

TEST(QvJSONtoStr, DecodesEscapes) {
  struct TCase {
    std::string In;
    TQvJSONDataType Type;
    std::string Out;
  };
  // The type matters for percent signs: %41 becomes A in a number, while the string case that
  // decodes has a backslash before it. A percent sign without digits stays. An unknown escape such
  // as \q just loses its backslash, and half a surrogate pair becomes U+FFFD without swallowing
  // the x after it.
  const TCase Cases[] = {
      {"", jdtString, ""},
      {"\\u20AC", jdtString, "\xE2\x82\xAC"},
      {"\\q", jdtString, "q"},
      {"\\\"\\\\\\/\\b\\f\\n\\r\\t", jdtString, "\"\\/\b\f\n\r\t"},
      {"5%", jdtString, "5%"},
      {"%41", jdtNumber, "A"},
      {"\\%41", jdtString, "A"},
      {"\\uD83D\\uDE00", jdtString, "\xF0\x9F\x98\x80"},
      {"\\uD83Dx", jdtString, "\xEF\xBF\xBDx"},   // lone high surrogate
      {"\\uDE00", jdtString, "\xEF\xBF\xBD"},     // lone low surrogate
      {"\\u00e9", jdtString, "\xC3\xA9"},
  };
  for (const auto& C : Cases) EXPECT_EQ(QvJSONtoStr(C.In, C.Type), C.Out) << C.In;
  // Digits that are not hexadecimal raise an error, unlike a lone surrogate, which is replaced.
  EXPECT_THROW((void)QvJSONtoStr("\\uZZZZ", jdtString), EConvertError);
}

TEST(QvJSONtoStr, UndoesQvStrToJSON) {
  for (std::string S : {"plain", "a\"b\\c/d", "\x01\x1F\n", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"})
    EXPECT_EQ(QvJSONtoStr(QvStrToJSON(S), jdtString), S);
}

TEST(QvVarToJSON, WritesEachKind) {
  struct TCase {
    Variant V;
    std::string Out;
  };
  // JSON has no infinity or NaN, so both become null. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it shows that integers are not written by way of a double. 0.1 + 0.2 is
  // slightly more than 0.3 and becomes 0.3 only through the rounding to 15 digits.
  const TCase Cases[] = {
      {VarArrayOf({Variant(1), Variant("x"), Null()}), "[1,\"x\",null]"},
      {VarArrayOf(std::vector<Variant>{}), "[]"},
      {Variant(), "null"},
      {Variant("a\"b"), "\"a\\\"b\""},
      {Variant(1.5), "1.5"},
      {Variant(1e20), "1E20"},
      {Variant(1e-6), "1E-6"},
      {Variant(-0.0), "-0"},
      {Variant(std::numeric_limits<double>::infinity()), "null"},
      {Variant(std::nan("")), "null"},
      {Variant(true), "true"},
      {Variant(static_cast<long long>(9007199254740993LL)), "9007199254740993"},
      {Variant(18446744073709551615ull), "18446744073709551615"},
      {Variant(9223372036854775808ull), "9223372036854775808"},
      {Variant(0.1 + 0.2), "0.3"},  // 15 significant digits, as the XML number form
      {Variant(TDateTime(static_cast<double>(EncodeDate(2024, 1, 2)) +
                         static_cast<double>(EncodeTime(3, 4, 5, 6)))),
       "\"2024-01-02T03:04:05.006\""},
  };
  for (const auto& C : Cases) EXPECT_EQ(QvVarToJSON(C.V), C.Out);
  EXPECT_EQ(QvVarTypeToJSONType(Variant(2)), jdtNumber);
  // A date counts as a string because it is written as quoted text.
  EXPECT_EQ(QvVarTypeToJSONType(Variant(TDateTime(1.0))), jdtString);
  EXPECT_EQ(QvVarTypeToJSONType(Null()), jdtNull);
}

TEST(QvVarToJSON, UInt64FromTwoToTheSixtyThreeUpRoundTrips) {
  TQvJSONDocument D;
  auto* O = static_cast<TQvJSONObject*>(D.CreateRootValueObj(jdtObject));
  // 2^64 - 1 and 2^63 both exceed the signed 64-bit range. Read as a double, the first would round
  // up to 2^64, so a reader that fell back to either type would lose the value.
  O->AddMemberObj("u64", Variant(18446744073709551615ull));
  O->AddMemberObj("half", Variant(9223372036854775808ull));
  const std::string Text = D.GetAsJSON();
  EXPECT_EQ(Text, R"({"u64": 18446744073709551615, "half": 9223372036854775808})");
  TQvJSONDocument R;
  R.SetAsJSON(Text);
  for (const char* Name : {"u64", "half"}) {
    SCOPED_TRACE(Name);
    // The value is taken from the tree read back from the text, then compared with the one in the
    // tree that wrote it.
    const Variant V = R.FindMemberObj(Name, false)->GetValueObj()->GetAsVariant();
    EXPECT_EQ(V.AsUInt64(), D.FindMemberObj(Name, false)->GetValueObj()->GetAsVariant().AsUInt64());
  }
}

TEST(QvJSONToDate, ReadsMillisecondFormAndISO) {
  // The number in /Date(n)/ is milliseconds from this day. 86400000 is one day; 129600000 is one
  // and a half, and the date function drops the half. 3600000 is one hour, or 1/24 of a day.
  const double Epoch = EncodeDate(1970, 1, 1);
  EXPECT_DOUBLE_EQ(QvJSONToDate("/Date(86400000)/"), Epoch + 1);
  EXPECT_DOUBLE_EQ(QvJSONToDate("/Date(129600000)/"), Epoch + 1);  // whole days only
  EXPECT_DOUBLE_EQ(QvJSONToDateTime("/Date(0)/"), Epoch);
  EXPECT_DOUBLE_EQ(QvJSONToTime("/Date(3600000)/"), 1.0 / 24);
  EXPECT_DOUBLE_EQ(QvJSONToDate(""), 0);
  EXPECT_DOUBLE_EQ(QvJSONToDate("2024-01-02"), EncodeDate(2024, 1, 2));
  EXPECT_THROW((void)QvJSONToDate("/Date(1+0100)/"), EConvertError);
  // The form with an offset is refused, so the Def variant answers with its default, 7.
  EXPECT_DOUBLE_EQ(QvJSONToDateTimeDef("/Date(1+0100)/", TDateTime(7)), 7);
  EXPECT_DOUBLE_EQ(QvJSONToDate(Null(), TDateTime(3)), 3);
  // A default stands in for null only: a value of the wrong kind still raises.
  EXPECT_THROW((void)QvJSONToDate(Variant(true), TDateTime(0)), EConvertError);
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
TEST(TQvJSONReader, ReportsEventsLeniently) {
  struct TCase {
    std::string_view In, Log;
  };
  // The logs record what the reader lets through, which is more than strict JSON allows. Blank
  // input gives just SD and ED, several top-level values share one such pair, and reading "5 ]"
  // stops quietly after the 5.
  const TCase Cases[] = {
      {"{}", "SD { } ED"},
      {"[]", "SD [ ] ED"},
      {"", "SD ED"},
      {"  \r\n ", "SD ED"},
      {R"({"a":1,"b":[true,null,"x"]})", "SD { m:a v2:1 / m:b [ v3:true v0:null v1:x ] / } ED"},
      {"[1,]", "SD [ v2:1 ] ED"},                       // trailing comma in an array
      {"[1 2]", "SD [ v2:1 ] ED"},                      // a value after a missing comma is dropped
      {R"({"a\"b":"c\nd"})", R"(SD { m:a\"b v1:c\nd / } ED)"},  // escapes stay
      {"5 ]", "SD v2:5 ED"},
      {"5", "SD v2:5 ED"},
      {"true", "SD v3:true ED"},
      {"1.2.3e", "SD v2:1.2.3e ED"},                    // numbers are not validated
      {"{\"a\":[{}]}\r\n", "SD { m:a [ { } ] / } ED"},
      {"[1][2]", "SD [ v2:1 ] [ v2:2 ] ED"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Events(C.In), C.Log) << C.In;
}

TEST(TQvJSONReader, StringsEndAtTheirQuoteWhereverItFalls) {
  // the string scan reads sixteen (or eight) bytes a step: a quote or backslash at any
  // place of the first steps, after bytes that differ from them only in the top bit
  // (U+00A2 ends in 0xA2, U+0710 begins with 0xDC), and input that ends inside the string
  for (std::size_t N = 0; N <= 35; ++N) {
    // Names the lead length in a failure. Lengths 0 to 35 move the special byte through every
    // place of two sixteen-byte steps and into a third.
    SCOPED_TRACE(N);
    const std::string Lead(N, 'a');
    // 0xA2 is the quote 0x22 with the top bit set, and 0xDC is the backslash 0x5C with it set. A
    // scan that ignored that bit would end the string or skip a byte too early.
    for (std::string_view Body : {"", "\\\"", "\xC2\xA2\xDC\x90\\\\", "x\\n\xC2\xA2"}) {
      const std::string Text = Lead + std::string(Body);
      EXPECT_EQ(Events("[\"" + Text + "\"]"), "SD [ v1:" + Text + " ] ED");
      // Repeats the check for a member name, which is also read as a string.
      EXPECT_EQ(Events("{\"" + Text + "\":1}"), "SD { m:" + Text + " v2:1 / } ED");
    }
    try {
      // The input ends without a closing quote and its last byte is 0xA2, which must not be taken
      // for one.
      Events("[\"" + Lead + "\xC2\xA2");
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.Message(), NotWellFormed("\"", ""));
    }
  }
}

TEST(TQvJSONReader, RejectsMalformedInputWithCode2) {
  struct TCase {
    std::string_view In;
    std::string Message;
    const char* Why;
  };
  // Each message names what was expected at the point of failure. A trailing comma is refused in
  // an object although an array may have one, and in "[tru]" the literal still lacks its e when
  // the bracket arrives.
  const TCase Cases[] = {
      {R"({"a":1,})", NotWellFormed("\"", ""), "trailing comma in an object"},
      {"[1,2", NotWellFormed("]", ""), "ends inside an array"},
      {R"({"a":1)", NotWellFormed("}", ""), "ends inside an object"},
      {R"(["abc)", NotWellFormed("\"", ""), "ends inside a string"},
      {R"({"a")", NotWellFormed(":", ""), "ends before the colon"},
      {"[x]", NotWellFormed("\", t, f, n, 0..9, ., + or -", "x"), "no value"},
      {R"(["\x"])", NotWellFormed("\", \\, /, b, f, n, r, t or u", "x"), "bad escape"},
      {"[tru]", NotWellFormed("e", "]"), "bad literal"},
      {"\"a\" x", NotWellFormed("", "x"), "text after a top-level string"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      Events(C.In);
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.ErrorCode(), 2);
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(TQvJSONReader, LimitsNesting) {
  // Nested(3) gives [[[]]], so N is the exact depth. The limit itself must pass and one level more
  // must fail.
  auto Nested = [](int N) { return std::string(N, '[') + std::string(N, ']'); };
  EXPECT_NO_THROW(Events(Nested(cQvJSONDefaultMaxDepth)));
  try {
    Events(Nested(cQvJSONDefaultMaxDepth + 1));
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
    EXPECT_EQ(E.Message(), "The document is nested deeper than 1000 levels!");
  }
  TRecorder H;
  TQvJSONReader R;
  // The input below has three levels, object, array and object, so a limit of 2 fails only if both
  // kinds count towards the same depth.
  R.SetMaxDepth(2);
  R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
  R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
  EXPECT_THROW(R.Parse(R"({"a":[{}]})", ""), EQvJSONParseError);
}

TEST(TQvJSONReader, LocatorReportsTheFailure) {
  TRecorder H;
  TQvJSONReader R;
  R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
  R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
  EXPECT_THROW(R.Parse("[1,\n \xC3\xA9, x]", ""), EQvJSONParseError);
  EXPECT_EQ(H.FatalCount, 1);
  EXPECT_EQ(H.FatalLine, 2);
  EXPECT_EQ(H.FatalCol, 2);  // columns count code points
}

TEST(TQvJSONReader, ReadsUTF16WithBOMOrSniffed) {
  const std::string Text = R"({"a":"\u20AC","b":"é"})";
  const std::string Expected = "SD { m:a v1:\\u20AC / m:b v1:\xC3\xA9 / } ED";
  // The same document as UTF-16LE, where each ASCII character is followed by a NUL byte. That is
  // the pattern the sniffed case relies on.
  const RawByteString W = TQvEncoding::ConvertW("{\"a\":\"\\u20AC\",\"b\":\"\xC3\xA9\"}", 1200);
  struct TCase {
    std::string Bytes;
    Word CodePage;
  };
  // The code page passed in is only a hint: with 0 the byte-order mark decides, and UTF-16 content
  // overrides an announced 1252.
  const TCase Cases[] = {
      {"\xFF\xFE" + W.str(), 0},     // byte-order mark
      {W.str(), 1200},               // announced
      {W.str(), 1252},               // sniffed from the NUL pattern
      {"\xEF\xBB\xBF" + TQvEncoding::ConvertW("{\"a\":\"\\u20AC\",\"b\":\"\xC3\xA9\"}", 65001).str(), 0},
  };
  for (const auto& C : Cases) {
    TRecorder H;
    TQvJSONReader R;
    R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
    R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
    R.ParseBuffer(C.Bytes.data(), static_cast<Cardinal>(C.Bytes.size()), C.CodePage, "");
    EXPECT_EQ(H.Log, Expected) << C.CodePage;
  }
  TRecorder H;
  TQvJSONReader R;
  R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
  R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
  // UTF-32 text, built with an explicit length because of its NUL bytes. It must be refused before
  // the first event, so that not even StartDocument is logged.
  const std::string Utf32("{\0\0\0}\0\0\0", 8);
  EXPECT_THROW(R.ParseBuffer(Utf32.data(), 8, 1252, ""), Exception);
  EXPECT_TRUE(H.Log.empty());
  (void)Text;
}

// ---------------------------------------------------------------------------
// Form reader
// ---------------------------------------------------------------------------
TEST(TQvFormURLEncodedJSONReader, BuildsObjectsAndArraysFromKeys) {
  struct TCase {
    std::string_view In, Out;
  };
  // Form values always become strings, so 1 is written as "1". Brackets in a key open nested
  // levels: in a[x][p]=1&a[y]=2&b=3 the second key shares only a with the first, so x is closed
  // and y joins the same object, and b then closes a as well. An empty or numeric bracket makes an
  // array element.
  const TCase Cases[] = {
      {"a=1&b=2", R"({"a": "1", "b": "2"})"},
      {"a[x]=1&a[y]=2", R"({"a": {"x": "1", "y": "2"}})"},
      {"a[]=1&a[]=2", R"({"a": ["1", "2"]})"},
      {"a[0]=1&a[1]=2", R"({"a": ["1", "2"]})"},
      {"a[0][x]=1&a[1][x]=2", R"({"a": [{"x": "1"}, {"x": "2"}]})"},
      {"a[x][p]=1&a[y]=2&b=3", R"({"a": {"x": {"p": "1"}, "y": "2"}, "b": "3"})"},
      {"a%5Bx%5D=1", R"({"a": {"x": "1"}})"},
      {"a%5bx%5d=1", R"({"a[x]": "1"})"},                 // lower case is part of the name
      {"a=1&_=123", R"({"a": "1"})"},
      {"a=1&_=123&b=2", R"({"a": "1", "b": "2"})"},       // only the "_" pair is skipped
      {"_x=1&a=2", R"({"_x": "1", "a": "2"})"},           // a first "_" key is read
      {"a=x+y%20z", R"({"a": "x y z"})"},
      {"a=%C3%A9", "{\"a\": \"\xC3\xA9\"}"},
      {"a=%0D%0Ab%09", R"({"a": "\r\nb"})"},              // line breaks stay, other controls go
      {"a=l1\r\nl2", R"({"a": "l1\r\nl2"})"},
      {"a==b", R"({"a": "=b"})"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FormJSON(C.In), C.Out) << C.In;
}

TEST(TQvFormURLEncodedJSONReader, PassesJSONValuesAndEscapesOthers) {
  // [1,2] arrives as a single string value, without array events. The quotes around w are escaped,
  // so handlers receive form values in the same raw form as strings from JSON text.
  EXPECT_EQ(Events("a=[1,2]&b=\"w\"", true), R"(SD { m:a v1:[1,2] / m:b v1:\"w\" / } ED)");
}

TEST(TQvFormURLEncodedJSONReader, Failures) {
  struct TCase {
    std::string_view In;
    std::string_view Message;
  };
  // The first key closes a bracket it never opened. In the second, C3 starts a two-byte sequence
  // and x cannot continue it. The third ends before its equals sign.
  const TCase Cases[] = {
      {"a]=1", "The parser expected to read a \"[\" character, but \"]=1\", was read instead!"},
      {"a=%C3x", "Invalid UTF8 Encoding detected"},
      {"a", "Unexpected end of input"},
  };
  for (const auto& C : Cases) {
    TRecorder H;
    TQvFormURLEncodedJSONReader R;
    R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
    R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
    try {
      R.Parse(C.In, "");
      ADD_FAILURE() << C.In;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
      // Both the handler and the caller learn of the failure, the handler only once.
      EXPECT_EQ(H.FatalCount, 1);
    }
  }
  EXPECT_THROW(Events("a=%zz", true), EConvertError);
}

TEST(TQvFormURLEncodedJSONReader, LimitsNestingAsTheJSONReader) {
  // Key(2) gives a[x][x]=1.
  auto Key = [](int AParts) {
    std::string K = "a";
    for (int I = 0; I < AParts; ++I) K += "[x]";
    return K + "=1";
  };
  // the root object and one level per bracket part
  EXPECT_NO_THROW(Events(Key(cQvJSONDefaultMaxDepth - 1), true));
  // With the root object, 1000 bracket parts make 1001 levels, one too many. 50000 parts must fail
  // in the same way, through the limit and not by running out of stack.
  for (int Parts : {cQvJSONDefaultMaxDepth, 50000}) {
    SCOPED_TRACE(Parts);
    TRecorder H;
    TQvFormURLEncodedJSONReader R;
    R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
    R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
    try {
      R.Parse(Key(Parts), "");
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.ErrorCode(), 2);
      EXPECT_EQ(E.Message(), "The document is nested deeper than 1000 levels!");
      EXPECT_EQ(H.FatalCount, 1);
    }
  }
  // Shows that the keys used above build real nested objects when they stay below the limit.
  TQvJSONDocument D;
  TQvStringStream S(Key(3), 65001);
  D.LoadFromStream(&S, 65001, true);
  EXPECT_EQ(D.GetAsJSON(), R"({"a": {"x": {"x": {"x": "1"}}}})");
}

// ---------------------------------------------------------------------------
// Event component
// ---------------------------------------------------------------------------
TEST(TQvJSONParser, ForwardsEventsAndFailures) {
  TQvJSONParser P(nullptr);
  // Events without a handler must be skipped, not called.
  P.Parse(R"({"a":[1]})", "");  // nothing assigned: runs through
  std::string Log;
  // OnStartArray stays unassigned, so the log below has a closing bracket but no opening one.
  P.OnStartMember = [&](const std::string& N) { Log += "m:" + N + " "; };
  P.OnValue = [&](TQvJSONSimpleDataType T, const std::string& V) { Log += std::to_string(T) + ":" + V + " "; };
  P.OnEndArray = [&] { Log += "] "; };
  int Line = 0, Col = 0;
  P.OnFatalError = [&](const IRef<IQvJSONLocator>& L, const std::string&) {
    Line = L->GetLineNr();
    Col = L->GetColNr();
  };
  P.Parse(R"({"a":[1]})", "");
  EXPECT_EQ(Log, "m:a 2:1 ] ");
  EXPECT_THROW(P.Parse("{\n  \"a\": x}", ""), EQvJSONParseError);
  EXPECT_EQ(Line, 2);
  EXPECT_EQ(Col, 8);
  // The failed parse had already reported the member a before it met the x, so the log is not
  // empty here.
  Log.clear();
  TQvStringStream S("a[]=1", 65001);
  P.ParseStream(&S, 65001, true, "");
  // The 1 is now type 1, a string, where the JSON text gave type 2, a number.
  EXPECT_EQ(Log, "m:a 1:1 ] ");
}

// ---------------------------------------------------------------------------
// Writer layout
// ---------------------------------------------------------------------------
TEST(TQvJSONDocument, WritesTheExactLayout) {
  struct TCase {
    std::string_view In, Compact, Formatted;
  };
  const TCase Cases[] = {
      {R"({"a":1,"b":[true,null]})", R"({"a": 1, "b": [true, null]})",
       "{ \r\n  \"a\": 1, \"b\": [\r\n    true, null\r\n  ]\r\n}"},
      {"{}", "{}", "{ \r\n\r\n}"},
      {"[]", "[]", "[\r\n\r\n]"},
      {R"([{"a":{}},[1]])", R"([{"a": {}}, [1]])", "[\r\n  { \r\n    \"a\": { \r\n\r\n    }\r\n  }, [\r\n    1\r\n  ]\r\n]"},
      {"[1.50E+3]", "[1.50E+3]", "[\r\n  1.50E+3\r\n]"},
      {R"({"a\"b":"x\u20ACy"})", R"({"a\"b": "x\u20ACy"})", "{ \r\n  \"a\\\"b\": \"x\\u20ACy\"\r\n}"},
  };
  for (const auto& C : Cases) {
    TQvJSONDocument D;
    D.SetAsJSON(C.In);
    EXPECT_EQ(D.GetAsJSON(), C.Compact) << C.In;
    EXPECT_EQ(D.GetFormattedJSON(), C.Formatted) << C.In;
  }
  // The argument type decides the layout: the plain literal gives the compact form, the AnsiString
  // the formatted one.
  EXPECT_EQ(QvFormatJSON("{\n  \"a\" : 1\n}"), R"({"a": 1})");
  EXPECT_EQ(QvFormatJSON(AnsiString("[1]")), "[\r\n  1\r\n]");
}

TEST(TQvJSONDocument, TreesOfAnyDepthAreFreedWithoutRecursion) {
  // Far beyond the nesting limit of the reader and the writer, so these trees are built node by
  // node and never turned into text. Freeing them with one nested call per level could exhaust the
  // stack.
  constexpr int cDepth = 200000;
  // Hangs a chain of arrays under ARoot, each the only child of the one before, and returns the
  // innermost.
  auto Deep = [](TQvJSONBase* ARoot) {
    TQvJSONBase* N = ARoot;
    for (int I = 0; I < cDepth; ++I) N = N->AddValueObj(jdtArray);
    return N;
  };
  {
    // freed with the document
    TQvJSONDocument D;
    Deep(D.CreateRootValueObj(jdtArray));
  }
  {
    // a member added to a deep object, then the member removed
    TQvJSONDocument D;
    auto* O = static_cast<TQvJSONObject*>(D.CreateRootValueObj(jdtObject));
    TQvJSONMember* M = O->AddMemberObj("deep", jdtArray);
    Deep(M->GetValueObj());
    // The whole chain below the member goes while the document lives on, so this path does not
    // depend on the document's destructor.
    O->RemoveMemberObj(M);
    EXPECT_EQ(D.GetAsJSON(), "{}");
  }
  {
    // the root value held past the document's end
    IRef<IQvJSONBase> Held;
    {
      auto D = std::make_unique<TQvJSONDocument>();
      TQvJSONBase* Root = D->CreateRootValueObj(jdtArray);
      Deep(Root);
      // The reference keeps the root alive when D goes at the end of the block. Clearing Held
      // afterwards then has to free the chain with no document left.
      Held = IRef<IQvJSONBase>(dynamic_cast<IQvJSONBase*>(Root));
    }
    Held = nullptr;
  }
}

TEST(TQvJSONDocument, WriterLimitsNesting) {
  TQvJSONDocument D;
  TQvJSONBase* N = D.CreateRootValueObj(jdtArray);
  // The root is one level and the loop adds 1000, so the tree is one level deeper than the writer
  // accepts. Building it is allowed; only writing fails.
  for (int I = 0; I < cQvJSONDefaultMaxDepth; ++I) N = N->AddValueObj(jdtArray);
  try {
    (void)D.GetAsJSON();
    ADD_FAILURE() << "written";
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
  }
}

TEST(TQvJSONDocument, SavesInCodePages) {
  TQvJSONDocument D;
  D.SetAsJSON("[\"\xC3\xA9\"]");
  struct TCase {
    Word CodePage;
    bool BOM;
    std::string Bytes;
  };
  // The lengths are explicit because UTF-16 text holds NUL bytes: five characters make 10 bytes,
  // and the mark adds 2.
  const TCase Cases[] = {
      {1200, true, std::string("\xFF\xFE[\0\"\0\xE9\0\"\0]\0", 12)},
      {1200, false, std::string("[\0\"\0\xE9\0\"\0]\0", 10)},
      {65001, true, "\xEF\xBB\xBF[\"\xC3\xA9\"]"},
      {1252, true, "[\"\xE9\"]"},  // no mark in other code pages
  };
  for (const auto& C : Cases) {
    TQvMemoryStream S;
    D.SaveToStream(&S, false, C.CodePage, C.BOM);
    EXPECT_EQ(std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize())), C.Bytes)
        << C.CodePage;
  }
  TQvMemoryStream W;
  // With code page 0 the value is written as UTF-16: a quote, é and a quote are three units, or 6
  // bytes. UTF-8 would need only 4.
  D.Item(0)->WriteToStream(&W, false, 0, false);
  EXPECT_EQ(W.GetSize(), 6);  // "é" as UTF-16LE units
}

TEST(TQvJSONDocument, FilesRoundTrip) {
  const std::string Name = ::testing::TempDir() + "qv_json_doc.json";
  TQvJSONDocument D;
  D.SetAsJSON(R"({"a":[1,"\u20AC"]})");
  D.SaveToFile(Name, true);
  std::FILE* F = std::fopen(Name.c_str(), "rb");
  ASSERT_NE(F, nullptr);
  unsigned char BOM[3] = {};
  // Reads the raw bytes, because loading through the document would not show whether the file
  // starts with a mark.
  EXPECT_EQ(std::fread(BOM, 1, 3, F), 3u);
  std::fclose(F);
  EXPECT_EQ(BOM[0], 0xEF);
  // The caller owns the new document. Its text must match although the file begins with a
  // byte-order mark.
  std::unique_ptr<TQvJSONDocument> E(TQvJSONDocument::CreateFromFile(Name, fmOpenRead));
  EXPECT_EQ(E->GetAsJSON(), D.GetAsJSON());
  // Also sets up the next check, which needs a name that no longer has a file.
  std::remove(Name.c_str());
  try {
    TQvJSONDocument M;
    M.LoadFromFile(Name, fmOpenRead);
    ADD_FAILURE() << "loaded";
  } catch (const EReadError& X) {
    EXPECT_EQ(X.Message(), "There is no file \"" + Name + "\"");
  }
}

// ---------------------------------------------------------------------------
// Tree builder and document
// ---------------------------------------------------------------------------
TEST(TQvJSONDocument, LoadingReplacesTheRootAndKeepsHeldNodes) {
  IRef<IQvJSONDocument> D(new TQvJSONDocument);
  D->SetAsJSON(R"({"a":1})");
  // This reference alone keeps the first tree alive once the next load replaces it.
  IRef<IQvJSONBase> Old = D->GetRootValue();
  D->SetAsJSON("[2]");
  EXPECT_EQ(D->GetAsJSON(), "[2]");
  EXPECT_EQ(Old->GetAsJSON(), R"({"a": 1})");  // detached but alive
  // Empty text is no error for a document: it just leaves it without a root.
  D->SetAsJSON("");
  EXPECT_FALSE(D->GetRootValue());
  try {
    (void)D->GetMember("a", {});
    ADD_FAILURE();
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 10);
    EXPECT_EQ(E.Message(), "There is no root value!");
  }
  TQvMemoryStream Empty;
  // Loads a root first, so that the empty stream has something to clear.
  D->SetAsJSON("[1]");
  D->LoadFromStream(&Empty, 65001, false);
  EXPECT_FALSE(D->GetRootValue());
}

TEST(TQvJSONDocument, BuilderStateErrors) {
  try {
    // The reader accepts a lone 5, but the document's builder takes no simple value as its root
    // and raises its own exception with code 0.
    Compact("5");
    ADD_FAILURE();
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 0);
    EXPECT_EQ(E.Message(), "oeps?");
  }
  // Loading into nodes other than the document.
  TQvJSONArray A(nullptr);
  A.AddValueObj(jdtNumber, "0");
  // An array appends the loaded root as a further element, so the 0 stays. The object below
  // instead puts it into its member m in place of the null.
  A.SetAsJSON("{\"x\":1}");
  EXPECT_EQ(A.GetAsJSON(), R"([0, {"x": 1}])");
  TQvJSONObject O(nullptr);
  O.AddMemberObj("m", jdtNull);
  O.SetAsJSON("[true]");
  EXPECT_EQ(O.GetAsJSON(), R"({"m": [true]})");
}

TEST(TQvJSONDocument, LoadsFormsAndPartialTrees) {
  TQvStringStream Form("a=1", 65001);
  std::unique_ptr<TQvJSONDocument> D(TQvJSONDocument::CreateFromStream(&Form, 65001, true));
  EXPECT_EQ(D->GetAsJSON(), R"({"a": "1"})");
  TQvJSONDocument P;
  // A failed load is not rolled back: the nodes made before the input ended remain and can be
  // written.
  EXPECT_THROW(P.SetAsJSON(R"({"a":[1,2)"), EQvJSONParseError);
  EXPECT_EQ(P.GetAsJSON(), R"({"a": [1, 2]})");  // nodes built up to the failure stay
}

// ---------------------------------------------------------------------------
// Node model
// ---------------------------------------------------------------------------
TEST(TQvJSONNodes, UnsupportedOperationsRaiseCode9) {
  TQvJSONDocument D;
  D.SetAsJSON(R"({"o":{},"a":[],"s":"x"})");
  auto* Root = static_cast<TQvJSONObject*>(D.GetRootValueObj());
  TQvJSONBase* A = Root->Member("a", {})->GetValueObj();
  TQvJSONBase* M = Root->Member("o", {});
  struct TCase {
    std::function<void()> Call;
    std::string Message;
  };
  // Messages give the class of the node and the method's interface name, so FindMemberObj is
  // reported as FindMember.
  const TCase Cases[] = {
      {[&] { (void)A->GetName(); }, "Instances of TQvJSONArray do not support the GetName method!"},
      {[&] { M->DeleteValue(0); }, "Instances of TQvJSONMember do not support the DeleteValue method!"},
      {[&] { M->SetAsInteger(1); }, "Instances of TQvJSONMember do not support the SetAsInteger method!"},
      {[&] { (void)A->FindMemberObj("x", false); }, "Instances of TQvJSONArray do not support the FindMember method!"},
      {[&] { (void)A->GetAsValue(); }, "Instances of TQvJSONArray do not support the GetAsValue method!"},
      {[&] { (void)Root->GetAsInteger(); }, "Instances of TQvJSONObject do not support the GetAsInteger method!"},
  };
  for (const auto& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.Message;
    } catch (const EQvJSONException& E) {
      EXPECT_EQ(E.ErrorCode(), 9);
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  EXPECT_EQ(Root->GetName(), "<object>");
  // The refused SetAsInteger must leave the member's object in place, so the check has to come
  // before any value is changed.
  EXPECT_EQ(Root->Member("o", {})->GetValueObj()->JSONType(), jdtObject);  // not replaced
}

TEST(TQvJSONNodes, MemberLookupOptions) {
  TQvJSONObject O(nullptr);
  // Adding does not look for an existing name, so both members stay in the object and in its text.
  O.AddMemberObj("key", jdtNumber, "1");
  O.AddMemberObj("key", jdtNumber, "2");
  EXPECT_EQ(O.FindMemberObj("key", false)->GetAsInteger(), 1);  // the first of equal names
  EXPECT_EQ(O.FindMemberObj("KEY", false), nullptr);
  EXPECT_NE(O.FindMemberObj("KEY", true), nullptr);
  // Without options a missing name gives null. jsoRaise turns that into an error with code 5, and
  // jsoCreate takes precedence when both are set.
  EXPECT_EQ(O.GetMemberObj("x", {}), nullptr);
  try {
    (void)O.GetMemberObj("x", {jsoRaise});
    ADD_FAILURE();
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 5);
    EXPECT_EQ(E.Message(), "There is no member with the name \"x\"!");
  }
  TQvJSONMember* X = O.GetMemberObj("x", {jsoCreate, jsoRaise});
  ASSERT_NE(X, nullptr);
  // A member created by lookup has no value yet; GetAsObjectObj below gives it an empty object.
  EXPECT_EQ(X->GetValueObj(), nullptr);
  EXPECT_EQ(O.Count(), 3);
  EXPECT_TRUE(O.HasMember("x", false));
  EXPECT_EQ(X->GetAsObjectObj()->Count(), 0);  // created on demand
  EXPECT_EQ(O.GetAsJSON(), R"({"key": 1, "key": 2, "x": {}})");
}

TEST(TQvJSONNodes, TypedGettersAndSetters) {
  TQvJSONObject O(nullptr);
  O.AddMemberObj("i")->SetAsInteger(-7);
  O.AddMemberObj("d")->SetAsDouble(1.5);
  O.AddMemberObj("b")->SetAsBoolean(true);
  O.AddMemberObj("s")->SetAsString("q\"");
  // 2^40 is 1099511627776, too large for 32 bits, so a setter or getter that narrowed the value
  // would show.
  O.AddMemberObj("l")->SetAsLargeInt(Int64(1) << 40);
  O.AddMemberObj("t")->SetAsVariant(Variant(TDateTime(EncodeDate(2024, 1, 2))));
  O.AddMemberObj("n", jdtString);  // a simple type gives a null value
  O.AddMemberObj("big", Variant(static_cast<long long>(1) << 40));
  O.AddMemberObj("arr", VarArrayOf({Variant(1), Variant(2)}));
  EXPECT_EQ(O.GetAsJSON(),
            "{\"i\": -7, \"d\": 1.5, \"b\": true, \"s\": \"q\\\"\", \"l\": 1099511627776, "
            "\"t\": \"2024-01-02T00:00:00.000\", \"n\": null, \"big\": 1099511627776, \"arr\": [1, 2]}");
  EXPECT_EQ(O.Member("big", {})->GetAsLargeInt(), Int64(1) << 40);
  EXPECT_EQ(O.Member("d", {})->GetAsString(), "1.5");
  EXPECT_TRUE(O.Member("b", {})->GetAsBoolean());

  TQvJSONDocument D;
  // All values are strings here, so each getter has to convert text to its type.
  D.SetAsJSON(R"({"n":"12","f":"2.25","b":"true","x":"abc"})");
  EXPECT_EQ(D.Member("n", {})->GetAsInteger(), 12);
  EXPECT_DOUBLE_EQ(D.Member("f", {})->GetAsDouble(), 2.25);
  EXPECT_TRUE(D.Member("b", {})->GetAsBoolean());
  EXPECT_EQ(D.Member("x", {})->GetAsInteger(), 0);  // default for text that is no number

  TQvJSONArray A(nullptr);
  // In an array the bare string type gives an empty string, whereas the member n above became
  // null.
  A.AddValueObj(jdtString);
  A.AddValueObj(Variant(3));
  EXPECT_EQ(A.GetAsJSON(), R"(["", 3])");
  // An array refuses a Variant array that a member accepts. The new child is added before the
  // exception, which is why the count rises to 3.
  EXPECT_THROW(A.AddValueObj(VarArrayOf({Variant(1)})), EInvalidCast);
  EXPECT_EQ(A.Count(), 3);  // the empty array child stays
  A.Exchange(0, 1);
  EXPECT_EQ(A.GetAsJSON(), R"([3, "", []])");
  // Three elements have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(A.Item(3), EListError);
}

TEST(TQvJSONNodes, OwnershipAndDetachedNodes) {
  IRef<IQvJSONDocument> D(new TQvJSONDocument);
  D->SetAsJSON(R"({"a":{"b":[1,2]},"c":3})");
  auto* Root = dynamic_cast<TQvJSONObject*>(D->GetRootValue().get());
  // A counted reference from outside: it must keep the member and everything below it usable,
  // first after the deletion and then after the document is gone.
  IRef<IQvJSONMember> Held = Root->GetMember("a", {});
  Root->DeleteMember(0);
  EXPECT_EQ(Root->Count(), 1);
  EXPECT_EQ(Held->GetAsObject()->GetAsJSON(), R"({"b": [1, 2]})");  // usable after deletion
  D = nullptr;                                                      // the tree goes
  EXPECT_EQ(Held->GetName(), "a");                                  // the member stays
  Held = nullptr;

  // A standalone array frees the values it created.
  IRef<IQvJSONArray> A(new TQvJSONArray(nullptr));
  A->AddValue(jdtObject)->GetMember("x")->SetAsString("y");
  A->AddValue(Variant(1));
  // Taken before the removal, since this reference is what keeps the value readable once the array
  // has let go of it.
  IRef<IQvJSONBase> Second = A->GetItem(1);
  A->RemoveValue(Second);
  EXPECT_EQ(A->Count(), 1);
  EXPECT_EQ(Second->GetAsInteger(), 1);
  A = nullptr;

  // GetPath and GetDocument walk the owners.
  TQvJSONDocument P;
  P.SetAsJSON(R"({"a":{"b":{}}})");
  auto* B = P.Member("a", {})->GetAsObjectObj()->Member("b", {})->GetAsObjectObj();
  // The path is built from member names, starting at the root, which itself is "#/".
  EXPECT_EQ(B->GetPath(), "#/a/b");
  EXPECT_EQ(static_cast<TQvJSONObject*>(P.GetRootValueObj())->GetPath(), "#/");
  EXPECT_EQ(B->GetDocument(), &P);
  TQvJSONObject Loose(nullptr);
  // The walk up the owners ends here without meeting a document, which raises an error instead of
  // returning null.
  EXPECT_THROW((void)Loose.GetDocument(), EInvalidCast);
}

// A loaded tree dies with its document's arena at once unless a node is still held
// from outside or the tree took storage after the load; ASan reports any slip of either
// path (a node freed while held, storage left behind).
TEST(TQvJSONDocument, FreesTheLoadedTreeWholeOrNodeByNode) {
  std::string Big = "[";
  for (int I = 0; I < 3000; ++I) Big += (I ? ",\"" : "\"") + std::string(I % 40, 'x') + "\"";
  Big += "]";
  // Much longer than any string in Big, so storing it takes new storage after the load.
  const std::string Long(700, 'L');
  struct TCase {
    const char* Why;
    std::function<IRef<IQvJSONBase>(TQvJSONDocument&)> Act;  // may return a node to hold
  };
  const TCase Cases[] = {
      {"untouched", [](TQvJSONDocument&) { return IRef<IQvJSONBase>(); }},
      {"held and let go", [](TQvJSONDocument& D) { (void)D.GetRootValue()->GetItem(1); return IRef<IQvJSONBase>(); }},
      {"an element held", [](TQvJSONDocument& D) { return D.GetRootValue()->GetItem(2); }},
      {"a long text set", [&](TQvJSONDocument& D) {
         D.GetRootValueObj()->Item(0)->SetAsString(Long);
         return IRef<IQvJSONBase>();
       }},
      {"a Variant set", [](TQvJSONDocument& D) {
         D.GetRootValueObj()->Item(1)->SetAsDouble(1.5);
         return IRef<IQvJSONBase>();
       }},
      {"a node added", [&](TQvJSONDocument& D) {
         static_cast<TQvJSONArray*>(D.GetRootValueObj())->AddValueObj(jdtObject)->AddMemberObj(Long, jdtString, Long);
         return IRef<IQvJSONBase>();
       }},
      {"a node removed", [](TQvJSONDocument& D) {
         static_cast<TQvJSONArray*>(D.GetRootValueObj())->DeleteValue(0);
         return IRef<IQvJSONBase>();
       }},
      {"loaded twice, old root held", [&](TQvJSONDocument& D) {
         // The old root must outlive both the second load and the document itself.
         IRef<IQvJSONBase> Old = D.GetRootValue();
         D.SetAsJSON(Big);
         return Old;
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    IRef<IQvJSONBase> Held;
    std::string Expected;
    {
      // A plain pointer, so that the document is destroyed at the delete below, while Held may
      // still refer to one of its nodes.
      auto* D = new TQvJSONDocument;
      D->SetAsJSON(Big);
      Held = C.Act(*D);
      // Taken while the document is alive, to compare with what the held node writes later.
      if (Held) Expected = Held->GetAsJSON();
      delete D;
    }
    // Cases that hold no node assert nothing here; they pass if the delete ran without a memory
    // error.
    if (Held) {
      EXPECT_EQ(Held->GetAsJSON(), Expected);  // still whole after the document went
      Held = nullptr;
    }
  }
}
