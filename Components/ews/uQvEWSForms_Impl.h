// Building blocks of the package's forms.
#pragma once

#include "Platform/vcl/Controls.h"
#include "Platform/vcl/StdCtrls.h"

#include <string_view>

namespace qv::detail {

/// A control owned by Owner, placed on Parent.
template <class T>
T* Make(TComponent* Owner, TWinControl* Parent, std::string_view Name, int L, int T_, int W, int H) {
  // Owner frees the control, so callers keep the pointer but must not delete it. Owner and Parent
  // may differ: a title can sit on a panel and still belong to the form.
  auto* C = new T(Owner);
  C->SetName(Name);
  C->SetParent(Parent);
  C->SetBounds(L, T_, W, H);
  return C;
}

// Fixes the size at 65 by 13; use Make for a label that needs another.
inline TLabel* MakeLabel(TComponent* Owner, TWinControl* Parent, std::string_view Name, std::string_view Caption, int L,
                         int T) {
  auto* C = Make<TLabel>(Owner, Parent, Name, L, T, 65, 13);
  C->SetText(Caption);
  return C;
}

// Fixes the size at 75 by 25, so only the position varies.
inline TButton* MakeButton(TComponent* Owner, TWinControl* Parent, std::string_view Name, std::string_view Caption,
                           int L, int T) {
  auto* C = Make<TButton>(Owner, Parent, Name, L, T, 75, 25);
  C->SetText(Caption);
  return C;
}

}  // namespace qv::detail
