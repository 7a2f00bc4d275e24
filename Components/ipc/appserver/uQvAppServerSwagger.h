// Swagger 1.2 documents of the application server's modules: the resource listing (one
// module, or every registered module the host permits) and one API declaration per
// module, with the models of the types involved. The host calls these routines and
// serves the texts where it likes; nothing in the server calls them.
//
// What a declaration lists is what QvPublishedMembers answers for JSON and REST: the
// callable methods and the readable properties (read under their own name). Events are
// left out: Swagger 1.2 has no operation kind for them, and its schemas refuse vendor
// members in a declaration.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <string>
#include <string_view>

namespace qv {

class TQvJSONObject;

/// The resource listing of one module: its one API path is "/" + the module name.
[[nodiscard]] std::string GenerateResourceListing(TQvAppServer* Server, TQvAppServerCustomModule* Module);
/// The resource listing of every registered module whose OnGetPermission (when set)
/// answers permOK for "GetApiDocumentation". BasePath (an absolute URL) is written as
/// the listing's "basePath" when not empty.
[[nodiscard]] std::string GenerateResourceListing(TQvAppServer* Server, std::string_view BasePath);
/// The API declaration of one module for one kind of invoker. BasePath is the absolute
/// URL that each API path is appended to (for JSON: ".../json/<Module>"). Raises the
/// type registry's exceptions and "Failed to retrieve the typeinfo for ..." for a member
/// without type information; no partial document is returned.
[[nodiscard]] std::string GenerateApiDeclaration(TQvAppServerCustomModule* Module, TQvInvokerMainType MainType,
                                                 std::string_view BasePath);
/// Adds the model of a type, and of the types it refers to, to a models object; a model
/// already present is left alone (which also ends recursion).
void AddModel(bool OmitClassName, TQvJSONObject* Models, const TQvTypeInfo* TypeInfo);

}  // namespace qv
