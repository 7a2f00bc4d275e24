// The string functions of the path language. Characters are code points: lengths,
// positions and single characters all count them, never bytes.
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/RegularExpressions.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <unicode/unorm2.h>

#include <algorithm>
#include <limits>
#include <string>
#include <typeinfo>

namespace qv {

namespace {

// Tests the kind the value already has and converts nothing, so a function that asks this first
// answers Null for a number instead of turning it into text.
bool IsStringKind(const Variant& V) noexcept { return TQvTypes::VarMainTypeKind(V) == mtkString; }
bool IsIntegerKind(const Variant& V) noexcept { return TQvTypes::VarMainTypeKind(V) == mtkInteger; }

// Both limits are inclusive. Callers run this ahead of their first ParamValue, so a wrong count
// raises EQvDomSyntax before a parameter is evaluated.
void CheckCount(const TQvXPathFunction& F, Integer AMin, Integer AMax, std::string_view AMessage) {
  if (F.ParamCount() < AMin || F.ParamCount() > AMax) throw EQvDomSyntax(std::string(AMessage));
}

// Stays with Integer while the length fits it and moves to Int64 above that, so a very long text
// does not come back as a wrapped, negative length.
Variant LengthValue(std::size_t ALength) {
  if (ALength <= static_cast<std::size_t>(std::numeric_limits<Integer>::max())) return static_cast<Integer>(ALength);
  return static_cast<Int64>(ALength);
}

// The byte offset of the one-based character position APos.
std::size_t ByteOffsetOfPos(std::string_view AText, Integer APos) {
  // APos must be at least 1: with 0 the subtraction gives -1, which the cast turns into a huge
  // offset. Both callers return early when nothing was found. Position 1 skips no character; in
  // "éa" position 2 skips one character, which is two bytes.
  return UTF8Offset(AText, static_cast<std::size_t>(APos - 1));
}

// Regular expressions from path text may come from outside: their matching is bounded.
constexpr Cardinal cRegExMatchLimit = 1'000'000;
constexpr Cardinal cRegExDepthLimit = 10'000;

// Matching, replacing and splitting all get their expression here, which is what makes both limits
// hold for the three of them. The object is built anew on each evaluation, and its limits must be
// set before it is returned because callers use it at once.
TRegEx MakeRegEx(std::string_view APattern, TRegExOptions AOptions) {
  TRegEx R(APattern, AOptions);  // a bad pattern raises ERegularExpressionError here
  R.SetMatchLimit(cRegExMatchLimit);
  R.SetDepthLimit(cRegExDepthLimit);
  return R;
}

// Each flag letter is looked up with the filter's collation, so with the default one
// "I" counts as "i".
TRegExOptions RegExFlags(TQvXPathCollationClass ACollation, const std::string& AFlags) {
  // Pos answers with a one-based position, so a result above 0 means the letter occurs. Order and
  // repeats in AFlags make no difference, and a letter not asked for here is passed over without
  // an error.
  TRegExOptions O;
  if (ACollation->Pos("s", AFlags) > 0) O.Include(roSingleLine);
  if (ACollation->Pos("m", AFlags) > 0) O.Include(roMultiLine);
  if (ACollation->Pos("i", AFlags) > 0) O.Include(roIgnoreCase);
  if (ACollation->Pos("x", AFlags) > 0) O.Include(roIgnorePatternSpace);
  if (ACollation->Pos("q", AFlags) > 0) O.Include(roExplicitCapture);
  return O;
}

// The separator goes in front of an item, except the first, so none trails: "a" and "b" with "-"
// give "a-b". One item stands alone, and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& AItems, std::string_view ASep) {
  std::string R;
  for (std::size_t I = 0; I < AItems.size(); ++I) {
    if (I) R += ASep;
    R += AItems[I];
  }
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// Code points and comparison
// ---------------------------------------------------------------------------
Variant TQvXPathFnCodepointsToString::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() > 1)
    throw EQvDomSyntax(
        "The \"fn:codepoints-to-string((int,int,...))\" function may contain 0 or 1 parameter, but not more!");
  // No parameter gives Null, while an empty sequence gives an empty string, because the loop below
  // then adds nothing.
  if (ParamCount() == 0) return Null();
  // The parameter is inspected as a term, not evaluated as a whole, since its members are needed
  // one by one. A lone integer that is not a sequence term therefore raises.
  auto* Seq = dynamic_cast<TQvXPathSequenceTerm*>(GetParam(0));
  if (!Seq) throw EQvDomSyntax("The \"fn:codepoints-to-string((int,int,...))\" requires a list of integers!");
  std::string R;
  for (Integer I = 0; I < Seq->Count(); ++I) {
    Variant V = Seq->GetTerm(I)->Value(ANodeList, AIndex);
    // One unsuitable member makes the whole result Null and drops the text gathered so far.
    // Unsigned 64-bit values are refused before AsInt64, as their type can hold numbers beyond
    // Int64.
    if (!IsIntegerKind(V) || VarType(V) == varUInt64) return Null();
    Int64 C = V.AsInt64();
    // Only Unicode scalar values form text; anything else would write invalid UTF-8.
    if (C < 0 || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return Null();
    AppendUTF8(R, static_cast<Char>(C));
  }
  return R;
}

// Returns the numbers as one text in sequence notation, not as a list of values: "ab" gives "(97,
// 98)" and an empty string gives "()".
Variant TQvXPathFnStringToCodepoints::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 1, 1, "The \"fn:string-to-codepoints(string)\" function must contain 1 parameter!");
  Variant V = ParamValue(0, ANodeList, AIndex);
  if (!IsStringKind(V)) return Null();
  const std::string S = V.AsString();
  std::string R = "(";
  const char* P = S.data();
  const char* End = P + S.size();
  bool First = true;
  while (P < End) {
    if (!First) R += ", ";
    First = false;
    // DecodeUTF8 moves P past the character it reads, and that is what ends the loop. The cast
    // makes to_string print the code point as a number.
    R += std::to_string(static_cast<std::uint32_t>(DecodeUTF8(P, End)));
  }
  R += ')';
  return R;
}

