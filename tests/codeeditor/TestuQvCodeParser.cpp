/*
 * Checks the parser base class and two script parsers against small in-memory sources. The first
 * tests read single characters and cover chunked loading, push-back, line counting, callback
 * sources and stream ownership; one asks the base class for tokens, which are whole lines. A later
 * test fills the shared registry store with highlight settings. The last two look up events on a
 * button class registered at namespace scope, whose registered parameter names end up in the
 * descriptions and in the generated handlers.
 */
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodeParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"

#include "Platform/rtl/Rtti.h"
#include "Platform/vcl/Registry.h"
#include "TokenFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qv;

namespace {

// Exposes the protected buffer state of the base.
class TProbeParser : public TQvLangParser {
public:
  using TQvLangParser::TQvLangParser;
  int Pos() const { return FPushPos; }
  int Length() const { return FPushBufferLength; }
};

class TCountedStream : public TStringStream {
public:
  // The counter is held by reference and raised in the destructor, so it must outlive the stream,
  // even one that the parser frees.
  TCountedStream(std::string_view S, int& Freed) : TStringStream(S), FFreed(Freed) {}
  ~TCountedStream() override { ++FFreed; }

private:
  int& FFreed;
};

using TCalcEvent = std::function<Integer(TObject* Sender, Integer X)>;

class TTestButton : public TComponent {
public:
  explicit TTestButton(TComponent* AOwner) : TComponent(AOwner) {}
  TNotifyEvent GetOnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent V) { FOnClick = std::move(V); }
  TCalcEvent GetOnCalc() const { return FOnCalc; }
  void SetOnCalc(TCalcEvent V) { FOnCalc = std::move(V); }

private:
  TNotifyEvent FOnClick;
  TCalcEvent FOnCalc;
};

// Runs during static initialization, before the tests. OnHidden has the same accessors as OnClick
// and differs only in name and visibility, so a failed lookup points to the visibility.
const TQvRegistration Registration([] {
  QvRegisterMethodType<TNotifyEvent>("System.Classes.TNotifyEvent", {"Sender"});
  QvRegisterMethodType<TCalcEvent>("uTest.TCalcEvent", {"Sender", "X"});
  QvRegisterType<TTestButton>("uTest.TTestButton")
      .Parent<TComponent>()
      .Property("OnClick", &TTestButton::GetOnClick, &TTestButton::SetOnClick)
      .Property("OnCalc", &TTestButton::GetOnCalc, &TTestButton::SetOnCalc)
      .Property("OnHidden", &TTestButton::GetOnClick, &TTestButton::SetOnClick, mvPublic);
});

// Makes a fixed number of reads and shows #0 as the digit 0, so reads past the end become visible.
// Characters are narrowed to one byte, which suits ASCII input only.
std::string ReadAll(TQvLangParser& P, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) {
    const Char C = P.ReadChar();
    R += C == 0 ? '0' : static_cast<char>(C);
  }
  return R;
}

}  // namespace

TEST(TQvLangParser, StreamBufferEndsWithNul) {
  TProbeParser P(nullptr);
  P.SetInputStream(new TStringStream("abcdefghij"), true);
  EXPECT_EQ(ReadAll(P, 13), "abcdefghij000");

  // Exactly one chunk: the characters, then a load of nothing that gives #0.
  const std::string Big(4096, 'x');
  P.SetInputStream(new TStringStream(Big), true);
  EXPECT_EQ(P.Length(), 4096);
  for (int I = 0; I < 4096; ++I) ASSERT_EQ(P.ReadChar(), U'x');
  EXPECT_EQ(P.ReadChar(), 0u);
  // The load at the end replaced the full chunk with a buffer that holds just the #0.
  EXPECT_EQ(P.Length(), 1);

  // A code point cut by the chunk end is read whole.
  std::string Cut(4095, 'y');
  // With 4095 bytes in front, C3 is the last byte of the first chunk and A9 opens the next.
  // Decoding each chunk on its own would break the character.
  Cut += "\xC3\xA9z";
  P.SetInputStream(new TStringStream(Cut), true);
  for (int I = 0; I < 4095; ++I) ASSERT_EQ(P.ReadChar(), U'y');
  EXPECT_EQ(P.ReadChar(), U'\u00E9');
  EXPECT_EQ(P.ReadChar(), U'z');
  EXPECT_EQ(P.ReadChar(), 0u);
}

