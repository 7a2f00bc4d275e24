/*
 * Connects the code editor to a dataset field through a TFieldDataLink. Events of the link drive
 * one direction: DataChange fills the editor and UpdateData writes it back. The user's changes go
 * the other way, through Changed and the key handlers, which first call EnsureEditState and so
 * stop with an exception if the dataset may not be edited. FBeginEdit joins the two: EditingChange
 * sets it and the next DataChange uses it up, so the switch to edit state does not reload the
 * text.
 */
#include "Components/codeeditor/uQvDbCodeEdit.h"

#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/vcl/Messages.h"

namespace qv {

namespace {
// The caret and both selection ends, put back in the order the caller needs.
struct TCaretState {
  int Line, Col;
  TPoint SelStart, SelEnd;
};
TCaretState Remember(const TQvCodeEdit& E) {
  return TCaretState{E.GetLinePos(), E.GetCharPos(), E.GetSelStart(), E.GetSelEnd()};
}
}  // namespace

TQvDbCodeEdit::TQvDbCodeEdit(TComponent* AOwner) : TQvCodeEdit(AOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->SetControl(this);
  // The handlers capture this, which is sound because the editor owns the link and frees it in its
  // own destructor.
  FDataLink->OnDataChange = [this](TObject* S) { DataChange(S); };
  FDataLink->OnEditingChange = [this](TObject* S) { EditingChange(S); };
  FDataLink->OnUpdateData = [this](TObject* S) { UpdateData(S); };
}

// reset empties the pointer before it deletes the link, so the null tests in Notification and the
// read-only methods hold even for calls made during the deletion.
TQvDbCodeEdit::~TQvDbCodeEdit() { FDataLink.reset(); }

void TQvDbCodeEdit::Loaded() {
  TQvCodeEdit::Loaded();
  if (ComponentState().Contains(csDesigning)) DataChange(this);
}

void TQvDbCodeEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TQvCodeEdit::Notification(AComponent, Operation);
  // The data source is being destroyed, so the link must let go of it. The request for this notice
  // is made in SetDataSource.
  if (Operation == opRemove && FDataLink && AComponent == GetDataSource()) SetDataSource(nullptr);
}

void TQvDbCodeEdit::SetDataSource(TDataSource* Value) {
  if (!(FDataLink->DataSourceFixed && ComponentState().Contains(csLoading))) FDataLink->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
}

bool TQvDbCodeEdit::GetReadOnly() const {
  return TQvCodeEdit::GetReadOnly() || (FDataLink && FDataLink->ReadOnly());
}

void TQvDbCodeEdit::SetReadOnly(bool Value) {
  TQvCodeEdit::SetReadOnly(Value);
  if (FDataLink) FDataLink->SetReadOnly(Value);
}

void TQvDbCodeEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_GETDATALINK: Message.Result = reinterpret_cast<LRESULT>(FDataLink.get()); return;
    case CM_ENTER:
      // Focus is noted before the base class handles the message. On exit the order matters too:
      // the record is updated first, since SetFocused may reset the link and reload the field's
      // text.
      SetFocused(true);
      break;
    case CM_EXIT:
      // a failed update keeps the focus here (the focus change is refused) and reaches the caller
      FDataLink->UpdateRecord();
      SetFocused(false);
      break;
    default: break;
  }
  TQvCodeEdit::WndProc(Message);
}

void TQvDbCodeEdit::DataChange(TObject*) {
  if (TField* F = Field()) {
    // Skipping the reload also skips OnLoadData and the read-only update.
    if (FBeginEdit) {
      FBeginEdit = false;
      return;
    }
    if (IsBlob()) LoadMemo();
    else SetText(F->AsString());
    if (OnLoadData) OnLoadData(this);
  } else {
    SetText(ComponentState().Contains(csDesigning) ? GetName() : std::string());
  }
  UpdateReadOnly();
}