Variant TQvXPathFnCompare::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() < 2)
    throw EQvDomSyntax("The \"fn:compare(comp1, comp2, collation*)\" function must contain at least parameters!");
  if (ParamCount() > 3)
    throw EQvDomSyntax("The \"fn:compare(comp1, comp2, collation*)\" function has a maximum of 3 paramaters!");
  Variant V1 = ParamValue(0, ANodeList, AIndex);
  Variant V2 = ParamValue(1, ANodeList, AIndex);
  // An empty operand gives Null rather than an order. This comes before the third parameter is
  // evaluated, so a collation name is looked up only when there are two values to compare.
  if (QvVarIsEmpty(V1) || QvVarIsEmpty(V2)) return Null();
  TQvXPathCollationClass Coll = FEquation->GetCollation();
  // A collation named in the call replaces the filter's for this one comparison; FEquation keeps
  // its own.
  if (ParamCount() == 3) Coll = FindXPathCollation(QvVarToStr(ParamValue(2, ANodeList, AIndex)));
  return Coll->Compare(QvVarToStr(V1), QvVarToStr(V2));
}

// No collation takes part. Two valid UTF-8 texts have the same code points exactly when their
// bytes are equal, so comparing the strings is enough. A number on either side gives Null, as
// nothing is converted.
Variant TQvXPathFnCodepointEqual::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 2, 2, "The \"fn:codepoint-equal(comp1, comp2)\" function must contain 2 parameters!");
  Variant V1 = ParamValue(0, ANodeList, AIndex);
  Variant V2 = ParamValue(1, ANodeList, AIndex);
  if (!IsStringKind(V1) || !IsStringKind(V2)) return Null();
  return V1.AsString() == V2.AsString();
}

// ---------------------------------------------------------------------------
// Joining and slicing
// ---------------------------------------------------------------------------
Variant TQvXPathFnConcat::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  std::string R;
  // The number of parameters is free: none gives an empty string, and a single one is just turned
  // into text.
  for (Integer I = 0; I < ParamCount(); ++I) R += QvVarToStr(ParamValue(I, ANodeList, AIndex));
  return R;
}

