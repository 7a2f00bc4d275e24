// What the units of the layer share: the handle table, the configuration store as the
// server reads it, and the TLS contexts.
#pragma once

#include "Platform/httpapi/Http.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace qv::httpapi {

/// Something a HANDLE of this layer stands for.
struct THandleObject {
  virtual ~THandleObject() = default;
};

/// Handles are numbers from this base on, so they never collide with descriptors.
constexpr HANDLE cHandleBase = 0x40000000;

HANDLE AllocHandle(std::shared_ptr<THandleObject> AObject);
std::shared_ptr<THandleObject> FindHandle(HANDLE AHandle);
/// Removes the handle; the object is returned (nullptr when there was none).
std::shared_ptr<THandleObject> ReleaseHandle(HANDLE AHandle);

/// An event handle's object (eventfd based, so poll can wait for several).
struct TEventObject : THandleObject {
  int Fd = -1;
  bool ManualReset = true;
  ~TEventObject() override;
};
/// Signals the event of an OVERLAPPED record (0: nothing).
void SignalEvent(HANDLE AEvent);

/// Closes a version-1 queue handle (defined by the server unit).
bool CloseQueueHandle(HANDLE AHandle);

/// The listen addresses of the configuration store, as text.
std::vector<std::string> ConfigListenAddresses();
/// The TLS context for a local port (certificate bound to 0.0.0.0:port or ip:port),
/// nullptr when no binding or no usable certificate exists.
SSL_CTX* TlsContextForPort(const sockaddr* ALocal);

/// Drops the cached TLS contexts (certificates are read again on next use).
void ClearTlsContexts() noexcept;

/// The settings in force (a copy).
THttpApiSettings Settings();

}  // namespace qv::httpapi

namespace qv::httpapi {
/// Stops what still runs when the library unloads (a host that never terminated).
void ShutdownServer() noexcept;
}  // namespace qv::httpapi
