// The standard controls: label, edit, check box, button, group box, radio group, combo
// box, scroll bar, and page control with its tab sheets. They draw a plain flat look;
// their behaviour (text, selection, check state, default and cancel buttons, modal
// results, item index, scroll position) is the platform's.
#pragma once

#include "Platform/rtl/StringList.h"
#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Forms.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TLabel : public TGraphicControl {
public:
  explicit TLabel(TComponent* AOwner);
  void SetText(std::string_view Value) override;
  [[nodiscard]] bool GetAutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool Value);
  /// "&x" marks an accelerator (drawn underlined, the "&" hidden); false shows the text
  /// as it is.
  [[nodiscard]] bool GetShowAccelChar() const noexcept { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);

protected:
  void Paint() override;

private:
  void AdjustSize();
  bool FAutoSize = true;
  bool FShowAccelChar = true;
};

class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* AOwner);
  void SetText(std::string_view Value) override;
  /// Selection in code points.
  [[nodiscard]] int GetSelStart() const noexcept { return FSelStart; }
  void SetSelStart(int Value);
  [[nodiscard]] int GetSelLength() const noexcept { return FSelLength; }
  void SetSelLength(int Value);
  [[nodiscard]] std::string GetSelText() const;
  void SelectAll();
  [[nodiscard]] bool GetReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  [[nodiscard]] int GetMaxLength() const noexcept { return FMaxLength; }
  void SetMaxLength(int Value) { FMaxLength = Value; }
  /// Shown in place of every character when not 0 (copying and cutting are refused
  /// then, as on the platform).
  [[nodiscard]] Char GetPasswordChar() const noexcept { return FPasswordChar; }
  void SetPasswordChar(Char Value);
  void WndProc(TMessage& Message) override;
  TNotifyEvent OnChange;

protected:
  void KeyDown(Word& Key, TShiftState Shift) override;
  void KeyPress(Char& Key) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  void ReplaceSelection(std::string_view S);
  int FSelStart = 0;
  int FSelLength = 0;
  bool FReadOnly = false;
  int FMaxLength = 0;
  Char FPasswordChar = 0;
};

/// The base of the check box and the radio button: the checked state, the space key as
/// a click, and the indicator painted at the left edge with the caption beside it.
class TIndicatorControl : public TWinControl {
public:
  [[nodiscard]] bool GetChecked() const noexcept { return FChecked; }
  void SetChecked(bool Value);

protected:
  enum TIndicatorShape { isBox, isRound };
  /// The indicator, Size pixels across and centred in the height, and where the caption starts.
  struct TIndicatorMetrics {
    TIndicatorShape Shape;
    int Size;
    int CaptionLeft;
  };
  TIndicatorControl(TComponent* AOwner, int AWidth, TIndicatorMetrics AMetrics);
  /// Runs when Checked has changed, before the repaint.
  virtual void CheckedChanged() {}
  void KeyPress(Char& Key) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  TIndicatorMetrics FMetrics;
  bool FChecked = false;
};

class TCheckBox : public TIndicatorControl {
public:
  explicit TCheckBox(TComponent* AOwner);

protected:
  void Click() override;
};

/// A radio button: checking one unchecks the other radio buttons of its parent.
/// Setting Checked runs no event; a click checks it and runs OnClick.
class TRadioButton : public TIndicatorControl {
public:
  explicit TRadioButton(TComponent* AOwner);

protected:
  void Click() override;
  void CheckedChanged() override;
};

