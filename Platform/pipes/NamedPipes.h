// Named pipes in message mode on Unix domain sockets.
//
// A pipe "\\.\pipe\NAME" is the socket file NAME in a per-user runtime folder (the
// folder 0700, the socket 0600; see TPipeSettings). Every message travels behind an
// 8-byte little-endian length inside this layer, so message boundaries are kept: a read
// smaller than the message answers ERROR_MORE_DATA and the next read continues it.
//
// Instances: all instances of one name in the process share one listening socket. A
// client's open completes only after a server instance waiting in ConnectNamedPipe has
// accepted it and checked its credentials (SO_PEERCRED) and acknowledged; with no
// instance waiting, the open answers ERROR_PIPE_BUSY after its wait.
//
// Every call answers a system error code (0 = success) instead of setting a last
// error. Waits are poll on the socket plus an eventfd that CancelIo and CloseHandle
// signal, so a call blocked in another thread returns ERROR_OPERATION_ABORTED. Handles
// are numbers looked up per call: a closed handle answers ERROR_INVALID_HANDLE, and
// closing a handle that another thread is using is safe. Descriptors are close-on-exec.
//
// The calls live in qv::pipeapi because other layers declare some of the same
// platform names (HANDLE, error numbers) with other meanings.
#pragma once

#include "Platform/rtl/WinError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::pipeapi {

using DWORD = std::uint32_t;
/// A pipe handle; 0 (INVALID_HANDLE_VALUE) is none.
using HANDLE = std::uintptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = 0;

// The error numbers this layer answers with (the platform's numbers, since callers test
// them). ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY and
// ERROR_INVALID_PARAMETER come from WinError.h.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
inline constexpr DWORD ERROR_NETNAME_DELETED = 64;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_BAD_PIPE = 230;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_LOGON_FAILURE = 1326;

/// Where pipes live and who may open them.
struct TPipeSettings {
  /// Folder of the socket files. Empty: $XDG_RUNTIME_DIR/qv-pipes when that runtime
  /// folder exists and is ours, else /tmp/qv-pipes-<uid>; either is created 0700 and
  /// refused (ERROR_ACCESS_DENIED) unless it is a folder of ours that nobody else may
  /// enter. A folder set here must exist, be ours and writable by nobody else.
  std::string Folder;
  /// A further user id, or group id, whose processes may open our pipes (-1: none).
  /// The peer's credentials are checked on every open; with either set, socket files
  /// are made 0666 so that the credential check is what admits them (the folder must
  /// then be reachable for them: set Folder).
  std::int64_t AllowedUid = -1;
  std::int64_t AllowedGid = -1;
  /// How long a client's open waits for a server instance to accept it (ms).
  DWORD OpenWaitMs = 1000;
};
/// The process-wide settings (thread-safe).
void PipeSetSettings(const TPipeSettings& Settings);
[[nodiscard]] TPipeSettings PipeGetSettings();

/// The socket file of a pipe path ("\\.\pipe\NAME"), creating the default folder when
/// needed. Error: ERROR_INVALID_NAME (not a pipe path, empty name, "/" or NUL in it,
/// "." or ".."), ERROR_BAD_NETPATH (another host: there are no remote pipes here),
/// ERROR_FILENAME_EXCED_RANGE (longer than a socket address holds),
/// ERROR_ACCESS_DENIED (the folder is not safely ours).
DWORD PipeSocketPath(std::string_view PipePath, std::string& SocketFile);

/// Server: a new instance of the pipe (not yet connected). The first instance of a
/// name creates the socket file (a stale file no server listens on is replaced); the
/// file is removed when the last instance of the name is closed. ERROR_PIPE_BUSY when
/// another process serves the name.
DWORD CreateNamedPipe(std::string_view PipePath, HANDLE& Pipe);
/// Server: waits for a client and connects the instance to it. A peer whose user is not
/// ours (nor the allowed one) is turned away and the wait goes on. 0, or
/// ERROR_PIPE_CONNECTED when already connected, ERROR_OPERATION_ABORTED when
/// cancelled.
DWORD ConnectNamedPipe(HANDLE Pipe);
/// Server: drops the instance's client (its reads see the pipe broken); the instance
/// may connect again.
DWORD DisconnectNamedPipe(HANDLE Pipe);
/// Client: whether a server offers the pipe. 0, ERROR_FILE_NOT_FOUND, or a name error.
DWORD WaitNamedPipe(std::string_view PipePath, DWORD TimeoutMs);
/// Client: opens the pipe. Waits up to OpenWaitMs for a server instance to accept:
/// ERROR_PIPE_BUSY when none did, ERROR_FILE_NOT_FOUND when no server listens,
/// ERROR_ACCESS_DENIED when the server turned us away or is not run by an allowed user.
DWORD CreateFile(std::string_view PipePath, HANDLE& Pipe);

/// Reads (the rest of) the current message into Buffer: 0 when it ended within Size
/// bytes, ERROR_MORE_DATA when more of it is left; Read tells how many bytes came.
/// Blocks until a message arrives. ERROR_BROKEN_PIPE when the peer has gone,
/// ERROR_PIPE_NOT_CONNECTED on an instance without client.
DWORD ReadFile(HANDLE Pipe, void* Buffer, DWORD Size, DWORD& Read);
/// Writes one message (Size may be 0). Messages of concurrent writers never mix.
/// ERROR_NO_DATA when the peer has closed its end.
DWORD WriteFile(HANDLE Pipe, const void* Buffer, DWORD Size, DWORD& Written);
/// The bytes of the current message not read yet (0 between messages), without
/// blocking.
DWORD PeekNamedPipe(HANDLE Pipe, std::uint64_t& BytesLeftThisMessage);
/// Aborts the calls blocked on the handle and every later one (ERROR_OPERATION_ABORTED):
/// used when the handle is being shut down.
DWORD CancelIo(HANDLE Pipe);
/// Cancels, disconnects and frees the handle.
DWORD CloseHandle(HANDLE Pipe);

/// The system's text for an error number ("All pipe instances are busy." ...).
[[nodiscard]] std::string PipeErrorMessage(DWORD Code);
/// The pipe error number for an errno value.
[[nodiscard]] DWORD PipeErrorFromErrno(int Errno) noexcept;

}  // namespace qv::pipeapi
