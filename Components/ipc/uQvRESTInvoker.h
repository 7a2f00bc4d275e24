// The REST invoker: maps an operation verb and a resource name to a method of the module
// (Get, Create, Set, Update, Delete, PartialUpdate followed by the resource, with
// fallbacks between related verbs); the rest of the call is the JSON invoker's.
//
// Verb rule of the exact-name fallback (a resource with no method of any pattern's name
// is resolved by its own name): a read (restGet) never reaches a method whose name
// begins with "Delete", "Set", "Create", "Update" or "PartialUpdate" (ASCII case
// ignored), and the other verbs never reach a property read or a method whose name
// begins with "Get". Such a call raises EQvHTTPMethodNotAllowed (status 405) naming the
// verbs the resource has.
#pragma once

#include "Components/ipc/uQvJSONInvoker.h"
#include "Components/network/http/uQvHTTPBase.h"

#include <string>

namespace qv {

enum TQvRESTInvokeType { restGet, restCreate, restUpdate, restDelete, restPartialUpdate };
using TQvRESTInvokeTypes = TSet<TQvRESTInvokeType>;

/// The HTTP verbs of an operation kind, as an Allow header names them: "GET, HEAD",
/// "PUT", "POST", "DELETE", "PROPPATCH".
[[nodiscard]] std::string QvRESTVerbNames(TQvRESTInvokeType AVerb);

/// A verb the resource does not serve: status 405. GetAllow() is the text of the Allow
/// header the answer must carry (the verbs that reach the resource, in operation order,
/// comma separated; empty when none does); GetAllowed() the same as operation kinds.
class EQvHTTPMethodNotAllowed : public EQvHTTPException {
public:
  EQvHTTPMethodNotAllowed(std::string AMessage, TQvRESTInvokeTypes AAllowed);
  [[nodiscard]] TQvRESTInvokeTypes GetAllowed() const noexcept { return FAllowed; }
  [[nodiscard]] const std::string& GetAllow() const noexcept { return FAllow; }

private:
  TQvRESTInvokeTypes FAllowed;
  std::string FAllow;
};

/// Serves one REST call; transport invREST.
class TQvRESTInvoker : public TQvJSONInvoker {
public:
  using TQvJSONInvoker::TQvJSONInvoker;

  [[nodiscard]] TQvInvokableMethodType GetInvokeType() const override { return invREST; }

  using TQvJSONInvoker::Initialize;
  /// AMethodOrPropName: in, the resource name; out, the name of the resolved method when
  /// a verb's name pattern matched (unchanged otherwise). A resource with no method of
  /// any pattern's name is resolved by its own name, under the verb rule above. Raises
  /// "An unsupported TQvRESTInvokeType was used in the TQvRESTInvoker.Initialize!", "The
  /// method with the name "%s" of module "%s" cannot be invoked!" when candidates exist
  /// but none may be called over REST, EQvHTTPMethodNotAllowed, and what the JSON
  /// invoker's Initialize raises. The path text is the cooked (already percent-decoded)
  /// path of the HTTP layer and is not decoded again.
  void Initialize(TQvRESTInvokeType AVerb, std::string& AMethodOrPropName, TStream* AQueryParams,
                  TStream* APathParams, IQvBodyContent* ABodyContent);

private:
  struct TResolution {
    std::string Name;
    TRttiMethod* Method = nullptr;
    TRttiProperty* Prop = nullptr;
    bool Invokable = false;
    bool ByPattern = false;
    bool Existed = false;    // a pattern's member exists, none callable
    bool VerbRefused = false;
  };
  [[nodiscard]] TResolution Resolve(const TRttiType* AType, TQvRESTInvokeType AVerb, const std::string& AResource);
};

}  // namespace qv
