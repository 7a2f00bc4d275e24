/*
 * Implements a list control with optional report columns and a tree control, both painted row by
 * row on a TCanvas. Items and nodes hold the data and tell their view about changes; the view then
 * repaints, and the list also sorts again, unless an update block is open. The list settles its
 * scroll bars lazily: Invalidate marks the layout stale, and the next size query or paint brings
 * it up to date. The tree has no stored row list and derives its rows from the expanded flags
 * whenever it needs them. Before a single item or node is freed, the view drops its own pointers
 * to it.
 */
#include "Platform/vcl/ComCtrls.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/StdCtrls.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace qv {

namespace {

// Being noreturn, it lets TTreeNodes::Item end on this call without a return value.
[[noreturn]] void IndexError(int Index) { throw EListError(Format("List index out of bounds (%d)", Index)); }

// Measures on a canvas of its own, so rows can be sized at any time without touching the font of
// the control's canvas.
int TextRowHeight(TControl* C) {
  TCanvas M;
  M.Font().Assign(C->Font());
  return M.TextHeight("Xy");
}

// The delta is the signed high word of WParam. The cast to 16 bits restores the sign: 0xFF88
// becomes -120, one notch towards the user, instead of 65416.
int WheelDelta(const TMessage& M) { return static_cast<std::int16_t>((M.WParam >> 16) & 0xFFFF); }

void Fill(TCanvas* C, const TRect& R, TColor Color) {
  C->Brush().Style = bsSolid;
  C->Brush().Color = Color;
  C->FillRect(R);
}

// The text as it fits into Room pixels: whole, or cut and ended with "...".
std::string Ellipsized(TCanvas* C, std::string_view S, int Room) {
  if (C->TextWidth(S) <= Room) return std::string(S);
  // The longest head that fits with the dots, found by halving.
  std::size_t Lo = 0, Hi = UTF8Length(S);
  while (Lo < Hi) {
    // Rounding up guarantees progress. With Lo = 3 and Hi = 4 it tries 4; rounding down would try
    // 3 again and never end when 3 fits.
    const std::size_t Mid = (Lo + Hi + 1) / 2;
    if (C->TextWidth(UTF8Copy(S, 0, Mid) + "...") <= Room) Lo = Mid;
    else Hi = Mid - 1;
  }
  // Lo = 0 was never measured, so a Room too small even for the dots still gives "..."; the clip
  // rectangle in CellText cuts that off.
  return UTF8Copy(S, 0, Lo) + "...";
}

// The text of a cell, drawn transparently inside Clip (the part of the cell in view); a
// text wider than the cell ends in "...".
void CellText(TCanvas* C, const TRect& Cell, const TRect& Clip, int Y, std::string_view S, TColor Color) {
  C->SetClipRect(Clip);
  // A clear brush keeps the highlight or header colour that was filled in before the text.
  C->Brush().Style = bsClear;
  C->Font().SetColor(Color);
  // The text has a margin of 4 pixels on both sides, hence the 8. The room comes from the whole
  // cell and not from Clip, so scrolling sideways does not change where the text is cut.
  C->TextOut(Cell.Left + 4, Y, Ellipsized(C, S, Cell.Width() - 8));
  // This drops the caller's clip as well; TListView::Paint sets its own again after each cell.
  C->ClearClip();
}

constexpr int cScrollBarSize = 17;

}  // namespace

// ---------------------------------------------------------------------------
// TListColumn, TListColumns
// ---------------------------------------------------------------------------
void TListColumn::SetCaption(std::string_view Value) {
  FCaption = std::string(Value);
  FOwner->Invalidate();
}

// An auto-sized column takes what the others leave of the client width, but at least 30 pixels. In
// a client area of 250, others of 100 and 80 leave it 70; others of 240 leave it 30, and the
// columns are then wider than the view.
int TListColumn::GetWidth() const {
  if (!FAutoSize) return FWidth;
  int Others = 0;
  TListColumns* Cols = FOwner->Columns();
  for (int I = 0; I < Cols->Count(); ++I)
    if (Cols->Items(I) != this) Others += Cols->Items(I)->GetWidth();
  // ClientWidth may run the pending layout first. When the layout itself asks for this width, it
  // gets the value for the bars assumed in the current pass.
  return std::max(FOwner->ClientWidth() - Others, 30);
}

void TListColumn::SetWidth(int Value) {
  // For an auto-sized column the value is stored but has no effect until auto-sizing is turned
  // off.
  FWidth = std::max(Value, 0);
  FOwner->Invalidate();
}

void TListColumn::SetAutoSize(bool Value) {
  // Only one column takes what is left; the width rule above would loop otherwise.
  if (Value)
    for (int I = 0; I < FOwner->Columns()->Count(); ++I) FOwner->Columns()->Items(I)->FAutoSize = false;
  // Set after the loop, which has cleared the flag of this column too.
  FAutoSize = Value;
  FOwner->Invalidate();
}

TListColumn* TListColumns::Add() {
  std::unique_ptr<TListColumn> C(new TListColumn(FOwner));
  // Taken before the push, so the index equals the position the column is about to get.
  C->FIndex = Count();
  FItems.push_back(std::move(C));
  FOwner->Invalidate();
  return FItems.back().get();
}

TListColumn* TListColumns::Items(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return FItems[static_cast<std::size_t>(Index)].get();
}

void TListColumns::Clear() {
  // Frees the columns, so pointers obtained from Add or Items are invalid afterwards.
  FItems.clear();
  FOwner->Invalidate();
}

// ---------------------------------------------------------------------------
// TListItem
// ---------------------------------------------------------------------------
TListItem::TListItem(TListView* AOwner) : FOwner(AOwner) {
  // A change to the sub-items counts as a change to the item, so it can sort the list again as a
  // new caption does.
  FSubItems.SetOnChange([this](TObject*) { FOwner->ItemsChanged(); });
}

// Unhooked before the string list itself is destroyed, so nothing it reports while going away can
// reach the view.
TListItem::~TListItem() { FSubItems.SetOnChange(nullptr); }

void TListItem::SetCaption(std::string_view Value) {
  FCaption = std::string(Value);
  // With a sort type set this sorts the list, so the item's Index may differ after the call.
  FOwner->ItemsChanged();
}

void TListItem::SetImageIndex(int Value) {
  FImageIndex = Value;
  FOwner->Invalidate();
}

void TListItem::SetSelected(bool Value) {
  // Only a real change goes on, so OnSelectItem does not fire when the state stays the same.
  if (FSelected != Value) FOwner->ItemSelecting(this, Value);
}

bool TListItem::GetFocused() const noexcept { return FOwner->FFocused == this; }