class TButton : public TWinControl {
public:
  explicit TButton(TComponent* AOwner);
  [[nodiscard]] bool GetDefault() const noexcept { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  [[nodiscard]] bool GetCancel() const noexcept { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  [[nodiscard]] TModalResult GetModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  /// OnClick, then the form's ModalResult = the button's when that is not mrNone.
  void Click() override;

protected:
  void KeyPress(Char& Key) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  bool FDefault = false;
  bool FCancel = false;
  TModalResult FModalResult = mrNone;
};

class TGroupBox : public TWinControl {
public:
  explicit TGroupBox(TComponent* AOwner);

protected:
  void PaintWindow(cairo_t* Cr) override;
};

/// A group of radio buttons, one per item of Items.
class TRadioGroup : public TGroupBox {
public:
  explicit TRadioGroup(TComponent* AOwner);
  [[nodiscard]] TStrings* Items() noexcept { return &FItems; }
  [[nodiscard]] int GetItemIndex() const noexcept { return FItemIndex; }
  /// -1 clears the choice; values out of range raise EListError.
  void SetItemIndex(int Value);
  TNotifyEvent OnChange;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  [[nodiscard]] TRect ItemRect(int Index) const;
  TStringList FItems;
  int FItemIndex = -1;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl {
public:
  explicit TComboBox(TComponent* AOwner);
  [[nodiscard]] TStrings* Items() noexcept { return &FItems; }
  [[nodiscard]] int GetItemIndex() const noexcept { return FItemIndex; }
  /// Selects an item and shows its text; -1 clears.
  void SetItemIndex(int Value);
  [[nodiscard]] TComboBoxStyle GetStyle() const noexcept { return FStyle; }
  void SetStyle(TComboBoxStyle Value) { FStyle = Value; }
  void WndProc(TMessage& Message) override;
  TNotifyEvent OnChange;

protected:
  void KeyDown(Word& Key, TShiftState Shift) override;
  void KeyPress(Char& Key) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  TStringList FItems;
  int FItemIndex = -1;
  TComboBoxStyle FStyle = csDropDown;
};

/// A list of items, one selectable. A click or an arrow key selects an item and runs
/// OnClick; setting ItemIndex runs no event.
class TListBox : public TWinControl {
public:
  explicit TListBox(TComponent* AOwner);
  [[nodiscard]] TStrings* Items() noexcept { return &FItems; }
  [[nodiscard]] int GetItemIndex() const noexcept { return FItemIndex; }
  /// -1 clears the selection; values out of range clear it too.
  void SetItemIndex(int Value);
  [[nodiscard]] int Count() const { return FItems.Count(); }
  [[nodiscard]] int GetItemHeight() const noexcept { return FItemHeight; }
  /// The item under the client point, or -1.
  [[nodiscard]] int ItemAtPos(TPoint P) const;
  [[nodiscard]] int GetTopIndex() const noexcept { return FTopIndex; }
  void WndProc(TMessage& Message) override;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(Word& Key, TShiftState Shift) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  void MakeVisible();
  TStringList FItems;
  int FItemIndex = -1;
  int FItemHeight = 13;
  int FTopIndex = 0;
};

enum TScrollBarKind { sbHorizontal, sbVertical };

class TScrollBar : public TWinControl {
public:
  explicit TScrollBar(TComponent* AOwner);
  [[nodiscard]] TScrollBarKind GetKind() const noexcept { return FKind; }
  /// Changing the kind swaps width and height.
  void SetKind(TScrollBarKind Value);
  [[nodiscard]] int GetMin() const noexcept { return FMin; }
  void SetMin(int Value) { SetParams(FPosition, Value, FMax); }
  [[nodiscard]] int GetMax() const noexcept { return FMax; }
  void SetMax(int Value) { SetParams(FPosition, FMin, Value); }
  [[nodiscard]] int GetPosition() const noexcept { return FPosition; }
  /// Clamped to Min .. Max - PageSize + 1 (to Max when PageSize is 0); OnChange when
  /// the value changes.
  void SetPosition(int Value) { SetParams(Value, FMin, FMax); }
  void SetParams(int APosition, int AMin, int AMax);
  [[nodiscard]] int GetPageSize() const noexcept { return FPageSize; }
  void SetPageSize(int Value);
  [[nodiscard]] int GetLargeChange() const noexcept { return FLargeChange; }
  void SetLargeChange(int Value) { FLargeChange = Value; }
  [[nodiscard]] int GetSmallChange() const noexcept { return FSmallChange; }
  void SetSmallChange(int Value) { FSmallChange = Value; }
  TNotifyEvent OnChange;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  [[nodiscard]] int Length() const noexcept { return FKind == sbHorizontal ? GetWidth() : GetHeight(); }
  [[nodiscard]] int Thickness() const noexcept { return FKind == sbHorizontal ? GetHeight() : GetWidth(); }
  void ThumbSpan(int& Start, int& Size) const noexcept;
  TScrollBarKind FKind = sbHorizontal;
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
  int FPageSize = 0;
  int FLargeChange = 1;
  int FSmallChange = 1;
  int FDragOffset = -1;
};

class TPageControl;

class TTabSheet : public TWinControl {
public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  [[nodiscard]] TPageControl* GetPageControl() const noexcept { return FPageControl; }
  void SetPageControl(TPageControl* Value);
  [[nodiscard]] bool GetTabVisible() const noexcept { return FTabVisible; }
  void SetTabVisible(bool Value);

private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
};

class TPageControl : public TWinControl {
public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  [[nodiscard]] int PageCount() const noexcept { return static_cast<int>(FPages.size()); }
  [[nodiscard]] TTabSheet* Pages(int Index) const { return FPages.at(static_cast<std::size_t>(Index)); }
  [[nodiscard]] TTabSheet* GetActivePage() const noexcept { return FActivePage; }
  /// Shows that page and hides the others.
  void SetActivePage(TTabSheet* Page);
  [[nodiscard]] int GetActivePageIndex() const;
  /// Height of the tab row (0 when no tab is visible).
  [[nodiscard]] int TabHeight() const;
  void LayoutPages();
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

protected:
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void PaintWindow(cairo_t* Cr) override;

private:
  friend class TTabSheet;
  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
};

}  // namespace qv
