// The FireMonkey control base: rectangles, visibility, resize, the forms list and the
// native window behind a form.
#include "Platform/fmx/Forms.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;
using namespace qv::fmx;

namespace {

// Checks layout, visibility, ownership, the forms list and drawing through a box that counts its
// Resize calls and fills itself with one colour. Controls are created without an owner and linked
// with SetParent, so they may be destroyed in either order and have to unlink themselves.
class TBox : public fmx::TControl {
public:
  using fmx::TControl::TControl;
  int Resized = 0;
  TColor Fill = clRed;

protected:
  void Resize() override {
    // Counted apart from OnResize, which the inherited call raises, so the test can compare the
    // two.
    ++Resized;
    fmx::TControl::Resize();
  }
  void Paint(TCanvas* Canvas) override {
    Canvas->Brush().Color = Fill;
    // Paints from 0,0 because the canvas uses the control's own coordinates.
    Canvas->FillRect(Rect(0, 0, Trunc(GetWidth()), Trunc(GetHeight())));
  }
};

}  // namespace

TEST(FmxControl, LocalAndAbsoluteRectanglesFollowTheParents) {
  fmx::TForm Form(nullptr);
  TBox Outer(nullptr), Inner(nullptr);
  Outer.SetParent(&Form);
  Inner.SetParent(&Outer);
  Outer.SetBounds(10.5f, 20, 100, 80);
  Inner.SetBounds(5, 7.25f, 30.9f, 40);
  EXPECT_EQ(Inner.GetLocalRect(), RectF(0, 0, 30.9f, 40));
  // The offsets add up: 10.5 + 5 = 15.5 and 20 + 7.25 = 27.25. Adding the size 30.9 by 40 gives
  // 46.4 and 67.25.
  EXPECT_EQ(Inner.GetAbsoluteRect(), RectF(15.5f, 27.25f, 46.4f, 67.25f));
  EXPECT_EQ(Inner.AbsoluteToLocal(PointF(15.5f, 27.25f)), PointF(0, 0));
  EXPECT_EQ(Inner.GetParentForm(), &Form);
  // Trunc cuts toward zero; rounding down would give -2.
  EXPECT_EQ(Trunc(-1.7f), -1);
}

TEST(FmxControl, ResizeRunsOnlyWhenTheSizeChanges) {
  TBox B(nullptr);
  int Events = 0;
  B.OnResize = [&](TObject*) { ++Events; };
  B.SetBounds(0, 0, 10, 10);
  B.SetPosition(PointF(5, 5));
  B.SetWidth(10);
  B.SetHeight(12);
  B.SetSize(-3, 12);  // negative sizes count as 0
  // Counts SetBounds, the new height and the width falling to 0. The move and the unchanged width
  // add nothing.
  EXPECT_EQ(B.Resized, 3);
  EXPECT_EQ(Events, 3);
  EXPECT_EQ(B.GetWidth(), 0);
}

TEST(FmxControl, VisibilityCountsTheParents) {
  TBox Outer(nullptr), Inner(nullptr);
  Inner.SetParent(&Outer);
  EXPECT_TRUE(Inner.IsVisible());
  Outer.SetVisible(false);
  EXPECT_TRUE(Inner.GetVisible());
  // The box's own flag stays true; the hidden parent alone makes it invisible.
  EXPECT_FALSE(Inner.IsVisible());
}

TEST(FmxControl, ParentAndChildMayGoInEitherOrder) {
  auto Parent = std::make_unique<TBox>(nullptr);
  auto Child = std::make_unique<TBox>(nullptr);
  Child->SetParent(Parent.get());
  EXPECT_EQ(Parent->ChildrenCount(), 1);
  Child.reset();
  EXPECT_EQ(Parent->ChildrenCount(), 0);
  Child = std::make_unique<TBox>(nullptr);
  Child->SetParent(Parent.get());
  // Destroying the parent detaches the child but does not delete it.
  Parent.reset();
  EXPECT_EQ(Child->GetParent(), nullptr);
  EXPECT_THROW(Child->SetParent(Child.get()), EInvalidOperation);
}

TEST(FmxForms, ScreenListsFormsAndTheActiveOne) {
  // Other forms may exist already, so counts and indexes are relative to this.
  const int Before = fmx::Screen()->FormCount();
  {
    fmx::TForm A(nullptr), B(nullptr);
    ASSERT_EQ(fmx::Screen()->FormCount(), Before + 2);
    EXPECT_EQ(fmx::Screen()->Forms(Before), &A);
    EXPECT_NE(FmxHandleToHWND(A.GetHandle()), 0u);
    EXPECT_NE(FmxHandleToHWND(A.GetHandle()), FmxHandleToHWND(B.GetHandle()));
    EXPECT_EQ(FmxHandleToHWND(nullptr), 0u);
    B.Show();
    EXPECT_EQ(fmx::Screen()->GetActiveForm(), &B);
    EXPECT_FALSE(A.GetActive());
    A.Show();
    EXPECT_EQ(fmx::Screen()->GetActiveForm(), &A);
  }
  EXPECT_EQ(fmx::Screen()->FormCount(), Before);
}

TEST(FmxControl, ScreenshotShowsTheControlOnItsForm) {
  fmx::TForm Form(nullptr);
  Form.SetBounds(0, 0, 200, 100);
  TBox Box(nullptr), Dot(nullptr);
  Box.SetParent(&Form);
  Box.SetBounds(20, 10, 50, 40);
  Dot.SetParent(&Box);
  Dot.Fill = clBlue;
  Dot.SetBounds(10, 10, 5, 5);
  std::unique_ptr<TBitmap> Shot = Box.MakeScreenshot();
  ASSERT_EQ(Shot->Width(), 50);
  ASSERT_EQ(Shot->Height(), 40);
  EXPECT_EQ(Shot->Pixel(0, 0), clRed);
  // Dot covers 10 to 15 in Box, so 12,12 lies inside it. Box's place on the form does not shift
  // the picture.
  EXPECT_EQ(Shot->Pixel(12, 12), clBlue);
  Dot.SetVisible(false);
  EXPECT_EQ(Box.MakeScreenshot()->Pixel(12, 12), clRed);
}
