/*
 * Checks colours, fonts, canvas drawing and bitmaps at the level of single pixels and numbers.
 * Drawing tests paint on a bitmap's canvas and read the pixels back just inside and just outside
 * each edge, so an error of one pixel shows. Brush, pen and font settings stay on the canvas
 * between calls, so later steps of a test build on what earlier ones left set.
 */
#include "Platform/vcl/Graphics.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace qv;

namespace {
// Red is the lowest byte and blue the third, so clNavy, 0x800000, gives R 0, G 0 and B 128.
int R(TColor C) { return C & 0xFF; }
int G(TColor C) { return (C >> 8) & 0xFF; }
int B(TColor C) { return (C >> 16) & 0xFF; }
// Below 300 of a possible 765. Yellow adds up to 510 and white to 765, so neither background
// passes for ink.
bool Dark(TColor C) { return R(C) + G(C) + B(C) < 300; }
}  // namespace

TEST(Graphics, SystemColoursAndPalette) {
  struct TCase {
    TColor Color;
    TColor RGB;
  };
  const TCase Cases[] = {
      {clWindow, 0xFFFFFF}, {clWindowText, 0x000000}, {clBtnFace, 0xF0F0F0}, {clBtnShadow, 0xA0A0A0},
      {clBtnHighlight, 0xFFFFFF}, {clHighlight, 0xFF9933}, {clHighlightText, 0xFFFFFF},
      {clRed, 0x0000FF}, {clNavy, 0x800000}, {clGray, 0x808080},
  };
  for (const auto& C : Cases) EXPECT_EQ(ColorToRGB(C.Color), C.RGB) << ColorToString(C.Color);
}

TEST(Graphics, ColourIdentifiers) {
  TColor C = 0;
  EXPECT_TRUE(IdentToColor("clNavy", C));
  EXPECT_EQ(C, clNavy);
  // Names are matched without regard to case.
  EXPECT_TRUE(IdentToColor("CLWINDOW", C));
  EXPECT_EQ(C, clWindow);
  EXPECT_FALSE(IdentToColor("clNoSuchColour", C));
  EXPECT_EQ(ColorToString(clBtnFace), "clBtnFace");
  // A colour without a name is written as "$" and eight hex digits; reading also takes six, as
  // shown below.
  EXPECT_EQ(ColorToString(0x123456), "$00123456");
  EXPECT_EQ(StringToColor("clRed"), clRed);
  EXPECT_EQ(StringToColor("$00FF00"), 0x00FF00);
  EXPECT_THROW((void)StringToColor("nonsense"), EConvertError);
}

TEST(Graphics, FontSizeAndHeight) {
  TFont F;
  F.SetSize(10);
  // Height is the negated size in pixels at 96 dots per inch: 10 * 96 / 72 = 13.3, rounded to 13.
  // Going back, 11 * 72 / 96 = 8.25 gives size 8.
  EXPECT_EQ(F.GetHeight(), -13);
  EXPECT_EQ(F.GetSize(), 10);
  F.SetHeight(-11);
  EXPECT_EQ(F.GetSize(), 8);
  EXPECT_EQ(QvMapFontName("Courier New"), "Liberation Mono");
  EXPECT_EQ(QvMapFontName("courier new"), "Liberation Mono");
  EXPECT_EQ(QvMapFontName("MS Sans Serif"), "Liberation Sans");
}

TEST(Graphics, MonospaceMetrics) {
  TCanvas C;
  C.Font().SetName("Courier new");
  C.Font().SetSize(10);
  const int W = C.TextWidth("X");
  EXPECT_EQ(W, 8);
  // Holds only if each glyph advances by a whole number of pixels, so that no fraction adds up
  // along the line.
  EXPECT_EQ(C.TextWidth("XXXXXXXXXX"), 10 * W);
  EXPECT_GE(C.TextHeight("XygpPQIiJ"), 13);
}

