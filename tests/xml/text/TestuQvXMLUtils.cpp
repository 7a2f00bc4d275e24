/*
 * Checks the qv functions that turn strings, numbers, Booleans, dates and durations into XML text
 * and read them back. Most tests walk a local table of cases and compare each row's result with
 * the expected text or value. The string functions are run on std::string and on AnsiString, and
 * the tables hold separate expectations because the two forms differ on NUL and on entity names.
 * Failures are compared as one string of exception class and message, built by MessageOf. The date
 * tests share a fixture that sets the process's time zone and puts it back, since zone conversions
 * read it.
 */
#include "Components/xml/text/uQvXMLUtils.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Unicode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

using namespace qv;

namespace {

// Works on its own copy of the argument, so the replacement leaves the caller's string alone. A
// text passed through here cannot contain a real '~'.
std::string Nul(std::string S) {  // "\0" inside a literal ends it; '~' stands for NUL
  for (char& C : S)
    if (C == '~') C = '\0';
  return S;
}

// Runs AFn and folds a thrown Exception into "Class: message", so one comparison checks both. A
// normal return yields "no exception", which makes a missing throw show up as a plain mismatch.
// Exceptions not derived from Exception pass through to the test framework.
template <class F>
std::string MessageOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return E.ClassName() + ": " + E.Message();
  }
  return "no exception";
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------
TEST(QvStrToXML, EscapesByFlags) {
  // Text is what the std::string form must give, Ansi what the AnsiString and stream forms must
  // give. They differ only for NUL: "a\0b" becomes "ab" in the first and keeps its three bytes in
  // the others.
  struct TCase { std::string In; bool Apos, Quote; std::string Text, Ansi; };
  const TCase Cases[] = {
      {"", true, true, "", ""},
      {"plain text äöü €", true, true, "plain text äöü €", "plain text äöü €"},
      {"a&b<c>d", false, false, "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"it's \"x\"", false, false, "it's \"x\"", "it's \"x\""},
      {"it's \"x\"", true, false, "it&apos;s \"x\"", "it&apos;s \"x\""},
      {"it's \"x\"", false, true, "it's &quot;x&quot;", "it's &quot;x&quot;"},
      {"it's \"x\"", true, true, "it&apos;s &quot;x&quot;", "it&apos;s &quot;x&quot;"},
      {"\t\n\r\x01\x1f", false, false, "&#9;&#10;&#13;&#1;&#31;", "&#9;&#10;&#13;&#1;&#31;"},
      {Nul("a~b"), true, true, "ab", Nul("a~b")},
      {"\x7f", true, true, "\x7f", "\x7f"},
      {"&&", true, true, "&amp;&amp;", "&amp;&amp;"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(QvStrToXML(C.In, C.Apos, C.Quote), C.Text);
    // The temporary copy keeps C.In intact for the calls that follow.
    EXPECT_EQ(QvStrToXML(std::string(C.In), C.Apos, C.Quote), C.Text);  // rvalue form
    EXPECT_EQ(std::string(QvStrToXML(AnsiString(C.In), C.Apos, C.Quote)), C.Ansi);
    // Code page 65001 is UTF-8, so the stream holds the same bytes as the expected strings. The
    // prefix written next shows that the buffer form appends at the current position and leaves
    // earlier content in place.
    TQvStringStream S(65001);
    S.WriteString("pre:");
    // The length is passed explicitly, so a NUL inside the text does not end it.
    QvStrToXML(C.In.data(), static_cast<Integer>(C.In.size()), &S, C.Apos, C.Quote);
    EXPECT_EQ(S.GetString(), "pre:" + C.Ansi);
  }
}

// The scan takes sixteen bytes at a time: a character to replace must be found at every
// offset of a block and in the tail, under every flag.
TEST(QvStrToXML, FindsWorkAtEveryOffset) {
  // Both is the result with the two quote flags on, None with them off. Ansi is checked with the
  // flags off; a nullptr there means the input must come back unchanged, since a NUL byte could
  // not be told from an empty C string.
  struct TCase { char C; const char* Both; const char* None; const char* Ansi; };
  // The plain characters sit at the edges of the tests a scan makes: ' ' is the first code above
  // the control characters, and '\x80' is negative where char is signed, so a signed comparison
  // with ' ' would wrongly take it for a control character.
  const TCase Cases[] = {
      {'&', "&amp;", "&amp;", "&amp;"}, {'<', "&lt;", "&lt;", "&lt;"}, {'>', "&gt;", "&gt;", "&gt;"},
      {'\'', "&apos;", "'", "'"}, {'"', "&quot;", "\"", "\""}, {'\t', "&#9;", "&#9;", "&#9;"},
      {'\x1f', "&#31;", "&#31;", "&#31;"}, {'\0', "", "", nullptr}, {' ', " ", " ", " "},
      {'\x7f', "\x7f", "\x7f", "\x7f"}, {'\x80', "\x80", "\x80", "\x80"},
  };
  for (const auto& C : Cases) {
    // Forty bytes make two full blocks of sixteen (offsets 0 to 15 and 16 to 31) and a tail of
    // eight (32 to 39), so the character visits each position of both kinds.
    for (std::size_t At = 0; At < 40; ++At) {
      // The cast to unsigned char makes '\x80' print as 128 instead of -128 where char is signed.
      SCOPED_TRACE(testing::Message() << int(static_cast<unsigned char>(C.C)) << " at " << At);
      std::string In(40, 'a');
      In[At] = C.C;
      const std::string Head = In.substr(0, At), Tail = In.substr(At + 1);
      EXPECT_EQ(QvStrToXML(In, true, true), Head + C.Both + Tail);
      EXPECT_EQ(QvStrToXML(In, false, false), Head + C.None + Tail);
      const std::string Ansi = C.Ansi ? Head + C.Ansi + Tail : In;
      EXPECT_EQ(std::string(QvStrToXML(AnsiString(In), false, false)), Ansi);
    }
  }
}

TEST(QvStrToXML, PlainTextIsReturnedWithoutACopy) {
  // The text must be long enough to live on the heap. A short string is kept inside the
  // std::string object, and moving it would change the address even though nothing was allocated.
  std::string Big(4096, 'x');
  const char* Data = Big.data();
  const std::string R = QvStrToXML(std::move(Big), true, true);
  // Both sides are const char*, so EXPECT_EQ compares the addresses and not the characters;
  // equality means the buffer was moved through the call.
  EXPECT_EQ(R.data(), Data);
  // R is const and cannot be moved from, so the decoder gets a copy of its own, whose address is
  // taken before the move.
  std::string Back = R;
  const char* BackData = Back.data();
  EXPECT_EQ(QvXMLToStr(std::move(Back)).data(), BackData);
}

TEST(QvStrToXML, BufferFormInUTF16Stream) {
  // Code page 1200 is little-endian UTF-16, so the stream has to convert what it is given.
  TQvStringStream S(1200);
  const std::string In = "é<";
  // The length counts bytes, not characters: "é<" is three bytes in UTF-8. The two bytes of "é"
  // must arrive as one UTF-16 unit, which with the four of "&lt;" gives the five units checked
  // below.
  QvStrToXML(In.data(), static_cast<Integer>(In.size()), &S, false, false);
  EXPECT_EQ(S.GetString(), "é&lt;");
  EXPECT_EQ(S.GetSize(), 10);  // five UTF-16 units
  // A length of zero writes nothing, so the size stays at 10.
  QvStrToXML(In.data(), 0, &S, false, false);
  EXPECT_EQ(S.GetSize(), 10);
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
TEST(QvXMLToStr, DecodesReferences) {
  // Text is the std::string result and Ansi the AnsiString result. A nullptr in Ansi means that
  // the row is not checked for that form.
  struct TCase { const char* In; const char* Text; const char* Ansi; };
  // The std::string form wants the exact name and its case. The AnsiString form is looser: "&LT;"
  // gives '<', "&Alpha;" and "&apple;" give an apostrophe, and "&lt&gt;" gives a single '<'
  // because the text up to the ';' counts as one reference. Numbers that name no valid character,
  // such as 0, the surrogate D800, anything above 10FFFF, negative values or overflow, become
  // U+FFFD in the std::string form and do not raise.
  const TCase Cases[] = {
      {"", "", ""},
      {"no refs", "no refs", "no refs"},
      {"&#65;&#x41;&#X41;", "AAA", "AAA"},
      {"&eacute;&apos;&amp;&lt;&gt;&quot;", "é'&<>\"", "&eacute;'&<>\""},
      {"&Alpha;&alpha;", "Α" "α", "'" "'"},
      {"&AMP;", "&AMP;", "&"},
      {"&LT;&Gt;&qUot;&apple;", "&LT;&Gt;&qUot;&apple;", "<>\"'"},
      {"a & b", "a & b", "a & b"},
      {"tail &amp", "tail &amp", "tail &amp"},
      {"&amp x;", "&amp x;", "&amp x;"},
      {"&lt&gt;", "&lt&gt;", "<"},
      {"&unknown;", "&unknown;", "&unknown;"},
      {"&thetasym;&thetasyms;", "ϑ&thetasyms;", "&thetasym;&thetasyms;"},
      {"&;", "&;", "&;"},
      {"&#128512;&#x1F600;", "😀😀", nullptr},
      {"&#0;&#xD800;&#x110000;&#-5;&#xFFFFFFFF;", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", nullptr},
      {"&#99999999999;&#x1000000000;", "\uFFFD\uFFFD", nullptr},
      {"x&#10;y&zwj;z", "x\ny\u200Dz", nullptr},
      // "92001D3A" folds to the key of "zeta"; a key hit alone must not decode.
      {"&92001D3A;&\u017Aeta;", "&92001D3A;&\u017Aeta;", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(QvXMLToStr(C.In), C.Text);
    if (C.Ansi) {
      EXPECT_EQ(std::string(QvXMLToStr(AnsiString(C.In))), C.Ansi);
    }
  }
}

TEST(QvXMLToStr, BadCharacterReferencesRaise) {
  // These are well delimited by "&#" and ';' but their digits cannot be read as a number, which
  // raises. A readable number out of range does not: "&#-;" raises here, while "&#-5;" decodes to
  // U+FFFD in the table above.
  for (const char* In : {"&#;", "&#x;", "&#1a;", "&#xG1;", "&#-;", "&#1.5;"}) {
    SCOPED_TRACE(In);
    EXPECT_THROW((void)QvXMLToStr(In), EConvertError);
    EXPECT_THROW((void)QvXMLToStr(AnsiString(In)), EConvertError);
  }
  // The message quotes only the digits, without "&#" and ';'.
  EXPECT_EQ(MessageOf([] { (void)QvXMLToStr("&#1a;"); }), "EConvertError: '1a' is not a valid integer value");
}

TEST(QvXMLToStr, DecodesAllEntityNames) {
  struct TCase { const char* Name; char32_t Code; };
  // Every name of the table with its character.
  const TCase Cases[] = {
      {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165},
      {"brvbar", 166}, {"sect", 167}, {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171},
      {"not", 172}, {"shy", 173}, {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177},
      {"sup2", 178}, {"sup3", 179}, {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183},
      {"cedil", 184}, {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189},
      {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
      {"Atilde", 195}, {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199},
      {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204},
      {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210},
      {"Oacute", 211}, {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215},
      {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219}, {"Uuml", 220},
      {"Yacute", 221}, {"THORN", 222}, {"szlig", 223}, {"agrave", 224}, {"aacute", 225},
      {"acirc", 226}, {"atilde", 227}, {"auml", 228}, {"aring", 229}, {"aelig", 230},
      {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235},
      {"igrave", 236}, {"iacute", 237}, {"icirc", 238}, {"iuml", 239}, {"eth", 240},
      {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244}, {"otilde", 245},
      {"ouml", 246}, {"divide", 247}, {"oslash", 248}, {"ugrave", 249}, {"uacute", 250},
      {"ucirc", 251}, {"uuml", 252}, {"yacute", 253}, {"thorn", 254}, {"yuml", 255},
      {"fnof", 402}, {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916},
      {"Epsilon", 917}, {"Zeta", 918}, {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922},
      {"Lambda", 923}, {"Mu", 924}, {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928},
      {"Rho", 929}, {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933}, {"Phi", 934}, {"Chi", 935},
      {"Psi", 936}, {"Omega", 937}, {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948},
      {"epsilon", 949}, {"zeta", 950}, {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954},
      {"lambda", 955}, {"mu", 956}, {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960},
      {"rho", 961}, {"sigmaf", 962}, {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966},
      {"chi", 967}, {"psi", 968}, {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982},
      {"bull", 8226}, {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243}, {"oline", 8254},
      {"frasl", 8260}, {"weierp", 8472}, {"image", 8465}, {"real", 8476}, {"trade", 8482},
      {"alefsym", 8501}, {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595},
      {"harr", 8596}, {"crarr", 8629}, {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658},
      {"dArr", 8659}, {"hArr", 8660}, {"forall", 8704}, {"part", 8706}, {"exist", 8707},
      {"empty", 8709}, {"nabla", 8711}, {"isin", 8712}, {"notin", 8713}, {"ni", 8715},
      {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727}, {"radic", 8730},
      {"prop", 8733}, {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744}, {"cap", 8745},
      {"cup", 8746}, {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773},
      {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834},
      {"sup", 8835}, {"nsub", 8836}, {"sube", 8838}, {"supe", 8839}, {"oplus", 8853},
      {"otimes", 8855}, {"perp", 8869}, {"sdot", 8901}, {"lceil", 8968}, {"rceil", 8969},
      {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002}, {"loz", 9674},
      {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830}, {"quot", 34},
      {"amp", 38}, {"lt", 60}, {"gt", 62}, {"OElig", 338}, {"oelig", 339}, {"Scaron", 352},
      {"scaron", 353}, {"Yuml", 376}, {"circ", 710}, {"tilde", 732}, {"ensp", 8194},
      {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206},
      {"rlm", 8207}, {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217},
      {"sbquo", 8218}, {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224},
      {"Dagger", 8225}, {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},
      {"apos", 39},
  };
  // Guards against a row lost or added by accident; the number has to be changed together with the
  // table. ASSERT ends the test at once, since a wrong table makes the loop pointless.
  ASSERT_EQ(std::size(Cases), 253u);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Expected;
    // The table holds code points while the functions return UTF-8, so the code is encoded first:
    // 8364 for "euro" becomes the three bytes E2 82 AC.
    AppendUTF8(Expected, C.Code);
    // The brackets show that the text on both sides of the reference survives and that no more
    // than the reference is consumed.
    EXPECT_EQ(QvXMLToStr("[&" + std::string(C.Name) + ";]"), "[" + Expected + "]");
  }
}

TEST(QvXMLToStr, ReadsBackWhatQvStrToXMLWrote) {
  // The text mixes markup, both quotes, control characters, a NUL and characters beyond ASCII, so
  // one pass goes through the escapes of the writer and the matching decodes of the reader.
  const std::string In = Nul("<a href=\"x\">Tom & 'Jerry'</a>\t~\x01 äöü 😀");
  // The std::string round trip is not an identity: the writer drops the NUL, so the expected text
  // lacks it. The AnsiString round trip below returns the input whole.
  EXPECT_EQ(QvXMLToStr(QvStrToXML(In, true, true)), Nul("<a href=\"x\">Tom & 'Jerry'</a>\t\x01 äöü 😀"));
  EXPECT_EQ(std::string(QvXMLToStr(QvStrToXML(AnsiString(In), true, true))), In);
}

// ---------------------------------------------------------------------------
// Numbers and Booleans
// ---------------------------------------------------------------------------
TEST(QvNumberToXML, WritesIntegersAtTheirLimits) {
  EXPECT_EQ(QvShortIntToXML(-128), "-128");
  EXPECT_EQ(QvShortIntToXML(127), "127");
  EXPECT_EQ(QvSmallIntToXML(-32768), "-32768");
  EXPECT_EQ(QvIntToXML(std::numeric_limits<Integer>::min()), "-2147483648");
  EXPECT_EQ(QvLongIntToXML(2147483647), "2147483647");
  EXPECT_EQ(QvInt64ToXML(std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(QvByteToXML(255), "255");
  EXPECT_EQ(QvWordToXML(65535), "65535");
  EXPECT_EQ(QvLongWordToXML(4294967295u), "4294967295");
  EXPECT_EQ(QvCardinalToXML(0), "0");
  EXPECT_EQ(QvUInt64ToXML(std::numeric_limits<UInt64>::max()), "18446744073709551615");
  // 2^63 is the first value that no longer fits Int64; going through a signed type would print it
  // with a minus sign.
  EXPECT_EQ(QvUInt64ToXML(UInt64{1} << 63), "9223372036854775808");
  EXPECT_EQ(QvBoolToXML(true), "true");
  EXPECT_EQ(QvBoolToXML(false), "false");
}

TEST(QvNumberToXML, WritesFloatsInGeneralFormat) {
  struct TCase { double V; const char* Text; };
  // Values are rounded to 15 significant digits, which turns 0.1 + 0.2 (0.30000000000000004) into
  // "0.3" and 999999999999999.9 into "1E15". Fifteen digits before the point are still written
  // plainly, sixteen switch to an exponent. On the small side 0.00001 stays plain and 0.000001
  // becomes "1E-6".
  const TCase Cases[] = {
      {0.5, "0.5"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {0, "0"}, {1e20, "1E20"}, {1e-6, "1E-6"},
      {0.00001, "0.00001"}, {0.000012345, "0.000012345"}, {0.000001234, "1.234E-6"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {1234567890123456789.0, "1.23456789012346E18"},
      {0.1, "0.1"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"}, {2.0 / 3, "0.666666666666667"},
      {999999999999999.9, "1E15"}, {100, "100"}, {-1e-300, "-1E-300"},
      {std::numeric_limits<double>::infinity(), "INF"}, {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(QvDoubleToXML(C.V), C.Text);
    EXPECT_EQ(QvExtToXML(C.V), C.Text);
  }
}

TEST(QvXMLToNumber, ReadsIntegersAndRefusesOutOfRange) {
  EXPECT_EQ(QvXMLToShortint("-128"), -128);
  EXPECT_EQ(QvXMLToSmallint("32767"), 32767);
  EXPECT_EQ(QvXMLToInt("-2147483648"), std::numeric_limits<Integer>::min());
  EXPECT_EQ(QvXMLToInt64("9223372036854775807"), std::numeric_limits<Int64>::max());
  EXPECT_EQ(QvXMLToByte("255"), 255);
  EXPECT_EQ(QvXMLToWord("65535"), 65535);
  EXPECT_EQ(QvXMLToLongword("4294967295"), 4294967295u);
  EXPECT_EQ(QvXMLToUInt64("18446744073709551615"), std::numeric_limits<UInt64>::max());
  EXPECT_EQ(QvXMLToUInt64("-1"), std::numeric_limits<UInt64>::max());  // older writers' form
  // Empty text reads as zero and is not an error in the string forms; the Variant forms behave
  // differently, as VariantForms shows.
  EXPECT_EQ(QvXMLToInt(""), 0);
  EXPECT_EQ(QvXMLToUInt64(""), 0u);

  // The lambdas capture nothing and therefore convert to plain function pointers. std::to_string
  // only gives them one common return type; the value matters to no check, because MessageOf
  // discards it.
  struct TBad { std::string (*Read)(); const char* Message; };
  // The narrow types and LongWord report a range error by naming their type. Integer and UInt64
  // quote the offending text instead, whether it is too large or not a number.
  const TBad Bad[] = {
      {[] { return std::to_string(QvXMLToByte("300")); }, "EConvertError: The given value is not a valid Byte value!"},
      {[] { return std::to_string(QvXMLToByte("-1")); }, "EConvertError: The given value is not a valid Byte value!"},
      {[] { return std::to_string(QvXMLToShortint("128")); }, "EConvertError: The given value is not a valid shortint value!"},
      {[] { return std::to_string(QvXMLToSmallint("-32769")); }, "EConvertError: The given value is not a valid smallint value!"},
      {[] { return std::to_string(QvXMLToWord("65536")); }, "EConvertError: The given value is not a valid Word value!"},
      {[] { return std::to_string(QvXMLToLongword("4294967296")); }, "EConvertError: The given value is not a valid LongWord value!"},
      {[] { return std::to_string(QvXMLToInt("2147483648")); }, "EConvertError: '2147483648' is not a valid integer value"},
      {[] { return std::to_string(QvXMLToInt("abc")); }, "EConvertError: 'abc' is not a valid integer value"},
      {[] { return std::to_string(QvXMLToUInt64("18446744073709551616")); }, "EConvertError: '18446744073709551616' is not a valid integer value"},
  };
  for (const auto& B : Bad) EXPECT_EQ(MessageOf(B.Read), B.Message);
}

TEST(QvXMLToNumber, DefFormsGiveTheDefault) {
  // Empty text counts as a valid zero, so the default is not used. It stands in only for text that
  // cannot be read or does not fit, such as "300" for a Byte.
  EXPECT_EQ(QvXMLToIntDef("", 7), 0);
  EXPECT_EQ(QvXMLToIntDef("letters", 7), 7);
  EXPECT_EQ(QvXMLToByteDef("300", 7), 7);
  EXPECT_EQ(QvXMLToByteDef("30", 7), 30);
  EXPECT_EQ(QvXMLToShortintDef("x", -3), -3);
  EXPECT_EQ(QvXMLToSmallintDef("x", -3), -3);
  EXPECT_EQ(QvXMLToWordDef("70000", 9), 9);
  // Unlike QvXMLToUInt64, which maps "-1" to its maximum, the LongWord form refuses a negative
  // number and falls back.
  EXPECT_EQ(QvXMLToLongwordDef("-1", 9u), 9u);
  EXPECT_EQ(QvXMLToInt64Def("1e3", 9), 9);
  EXPECT_EQ(QvXMLToUInt64Def("x", 9u), 9u);
  EXPECT_EQ(QvXMLToDoubleDef("x", 2.5), 2.5);
  EXPECT_EQ(QvXMLToDoubleDef("", 2.5), 0.0);
  EXPECT_EQ(QvXMLToSingleDef("x", 2.5f), 2.5f);
  EXPECT_EQ(QvXMLToExtendedDef("1.25", 2.5), 1.25);
}

TEST(QvXMLToNumber, ReadsFloatsWithPointWhateverTheLocale) {
  // With nullptr setlocale only asks for the current setting. The returned text may be overwritten
  // by the next call, so it is copied before the locale is changed.
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string Saved = Old ? Old : "C";
  // When the German locale is not installed, setlocale returns null and leaves the setting as it
  // was. The two checks below then still run, only without a decimal comma in force, and the log
  // says so.
  const bool HaveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(QvXMLToDouble("1.5"), 1.5);
  EXPECT_EQ(QvDoubleToXML(1.5), "1.5");
  // The locale belongs to the whole process, so it is put back before the remaining checks and the
  // tests that run later.
  std::setlocale(LC_NUMERIC, Saved.c_str());
  if (!HaveComma) GTEST_LOG_(INFO) << "no de_DE locale; checked under the default one";
  EXPECT_EQ(QvXMLToSingle("0.1"), 0.1f);
  EXPECT_EQ(QvXMLToExtended("-1E-6"), -1e-6);
  EXPECT_EQ(QvXMLToDouble(""), 0.0);
  EXPECT_THROW((void)QvXMLToDouble("1,5"), EConvertError);
}

TEST(QvXMLToBool, AcceptsOneAndTrueOnly) {
  // Besides "1" only "true" in any case gives true. Other text, even with just a leading blank,
  // gives false and does not raise.
  struct TCase { const char* Text; bool Value; };
  const TCase Cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"tRuE", true}, {"0", false},
                         {"false", false}, {"", false}, {"yes", false}, {"on", false}, {" true", false}};
  for (const auto& C : Cases) EXPECT_EQ(QvXMLToBool(C.Text), C.Value) << C.Text;
}

TEST(QvXMLToNumber, VariantForms) {
  // The second argument is the result for Null and nothing else. An empty string raises here
  // although the string form reads it as 0, an unassigned Variant raises too, and "yes" gives
  // false although the default is true.
  EXPECT_EQ(QvXMLToInt(Null(), 7), 7);
  EXPECT_EQ(QvXMLToInt(Variant(42), 7), 42);
  EXPECT_EQ(QvXMLToInt(Variant("42"), 7), 42);
  EXPECT_EQ(QvXMLToInt(Variant(true), 7), 1);
  EXPECT_THROW((void)QvXMLToInt(Variant(""), 7), EConvertError);
  EXPECT_EQ(QvXMLToByte(Variant(200), 0), 200);
  EXPECT_EQ(QvXMLToUInt64(Variant(UInt64{18446744073709551615u}), 0), std::numeric_limits<UInt64>::max());
  EXPECT_EQ(QvXMLToUInt64(Variant("18446744073709551615"), 0), std::numeric_limits<UInt64>::max());
  // A date is accepted as its plain number by the Double form, while the Single form refuses it in
  // the table below.
  EXPECT_EQ(QvXMLToDouble(Variant(TDateTime(45000.5)), 0), 45000.5);
  EXPECT_EQ(QvXMLToSingle(Variant(3), 0), 3.0f);
  EXPECT_EQ(QvXMLToDouble(Variant("2.5"), 0), 2.5);
  // The low byte of 256 is zero, so narrowing the number to a byte before testing it would give
  // false.
  EXPECT_TRUE(QvXMLToBool(Variant(256), false));
  EXPECT_FALSE(QvXMLToBool(Variant("yes"), true));
  EXPECT_TRUE(QvXMLToBool(Null(), true));

  struct TBad { std::string (*Read)(); const char* Message; };
  // These are refused by kind as well as by range: integers do not take fractions, dates or
  // arrays, the float forms do not take Booleans, and the Boolean form does not take floats or
  // dates.
  const TBad Bad[] = {
      {[] { return std::to_string(QvXMLToInt(Variant(1.5), 0)); }, "The given value is not a valid integer value!"},
      {[] { return std::to_string(QvXMLToByte(Variant(300), 0)); }, "The given value is not a valid Byte value!"},
      {[] { return std::to_string(QvXMLToShortint(Variant(TDateTime(1.0)), 0)); }, "The given value is not a valid shortint value!"},
      {[] { return std::to_string(QvXMLToWord(VarArrayOf({1, 2}), 0)); }, "The given value is not a valid Word value!"},
      {[] { return std::to_string(QvXMLToLongword(Variant(-1), 0)); }, "The given value is not a valid LongWord value!"},
      {[] { return std::to_string(QvXMLToSmallint(Variant(), 0)); }, "The given value is not a valid smallint value!"},
      {[] { return std::to_string(QvXMLToSingle(Variant(TDateTime(1.0)), 0)); }, "The given value is not a valid Single value!"},
      {[] { return std::to_string(QvXMLToSingle(Variant(true), 0)); }, "The given value is not a valid Single value!"},
      {[] { return std::to_string(QvXMLToDouble(VarArrayOf({1}), 0)); }, "The given value is not a valid Double value!"},
      {[] { return std::to_string(QvXMLToExtended(Variant(false), 0)); }, "The given value is not a valid Extended value!"},
      {[] { return std::to_string(QvXMLToBool(Variant(1.0), false)); }, "The given value is not a valid Boolean value!"},
      {[] { return std::to_string(QvXMLToBool(Variant(TDateTime(1.0)), false)); }, "The given value is not a valid Boolean value!"},
  };
  for (const auto& B : Bad) EXPECT_EQ(MessageOf(B.Read), std::string("EConvertError: ") + B.Message);
}

// ---------------------------------------------------------------------------
// Dates, times and durations
// ---------------------------------------------------------------------------
namespace {

// Zone conversions depend on the process's zone; pin it (Berlin: +01:00 in winter,
// +02:00 in summer).
class TQvXMLDateTest : public ::testing::Test {
protected:
  void SetUp() override {
    // getenv returns a pointer into the environment, which setenv may invalidate, so the old value
    // is copied into FOldTZ first.
    const char* Old = std::getenv("TZ");
    FOldTZ = Old ? Old : "";
    FHadTZ = Old != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library read TZ again; without it the zone in force before could still be
    // used.
    tzset();
  }
  void TearDown() override {
    // A variable that was unset is removed again, because an empty TZ is not the same setting as a
    // missing one. The framework calls this after a failed assertion as well, so a failing test
    // does not leak its zone.
    if (FHadTZ) setenv("TZ", FOldTZ.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  std::string FOldTZ;
  // Tells a TZ that was unset from one that was empty; FOldTZ is "" in both cases.
  bool FHadTZ = false;
};

// Shorthand for the tables. The time parts default to zero, so DT(2024, 3, 5) is midnight at the
// start of that day.
TDateTime DT(Word Y, Word Mo, Word D, Word H = 0, Word N = 0, Word S = 0, Word MS = 0) {
  return EncodeDateTime(Y, Mo, D, H, N, S, MS);
}

}  // namespace

TEST_F(TQvXMLDateTest, WritesTheThreeZoneFormats) {
  // One moment, given in Berlin time, is written three ways: date only, time only and both
  // together.
  struct TCase { TDateTime V; TQvXMLDateTimeFormat F; const char* Date; const char* Time; const char* DateTime; };
  // In the UTC format the combined form drops the milliseconds while the time alone keeps them:
  // 12:30:15.250 in winter becomes "11:30:15.250Z" but "2024-03-05T11:30:15Z". The offset follows
  // the date, +01:00 in March and +02:00 in July, and years are padded to four digits.
  const TCase Cases[] = {
      {DT(2024, 3, 5, 12), xdtfLocal, "2024-03-05", "12:00:00.000", "2024-03-05T12:00:00.000"},
      {DT(2024, 3, 5, 12, 0, 0, 7), xdtfTimezone, "2024-03-05+01:00", "12:00:00.007+01:00", "2024-03-05T12:00:00.007+01:00"},
      {DT(2024, 7, 5, 12), xdtfTimezone, "2024-07-05+02:00", "12:00:00.000+02:00", "2024-07-05T12:00:00.000+02:00"},
      {DT(2024, 3, 5, 12, 30, 15, 250), xdtfUTC, "2024-03-05Z", "11:30:15.250Z", "2024-03-05T11:30:15Z"},
      // Just after local midnight the UTC date is the day before.
      {DT(2024, 3, 5, 0, 30), xdtfUTC, "2024-03-04Z", "23:30:00.000Z", "2024-03-04T23:30:00Z"},
      {DT(5, 1, 2, 3, 4, 5), xdtfLocal, "0005-01-02", "03:04:05.000", "0005-01-02T03:04:05.000"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.DateTime);
    EXPECT_EQ(QvDateToXML(C.V, C.F), C.Date);
    EXPECT_EQ(QvTimeToXML(C.V, C.F), C.Time);
    EXPECT_EQ(QvDateTimeToXML(C.V, C.F), C.DateTime);
  }
  EXPECT_EQ(QvDateTimeToXML(DT(2024, 3, 5, 12), tzfOffset), "2024-03-05T12:00:00.000+01:00");
  // A format given as the bare number 7 is written without any zone, like xdtfLocal.
  EXPECT_EQ(QvDateTimeToXML(DT(2024, 3, 5, 12), static_cast<TQvTimeZoneFormat>(7)), "2024-03-05T12:00:00.000");
}

TEST_F(TQvXMLDateTest, ReadsDateTimesByZoneFormat) {
  // xdtfLocal and xdtfTimezone give the moment in Berlin time, xdtfUTC gives it in UTC.
  // "12:00:00+03:00" is 09:00 UTC, so it reads as 10:00 for the first two and 09:00 for the last.
  // Text without a zone is taken as it stands under xdtfLocal.
  struct TCase { const char* Text; TQvXMLDateTimeFormat F; TDateTime Expected; };
  const TCase Cases[] = {
      {"2024-03-05T12:00:00", xdtfLocal, DT(2024, 3, 5, 12)},
      {"2024-03-05T12:00:00.123", xdtfLocal, DT(2024, 3, 5, 12, 0, 0, 123)},
      {"2024-03-05T12:00:00Z", xdtfLocal, DT(2024, 3, 5, 13)},
      {"2024-03-05T12:00:00+03:00", xdtfLocal, DT(2024, 3, 5, 10)},
      {"2024-03-05T12:00:00+03:00", xdtfTimezone, DT(2024, 3, 5, 10)},
      {"2024-03-05T12:00:00Z", xdtfTimezone, DT(2024, 3, 5, 13)},
      {"2024-03-05T12:00:00+03:00", xdtfUTC, DT(2024, 3, 5, 9)},
      {"2024-03-05T12:00:00Z", xdtfUTC, DT(2024, 3, 5, 12)},
      {"2024-03-05", xdtfLocal, DT(2024, 3, 5)},
      {"", xdtfUTC, 0.0},
      {"0", xdtfTimezone, 0.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // A TDateTime counts days, so 1e-8 is a little under a millisecond: it absorbs rounding but
    // still catches a lost fraction of a second.
    EXPECT_NEAR(QvXMLToDateTime(C.Text, C.F).Value, C.Expected.Value, 1e-8);
    // The rows are all readable, the empty one included, so the default of 99 must not appear.
    EXPECT_NEAR(QvXMLToDateTimeDef(C.Text, 99.0, C.F).Value, C.Expected.Value, 1e-8);
  }
  // A time without a date is converted with the winter offset of day zero: 12:00 UTC is 13:00 in
  // Berlin.
  EXPECT_NEAR(QvXMLToDateTime("12:00:00Z", tzfNone).Value, 13.0 / 24, 1e-8);
  // What the writer writes, the reader reads back.
  const TDateTime V = DT(2024, 7, 1, 8, 9, 10, 11);
  // xdtfUTC is left out here because writing it drops the 11 milliseconds of V. The check below
  // covers it with a value of whole seconds and reads it back as local time.
  for (TQvXMLDateTimeFormat F : {xdtfLocal, xdtfTimezone})
    EXPECT_NEAR(QvXMLToDateTime(QvDateTimeToXML(V, F), F).Value, V.Value, 1e-8);
  EXPECT_NEAR(QvXMLToDateTime(QvDateTimeToXML(DT(2024, 7, 1, 8, 9, 10), xdtfUTC), xdtfLocal).Value,
              DT(2024, 7, 1, 8, 9, 10).Value, 1e-8);
}

TEST_F(TQvXMLDateTest, ReadsDatesAndTimes) {
  EXPECT_EQ(QvXMLToDate("2024-03-05").Value, DT(2024, 3, 5).Value);
  EXPECT_EQ(QvXMLToDate("2024-03-05+05:00").Value, DT(2024, 3, 5).Value);  // zone ignored
  EXPECT_EQ(QvXMLToDate("0").Value, 0.0);
  EXPECT_EQ(QvXMLToDateDef("", 5.0).Value, 0.0);
  // The text has the right shape but February has no 30th, so the Def form falls back and the
  // plain form below raises.
  EXPECT_EQ(QvXMLToDateDef("2024-02-30", 5.0).Value, 5.0);
  EXPECT_THROW((void)QvXMLToDate("2024-02-30"), EConvertError);
  EXPECT_THROW((void)QvXMLToDate("soon"), EConvertError);

  // The digits after the point are a fraction, so ".5" means 500 milliseconds, not 5.
  EXPECT_NEAR(QvXMLToTime("13:45:30.5", xdtfLocal).Value, EncodeTime(13, 45, 30, 500).Value, 1e-9);
  EXPECT_NEAR(QvXMLToTime("2024-03-05T13:45:30", xdtfLocal).Value, EncodeTime(13, 45, 30, 0).Value, 1e-9);
  EXPECT_NEAR(QvXMLToTime("12:00:00Z", xdtfLocal).Value, 13.0 / 24, 1e-9);
  EXPECT_NEAR(QvXMLToTime("12:00:00+02:00", xdtfUTC).Value, 10.0 / 24, 1e-9);
  // A shift back across midnight gives the time of the day before, not a negative value.
  EXPECT_NEAR(QvXMLToTime("01:00:00+03:00", xdtfUTC).Value, 22.0 / 24, 1e-9);
  // xdtfTimezone and xdtfUTC need a zone in the text, since there is nothing to convert from
  // without one. Its absence raises a plain Exception, not an EConvertError; the Def form below
  // covers that too and returns its default.
  EXPECT_EQ(MessageOf([] { (void)QvXMLToTime("12:00:00", xdtfTimezone); }),
            "Exception: The XMLDateTime value did not contain timezone information!");
  EXPECT_EQ(MessageOf([] { (void)QvXMLToDateTime("2024-03-05T12:00:00", xdtfUTC); }),
            "Exception: The XMLDateTime value did not contain timezone information!");
  EXPECT_EQ(QvXMLToTimeDef("12:00:00", 0.25, xdtfTimezone).Value, 0.25);
  // Empty text is answered with zero before a zone is asked for, and without using the default.
  EXPECT_EQ(QvXMLToTimeDef("", 0.25, xdtfTimezone).Value, 0.0);
  EXPECT_EQ(QvXMLToTimeDef("25:00:00", 0.25, xdtfLocal).Value, 0.25);
}

TEST_F(TQvXMLDateTest, TimeOfDayWrapsAcrossMidnightInEveryZone) {
  // Times carry the date 1899-12-30, a winter day: New York is at -05:00, Tokyo at +09:00.
  struct TCase { const char* Zone; const char* Text; TQvTimeZoneFormat F; Word Hour, Minute; };
  const TCase Cases[] = {
      {"UTC", "01:00:00+05:00", tzfNone, 20, 0},
      {"UTC", "01:00:00+05:00", tzfUTC, 20, 0},
      {"UTC", "23:00:00-05:00", tzfNone, 4, 0},
      {"UTC", "00:30:00+00:45", tzfNone, 23, 45},
      {"UTC", "12:00:00-14:00", tzfNone, 2, 0},
      {"America/New_York", "01:00:00Z", tzfNone, 20, 0},
      {"America/New_York", "01:00:00Z", tzfUTC, 1, 0},
      {"America/New_York", "01:00:00+05:00", tzfNone, 15, 0},
      {"America/New_York", "22:00:00-05:00", tzfOffset, 22, 0},
      {"America/New_York", "03:00:00+01:00", tzfNone, 21, 0},
      {"Asia/Tokyo", "23:00:00Z", tzfNone, 8, 0},
      {"Asia/Tokyo", "01:00:00+05:00", tzfNone, 5, 0},
      {"Asia/Tokyo", "01:00:00+05:00", tzfUTC, 20, 0},
      {"Asia/Tokyo", "20:00:00-08:00", tzfNone, 13, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Zone) + " " + C.Text + " format " + std::to_string(C.F));
    // Overrides the Berlin zone of the fixture for this row; TearDown restores the original after
    // the last one.
    setenv("TZ", C.Zone, 1);
    tzset();
    const TDateTime T = QvXMLToTime(C.Text, C.F);
    // A time of day must lie in [0, 1). A shift across midnight would otherwise leave a negative
    // value or one of 1 and more, which also carries a day.
    EXPECT_GE(T.Value, 0.0);
    EXPECT_LT(T.Value, 1.0);
    EXPECT_NEAR(T.Value, EncodeTime(C.Hour, C.Minute, 0, 0).Value, 1e-9);
    // The default of 0.5 is noon, which no row expects, so a Def form that fell back would be
    // noticed.
    EXPECT_NEAR(QvXMLToTimeDef(C.Text, 0.5, C.F).Value, T.Value, 1e-12);
  }
}

TEST_F(TQvXMLDateTest, VariantForms) {
  EXPECT_EQ(QvXMLToDate(Null(), 3.0).Value, 3.0);
  // Numbers and dates in a Variant are taken as they are, without zone conversion; only strings go
  // through the parser, as the "Z" text below does.
  EXPECT_EQ(QvXMLToDate(Variant(45000), 3.0).Value, 45000.0);
  EXPECT_EQ(QvXMLToTime(Variant(TDateTime(45000.25)), 3.0, xdtfLocal).Value, 45000.25);  // date part kept
  EXPECT_EQ(QvXMLToDateTime(Variant(1.5), 3.0, tzfNone).Value, 1.5);
  EXPECT_NEAR(QvXMLToDateTime(Variant("2024-03-05T12:00:00Z"), 3.0, xdtfUTC).Value, DT(2024, 3, 5, 12).Value, 1e-8);
  // Null gives the default, but Booleans, arrays and unassigned Variants are refused with the name
  // of the target type.
  EXPECT_EQ(MessageOf([] { (void)QvXMLToDate(Variant(true), 0.0); }),
            "EConvertError: The given value is not a valid Date value!");
  EXPECT_EQ(MessageOf([] { (void)QvXMLToTime(VarArrayOf({1}), 0.0, xdtfLocal); }),
            "EConvertError: The given value is not a valid Time value!");
  EXPECT_EQ(MessageOf([] { (void)QvXMLToDateTime(Variant(), 0.0, xdtfLocal); }),
            "EConvertError: The given value is not a valid DateTime value!");
}

// Needs no pinned zone: decoding only splits the text into parts and converts nothing.
TEST(QvDecodeXMLDateTime, GivesPartsAndTheirFormat) {
  const TQvDateTimeParts P = QvDecodeXMLDateTime("2024-03-05T12:34:56.789-05:30");
  EXPECT_EQ(P.Year, 2024);
  EXPECT_EQ(P.MilliSecond, 789);
  // The offset is in minutes and its sign covers hours and minutes alike: -05:30 is -(5 * 60 +
  // 30).
  EXPECT_EQ(P.TimeZoneOffset, -330);
  // The format is derived from the zone found: an offset gives xdtfTimezone, "Z" gives xdtfUTC and
  // no zone gives xdtfLocal.
  EXPECT_EQ(QvXMLDateTimeFormat(P), xdtfTimezone);
  EXPECT_EQ(QvXMLDateTimeFormat(QvDecodeXMLDateTime("12:00Z")), xdtfUTC);
  EXPECT_EQ(QvXMLDateTimeFormat(QvDecodeXMLDateTime("2024-03-05")), xdtfLocal);
}

TEST(QvDuration, WritesComponents) {
  struct TCase { TQvDuration D; const char* Text; };
  // Zero components are left out and 'T' appears only before a time part, but an empty duration
  // still needs one component and becomes "P0Y". Months carry over into years, so 14 gives "1Y2M".
  // Milliseconds lose trailing zeros yet keep leading ones: 5 is ".005" and 50 is ".05". The count
  // of 70000 exceeds what 16 bits can hold.
  const TCase Cases[] = {
      {QvEncodeDuration(0, 14, 1, 1, 1, 1, 500), "P1Y2M1DT1H1M1.5S"},
      {{}, "P0Y"},
      {{true, 0, 0}, "-P0Y"},
      {{true, 3, 0}, "-P3M"},
      {QvEncodeDuration(0, 0, 0, 0, 0, 1, 5), "PT1.005S"},
      {QvEncodeDuration(0, 0, 0, 0, 0, 0, 50), "PT0.05S"},
      {QvEncodeDuration(0, 0, 2, 0, 0, 0, 0), "P2D"},
      {QvEncodeDuration(0, 0, 0, 0, 5, 0, 0), "PT5M"},
      {QvEncodeDuration(0, 0, 0, 3, 0, 7, 0), "PT3H7S"},
      {{false, 12 * 70000, 70000.0 * 86400}, "P70000Y70000D"},
  };
  for (const auto& C : Cases) EXPECT_EQ(QvDurationToXML(C.D), C.Text);
}

TEST(QvDuration, ReadsComponents) {
  // A duration is held as a sign, months and seconds. Years fold into months, and days down to
  // seconds fold into seconds, because a month has no fixed length in days.
  struct TCase { const char* Text; bool Negative; Integer Months; double Seconds; };
  // 'M' means months before the 'T' and minutes after it. Fractions of a second are cut to
  // milliseconds, 1.12345 to 1.123, and a lone "P" reads as zero.
  const TCase Cases[] = {
      {"P1Y2M1DT1H1M1.5S", false, 14, 86400 + 3600 + 60 + 1.5},
      {"PT1.005S", false, 0, 1.005},
      {"PT1.5S", false, 0, 1.5},
      {"PT1.50S", false, 0, 1.5},
      {"PT1.12345S", false, 0, 1.123},
      {"PT5M", false, 0, 300},
      {"P5M", false, 5, 0},
      {"-P1D", true, 0, 86400},
      {"P", false, 0, 0},
      {"P1D2D", false, 0, 2 * 86400},  // the last one counts
      {"P70000D", false, 0, 70000.0 * 86400},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TQvDuration D = QvXMLToDuration(C.Text);
    EXPECT_EQ(D.Negative, C.Negative);
    EXPECT_EQ(D.Months, C.Months);
    EXPECT_NEAR(D.Seconds, C.Seconds, 1e-9);
    // Compares the parsed values and not the texts, because the writer normalizes: "P1D2D" comes
    // back as "P2D" and "P" as "P0Y".
    EXPECT_EQ(QvXMLToDuration(QvDurationToXML(D)), D);
  }
  struct TBad { const char* Text; const char* Message; };
  // A wrong shape raises an Exception naming the function; a component whose number cannot be read
  // raises the EConvertError of the integer conversion. "P1.5D" is among the latter, since only
  // seconds may have a fraction.
  const TBad Bad[] = {
      {"", "Exception: QvXMLToDuration; An empty string cannot be converted to a xs:duration!"},
      {"X1D", "Exception: QvXMLToDuration; A duration must start with a \"P\"!"},
      {"-1D", "Exception: QvXMLToDuration; A duration must start with a \"P\"!"},
      {"P1X", "Exception: QvXMLToDuration; The provided argument (P1X) is not a valid duration!"},
      {"P1", "Exception: QvXMLToDuration; The provided argument (P1) is not a valid duration!"},
      {"PD", "EConvertError: '' is not a valid integer value"},
      {"P1.5D", "EConvertError: '1.5' is not a valid integer value"},
  };
  // This lambda captures B and so cannot become a function pointer, which is why MessageOf takes
  // any callable.
  for (const auto& B : Bad) EXPECT_EQ(MessageOf([&] { (void)QvXMLToDuration(B.Text); }), B.Message);
}
