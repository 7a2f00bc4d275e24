// Invocation of web methods on a host's module objects: the attributes that declare
// which methods a transport may call, with which access level and header, and the
// invoker base that resolves, prepares and performs one call and owns every object made
// for it.
//
// Deny by default: a method or readable property is callable only when it carries a
// QvInvokableMethod attribute that allows the transport. A property's attribute makes the
// property callable under its own name (a read); it never makes its Get<P>/Set<P>
// accessor methods callable: an accessor needs an attribute of its own. Visibility does
// not count. QvPublishedMembers is the one answer to "what does this class publish over
// this transport"; the invokers resolve names from it and every generator of
// descriptions lists exactly what it answers.
//
// Access per transport: a call's access is that of the attribute that admitted the
// transport, the strictest one (invAuthenticated) when several admit it.
//
// Ownership of a call's objects:
// - Objects the invoker makes (arguments, objects the readers make) are in
//   CreatedObjects and die with the invoker.
// - A method's result object (or each object of a result array of objects) is fresh by
//   default: it is adopted and freed with the invoker, unless it is a component with an
//   owner, an IQvHeldObject whose HeldBy() answers non-nil, a TQvObject with auto-destroy
//   on, or the header object.
// - A method that hands out an object it keeps says so with QvKeptObject: on the method
//   for its result, on a var/out parameter for what it leaves there. A kept object is
//   never freed by the invoker.
// - A property read never adopts: what a property answers belongs to the module.
// - An object a method leaves in a var/out parameter that the invoker did not make is
//   freed right after the answer was written (unless kept, owned or counted as above).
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