Variant TQvXPathFnStringJoin::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() < 1)
    throw EQvDomSyntax("The \"fn:string-join((string,string,...),sep*)\" function must contain at least 1 parameter!");
  if (ParamCount() > 2)
    throw EQvDomSyntax(
        "The \"fn:string-join((string,string,...),sep*)\" function may not contain more than 2 parameters!");
  const std::string Sep = ParamCount() > 1 ? QvVarToStr(ParamValue(1, ANodeList, AIndex)) : std::string();
  std::vector<std::string> Items;
  // A sequence supplies one item per term. Any other parameter is taken as one text and cut into
  // its characters, so string-join("abc", "-") gives "a-b-c".
  if (auto* Seq = dynamic_cast<TQvXPathSequenceTerm*>(GetParam(0))) {
    for (Integer I = 0; I < Seq->Count(); ++I) Items.push_back(QvVarToStr(Seq->GetTerm(I)->Value(ANodeList, AIndex)));
  } else {
    const std::string S = QvVarToStr(ParamValue(0, ANodeList, AIndex));
    const char* P = S.data();
    const char* End = P + S.size();
    while (P < End) {
      // Start keeps the place where the character begins, since DecodeUTF8 moves P on to the next
      // one. The bytes between the two are copied together, so a multi-byte character stays in one
      // item.
      const char* Start = P;
      DecodeUTF8(P, End);
      Items.emplace_back(Start, P);
    }
  }
  return Join(Items, Sep);
}

Variant TQvXPathFnSubstring::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  const Integer N = ParamCount();
  if (N == 0) return Null();
  // Kinds are checked before the upper limit on parameters: a value of the wrong kind among the
  // first three gives Null even in a call with four, which otherwise raises.
  Variant S = ParamValue(0, ANodeList, AIndex);
  if (!IsStringKind(S)) return Null();
  Variant Start, Len;
  if (N >= 2) {
    Start = ParamValue(1, ANodeList, AIndex);
    if (!IsIntegerKind(Start)) return Null();
  }
  if (N >= 3) {
    Len = ParamValue(2, ANodeList, AIndex);
    if (!IsIntegerKind(Len)) return Null();
  }
  if (N >= 4) throw EQvDomSyntax("The \"fn:substring(string,start,len)\" function must contain 3 or less parameters!");
  if (N == 1) return std::string();
  // Example: "héllo" from 2 with length 3 has Total 5 and From 1, Count becomes the smaller of 4
  // and 3, and the result is "éll". From here on the start is zero-based.
  const std::string Text = S.AsString();
  const Int64 Total = static_cast<Int64>(UTF8Length(Text));
  // A start below 1 counts as 1 and does not shorten the length.
  const Int64 From = std::max<Int64>(QvVarToInt64(Start, 1), 1) - 1;
  // Covers an empty text as well, and guarantees that at least one character is left for the form
  // without a length.
  if (From >= Total) return std::string();
  Int64 Count = Total - From;
  // A length that is too long is cut to what remains, and a zero or negative one ends in the empty
  // string below, so UTF8Copy is given a range inside the text.
  if (N == 3) Count = std::min(Count, QvVarToInt64(Len, 0));
  if (Count <= 0) return std::string();
  return UTF8Copy(Text, static_cast<std::size_t>(From), static_cast<std::size_t>(Count));
}

Variant TQvXPathFnStringLength::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() > 1) throw EQvDomSyntax("Too many parameters specified for \"fn:string-length(string)\"!");
  std::string S;
  // Without a parameter the value of the candidate node is measured. If there is no such node, S
  // stays empty and the length is 0.
  if (ParamCount() == 0) {
    if (TQvDOMNode* Node = Candidate(ANodeList, AIndex)) S = Node->GetNodeValue();
  } else {
    S = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  }
  return LengthValue(UTF8Length(S));
}

// ---------------------------------------------------------------------------
// Normalizing and case
// ---------------------------------------------------------------------------
Variant TQvXPathFnNormalizeSpace::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() > 1) throw EQvDomSyntax("Too many parameters specified for \"fn:normalize-space(string)\"!");
  std::string S;
  if (ParamCount() == 0) {
    if (TQvDOMNode* Node = Candidate(ANodeList, AIndex)) S = Node->GetNodeValue();
  } else {
    S = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  }
  // Only U+0020 counts as a blank here; tabs and line breaks stay.
  std::string R;
  R.reserve(S.size());
  bool Pending = false;
  // Going byte by byte is enough: in UTF-8 the bytes of a longer character are 0x80 or above, so
  // none of them can be mistaken for a blank.
  for (char C : S) {
    if (C == ' ') {
      // A blank is remembered here and written in front of the next other character. Leading
      // blanks vanish because R is still empty, trailing ones because nothing follows them: "  a
      // b " gives "a b".
      Pending = !R.empty();
      continue;
    }
    if (Pending) R += ' ';
    Pending = false;
    R += C;
  }
  return R;
}

