// The common controls: a list view (report view with columns and sub-items, single or
// multiple selection, sorting by caption or by a comparison event) and a tree view
// (nodes with images and a data pointer, filled lazily through HasChildren and
// OnExpanding). Both draw a plain flat look; items, selection, sorting and expansion
// behave as the platform's.
#pragma once

#include "Platform/rtl/StringList.h"
#include "Platform/vcl/Controls.h"
#include "Platform/vcl/ImgList.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TListView;
class TListItems;
class TScrollBar;
class TTreeView;
class TTreeNodes;

// ---------------------------------------------------------------------------
// List view
// ---------------------------------------------------------------------------
enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TSortType { stNone, stData, stText, stBoth };

class TListColumn {
public:
  [[nodiscard]] const std::string& GetCaption() const noexcept { return FCaption; }
  void SetCaption(std::string_view Value);
  /// The designed width; for an auto-size column the width it gets in the view.
  [[nodiscard]] int GetWidth() const;
  void SetWidth(int Value);
  /// An auto-size column takes the width that the other columns leave.
  [[nodiscard]] bool GetAutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool Value);
  [[nodiscard]] int Index() const noexcept { return FIndex; }

private:
  friend class TListColumns;
  explicit TListColumn(TListView* AOwner) : FOwner(AOwner) {}
  TListView* FOwner;
  std::string FCaption;
  int FWidth = 50;
  bool FAutoSize = false;
  int FIndex = 0;
};

class TListColumns {
public:
  explicit TListColumns(TListView* AOwner) : FOwner(AOwner) {}
  TListColumn* Add();
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Raises EListError "List index out of bounds (%d)".
  [[nodiscard]] TListColumn* Items(int Index) const;
  void Clear();

private:
  TListView* FOwner;
  std::vector<std::unique_ptr<TListColumn>> FItems;
};

class TListItem {
public:
  ~TListItem();
  [[nodiscard]] const std::string& GetCaption() const noexcept { return FCaption; }
  void SetCaption(std::string_view Value);
  /// The texts of columns 1, 2, ...
  [[nodiscard]] TStrings* SubItems() noexcept { return &FSubItems; }
  [[nodiscard]] void* GetData() const noexcept { return FData; }
  void SetData(void* Value) noexcept { FData = Value; }
  [[nodiscard]] int GetImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int Value);
  [[nodiscard]] bool GetSelected() const noexcept { return FSelected; }
  /// Selecting an item of a single-selection view unselects the others.
  void SetSelected(bool Value);
  [[nodiscard]] bool GetFocused() const noexcept;
  void SetFocused(bool Value);
  /// Position in the list (after sorting, the sorted position).
  [[nodiscard]] int Index() const;
  [[nodiscard]] TListView* ListView() const noexcept { return FOwner; }
  /// Asks the view whether the caption may be edited (ReadOnly, OnEditing); answers
  /// whether editing may begin. No in-place editor is shown.
  bool EditCaption();
  /// Removes the item from its list and frees it.
  void Delete();

private:
  friend class TListItems;
  friend class TListView;
  explicit TListItem(TListView* AOwner);
  TListView* FOwner;
  std::string FCaption;
  TStringList FSubItems;
  void* FData = nullptr;
  int FImageIndex = -1;
  bool FSelected = false;
};

class TListItems {
public:
  explicit TListItems(TListView* AOwner) : FOwner(AOwner) {}
  ~TListItems();
  /// A new item at the end.
  TListItem* Add();
  /// A new item at Index (0 .. Count).
  TListItem* Insert(int Index);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Raises EListError "List index out of bounds (%d)".
  [[nodiscard]] TListItem* Item(int Index) const;
  [[nodiscard]] int IndexOf(const TListItem* Value) const noexcept;
  void Delete(int Index);
  void Clear();
  /// Painting waits until the outermost EndUpdate.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return FUpdateCount > 0; }

private:
  friend class TListItem;
  friend class TListView;
  TListView* FOwner;
  std::vector<TListItem*> FItems;  // owned
  int FUpdateCount = 0;
};

using TLVCompareEvent =
    std::function<void(TObject* Sender, TListItem* Item1, TListItem* Item2, NativeInt Data, int& Compare)>;
using TLVColumnClickEvent = std::function<void(TObject* Sender, TListColumn* Column)>;
using TLVEditingEvent = std::function<void(TObject* Sender, TListItem* Item, bool& AllowEdit)>;
using TLVSelectItemEvent = std::function<void(TObject* Sender, TListItem* Item, bool Selected)>;
/// A comparison for CustomSort: negative, 0 or positive as Item1 sorts before, with or
/// after Item2.
using TLVCompare = std::function<int(TListItem* Item1, TListItem* Item2, NativeInt Data)>;