TEST(Graphics, OpaqueTextBrushAndClip) {
  TBitmap Bmp(120, 60);
  TCanvas* C = Bmp.Canvas();
  C->Brush().Color = clWhite;
  C->FillRect(Rect(0, 0, 120, 60));
  C->Font().SetName("Courier New");
  C->Font().SetSize(10);
  C->Font().SetColor(clBlack);
  C->Brush().Color = clYellow;
  C->TextOut(10, 5, "Mw");
  const int W = C->TextWidth("Mw"), H = C->TextHeight("Mw");
  // The text cell is filled with the brush; glyph pixels are dark; outside stays white.
  EXPECT_EQ(Bmp.Pixel(10, 5), 0x00FFFF);
  // The cell covers columns 10 to 10 + W - 1; the next column and the row at 5 + H must still be
  // white.
  EXPECT_EQ(Bmp.Pixel(10 + W - 1, 5), 0x00FFFF);
  EXPECT_EQ(Bmp.Pixel(10 + W, 5), 0xFFFFFF);
  EXPECT_EQ(Bmp.Pixel(10, 5 + H), 0xFFFFFF);
  bool AnyDark = false;
  for (int Y = 5; Y < 5 + H; ++Y)
    for (int X = 10; X < 10 + W; ++X) AnyDark = AnyDark || Dark(Bmp.Pixel(X, Y));
  EXPECT_TRUE(AnyDark);

  // A clear brush leaves the background under the text.
  C->Brush().Style = bsClear;
  C->TextOut(70, 5, "i");
  EXPECT_EQ(Bmp.Pixel(70, 5), 0xFFFFFF);

  // Clip: only the inside of the clip rectangle changes.
  C->Brush().Style = bsSolid;
  C->Brush().Color = clBlue;
  C->SetClipRect(Rect(0, 30, 20, 40));
  C->FillRect(Rect(0, 0, 120, 60));
  C->ClearClip();
  // The clip covers x 0 to 19 and y 30 to 39: the first point is inside, the second is to its
  // right, the third below it.
  EXPECT_EQ(Bmp.Pixel(5, 35), 0xFF0000);
  EXPECT_EQ(Bmp.Pixel(25, 35), 0xFFFFFF);
  EXPECT_EQ(Bmp.Pixel(5, 45), 0xFFFFFF);

  // Rectangle frames with the pen and fills with the brush; lines exclude the end.
  C->Pen().Color = clRed;
  C->Brush().Color = clLime;
  C->Rectangle(40, 30, 50, 40);
  EXPECT_EQ(Bmp.Pixel(40, 30), 0x0000FF);
  // The right and bottom values are exclusive, so the frame's far corner is (49, 39) and (50, 35)
  // stays untouched.
  EXPECT_EQ(Bmp.Pixel(49, 39), 0x0000FF);
  EXPECT_EQ(Bmp.Pixel(45, 35), 0x00FF00);
  EXPECT_EQ(Bmp.Pixel(50, 35), 0xFFFFFF);
  C->MoveTo(60, 30);
  C->LineTo(60, 40);
  EXPECT_EQ(Bmp.Pixel(60, 39), 0x0000FF);
  EXPECT_EQ(Bmp.Pixel(60, 40), 0xFFFFFF);
}

TEST(Graphics, BitmapDrawAndPNG) {
  TBitmap Src(10, 10);
  Src.Canvas()->Brush().Color = clRed;
  Src.Canvas()->FillRect(Rect(0, 0, 10, 10));
  TBitmap Dst(30, 30);
  Dst.Canvas()->Draw(5, 5, &Src);
  EXPECT_EQ(Dst.Pixel(5, 5), 0x0000FF);
  EXPECT_EQ(Dst.Pixel(14, 14), 0x0000FF);
  // Dst was never filled, so this also shows that a new bitmap starts white. The drawn source
  // covers 5 to 14 both ways.
  EXPECT_EQ(Dst.Pixel(15, 15), 0xFFFFFF);
  const std::string Path = testing::TempDir() + "qv_vcl_bitmap.png";
  Dst.SaveToPNG(Path);
  std::FILE* F = std::fopen(Path.c_str(), "rb");
  ASSERT_NE(F, nullptr);
  unsigned char Sig[8] = {};
  EXPECT_EQ(std::fread(Sig, 1, 8, F), 8u);
  std::fclose(F);
  std::remove(Path.c_str());
  // In a PNG file the letters "PNG" follow the first signature byte.
  EXPECT_EQ(Sig[1], 'P');
  EXPECT_THROW(Dst.SaveToPNG("/nonexistent-dir/x.png"), EFCreateError);
}
