// qvcodetok pascal|vb|js|xml|sql [FILE|-]
// Prints the tokens of a source text as the code editor sees them: the text is handed to
// the tokenizer one line at a time with the comment state carried from line to line.
// One token per line: kind, line (from 1), column (from 0, in characters), text.
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "Platform/rtl/Unicode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace {

std::string Escape(const std::string& T) {
  std::string R;
  for (char C : T) {
    if (C == '\r') R += "\\r";
    else if (C == '\n') R += "\\n";
    else if (C == '\t') R += "\\t";
    else if (C == '\\') R += "\\\\";
    else R += C;
  }
  return R;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> R;
  std::string Cur;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      R.push_back(Cur);
      Cur.clear();
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else {
      Cur += C;
    }
  }
  if (!Cur.empty() || R.empty()) R.push_back(Cur);
  return R;
}

template <class TParser, class E>
int Run(const std::vector<std::string>& Lines, E LineBreak, E End) {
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
  P.SetRemarkEnd("");
  P.SetEndLines(true);
  P.SetLineKind(0);
  int Line = 1, Col = 0;
  std::string T;
  std::string Out;
  for (;;) {
    const E K = P.InternalGetNextToken(T);
    if (K == End) break;
    Out += std::string(QvTokenName(K)) + "\t" + std::to_string(Line) + "\t" + std::to_string(Col) + "\t" + Escape(T) + "\n";
    if (K == LineBreak) {
      ++Line;
      Col = 0;
      continue;
    }
    for (const char* C = T.data(); C < T.data() + T.size();) {
      const Char Ch = DecodeUTF8(C, T.data() + T.size());
      if (Ch == '\n') {
        ++Line;
        Col = 0;
      } else if (Ch != '\r') {
        ++Col;
      }
    }
    if (Out.size() > 1 << 16) {
      std::fwrite(Out.data(), 1, Out.size(), stdout);
      Out.clear();
    }
  }
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: qvcodetok pascal|vb|js|xml|sql [FILE|-]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  const std::string Lang = argv[1];
  std::string Text;
  if (argc == 2 || std::strcmp(argv[2], "-") == 0) {
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream F(argv[2], std::ios::binary);
    if (!F) {
      std::fprintf(stderr, "qvcodetok: cannot open %s\n", argv[2]);
      return 1;
    }
    std::ostringstream S;
    S << F.rdbuf();
    Text = S.str();
  }
  if (Text.size() >= 3 && Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Text.erase(0, 3);
  const auto Lines = SplitLines(Text);
  try {
    if (Lang == "pascal") return Run<TQvCodePascalParser>(Lines, TPascalToken::ptLineBreak, TPascalToken::ptEndOfFile);
    if (Lang == "vb") return Run<TQvCodeVBParser>(Lines, TVBToken::vtLineBreak, TVBToken::vtEndOfFile);
    if (Lang == "js") return Run<TQvCodeJSParser>(Lines, TJSToken::vtLineBreak, TJSToken::vtEndOfFile);
    if (Lang == "xml") return Run<TQvCodeXMLParser>(Lines, TQvXmlToken::vtLineBreak, TQvXmlToken::vtEndOfFile);
    if (Lang == "sql") return Run<TQvCodeSqlParser>(Lines, TQvSqlToken::vtLineBreak, TQvSqlToken::vtEndOfFile);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qvcodetok: %s\n", E.what());
    return 1;
  }
  return Usage();
}
