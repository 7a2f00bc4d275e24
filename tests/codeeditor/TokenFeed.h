// Feeds a tokenizer as the editor does: one line at a time (with CR LF) through the
// buffer callback, storing the tokenizer's LineKind for each line as it is handed over.
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct TLineFeed {
  std::vector<std::string> Lines;
  std::vector<int> Kinds;
  std::size_t Next = 0;
  void Attach(TQvLangParser& P, int FirstLine = 0) {
    Kinds.assign(Lines.size(), 0);
    P.SetOnGetNewBuffer([this, &P, FirstLine](bool Reset, std::string& S) {
      if (Reset) {
        Next = static_cast<std::size_t>(FirstLine);
        return true;
      }
      if (Next >= Lines.size()) return false;
      Kinds[Next] = P.GetLineKind();
      S = Lines[Next++] + "\r\n";
      return true;
    });
    P.ResetBuffer();
    P.SetRemarkEnd("");
    P.SetEndLines(true);
  }
};

inline std::vector<std::string> SplitLines(std::string_view Text) {
  std::vector<std::string> R;
  std::size_t P = 0;
  for (;;) {
    const std::size_t E = Text.find('\n', P);
    R.emplace_back(Text.substr(P, E == std::string_view::npos ? std::string_view::npos : E - P));
    if (E == std::string_view::npos) break;
    P = E + 1;
  }
  return R;
}

/// Every token (kind, text) of the text up to the end, at most Limit tokens.
template <class E, class TParser>
std::vector<std::pair<E, std::string>> Scan(TParser& P, E End, std::size_t Limit = 10000) {
  std::vector<std::pair<E, std::string>> R;
  std::string T;
  for (std::size_t I = 0; I < Limit; ++I) {
    const E K = P.InternalGetNextToken(T);
    if (K == End) break;
    R.emplace_back(K, T);
  }
  return R;
}

}  // namespace qv::test