Variant TQvXPathFnNormalizeUnicode::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  static constexpr std::string_view cSig = "fn:normalize-unicode(string, normalizationForm)";
  if (ParamCount() > 2) throw EQvDomSyntax(Format("Too many parameters specified for \"%s\"!", cSig));
  std::string S;
  if (ParamCount() == 0) {
    if (TQvDOMNode* Node = Candidate(ANodeList, AIndex)) S = Node->GetNodeValue();
  } else {
    S = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  }
  // NFC is the default. The name is compared exactly, so "nfc" counts as unsupported and raises.
  const std::string Form = ParamCount() == 2 ? QvVarToStr(ParamValue(1, ANodeList, AIndex)) : std::string("NFC");
  // An empty form name asks for no normalization and returns the text unchanged.
  if (Form.empty()) return S;
  // ICU functions return at once when the status handed to them already holds a failure, so it has
  // to start out as U_ZERO_ERROR.
  UErrorCode Status = U_ZERO_ERROR;
  const UNormalizer2* Norm = nullptr;
  if (Form == "NFC") Norm = unorm2_getNFCInstance(&Status);
  else if (Form == "NFD") Norm = unorm2_getNFDInstance(&Status);
  else if (Form == "NFKC") Norm = unorm2_getNFKCInstance(&Status);
  else if (Form == "NFKD") Norm = unorm2_getNFKDInstance(&Status);
  else throw EQvDomSyntax(Format("An unsupported normalizationForm was specified for \"%s\"!", cSig));
  if (U_FAILURE(Status) || !Norm) throw EQvDomException("The Unicode normalization data is not available!");
  // ICU normalizes UTF-16, so the text is converted there and back. The sizes below count 16-bit
  // units, not bytes or characters.
  const std::u16string Src = UTF8ToUTF16(S);
  // ICU takes its lengths as int32_t. A quarter of that range leaves room for the first buffer of
  // three times the size plus 16: 536870911 units ask for 1610612749, which still fits.
  if (Src.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
    throw EQvDomException("The text is too long to be normalized!");
  // Decomposition grows text by a small factor; ask ICU for the size when it does not fit.
  std::u16string Dest(Src.size() * 3 + 16, u'\0');
  int32_t Len = unorm2_normalize(Norm, Src.data(), static_cast<int32_t>(Src.size()), Dest.data(),
                                 static_cast<int32_t>(Dest.size()), &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow Len holds the size ICU needs. The status must be cleared, or the second
    // call would return without doing its work.
    Status = U_ZERO_ERROR;
    Dest.assign(static_cast<std::size_t>(Len), u'\0');
    Len = unorm2_normalize(Norm, Src.data(), static_cast<int32_t>(Src.size()), Dest.data(),
                           static_cast<int32_t>(Dest.size()), &Status);
  }
  if (U_FAILURE(Status)) throw EQvDomException("The text could not be normalized!");
  // The buffer is larger than the text and filled with zeros; cutting it to Len keeps them out of
  // the result.
  Dest.resize(static_cast<std::size_t>(Len));
  return UTF16ToUTF8(Dest);
}

Variant TQvXPathFnSimplify::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 1, 1, "The \"fn:simplify(string)\" function must have a single parameter!");
  Variant V = ParamValue(0, ANodeList, AIndex);
  if (!IsStringKind(V)) return Null();
  return QvSimplifyString(V.AsString());
}

Variant TQvXPathFnUpperCase::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 1, 1, "The \"fn:upper-case(string)\" function must have a single parameter!");
  Variant V = ParamValue(0, ANodeList, AIndex);
  if (!IsStringKind(V)) return Null();
  std::string S = V.AsString();
  // Changes the 26 ASCII letters alone. The bytes of other characters are 0x80 or above and fall
  // outside the range, so "é" keeps its form and the byte length stays the same.
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

