// The firewall's list of authorised applications. Linux has no per-application allow
// list: the firewall manager cannot be created, so the "enabled" answers are False and
// enabling an application raises the manager's creation error.
#pragma once

#include "Platform/ipnet/NetFw.h"

#include <string_view>

namespace qv {

/// A new firewall manager; raises EOleSysError (REGDB_E_CLASSNOTREG on Linux).
[[nodiscard]] IRef<INetFwMgr> QvWindowsFirewall();
/// False when the manager cannot be created.
[[nodiscard]] bool QvWindowsFirewallEnabled();
/// Whether the application (full executable path) is listed and enabled; False on any
/// failure.
[[nodiscard]] bool QvWindowsFirewallAppIsEnabled(std::string_view APath);
/// Lists and enables the application; raises what the manager's creation raises.
bool QvWindowsFirewallEnableApp(std::string_view APath);
/// Removes the application; every failure is ignored.
void QvWindowsFirewallRemoveApp(std::string_view APath);

}  // namespace qv
