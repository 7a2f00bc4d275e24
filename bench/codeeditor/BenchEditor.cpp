// The code editor painting a 120 x 50 view of a 100,000-line Pascal file at the top and
// at line 99,000 (painting restarts from the stored line kind, so both should cost the
// same), and a keystroke in the middle (put the caret, insert one character, repaint).
#include "Components/codeeditor/uQvCodeEdit.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Platform/vcl/Forms.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace qv;

namespace {

struct TView {
  TForm Form{nullptr};
  TQvCodeEdit* Ed;
  TQvCodePascalParser Parser{nullptr};
  std::unique_ptr<TBitmap> Bmp;
  TView() {
    Ed = new TQvCodeEdit(&Form);
    Ed->SetParent(&Form);
    Ed->SetParser(&Parser);
    std::string T;
    const char* Sample[] = {"procedure TShape.Draw(ACanvas: TCanvas);", "var", "  I: Integer; { counter }",
                            "begin", "  for I := 0 to FCount - 1 do", "    ACanvas.TextOut(I * 8, 0, 'it''s');",
                            "  (* a comment", "     over lines *)", "end;", ""};
    for (int I = 0; I < 100000; ++I) {
      T += Sample[I % 10];
      T += '\n';
    }
    Ed->SetText(T);
    (void)Ed->Snapshot();
    const int W = 20 + 2 + 120 * Ed->GetCharWidth() + 17, H = 50 * Ed->GetLineWidth() + 17 + Ed->GetLineWidth();
    Form.SetBounds(0, 0, W, H);
    Ed->SetBounds(0, 0, W, H);
    Bmp = std::make_unique<TBitmap>(W, H);
    Paint();
  }
  void Paint() { Ed->PaintTo(Bmp->Canvas(), 0, 0); }
};

TView& View() {
  static TView V;
  return V;
}

void PaintAt(benchmark::State& St, int Line) {
  TView& V = View();
  V.Ed->VScrollBar()->SetPosition(Line);
  for (auto _ : St) V.Paint();
  St.counters["paints/s"] = benchmark::Counter(static_cast<double>(St.iterations()), benchmark::Counter::kIsRate);
}

// The caret goes to column 4 of one of 30 lines in the view in turn, so no keystroke
// scrolls the view sideways and no line grows past the view's width.
void Keystroke(benchmark::State& St) {
  TView& V = View();
  V.Ed->VScrollBar()->SetPosition(50000 - 20);
  V.Paint();
  int I = 0;
  for (auto _ : St) {
    V.Ed->SetLinePos(50000 - 10 + I++ % 30);
    V.Ed->SetCharPos(4);
    V.Ed->AddTxt("x");
    V.Paint();
  }
  St.counters["keys/s"] = benchmark::Counter(static_cast<double>(St.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(PaintAt, top, 0)->Name("paint/top/qv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PaintAt, line99000, 99000)->Name("paint/line99000/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(Keystroke)->Name("keystroke/middle/qv")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
