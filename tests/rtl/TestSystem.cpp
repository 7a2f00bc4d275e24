/*
 * Exercises GUID parsing and generation, random bytes, hex conversion, reference counting, class
 * information, assertions and fixed-point currency. A small counter object, which adds to an
 * outside integer when destroyed, lets the reference tests see exactly when an object is freed.
 * The random tests check format, bounds and absence of repeats, since the values themselves cannot
 * be predicted.
 */
#include "Platform/rtl/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace qv;

namespace {
class ICounter : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E21}");
  virtual int Next() = 0;
};
class TCounter : public TInterfacedObject, public ICounter {
public:
  // The pointed-to counter must outlive the object, because the destructor writes through it.
  explicit TCounter(int* Destroyed) : FDestroyed(Destroyed) {}
  ~TCounter() override { ++*FDestroyed; }
  int Next() override { return ++FValue; }

private:
  int* FDestroyed;
  int FValue = 0;
};
}  // namespace

TEST(TGUID, ParsesBothFormsAndRejectsOthers) {
  const TGUID G = TGUID::Create("{6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E21}");
  EXPECT_EQ(G, ICounter::IID);
  EXPECT_EQ(TGUID::Create("6b1e4a5c-2f40-4c1b-9e7a-3d0c5b1f8e21"), G);
  EXPECT_EQ(G.ToString(), "{6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E21}");
  // In turn: empty, one digit short, no dashes, a non-hex digit, and the wrong brackets.
  for (const char* Bad : {"", "{6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E2}", "6B1E4A5C2F404C1B9E7A3D0C5B1F8E21",
                          "{6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E2G}", "(6B1E4A5C-2F40-4C1B-9E7A-3D0C5B1F8E21)"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(TGUID::Create(Bad), EConvertError);
  }
}

// GUIDs come from the cryptographic source: version 4, variant 1, never repeated.
TEST(TGUID, NewGuidIsRandomVersion4) {
  std::set<std::string> Seen;
  for (int I = 0; I < 1000; ++I) {
    const TGUID G = TGUID::NewGuid();
    // The top four bits of D3 hold the version, and the top two bits of D4[0] hold the variant,
    // binary 10.
    EXPECT_EQ(G.D3 >> 12, 4);
    EXPECT_EQ(G.D4[0] >> 6, 2);
    const std::string Text = G.ToString();
    EXPECT_EQ(TGUID::Create(Text), G);
    EXPECT_TRUE(Seen.insert(Text).second) << Text;
  }
  // any length, also past one call's worth of the source
  std::vector<unsigned char> Big(70000, 0);
  QvRandomBytes(Big.data(), Big.size());
  // About 70000 / 256, or 273, zero bytes are expected by chance. A large unfilled stretch of the
  // zeroed buffer would exceed the upper limit.
  EXPECT_GT(std::count(Big.begin(), Big.end(), 0), 0);
  EXPECT_LT(std::count(Big.begin(), Big.end(), 0), 1000);
  const std::string H = QvRandomHex(16);
  EXPECT_EQ(H.size(), 32u);
  EXPECT_EQ(H.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(H, QvRandomHex(16));
}

// Every byte value round-trips through its two digits, in the case asked for.
TEST(Hex, BytesToDigitsAndBack) {
  EXPECT_EQ(BytesToHex(nullptr, 0), "");
  const unsigned char Bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHex(Bytes, sizeof Bytes), "000FA5FF");
  EXPECT_EQ(BytesToHex(Bytes, sizeof Bytes, hcLower), "000fa5ff");
  for (int B = 0; B < 256; ++B) {
    for (THexCase Case : {hcUpper, hcLower}) {
      std::string S;
      AppendHexByte(S, static_cast<unsigned char>(B), Case);
      ASSERT_EQ(S.size(), 2u);
      // Joins the digits again, for example A and 5 give 10 * 16 + 5 = 165.
      EXPECT_EQ(HexDigitValue(S[0]) * 16 + HexDigitValue(S[1]), B) << S;
      EXPECT_EQ(S.find_first_of(Case == hcLower ? "ABCDEF" : "abcdef"), std::string::npos) << S;
    }
  }
}

TEST(IRef, CountsReferencesAndHonoursAutoDestroy) {
  int Destroyed = 0;
  {
    IRef<ICounter> A(new TCounter(&Destroyed));
    IRef<ICounter> B = A;
    // The count belongs to the implementing object and not to ICounter, hence the cast.
    EXPECT_EQ(dynamic_cast<TCounter*>(A.get())->GetRefCount(), 2);
    EXPECT_EQ(B->Next(), 1);
  }
  EXPECT_EQ(Destroyed, 1);

  auto* Owned = new TCounter(&Destroyed);
  Owned->SetAutoDestroy(false);
  { IRef<ICounter> R(Owned); }
  EXPECT_EQ(Destroyed, 1) << "last release must not free when auto-destroy is off";
  // With auto-destroy off the object outlives its last reference, so its owner must free it.
  Owned->Free();
  EXPECT_EQ(Destroyed, 2);
}

TEST(IRef, QueryInterfaceAndSupports) {
  int Destroyed = 0;
  IRef<TCounter> Obj(new TCounter(&Destroyed));
  (void)detail::InterfaceRegistration<ICounter>;
  void* P = nullptr;
  ASSERT_EQ(Obj->QueryInterface(ICounter::IID, &P), S_OK);
  // A successful query hands over a counted reference in a raw pointer, so it is released by hand;
  // otherwise the object would never be destroyed.
  static_cast<ICounter*>(P)->_Release();
  EXPECT_EQ(Obj->QueryInterface(TGUID::Create("{00000000-0000-0000-0000-000000000001}"), &P), E_NOINTERFACE);
  IRef<ICounter> C;
  EXPECT_TRUE(Supports<ICounter>(Obj.get(), C));
  EXPECT_EQ(C->Next(), 1);
}

TEST(TObject, ClassNamesAndAssertions) {
  int Destroyed = 0;
  IRef<TCounter> Obj(new TCounter(&Destroyed));
  EXPECT_EQ(Obj->ClassName(), "TCounter");
  EXPECT_TRUE(Obj->InheritsFrom(ClassOf<TInterfacedObject>()));
  EXPECT_FALSE(Obj->InheritsFrom(ClassOf<Exception>()));
  try {
    Assert(false, "broken");
    FAIL();
  } catch (const EAssertionFailed& E) {
    // relative to the source tree: no build machine's folder in messages
    EXPECT_EQ(E.UnitName(), "tests/rtl/TestSystem.cpp");
    EXPECT_NE(E.Message().find("(tests/rtl/TestSystem.cpp, line "), std::string::npos) << E.Message();
    EXPECT_GT(E.LineNumber(), 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(E.Message().rfind("broken (", 0), 0u);
  }
}

TEST(Currency, RoundsToFourDecimals) {
  EXPECT_EQ(Currency(1.23456).Scaled, 12346);
  // -12345.5 units go away from zero, to -12346.
  EXPECT_EQ(Currency(-1.23455).Scaled, -12346);
  // The raw product 25000 * 25000 carries the scale twice; dividing by 10000 once gives 62500.
  EXPECT_EQ((Currency(2.5) * Currency(2.5)).Scaled, 62500);
  EXPECT_EQ((Currency(1) / Currency(3)).Scaled, 3333);
  EXPECT_THROW(Currency(1) / Currency(0), EZeroDivide);
}
