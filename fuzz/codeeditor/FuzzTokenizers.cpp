// Fuzz target of the code editor's tokenizers: every input goes through each language,
// once read whole from a stream and once handed over line by line as the editor does
// (comment state carried). No tokenizer may raise, read past its buffer or stop making
// progress: the token count is bounded by the input's length.
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

template <class TParser>
void Drain(TParser& P, std::size_t Size) {
  std::string T;
  TColor B, F;
  TFontStyles S;
  bool LB;
  // Every step consumes at least one character or ends; line breaks add the CR LF the
  // feed appends to each line.
  const std::size_t Limit = 4 * Size + 64;
  for (std::size_t I = 0;; ++I) {
    if (I > Limit) std::abort();
    if (!P.GetNextToken(T, B, F, S, LB)) return;
  }
}

template <class TParser>
void Run(const std::string& Text) {
  {
    TParser P(nullptr);
    P.SetInputStream(new TStringStream(Text), true);
    Drain(P, Text.size());
  }
  std::vector<std::string> Lines;
  std::string Cur;
  for (char C : Text) {
    if (C == '\n') {
      Lines.push_back(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  Lines.push_back(Cur);
  TParser P(nullptr);
  std::size_t Next = 0;
  P.SetOnGetNewBuffer([&](bool Reset, std::string& S) {
    if (Reset) {
      Next = 0;
      return true;
    }
    if (Next >= Lines.size()) return false;
    S = Lines[Next++] + "\r\n";
    return true;
  });
  P.ResetBuffer();
  P.SetEndLines(true);
  Drain(P, Text.size() + 2 * Lines.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  Run<TQvCodePascalParser>(Text);
  Run<TQvCodeVBParser>(Text);
  Run<TQvCodeJSParser>(Text);
  Run<TQvCodeXMLParser>(Text);
  Run<TQvCodeSqlParser>(Text);
  return 0;
}
