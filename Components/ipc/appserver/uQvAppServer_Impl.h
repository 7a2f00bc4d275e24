// What the sources of uQvAppServer share: the request's server, the registry's life and
// the current resource.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

namespace qv::detail {

/// The server whose request the calling thread answers; answers the previous one.
TQvAppServer* SetRequestServer(TQvAppServer* AServer) noexcept;
/// The registry; created on first use when ACreate, nullptr after the unit's end.
TQvAppServerModules* Registry(bool ACreate);
/// Frees the registry at the unit's end.
void FreeRegistry() noexcept;
/// Clears the calling thread's session (no callbacks).
void ClearSession() noexcept;
TQvAppServerResource* CurrentResource() noexcept;
void SetCurrentResource(TQvAppServerResource* AResource) noexcept;
/// The folder inside the current resource whose entry answers the request.
const std::string& CurrentResourcePath() noexcept;
void SetCurrentResourcePath(std::string_view APath);
/// The archives of a new server.
std::shared_ptr<TQvAppServerFileState> NewFileState();

}  // namespace qv::detail
