#include "Platform/rtl/SysUtils.h"
#include "Platform/vcl/ComCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/ImgList.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// A report view on a form with three columns, rows added as caption + sub-items.
struct TReport {
  TForm F{nullptr};
  TListView* LV;
  TReport() {
    F.SetBounds(0, 0, 400, 300);
    LV = new TListView(&F);
    LV->SetParent(&F);
    LV->SetBounds(0, 0, 400, 300);
    LV->SetViewStyle(vsReport);
    for (const char* C : {"Name", "Kind", "Value"}) {
      TListColumn* Col = LV->Columns()->Add();
      Col->SetCaption(C);
      Col->SetWidth(100);
    }
  }
  TListItem* Row(const std::string& Caption, const std::string& Kind = {}, const std::string& Value = {}) {
    TListItem* I = LV->Items()->Add();
    I->SetCaption(Caption);
    I->SubItems()->Add(Kind);
    I->SubItems()->Add(Value);
    return I;
  }
  std::string Captions() const {
    std::string S;
    for (int I = 0; I < LV->Items()->Count(); ++I) S += LV->Items()->Item(I)->GetCaption() + " ";
    return S;
  }
  std::string Selected() const {
    std::string S;
    for (TListItem* I = LV->GetNextSelected(nullptr); I; I = LV->GetNextSelected(I)) S += I->GetCaption() + " ";
    return S;
  }
  // Client point inside row Index.
  [[nodiscard]] int RowY(int Index) const { return LV->ItemRect(Index).Top + 3; }
};

// Paints image 0 red and image 1 blue with a magenta (transparent) corner.
std::unique_ptr<TImageList> TwoImages(TComponent* Owner) {
  auto IL = std::make_unique<TImageList>(Owner);
  for (TColor C : {clRed, clBlue}) {
    TBitmap B(16, 16);
    B.Canvas()->Brush().Color = C;
    B.Canvas()->FillRect(Rect(0, 0, 16, 16));
    B.Canvas()->Brush().Color = clFuchsia;
    B.Canvas()->FillRect(Rect(0, 0, 4, 4));
    IL->AddMasked(&B, clFuchsia);
  }
  return IL;
}

}  // namespace

TEST(ListView, SortsByCaptionOrByCompareEventAndKeepsNewRowsSorted) {
  TReport R;
  R.Row("beta", "x", "2");
  R.Row("Alpha", "z", "3");
  R.Row("alpha", "y", "1");
  EXPECT_EQ(R.Captions(), "beta Alpha alpha ");  // stNone keeps insertion order

  // Captions without regard to case; equal ones keep their order.
  R.LV->SetSortType(stText);
  EXPECT_EQ(R.Captions(), "Alpha alpha beta ");

  // A comparison by a sub-item column, re-applied by switching sorting off and on.
  int Column = 2;
  R.LV->OnCompare = [&](TObject*, TListItem* A, TListItem* B, NativeInt, int& C) {
    // Rows being filled may lack the column yet.
    auto Cell = [&](TListItem* I) { return I->SubItems()->Count() >= Column ? I->SubItems()->Strings(Column - 1) : ""; };
    C = CompareText(Cell(A), Cell(B));
  };
  R.LV->SetSortType(stNone);
  R.LV->SetSortType(stBoth);
  EXPECT_EQ(R.Captions(), "alpha beta Alpha ");
  Column = 1;
  R.LV->SetSortType(stNone);
  R.LV->SetSortType(stBoth);
  EXPECT_EQ(R.Captions(), "beta alpha Alpha ");

  // A row added while sorting is on lands in its place once filled.
  R.Row("gamma", "a", "0");
  EXPECT_EQ(R.Captions(), "gamma beta alpha Alpha ");
  R.LV->Items()->BeginUpdate();
  R.Row("delta", "zz", "9");
  EXPECT_EQ(R.Captions(), "gamma beta alpha Alpha delta ");
  R.LV->Items()->EndUpdate();
  EXPECT_EQ(R.Captions(), "gamma beta alpha Alpha delta ");

  // CustomSort with its own comparison and data.
  R.LV->CustomSort([](TListItem* A, TListItem* B, NativeInt D) {
    return static_cast<int>(D) * CompareText(A->GetCaption(), B->GetCaption());
  }, -1);
  EXPECT_EQ(R.Captions(), "gamma delta beta alpha Alpha ");  // stable: equal rows keep their order
}