// Passing false gives up the focus only if this item holds it; another item's focus is left alone.
void TListItem::SetFocused(bool Value) {
  if (Value)
    FOwner->SetItemFocused(this);
  else if (GetFocused())
    FOwner->SetItemFocused(nullptr);
}

// Searched for on each call and not stored, so it stays right after sorting, inserting and
// deleting, at the cost of a linear scan.
int TListItem::Index() const { return FOwner->FItems.IndexOf(this); }

bool TListItem::EditCaption() {
  bool Allow = !FOwner->FReadOnly;
  // A read-only view refuses before the handler is asked, so OnEditing can forbid an edit but
  // cannot allow one there.
  if (Allow && FOwner->OnEditing) FOwner->OnEditing(FOwner, this, Allow);
  return Allow;
}

// The item is destroyed inside this call; the caller must not use it afterwards.
void TListItem::Delete() { FOwner->FItems.Delete(Index()); }

// ---------------------------------------------------------------------------
// TListItems
// ---------------------------------------------------------------------------
TListItems::~TListItems() {
  for (TListItem* I : FItems) delete I;
}

TListItem* TListItems::Add() { return Insert(Count()); }

TListItem* TListItems::Insert(int Index) {
  // Index equal to Count is valid and appends, which is how Add uses it.
  if (Index < 0 || Index > Count()) IndexError(Index);
  const int By = FOwner->FAllocBy;
  // Grows only when the vector is full: with 50 items, a capacity of 50 and FAllocBy at 100, room
  // is made for at least 150. With FAllocBy at 0 the vector grows by its own rule.
  if (By > 0 && FItems.size() == FItems.capacity()) FItems.reserve(FItems.size() + static_cast<std::size_t>(By));
  auto* Item = new TListItem(FOwner);
  FItems.insert(FItems.begin() + Index, Item);
  // This may sort the new item away from Index. The returned pointer stays good, because the
  // vector holds pointers and sorting only moves those.
  FOwner->ItemsChanged();
  return Item;
}

TListItem* TListItems::Item(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return FItems[static_cast<std::size_t>(Index)];
}

int TListItems::IndexOf(const TListItem* Value) const noexcept {
  auto It = std::find(FItems.begin(), FItems.end(), Value);
  return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

// The order matters: the lookup throws on a bad index before anything has changed, the view then
// forgets the item, and only after it has left the vector is it freed. No new sort is needed, as
// removal keeps the order of the rest.
void TListItems::Delete(int Index) {
  TListItem* Item = this->Item(Index);
  FOwner->ItemRemoved(Item);
  FItems.erase(FItems.begin() + Index);
  delete Item;
  FOwner->Invalidate();
}

void TListItems::Clear() {
  std::vector<TListItem*> Old;
  // The list is emptied first, so the view already sees no items while the old ones are being
  // freed.
  Old.swap(FItems);
  for (TListItem* I : Old) {
    FOwner->ItemRemoved(I);
    delete I;
  }
  FOwner->FTopIndex = 0;
  FOwner->Invalidate();
}

// Blocks may nest. Only the call that brings the count to zero sorts and repaints, once for all
// the changes; a call without an open block does nothing.
void TListItems::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) FOwner->ItemsChanged();
}

// ---------------------------------------------------------------------------
// TListView
// ---------------------------------------------------------------------------
TListView::TListView(TComponent* AOwner) : TCustomControl(AOwner), FColumns(this), FItems(this) {
  SetBounds(0, 0, 250, 150);
  SetColor(clWindow);
  SetTabStop(true);
  // The bars are owned by the view as components and are also its child controls. They start
  // hidden, and UpdateScrollBars shows them when needed.
  FHBar = new TScrollBar(this);
  FVBar = new TScrollBar(this);
  FVBar->SetKind(sbVertical);
  for (TScrollBar* B : {FHBar, FVBar}) {
    B->SetVisible(false);
    // Keeps the Tab key from stopping at the bars; the list itself takes the keyboard.
    B->SetTabStop(false);
    B->SetParent(this);
  }
  FHBar->OnChange = [this](TObject*) {
    // The horizontal position counts pixels, while the vertical one below counts rows.
    FScrollLeft = FHBar->GetPosition();
    Invalidate();
  };
  FVBar->OnChange = [this](TObject*) {
    FTopIndex = FVBar->GetPosition();
    Invalidate();
  };
}

int TListView::ClientWidth() const {
  // The bar flags may be stale, so a pending layout runs first. During a layout this call does
  // nothing, and the flags of the current pass are used.
  EnsureLayout();
  return std::max(0, GetWidth() - (FShowV ? cScrollBarSize : 0));
}

int TListView::ClientHeight() const {
  EnsureLayout();
  return std::max(0, GetHeight() - (FShowH ? cScrollBarSize : 0));
}

// Every change invalidates; the layout waits until a size or a paint is asked for, so
// filling a long list does not lay it out once per row.
void TListView::Invalidate() {
  TCustomControl::Invalidate();
  // Moving or showing the bars inside UpdateScrollBars can invalidate the view too; without this
  // test each layout would mark itself stale again.
  if (!FInLayout) FLayoutDirty = true;
}

// The layout is a cache, so const size queries may refresh it. It is skipped during destruction,
// when columns and bars may already be going away.
void TListView::EnsureLayout() const {
  if (FLayoutDirty && !FInLayout && !ComponentState().Contains(csDestroying))
    const_cast<TListView*>(this)->UpdateScrollBars();
}

