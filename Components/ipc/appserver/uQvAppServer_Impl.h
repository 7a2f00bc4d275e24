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
/// Sets the calling thread's session without SetSession's effects; answers the old one.
TQvAppServerSession* SwapSession(TQvAppServerSession* ASession) noexcept;
/// The timer service of the sessions: stopped at the unit's end; its entries (tests).
void QvSessionTimersStop() noexcept;
[[nodiscard]] std::size_t QvSessionTimerCount();
/// Set while the manager closes sessions it took out of its list already.
extern thread_local bool tlClosingUnlisted;
/// Returns once no time-out of AManager's sessions is being closed.
void QvSessionTimersWaitNotFiring(TQvAppServerSessionManager* AManager);
TQvAppServerResource* CurrentResource() noexcept;
void SetCurrentResource(TQvAppServerResource* AResource) noexcept;
/// The folder inside the current resource whose entry answers the request.
const std::string& CurrentResourcePath() noexcept;
void SetCurrentResourcePath(std::string_view APath);
/// The archives of a new server.
std::shared_ptr<TQvAppServerFileState> NewFileState();

}  // namespace qv::detail
