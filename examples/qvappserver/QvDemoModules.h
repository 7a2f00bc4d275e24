// The demo modules of qvappserver: "Calc" (arithmetic, texts, an object, an out
// parameter, failures, session-bound calls, an event and a picture) and "Shop" (a REST
// resource "Item" over an in-memory list). The tests drive the same modules in-process.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TQvDemoPoint : public TObject {
public:
  TQvDemoPoint() = default;
  int X = 0;
  double Y = 0;
  std::string Name;
  std::vector<std::string> Tags;
};

class TQvDemoItem : public TObject {
public:
  TQvDemoItem() = default;
  int Id = 0;
  std::string Name;
  Currency Price{};
};

/// The event type of "Changed": the sender and the text.
using TQvDemoChangedEvent = std::function<void(TObject* ASender, const std::string& AText)>;

/// The module "Calc": a component owning its module component.
class TQvDemoCalc : public TComponent {
public:
  explicit TQvDemoCalc(TComponent* AOwner);

  /// Raises "Integer overflow" when the sum leaves the integer range.
  int Add(int A, int B) {
    int Sum = 0;
    if (__builtin_add_overflow(A, B, &Sum)) throw EIntOverflow("Integer overflow");
    return Sum;
  }
  std::string Concat(std::string A, std::string B) { return A + B; }
  /// A copy of the point (the argument belongs to the call).
  TQvDemoPoint* Echo(TQvDemoPoint* P);
  /// The quotient and the remainder of the truncated division; raises "Division by zero".
  double Divide(double A, double B, double& Remainder);
  void Fail(std::string Msg);
  /// The logon name of the caller's session (or of its HTTP authentication).
  std::string Whoami();
  /// Only for the role "administrator" (letter case ignored).
  std::string AdminOnly();
  /// Raises the event "Changed" with the text.
  void Trigger(std::string Text);
  /// A small PNG picture.
  TStream* Picture(std::string& mimeType);

  void SetChanged(TQvDemoChangedEvent AValue) { FChanged = std::move(AValue); }
  [[nodiscard]] TQvAppServerModule* Module() const noexcept { return FModule; }

private:
  TQvAppServerModule* FModule;  // owned as a component
  TQvDemoChangedEvent FChanged;
};

/// The module "Shop": the REST resource "Item" over a list guarded by a lock.
class TQvDemoShop : public TComponent {
public:
  explicit TQvDemoShop(TComponent* AOwner);
  ~TQvDemoShop() override;

  /// Copies of the stored items (the invoker frees what a call answers).
  TQvDemoItem* GetItem(int Id);
  std::vector<TQvDemoItem*> GetItems();
  int CreateItem(TQvDemoItem* Item);
  void UpdateItem(int Id, TQvDemoItem* Item);
  void DeleteItem(int Id);

  [[nodiscard]] TQvAppServerModule* Module() const noexcept { return FModule; }

private:
  TQvAppServerModule* FModule;
  std::mutex FLock;
  std::vector<TQvDemoItem> FItems;
  int FNextId = 1;
};

}  // namespace qv