class TListView : public TCustomControl {
public:
  explicit TListView(TComponent* AOwner);
  ~TListView() override;

  [[nodiscard]] TListColumns* Columns() noexcept { return &FColumns; }
  [[nodiscard]] TListItems* Items() noexcept { return &FItems; }
  [[nodiscard]] TViewStyle GetViewStyle() const noexcept { return FViewStyle; }
  void SetViewStyle(TViewStyle Value);
  [[nodiscard]] bool GetMultiSelect() const noexcept { return FMultiSelect; }
  /// Switching multi-select off keeps only the first selected item selected.
  void SetMultiSelect(bool Value);
  [[nodiscard]] bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  [[nodiscard]] bool GetRowSelect() const noexcept { return FRowSelect; }
  void SetRowSelect(bool Value);
  [[nodiscard]] bool GetShowColumnHeaders() const noexcept { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  /// Rows reserved at a time as the list grows.
  [[nodiscard]] int GetAllocBy() const noexcept { return FAllocBy; }
  void SetAllocBy(int Value);
  [[nodiscard]] TCustomImageList* GetSmallImages() const noexcept { return FSmallImages; }
  void SetSmallImages(TCustomImageList* Value);

  /// stNone keeps the order of insertion; any other value sorts at once (OnCompare when
  /// assigned, else captions without regard to ASCII case) and keeps new items sorted.
  [[nodiscard]] TSortType GetSortType() const noexcept { return FSortType; }
  void SetSortType(TSortType Value);
  /// Sorts by the current sort rule; false when SortType is stNone.
  bool AlphaSort();
  /// Sorts with Compare (or the sort rule when it is empty).
  bool CustomSort(const TLVCompare& Compare, NativeInt Data);

  /// The first selected item (nullptr when none); setting selects only that item.
  [[nodiscard]] TListItem* GetSelected() const noexcept;
  void SetSelected(TListItem* Value);
  [[nodiscard]] int SelCount() const noexcept;
  /// The next selected item after Start (nullptr: from the top), in list order.
  [[nodiscard]] TListItem* GetNextSelected(const TListItem* Start) const noexcept;
  void SelectAll();
  void ClearSelection();
  [[nodiscard]] TListItem* GetItemFocused() const noexcept { return FFocused; }
  void SetItemFocused(TListItem* Value);
  /// Scrolls until Item is in view.
  void MakeVisible(const TListItem* Item);
  [[nodiscard]] int GetTopIndex() const noexcept { return FTopIndex; }
  /// The item of the row at the client point, or nullptr.
  [[nodiscard]] TListItem* GetItemAt(int X, int Y) const;
  /// Bounds of the row of item Index in client coordinates.
  [[nodiscard]] TRect ItemRect(int Index) const;
  [[nodiscard]] int RowHeight() const noexcept;
  [[nodiscard]] int HeaderHeight() const noexcept;
  /// The column whose header is at client x (nullptr when none).
  [[nodiscard]] TListColumn* ColumnAt(int X) const;
  /// The area inside the scroll bars: the report view shows a horizontal bar when its
  /// columns are wider than the view and a vertical one when the rows do not fit.
  [[nodiscard]] int ClientWidth() const override;
  [[nodiscard]] int ClientHeight() const override;
  [[nodiscard]] TScrollBar* HorzScrollBar() noexcept { return FHBar; }
  [[nodiscard]] TScrollBar* VertScrollBar() noexcept { return FVBar; }
  /// How far the columns are scrolled to the left, in pixels.
  [[nodiscard]] int GetScrollLeft() const noexcept { return FScrollLeft; }
  void Invalidate() override;

  void WndProc(TMessage& Message) override;

  TLVCompareEvent OnCompare;
  TLVColumnClickEvent OnColumnClick;
  TLVEditingEvent OnEditing;
  TLVSelectItemEvent OnSelectItem;

protected:
  void Paint() override;
  void KeyDown(Word& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  virtual void ColClick(TListColumn* Column);

private:
  friend class TListItem;
  friend class TListItems;
  friend class TListColumn;
  friend class TListColumns;
  void ItemSelecting(TListItem* Item, bool Value);
  void ItemRemoved(TListItem* Item) noexcept;
  void ItemsChanged();
  void SortBy(const TLVCompare& Compare, NativeInt Data);
  [[nodiscard]] int CompareItems(TListItem* A, TListItem* B) const;
  [[nodiscard]] int VisibleRows() const noexcept;
  [[nodiscard]] int ColumnLeft(int Index) const;
  void UpdateScrollBars();
  /// Lays the bars out when something changed since the last layout.
  void EnsureLayout() const;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TScrollBar* FHBar = nullptr;
  TScrollBar* FVBar = nullptr;
  int FScrollLeft = 0;
  bool FShowH = false;  // the bars' visibility as the layout decided it
  bool FShowV = false;
  bool FInLayout = false;
  bool FLayoutDirty = true;
  TListColumns FColumns;
  TListItems FItems;
  TViewStyle FViewStyle = vsIcon;
  TSortType FSortType = stNone;
  bool FMultiSelect = false;
  bool FReadOnly = false;
  bool FRowSelect = false;
  bool FShowColumnHeaders = true;
  int FAllocBy = 0;
  int FTopIndex = 0;
  TListItem* FFocused = nullptr;
  TListItem* FAnchor = nullptr;  // start of a Shift range
  TCustomImageList* FSmallImages = nullptr;
};

// ---------------------------------------------------------------------------
// Tree view
// ---------------------------------------------------------------------------
class TTreeNode {
public:
  ~TTreeNode();
  [[nodiscard]] const std::string& GetText() const noexcept { return FText; }
  void SetText(std::string_view Value);
  [[nodiscard]] void* GetData() const noexcept { return FData; }
  void SetData(void* Value) noexcept { FData = Value; }
  [[nodiscard]] int GetImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int Value);
  [[nodiscard]] int GetSelectedIndex() const noexcept { return FSelectedIndex; }
  void SetSelectedIndex(int Value);
  [[nodiscard]] int GetStateIndex() const noexcept { return FStateIndex; }
  void SetStateIndex(int Value);

  /// Whether the node shows an expand button: set explicitly (a node filled on
  /// demand), or because it has children.
  [[nodiscard]] bool GetHasChildren() const noexcept { return FHasChildren || !FChildren.empty(); }
  void SetHasChildren(bool Value);
  [[nodiscard]] bool GetExpanded() const noexcept { return FExpanded; }
  void SetExpanded(bool Value);
  /// Asks OnExpanding (which may add the children) and opens the node when it has
  /// children then; with Recurse, the children below as well.
  void Expand(bool Recurse);
  void Collapse(bool Recurse);
  [[nodiscard]] bool GetSelected() const noexcept;
  void SetSelected(bool Value);

  [[nodiscard]] TTreeNode* GetParent() const noexcept { return FParent; }
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FChildren.size()); }
  /// Raises EListError "List index out of bounds (%d)".
  [[nodiscard]] TTreeNode* Item(int Index) const;
  [[nodiscard]] TTreeNode* GetFirstChild() const noexcept { return FChildren.empty() ? nullptr : FChildren.front(); }
  [[nodiscard]] TTreeNode* GetNextSibling() const noexcept;
  [[nodiscard]] TTreeNode* GetPrevSibling() const noexcept;
  /// The next node in depth-first order (children first), or nullptr.
  [[nodiscard]] TTreeNode* GetNext() const noexcept;
  /// Position among its siblings.
  [[nodiscard]] int Index() const noexcept;
  /// 0 for a top-level node.
  [[nodiscard]] int Level() const noexcept;
  [[nodiscard]] bool IsVisible() const noexcept;
  [[nodiscard]] TTreeNodes* Owner() const noexcept { return FOwner; }
  [[nodiscard]] TTreeView* TreeView() const noexcept;
  /// Removes the node with its children and frees it.
  void Delete();
  void DeleteChildren();

