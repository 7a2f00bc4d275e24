// qveditor --png as a script runs it: the written line, and the picture's cells after
// tabs (each tab one blank cell, a --select over a word covering exactly that word).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string RunCommand(const std::string& Cmd) {
  std::FILE* P = popen(Cmd.c_str(), "r");
  if (!P) return {};
  std::string Out;
  char Buf[256];
  while (std::fgets(Buf, sizeof Buf, P)) Out += Buf;
  const int Status = pclose(P);
  return Status == 0 ? Out : "status " + std::to_string(Status) + ": " + Out;
}

}  // namespace

TEST(QvEditorPNG, SelectionAfterTabsCoversTheWord) {
  const std::string Dir = testing::TempDir();
  const std::string File = Dir + "qv_tabs.xml", Png = Dir + "qv_tabs.png";
  std::ofstream(File) << "\t\t<word>\tz\n\tx\n";
  // "word" is columns 3 to 6: two tabs and the "<" before it.
  EXPECT_EQ(RunCommand(std::string(QV_QVEDITOR) + " --png " + Png + " --size 300x100 --select 3,0-7,0 " + File),
            Png + ": 300x100 written\n");
  cairo_surface_t* S = cairo_image_surface_create_from_png(Png.c_str());
  ASSERT_EQ(cairo_surface_status(S), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(S), 300);
  const auto* Data = cairo_image_surface_get_data(S);
  const int Stride = cairo_image_surface_get_stride(S);
  // The top left pixel of a character cell: 20 pixels of gutter, 2 of margin, 8 per cell.
  auto Cell = [&](int Col, int Y = 0) {
    const auto* Row = reinterpret_cast<const std::uint32_t*>(Data + Y * Stride);
    return Row[22 + Col * 8] & 0xFFFFFF;
  };
  constexpr std::uint32_t cHighlight = 0x3399FF;
  EXPECT_NE(Cell(2), cHighlight);
  for (int C = 3; C <= 6; ++C) EXPECT_EQ(Cell(C), cHighlight) << "column " << C;
  EXPECT_NE(Cell(7), cHighlight);
  // The tabs are blank cells: nothing but the background in columns 0 and 1 of row 0.
  for (int Y = 0; Y < 12; ++Y)
    for (int X = 22; X < 22 + 16; ++X) {
      const auto* Row = reinterpret_cast<const std::uint32_t*>(Data + Y * Stride);
      EXPECT_EQ(Row[X] & 0xFFFFFF, 0xFFFFFFu) << X << "," << Y;
    }
  cairo_surface_destroy(S);
}
