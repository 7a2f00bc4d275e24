// Invocation of web methods on a host's module objects: the attributes that declare
// which methods a transport may call, with which access level and header, and the
// invoker base that resolves, prepares and performs one call and owns every object made
// for it.
//
// Deny by default: a method or property is callable only when it carries a
// QvInvokableMethod attribute that allows the transport; an accessor "Get<P>"/"Set<P>" is
// callable when property P is.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Value.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TQvInvokableMethodType { invSOAP, invJSON, invREST };
using TQvInvokableMethodTypes = TSet<TQvInvokableMethodType>;
enum TQvInvokableMethodAccess { invAnonymous, invAuthenticated };
enum TQvInvokableMethodHeaderDirection { shdIn, shdOut, shdInOut, shdFault };

/// Base of every header object: per-call data that is not a method argument.
class TQvInvokableMethodHeader : public TObject {
public:
  TQvInvokableMethodHeader() = default;
};

/// The session of a call.
class TQvSessionHeader : public TQvInvokableMethodHeader {
public:
  TQvSessionHeader() = default;
  std::string SessionId;
  std::string UserName;
};

/// A class derived from TQvSessionHeader (or nullptr).
using TQvSessionHeaderClass = TClass;

/// Transports of an attribute that names none; all three at start.
extern TQvInvokableMethodTypes DefInvokableBy;
/// Access of an attribute that names none, and of a member without the attribute.
extern TQvInvokableMethodAccess DevAccess;
/// Header class an invoker creates when the method declares none; TQvSessionHeader.
extern TQvSessionHeaderClass DefSessionHeaderClass;

/// Makes a method (or property) invokable over the transports in InvokableBy.
/// Defaults are read from DefInvokableBy and DevAccess when the attribute is created
/// (the first query of the member's attributes).
class QvInvokableMethod : public TCustomAttribute {
public:
  explicit QvInvokableMethod(bool ASessionRequired = false);
  QvInvokableMethod(TQvInvokableMethodTypes AInvokableBy, bool ASessionRequired);
  QvInvokableMethod(TQvInvokableMethodAccess AAccess, bool ASessionRequired);
  QvInvokableMethod(TQvInvokableMethodTypes AInvokableBy, TQvInvokableMethodAccess AAccess, bool ASessionRequired);

  [[nodiscard]] TQvInvokableMethodTypes GetInvokableBy() const noexcept { return FInvokableBy; }
  [[nodiscard]] TQvInvokableMethodAccess GetAccess() const noexcept { return FAccess; }
  /// Descriptive only: nothing enforces it.
  [[nodiscard]] bool GetSessionRequired() const noexcept { return FSessionRequired; }

private:
  TQvInvokableMethodTypes FInvokableBy;
  TQvInvokableMethodAccess FAccess;
  bool FSessionRequired;
};

/// On a method: names the method's header class; on a class: marks it as a header class.
class QvInvokableMethodHeader : public TCustomAttribute {
public:
  explicit QvInvokableMethodHeader(TQvInvokableMethodHeaderDirection ADirection)
      : FDirection(ADirection) {}
  QvInvokableMethodHeader(TClass AHeaderClass, TQvInvokableMethodHeaderDirection ADirection)
      : FDirection(ADirection), FHeaderClass(AHeaderClass) {}

  [[nodiscard]] TQvInvokableMethodHeaderDirection GetDirection() const noexcept { return FDirection; }
  [[nodiscard]] TClass GetHeaderClass() const noexcept { return FHeaderClass; }

private:
  TQvInvokableMethodHeaderDirection FDirection;
  TClass FHeaderClass = nullptr;
};

// Lookups; attribute objects belong to the type information.
[[nodiscard]] QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiType* AType);
[[nodiscard]] QvInvokableMethodHeader* QvGetHeaderAttribute(TClass AClass);
[[nodiscard]] QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiMethod* AMethod);
/// The header attribute of the parameter's class; nullptr for other parameter types.
[[nodiscard]] QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiParameter* AParameter);
bool QvGetHeaderAttribute(const TRttiParameter* AParameter, QvInvokableMethodHeader*& AAttribute);
bool QvGetHeaderAttribute(const TRttiMethod* AMethod, QvInvokableMethodHeader*& AAttribute);
[[nodiscard]] bool IsMethodHeaderParam(const TRttiParameter* AParameter);
[[nodiscard]] bool IsSessionHeaderParam(const TRttiParameter* AParameter);
/// Access of the first QvInvokableMethod attribute; DevAccess without one.
[[nodiscard]] TQvInvokableMethodAccess QvGetAccess(const TRttiObject* AMember);
[[nodiscard]] bool HasSessionHeaderAttribute(const TRttiObject* AMember);
bool HasSessionHeaderAttribute(const TRttiObject* AMember, TClass& AHeaderClass);

