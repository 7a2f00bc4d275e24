// FireMonkey forms, the screen's form list and the application. A form is drawn on a
// native window of the VCL layer (headless by default, X11 when chosen there), so its
// handle is that window and its controls show in the window's snapshots.
#pragma once

#include "Platform/fmx/Controls.h"
#include "Platform/vcl/Forms.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::fmx {

class TCommonCustomForm : public TFmxObject {
public:
  /// A new form is hidden and listed by the screen.
  explicit TCommonCustomForm(TComponent* AOwner);
  ~TCommonCustomForm() override;

  /// The form's native window.
  [[nodiscard]] TWindowHandle* GetHandle() const noexcept { return FHandle.get(); }
  /// The VCL window the form draws on (internal: the layer's native side).
  [[nodiscard]] qv::TCustomForm* Window() const noexcept { return FWindow.get(); }

  [[nodiscard]] int GetWidth() const noexcept;
  [[nodiscard]] int GetHeight() const noexcept;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  [[nodiscard]] std::string GetCaption() const;
  void SetCaption(std::string_view Value);
  [[nodiscard]] bool GetVisible() const noexcept;
  /// Showing a form makes it the active one.
  void Show();
  void Hide();
  /// Whether the form is the active form of the screen.
  [[nodiscard]] bool GetActive() const noexcept;
  /// Redraws the form's controls (when the queue is idle).
  void Invalidate();

protected:
  void ChildrenChanged() override { Invalidate(); }

private:
  std::unique_ptr<qv::TCustomForm> FWindow;
  std::unique_ptr<TWindowHandle> FHandle;
};

class TForm : public TCommonCustomForm {
public:
  explicit TForm(TComponent* AOwner) : TCommonCustomForm(AOwner) {}
};

/// The FireMonkey forms of the thread, in creation order.
class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}
  [[nodiscard]] int FormCount() const noexcept { return static_cast<int>(FForms.size()); }
  [[nodiscard]] TCommonCustomForm* Forms(int Index) const { return FForms.at(static_cast<std::size_t>(Index)); }
  /// The form whose window is the active one, or nullptr.
  [[nodiscard]] TCommonCustomForm* GetActiveForm() const noexcept;

  // Internal bookkeeping of the forms.
  void AddForm(TCommonCustomForm* F) { FForms.push_back(F); }
  void RemoveForm(TCommonCustomForm* F) noexcept;

private:
  std::vector<TCommonCustomForm*> FForms;
};

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner) : TComponent(AOwner) {}
  /// Handles every queued window message (the VCL layer's queue), then gives each
  /// message source (native objects that talk to another process) its turn.
  void ProcessMessages();
};

[[nodiscard]] TApplication* Application();
[[nodiscard]] TScreen* Screen();

/// A source of messages outside the window queue (a pipe to a child process) that
/// ProcessMessages polls without waiting. Internal to the platform layers.
class IQvMessageSource {
public:
  virtual ~IQvMessageSource() = default;
  virtual void PollMessages() = 0;
};
void QvAddMessageSource(IQvMessageSource* Source);
void QvRemoveMessageSource(IQvMessageSource* Source) noexcept;

}  // namespace qv::fmx
