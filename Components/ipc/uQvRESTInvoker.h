// The REST invoker: maps an operation verb and a resource name to a method of the module
// (Get, Create, Set, Update, Delete, PartialUpdate followed by the resource, with
// fallbacks between related verbs); the rest of the call is the JSON invoker's.
#pragma once

#include "Components/ipc/uQvJSONInvoker.h"

#include <string>

namespace qv {

enum TQvRESTInvokeType { restGet, restCreate, restUpdate, restDelete, restPartialUpdate };

/// Serves one REST call; transport invREST.
class TQvRESTInvoker : public TQvJSONInvoker {
public:
  using TQvJSONInvoker::TQvJSONInvoker;

  [[nodiscard]] TQvInvokableMethodType GetInvokeType() const override { return invREST; }

  using TQvJSONInvoker::Initialize;
  /// AMethodOrPropName: in, the resource name; out, the name of the resolved method when
  /// a verb's name pattern matched (unchanged otherwise). A resource with no method of
  /// any pattern's name is resolved by its own name. Raises "An unsupported
  /// TQvRESTInvokeType was used in the TQvRESTInvoker.Initialize!", "The method with the
  /// name "%s" of module "%s" cannot be invoked!" when candidates exist but none may be
  /// called over REST, and what the JSON invoker's Initialize raises.
  void Initialize(TQvRESTInvokeType AVerb, std::string& AMethodOrPropName, TStream* AQueryParams,
                  TStream* APathParams, IQvBodyContent* ABodyContent);
};

}  // namespace qv
