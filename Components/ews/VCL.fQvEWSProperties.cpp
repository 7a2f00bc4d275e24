/*
 * Shows the properties of one object as text rows and lets the user sort and copy them. ShowProps
 * creates the form, has SetPropObj read every property into list rows, and then runs it modally.
 * From there on only the list's text is used: sorting and copying both read cells through Column
 * and never go back to the object. FSortIndex links a header click to the comparison that the list
 * view calls while it sorts.
 */
#include "Components/ews/VCL.fQvEWSProperties.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/vcl/Clipbrd.h"

#include <memory>

namespace qv {

namespace {

// A row may lack columns (a property whose definition or type could not be read):
// sorting and copying read those as empty.
std::string Column(TListItem* Item, int Index) {
  // The caption is column 0 and sub-item n - 1 is column n, so the Value column, index 3, is read
  // from Strings(2).
  if (Index == 0) return Item->GetCaption();
  TStrings* S = Item->SubItems();
  return Index - 1 < S->Count() ? S->Strings(Index - 1) : std::string();
}

// A named extended property shows its name, another one its number in decimal, so an id of 26
// gives "26". Ordinary properties give an empty cell.
std::string ExtendedId(const TQvEWSFieldDef& D) {
  if (!D.Extended) return {};
  return D.PropertyName != 0 ? EWSShortNameToStr(D.PropertyName) : std::to_string(D.PropertyId);
}

// A property set given by its own id wins over a distinguished one, which is shown by its short
// name.
std::string ExtendedSet(const TQvEWSFieldDef& D) {
  if (!D.Extended) return {};
  return D.HasPropertySetId ? D.PropertySetId.ToString() : EWSShortNameToStr(D.DistinguishedPropertySetId);
}

}  // namespace

TFrmQvEWSProperties::TFrmQvEWSProperties(TComponent* AOwner) : TForm(AOwner) {
  SetName("FrmQvEWSProperties");
  SetText("EWS Properties");
  SetBounds(0, 0, 784, 523);
  SetPosition(poScreenCenter);
  // The form has to see keys before the focused list does, or Escape would not reach FormKeyDown.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };

  pnlHeader = new TPanel(this);
  pnlHeader->SetName("pnlHeader");
  pnlHeader->SetParent(this);
  pnlHeader->SetBevelOuter(bvNone);
  pnlHeader->SetParentBackground(false);
  pnlHeader->SetColor(clWhite);
  pnlHeader->SetHeight(57);
  pnlHeader->SetAlign(alTop);
  lblTitle = new TLabel(this);
  lblTitle->SetName("lblTitle");
  lblTitle->SetParent(pnlHeader);
  lblTitle->Font()->SetName("Tahoma");
  lblTitle->Font()->SetStyle({fsBold});
  lblTitle->SetText("EWS Object Properties");
  lblTitle->SetBounds(16, 10, lblTitle->GetWidth(), lblTitle->GetHeight());
  lblDescription = new TLabel(this);
  lblDescription->SetName("lblDescription");
  lblDescription->SetParent(pnlHeader);
  lblDescription->SetText("This form displays all available properties of a EWS item.");
  lblDescription->SetBounds(32, 30, lblDescription->GetWidth(), lblDescription->GetHeight());
  bvlHeader = new TBevel(this);
  bvlHeader->SetName("bvlHeader");
  bvlHeader->SetParent(this);
  bvlHeader->SetShape(bsTopLine);
  bvlHeader->SetHeight(2);
  bvlHeader->SetAlign(alTop);

  pnlFooter = new TPanel(this);
  pnlFooter->SetName("pnlFooter");
  pnlFooter->SetParent(this);
  pnlFooter->SetBevelOuter(bvNone);
  pnlFooter->SetHeight(41);
  pnlFooter->SetAlign(alBottom);
  btnCopy = new TButton(this);
  btnCopy->SetName("btnCopy");
  btnCopy->SetParent(pnlFooter);
  btnCopy->SetText("&To Clipboard");
  // Counted back from the form's width of 784: Close starts at 701 and ends 8 before the edge, and
  // this button runs from 593 to 693, leaving a gap of 8. A new form width needs both sums
  // changed.
  btnCopy->SetBounds(784 - 8 - 75 - 8 - 100, 8, 100, 25);
  btnCopy->OnClick = [this](TObject* S) { BtnToClibBrdClick(S); };
  btnClose = new TButton(this);
  btnClose->SetName("btnClose");
  btnClose->SetParent(pnlFooter);
  btnClose->SetText("&Close");
  btnClose->SetBounds(784 - 8 - 75, 8, 75, 25);
  btnClose->OnClick = [this](TObject* S) { btnCloseClick(S); };

  lvProps = new TListView(this);
  lvProps->SetName("lvProps");
  lvProps->SetParent(this);
  lvProps->SetAlign(alClient);
  lvProps->SetViewStyle(vsReport);
  lvProps->SetMultiSelect(true);
  lvProps->SetReadOnly(true);
  lvProps->SetRowSelect(true);
  lvProps->SetAllocBy(16);
  // The order is shared knowledge: SetPropObj adds its cells in it, and BtnToClibBrdClick picks
  // columns by these indexes. Value has width 0 because it is set to size itself below.
  const struct {
    const char* Caption;
    int Width;
  } Cols[] = {{"PropName", 80}, {"ElmName", 150}, {"Type", 70}, {"Value", 0}, {"PropID", 75}, {"PropGUID", 150}};
  for (const auto& C : Cols) {
    TListColumn* Col = lvProps->Columns()->Add();
    Col->SetCaption(C.Caption);
    Col->SetWidth(C.Width);
  }
  lvProps->Columns()->Items(3)->SetAutoSize(true);
  lvProps->OnColumnClick = [this](TObject* S, TListColumn* C) { lvPropsColumnClick(S, C); };
  SetActiveControl(lvProps);
}

// Replaces all rows. A null object leaves the list empty. BeginUpdate is paired with EndUpdate on
// the failing path too, since the list would otherwise stay locked against repainting.
void TFrmQvEWSProperties::SetPropObj(const IRef<IQvEWSPropObject>& APropObj) {
  TListItems* Items = lvProps->Items();
  Items->BeginUpdate();
  try {
    Items->Clear();
    const int N = APropObj ? APropObj->GetPropCount() : 0;
    for (int I = 0; I < N; ++I) {
      TListItem* Row = Items->Add();
      try {
        TQvEWSData* D = APropObj->GetProp(I);
        Row->SetCaption(D->GetName());
        Row->SubItems()->Add(EWSShortNameToStr(D->PropDef().ElementShortName));
        Row->SubItems()->Add(D->GetTypeInfo()->Name());
        // The three texts are read before any of them is added, so a failure in one cannot leave
        // the others in the wrong column. Such a row ends with the word AValue in the Value
        // column, and Column reads its last two cells as empty.
        std::string Value, Id, Set;
        try {
          Value = D->GetAsString();
          Id = ExtendedId(D->PropDef());
          Set = ExtendedSet(D->PropDef());
        } catch (const std::exception&) {
          Row->SubItems()->Add("AValue");
          continue;
        }
        Row->SubItems()->Add(Value);
        Row->SubItems()->Add(Id);
        Row->SubItems()->Add(Set);
      } catch (const std::exception&) {
        // One unreadable property leaves its row incomplete; the others still show.
      }
    }
  } catch (...) {
    Items->EndUpdate();
    throw;
  }
  Items->EndUpdate();
  // Sorts as a click on the first header would, which also resets a sort column chosen for an
  // earlier object.
  lvPropsColumnClick(lvProps, lvProps->Columns()->Items(0));
}

// Every column compares as text without regard to case, numbers included, so an id of "10" sorts
// before "9".
void TFrmQvEWSProperties::CompareEvent(TObject*, TListItem* Item1, TListItem* Item2, NativeInt, int& Compare) {
  Compare = CompareText(Column(Item1, FSortIndex), Column(Item2, FSortIndex));
}

// A missing column counts as the first. The index and the compare handler are set before the sort
// type, because turning sorting on already calls the handler.
void TFrmQvEWSProperties::lvPropsColumnClick(TObject*, TListColumn* Column) {
  FSortIndex = Column ? Column->Index() : 0;
  lvProps->OnCompare = [this](TObject* S, TListItem* A, TListItem* B, NativeInt D, int& C) { CompareEvent(S, A, B, D, C); };
  // Off and on again, so that every click sorts anew.
  lvProps->SetSortType(stNone);
  lvProps->SetSortType(stBoth);
}

// Writes one line per selected row, in the order name, element, value, id, type, which differs
// from the order on screen. The widths are minimums: shorter texts are padded on the right, longer
// ones are kept whole and push the rest of the line along.
void TFrmQvEWSProperties::BtnToClibBrdClick(TObject*) {
  std::string Text;
  for (TListItem* I = lvProps->GetNextSelected(nullptr); I; I = lvProps->GetNextSelected(I)) {
    Text += Format("%-40s - %-15s - %-15s - %-20s - %s ", Column(I, 0), Column(I, 1), Column(I, 3), Column(I, 4),
                   Column(I, 2));
    Text += "\r\n";
  }
  Clipboard()->SetAsText(Text);
}

void TFrmQvEWSProperties::btnCloseClick(TObject*) { Close(); }

void TFrmQvEWSProperties::FormKeyDown(TObject*, Word& Key, TShiftState) {
  if (Key == VK_ESCAPE) Close();
}

// The form has no owner, so the unique_ptr alone deletes it, also when filling it raises. The rows
// must be in place before ShowModal, which returns only once the dialog is closed.
void ShowProps(const IRef<IQvEWSPropObject>& APropObj) {
  auto F = std::make_unique<TFrmQvEWSProperties>(nullptr);
  F->AfterConstruction();
  F->SetPropObj(APropObj);
  F->ShowModal();
}

}  // namespace qv
