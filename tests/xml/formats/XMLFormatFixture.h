// Types and helpers shared by the XML format tests: a small order model with every kind
// the writer dispatches on, and the xmllint check.
#pragma once

#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

enum TXfColor { xcRed, xcGreen, xcBlue };
using TXfColors = TSet<TXfColor>;

struct TXfPoint {
  int X = 0;
  int Y = 0;
};

class TXfLine : public TObject {
public:
  std::string FSku;
  int FQty = 0;
  double FPrice = 0;
};

class TXfLineEx : public TXfLine {
public:
  std::string FNote;
};

class TXfOrder : public TObject {
public:
  ~TXfOrder() override {
    delete FMain;
    for (TXfLine* L : FLines) delete L;
  }
  int FCount = 0;
  std::string FName;
  bool FPaid = false;
  TXfColor FColor = xcRed;
  TXfColors FColors;
  TDateTime FWhen;
  Currency FTotal;
  Int64 FBig = 0;
  Single FRate = 0;
  QvXMLString FMarkup;
  Variant FExtra;
  TXfPoint FAt;
  TXfLine* FMain = nullptr;  // owned
  std::vector<int> FCodes;
  std::vector<std::vector<int>> FGrid;
  std::vector<TXfLine*> FLines;  // owned
};

/// Just one member, Count.
class TXfCount : public TObject {
public:
  int FCount = 0;
};

/// Count and a nil object member.
class TXfCountRef : public TObject {
public:
  int FCount = 0;
  TXfCount* FMain = nullptr;  // observed
};

/// A member whose name in the data is no XML name.
class TXfBadName : public TObject {
public:
  int FX = 0;
};

/// A pointer field: no XML text.
class TXfPointer : public TObject {
public:
  void* FPtr = nullptr;
};

/// Objects held inside array elements: a record with an object, arrays of arrays of
/// objects.
struct TXfSlot {
  TXfLine* Line = nullptr;  // owned by the TXfNest holding the slot
  int N = 0;
};

class TXfNest : public TObject {
public:
  ~TXfNest() override {
    for (const TXfSlot& S : FSlots) delete S.Line;
    for (const std::vector<TXfLine*>& R : FRows)
      for (TXfLine* L : R) delete L;
  }
  std::vector<TXfSlot> FSlots;
  std::vector<std::vector<TXfLine*>> FRows;  // owned
};

/// Whether xmllint reads the text as a well-formed document ("" when it does, else its
/// complaint).
std::string XmlLint(std::string_view AText);

}  // namespace qv::test
