// Painting helpers of the code editor.
#pragma once

#include "Platform/vcl/Graphics.h"
#include "Platform/vcl/Types.h"

namespace qv {

/// Draws the 14 x 14 folding button centred in ARect: black pen, white brush (the
/// Boolean does not change the drawing).
void QvPaintTreeButton(TCanvas* ACanvas, const TRect& ARect, bool AExpanded);

}  // namespace qv