void TListView::UpdateScrollBars() {
  // Stops re-entry, and also calls that arrive before the constructor has made both bars.
  if (FInLayout || !FHBar || !FVBar) return;
  // Set before any size is asked for: ClientWidth and VisibleRows below lead back to EnsureLayout,
  // which would otherwise start another layout.
  FInLayout = true;
  FLayoutDirty = false;
  // Resets the flag on leaving the function, even by an exception; a flag left set would block all
  // later layouts.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } Done{FInLayout};
  const bool Report = FViewStyle == vsReport && FColumns.Count() > 0;
  // Each bar takes room from the other direction: settle in a few passes.
  FShowH = FShowV = false;
  // Example: width 200, columns of 190 in all, too many rows. Pass one shows only the vertical
  // bar, pass two finds 183 pixels left and adds the horizontal bar, pass three confirms both and
  // stops.
  for (int Pass = 0; Pass < 3; ++Pass) {
    const bool H = Report && ColumnLeft(FColumns.Count()) > ClientWidth();
    const bool V = FItems.Count() > VisibleRows();
    if (H == FShowH && V == FShowV) break;
    FShowH = H;
    FShowV = V;
  }
  const int W = GetWidth(), Ht = GetHeight();
  if (FShowH) {
    const int Content = ColumnLeft(FColumns.Count());
    FHBar->SetBounds(0, Ht - cScrollBarSize, ClientWidth(), cScrollBarSize);
    FHBar->SetSmallChange(8);
    // A page step keeps 8 pixels of the previous view in sight.
    FHBar->SetLargeChange(std::max(1, ClientWidth() - 8));
    // The range ends at the last pixel and not at the width: columns of 400 pixels give 0 to 399.
    FHBar->SetParams(FScrollLeft, 0, Content - 1);
    FHBar->SetPageSize(ClientWidth());
    // Read back from the bar, so the drawing and the thumb agree on the position in force.
    FScrollLeft = FHBar->GetPosition();
  } else {
    // Without a bar the user could not scroll back, so the columns return to the left edge.
    FScrollLeft = 0;
  }
  if (FShowV) {
    const int Rows = VisibleRows();
    FVBar->SetBounds(W - cScrollBarSize, 0, cScrollBarSize, ClientHeight());
    FVBar->SetLargeChange(Rows);
    // Same scheme as above but counted in rows, so the range ends at the last item index.
    FVBar->SetParams(FTopIndex, 0, FItems.Count() - 1);
    FVBar->SetPageSize(Rows);
    FTopIndex = FVBar->GetPosition();
  }
  if (FHBar->GetVisible() != FShowH) FHBar->SetVisible(FShowH);
  if (FVBar->GetVisible() != FShowV) FVBar->SetVisible(FShowV);
}

TListView::~TListView() = default;

void TListView::SetViewStyle(TViewStyle Value) {
  FViewStyle = Value;
  Invalidate();
}

// Turning multiple selection off keeps the first selected item in list order and deselects the
// others, with an OnSelectItem call for each of them.
void TListView::SetMultiSelect(bool Value) {
  FMultiSelect = Value;
  if (Value) return;
  bool Kept = false;
  for (TListItem* I : FItems.FItems) {
    if (!I->FSelected) continue;
    if (Kept) I->SetSelected(false);
    Kept = true;
  }
}

void TListView::SetRowSelect(bool Value) {
  FRowSelect = Value;
  Invalidate();
}

void TListView::SetShowColumnHeaders(bool Value) {
  FShowColumnHeaders = Value;
  Invalidate();
}

// Reserves room ahead at once, and Insert uses the same step later. Negative values count as 0,
// which turns the step off.
void TListView::SetAllocBy(int Value) {
  FAllocBy = std::max(Value, 0);
  if (FAllocBy > 0) FItems.FItems.reserve(FItems.FItems.size() + static_cast<std::size_t>(FAllocBy));
}

void TListView::SetSmallImages(TCustomImageList* Value) {
  // The view does not own the image list. It asks to be told when the list is destroyed, so that
  // Notification can clear the pointer; the old list must be released from this first.
  if (FSmallImages) FSmallImages->RemoveFreeNotification(this);
  FSmallImages = Value;
  if (Value) Value->FreeNotification(this);
  Invalidate();
}

void TListView::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSmallImages) FSmallImages = nullptr;
}

void TListView::SetSortType(TSortType Value) {
  if (FSortType == Value) return;
  FSortType = Value;
  // Changing to stNone leaves the items in their present order, since AlphaSort then does nothing.
  AlphaSort();
}

// Picks the rule in this order: the OnCompare handler, the data pointers for stData, then the
// captions. A negative result puts A first.
int TListView::CompareItems(TListItem* A, TListItem* B) const {
  if (OnCompare && FSortType != stNone) {
    // Starts at 0, so a handler that leaves R alone declares the two items equal.
    int R = 0;
    OnCompare(const_cast<TListView*>(this), A, B, 0, R);
    return R;
  }
  if (FSortType == stData) {
    // Orders by the address itself and not by what it points to. The pointers are compared as
    // integers because C++ leaves the order of unrelated pointers unspecified.
    const auto X = reinterpret_cast<std::uintptr_t>(A->FData), Y = reinterpret_cast<std::uintptr_t>(B->FData);
    return X < Y ? -1 : (X > Y ? 1 : 0);
  }
  return CompareText(A->FCaption, B->FCaption);
}

void TListView::SortBy(const TLVCompare& Compare, NativeInt Data) {
  auto& V = FItems.FItems;
  // A stable sort, so items that compare equal keep their order. Only pointers move, so selection,
  // focus and anchor stay with their items.
  std::stable_sort(V.begin(), V.end(), [&](TListItem* A, TListItem* B) { return Compare(A, B, Data) < 0; });
  Invalidate();
}

bool TListView::AlphaSort() {
  if (FSortType == stNone) return false;
  SortBy([this](TListItem* A, TListItem* B, NativeInt) { return CompareItems(A, B); }, 0);
  return true;
}

// Uses the given function, else OnCompare with Data whatever the sort type is, else AlphaSort. The
// result is false only when none of these could sort.
bool TListView::CustomSort(const TLVCompare& Compare, NativeInt Data) {
  if (Compare) {
    SortBy(Compare, Data);
    return true;
  }
  if (!OnCompare) return AlphaSort();
  SortBy([this](TListItem* A, TListItem* B, NativeInt D) {
    int R = 0;
    OnCompare(this, A, B, D, R);
    return R;
  }, Data);
  return true;
}

void TListView::ItemsChanged() {
  // Inside an update block nothing happens here, and EndUpdate catches up. Outside one, each
  // change to a sorted list costs a full sort, so long fills belong in a block.
  if (FItems.Updating()) return;
  AlphaSort();
  Invalidate();
}

// Carries out each selection change that SetSelected of an item lets through. In single mode the
// other items are cleared first, each with its own event, so handlers see the old item leave
// before the new one arrives.
void TListView::ItemSelecting(TListItem* Item, bool Value) {
  if (Value && !FMultiSelect)
    for (TListItem* I : FItems.FItems)
      if (I != Item && I->FSelected) {
        // Written directly and not through SetSelected, which would come back into this function.
        I->FSelected = false;
        if (OnSelectItem) OnSelectItem(this, I, false);
      }
  Item->FSelected = Value;
  // The flag is already set here, so a handler that reads the selection finds the new state.
  if (OnSelectItem) OnSelectItem(this, Item, Value);
  Invalidate();
}

// Called just before an item is freed; a focus or anchor left behind would point to freed memory.
void TListView::ItemRemoved(TListItem* Item) noexcept {
  if (FFocused == Item) FFocused = nullptr;
  if (FAnchor == Item) FAnchor = nullptr;
}

TListItem* TListView::GetSelected() const noexcept { return GetNextSelected(nullptr); }