TEST(ListView, SelectionByClicksKeysAndCode) {
  TReport R;
  for (const char* C : {"a", "b", "c", "d", "e"}) R.Row(C);
  R.F.Show();
  std::vector<std::string> Events;
  R.LV->OnSelectItem = [&](TObject*, TListItem* I, bool S) { Events.push_back(I->GetCaption() + (S ? "+" : "-")); };

  // Single selection: a click selects one row and unselects the other.
  QvSimulateClick(R.LV, 10, R.RowY(1));
  QvSimulateClick(R.LV, 10, R.RowY(3));
  EXPECT_EQ(R.Selected(), "d ");
  EXPECT_EQ(Events, (std::vector<std::string>{"b+", "b-", "d+"}));
  QvSimulateClick(R.LV, 10, R.RowY(0), mbLeft, {ssCtrl});  // Ctrl means nothing here
  EXPECT_EQ(R.Selected(), "a ");

  R.LV->SetMultiSelect(true);
  QvSimulateClick(R.LV, 10, R.RowY(3), mbLeft, {ssCtrl});
  QvSimulateClick(R.LV, 10, R.RowY(1), mbLeft, {ssCtrl});
  EXPECT_EQ(R.Selected(), "a b d ");
  EXPECT_EQ(R.LV->SelCount(), 3);
  QvSimulateClick(R.LV, 10, R.RowY(3), mbLeft, {ssCtrl});  // toggles off
  EXPECT_EQ(R.Selected(), "a b ");
  QvSimulateClick(R.LV, 10, R.RowY(4), mbLeft, {ssShift});  // range from the last Ctrl click
  EXPECT_EQ(R.Selected(), "d e ");
  QvSimulateKey('A', {ssCtrl});
  EXPECT_EQ(R.Selected(), "a b c d e ");
  QvSimulateClick(R.LV, 10, R.RowY(2));
  EXPECT_EQ(R.Selected(), "c ");
  QvSimulateKey(VK_DOWN);
  QvSimulateKey(VK_DOWN, {ssShift});
  EXPECT_EQ(R.Selected(), "d e ");
  QvSimulateKey(VK_HOME);
  EXPECT_EQ(R.Selected(), "a ");
  EXPECT_TRUE(R.LV->Items()->Item(0)->GetFocused());

  // A click below the rows clears the selection.
  QvSimulateClick(R.LV, 10, R.RowY(4) + 3 * R.LV->RowHeight());
  EXPECT_EQ(R.Selected(), "");

  // Switching multi-select off keeps the first selected row only.
  R.LV->SelectAll();
  R.LV->SetMultiSelect(false);
  EXPECT_EQ(R.Selected(), "a ");

  // Deleting rows forgets them as focus and selection.
  R.LV->Items()->Item(0)->Delete();
  EXPECT_EQ(R.LV->GetSelected(), nullptr);
  EXPECT_EQ(R.LV->GetItemFocused(), nullptr);
  R.LV->Items()->Clear();
  EXPECT_EQ(R.LV->Items()->Count(), 0);
  EXPECT_THROW((void)R.LV->Items()->Item(0), EListError);
}