void TQvDbCodeEdit::LoadMemo() {
  const TCaretState C = Remember(*this);
  auto Restore = [&] {
    // Selection first, caret last, the reverse of EnsureEditState; keep both orders as they are.
    // It runs on success as well as on failure, because loading resets the position.
    SetSelStart(C.SelStart);
    SetSelEnd(C.SelEnd);
    SetLinePos(C.Line);
    SetCharPos(C.Col);
  };
  try {
    TField* F = Field();
    if (F->AsString().empty()) {
      Lines()->Clear();
    } else {
      try {
        // The stream is created before BeginUpdate, so a failure here leaves no update open. A
        // failure while loading ends the update and is then rethrown to the handler below.
        std::unique_ptr<TStream> S = F->DataSet()->CreateBlobStream(F, bmRead);
        Lines()->BeginUpdate();
        try {
          Lines()->LoadFromStream(S.get());
        } catch (...) {
          Lines()->EndUpdate();
          throw;
        }
        Lines()->EndUpdate();
      } catch (const EInvalidOperation& E) {
        // An invalid operation is not raised to the caller: its message appears in parentheses as
        // the editor's text.
        Lines()->SetText(Format("(%s)", E.Message()));
      }
    }
    InitSelectionAndPosition();
    EditingChange(this);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

void TQvDbCodeEdit::UpdateData(TObject*) {
  TField* F = Field();
  if (IsBlob()) {
    {
      std::unique_ptr<TStream> S = F->DataSet()->CreateBlobStream(F, bmWrite);
      Lines()->SaveToStream(S.get());
    }  // the stream stores its bytes into the field when freed
    // The cast relies on IsBlob above having checked the type. Validation has to wait until the
    // stream is gone.
    static_cast<TBlobField*>(F)->Validate(nullptr);
  } else {
    // the last line's break is the list's, not the user's: a one-line field stays one line
    std::string T = Lines()->GetText();
    // Just one break is removed: "abc" with a break becomes "abc", while a blank line the user
    // added at the end survives.
    if (T.ends_with("\r\n")) T.resize(T.size() - 2);
    else if (T.ends_with('\n')) T.pop_back();
    F->SetAsString(T);
  }
}

void TQvDbCodeEdit::EnsureEditState() {
  const TCaretState C = Remember(*this);
  auto Restore = [&] {
    SetLinePos(C.Line);
    SetCharPos(C.Col);
    SetSelStart(C.SelStart);
    SetSelEnd(C.SelEnd);
  };
  try {
    TDataSet* D = FDataLink->DataSet();
    TDataSource* Src = FDataLink->DataSource();
    // Acts in browse state only; a dataset already in edit or insert state, or none at all, passes
    // through. The caret and selection are put back afterwards because Edit can set off the link's
    // events.
    if (D && Src && D->State() == dsBrowse) {
      if (!Src->AutoEdit() || GetReadOnly()) throw EAbort("Can't go to editstate");
      D->Edit();
    }
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

void TQvDbCodeEdit::EditingChange(TObject*) {
  TDataSource* Src = FDataLink->DataSource();
  // Insert state is left out, since a new record brings values of its own that DataChange has to
  // show.
  if (FDataLink->Editing() && Src && Src->State() != dsInsert) FBeginEdit = true;
}

void TQvDbCodeEdit::Changed() {
  // Must come first: if it raises, the link is not marked as modified and the base class does not
  // report the change.
  EnsureEditState();
  FDataLink->Modified();
  TQvCodeEdit::Changed();
}

void TQvDbCodeEdit::KeyCommand(Word& Key, TShiftState Shift) {
  // Exact comparison, so Ctrl together with Shift does not count. Two of the codes below need Ctrl
  // alone; the other three ask for edit state with any modifiers, before the base class acts on
  // the key.
  const bool OnlyCtrl = Shift == TShiftState{ssCtrl};
  if (Key == 0x58 || Key == 0x78 || Key == 0x2D || ((Key == 0x56 || Key == 0x76) && OnlyCtrl)) EnsureEditState();
  TQvCodeEdit::KeyCommand(Key, Shift);
}

void TQvDbCodeEdit::KeyDown(Word& Key, TShiftState Shift) {
  if (Key == 0x2E) EnsureEditState();
  TQvCodeEdit::KeyDown(Key, Shift);
}

void TQvDbCodeEdit::SetFocused(bool Value) {
  if (FFocused == Value) return;
  FFocused = Value;
  // Blob text is left alone on a focus change; other fields are refreshed through the link.
  if (!IsBlob()) FDataLink->Reset();
}

void TQvDbCodeEdit::UpdateReadOnly() {
  // The field's flag replaces whatever was set before, in the editor and the link alike; without a
  // field the old setting stays.
  if (TField* F = Field()) SetReadOnly(F->ReadOnly());
}

}  // namespace qv
