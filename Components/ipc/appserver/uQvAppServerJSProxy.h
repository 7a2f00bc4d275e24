// The JavaScript proxy of a module: the text a web page loads to call the module's
// methods over the JSON protocol and to listen to its server events. The host serves it;
// nothing in the server calls it.
//
// The proxy is a constructor named after the module that derives from the page's
// EventTarget (with addListener), hands every call to the page's execMethod and keeps a
// session manager object (moduleLoaded(name), sessionHeader): that library is the page's.
// Members and events are what QvPublishedMembers answers for JSON; a readable property is
// a function that reads it under its own name.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <string>

namespace qv {

/// The proxy text of the module (lines ended by CR LF). Names and documentation are
/// escaped for the string literals and comments they stand in; a name that is no
/// JavaScript identifier (or is a reserved word) gets a safe identifier where one is needed.
[[nodiscard]] std::string GenerateJS(TQvAppServerCustomModule* AModule);

}  // namespace qv