// Makes Value the sole selection in either mode. The loop is needed because ItemSelecting clears
// the others only in single mode. Null clears the selection but leaves the focus where it was.
void TListView::SetSelected(TListItem* Value) {
  for (TListItem* I : FItems.FItems)
    if (I != Value && I->FSelected) I->SetSelected(false);
  if (Value) {
    Value->SetSelected(true);
    SetItemFocused(Value);
  }
}

int TListView::SelCount() const noexcept {
  return static_cast<int>(std::count_if(FItems.FItems.begin(), FItems.FItems.end(), [](TListItem* I) { return I->FSelected; }));
}

// Start itself is skipped, so passing each result back in walks the selection in list order. Null
// starts at the top, and an item that is not in the list gives null.
TListItem* TListView::GetNextSelected(const TListItem* Start) const noexcept {
  auto It = FItems.FItems.begin();
  if (Start) {
    It = std::find(FItems.FItems.begin(), FItems.FItems.end(), Start);
    if (It != FItems.FItems.end()) ++It;
  }
  for (; It != FItems.FItems.end(); ++It)
    if ((*It)->FSelected) return *It;
  return nullptr;
}

void TListView::SelectAll() {
  // In single mode each item would push out the one before it and only the last would remain, so
  // nothing is done.
  if (!FMultiSelect) return;
  for (TListItem* I : FItems.FItems) I->SetSelected(true);
}

void TListView::ClearSelection() {
  for (TListItem* I : FItems.FItems) I->SetSelected(false);
}

void TListView::SetItemFocused(TListItem* Value) {
  FFocused = Value;
  if (Value) MakeVisible(Value);
  Invalidate();
}

// A row fits the text with 4 spare pixels and the image with one: text 13 high gives 17, and
// images 24 high raise that to 25.
int TListView::RowHeight() const noexcept {
  int H = TextRowHeight(const_cast<TListView*>(this)) + 4;
  if (FSmallImages) H = std::max(H, FSmallImages->GetHeight() + 1);
  return H;
}

int TListView::HeaderHeight() const noexcept {
  // Zero without a header, so the row arithmetic elsewhere needs no special case.
  if (FViewStyle != vsReport || !FShowColumnHeaders) return 0;
  return TextRowHeight(const_cast<TListView*>(this)) + 6;
}

// Counts whole rows only: a client height of 150 with a header of 19 and rows of 17 gives 131 / 17
// = 7. The minimum of 1 keeps paging and MakeVisible working in a tiny view.
int TListView::VisibleRows() const noexcept { return std::max(1, (ClientHeight() - HeaderHeight()) / RowHeight()); }

void TListView::MakeVisible(const TListItem* Item) {
  const int I = FItems.IndexOf(Item);
  if (I < 0) return;
  if (I < FTopIndex) FTopIndex = I;
  // Scrolls just far enough to make the item the last whole row: with 7 rows from 0, item 9 moves
  // the top to 3, which shows 3 to 9.
  if (I >= FTopIndex + VisibleRows()) FTopIndex = I - VisibleRows() + 1;
  Invalidate();
}

// Gives view coordinates, so rows above the top index lie higher than the header's lower edge.
// With a header of 19, rows of 17 and top 3, item 5 starts at 19 + 2 * 17 = 53.
TRect TListView::ItemRect(int Index) const {
  const int Y = HeaderHeight() + (Index - FTopIndex) * RowHeight();
  return Rect(0, Y, ClientWidth(), Y + RowHeight());
}

TListItem* TListView::GetItemAt(int X, int Y) const {
  if (X < 0 || X >= ClientWidth() || Y < HeaderHeight()) return nullptr;
  // The reverse of ItemRect: with the same numbers Y = 60 gives 3 + 41 / 17 = 5. Points below the
  // last item give null.
  const int I = FTopIndex + (Y - HeaderHeight()) / RowHeight();
  return I >= 0 && I < FItems.Count() ? FItems.FItems[static_cast<std::size_t>(I)] : nullptr;
}

// Measured from the start of the columns, without the scroll offset. Index may equal the column
// count, which yields the total width.
int TListView::ColumnLeft(int Index) const {
  int X = 0;
  for (int I = 0; I < Index; ++I) X += FColumns.Items(I)->GetWidth();
  return X;
}

TListColumn* TListView::ColumnAt(int X) const {
  if (X < 0 || X >= ClientWidth()) return nullptr;
  // Starts left of the view by the scrolled amount. With FScrollLeft 50 and widths 100 and 80, the
  // second column covers X from 50 to 129.
  int Left = -FScrollLeft;
  for (int I = 0; I < FColumns.Count(); ++I) {
    const int W = FColumns.Items(I)->GetWidth();
    if (X >= Left && X < Left + W) return FColumns.Items(I);
    Left += W;
  }
  return nullptr;
}

void TListView::ColClick(TListColumn* Column) {
  if (OnColumnClick) OnColumnClick(this, Column);
}

void TListView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Y < HeaderHeight()) {
    if (Button == mbLeft)
      if (TListColumn* C = ColumnAt(X)) ColClick(C);
    return;
  }
  TListItem* Item = GetItemAt(X, Y);
  if (Button == mbRight) {
    // A right click on an item already selected keeps the whole selection, so that a multiple
    // selection survives it.
    if (Item && !Item->FSelected) SetSelected(Item);
    return;
  }
  if (Button != mbLeft) return;
  if (FMultiSelect && Shift.Contains(ssCtrl)) {
    if (Item) {
      Item->SetSelected(!Item->FSelected);
      // The toggled item becomes the start of the next Shift range.
      FAnchor = Item;
      SetItemFocused(Item);
    }
    return;
  }
  if (FMultiSelect && Shift.Contains(ssShift) && Item && FAnchor) {
    // Selects exactly the range between anchor and click, in either direction. The anchor stays
    // put: from 2, a click on 5 selects 2 to 5, and a later one on 0 selects 0 to 2.
    const int A = FAnchor->Index(), B = Item->Index();
    for (int I = 0; I < FItems.Count(); ++I)
      FItems.FItems[static_cast<std::size_t>(I)]->SetSelected(I >= std::min(A, B) && I <= std::max(A, B));
    SetItemFocused(Item);
    return;
  }
  // A click on empty space passes null, which clears the selection and the anchor.
  SetSelected(Item);
  FAnchor = Item;
}

