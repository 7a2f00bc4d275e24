#include "Components/common/uQvObjects.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

// Counts destructions so the tests see exactly when an object goes.
int GDestroyed = 0;

class TCounted : public TQvObject {
public:
  ~TCounted() override { ++GDestroyed; }
};

class TPoint : public TQvObjectEx {
public:
  int X = 0;
  ~TPoint() override { ++GDestroyed; }

protected:
  void AssignTo(TQvObjectEx* Dest) override {
    if (auto* P = dynamic_cast<TPoint*>(Dest)) {
      P->X = X;
      return;
    }
    TQvObjectEx::AssignTo(Dest);
  }
};

class TOther : public TQvObjectEx {};

class TCountedComponent : public TQvComponent {
public:
  using TQvComponent::TQvComponent;
  ~TCountedComponent() override { ++GDestroyed; }
};

}  // namespace

TEST(TQvObject, LastReleaseFreesUnlessAutoDestroyIsOff) {
  GDestroyed = 0;
  {
    IRef<IQvObject> R(new TCounted);
    IRef<IQvObject> R2 = R;
    EXPECT_EQ(static_cast<TCounted*>(R->Implementor())->GetRefCount(), 2);
  }
  EXPECT_EQ(GDestroyed, 1);

  // Auto-destroy off: the count still moves, the last release leaves the object, and the
  // owner's explicit Free works beside live references.
  auto* O = new TCounted;
  O->SetAutoDestroy(false);
  EXPECT_FALSE(O->GetAutoDestroy());
  {
    IRef<IQvObject> R(O);
    EXPECT_EQ(O->GetRefCount(), 1);
  }
  EXPECT_EQ(O->GetRefCount(), 0);
  EXPECT_EQ(GDestroyed, 1);
  IRef<IInterface> Held(O);
  O->Free();
  EXPECT_EQ(GDestroyed, 2);
  (void)Held.Detach();  // the freed object must not be released again

  // Auto-destroy on and references alive: Free refuses, nothing is destroyed.
  auto* C = new TCounted;
  {
    IRef<IQvObject> R(C);
    EXPECT_THROW(C->Free(), EInvalidOperation);
    EXPECT_EQ(GDestroyed, 2);
  }
  EXPECT_EQ(GDestroyed, 3);
  // Never referenced: Free works.
  (new TCounted)->Free();
  EXPECT_EQ(GDestroyed, 4);
}

TEST(TQvObject, ImplementorLeadsBackThroughInterfaces) {
  auto* O = new TCounted;
  IRef<IInterface> I(O);
  void* Raw = nullptr;
  ASSERT_EQ(I->QueryInterface(IQvObject::IID, &Raw), S_OK);
  IRef<IInterface> Got;
  Got.Attach(static_cast<IInterface*>(Raw));
  IRef<IQvObject> Q;
  ASSERT_TRUE(Supports<IQvObject>(I.get(), Q));
  EXPECT_EQ(Q->Implementor(), static_cast<TObject*>(O));
  EXPECT_EQ(O->GetRefCount(), 3);
}

TEST(TQvObjectEx, AssignCopiesOrRaises) {
  GDestroyed = 0;
  TPoint A, B;
  A.X = 7;
  B.Assign(&A);
  EXPECT_EQ(B.X, 7);
  TOther Other;
  try {
    Other.Assign(&A);
    ADD_FAILURE() << "assigned";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TPoint to a TOther");
  }
  try {
    A.Assign(nullptr);
    ADD_FAILURE() << "assigned nil";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a nil to a TPoint");
  }
}

TEST(TQvComponent, CountedBesideItsOwner) {
  GDestroyed = 0;
  // Default: the owner frees; references do not.
  auto* Owner = new TComponent(nullptr);
  auto* C = new TCountedComponent(Owner);
  EXPECT_FALSE(C->GetAutoDestroy());
  {
    IRef<IQvObject> R(C);
    EXPECT_EQ(C->GetRefCount(), 1);
    EXPECT_EQ(R->Implementor(), static_cast<TObject*>(C));
  }
  EXPECT_EQ(GDestroyed, 0);
  EXPECT_EQ(Owner->ComponentCount(), 1);
  // Switched on: the last release frees it and it leaves its owner.
  C->SetAutoDestroy(true);
  { IRef<IQvObject> R(C); }
  EXPECT_EQ(GDestroyed, 1);
  EXPECT_EQ(Owner->ComponentCount(), 0);
  delete Owner;
}

TEST(EQvException, MessageAndCode) {
  struct TCase { EQvException E; const char* Message; int Code; };
  const TCase Cases[] = {
      {EQvException("plain", 5), "plain", 5},
      {EQvException("no code"), "no code", 0},
      {EQvException("%s at %d", std::string("bad"), 12, 2), "bad at 12", 2},
      {EQvException("100%% of %s", "it", -1), "100% of it", -1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(C.E.Message(), C.Message);
    EXPECT_EQ(C.E.ErrorCode(), C.Code);
    EXPECT_EQ(C.E.Code(), C.Code);
  }
  // Subclasses take both constructors.
  class EMine : public EQvException {
  public:
    using EQvException::EQvException;
  };
  try {
    throw EMine("code %d", 4, 9);
  } catch (const EQvException& E) {
    EXPECT_EQ(E.Message(), "code 4");
    EXPECT_EQ(E.ErrorCode(), 9);
  }
}
