// The base of the dialogs that the client holds as reference-counted interfaces: the
// last release frees the form. Such a form may also have a component owner; whichever
// goes first, the form is freed once. An owner destroyed while references remain lets
// the form go (it leaves the owner, hidden) and the last release frees it; a last
// release before the owner goes frees the form, which leaves its owner on the way.
#pragma once

#include "Platform/vcl/Forms.h"

#include <atomic>

namespace qv {

class TQvEWSCountedForm : public TForm {
public:
  int _AddRef() override;
  /// Frees the form when the count reaches 0.
  int _Release() override;
  [[nodiscard]] int GetRefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }
  /// Refuses an explicit Free while references remain (Exception SObjRefCountNotZero
  /// with the class name), before anything is destroyed.
  void BeforeDestruction() override;

protected:
  /// The count is 1 while the form is built, so references taken and dropped meanwhile
  /// do not free it; the most derived constructor ends with EndConstruction.
  explicit TQvEWSCountedForm(TComponent* AOwner);
  void EndConstruction() noexcept { FRefCount.fetch_sub(1, std::memory_order_acq_rel); }
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::atomic<int> FRefCount{1};
};

}  // namespace qv
