#include "Components/ews/VCL.fQvEWSImages_Impl.h"

namespace qv {

namespace {

constexpr TColor cKey = clFuchsia;  // transparent

void Box(TCanvas* C, const TRect& R, TColor Fill, TColor Frame) {
  C->Brush().Style = bsSolid;
  C->Brush().Color = Fill;
  C->Pen().Color = Frame;
  C->Rectangle(R);
}

void Folder(TCanvas* C) {
  Box(C, Rect(1, 3, 7, 6), 0x4DC8F0, 0x1E78A8);
  Box(C, Rect(1, 5, 15, 14), 0x4DC8F0, 0x1E78A8);
}

// One picture: a folder or a page with a coloured mark that tells the kind.
void Draw(TCanvas* C, int Index) {
  C->Brush().Color = cKey;
  C->FillRect(Rect(0, 0, 16, 16));
  switch (Index) {
    case 0:  // calendar: a page with a red top and a grid
      Box(C, Rect(1, 2, 15, 15), clWhite, clGray);
      Box(C, Rect(1, 2, 15, 5), clRed, clMaroon);
      for (int X = 4; X < 14; X += 3)
        for (int Y = 7; Y < 14; Y += 3) Box(C, Rect(X, Y, X + 2, Y + 2), clGray, clGray);
      break;
    case 1:  // folder with a pencil
      Folder(C);
      C->Pen().Color = clNavy;
      C->MoveTo(6, 12);
      C->LineTo(14, 4);
      break;
    case 2:  // contacts: a head and shoulders
      Box(C, Rect(5, 2, 11, 8), 0x9CC8F0, 0x3C6496);
      Box(C, Rect(2, 9, 14, 15), 0xC08040, 0x804020);
      break;
    case 3: Folder(C); break;
    case 4:  // inbox: a tray with a blue arrow in
      Box(C, Rect(1, 9, 15, 15), 0xE0E0E0, clGray);
      Box(C, Rect(6, 1, 10, 9), clBlue, clNavy);
      break;
    case 5:  // journal: a green book
      Box(C, Rect(3, 1, 13, 15), clGreen, 0x004000);
      Box(C, Rect(5, 3, 11, 6), clWhite, clWhite);
      break;
    case 6:  // notes: a yellow sheet
      Box(C, Rect(2, 2, 14, 14), clYellow, clOlive);
      break;
    case 7:  // outbox: a tray with a green arrow out
      Box(C, Rect(1, 9, 15, 15), 0xE0E0E0, clGray);
      Box(C, Rect(6, 1, 10, 9), clLime, clGreen);
      break;
    case 8:  // message store: a house
      Box(C, Rect(3, 7, 13, 15), 0xD0E8F8, 0x505050);
      Box(C, Rect(1, 4, 15, 7), clMaroon, clMaroon);
      Box(C, Rect(7, 10, 10, 15), 0x305070, 0x305070);
      break;
    case 9:  // sent items: an envelope
      Box(C, Rect(1, 4, 15, 13), clWhite, clGray);
      C->Pen().Color = clGray;
      C->MoveTo(1, 4);
      C->LineTo(8, 9);
      C->LineTo(15, 4);
      break;
    case 10:  // tasks: a check mark on a page
      Box(C, Rect(2, 1, 14, 15), clWhite, clGray);
      C->Pen().Color = clGreen;
      C->Pen().Width = 2;
      C->MoveTo(4, 8);
      C->LineTo(7, 11);
      C->LineTo(12, 4);
      C->Pen().Width = 1;
      break;
    default:  // deleted items: a bin
      Box(C, Rect(3, 4, 13, 15), clSilver, clGray);
      Box(C, Rect(2, 2, 14, 4), clGray, clGray);
      break;
  }
}

}  // namespace

void QvEWSAddFolderImages(TCustomImageList* AList) {
  AList->SetSize(16, 16);
  for (int I = 0; I < 12; ++I) {
    TBitmap B(16, 16);
    Draw(B.Canvas(), I);
    AList->AddMasked(&B, cKey);
  }
}

}  // namespace qv
