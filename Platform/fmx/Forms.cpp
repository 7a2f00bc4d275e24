/*
 * Puts FireMonkey forms on top of the VCL layer. Each form owns a VCL window and forwards size,
 * caption and visibility to it, so that state has no second copy here. Painting runs the other
 * way: the window's surface control walks the form's children and draws them. Forms enter the
 * screen's list on construction and leave it on destruction, while message sources share one list
 * that ProcessMessages polls between two runs of the VCL queue.
 */
#include "Platform/fmx/Forms.h"

#include <cairo.h>

#include <algorithm>

namespace qv::fmx {

namespace {

// Fills the native window and draws the form's controls onto it; native child windows
// that other layers place on the window come after it and so draw on top.
class TFormSurface final : public qv::TCustomControl {
public:
  TFormSurface(qv::TCustomForm* AWindow, TCommonCustomForm* AForm) : qv::TCustomControl(AWindow), FForm(AForm) {
    SetParent(AWindow);
    SetAlign(alClient);
    SetColor(clWhite);
  }

protected:
  // The base class paints first, so the children land on top of its output; later children cover
  // earlier ones.
  void PaintWindow(cairo_t* Cr) override {
    qv::TCustomControl::PaintWindow(Cr);
    for (int I = 0; I < FForm->ChildrenCount(); ++I) {
      auto* C = dynamic_cast<fmx::TControl*>(FForm->Children(I));
      if (!C) continue;
      // Save and restore keep the offsets from adding up: children at X 10 and 30 are drawn there,
      // not at 10 and 40.
      cairo_save(Cr);
      cairo_translate(Cr, C->GetPosition().X, C->GetPosition().Y);
      C->PaintTo(Cr);
      cairo_restore(Cr);
    }
  }

private:
  TCommonCustomForm* FForm;
};

std::vector<IQvMessageSource*>& Sources() {
  static std::vector<IQvMessageSource*> List;
  return List;
}

}  // namespace

TCommonCustomForm::TCommonCustomForm(TComponent* AOwner)
    : TFmxObject(AOwner), FWindow(std::make_unique<qv::TForm>(nullptr)) {
  new TFormSurface(FWindow.get(), this);  // owned by the window
  FHandle = std::make_unique<TWindowHandle>(FWindow->Handle());
  FWindow->SetBounds(0, 0, 640, 480);
  Screen()->AddForm(this);
}

TCommonCustomForm::~TCommonCustomForm() {
  // Runs before the members are destroyed, so GetActiveForm cannot reach a form whose window is
  // gone.
  Screen()->RemoveForm(this);
}

int TCommonCustomForm::GetWidth() const noexcept { return FWindow->GetWidth(); }
int TCommonCustomForm::GetHeight() const noexcept { return FWindow->GetHeight(); }
void TCommonCustomForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FWindow->SetBounds(ALeft, ATop, AWidth, AHeight);
}
std::string TCommonCustomForm::GetCaption() const { return FWindow->GetCaption(); }
void TCommonCustomForm::SetCaption(std::string_view Value) { FWindow->SetCaption(Value); }
bool TCommonCustomForm::GetVisible() const noexcept { return FWindow->GetVisible(); }
void TCommonCustomForm::Show() { FWindow->Show(); }
void TCommonCustomForm::Hide() { FWindow->Hide(); }
// The qv:: prefix matters: plain Screen() would find this namespace's own screen.
bool TCommonCustomForm::GetActive() const noexcept { return qv::Screen()->GetActiveForm() == FWindow.get(); }
void TCommonCustomForm::Invalidate() { FWindow->Invalidate(); }

TCommonCustomForm* TScreen::GetActiveForm() const noexcept {
  for (TCommonCustomForm* F : FForms)
    if (F->GetActive()) return F;
  return nullptr;
}

void TScreen::RemoveForm(TCommonCustomForm* F) noexcept {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), F), FForms.end());
}

void TApplication::ProcessMessages() {
  qv::Application()->ProcessMessages();
  // A source may remove itself (or another) while it runs: walk a copy, skipping the
  // ones that left meanwhile.
  const std::vector<IQvMessageSource*> Now = Sources();
  for (IQvMessageSource* S : Now) {
    auto& List = Sources();
    // Looks in the live list: if A, B and C were copied and A removes B, B is skipped and C still
    // polled. A source added meanwhile waits for the next call.
    if (std::find(List.begin(), List.end(), S) != List.end()) S->PollMessages();
  }
  // Handles window messages that the sources queued while polled.
  qv::Application()->ProcessMessages();
}

TApplication* Application() {
  static TApplication App(nullptr);
  return &App;
}

TScreen* Screen() {
  static TScreen S(nullptr);
  return &S;
}

void QvAddMessageSource(IQvMessageSource* Source) { Sources().push_back(Source); }

void QvRemoveMessageSource(IQvMessageSource* Source) noexcept {
  auto& List = Sources();
  List.erase(std::remove(List.begin(), List.end(), Source), List.end());
}

}  // namespace qv::fmx
