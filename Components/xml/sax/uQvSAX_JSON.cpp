// The SAX JSON reader. A lenient scan in the manner of the JSON pull reader: it checks
// what starts each construct and the escapes in strings, and passes over whatever
// stands between a value and the next separator.
#include "Components/xml/sax/uQvSAX_JSON.h"

#include "Components/common/uQvTextParser.h"
#include "Platform/rtl/SysUtils.h"

#include <string>

namespace qv {

namespace {

// Turns JSON text into SAX element events by recursive descent. InternalParse checks the handlers
// and builds one TScan, which shares the scanner, the construct start and the scalar attribute
// list with its reader. Run opens the root element and hands each top-level value to ParseObject
// or ParseArray; these send nested containers through ReportNested and scalars through
// ReportSimple. The steps agree on where the scanner stands: a container leaves it after its
// closing bracket, a string on its closing quote. Errors travel as exceptions to InternalParse,
// which reports them and throws them on.
constexpr std::string_view cXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view cXSDNamespace = "http://www.w3.org/2001/XMLSchema";

constexpr TQvCharSet cOpenSet("{[");
constexpr TQvCharSet cObjectStartSet("}\"");
constexpr TQvCharSet cObjectNextSet("},");
constexpr TQvCharSet cArrayNextSet("],");
constexpr TQvCharSet cStringStopSet("\\\"");
// ParseSimpleValue is not told whether a number stands in an object or an array, so both closers
// stop the skip.
constexpr TQvCharSet cValueEndSet("]},");
constexpr TQvCharSet cNumberSet("0123456789.-+eE");

// The value kinds of TQvJSONDataType that a scalar can have.
enum TValueKind { vkNull = 0, vkString = 1, vkNumber = 2, vkBoolean = 3 };

// The current character as text for messages ("" at the end of the input).
std::string Found(const TQvTextParser& P) {
  if (P.Eof()) return {};
  const char* C = P.CurPtr();
  return std::string(C, static_cast<std::size_t>(detail::Utf8Step(C, P.EndPtr()) - C));
}

[[noreturn]] void RaiseExpected(const TQvTextParser& P, std::string_view AExpected) {
  throw EQvJSONParseError(_cQvJSONNotWellFormed, std::string(AExpected), Found(P), cQvJSONErrNotWellFormed);
}

// A member name as an element name: characters that may not stand in a name (the colon,
// blanks, the backslash, anything outside the BMP among them) become "_"; an empty name
// is "_" and one that cannot start a name gets "_" in front.
std::string ElementName(std::string_view ARaw) {
  std::string R;
  R.reserve(ARaw.size() + 1);
  const char* P = ARaw.data();
  const char* E = P + ARaw.size();
  while (P < E) {
    // Len is the character's length in bytes, so a character of several bytes gives one "_", not
    // one per byte. "a:b" and "a b" both become "a_b": different members can share an element
    // name.
    std::size_t Len = 1;
    Char C = static_cast<unsigned char>(*P) < 0x80 ? static_cast<Char>(*P) : detail::DecodeUtf8At(P, E, Len);
    // The range test must come before the cast: cut to 16 bits, 0x10041 would pass as the letter
    // 0x41.
    if (C < 0x10000 && IsXMLNameChar(static_cast<WideChar>(C)))
      R.append(P, Len);
    else
      R.push_back('_');
    P += Len;
  }
  if (R.empty()) return "_";
  std::size_t Len = 1;
  Char First = static_cast<unsigned char>(R[0]) < 0x80 ? static_cast<Char>(R[0])
                                                        : detail::DecodeUtf8At(R.data(), R.data() + R.size(), Len);
  // "1st" becomes "_1st": a digit may stand in a name but not begin one.
  if (First >= 0x10000 || !IsXMLNameStartChar(static_cast<WideChar>(First))) R.insert(R.begin(), '_');
  return R;
}

}  // namespace

/// One parse: the scanner, the handler and the nesting depth.
struct TQvSAXJSONReader::TScan {
  TQvSAXJSONReader& R;
  TQvJSONTextParserEx& P;
  IQvSAXContentHandler* CH;
  Integer Depth = 0;

  void Begin() noexcept { R.FConstructStart = P.GetBytePosition(); }
  // Input that ends inside an open construct is an error, not a complete document.
  void NeedMore() {
    if (P.Eof()) throw EQvTextParserEOF();
  }
  void Enter() {
    // Each level is a recursive call, so the limit also bounds the call stack. With a limit of 1,
    // "[1]" is read and "[[1]]" is refused at the second bracket.
    if (++Depth > R.FMaxDepth) throw EQvJSONParseError(_cQvJSONTooDeep, R.FMaxDepth, cQvJSONErrNotWellFormed);
  }

