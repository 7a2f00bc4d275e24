/*
 * Implements two demo modules of the application server and registers, at program start, which of
 * their methods clients may call. Each component creates a server module that it owns; calls reach
 * the methods through the type information at the end, where every method gets its call types, its
 * access level and its documentation. Calc keeps no data between calls except an event handler,
 * and finds out who is calling from the session or the HTTP request. Shop keeps its items in a
 * list behind one lock and passes only copies in and out. Failures leave as exceptions, some of
 * which carry an HTTP status.
 */
#include "examples/qvappserver/QvDemoModules.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/AsciiCase.h"

#include <cmath>

namespace qv {

namespace {
// A 1x1 PNG.
constexpr unsigned char cPicture[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
    0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The session comes first; without one, the HTTP request counts if it was authenticated. An
// anonymous caller gets an empty text and not an error.
std::string CallerLogon() {
  if (TQvAppServerSession* S = Session()) return S->GetLogonName();
  if (PQvHTTPServerRequest R = HTTPRequest(); R && R->AuthenticationType != authNone) return R->LogonName;
  return {};
}
// Asks the same sources in the same order as CallerLogon, so that name and role describe the same
// login.
std::string CallerRole() {
  if (TQvAppServerSession* S = Session()) return S->GetRoleName();
  if (PQvHTTPServerRequest R = HTTPRequest(); R && R->AuthenticationType != authNone) return R->RoleName;
  return {};
}
}  // namespace

// ---------------------------------------------------------------------------
// Calc
// ---------------------------------------------------------------------------
TQvDemoCalc::TQvDemoCalc(TComponent* AOwner) : TComponent(AOwner) {
  SetName("Calc");
  // Owned by this component, which frees it, so no destructor has to delete it.
  FModule = new TQvAppServerModule(this);
}

// Answers a new object even for a null P, then with X and Y 0 and no name or tags. Returning P
// itself would hand out an object that belongs to the call.
TQvDemoPoint* TQvDemoCalc::Echo(TQvDemoPoint* P) {
  auto* R = new TQvDemoPoint();
  if (P) {
    R->X = P->X;
    R->Y = P->Y;
    R->Name = P->Name;
    R->Tags = P->Tags;
  }
  return R;
}

double TQvDemoCalc::Divide(double A, double B, double& Remainder) {
  // Floating-point division by zero would give infinity or NaN without an error, so it is caught
  // here, before Remainder is touched.
  if (B == 0) throw Exception("Division by zero");
  // fmod takes the sign of A: for -7 and 2 the remainder is -1, while the result is the unrounded
  // -3.5.
  Remainder = std::fmod(A, B);
  return A / B;
}

void TQvDemoCalc::Fail(std::string Msg) { throw Exception(std::move(Msg)); }

std::string TQvDemoCalc::Whoami() { return CallerLogon(); }

std::string TQvDemoCalc::AdminOnly() {
  // A caller without a login has an empty role and is refused here too, so the method does not
  // rely on its registration alone.
  if (!AsciiSameText(CallerRole(), "administrator"))
    throw EQvHTTPForbidden("Only an administrator may call AdminOnly!", 403);
  return "Hello, administrator " + CallerLogon() + "!";
}

void TQvDemoCalc::Trigger(std::string Text) {
  // Calling an empty std::function would throw, and a local handler is optional.
  if (FChanged) FChanged(this, Text);
  // The values stand in the order of TQvDemoChangedEvent, sender before text. The sender is passed
  // as a typed null, so no object of the server goes out with the event.
  const TValue Args[] = {TValue::From<TObject*>(nullptr), TValue::From<std::string>(Text)};
  FModule->TriggerEvent("Changed", Args, "**");
}

TStream* TQvDemoCalc::Picture(std::string& mimeType) {
  mimeType = "image/png";
  auto* S = new TQvMemoryStream();
  S->WriteBuffer(cPicture, sizeof cPicture);
  // Writing leaves the position at the end; without the rewind, a reader would start there and get
  // no bytes.
  S->SetPosition(0);
  return S;
}

// ---------------------------------------------------------------------------
// Shop
// ---------------------------------------------------------------------------
TQvDemoShop::TQvDemoShop(TComponent* AOwner) : TComponent(AOwner) {
  SetName("Shop");
  FModule = new TQvAppServerModule(this);
}

TQvDemoShop::~TQvDemoShop() = default;

// The copy is made under the lock. A pointer into FItems would not do, since a later CreateItem
// can move the elements and the caller frees what it gets.
TQvDemoItem* TQvDemoShop::GetItem(int Id) {
  std::lock_guard G(FLock);
  for (const TQvDemoItem& I : FItems)
    if (I.Id == Id) {
      auto* R = new TQvDemoItem();
      R->Id = I.Id;
      R->Name = I.Name;
      R->Price = I.Price;
      return R;
    }
  throw EQvHTTPNotFound(Format("There is no item %d!", Id), 404);
}

// One lock covers the whole loop, so the answer is a consistent state of the list, in order of
// creation. An empty shop gives an empty vector.
std::vector<TQvDemoItem*> TQvDemoShop::GetItems() {
  std::lock_guard G(FLock);
  std::vector<TQvDemoItem*> R;
  for (const TQvDemoItem& I : FItems) {
    auto* C = new TQvDemoItem();
    C->Id = I.Id;
    C->Name = I.Name;
    C->Price = I.Price;
    R.push_back(C);
  }
  return R;
}

int TQvDemoShop::CreateItem(TQvDemoItem* Item) {
  // Checked before the lock is taken, as it needs no shared state.
  if (!Item) throw EQvHTTPException("An item is required!", 400);
  std::lock_guard G(FLock);
  TQvDemoItem& I = FItems.emplace_back();
  // The id comes from the counter and any id in Item is ignored. Ids are not reused: after
  // creating 1 and 2 and deleting 2, the next item gets 3.
  I.Id = FNextId++;
  I.Name = Item->Name;
  I.Price = Item->Price;
  return I.Id;
}

// The item is found by the argument Id; Item->Id is not looked at. Name and price are both
// overwritten, so a field left at its default replaces the stored value.
void TQvDemoShop::UpdateItem(int Id, TQvDemoItem* Item) {
  if (!Item) throw EQvHTTPException("An item is required!", 400);
  std::lock_guard G(FLock);
  for (TQvDemoItem& I : FItems)
    if (I.Id == Id) {
      I.Name = Item->Name;
      I.Price = Item->Price;
      return;
    }
  throw EQvHTTPNotFound(Format("There is no item %d!", Id), 404);
}

void TQvDemoShop::DeleteItem(int Id) {
  std::lock_guard G(FLock);
  for (auto It = FItems.begin(); It != FItems.end(); ++It)
    if (It->Id == Id) {
      // erase invalidates the iterator, so the loop must end here. Deleting the same id again
      // finds nothing and ends in the 404 below.
      FItems.erase(It);
      return;
    }
  throw EQvHTTPNotFound(Format("There is no item %d!", Id), 404);
}

// ---------------------------------------------------------------------------
// Type information: what clients may call
// ---------------------------------------------------------------------------
namespace {
// A constant at namespace scope, so the lambda runs during static initialization. In the chains an
// Attribute belongs to the entry before it: those ahead of the first Method describe the class,
// the later ones a method or property. Moving a line changes what it documents or opens to calls.
const TQvRegistration Registration([] {
  QvRegisterType<TQvDemoPoint>("uQvDemo.TQvDemoPoint")
      .Parent<TObject>()
      .Field("X", &TQvDemoPoint::X)
      .Field("Y", &TQvDemoPoint::Y)
      .Field("Name", &TQvDemoPoint::Name)
      .Field("Tags", &TQvDemoPoint::Tags);
  QvRegisterType<TQvDemoItem>("uQvDemo.TQvDemoItem")
      .Parent<TObject>()
      .Field("Id", &TQvDemoItem::Id)
      .Field("Name", &TQvDemoItem::Name)
      .Field("Price", &TQvDemoItem::Price);
  // Calc offers no REST calls; Shop uses the longer list below.
  const TQvInvokableMethodTypes Calls{invJSON, invSOAP};
  // the shop answers REST, JSON and SOAP calls
  const TQvInvokableMethodTypes Rest{invREST, invJSON, invSOAP};
  using D = QvDocumentation;
  const std::string S = "Summary";
  // These names follow the parameters of the event type, and Trigger fills its arguments in the
  // same order.
  QvRegisterMethodType<TQvDemoChangedEvent>("uQvDemo.TQvDemoChangedEvent", {"Sender", "Text"});
  // The names in braces must match the C++ parameters in number and order; "out" marks a reference
  // that carries a result back, and each "Argument:" text repeats such a name. Whoami and
  // AdminOnly alone are registered as invAuthenticated. Changed has no getter, so it can be set
  // but not read.
  QvRegisterType<TQvDemoCalc>("uQvDemo.TQvDemoCalc")
      .Parent<TComponent>()
      .Attribute<D>(S, std::string("Arithmetic, texts, a point, failures, session-bound calls, an event and a picture."))
      .Method("Add", &TQvDemoCalc::Add, {"A", "B"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Adds two integers."))
      .Attribute<D>(std::string("Argument:A"), std::string("The first addend"))
      .Attribute<D>(std::string("Argument:B"), std::string("The second addend"))
      .Method("Concat", &TQvDemoCalc::Concat, {"A", "B"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Joins two texts."))
      .Attribute<D>(std::string("Argument:A"), std::string("The first text"))
      .Attribute<D>(std::string("Argument:B"), std::string("The second text"))
      .Method("Echo", &TQvDemoCalc::Echo, {"P"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Answers the point it was given."))
      .Attribute<D>(std::string("Argument:P"), std::string("A point"))
      .Method("Divide", &TQvDemoCalc::Divide, {"A", "B", "out Remainder"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Divides A by B."))
      .Attribute<D>(std::string("Argument:A"), std::string("The dividend"))
      .Attribute<D>(std::string("Argument:B"), std::string("The divisor"))
      .Attribute<D>(std::string("Argument:Remainder"), std::string("The remainder of the truncated division"))
      .Method("Fail", &TQvDemoCalc::Fail, {"Msg"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Raises an exception with the message."))
      .Attribute<D>(std::string("Argument:Msg"), std::string("The message"))
      .Method("Whoami", &TQvDemoCalc::Whoami)
      .Attribute<QvInvokableMethod>(Calls, invAuthenticated, true)
      .Attribute<D>(S, std::string("The logon name of the caller's session."))
      .Method("AdminOnly", &TQvDemoCalc::AdminOnly)
      .Attribute<QvInvokableMethod>(Calls, invAuthenticated, true)
      .Attribute<D>(S, std::string("Answers administrators only."))
      .Method("Trigger", &TQvDemoCalc::Trigger, {"Text"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("Raises the event Changed for every session."))
      .Attribute<D>(std::string("Argument:Text"), std::string("The text the event carries"))
      .Method("Picture", &TQvDemoCalc::Picture, {"out mimeType"})
      .Attribute<QvInvokableMethod>(Calls, invAnonymous, false)
      .Attribute<D>(S, std::string("A small PNG picture."))
      .Attribute<D>(std::string("Argument:mimeType"), std::string("The picture's mime type"))
      .Property("Changed", nullptr, &TQvDemoCalc::SetChanged)
      .Attribute<QvWebEvent>()
      .Attribute<D>(S, std::string("Raised by Trigger with its text."));
  // All five methods are open to anonymous callers. Their names join Get, Create, Update or Delete
  // with the resource Item, so a new operation should keep to that pattern.
  QvRegisterType<TQvDemoShop>("uQvDemo.TQvDemoShop")
      .Parent<TComponent>()
      .Attribute<D>(S, std::string("The REST resource Item over an in-memory list."))
      .Method("GetItem", &TQvDemoShop::GetItem, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Attribute<D>(S, std::string("One item."))
      .Attribute<D>(std::string("Argument:Id"), std::string("The item's id"))
      .Method("GetItems", &TQvDemoShop::GetItems)
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Attribute<D>(S, std::string("All items."))
      .Method("CreateItem", &TQvDemoShop::CreateItem, {"Item"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Attribute<D>(S, std::string("Adds an item; answers its id."))
      .Attribute<D>(std::string("Argument:Item"), std::string("The new item"))
      .Method("UpdateItem", &TQvDemoShop::UpdateItem, {"Id", "Item"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Attribute<D>(S, std::string("Changes an item."))
      .Attribute<D>(std::string("Argument:Id"), std::string("The item's id"))
      .Attribute<D>(std::string("Argument:Item"), std::string("The new values"))
      .Method("DeleteItem", &TQvDemoShop::DeleteItem, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Attribute<D>(S, std::string("Removes an item."))
      .Attribute<D>(std::string("Argument:Id"), std::string("The item's id"));
});
}  // namespace

}  // namespace qv