void TListView::KeyDown(Word& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  const int N = FItems.Count();
  if (Key == 'A' && Shift == TShiftState{ssCtrl}) {
    SelectAll();
    return;
  }
  if (Key == VK_F2) {
    if (FFocused) FFocused->EditCaption();
    return;
  }
  // Must come before the switch: with no items, N - 1 would give -1 as a target.
  if (N == 0) return;
  // Without a focused item Cur is -1, so both Up and Down go to item 0.
  const int Cur = FFocused ? FFocused->Index() : -1;
  int To = -1;
  switch (Key) {
    case VK_UP: To = std::max(Cur - 1, 0); break;
    case VK_DOWN: To = std::min(Cur + 1, N - 1); break;
    case VK_HOME: To = 0; break;
    case VK_END: To = N - 1; break;
    case VK_PRIOR: To = std::max(Cur - VisibleRows(), 0); break;
    case VK_NEXT: To = std::min(std::max(Cur, 0) + VisibleRows(), N - 1); break;
    // Other keys leave here, so To is a valid index from this point on.
    default: return;
  }
  TListItem* Item = FItems.FItems[static_cast<std::size_t>(To)];
  // Shift extends from the anchor, which stays; a plain move selects just the target and makes it
  // the new anchor.
  if (FMultiSelect && Shift.Contains(ssShift) && FAnchor) {
    const int A = FAnchor->Index();
    for (int I = 0; I < N; ++I)
      FItems.FItems[static_cast<std::size_t>(I)]->SetSelected(I >= std::min(A, To) && I <= std::max(A, To));
    SetItemFocused(Item);
  } else {
    SetSelected(Item);
    FAnchor = Item;
  }
}

void TListView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    // Tells the dialog key handling that arrows and characters belong to this control and are not
    // for moving between controls.
    case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
    case WM_MOUSEWHEEL: {
      // With Shift the wheel turns the columns sideways.
      if (FShowH && GetKeyState(VK_SHIFT) < 0) {
        // One notch of 120 moves 40 pixels. Going through the bar lets its OnChange update
        // FScrollLeft and repaint.
        FHBar->SetPosition(FScrollLeft - WheelDelta(Message) / 3);
        return;
      }
      const int Max = std::max(0, FItems.Count() - VisibleRows());
      // One notch of 120 moves three rows, and a positive delta scrolls up. The clamp keeps the
      // last page full.
      FTopIndex = std::clamp(FTopIndex - WheelDelta(Message) / 40, 0, Max);
      Invalidate();
      return;
    }
    default: break;
  }
  TCustomControl::WndProc(Message);
}

void TListView::Paint() {
  // Settles the bars before drawing, since the offsets and client size used below depend on them.
  UpdateScrollBars();
  TCanvas* C = Canvas();
  C->Font().Assign(Font());
  Fill(C, Rect(0, 0, GetWidth(), GetHeight()), GetColor());
  // With both bars shown, neither covers the corner where they meet, so it is filled here.
  if (FShowH && FShowV) Fill(C, Rect(ClientWidth(), ClientHeight(), GetWidth(), GetHeight()), clBtnFace);
  C->SetClipRect(ClientRect());
  const int TH = C->TextHeight("Xy");
  const int HH = HeaderHeight();
  const bool Report = FViewStyle == vsReport && FColumns.Count() > 0;
  const int Ox = Report ? FScrollLeft : 0;  // columns scrolled out to the left
  // Cells clip to the cell and to the area inside the bars.
  const auto Cell = [&](const TRect& R, int Y, std::string_view S, TColor Color) {
    CellText(C, R, Rect(std::max(R.Left, 0), R.Top, std::min(R.Right, ClientWidth()), std::min(R.Bottom, ClientHeight())),
             Y, S, Color);
    C->SetClipRect(ClientRect());
  };
  if (HH > 0) {
    int Left = -Ox;
    for (int I = 0; I < FColumns.Count(); ++I) {
      TListColumn* Col = FColumns.Items(I);
      const TRect Head = Rect(Left, 0, Left + Col->GetWidth(), HH);
      Fill(C, Head, clBtnFace);
      C->Pen().Color = clBtnShadow;
      C->MoveTo(Head.Right - 1, 0);
      C->LineTo(Head.Right - 1, HH);
      Cell(Head, (HH - TH) / 2, Col->GetCaption(), clBtnText);
      Left = Head.Right;
    }
    // Continues the header band to the right of the last column.
    if (Left < ClientWidth()) Fill(C, Rect(Left, 0, ClientWidth(), HH), clBtnFace);
    C->Pen().Color = clBtnShadow;
    C->MoveTo(0, HH - 1);
    C->LineTo(ClientWidth(), HH - 1);
  }
  const int RH = RowHeight();
  const int Img = FSmallImages ? FSmallImages->GetWidth() + 2 : 0;
  const int AllRight = ColumnLeft(FColumns.Count()) - Ox;
  for (int I = FTopIndex; I < FItems.Count(); ++I) {
    const TRect Row = ItemRect(I);
    if (Row.Top >= ClientHeight()) break;
    TListItem* Item = FItems.FItems[static_cast<std::size_t>(I)];
    const int Y = Row.Top + (RH - TH) / 2;
    // In report mode this is the right edge of the first column in view coordinates, with the
    // scroll offset already taken off.
    const int FirstW = Report ? FColumns.Items(0)->GetWidth() - Ox : ClientWidth();
    TColor TextColor = Font()->GetColor();
    if (Item->FSelected) {
      int HiRight = FirstW;
      if (!FRowSelect || !Report) {
        // Without full-row selection the highlight ends with the caption, plus its two margins of
        // 4, but never passes the first column: image room 18, caption 50 and no scrolling give
        // 76.
        HiRight = std::min(FirstW, Img - Ox + C->TextWidth(Item->FCaption) + 8);
      } else {
        HiRight = AllRight;
      }
      // A selection in a view without the keyboard focus is shown in the button face colour and
      // keeps the normal text colour.
      Fill(C, Rect(Img - Ox, Row.Top, HiRight, Row.Bottom), Focused() ? clHighlight : clBtnFace);
      if (Focused()) TextColor = clHighlightText;
    }
    if (FSmallImages)
      FSmallImages->Draw(C, 1 - Ox, Row.Top + (RH - FSmallImages->GetHeight()) / 2, Item->FImageIndex);
    Cell(Rect(Img - Ox, Row.Top, FirstW, Row.Bottom), Y, Item->FCaption, TextColor);
    if (Report) {
      const TColor SubColor = Item->FSelected && FRowSelect && Focused() ? clHighlightText : Font()->GetColor();
      for (int Col = 1; Col < FColumns.Count(); ++Col) {
        // Column 0 shows the caption, so column Col takes sub-item Col - 1. An item may have fewer
        // sub-items than there are columns, and its remaining cells stay blank.
        if (Col - 1 >= Item->FSubItems.Count()) break;
        const int L = ColumnLeft(Col) - Ox;
        if (L >= ClientWidth()) break;
        Cell(Rect(L, Row.Top, L + FColumns.Items(Col)->GetWidth(), Row.Bottom), Y, Item->FSubItems.Strings(Col - 1),
             SubColor);
      }
    }
    if (Item == FFocused && Focused()) {
      C->Brush().Style = bsClear;
      C->Pen().Color = clGray;
      C->Pen().Style = psDot;
      C->Rectangle(Rect(Img - Ox, Row.Top, Report && FRowSelect ? AllRight : FirstW, Row.Bottom));
      // Set back to solid, or the header lines and the outer frame would be dotted in later
      // drawing.
      C->Pen().Style = psSolid;
    }
  }
  C->ClearClip();
  // The frame goes on last with a clear brush; a solid one would paint over the rows.
  C->Brush().Style = bsClear;
  C->Pen().Color = clBtnShadow;
  C->Rectangle(Rect(0, 0, GetWidth(), GetHeight()));
}