TEST(ListView, HeaderClicksEditingAndAutoSizeColumn) {
  TReport R;
  R.Row("a", "k", "v");
  R.F.Show();
  std::vector<int> Clicked;
  R.LV->OnColumnClick = [&](TObject*, TListColumn* C) { Clicked.push_back(C->Index()); };
  QvSimulateClick(R.LV, 10, 3);
  QvSimulateClick(R.LV, 150, 3);
  QvSimulateClick(R.LV, 250, 3);
  QvSimulateClick(R.LV, 350, 3);  // right of the last column: no column
  EXPECT_EQ(Clicked, (std::vector<int>{0, 1, 2}));

  // The auto-size column takes what the others leave.
  R.LV->Columns()->Items(1)->SetAutoSize(true);
  EXPECT_EQ(R.LV->Columns()->Items(1)->GetWidth(), 200);
  QvSimulateClick(R.LV, 350, 3);
  EXPECT_EQ(Clicked.back(), 2);

  // Caption editing is asked for; OnEditing or ReadOnly refuse it.
  TListItem* I = R.LV->Items()->Item(0);
  EXPECT_TRUE(I->EditCaption());
  int Asked = 0;
  R.LV->OnEditing = [&](TObject*, TListItem* Item, bool& Allow) {
    ++Asked;
    EXPECT_EQ(Item, I);
    Allow = false;
  };
  EXPECT_FALSE(I->EditCaption());
  R.LV->SetReadOnly(true);
  EXPECT_FALSE(I->EditCaption());
  EXPECT_EQ(Asked, 1);
}

TEST(ListView, PaintsHeaderRowsAndSelection) {
  TReport R;
  R.Row("first", "x", "y");
  R.Row("second", "x", "y");
  R.LV->SetRowSelect(true);
  R.F.Show();
  R.LV->SetFocus();
  R.LV->SetSelected(R.LV->Items()->Item(1));
  auto B = R.F.Snapshot();
  EXPECT_EQ(B->Pixel(50, 2), ColorToRGB(clBtnFace));  // header
  const TRect Sel = R.LV->ItemRect(1);
  EXPECT_EQ(B->Pixel(250, Sel.Top + 1), ColorToRGB(clHighlight));  // whole row
  EXPECT_EQ(B->Pixel(250, R.LV->ItemRect(0).Top + 1), ColorToRGB(clWindow));
}

TEST(ImageList, MasksDrawsAndLeavesViewsWhenFreed) {
  TForm F(nullptr);
  auto IL = TwoImages(&F);
  EXPECT_EQ(IL->Count(), 2);
  TBitmap Out(40, 20);
  Out.Canvas()->Brush().Color = clGreen;
  Out.Canvas()->FillRect(Rect(0, 0, 40, 20));
  IL->Draw(Out.Canvas(), 2, 2, 0);
  IL->Draw(Out.Canvas(), 20, 2, 1);
  IL->Draw(Out.Canvas(), 20, 2, 7);  // out of range: nothing
  EXPECT_EQ(Out.Pixel(10, 10), clRed);
  EXPECT_EQ(Out.Pixel(3, 3), clGreen);  // transparent corner
  EXPECT_EQ(Out.Pixel(30, 10), clBlue);
  TBitmap Copy;
  IL->GetBitmap(1, &Copy);
  EXPECT_EQ(Copy.Width(), 16);
  EXPECT_EQ(Copy.Pixel(1, 1), clWhite);
  EXPECT_EQ(Copy.Pixel(8, 8), clBlue);
  EXPECT_THROW(IL->Delete(5), EInvalidOperation);
  IL->Delete(0);
  EXPECT_EQ(IL->Count(), 1);

  TTreeView* TV = new TTreeView(&F);
  TListView* LV = new TListView(&F);
  TV->SetImages(IL.get());
  LV->SetSmallImages(IL.get());
  IL.reset();
  EXPECT_EQ(TV->GetImages(), nullptr);
  EXPECT_EQ(LV->GetSmallImages(), nullptr);
}

