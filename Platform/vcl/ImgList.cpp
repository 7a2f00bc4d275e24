/*
 * Keeps equally sized ARGB32 cairo surfaces and paints them by index. Both ways of adding end in
 * Append, which turns a bitmap plus a mask or key colour into pixels that are either fully opaque
 * or fully transparent. Draw blends a stored surface onto a canvas, and GetBitmap reuses it over a
 * white ground. Changes to the size or content end in OnChange, run after the list is updated.
 */
#include "Platform/vcl/ImgList.h"

#include "Platform/rtl/SysUtils.h"

#include <cairo.h>

#include <cstdint>

namespace qv {

struct TCustomImageList::TImage {
  cairo_surface_t* S = nullptr;  // ARGB32, premultiplied
  explicit TImage(int W, int H) : S(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H)) {}
  ~TImage() { cairo_surface_destroy(S); }
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;
};

TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomImageList::~TCustomImageList() = default;

void TCustomImageList::Changed() {
  if (OnChange) OnChange(this);
}

void TCustomImageList::SetSize(int AWidth, int AHeight) {
  if (AWidth < 1) AWidth = 1;
  if (AHeight < 1) AHeight = 1;
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  // Stored surfaces keep the size they were created with, so none may stay once the size changes.
  FImages.clear();
  Changed();
}

int TCustomImageList::Add(TBitmap* Image, TBitmap* Mask) { return Append(Image, Mask, clNone); }

int TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor) { return Append(Image, nullptr, MaskColor); }

int TCustomImageList::Append(TBitmap* Image, TBitmap* Mask, TColor MaskColor) {
  auto Img = std::make_unique<TImage>(FWidth, FHeight);
  cairo_surface_flush(Img->S);
  auto* Data = cairo_image_surface_get_data(Img->S);
  const int Stride = cairo_image_surface_get_stride(Img->S);
  const TColor Key = MaskColor == clNone ? clNone : ColorToRGB(MaskColor);
  for (int Y = 0; Y < FHeight; ++Y) {
    auto* Row = reinterpret_cast<std::uint32_t*>(Data + Y * Stride);
    for (int X = 0; X < FWidth; ++X) {
      const TColor C = Image ? Image->Pixel(X, Y) : clNone;
      // Key is already resolved to RGB, so a system colour works as mask colour. A null Image or a
      // pixel outside it gives clNone and stays transparent, which pads small images.
      bool Opaque = C != clNone && C != Key;
      if (Opaque && Mask) Opaque = Mask->Pixel(X, Y) == clBlack;
      if (!Opaque) {
        Row[X] = 0;
        continue;
      }
      const auto U = static_cast<std::uint32_t>(C);  // 0x00BBGGRR
      // Swaps red and blue and sets full alpha: clRed, 0x0000FF, becomes 0xFFFF0000. At alpha 255
      // premultiplying changes nothing.
      Row[X] = 0xFF000000u | ((U & 0xFF) << 16) | (U & 0xFF00) | ((U >> 16) & 0xFF);
    }
  }
  // Cairo must be told of pixels written directly, or it may use stale cached content.
  cairo_surface_mark_dirty(Img->S);
  FImages.push_back(std::move(Img));
  Changed();
  return Count() - 1;
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EInvalidOperation("Invalid ImageList Index");
  FImages.erase(FImages.begin() + Index);
  Changed();
}

void TCustomImageList::Clear() {
  if (FImages.empty()) return;
  FImages.clear();
  Changed();
}

void TCustomImageList::Draw(TCanvas* Canvas, int X, int Y, int Index, bool Enabled) {
  cairo_t* Cr = Canvas ? Canvas->Handle() : nullptr;
  if (!Cr || Index < 0 || Index >= Count()) return;
  cairo_surface_t* S = FImages[static_cast<std::size_t>(Index)]->S;
  cairo_save(Cr);
  cairo_rectangle(Cr, X, Y, FWidth, FHeight);
  cairo_clip(Cr);
  cairo_set_source_surface(Cr, S, X, Y);
  cairo_paint_with_alpha(Cr, Enabled ? 1.0 : 0.4);
  cairo_restore(Cr);
}

void TCustomImageList::GetBitmap(int Index, TBitmap* Image) {
  if (!Image) return;
  Image->SetSize(FWidth, FHeight);
  TCanvas* C = Image->Canvas();
  C->Brush().Style = bsSolid;
  C->Brush().Color = clWhite;
  C->FillRect(Rect(0, 0, FWidth, FHeight));
  Draw(C, 0, 0, Index);
}

}  // namespace qv