// ---------------------------------------------------------------------------
// TTreeNode
// ---------------------------------------------------------------------------
TTreeNode::~TTreeNode() {
  // Frees the whole branch but does not unlink the node from its parent; TTreeNodes::Delete does
  // that beforehand.
  for (TTreeNode* N : FChildren) delete N;
}

TTreeView* TTreeNode::TreeView() const noexcept { return FOwner->FOwner; }

// Returns the live list that holds this node, either the parent's children or the roots, so Delete
// can erase from it directly.
std::vector<TTreeNode*>& TTreeNode::Siblings() const noexcept { return FParent ? FParent->FChildren : FOwner->FRoots; }

void TTreeNode::SetText(std::string_view Value) {
  FText = std::string(Value);
  TreeView()->NodesChanged();
}

void TTreeNode::SetImageIndex(int Value) {
  FImageIndex = Value;
  TreeView()->NodesChanged();
}

void TTreeNode::SetSelectedIndex(int Value) {
  FSelectedIndex = Value;
  TreeView()->NodesChanged();
}

void TTreeNode::SetStateIndex(int Value) {
  FStateIndex = Value;
  TreeView()->NodesChanged();
}

void TTreeNode::SetHasChildren(bool Value) {
  FHasChildren = Value;
  // Asks GetHasChildren and not Value, so the node closes only when that reports no children.
  if (!GetHasChildren()) FExpanded = false;
  TreeView()->NodesChanged();
}

void TTreeNode::SetExpanded(bool Value) {
  if (Value)
    Expand(false);
  else
    Collapse(false);
}

void TTreeNode::Expand(bool Recurse) {
  TTreeView* V = TreeView();
  // The child list is tested after CanExpand on purpose: OnExpanding can add the children at that
  // moment, and the node then opens with them.
  if (!FExpanded && GetHasChildren() && V->CanExpand(this) && !FChildren.empty()) {
    FExpanded = true;
    V->NodesChanged();
    if (V->OnExpanded) V->OnExpanded(V, this);
  }
  // Runs even if this node was open already or was refused. The index loop stays valid when a
  // handler adds children to this node during the walk.
  if (Recurse)
    for (std::size_t I = 0; I < FChildren.size(); ++I) FChildren[I]->Expand(true);
}

void TTreeNode::Collapse(bool Recurse) {
  TTreeView* V = TreeView();
  if (FExpanded && V->CanCollapse(this)) {
    FExpanded = false;
    // A selection inside the closed branch moves to the node, as the platform does.
    for (TTreeNode* P = V->FSelected ? V->FSelected->FParent : nullptr; P; P = P->FParent)
      if (P == this) {
        // SetSelected opens only the ancestors of the node it is given, so this node stays closed.
        // If OnChanging refuses, the selection remains hidden inside the branch.
        V->SetSelected(this);
        break;
      }
    V->NodesChanged();
    if (V->OnCollapsed) V->OnCollapsed(V, this);
  }
  if (Recurse)
    for (TTreeNode* N : FChildren) N->Collapse(true);
}

bool TTreeNode::GetSelected() const noexcept { return TreeView()->FSelected == this; }

void TTreeNode::SetSelected(bool Value) {
  if (Value)
    TreeView()->SetSelected(this);
  else if (GetSelected())
    TreeView()->SetSelected(nullptr);
}

TTreeNode* TTreeNode::Item(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return FChildren[static_cast<std::size_t>(Index)];
}

int TTreeNode::Index() const noexcept {
  const auto& S = Siblings();
  return static_cast<int>(std::find(S.begin(), S.end(), this) - S.begin());
}

TTreeNode* TTreeNode::GetNextSibling() const noexcept {
  const auto& S = Siblings();
  const auto I = static_cast<std::size_t>(Index()) + 1;
  return I < S.size() ? S[I] : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const noexcept {
  const int I = Index();
  return I > 0 ? Siblings()[static_cast<std::size_t>(I - 1)] : nullptr;
}

// Steps through the whole tree, open or not, parents before children: root A with A1 and A2, then
// root B, gives A, A1, A2, B, null.
TTreeNode* TTreeNode::GetNext() const noexcept {
  if (!FChildren.empty()) return FChildren.front();
  // After a node without children, climbs until some ancestor, or the node itself, has a next
  // sibling.
  for (const TTreeNode* N = this; N; N = N->FParent)
    if (TTreeNode* S = N->GetNextSibling()) return S;
  return nullptr;
}

int TTreeNode::Level() const noexcept {
  int L = 0;
  for (TTreeNode* P = FParent; P; P = P->FParent) ++L;
  return L;
}

// Tells whether all ancestors are open; it says nothing about whether the row is scrolled into
// view.
bool TTreeNode::IsVisible() const noexcept {
  for (TTreeNode* P = FParent; P; P = P->FParent)
    if (!P->FExpanded) return false;
  return true;
}

void TTreeNode::Delete() { FOwner->Delete(this); }

// Each Delete removes the node from FChildren, which ends the loop; taking the last one avoids
// shifting the others.
void TTreeNode::DeleteChildren() {
  while (!FChildren.empty()) FOwner->Delete(FChildren.back());
}

// ---------------------------------------------------------------------------
// TTreeNodes
// ---------------------------------------------------------------------------
TTreeNodes::~TTreeNodes() {
  for (TTreeNode* N : FRoots) delete N;
}

TTreeNode* TTreeNodes::Insert(TTreeNode* Parent, std::string_view S, void* Data) {
  auto* N = new TTreeNode(this, Parent);
  // The fields are written directly, so the view is told once, after the node is linked in.
  N->FText = std::string(S);
  N->FData = Data;
  (Parent ? Parent->FChildren : FRoots).push_back(N);
  FOwner->NodesChanged();
  return N;
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, std::string_view S) { return AddObject(Sibling, S, nullptr); }

TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, std::string_view S, void* Data) {
  // Sibling only chooses the level. The node goes to the end of that level, not next to Sibling;
  // null adds a root.
  return Insert(Sibling ? Sibling->FParent : nullptr, S, Data);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, std::string_view S) { return Insert(Parent, S, nullptr); }

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, std::string_view S, void* Data) {
  return Insert(Parent, S, Data);
}