namespace {

// A tree whose nodes are filled when first expanded: each node's data is its depth,
// every node announces children down to depth 2, and nodes named "empty" get none.
struct TLazyTree {
  TForm F{nullptr};
  TTreeView* TV;
  std::vector<std::string> Log;
  int Depth[3] = {0, 1, 2};
  TLazyTree() {
    F.SetBounds(0, 0, 300, 300);
    TV = new TTreeView(&F);
    TV->SetParent(&F);
    TV->SetBounds(0, 0, 300, 300);
    TV->SetIndent(24);
    TV->OnExpanding = [this](TObject*, TTreeNode* N, bool& Allow) {
      Log.push_back("expanding " + N->GetText());
      Allow = true;
      if (N->Count() > 0 || N->GetText() == "empty") {
        if (N->Count() == 0) N->SetHasChildren(false);
        return;
      }
      const int D = *static_cast<int*>(N->GetData()) + 1;
      for (const char* Name : {"one", "two", "empty"}) {
        TTreeNode* C = TV->Items()->AddChildObject(N, std::string(Name) + std::to_string(D), &Depth[D > 2 ? 2 : D]);
        if (std::string(Name) == "empty") C->SetText("empty");
        C->SetHasChildren(D < 2);
      }
    };
    TV->OnChange = [this](TObject*, TTreeNode* N) { Log.push_back("change " + (N ? N->GetText() : "-")); };
    TTreeNode* Root = TV->Items()->AddChildObject(nullptr, "root", &Depth[0]);
    Root->SetHasChildren(true);
  }
  std::string Rows() const {
    std::string S;
    for (TTreeNode* N = TV->Items()->GetFirstNode(); N; N = N->GetNext())
      if (N->IsVisible()) S += std::string(N->Level(), '.') + N->GetText() + (N->GetHasChildren() ? "+" : "") + " ";
    return S;
  }
};

}  // namespace

TEST(TreeView, FillsLevelsWhenExpandedAndDropsEmptyButtons) {
  TLazyTree T;
  TTreeNode* Root = T.TV->Items()->GetFirstNode();
  EXPECT_EQ(T.Rows(), "root+ ");
  EXPECT_FALSE(Root->GetExpanded());

  Root->Expand(false);
  EXPECT_TRUE(Root->GetExpanded());
  EXPECT_EQ(T.Rows(), "root+ .one1+ .two1+ .empty+ ");
  EXPECT_EQ(T.TV->Items()->Count(), 4);

  // A node whose handler finds no children loses its button and stays closed.
  TTreeNode* Empty = Root->Item(2);
  Empty->Expand(false);
  EXPECT_FALSE(Empty->GetHasChildren());
  EXPECT_FALSE(Empty->GetExpanded());

  // A click on the button expands; a filled node is not filled again.
  T.F.Show();
  TTreeNode* One = Root->Item(0);
  const TRect B = T.TV->ButtonRect(One);
  QvSimulateClick(T.TV, B.Left + 4, B.Top + 4);
  EXPECT_TRUE(One->GetExpanded());
  EXPECT_EQ(One->Count(), 3);
  QvSimulateClick(T.TV, B.Left + 4, B.Top + 4);
  EXPECT_FALSE(One->GetExpanded());
  QvSimulateClick(T.TV, B.Left + 4, B.Top + 4);
  EXPECT_EQ(One->Count(), 3);
  EXPECT_EQ(T.Rows(), "root+ .one1+ ..one2 ..two2 ..empty .two1+ .empty ");
  EXPECT_EQ(T.Log, (std::vector<std::string>{"expanding root", "expanding empty", "expanding one1", "expanding one1"}));

  // Refusing expansion keeps the node closed.
  T.TV->OnExpanding = [](TObject*, TTreeNode*, bool& Allow) { Allow = false; };
  Root->Item(1)->Expand(false);
  EXPECT_FALSE(Root->Item(1)->GetExpanded());
  EXPECT_EQ(*static_cast<int*>(One->Item(0)->GetData()), 2);
  EXPECT_EQ(T.TV->Items()->Item(2)->GetText(), "one2");
}