TEST(TQvLangParser, PushBackAndLineCount) {
  TProbeParser P(nullptr);
  P.SetInputStream(new TStringStream("a\nb"), true);
  EXPECT_EQ(P.Pos(), 0);
  P.PushStr("xyz");  // in front of an unread buffer
  EXPECT_EQ(ReadAll(P, 4), "xyza");
  EXPECT_EQ(P.GetLineNr(), 1);
  EXPECT_EQ(P.ReadChar(), U'\n');
  EXPECT_EQ(P.GetLineNr(), 2);
  EXPECT_EQ(P.ReadCurrChar(), U'\n');
  // Pushing the line feed back takes the count down again, so looking ahead past a line end does
  // not shift the line numbers.
  P.PushChar(U'\n');
  EXPECT_EQ(P.GetLineNr(), 1);
  EXPECT_EQ(P.PeekChar(), U'\n');
  EXPECT_EQ(P.GetLineNr(), 1);
  P.ResetBuffer();
  // The reset rewinds the stream and drops the pushed-back line feed. The text starts again at a,
  // and the one line feed passed brings the restarted count to 2.
  EXPECT_EQ(ReadAll(P, 4), "a\nb0");
  EXPECT_EQ(P.GetLineNr(), 2);
}

TEST(TQvLangParser, BaseTokensAreLines) {
  TQvLangParser P(nullptr);
  P.SetInputStream(new TStringStream("ab\r\nc"), true);
  std::string T;
  TColor B, F;
  TFontStyles S;
  bool LB = false;
  struct TStep {
    const char* Token;
    bool LineBreak;
  };
  // CR LF gives one break step with an empty token, and so does the end of the text, although no
  // line end follows the c.
  const TStep Steps[] = {{"ab", false}, {"", true}, {"c", true}, {"", true}};
  for (const auto& Step : Steps) {
    EXPECT_TRUE(P.GetNextToken(T, B, F, S, LB));
    EXPECT_EQ(T, Step.Token);
    EXPECT_EQ(LB, Step.LineBreak);
    EXPECT_EQ(B, clWindow);
    EXPECT_EQ(F, clWindowText);
  }
  EXPECT_EQ(P.GetLanguage(), "<undefined language>");
  std::string Name = "x";
  EXPECT_EQ(P.CreateMethod(nullptr, "OnClick", Name), "");
  EXPECT_EQ(Name, "");
  EXPECT_EQ(P.MethodLineNr("x"), -1);
}

TEST(TQvLangParser, CallbackSource) {
  TQvLangParser P(nullptr);
  int Asked = 0, Resets = 0;
  // With Reset set the callback only rewinds; otherwise it supplies the next piece and returns
  // false once nothing is left. The first piece is empty, the second is q, and the third request
  // ends the input.
  P.SetOnGetNewBuffer([&](bool Reset, std::string& S) {
    if (Reset) {
      ++Resets;
      return true;
    }
    ++Asked;
    if (Asked == 1) S = "";
    if (Asked == 2) S = "q";
    return Asked <= 2;
  });
  EXPECT_EQ(P.ReadChar(), 0u);  // an empty piece reads #0 once
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(P.ReadChar(), U'q');
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(P.ReadChar(), 0u);
  EXPECT_EQ(P.ReadChar(), 0u);
  P.ResetBuffer();
  EXPECT_EQ(Resets, 1);
}

TEST(TQvLangParser, StreamOwnership) {
  int Freed = 0;
  // Handed over with false below, so the parser must not free it. The count goes to 1 when c
  // replaces b and to 2 when Kept replaces c, then stays at 2 after the parser is gone.
  auto* Kept = new TCountedStream("a", Freed);
  {
    TQvLangParser P(nullptr);
    P.SetInputStream(new TCountedStream("b", Freed), true);
    P.SetInputStream(new TCountedStream("c", Freed), true);
    EXPECT_EQ(Freed, 1);
    P.SetInputStream(Kept, false);
    EXPECT_EQ(Freed, 2);
  }
  EXPECT_EQ(Freed, 2);
  delete Kept;
}

TEST(TQvLangParser, RegistryStyles) {
  QvRegistryStore().Clear();
  QvRegistryStore().LoadFromText(
      "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0]\n"
      "\"App\"=\"delphi32.exe\"\n"
      "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Editor\\HighLight\\Comment]\n"
      "\"Bold\"=\"true\"\n\"Italic\"=dword:00000001\n\"Underline\"=\"no\"\n"
      "\"Default BackGround\"=\"True\"\n\"Background Color New\"=\"clRed\"\n"
      "\"Foreground Color New\"=\"clRed\"\n"
      "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Editor\\HighLight\\String]\n"
      "\"Background Color New\"=\"7\"\n\"Foreground Color New\"=\"NotAColour\"\n"
      "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Editor\\HighLight\\Number]\n"
      "\"Background Color\"=dword:00000004\n\"Foreground Color New\"=\"99\"\n"
      "[HKEY_CURRENT_USER\\Software\\Borland\\Delphi\\7.0\\Editor\\HighLight\\Plain]\n"
      "\"Bold\"=\"0\"\n");
  struct TCase {
    const char* Element;
    TColor Back;
    TColor Text;
    TFontStyles Style;
  };
  // For Comment, the default background flag wins over the named clRed. For String, the text 7
  // picks clGray by index, while an unknown name falls back to the default. Number takes index 4
  // from the old-style value, and its 99 lies outside the colours and falls back too.
  const TCase Cases[] = {
      {"Comment", clWindow, clRed, {fsBold, fsItalic}},
      {"String", clGray, clWindowText, {}},
      {"Number", clNavy, clWindowText, {}},      // old-style integer fallback
      {"Missing", clWindow, clWindowText, {}},   // no key: the defaults
  };
  EXPECT_TRUE(DelphiKnown(7));
  EXPECT_FALSE(DelphiKnown(6));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Element);
    // Start values that no case expects, so an output left unset would fail.
    TColor B = clLime, T = clLime;
    TFontStyles S{fsUnderline};
    GetPaintInfoFromDelphi(7, C.Element, B, T, S);
    EXPECT_EQ(B, C.Back);
    EXPECT_EQ(T, C.Text);
    EXPECT_EQ(S, C.Style);
  }
  // The old-style integer missing under a key that exists is a read error.
  TColor B, T;
  TFontStyles S;
  EXPECT_THROW(GetPaintInfoFromDelphi(7, "Plain", B, T, S), ERegistryException);
  QvRegistryStore().Clear();
}