private:
  friend class TTreeNodes;
  friend class TTreeView;
  TTreeNode(TTreeNodes* AOwner, TTreeNode* AParent) : FOwner(AOwner), FParent(AParent) {}
  std::vector<TTreeNode*>& Siblings() const noexcept;
  TTreeNodes* FOwner;
  TTreeNode* FParent;
  std::vector<TTreeNode*> FChildren;  // owned
  std::string FText;
  void* FData = nullptr;
  int FImageIndex = -1;
  int FSelectedIndex = -1;
  int FStateIndex = -1;
  bool FHasChildren = false;
  bool FExpanded = false;
};

class TTreeNodes {
public:
  explicit TTreeNodes(TTreeView* AOwner) : FOwner(AOwner) {}
  ~TTreeNodes();
  /// A new last sibling of Sibling (top level when Sibling is nullptr).
  TTreeNode* Add(TTreeNode* Sibling, std::string_view S);
  TTreeNode* AddObject(TTreeNode* Sibling, std::string_view S, void* Data);
  /// A new last child of Parent (top level when Parent is nullptr).
  TTreeNode* AddChild(TTreeNode* Parent, std::string_view S);
  TTreeNode* AddChildObject(TTreeNode* Parent, std::string_view S, void* Data);
  /// Every node, top level and below.
  [[nodiscard]] int Count() const noexcept;
  /// The node at Index in depth-first order; raises EListError out of range.
  [[nodiscard]] TTreeNode* Item(int Index) const;
  [[nodiscard]] TTreeNode* GetFirstNode() const noexcept { return FRoots.empty() ? nullptr : FRoots.front(); }
  [[nodiscard]] int RootCount() const noexcept { return static_cast<int>(FRoots.size()); }
  void Delete(TTreeNode* Node);
  void Clear();
  /// Painting waits until the outermost EndUpdate.
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  [[nodiscard]] bool Updating() const noexcept { return FUpdateCount > 0; }
  [[nodiscard]] TTreeView* Owner() const noexcept { return FOwner; }

private:
  friend class TTreeNode;
  friend class TTreeView;
  TTreeNode* Insert(TTreeNode* Parent, std::string_view S, void* Data);
  TTreeView* FOwner;
  std::vector<TTreeNode*> FRoots;  // owned
  int FUpdateCount = 0;
};