using TQvInvokerObjectList = TObjectList<TObject>;

/// Performs one call of a web method. Subclasses name the transport and fill the
/// arguments from the request; the invoker owns every object made for the call until
/// it is freed. Only an explicit free destroys an invoker.
class TQvInvoker : public TQvObject {
public:
  TQvInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName);
  ~TQvInvoker() override;
  TQvInvoker(const TQvInvoker&) = delete;
  TQvInvoker& operator=(const TQvInvoker&) = delete;

  [[nodiscard]] virtual TQvInvokableMethodType GetInvokeType() const = 0;

  [[nodiscard]] int ArgumentCount() const noexcept { return static_cast<int>(FArguments.size()); }
  bool FindArgument(std::string_view AArgName, TParamFlag AArgFlag, TValue& ArgValue) const;
  bool FindArgument(std::string_view AArgName, TValue& ArgValue) const;
  bool FindArgument(std::string_view AArgName, int& ArgIndex) const;
  /// Raises EArgumentOutOfRangeException for an index outside 0..ArgumentCount-1.
  [[nodiscard]] TValue GetArgument(int AIndex) const;
  void SetArgument(int AIndex, const TValue& AValue);

  /// Whether this invoker's transport may call the method or property.
  [[nodiscard]] bool CanInvoke(const TRttiMember* AMember);
  /// Resolves a name to an invokable method or property; the out arguments keep the last
  /// candidate examined when the answer is false.
  bool HasMethod(const TRttiType* AType, std::string_view AName, TRttiMethod*& AMethod, TRttiProperty*& AProp);
  /// Resolves (unless a subclass already did through HasMethod) and prepares the call.
  virtual void Initialize(std::string_view AMethodOrPropertyName, const TRttiType* AModuleType = nullptr,
                          TRttiMethod* AMethod = nullptr, TRttiProperty* AProp = nullptr,
                          bool AIsInvokable = false);
  /// Performs the call and settles ownership, also when the call raised.
  TValue Invoke();
  /// Frees an object value that nobody else keeps.
  void ClearValue(const TValue& AValue);
  [[nodiscard]] TQvInvokableMethodAccess GetAccess() const;

  [[nodiscard]] const std::vector<TValue>& GetArguments() const noexcept { return FArguments; }
  [[nodiscard]] TObject* GetAppServer() const noexcept { return FAppServer; }
  [[nodiscard]] TObject* GetModule() const noexcept { return FModule; }
  [[nodiscard]] const std::string& GetModuleName() const noexcept { return FModuleName; }
  [[nodiscard]] TQvInvokableMethodHeader* GetMethodHeader() const noexcept { return FMethodHeader.get(); }
  [[nodiscard]] const std::vector<TRttiParameter*>& GetParameters() const noexcept { return FParameters; }
  [[nodiscard]] const std::map<int, TRttiParameter*>& GetOutputParams() const noexcept { return FOutputParams; }
  [[nodiscard]] TQvInvokerObjectList* GetCreatedObjects() const noexcept { return FCreatedObjects.get(); }
  [[nodiscard]] const std::string& GetMethodOrPropertyName() const noexcept { return FMethodOrPropertyName; }
  [[nodiscard]] const TRttiType* GetModuleType() const noexcept { return FModuleType; }
  [[nodiscard]] TRttiMethod* GetMethod() const noexcept { return FMethod; }
  [[nodiscard]] TRttiProperty* GetProperty() const noexcept { return FProperty; }

protected:
  virtual TValue _Invoke();
  /// Takes the objects of a result into CreatedObjects (as Invoke does for a result that
  /// _Invoke answers); for subclasses whose answer writing fails after the call.
  void AdoptResult(const TValue& AResult);

private:
  void RecordModuleType();
  [[nodiscard]] bool CanInvokeUncached(const TRttiMember* AMember);
  void ChooseHeader();
  [[nodiscard]] TValue InitialArgument(const TRttiParameter* AParam);
  void Adopt(TObject* AObject);

  std::unique_ptr<TQvInvokerObjectList> FCreatedObjects;
  TObject* FAppServer;  // not owned
  TObject* FModule;     // not owned
  std::string FModuleName;
  std::vector<TValue> FArguments;
  std::vector<TRttiParameter*> FParameters;
  std::map<int, TRttiParameter*> FOutputParams;
  const TRttiType* FModuleType = nullptr;
  std::string FMethodOrPropertyName;
  TRttiMethod* FMethod = nullptr;
  TRttiProperty* FProperty = nullptr;
  std::unique_ptr<TQvInvokableMethodHeader> FMethodHeader;
};

}  // namespace qv
