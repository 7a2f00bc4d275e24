#include "Components/ipc/uQvRESTInvoker.h"

#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <vector>

namespace qv {

namespace {

const TQvRegistration Registration([] {
  QvRegisterEnum<TQvRESTInvokeType>("uQvRESTInvoker.TQvRESTInvokeType",
                                    {"restGet", "restCreate", "restUpdate", "restDelete", "restPartialUpdate"});
});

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

}  // namespace

void TQvRESTInvoker::Initialize(TQvRESTInvokeType AVerb, std::string& AMethodOrPropName, TStream* AQueryParams,
                                TStream* APathParams, IQvBodyContent* ABodyContent) {
  const TQvTypeInfo* Info = GetModule() ? TQvTypes::GetTypeInfo(GetModule()->ClassType()) : nullptr;
  const TRttiType* Type = Info ? Info->GetRttiType() : nullptr;
  const std::vector<std::string> Names = Candidates(AVerb, QvCharCase(AMethodOrPropName, 6, " "));
  TRttiMethod* Method = nullptr;
  TRttiProperty* Prop = nullptr;
  bool Existed = false;
  for (const std::string& N : Names) {
    if (HasMethod(Type, N, Method, Prop)) {
      AMethodOrPropName = N;
      TQvJSONInvoker::Initialize(N, AQueryParams, APathParams, ABodyContent, Type, Method, Prop, true);
      return;
    }
    Existed = Existed || Method || Prop;
  }
  if (Existed)
    RaiseFmt<Exception>("The method with the name \"%s\" of module \"%s\" cannot be invoked!", AMethodOrPropName,
                        GetModuleName());
  // no pattern's name exists: a member named like the resource serves every verb
  const bool Invokable = HasMethod(Type, AMethodOrPropName, Method, Prop);
  TQvJSONInvoker::Initialize(AMethodOrPropName, AQueryParams, APathParams, ABodyContent, Type, Method, Prop, Invokable);
}

}  // namespace qv