int TTreeNodes::Count() const noexcept {
  int N = 0;
  for (TTreeNode* P = GetFirstNode(); P; P = P->GetNext()) ++N;
  return N;
}

// Index counts nodes in GetNext order over the whole tree. Each call walks from the first node, so
// a loop over all indexes takes quadratic time; following GetNext takes linear time.
TTreeNode* TTreeNodes::Item(int Index) const {
  int I = 0;
  for (TTreeNode* P = GetFirstNode(); P; P = P->GetNext(), ++I)
    if (I == Index) return P;
  IndexError(Index);
}

void TTreeNodes::Delete(TTreeNode* Node) {
  // Null and nodes of another tree are ignored.
  if (!Node || Node->FOwner != this) return;
  // Visits the whole branch while it is still intact, because the selected node may be any
  // descendant of the deleted one.
  const std::function<void(TTreeNode*)> Forget = [&](TTreeNode* N) {
    FOwner->NodeRemoving(N);
    for (TTreeNode* C : N->FChildren) Forget(C);
  };
  Forget(Node);
  auto& S = Node->Siblings();
  S.erase(std::find(S.begin(), S.end(), Node));
  // A parent that lost its last child is closed, so it does not appear open by itself when it gets
  // children later.
  if (TTreeNode* P = Node->FParent; P && P->FChildren.empty()) P->FExpanded = false;
  delete Node;
  FOwner->NodesChanged();
}

void TTreeNodes::Clear() {
  std::vector<TTreeNode*> Old;
  Old.swap(FRoots);
  // The selection is dropped without change events, as in NodeRemoving.
  FOwner->FSelected = nullptr;
  FOwner->FTopRow = 0;
  for (TTreeNode* N : Old) delete N;
  FOwner->NodesChanged();
}

void TTreeNodes::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) FOwner->NodesChanged();
}

// ---------------------------------------------------------------------------
// TTreeView
// ---------------------------------------------------------------------------
TTreeView::TTreeView(TComponent* AOwner) : TCustomControl(AOwner), FItems(this) {
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  SetTabStop(true);
}

TTreeView::~TTreeView() = default;

void TTreeView::SetImages(TCustomImageList* Value) {
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (Value) Value->FreeNotification(this);
  Invalidate();
}

void TTreeView::SetStateImages(TCustomImageList* Value) {
  if (FStateImages) FStateImages->RemoveFreeNotification(this);
  FStateImages = Value;
  if (Value) Value->FreeNotification(this);
  Invalidate();
}

void TTreeView::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Both pointers are tested because one image list may serve both purposes.
  if (AComponent == FImages) FImages = nullptr;
  if (AComponent == FStateImages) FStateImages = nullptr;
}

void TTreeView::SetIndent(int Value) {
  FIndent = std::max(Value, 1);
  Invalidate();
}

void TTreeView::NodesChanged() {
  if (!FItems.Updating()) Invalidate();
}

void TTreeView::NodeRemoving(TTreeNode* Node) noexcept {
  // A deleted selection is dropped without events: the node is half gone.
  if (FSelected == Node) FSelected = nullptr;
}

bool TTreeView::CanExpand(TTreeNode* Node) {
  bool Allow = true;
  if (OnExpanding) OnExpanding(this, Node, Allow);
  return Allow;
}

bool TTreeView::CanCollapse(TTreeNode* Node) {
  bool Allow = true;
  if (OnCollapsing) OnCollapsing(this, Node, Allow);
  return Allow;
}

bool TTreeView::CanChange(TTreeNode* Node) {
  bool Allow = true;
  if (OnChanging) OnChanging(this, Node, Allow);
  return Allow;
}

void TTreeView::Change(TTreeNode* Node) {
  if (OnChange) OnChange(this, Node);
}

void TTreeView::SetSelected(TTreeNode* Node) {
  // Selecting the same node again raises no events, and OnChanging can refuse. Null is a valid
  // Node and clears the selection.
  if (Node == FSelected || !CanChange(Node)) return;
  FSelected = Node;
  if (Node) {
    // A selection inside a closed branch opens it (without asking: it has children).
    for (TTreeNode* P = Node->FParent; P; P = P->FParent) P->FExpanded = true;
    // Must follow the opening of the ancestors, since MakeVisible finds only nodes that have a
    // row.
    MakeVisible(Node);
  }
  NodesChanged();
  // Comes last, so OnChange handlers see the new selection with its branch open and scrolled into
  // view.
  Change(Node);
}

// Lists the nodes that have a row, from top to bottom; the position in the result is the row
// number. It is rebuilt on each call, so callers keep it in a local.
std::vector<TTreeNode*> TTreeView::VisibleNodes() const {
  std::vector<TTreeNode*> R;
  // Nodes go on the stack in reverse, so the first comes off first. For open A with A1 and A2,
  // then B: the stack holds B, A; A comes off and A2, A1 go on, giving A, A1, A2, B.
  std::vector<TTreeNode*> Stack(FItems.FRoots.rbegin(), FItems.FRoots.rend());
  while (!Stack.empty()) {
    TTreeNode* N = Stack.back();
    Stack.pop_back();
    R.push_back(N);
    if (N->FExpanded) Stack.insert(Stack.end(), N->FChildren.rbegin(), N->FChildren.rend());
  }
  return R;
}

int TTreeView::RowHeight() const noexcept {
  int H = TextRowHeight(const_cast<TTreeView*>(this)) + 3;
  if (FImages) H = std::max(H, FImages->GetHeight() + 2);
  return H;
}

TRect TTreeView::NodeRect(const TTreeNode* Node) const {
  const auto V = VisibleNodes();
  const auto It = std::find(V.begin(), V.end(), Node);
  // A node inside a closed branch gives an empty rectangle, which ButtonRect recognises by its
  // zero height.
  if (It == V.end()) return TRect{};
  const int Y = (static_cast<int>(It - V.begin()) - FTopRow) * RowHeight();
  return Rect(0, Y, ClientWidth(), Y + RowHeight());
}

TRect TTreeView::ButtonRect(const TTreeNode* Node) const {
  const TRect R = NodeRect(Node);
  if (R.Height() == 0) return R;
  // The button is centred in the indent step of its level: level 1 with an indent of 19 gives 19 +
  // 9 = 28, so the box spans 24 to 33. Paint computes the same box itself, so change both
  // together.
  const int CX = Node->Level() * FIndent + FIndent / 2, CY = R.Top + R.Height() / 2;
  return Rect(CX - 4, CY - 4, CX + 5, CY + 5);
}