  void Run();
  void ParseObject(std::string_view AParentName);
  void ParseArray(std::string_view AItemName);
  std::string_view ReadString();
  std::string_view ParseSimpleValue(TValueKind& AKind);
  void ReportSimple(const std::string& AName);
  void ReportNested(const std::string& AName, bool AArray, std::string_view AItemName);
};

TQvSAXJSONReader::TQvSAXJSONReader() : FValueAttributes(std::make_unique<TQvSAXXMAttributes>()) {}

TQvSAXJSONReader::~TQvSAXJSONReader() = default;

std::unique_ptr<TQvTextParser> TQvSAXJSONReader::CreateParser(TStream* AStream, bool AStreamOwner, bool,
                                                              Word ACodePage, const void* ABuffer,
                                                              std::size_t ASize) {
  if (AStream) return std::make_unique<TQvJSONTextParserEx>(AStream, AStreamOwner, ACodePage);
  return std::make_unique<TQvJSONTextParserEx>(ABuffer, ASize, ACodePage);
}

void TQvSAXJSONReader::InternalParse() {
  if (!FContentHandler)
    throw EQvJSONException(std::string(_cQvJSONNoContentHandler), cQvJSONErrNoContentHandler);
  if (!FErrorHandler) throw EQvJSONException(std::string(_cQvJSONNoErrorHandler), cQvJSONErrNoErrorHandler);
  // The cast is unchecked: an override of CreateParser has to return a TQvJSONTextParserEx. CH is
  // a plain pointer taken once, so the handler must stay alive until the parse ends.
  TScan S{*this, static_cast<TQvJSONTextParserEx&>(*FParser), FContentHandler.get()};
  FConstructStart = S.P.GetBytePosition();
  try {
    S.Run();
  } catch (const std::exception& E) {
    FValueAttributes->Clear();
    ReportFatal(E);
    throw;
  }
  FValueAttributes->Clear();
}

void TQvSAXJSONReader::TScan::Run() {
  // A list of its own, because FValueAttributes is cleared and refilled for every scalar while the
  // root is open.
  TQvSAXXMAttributes RootAttributes;
  P.SkipWhile(tpsUntilInSet, cOpenSet);
  CH->StartDocument();
  Begin();
  std::string_view RootName;
  if (P.CurrA() == cQvBraceOA)
    RootName = "object";
  else if (P.CurrA() == cQvBracketOA)
    RootName = "array";
  else
    RaiseExpected(P, "");
  RootAttributes.AddView("xsi", "xmlns:xsi", "", cXSINamespace);
  RootAttributes.AddView("xsd", "xmlns:xsd", "", cXSDNamespace);
  CH->StartElement("", RootName, RootName, &RootAttributes);
  // Several top-level values all land in the one root element.
  while (!P.Eof()) {
    if (P.CurrA() == cQvBracketOA) {
      // The root's name also names the items: "[1,2]" gives two "array" elements inside the root
      // "array". Members of a top-level object go straight under the root.
      ParseArray(RootName);
    } else if (P.CurrA() == cQvBraceOA) {
      ParseObject(RootName);
    } else {
      // One character of any kind may follow a value, then blanks, then a new bracket or the end:
      // "{},[]" is read as two values.
      P.Next();
      P.SkipBlanks();
      if (!P.Eof() && P.CurrA() != cQvBracketOA && P.CurrA() != cQvBraceOA) RaiseExpected(P, "");
    }
  }
  CH->EndElement("", RootName, RootName);
  CH->EndDocument();
}

void TQvSAXJSONReader::TScan::ParseObject(std::string_view) {
  P.CheckCurrChar(cQvBraceOA, true);
  Begin();
  const std::size_t Start = P.GetBytePosition();
  Enter();
  P.Next();
  P.SkipWhile(tpsUntilInSet, cObjectStartSet);
  NeedMore();
  while (P.CurrA() != cQvBraceCA) {
    // A comma right before "}" ends the object like the array reader's "]" does.
    P.SkipWhile(tpsUntilInSet, cObjectStartSet);
    NeedMore();
    if (P.CurrA() == cQvBraceCA) break;
    // The name needs its own string: a string value sets the same mark again, and the end tag
    // still needs the name after the value is read.
    const std::string Name = ElementName(ReadString());
    P.Next();
    P.SkipWhile(tpsUntilEqual, cQvColonA);
    NeedMore();
    P.Next();
    P.SkipBlanks();
    NeedMore();
    const char C = P.CurrA();
    // {"a":[1,[2]]} gives "aArray" holding an "a" for 1 and an inner "aArray", whose "a" is 2.
    if (C == cQvBracketOA)
      ReportNested(Name + "Array", true, Name);
    else if (C == cQvBraceOA)
      ReportNested(Name, false, Name);
    else
      ReportSimple(Name);
    P.SkipWhile(tpsUntilInSet, cObjectNextSet);
    // The member's value may have moved the construct start to itself. It is set back before the
    // end test, so that input ending here is reported at this object's "{".
    R.FConstructStart = Start;
    NeedMore();
    if (P.CurrA() == cQvCommaA) P.Next();
  }
  P.Next();
  --Depth;
}

void TQvSAXJSONReader::TScan::ParseArray(std::string_view AItemName) {
  P.CheckCurrChar(cQvBracketOA, true);
  Begin();
  const std::size_t Start = P.GetBytePosition();
  Enter();
  const std::string ItemName(AItemName);
  for (;;) {
    P.Next();  // past "[" or ","
    P.SkipBlanks();
    NeedMore();
    const char C = P.CurrA();
    if (C == cQvBracketOA)
      ReportNested(ItemName + "Array", true, ItemName);
    else if (C == cQvBraceOA)
      ReportNested(ItemName, false, ItemName);
    else if (C != cQvBracketCA)  // "]": an empty array, or a comma before "]"
      ReportSimple(ItemName);
    // After a string the scanner is still on the closing quote, so commas and brackets inside the
    // string are already behind it.
    P.SkipWhile(tpsUntilInSet, cArrayNextSet);
    R.FConstructStart = Start;
    NeedMore();
    if (P.CurrA() == cQvBracketCA) break;
  }
  P.Next();
  --Depth;
}

void TQvSAXJSONReader::TScan::ReportNested(const std::string& AName, bool AArray, std::string_view AItemName) {
  CH->StartElement("", AName, AName, R.FEmptyAttributes.get());
  if (AArray)
    ParseArray(AItemName);
  else
    ParseObject(AItemName);
  CH->EndElement("", AName, AName);
}

void TQvSAXJSONReader::TScan::ReportSimple(const std::string& AName) {
  TValueKind Kind = vkNull;
  const std::string_view Value = ParseSimpleValue(Kind);
  TQvSAXXMAttributes& A = *R.FValueAttributes;
  A.Clear();
  switch (Kind) {
    case vkNull:
      A.AddView("nil", "xsi:nil", cXSINamespace, "true");
      break;
    case vkString:
      A.AddView("type", "xsd:type", cXSDNamespace, "string");
      break;
    case vkNumber:
      A.AddView("type", "xsd:type", cXSDNamespace, "decimal");
      break;
    case vkBoolean:
      A.AddView("type", "xsd:type", cXSDNamespace, "boolean");
      break;
  }
  CH->StartElement("", AName, AName, &A);
  // A null arrives twice, as xsi:nil on the element and as the text "null".
  CH->Characters(Value);
  CH->EndElement("", AName, AName);
  A.Clear();
}

std::string_view TQvSAXJSONReader::TScan::ParseSimpleValue(TValueKind& AKind) {
  const char C = P.CurrA();
  if (C == cQvQuoteA) {
    AKind = vkString;
    return ReadString();
  }
  if (C == 't' || C == 'f' || C == 'n') {
    std::string_view Word = C == 't' ? "true" : C == 'f' ? "false" : "null";
    AKind = C == 'n' ? vkNull : vkBoolean;
    // Compared letter by letter, so that the message names the exact spot: "trye" expects "u" and
    // finds "y".
    for (char Expected : Word) {
      if (P.CurrA() != Expected) RaiseExpected(P, std::string_view(&Expected, 1));
      P.Next();
    }
    return Word;
  }
  if ((C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.' || C == 'e' || C == 'E') {
    AKind = vkNumber;
    P.SetMark(0);
    P.SkipWhile(tpsWhileInSet, cNumberSet);
    // Taken before the skip, which would otherwise stretch the text: "12 ," has to give "12". Only
    // the characters are tested, not their order, so "1-2" is passed on as a number.
    std::string_view Text = P.SelectedView(0);
    P.SkipWhile(tpsUntilInSet, cValueEndSet);
    return Text;
  }
  RaiseExpected(P, "\", t, f, n, 0..9, ., + or -");
}

// Expects the scanner on the opening quote and returns the text between the quotes. The caller has
// to step past the closing one.
std::string_view TQvSAXJSONReader::TScan::ReadString() {
  P.CheckCurrChar(cQvQuoteA, true);
  Begin();
  P.Next();
  P.SetMark(1);
  for (;;) {
    P.SkipWhile(tpsUntilInSet, cStringStopSet);
    NeedMore();
    if (P.CurrA() == cQvQuoteA) break;
    P.Next();  // past the backslash
    NeedMore();
    switch (P.CurrA()) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        P.Next();
        break;
      case 'u':
        P.SkipChars(4);  // the hex digits are not tested
        break;
      default:
        RaiseExpected(P, "\", \\, /, b, f, n, r, t or u");
    }
  }
  // Escapes stay as written.
  return P.SelectedView(1);
}

}  // namespace qv