TEST(TreeView, SelectionEventsKeysAndDeletion) {
  TLazyTree T;
  TTreeNode* Root = T.TV->Items()->GetFirstNode();
  Root->Expand(false);
  T.Log.clear();
  T.F.Show();
  T.TV->SetFocus();

  // A click on the text selects; the keys move through the visible rows.
  const TRect R1 = T.TV->NodeRect(Root->Item(1));
  QvSimulateClick(T.TV, 24 * 2 + 8, R1.Top + 3);
  EXPECT_EQ(T.TV->GetSelected(), Root->Item(1));
  QvSimulateKey(VK_UP);
  QvSimulateKey(VK_LEFT);
  EXPECT_EQ(T.TV->GetSelected(), Root);
  QvSimulateKey(VK_LEFT);  // collapses the root
  EXPECT_FALSE(Root->GetExpanded());
  QvSimulateKey(VK_RIGHT);
  QvSimulateKey(VK_RIGHT);
  EXPECT_EQ(T.TV->GetSelected(), Root->Item(0));
  EXPECT_EQ(T.Log, (std::vector<std::string>{"change two1", "change one1", "change root", "expanding root",
                                             "change one1"}));

  // OnChanging can refuse a change.
  T.TV->OnChanging = [](TObject*, TTreeNode* N, bool& Allow) { Allow = N->GetText() != "two1"; };
  QvSimulateKey(VK_DOWN);
  EXPECT_EQ(T.TV->GetSelected(), Root->Item(0));
  T.TV->OnChanging = nullptr;

  // Selecting inside a closed branch opens it; collapsing moves the selection up.
  Root->Item(0)->Expand(false);
  Root->Collapse(false);
  EXPECT_EQ(T.TV->GetSelected(), Root);
  Root->Item(0)->Item(1)->SetSelected(true);
  EXPECT_TRUE(Root->GetExpanded());
  EXPECT_TRUE(Root->Item(0)->GetExpanded());

  // Deleting the selection (or a branch holding it) clears it without an event.
  T.Log.clear();
  Root->Item(0)->Delete();
  EXPECT_EQ(T.TV->GetSelected(), nullptr);
  EXPECT_TRUE(T.Log.empty());
  EXPECT_EQ(Root->Count(), 2);
  Root->DeleteChildren();
  EXPECT_FALSE(Root->GetExpanded());
  T.TV->Items()->Clear();
  EXPECT_EQ(T.TV->Items()->Count(), 0);
  EXPECT_EQ(T.TV->Items()->GetFirstNode(), nullptr);
  EXPECT_THROW((void)T.TV->Items()->Item(0), EListError);
}

TEST(TreeView, DrawsImagesButtonsAndSelection) {
  TLazyTree T;
  auto IL = TwoImages(&T.F);
  T.TV->SetImages(IL.get());
  TTreeNode* Root = T.TV->Items()->GetFirstNode();
  Root->SetImageIndex(0);
  Root->SetSelectedIndex(1);
  Root->Expand(false);
  Root->Item(0)->SetImageIndex(1);
  T.F.Show();
  T.TV->SetFocus();
  auto Snap = [&] { return T.F.Snapshot(); };
  const TRect RR = T.TV->NodeRect(Root), R0 = T.TV->NodeRect(Root->Item(0));
  auto B = Snap();
  EXPECT_EQ(B->Pixel(24 + 8, RR.Top + RR.Height() / 2), clRed);       // root image
  EXPECT_EQ(B->Pixel(48 + 8, R0.Top + R0.Height() / 2), clBlue);      // child one level in
  EXPECT_EQ(B->Pixel(24 + 1, RR.Top + RR.Height() / 2 - 7), ColorToRGB(clWindow));  // masked corner
  const TRect Btn = T.TV->ButtonRect(Root);
  EXPECT_EQ(B->Pixel(Btn.Left, Btn.Top + 4), clGray);  // expand button frame
  Root->SetSelected(true);
  B = Snap();
  EXPECT_EQ(B->Pixel(24 + 8, RR.Top + RR.Height() / 2), clBlue);  // selected image
  EXPECT_EQ(B->Pixel(24 + 16 + 4, RR.Top + 1), ColorToRGB(clHighlight));
}

