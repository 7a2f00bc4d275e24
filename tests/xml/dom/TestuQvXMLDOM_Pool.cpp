// Documents handed between threads: a tree loaded on one thread and freed on another
// (or after its loading thread ended) gives its node memory back to the pool.
#include "Components/common/uQvStreams.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/json/uQvJSON.h"
#include "Platform/rtl/detail/NodePool.h"

#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace qv;

namespace {

using qvtest::TFree;

std::string Text(bool AJson) {
  std::string S = AJson ? "[" : "<r>";
  for (int I = 0; I < 2000; ++I)
    S += AJson ? (I ? ",{\"a\":\"x\",\"b\":[1]}" : "{\"a\":\"x\",\"b\":[1]}") : "<e a=\"1\"><f>t</f></e>";
  return S + (AJson ? "]" : "</r>");
}

TObject* Load(const std::string& AText, bool AJson) {
  if (!AJson) {
    auto* D = new TQvDOMDocument;
    QvDOMLoadDocumentXML(D, AText);
    return D;
  }
  auto* D = new TQvJSONDocument;
  TQvMemoryStream S(AText.data(), AText.size());
  D->LoadFromStream(&S);
  return D;
}

TEST(QvDocumentPool, TreesFreedOnOtherThreadsGiveTheirSlabsBack) {
  for (bool Json : {false, true}) {
    for (bool LoaderEnds : {false, true}) {
      SCOPED_TRACE(std::string(Json ? "JSON" : "DOM") + (LoaderEnds ? ", loader ends" : ", freed elsewhere"));
      const std::string T = Text(Json);
      std::size_t Warm = 0;
      for (int R = 0; R < 30; ++R) {
        if (LoaderEnds) {
          TObject* D = nullptr;
          std::thread([&] { D = Load(T, Json); }).join();
          D->Free();
        } else {
          std::unique_ptr<TObject, TFree> D(Load(T, Json));
          std::thread([&] { D.reset(); }).join();
        }
        if (R == 4) Warm = detail::QvPoolStats().Slabs;
      }
      // one tree takes some 10 slabs: 30 rounds without reuse would hold 300
      EXPECT_LE(detail::QvPoolStats().Slabs, Warm + 30);
    }
  }
}

}  // namespace