/// The session of a call. Both fields come from client data (a "sessionHeader" member of
/// the request), so neither is proof of anything: a session is found by its SessionId;
/// UserName only narrows that match and, alone, binds nothing.
class TQvSessionHeader : public TQvInvokableMethodHeader {
public:
  TQvSessionHeader() = default;
  std::string SessionId;
  std::string UserName;
  /// Whether the header can name a session at all: a SessionId is given.
  [[nodiscard]] bool NamesSession() const noexcept { return !SessionId.empty(); }
  /// Whether the header names the session with that id and logon name: the ids are
  /// equal (exact) and not empty, and UserName is empty or equals the logon name (exact).
  [[nodiscard]] bool Matches(std::string_view ASessionId, std::string_view ALogonName) const noexcept {
    return NamesSession() && SessionId == ASessionId && (UserName.empty() || UserName == ALogonName);
  }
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

/// Marks an object a method hands out but keeps: on a method, its result (every object
/// of a result array); on a var or out parameter, the object the method leaves there.
/// The invoker never adopts or frees such an object.
class QvKeptObject : public TCustomAttribute {
public:
  QvKeptObject() = default;
};

/// Marks an event of a module: a write-only property of a method type (a std::function).
/// Without an invocation attribute of its own, such an event is published over every
/// transport; with QvInvokableMethod attributes, over the transports they allow.
class QvWebEvent : public TCustomAttribute {
public:
  QvWebEvent() = default;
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
/// Access of the first QvInvokableMethod attribute; DevAccess without one. Describes
/// the declaration; a call's access is the per-transport overload's.
[[nodiscard]] TQvInvokableMethodAccess QvGetAccess(const TRttiObject* AMember);
/// Access of a call over ATransport: that of the attribute admitting the transport, the
/// strictest when several do (invAuthenticated wins). A member no attribute admits
/// answers as the overload above.
[[nodiscard]] TQvInvokableMethodAccess QvGetAccess(const TRttiObject* AMember, TQvInvokableMethodType ATransport);
/// Whether the member carries a QvInvokableMethod attribute that allows ATransport.
[[nodiscard]] bool QvAllowsTransport(const TRttiObject* AMember, TQvInvokableMethodType ATransport);
[[nodiscard]] bool HasSessionHeaderAttribute(const TRttiObject* AMember);
bool HasSessionHeaderAttribute(const TRttiObject* AMember, TClass& AHeaderClass);

/// One member a caller can invoke: a method (Property nullptr) or a readable property
/// read under its own name (Method nullptr).
struct TQvPublishedMember {
  TRttiMember* Member = nullptr;
  TRttiMethod* Method = nullptr;
  TRttiProperty* Property = nullptr;
  TQvInvokableMethodAccess Access = invAnonymous;
  /// Descriptive (QvInvokableMethod's SessionRequired of an admitting attribute).
  bool SessionRequired = false;
  [[nodiscard]] const std::string& Name() const { return Member->Name(); }
};

/// One event of a module: a write-only property of a method type, never callable.
struct TQvPublishedEvent {
  TRttiProperty* Property = nullptr;
  TQvInvokableMethodAccess Access = invAnonymous;
  [[nodiscard]] const std::string& Name() const { return Property->Name(); }
};

struct TQvPublishedMemberList {
  /// Methods first (the type information's order, the class's own before inherited
  /// ones, overloads each listed), then readable properties in property order.
  std::vector<TQvPublishedMember> Members;
  std::vector<TQvPublishedEvent> Events;
  /// The first member of that name (ASCII case ignored), or nullptr.
  [[nodiscard]] const TQvPublishedMember* Find(std::string_view AName) const;
  [[nodiscard]] bool Contains(const TRttiMember* AMember) const;
};

/// What a class publishes over a transport, the one rule every invoker and every
/// description generator (WSDL, API description, Swagger, JavaScript proxy) follows:
/// - callable: each method (no constructor or destructor) with a QvInvokableMethod
///   attribute whose InvokableBy holds ATransport, and each readable property of a
///   non-method type with such an attribute; visibility does not count, and a
///   property's attribute covers neither its Get<P> nor its Set<P> method;
/// - Access: the strictest admitting attribute's (QvGetAccess with the transport);
/// - events: each write-only property of a method type that either carries
///   QvInvokableMethod attributes of which one allows ATransport, or carries none and is
///   marked QvWebEvent. Inherited properties count.
/// The answer is computed once per class and transport and lives as long as the
/// process; safe to call from any thread. A class without type information answers an
/// empty list.
[[nodiscard]] const TQvPublishedMemberList& QvPublishedMembers(TClass AClass, TQvInvokableMethodType ATransport);
[[nodiscard]] const TQvPublishedMemberList& QvPublishedMembers(const TRttiType* AType,
                                                               TQvInvokableMethodType ATransport);

/// Classes that request data may name for an argument. Data that names a class
/// ({"className": ...} in JSON, xsi:type in XML) gets an instance of it only when it is
/// the parameter's declared class, or a class registered here that derives from the
/// declared class; a TObject or TValue parameter therefore takes only registered
/// classes. Without this, every class registered anywhere in the process would join the
/// request surface. Process-wide; safe on any thread.
void QvRegisterArgumentClass(TClass AClass);
void QvUnregisterArgumentClass(TClass AClass);
[[nodiscard]] bool QvIsArgumentClass(TClass AClass);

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

  /// Whether this invoker's transport may call the method or property: whether
  /// QvPublishedMembers of the module's class lists it.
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
  /// The resolved member's access over this invoker's transport.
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
  /// Whether the call's result stays its module's: a property read, or a method marked
  /// QvKeptObject.
  [[nodiscard]] bool KeepsResult() const;
  /// The resolved member's own name (the requested spelling before resolution).
  [[nodiscard]] const std::string& GetResolvedName() const;

private:
  void RecordModuleType();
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
  // What the member's attributes say, read once per class when the name was resolved.
  const TRttiObject* FKnownMember = nullptr;
  TQvInvokableMethodAccess FKnownAccess = invAnonymous;
  bool FKnownHeader = false;  // FKnownHeaderClass is the header the attributes name
  TClass FKnownHeaderClass = nullptr;
};

}  // namespace qv
