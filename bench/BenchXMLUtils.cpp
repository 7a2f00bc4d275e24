// QvStrToXML and QvXMLToStr on node-value text with and without markup characters,
// beside a plain per-character loop doing the same escaping or decoding of the five
// predefined references. Input is generated: about 1 MB of mixed Latin and non-Latin
// text, once free of markup and once with "&", "<", ">" and quotes sprinkled in.
#include "Components/xml/text/uQvXMLUtils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

using namespace qv;

namespace {

// Compares the library's XML escaping and decoding with simple loops over the same generated text.
// The inputs are built once, on first use, and handed to Run by reference, so making them is not
// timed. Escaped is the library's own output for Markup, and both decoders read it in the markup
// case. The last three benchmarks have no simple counterpart and time short values and number
// conversions.
std::string MakeText(bool AWithMarkup) {
  // The first literal is split because a hex escape takes every hex digit that follows, and the
  // "e" would become part of it.
  const std::string_view Words[] = {"Stra\xC3\x9F" "e", "value", "caf\xC3\xA9", "node", "text",
                                    "\xE6\x97\xA5\xE6\x9C\xAC", "element", "42.5"};
  std::string S;
  for (unsigned I = 0; S.size() < 1'000'000; ++I) {
    S += Words[I % 8];
    // Every fifth word is followed by markup, chosen by I % 3: I = 0 gives the ampersand, I = 5
    // the quoted q, I = 10 the tag. An apostrophe never occurs in the text.
    if (AWithMarkup && I % 5 == 0) S += (I % 3 == 0) ? " & " : (I % 3 == 1) ? " <b> " : " \"q\" ";
    else S += ' ';
  }
  return S;
}

const std::string& Plain() { static const std::string S = MakeText(false); return S; }
const std::string& Markup() { static const std::string S = MakeText(true); return S; }
const std::string& Escaped() { static const std::string S = QvStrToXML(Markup(), true, true); return S; }

// Works byte by byte; the bytes of a multi-byte UTF-8 character are all above 0x7F, so they match
// no case and are copied unchanged.
std::string NaiveEscape(std::string_view AText) {
  std::string Out;
  for (char C : AText) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '\'': Out += "&apos;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// Scans once and never rereads what it wrote, so "&amp;lt;" becomes "&lt;" and not "<". An
// ampersand that starts none of the five references, as in "&#65;", is copied as it stands.
std::string NaiveDecode(std::string_view AText) {
  std::string Out;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] == '&') {
      const std::string_view R = AText.substr(I);
      struct TRef { std::string_view Name; char C; };
      static constexpr TRef Refs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
      bool Done = false;
      for (const auto& E : Refs)
        if (R.starts_with(E.Name)) {
          Out += E.C;
          I += E.Name.size() - 1;
          Done = true;
          break;
        }
      if (Done) continue;
    }
    Out += AText[I];
  }
  return Out;
}

template <class F>
void Run(benchmark::State& AState, const std::string& AInput, F AFn) {
  for (auto _ : AState) {
    // The result is created and destroyed in each pass, so its allocation is part of the time on
    // both sides.
    std::string R = AFn(AInput);
    benchmark::DoNotOptimize(R);
  }
  // Counts input bytes, not output, so the decode rates in the markup case are based on the
  // longer, escaped text.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(AInput.size()));
}

void BM_QvStrToXML_Plain(benchmark::State& S) { Run(S, Plain(), [](const std::string& T) { return QvStrToXML(T, true, true); }); }
void BM_Naive_Escape_Plain(benchmark::State& S) { Run(S, Plain(), NaiveEscape); }
void BM_QvStrToXML_Markup(benchmark::State& S) { Run(S, Markup(), [](const std::string& T) { return QvStrToXML(T, true, true); }); }
void BM_Naive_Escape_Markup(benchmark::State& S) { Run(S, Markup(), NaiveEscape); }
void BM_QvXMLToStr_Plain(benchmark::State& S) { Run(S, Plain(), [](const std::string& T) { return QvXMLToStr(T); }); }
void BM_Naive_Decode_Plain(benchmark::State& S) { Run(S, Plain(), NaiveDecode); }
void BM_QvXMLToStr_Markup(benchmark::State& S) { Run(S, Escaped(), [](const std::string& T) { return QvXMLToStr(T); }); }
void BM_Naive_Decode_Markup(benchmark::State& S) { Run(S, Escaped(), NaiveDecode); }

// Node values are mostly short: the same text cut into 40-byte values.
void BM_QvStrToXML_ShortValues(benchmark::State& AState) {
  const std::string& In = Markup();
  for (auto _ : AState) {
    // Cuts by bytes, so a value may start or end inside a multi-byte character. A tail shorter
    // than 40 bytes is dropped.
    for (std::size_t I = 0; I + 40 <= In.size(); I += 40) {
      std::string R = QvStrToXML(std::string_view(In).substr(I, 40), false, true);
      benchmark::DoNotOptimize(R);
    }
  }
  // Rounds down to the bytes really converted: 1,000,005 bytes give 25,000 values and 1,000,000
  // bytes.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(In.size() / 40 * 40));
}

// Typical element values, and one that needs all 17 digits to read back.
void BM_QvDoubleToXML(benchmark::State& AState) {
  // The sum 0.1 + 0.2 is the value that needs 17 digits, 0.30000000000000004.
  const double Values[] = {0.5, 12.25, 3.14159, 1e-7, 123456.789, 0.1 + 0.2, 1e20, -42.0};
  std::size_t I = 0;
  for (auto _ : AState) {
    // One value per pass in rotation, so the reported time is an average over the eight.
    std::string R = QvDoubleToXML(Values[I++ % 8]);
    benchmark::DoNotOptimize(R);
  }
}

void BM_QvXMLToInt(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(QvXMLToInt("-123456789"));
}

}  // namespace

BENCHMARK(BM_QvStrToXML_Plain);
BENCHMARK(BM_Naive_Escape_Plain);
BENCHMARK(BM_QvStrToXML_Markup);
BENCHMARK(BM_Naive_Escape_Markup);
BENCHMARK(BM_QvXMLToStr_Plain);
BENCHMARK(BM_Naive_Decode_Plain);
BENCHMARK(BM_QvXMLToStr_Markup);
BENCHMARK(BM_Naive_Decode_Markup);
BENCHMARK(BM_QvStrToXML_ShortValues);
BENCHMARK(BM_QvDoubleToXML);
BENCHMARK(BM_QvXMLToInt);

// Supplies main, so this is a program of its own and cannot be linked with BenchXML.cpp, which
// defines another.
BENCHMARK_MAIN();