TTreeNode* TTreeView::GetNodeAt(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= ClientWidth()) return nullptr;
  const auto V = VisibleNodes();
  const int I = FTopRow + Y / RowHeight();
  return I < static_cast<int>(V.size()) ? V[static_cast<std::size_t>(I)] : nullptr;
}

// Only adjusts the top row and does not repaint; SetSelected does that afterwards through
// NodesChanged.
void TTreeView::MakeVisible(const TTreeNode* Node) {
  const auto V = VisibleNodes();
  const auto It = std::find(V.begin(), V.end(), Node);
  if (It == V.end()) return;
  const int I = static_cast<int>(It - V.begin());
  const int Rows = std::max(1, ClientHeight() / RowHeight());
  if (I < FTopRow) FTopRow = I;
  if (I >= FTopRow + Rows) FTopRow = I - Rows + 1;
}

void TTreeView::FullExpand() {
  for (std::size_t I = 0; I < FItems.FRoots.size(); ++I) FItems.FRoots[I]->Expand(true);
}

void TTreeView::FullCollapse() {
  for (TTreeNode* N : FItems.FRoots) N->Collapse(true);
}

void TTreeView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  TTreeNode* N = GetNodeAt(X, Y);
  if (!N || Button != mbLeft) return;
  if (N->GetHasChildren() && ButtonRect(N).Contains(TPoint{X, Y})) {
    // A click on the button opens or closes the node without selecting it.
    N->SetExpanded(!N->FExpanded);
    return;
  }
  // Clicks in the indent to the left are ignored, while the rest of the row selects, even beyond
  // the text.
  if (X >= N->Level() * FIndent + FIndent) SetSelected(N);
}

void TTreeView::DblClick() {
  TCustomControl::DblClick();
  if (FSelected) FSelected->SetExpanded(!FSelected->FExpanded);
}

void TTreeView::KeyDown(Word& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  const auto V = VisibleNodes();
  if (V.empty()) return;
  const auto It = std::find(V.begin(), V.end(), FSelected);
  // With no selection, or one inside a closed branch, this is -1, so Up and Down both start at the
  // first row.
  const int Cur = It == V.end() ? -1 : static_cast<int>(It - V.begin());
  const int Last = static_cast<int>(V.size()) - 1;
  switch (Key) {
    case VK_UP: SetSelected(V[static_cast<std::size_t>(std::max(Cur - 1, 0))]); break;
    case VK_DOWN: SetSelected(V[static_cast<std::size_t>(std::min(Cur + 1, Last))]); break;
    case VK_HOME: SetSelected(V.front()); break;
    case VK_END: SetSelected(V.back()); break;
    case VK_RIGHT:
      if (!FSelected) break;
      // The first press opens the node and the next one moves to its first child. Left mirrors
      // this: close first, then go to the parent.
      if (!FSelected->FExpanded)
        FSelected->Expand(false);
      else if (TTreeNode* C = FSelected->GetFirstChild())
        SetSelected(C);
      break;
    case VK_LEFT:
      if (!FSelected) break;
      if (FSelected->FExpanded)
        FSelected->Collapse(false);
      else if (FSelected->FParent)
        SetSelected(FSelected->FParent);
      break;
    default: break;
  }
}

void TTreeView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
    case WM_MOUSEWHEEL: {
      const int Rows = std::max(1, ClientHeight() / RowHeight());
      // The last top row that still fills the view: 30 rows with 10 in view stop at 20.
      const int Max = std::max(0, static_cast<int>(VisibleNodes().size()) - Rows);
      FTopRow = std::clamp(FTopRow - WheelDelta(Message) / 40, 0, Max);
      Invalidate();
      return;
    }
    default: break;
  }
  TCustomControl::WndProc(Message);
}

void TTreeView::Paint() {
  TCanvas* C = Canvas();
  C->Font().Assign(Font());
  Fill(C, ClientRect(), GetColor());
  const int TH = C->TextHeight("Xy");
  const int RH = RowHeight();
  const auto V = VisibleNodes();
  for (int I = FTopRow; I < static_cast<int>(V.size()); ++I) {
    const int Top = (I - FTopRow) * RH;
    if (Top >= ClientHeight()) break;
    TTreeNode* N = V[static_cast<std::size_t>(I)];
    const int Left = N->Level() * FIndent;
    const int CY = Top + RH / 2;
    if (N->GetHasChildren()) {
      const TRect B = Rect(Left + FIndent / 2 - 4, CY - 4, Left + FIndent / 2 + 5, CY + 5);
      C->Pen().Color = clGray;
      C->Brush().Style = bsSolid;
      C->Brush().Color = clWindow;
      C->Rectangle(B);
      C->Pen().Color = clBlack;
      C->MoveTo(B.Left + 2, CY);
      C->LineTo(B.Right - 2, CY);
      // The horizontal stroke alone is a minus; a closed node gets this vertical one as well,
      // making a plus.
      if (!N->FExpanded) {
        C->MoveTo(B.Left + 4, B.Top + 2);
        C->LineTo(B.Left + 4, B.Bottom - 2);
      }
    }
    int X = Left + FIndent;
    // A negative state index draws nothing and takes no room, so the text moves left.
    if (FStateImages && N->FStateIndex >= 0) {
      FStateImages->Draw(C, X, Top + (RH - FStateImages->GetHeight()) / 2, N->FStateIndex);
      X += FStateImages->GetWidth() + 2;
    }
    if (FImages) {
      // The selected node uses its own image only if one is set; a negative FSelectedIndex falls
      // back to the normal image.
      const int Idx = N == FSelected && N->FSelectedIndex >= 0 ? N->FSelectedIndex : N->FImageIndex;
      FImages->Draw(C, X, Top + (RH - FImages->GetHeight()) / 2, Idx);
      X += FImages->GetWidth() + 3;
    }
    // The 4 pixels give the highlight 2 on either side of the text, which is why the text starts
    // at X + 2.
    const int W = C->TextWidth(N->FText) + 4;
    TColor TextColor = Font()->GetColor();
    if (N == FSelected) {
      Fill(C, Rect(X, Top, X + W, Top + RH), Focused() ? clHighlight : clBtnFace);
      if (Focused()) TextColor = clHighlightText;
    }
    C->Brush().Style = bsClear;
    C->Font().SetColor(TextColor);
    C->TextOut(X + 2, Top + (RH - TH) / 2, N->FText);
  }
  // Cleared so the frame does not fill over the rows just drawn.
  C->Brush().Style = bsClear;
  C->Pen().Color = clBtnShadow;
  C->Rectangle(ClientRect());
}

}  // namespace qv