TEST(TQvLangParser, MethodDescriptions) {
  TTestButton Btn(nullptr);
  Btn.SetName("Button1");
  std::unique_ptr<TQvMethodDescription> D(GetMethodDescription(&Btn, " OnClick "));
  ASSERT_TRUE(D);
  EXPECT_EQ(D->GetName(), "Button1");
  EXPECT_EQ(D->GetProcName(), "OnClick");
  EXPECT_EQ(D->GetProcType(), mkProcedure);
  ASSERT_EQ(D->GetParamCount(), 1);
  EXPECT_EQ(D->Params(0)->GetName(), "Sender");
  EXPECT_EQ(D->Params(0)->GetParamType(), ptVar);
  D.reset(GetMethodDescription(&Btn, "OnCalc"));
  ASSERT_TRUE(D);
  EXPECT_EQ(D->GetProcType(), mkFunction);
  EXPECT_EQ(D->GetParamCount(), 2);
  EXPECT_EQ(D->GetResultType(), "Integer");
  EXPECT_EQ(GetMethodDescription(&Btn, "OnHidden"), nullptr);  // public, not published
  EXPECT_EQ(GetMethodDescription(&Btn, "  "), nullptr);
  EXPECT_EQ(GetMethodDescription(nullptr, "OnClick"), nullptr);
  EXPECT_EQ(GetMethodDescription(&Btn, "Name"), nullptr);
}

TEST(TQvLangParser, ScriptHandlers) {
  TTestButton Btn(nullptr);
  Btn.SetName("Button1");
  std::string Name;
  TQvCodeVBParser VB(nullptr);
  EXPECT_EQ(VB.CreateMethod(&Btn, "OnClick", Name), "\r\nsub Button1_OnClick(Sender)\r\n  \r\nend sub rem Button1_OnClick\r\n");
  EXPECT_EQ(Name, "Button1_OnClick");
  EXPECT_EQ(VB.CreateMethod(&Btn, "OnCalc", Name),
            "\r\nfunction Button1_OnCalc(Sender, X)\r\n  \r\nend function rem Button1_OnCalc\r\n");
  EXPECT_EQ(VB.CreateMethod(&Btn, "NoSuchEvent", Name), "");
  EXPECT_EQ(Name, "");
  VB.SetInputStream(new TStringStream("sub A(x)\r\nend sub\r\nsub B(x, y, z)\r\nend sub\r\n"
                                      "sub C(s) ' one\r\nend sub\r\nfunction F(a)\r\nend function\r\n"),
                    true);
  // Candidates match by kind and number of parameters, not by parameter names. A and C take one
  // like OnClick, B takes three, and F takes one but is a function. OnCalc needs a function with
  // two, so nothing fits.
  EXPECT_EQ(VB.GetSameMethods(&Btn, "OnClick"), "A\r\nC\r\n");
  EXPECT_EQ(VB.GetSameMethods(&Btn, "OnCalc"), "");
  EXPECT_EQ(VB.MethodLineNr("c"), 5);
  EXPECT_EQ(VB.MethodLineNr("F"), 7);
  EXPECT_EQ(VB.MethodLineNr("zz"), -1);

  TQvCodeJSParser JS(nullptr);
  EXPECT_EQ(JS.CreateMethod(&Btn, "OnClick", Name), "\r\nfunction Button1_OnClick(Sender)\r\n{  \r\n} // Button1_OnClick\r\n");
  JS.SetInputStream(new TStringStream("function A(s)\r\n{\r\n}\r\nfunction B(s, t) { }\r\nfunction C(u)\r\n{ }"), true);
  EXPECT_EQ(JS.GetSameMethods(&Btn, "OnClick"), "A\r\nC\r\n");
  EXPECT_EQ(JS.MethodLineNr("B"), 4);
}
