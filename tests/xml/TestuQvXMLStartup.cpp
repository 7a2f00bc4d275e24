// The library's start-up table: units in declared order, finals in reverse, a second
// start or stop only counted, and the library whole again after a restart.
#include "Components/common/uQvDocHooks.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/dom/uQvXMLDOM_Platform.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"
#include "Platform/rtl/Startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qv;

namespace {

std::vector<std::string> GRan;
void Observe(const TQvUnit& AUnit, bool AInit) { GRan.push_back((AInit ? "+" : "-") + std::string(AUnit.Name)); }

// Parts of the library that only a started table answers for.
void ExpectStarted() {
  EXPECT_NE(dynamic_cast<TQvDOMVendor*>(DOMVendors().Find(cQvDOMVendorName)), nullptr);
  EXPECT_NO_THROW((void)FindXPathCollation(cQvXPathCollationCodepointURI));
  IRef<IInterface> D = QvCreateXMLDoc("<r><a>1</a></r>");
  void* P = nullptr;
  ASSERT_EQ(D->QueryInterface(IQvDOMDocument::IID, &P), S_OK);
  static_cast<IInterface*>(static_cast<IQvDOMDocument*>(P))->_Release();
  EXPECT_EQ(QvGetXMLDocValue(D, "/r/a").AsString(), "1");
}

TEST(QvXMLStartup, UnitsRunInDeclaredOrderAndRestartTwice) {
  TQvUnitTable* T = QvFindUnitTable("qvxml");
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(T->StartCount(), 1) << "started when the library loaded";
  std::vector<std::string> Inits, Finals;
  for (const TQvUnit& U : T->Units()) Inits.push_back("+" + std::string(U.Name));
  for (auto It = T->Units().rbegin(); It != T->Units().rend(); ++It) Finals.push_back("-" + std::string(It->Name));
  // the document model starts after the units it uses, its serializers right after it
  auto At = [&](const char* AName) { return std::find(Inits.begin(), Inits.end(), std::string("+") + AName) - Inits.begin(); };
  EXPECT_LT(At("uQvSerializerHelpers"), At("uQvXMLDOM_Startup"));
  EXPECT_LT(At("uQvXMLDOM"), At("uQvXMLDOM_Startup"));
  EXPECT_EQ(At("uQvXMLDOMSerializers"), At("uQvXMLDOM_Startup") + 1);

  T->SetObserver(&Observe);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    GRan.clear();
    T->Stop();
    EXPECT_EQ(GRan, Finals);
    EXPECT_EQ(DOMVendors().Find(cQvDOMVendorName), nullptr);
    EXPECT_THROW((void)FindXPathCollation(cQvXPathCollationCodepointURI), EQvDomSyntax);
    T->Stop();  // a stop without a start does nothing
    EXPECT_EQ(GRan, Finals);

    GRan.clear();
    T->Start();
    T->Start();  // counted only
    EXPECT_EQ(GRan, Inits);
    EXPECT_EQ(T->StartCount(), 2);
    T->Stop();
    EXPECT_EQ(GRan, Inits);
    ExpectStarted();
  }
  T->SetObserver(nullptr);
  EXPECT_EQ(T->StartCount(), 1);
}

TEST(QvXMLStartup, EveryLibraryRegistersItsTable) {
  for (const char* Lib : {"qvrtl", "qvxmlrtl", "qvcommon", "qvxml"}) {
    SCOPED_TRACE(Lib);
    TQvUnitTable* T = QvFindUnitTable(Lib);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->StartCount(), 1);
  }
  const std::vector<std::string_view> Names = QvUnitTableNames();
  auto Pos = [&](std::string_view N) { return std::find(Names.begin(), Names.end(), N) - Names.begin(); };
  EXPECT_LT(Pos("qvrtl"), Pos("qvcommon")) << "a library starts after those it links";
  EXPECT_LT(Pos("qvcommon"), Pos("qvxml"));
  EXPECT_LT(Pos("qvxmlrtl"), Pos("qvxml"));
}

}  // namespace