Variant TQvXPathFnLowerCase::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 1, 1, "The \"fn:lower-case(string)\" function must have a single parameter!");
  Variant V = ParamValue(0, ANodeList, AIndex);
  if (!IsStringKind(V)) return Null();
  std::string S = V.AsString();
  // The counterpart of fn:upper-case, with the same restriction to ASCII letters.
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// Replaces occurrences of the whole second string by the third, not letter by letter. An empty
// third string deletes them.
Variant TQvXPathFnTranslate::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 3, 3, "The \"fn:translate(string1,string2,string3)\" function must have 3 parameters!");
  const std::string S = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  const std::string From = QvVarToStr(ParamValue(1, ANodeList, AIndex));
  const std::string To = QvVarToStr(ParamValue(2, ANodeList, AIndex));
  if (From.empty()) return S;  // nothing to replace (and no endless loop)
  std::string R;
  std::size_t P = 0;
  // The search goes on in S behind the match, so inserted text is not searched again and matches
  // do not overlap: "aaa" with "aa" and "b" gives "ba".
  for (std::size_t Q; (Q = S.find(From, P)) != std::string::npos; P = Q + From.size()) {
    R.append(S, P, Q - P);
    R += To;
  }
  R.append(S, P);
  return R;
}

// ---------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------
namespace {
// The two parameters as text; the views live as long as the record.
struct TTwoStrings {
  // Room for text that a view has to point to. Fill the record in place and do not copy or move
  // it: a view into Store1 would keep pointing at the old record.
  std::string Store1, Store2;
  std::string_view S1, S2;
};
void TwoStrings(TTwoStrings& R, TQvXPathFunction& F, TQvDOMObjectList& ANodeList, Integer AIndex, const char* AName) {
  if (F.ParamCount() != 2)
    throw EQvDomSyntax(Format("The \"fn:%s(string1,string2)\" function must have 2 parameters!", AName));
  R.S1 = F.GetParam(0)->Text(ANodeList, AIndex, R.Store1);
  R.S2 = F.GetParam(1)->Text(ANodeList, AIndex, R.Store2);
}
}  // namespace

bool TQvXPathFnContains::Test(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TTwoStrings T;
  TwoStrings(T, *this, ANodeList, AIndex, "contains");
  const std::string_view S1 = T.S1, S2 = T.S2;
  // Code point order finds the bytes themselves: no character position needed.
  const TQvXPathCollationClass C = FEquation->GetCollation();
  // find reports an empty S2 at offset 0, so that case is excluded first: contains("abc", "") is
  // false.
  if (C == TQvXPathCollationCodepoint::ClassType()) return !S2.empty() && S1.find(S2) != std::string_view::npos;
  return C->Pos(S2, S1) >= 1;
}
Variant TQvXPathFnContains::Value(TQvDOMObjectList& ANodeList, Integer AIndex) { return Test(ANodeList, AIndex); }
int TQvXPathFnContains::Truth(TQvDOMObjectList& ANodeList, Integer AIndex) {
  // a derived class may answer Value otherwise
  if (typeid(*this) != typeid(TQvXPathFnContains)) return TQvXPathFunction::Truth(ANodeList, AIndex);
  // Value and Truth share Test, so both give the same answer; the bool becomes 1 or 0.
  return Test(ANodeList, AIndex);
}

bool TQvXPathFnStartsWith::Test(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TTwoStrings T;
  TwoStrings(T, *this, ANodeList, AIndex, "starts-with");
  const std::string_view S1 = T.S1, S2 = T.S2;
  // The two built-in collations search bytes (the case-insensitive one after folding
  // ASCII letters only): a match at position 1 is a matching prefix.
  const TQvXPathCollationClass C = FEquation->GetCollation();
  // Looks at the front of S1 alone, where a search would run on through the text for matches that
  // do not count. An empty S2 is excluded because starts_with would accept it.
  if (C == TQvXPathCollationCodepoint::ClassType()) return !S2.empty() && S1.starts_with(S2);
  if (C == TQvXPathCollationASCIICI::ClassType()) return !S2.empty() && AsciiStartsText(S1, S2);
  return C->Pos(S2, S1) == 1;
}
Variant TQvXPathFnStartsWith::Value(TQvDOMObjectList& ANodeList, Integer AIndex) { return Test(ANodeList, AIndex); }
int TQvXPathFnStartsWith::Truth(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (typeid(*this) != typeid(TQvXPathFnStartsWith)) return TQvXPathFunction::Truth(ANodeList, AIndex);
  return Test(ANodeList, AIndex);
}