// Columns wider than the view and rows beyond it: both bars appear, take their room
// from the client area, scroll by mouse and wheel, and clipped cells end in "...".
TEST(ListView, ScrollBarsWhenColumnsOrRowsDoNotFit) {
  TReport R;
  R.LV->SetBounds(0, 0, 250, 150);
  R.F.Show();
  R.Row("a", "b", "c");
  (void)R.F.Snapshot();
  EXPECT_FALSE(R.LV->VertScrollBar()->GetVisible());
  EXPECT_TRUE(R.LV->HorzScrollBar()->GetVisible());  // 300 pixels of columns in 250
  EXPECT_EQ(R.LV->ClientHeight(), 150 - R.LV->HorzScrollBar()->GetHeight());
  for (int I = 0; I < 30; ++I) R.Row("row " + std::to_string(I));
  auto B = R.F.Snapshot();
  TScrollBar* H = R.LV->HorzScrollBar();
  TScrollBar* V = R.LV->VertScrollBar();
  ASSERT_TRUE(V->GetVisible());
  EXPECT_EQ(R.LV->ClientWidth(), 250 - V->GetWidth());
  EXPECT_EQ(H->GetTop() + H->GetHeight(), 150);
  EXPECT_EQ(V->GetLeft() + V->GetWidth(), 250);
  EXPECT_NE(B->Pixel(100, 150 - 8), ColorToRGB(clWindow));  // the bar is drawn
  // The bottom row in view is not hidden behind the bar.
  const int Rows = (R.LV->ClientHeight() - R.LV->HeaderHeight()) / R.LV->RowHeight();
  EXPECT_LE(R.LV->ItemRect(Rows - 1).Bottom, R.LV->ClientHeight());

  // Vertical: wheel and bar move the top row together.
  QvSimulateWheel(R.LV, -120);
  EXPECT_EQ(R.LV->GetTopIndex(), 3);
  (void)R.F.Snapshot();
  EXPECT_EQ(V->GetPosition(), 3);
  QvSimulateClick(V, 8, V->GetHeight() - 4);  // the down arrow
  EXPECT_EQ(R.LV->GetTopIndex(), 4);
  R.LV->MakeVisible(R.LV->Items()->Item(30));
  (void)R.F.Snapshot();
  EXPECT_EQ(V->GetPosition(), R.LV->GetTopIndex());
  EXPECT_EQ(R.LV->GetTopIndex(), 31 - Rows);

  // Horizontal: the header and the cells move left, the column under a click follows.
  EXPECT_EQ(R.LV->ColumnAt(210), R.LV->Columns()->Items(2));
  H->SetPosition(60);
  EXPECT_EQ(R.LV->GetScrollLeft(), 60);
  EXPECT_EQ(R.LV->ColumnAt(150), R.LV->Columns()->Items(2));
  H->SetPosition(1000);  // clamped to the last page
  EXPECT_EQ(R.LV->GetScrollLeft(), 300 - R.LV->ClientWidth());
  B = R.F.Snapshot();
  EXPECT_EQ(B->Pixel(R.LV->ClientWidth() - 1, 2), ColorToRGB(clBtnShadow));  // the last column's edge
  EXPECT_EQ(B->Pixel(R.LV->ClientWidth() - 2, 2), ColorToRGB(clBtnFace));

  // Cells too narrow for their text end in "..." instead of a cut letter.
  R.LV->Columns()->Items(0)->SetWidth(60);
  H->SetPosition(0);
  R.LV->Items()->Item(0)->SetCaption("MMMMMMMMMMMMMMMMMMMM");
  R.LV->MakeVisible(R.LV->Items()->Item(0));
  B = R.F.Snapshot();
  TCanvas M;
  M.Font().Assign(R.LV->Font());
  const int Dots = M.TextWidth("..."), Y = R.LV->ItemRect(0).Top;
  int Ink = 0;  // the dots sit near the cell's right end, in the text's lower half
  for (int X = 60 - 4 - Dots; X < 60 - 4; ++X)
    for (int YY = Y + R.LV->RowHeight() / 2; YY < Y + R.LV->RowHeight(); ++YY)
      if (B->Pixel(X, YY) != ColorToRGB(clWindow)) ++Ink;
  EXPECT_GT(Ink, 0);
  int Gap = 0;  // and a gap before the next column: no letter cut at the edge
  for (int YY = Y; YY < Y + R.LV->RowHeight(); ++YY)
    if (B->Pixel(60 - 2, YY) != ColorToRGB(clWindow)) ++Gap;
  EXPECT_EQ(Gap, 0);
}