using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVChangingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVExpandingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;
using TTVCollapsingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowCollapse)>;
using TTVExpandedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;

class TTreeView : public TCustomControl {
public:
  explicit TTreeView(TComponent* AOwner);
  ~TTreeView() override;

  [[nodiscard]] TTreeNodes* Items() noexcept { return &FItems; }
  [[nodiscard]] TCustomImageList* GetImages() const noexcept { return FImages; }
  void SetImages(TCustomImageList* Value);
  [[nodiscard]] TCustomImageList* GetStateImages() const noexcept { return FStateImages; }
  void SetStateImages(TCustomImageList* Value);
  /// Pixels each level is indented by.
  [[nodiscard]] int GetIndent() const noexcept { return FIndent; }
  void SetIndent(int Value);
  [[nodiscard]] bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }

  [[nodiscard]] TTreeNode* GetSelected() const noexcept { return FSelected; }
  /// Asks OnChanging, then selects the node (making its parents expanded) and fires
  /// OnChange; nullptr clears the selection.
  void SetSelected(TTreeNode* Node);
  /// The node of the row at the client point, or nullptr.
  [[nodiscard]] TTreeNode* GetNodeAt(int X, int Y) const;
  /// The row rectangle of a visible node (an empty rectangle when it is not shown).
  [[nodiscard]] TRect NodeRect(const TTreeNode* Node) const;
  /// Where the expand button of a visible node sits.
  [[nodiscard]] TRect ButtonRect(const TTreeNode* Node) const;
  [[nodiscard]] int RowHeight() const noexcept;
  void FullExpand();
  void FullCollapse();

  void WndProc(TMessage& Message) override;

  TTVChangedEvent OnChange;
  TTVChangingEvent OnChanging;
  TTVExpandingEvent OnExpanding;
  TTVExpandedEvent OnExpanded;
  TTVCollapsingEvent OnCollapsing;
  TTVExpandedEvent OnCollapsed;

protected:
  void Paint() override;
  void KeyDown(Word& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DblClick() override;
  virtual bool CanExpand(TTreeNode* Node);
  virtual bool CanCollapse(TTreeNode* Node);
  virtual bool CanChange(TTreeNode* Node);
  virtual void Change(TTreeNode* Node);

private:
  friend class TTreeNode;
  friend class TTreeNodes;
  /// The rows shown now: nodes whose parents are all expanded, in display order.
  [[nodiscard]] std::vector<TTreeNode*> VisibleNodes() const;
  void NodeRemoving(TTreeNode* Node) noexcept;
  void NodesChanged();
  void MakeVisible(const TTreeNode* Node);
  void Notification(TComponent* AComponent, TOperation Operation) override;
  TTreeNodes FItems;
  TCustomImageList* FImages = nullptr;
  TCustomImageList* FStateImages = nullptr;
  TTreeNode* FSelected = nullptr;
  int FIndent = 19;
  int FTopRow = 0;
  bool FReadOnly = false;
};

}  // namespace qv
