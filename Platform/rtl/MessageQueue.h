// Hidden windows and the per-thread message queue behind them.
//
// A hidden window (AllocateHWnd) belongs to the thread that made it and hands every
// message to its window method on that thread. Any thread may post (enqueue and go on)
// or send (enqueue and wait until the owner thread has handled it) to it; the owner
// thread handles its queue in ProcessWindowMessages. A thread waiting for a sent
// message, or in WaitPumpingSent, handles the messages other threads send to its own
// windows meanwhile, so two threads that send to each other do not deadlock.
//
// Handles of hidden windows have the top bit set, so they never equal a control
// layer's window handle.
#pragma once

#include "Platform/rtl/System.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace qv {

using HWND = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// Message numbers as the platform's, since hosts post them by number.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr WPARAM PBT_APMSUSPEND = 4;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 18;

/// A window method: handles the message and leaves its answer in Result.
using TWndMethod = std::function<void(TMessage&)>;

/// A hidden window of the calling thread whose messages go to Method.
[[nodiscard]] HWND AllocateHWnd(TWndMethod Method);
/// Destroys the window: messages queued for it are dropped, senders waiting for it
/// get 0. Call it on the window's thread.
void DeallocateHWnd(HWND Wnd);
/// Whether Wnd names a live hidden window.
[[nodiscard]] bool IsWindow(HWND Wnd) noexcept;

/// Queues the message for the window's thread; false when Wnd names no live window.
bool PostWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
/// Runs the message on the window's thread and answers its result. On that thread the
/// method runs at once; from another thread the call waits (handling messages sent to
/// its own windows). 0 when Wnd names no live window or it goes away first. An
/// exception of the method is raised on the window's thread, not in the sender.
LRESULT SendWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
/// Drops the first posted message for Wnd in MsgMin..MsgMax that is still queued; true
/// when one was dropped.
bool RemoveWindowMessage(HWND Wnd, UINT MsgMin, UINT MsgMax);
/// The default answer to a message no method handles: 0.
LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
/// A message number for AName, the same for every call with that name in this process
/// (ASCII case ignored), in 0xC000..0xFFFF; 0 for an empty name or when the range is
/// used up. The numbers are per process: there is no message between processes here.
[[nodiscard]] UINT RegisterWindowMessage(std::string_view AName);

/// Handles the calling thread's messages: sent ones first, then those posted, each
/// once; waits up to TimeoutMs for the first to arrive. True when any ran. An
/// exception raised by a window method propagates from here (the rest stay queued).
bool ProcessWindowMessages(Cardinal TimeoutMs = 0);
/// Waits until Done answers true or TimeoutMs passes (INFINITE: no limit), handling the
/// messages other threads send to this thread's windows meanwhile (posted ones stay
/// queued). True when Done answered true.
bool WaitPumpingSent(const std::function<bool()>& Done, Cardinal TimeoutMs);

}  // namespace qv
