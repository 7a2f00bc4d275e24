// The properties dialog: one row per property of a client object (names, type, value,
// and for extended properties their id and property set), sortable by any column, the
// selected rows copyable to the clipboard as aligned text.
#pragma once

#include "Packages/ews/uQvEWSTypes.h"
#include "Platform/vcl/ComCtrls.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

namespace qv {

class TFrmQvEWSProperties : public TForm {
public:
  explicit TFrmQvEWSProperties(TComponent* AOwner);

  /// Fills the list from the object's properties, sorted by the first column.
  void SetPropObj(const IRef<IQvEWSPropObject>& APropObj);
  [[nodiscard]] int GetSortIndex() const noexcept { return FSortIndex; }

  void CompareEvent(TObject* Sender, TListItem* Item1, TListItem* Item2, NativeInt Data, int& Compare);
  void lvPropsColumnClick(TObject* Sender, TListColumn* Column);
  void BtnToClibBrdClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);
  void FormKeyDown(TObject* Sender, Word& Key, TShiftState Shift);

  TPanel* pnlHeader;
  TLabel* lblTitle;
  TLabel* lblDescription;
  TBevel* bvlHeader;
  TListView* lvProps;
  TPanel* pnlFooter;
  TButton* btnCopy;
  TButton* btnClose;

private:
  Integer FSortIndex = 0;
};

/// Shows the properties of APropObj in a modal dialog (the client's ShowProperties).
void ShowProps(const IRef<IQvEWSPropObject>& APropObj);

}  // namespace qv