Variant TQvXPathFnEndsWith::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TTwoStrings T;
  TwoStrings(T, *this, ANodeList, AIndex, "ends-with");
  const std::string_view S1 = T.S1, S2 = T.S2;
  // Compares bytes whatever collation the filter has, so case counts here. The size test must come
  // first, as the unsigned subtraction would wrap for a longer S2. An empty S2 gives true.
  return S1.size() >= S2.size() && S1.compare(S1.size() - S2.size(), S2.size(), S2) == 0;
}

Variant TQvXPathFnSubstringBefore::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TTwoStrings T;
  TwoStrings(T, *this, ANodeList, AIndex, "substring-before");
  const std::string_view S1 = T.S1, S2 = T.S2;
  // Pos counts characters while substr wants bytes. For "né=1" and "=" P is 3, the two characters
  // before it take 3 bytes, and the result is "né". No match and a match at the very start both
  // give an empty string.
  const Integer P = FEquation->GetCollation()->Pos(S2, S1);
  if (P < 1) return std::string();
  return std::string(S1.substr(0, ByteOffsetOfPos(S1, P)));
}

Variant TQvXPathFnSubstringAfter::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TTwoStrings T;
  TwoStrings(T, *this, ANodeList, AIndex, "substring-after");
  const std::string_view S1 = T.S1, S2 = T.S2;
  const Integer P = FEquation->GetCollation()->Pos(S2, S1);
  if (P < 1) return std::string();
  // For "né=1" and "=" From is 3, one more byte skips the match, and "1" is left. The cap at
  // S1.size() keeps substr from raising out_of_range.
  const std::size_t From = ByteOffsetOfPos(S1, P);
  // The collation may match other bytes than S2's (case), but never another length.
  return std::string(S1.substr(std::min(S1.size(), From + S2.size())));
}

// ---------------------------------------------------------------------------
// Regular expressions
// ---------------------------------------------------------------------------
Variant TQvXPathFnMatches::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 2, 3, "Invalid parameter for \"fn:matches(string,pattern,flags*)\"!");
  const std::string Input = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  const std::string Pattern = QvVarToStr(ParamValue(1, ANodeList, AIndex));
  TRegExOptions Opts;
  // Flags are looked up in the filter's collation, not in one named by the call. Without the third
  // parameter the options stay at their defaults.
  if (ParamCount() == 3) Opts = RegExFlags(FEquation->GetCollation(), QvVarToStr(ParamValue(2, ANodeList, AIndex)));
  return MakeRegEx(Pattern, Opts).IsMatch(Input);
}

Variant TQvXPathFnReplace::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 3, 4, "Invalid parameter for \"fn:replace(input,pattern,replacement,flags*)\"!");
  const std::string Input = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  const std::string Pattern = QvVarToStr(ParamValue(1, ANodeList, AIndex));
  const std::string Replacement = QvVarToStr(ParamValue(2, ANodeList, AIndex));
  TRegExOptions Opts;
  if (ParamCount() == 4) Opts = RegExFlags(FEquation->GetCollation(), QvVarToStr(ParamValue(3, ANodeList, AIndex)));
  return MakeRegEx(Pattern, Opts).Replace(Input, Replacement);
}

Variant TQvXPathFnTokenize::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  CheckCount(*this, 1, 3, "Invalid parameter for \"fn:tokenize()\"!");
  const std::string Input = QvVarToStr(ParamValue(0, ANodeList, AIndex));
  std::vector<std::string> Tokens;
  // A single parameter is split at blanks by QvTokenize without building an expression. Once a
  // pattern is given, even a plain " ", the splitting goes through MakeRegEx and its limits.
  if (ParamCount() == 1) {
    Tokens = QvTokenize(Input, " ");
  } else {
    const std::string Pattern = QvVarToStr(ParamValue(1, ANodeList, AIndex));
    TRegExOptions Opts;
    if (ParamCount() == 3) Opts = RegExFlags(FEquation->GetCollation(), QvVarToStr(ParamValue(2, ANodeList, AIndex)));
    Tokens = MakeRegEx(Pattern, Opts).Split(Input);
  }
  // The result is one text in sequence notation with quoted members: tokens a and b give ("a",
  // "b"), and no tokens give ().
  std::string R = "(";
  for (std::size_t I = 0; I < Tokens.size(); ++I) {
    if (I) R += ", ";
    R += '"';
    R += Tokens[I];
    R += '"';
  }
  R += ')';
  return R;
}

}  // namespace qv
