/*
 * Turns a REST verb and a resource name into a member of the module, then hands the call to the
 * JSON invoker. Initialize asks Resolve, which tries the verb's name patterns in order of
 * preference and falls back to the bare resource name. The flags of the resulting TResolution
 * decide between running the call, rejecting it as not callable and answering 405. For a 405,
 * Resolve runs again for the verbs in cVerbs, to find what the exception's Allow text must list.
 */
#include "Components/ipc/uQvRESTInvoker.h"

#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <vector>

namespace qv {

namespace {

const TQvRegistration Registration([] {
  QvRegisterEnum<TQvRESTInvokeType>("uQvRESTInvoker.TQvRESTInvokeType",
                                    {"restGet", "restCreate", "restUpdate", "restDelete", "restPartialUpdate"});
});

// The order here is the order of the Allow text: a set of restDelete and restGet gives "GET, HEAD,
// DELETE".
constexpr TQvRESTInvokeType cVerbs[] = {restGet, restCreate, restUpdate, restDelete, restPartialUpdate};

bool IsVerb(TQvRESTInvokeType AVerb) {
  return AVerb >= restGet && AVerb <= restPartialUpdate;
}

// Earlier names win: restCreate on "Customer" tries "CreateCustomer", then "SetCustomer", then
// "UpdateCustomer". A value outside the enum falls through to the throw.
std::vector<std::string> Candidates(TQvRESTInvokeType AVerb, const std::string& X) {
  switch (AVerb) {
    case restGet: return {"Get" + X};
    case restCreate: return {"Create" + X, "Set" + X, "Update" + X};
    case restUpdate: return {"Set" + X, "Update" + X, "Create" + X};
    case restDelete: return {"Delete" + X};
    case restPartialUpdate: return {"PartialUpdate" + X, "Update" + X, "Set" + X};
  }
  throw Exception("An unsupported TQvRESTInvokeType was used in the TQvRESTInvoker.Initialize!");
}

bool StartsWithText(std::string_view AName, std::string_view APrefix) {
  return AName.size() >= APrefix.size() && SameText(AName.substr(0, APrefix.size()), APrefix);
}

// Whether a member found by its exact name may serve the verb: reads never change
// anything, the other verbs never read.
bool VerbAdmits(TQvRESTInvokeType AVerb, const TRttiMethod* AMethod) {
  if (AVerb == restGet) {
    // Resolve asks only after a successful lookup, so a null method stands for a property, which a
    // read may use.
    if (!AMethod) return true;
    for (std::string_view P : {"Delete", "Set", "Create", "Update", "PartialUpdate"})
      if (StartsWithText(AMethod->Name(), P)) return false;
    return true;
  }
  return AMethod && !StartsWithText(AMethod->Name(), "Get");
}

}  // namespace

std::string QvRESTVerbNames(TQvRESTInvokeType AVerb) {
  switch (AVerb) {
    case restGet: return "GET, HEAD";
    case restCreate: return "PUT";
    case restUpdate: return "POST";
    case restDelete: return "DELETE";
    case restPartialUpdate: return "PROPPATCH";
  }
  return {};
}

EQvHTTPMethodNotAllowed::EQvHTTPMethodNotAllowed(std::string AMessage, TQvRESTInvokeTypes AAllowed)
    : EQvHTTPException(std::move(AMessage), 405), FAllowed(AAllowed) {
  for (TQvRESTInvokeType V : cVerbs)
    if (AAllowed.Contains(V)) FAllow += (FAllow.empty() ? "" : ", ") + QvRESTVerbNames(V);
}

TQvRESTInvoker::TResolution TQvRESTInvoker::Resolve(const TRttiType* AType, TQvRESTInvokeType AVerb,
                                                    const std::string& AResource) {
  TResolution R;
  for (const std::string& N : Candidates(AVerb, QvCharCase(AResource, 6, " "))) {
    if (HasMethod(AType, N, R.Method, R.Prop)) {
      R.Name = N;
      R.Invokable = R.ByPattern = true;
      return R;
    }
    // HasMethod can return false and still set Method or Prop; that marks a member that exists but
    // may not be called.
    R.Existed = R.Existed || R.Method || R.Prop;
  }
  // Such a member blocks the fallback: the bare resource name is not tried.
  if (R.Existed) return R;
  // no pattern's name exists: a member named like the resource, if the verb admits it
  R.Name = AResource;
  R.Invokable = HasMethod(AType, AResource, R.Method, R.Prop);
  R.VerbRefused = R.Invokable && !VerbAdmits(AVerb, R.Method);
  return R;
}

void TQvRESTInvoker::Initialize(TQvRESTInvokeType AVerb, std::string& AMethodOrPropName, TStream* AQueryParams,
                                TStream* APathParams, IQvBodyContent* ABodyContent) {
  if (!IsVerb(AVerb)) (void)Candidates(AVerb, AMethodOrPropName);  // raises the Part's message
  const TQvTypeInfo* Info = GetModule() ? TQvTypes::GetTypeInfo(GetModule()->ClassType()) : nullptr;
  const TRttiType* Type = Info ? Info->GetRttiType() : nullptr;
  const TResolution R = Resolve(Type, AVerb, AMethodOrPropName);
  if (R.ByPattern) {
    AMethodOrPropName = R.Name;
    TQvJSONInvoker::Initialize(R.Name, AQueryParams, APathParams, ABodyContent, Type, R.Method, R.Prop, true);
    return;
  }
  if (R.Existed)
    RaiseFmt<Exception>("The method with the name \"%s\" of module \"%s\" cannot be invoked!", AMethodOrPropName,
                        GetModuleName());
  if (R.VerbRefused) {
    TQvRESTInvokeTypes Allowed;
    for (TQvRESTInvokeType V : cVerbs) {
      // AMethodOrPropName still holds the resource name, since only the pattern branch rewrites
      // it. If "GetReport" is the one matching method, restDelete on "GetReport" is refused and
      // Allow becomes "GET, HEAD".
      const TResolution Other = Resolve(Type, V, AMethodOrPropName);
      if (Other.Invokable && !Other.VerbRefused) Allowed.Include(V);
    }
    throw EQvHTTPMethodNotAllowed(Format("The resource \"%s\" of module \"%s\" does not accept this HTTP verb!",
                                         AMethodOrPropName, GetModuleName()),
                                  Allowed);
  }
  // Reached by an admitted exact name and by a failed lookup alike; R.Invokable tells the base
  // which it is.
  TQvJSONInvoker::Initialize(AMethodOrPropName, AQueryParams, APathParams, ABodyContent, Type, R.Method, R.Prop,
                             R.Invokable);
}

}  // namespace qv
