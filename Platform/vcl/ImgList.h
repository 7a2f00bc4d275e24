// Image lists: a row of equally sized images that list and tree views draw by index.
// Each image keeps an alpha channel, so masked images draw over any background.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/vcl/Graphics.h"

#include <memory>
#include <vector>

namespace qv {

class TCustomImageList : public TComponent {
public:
  explicit TCustomImageList(TComponent* AOwner);
  ~TCustomImageList() override;

  [[nodiscard]] int GetWidth() const noexcept { return FWidth; }
  [[nodiscard]] int GetHeight() const noexcept { return FHeight; }
  /// Changing the size empties the list.
  void SetWidth(int Value) { SetSize(Value, FHeight); }
  void SetHeight(int Value) { SetSize(FWidth, Value); }
  void SetSize(int AWidth, int AHeight);
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FImages.size()); }

  /// Appends the image (cropped or padded to the list's size) and answers its index.
  /// Where Mask is given, its black pixels keep the image and the others make it
  /// transparent.
  int Add(TBitmap* Image, TBitmap* Mask = nullptr);
  /// Appends the image with every pixel of MaskColor transparent.
  int AddMasked(TBitmap* Image, TColor MaskColor);
  /// Raises EInvalidOperation "Invalid ImageList Index" for an index out of range.
  void Delete(int Index);
  void Clear();
  /// Draws image Index with its top left at (X, Y); a disabled image is drawn greyed.
  /// An index out of range draws nothing, as the platform does.
  void Draw(TCanvas* Canvas, int X, int Y, int Index, bool Enabled = true);
  /// Copies image Index onto a bitmap of the list's size (transparent parts white).
  void GetBitmap(int Index, TBitmap* Image);

  TNotifyEvent OnChange;

private:
  struct TImage;
  void Changed();
  int Append(TBitmap* Image, TBitmap* Mask, TColor MaskColor);
  int FWidth = 16;
  int FHeight = 16;
  std::vector<std::unique_ptr<TImage>> FImages;
};

class TImageList : public TCustomImageList {
public:
  explicit TImageList(TComponent* AOwner) : TCustomImageList(AOwner) {}
};

}  // namespace qv
