// Handles, events and waits.
#include "Platform/httpapi/HttpApi_Impl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace qv::httpapi {

namespace {
// A function-local static exists by the time of its first use, whatever the order of static
// initialization. The lock covers both the table and gNextHandle.
std::mutex& TableLock() {
  static std::mutex L;
  return L;
}
std::unordered_map<HANDLE, std::shared_ptr<THandleObject>>& Table() {
  static std::unordered_map<HANDLE, std::shared_ptr<THandleObject>> T;
  return T;
}
// Numbers only go up, so a closed handle's number is not given to a later object. CloseHandle also
// relies on the base to tell table handles from plain descriptors.
HANDLE gNextHandle = cHandleBase;

std::shared_ptr<TEventObject> FindEvent(HANDLE AHandle) {
  return std::dynamic_pointer_cast<TEventObject>(FindHandle(AHandle));
}
}  // namespace

HANDLE AllocHandle(std::shared_ptr<THandleObject> AObject) {
  std::lock_guard G(TableLock());
  const HANDLE H = gNextHandle++;
  Table().emplace(H, std::move(AObject));
  return H;
}

std::shared_ptr<THandleObject> FindHandle(HANDLE AHandle) {
  std::lock_guard G(TableLock());
  auto It = Table().find(AHandle);
  return It == Table().end() ? nullptr : It->second;
}

std::shared_ptr<THandleObject> ReleaseHandle(HANDLE AHandle) {
  std::lock_guard G(TableLock());
  auto It = Table().find(AHandle);
  if (It == Table().end()) return nullptr;
  // The reference is moved out before the erase, so the object's destructor runs at the caller,
  // after the table lock is given up.
  auto O = std::move(It->second);
  Table().erase(It);
  return O;
}

TEventObject::~TEventObject() {
  if (Fd >= 0) ::close(Fd);
}

void SignalEvent(HANDLE AEvent) {
  if (AEvent) qv::SetEvent(AEvent);
}

}  // namespace qv::httpapi

namespace qv {

using namespace httpapi;

HANDLE CreateEventHandle(bool AManualReset, bool AInitialState) {
  auto E = std::make_shared<TEventObject>();
  E->Fd = ::eventfd(AInitialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (E->Fd < 0) return 0;
  E->ManualReset = AManualReset;
  return AllocHandle(std::move(E));
}

bool SetEvent(HANDLE AEvent) {
  auto E = FindEvent(AEvent);
  if (!E) return false;
  // The counter stays at most 1: a set event is readable until it is reset.
  std::uint64_t V = 0;
  while (::read(E->Fd, &V, sizeof V) > 0) {
  }
  V = 1;
  return ::write(E->Fd, &V, sizeof V) == sizeof V;
}

bool ResetEvent(HANDLE AEvent) {
  auto E = FindEvent(AEvent);
  if (!E) return false;
  std::uint64_t V = 0;
  while (::read(E->Fd, &V, sizeof V) > 0) {
  }
  return true;
}

// A value below cHandleBase is taken as a plain file descriptor. Queue handles are tried first,
// because dropping one must also count down its queue's handles, which ReleaseHandle alone would
// not do.
bool CloseHandle(HANDLE AHandle) {
  if (AHandle >= cHandleBase) {
    if (CloseQueueHandle(AHandle)) return true;
    return ReleaseHandle(AHandle) != nullptr;
  }
  return ::close(static_cast<int>(AHandle)) == 0;
}

// Waits for the first of several events with poll; waiting for all of them is refused. The shared
// pointers in Events keep the descriptors open during the poll, even if another thread closes a
// handle meanwhile. When several events are set, the lowest index wins.
ULONG WaitForMultipleObjects(ULONG ACount, const HANDLE* AHandles, bool AWaitAll, ULONG AMilliseconds) {
  if (AWaitAll || ACount == 0 || ACount > 64) return WAIT_FAILED;
  std::vector<std::shared_ptr<TEventObject>> Events;
  std::vector<pollfd> Fds;
  for (ULONG I = 0; I < ACount; ++I) {
    auto E = FindEvent(AHandles[I]);
    if (!E) return WAIT_FAILED;
    Fds.push_back({E->Fd, POLLIN, 0});
    Events.push_back(std::move(E));
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
  for (;;) {
    int Timeout = -1;
    if (AMilliseconds != INFINITE_WAIT) {
      // The time left is taken anew in each round, so interrupted polls and events lost to other
      // waiters do not lengthen the whole wait.
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      Timeout = static_cast<int>(std::max<long long>(0, Left.count()));
    }
    const int N = ::poll(Fds.data(), Fds.size(), Timeout);
    if (N < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    if (N == 0) return WAIT_TIMEOUT;
    for (ULONG I = 0; I < ACount; ++I) {
      if (!(Fds[I].revents & POLLIN)) continue;
      if (!Events[I]->ManualReset) {
        std::uint64_t V = 0;
        // Reading an auto-reset event's counter resets it, so one waiter gets through for one
        // SetEvent. The descriptor is non-blocking, so the loser's read fails instead of hanging.
        if (::read(Events[I]->Fd, &V, sizeof V) <= 0) continue;  // another waiter took it
      }
      return WAIT_OBJECT_0 + I;
    }
  }
}

}  // namespace qv
