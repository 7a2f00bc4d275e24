// Framed messages between processes over named pipes: the frame, the payload buffers,
// the connection thread that reads whole messages, answers pings and commands and
// hands data to its component, and the server and client components.
//
// Pipes are local only (Platform/pipes): a pipe on another host fails to connect with
// ERROR_BAD_NETPATH. Events run on the thread that created the component, through its
// hidden window: that thread must handle its window messages (ProcessWindowMessages).
#pragma once

#include "Components/common/uQvMemoryBuffer.h"
#include "Platform/pipes/NamedPipes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/MessageQueue.h"
#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Frames and buffers
// ---------------------------------------------------------------------------
enum TQvNamedPipeMsgType : Byte {
  dtNetworkCheck = 0,
  dtPingRequest = 1,
  dtPingResponse = 2,
  dtCmdRequest = 3,
  dtCmdResponse = 4,
  dtData = 5,
};

enum TQvDataBufType : Byte { btBinary = 0, btAString = 1, btUTF8 = 2 };

#pragma pack(push, 1)
/// A payload: type, size and the bytes behind them (followed by 4 spare zero bytes in
/// buffers made by QvGetDataBuffer).
struct TQvDataBuffer {
  TQvDataBufType DataType;
  UInt32 Size;
  [[nodiscard]] Byte* Data() noexcept { return reinterpret_cast<Byte*>(this) + 5; }
  [[nodiscard]] const Byte* Data() const noexcept { return reinterpret_cast<const Byte*>(this) + 5; }
};
#pragma pack(pop)
static_assert(sizeof(TQvDataBuffer) == 5);
using PQvDataBuffer = TQvDataBuffer*;

/// The frame marker (bytes 00 FF FF 00) at offset 0 of every frame.
constexpr UInt32 cQvNamedPipeMarker = 0x00FFFF00u;

/// A buffer of type btAString holding the string's bytes.
[[nodiscard]] PQvDataBuffer QvGetDataBuffer(const AnsiString& AValue);
/// The string as UTF-8, type btUTF8.
[[nodiscard]] PQvDataBuffer QvGetDataBuffer(const std::string& AValue);
/// A zero-filled buffer of ASize payload bytes.
[[nodiscard]] PQvDataBuffer QvGetDataBuffer(UInt32 ASize, TQvDataBufType ADataType);
/// Resizes the payload (keeping the spare bytes) and sets Size.
void QvReallocDataBuffer(PQvDataBuffer& ABuffer, UInt32 ANewSize);
/// Frees the buffer (null is fine) and sets the variable to null.
void QvFreeDataBuffer(PQvDataBuffer& ABuffer) noexcept;
/// A new buffer of the same type, size and payload (null for null).
[[nodiscard]] PQvDataBuffer QvCloneDataBuffer(const TQvDataBuffer* ABuffer);

namespace detail {
/// What a received message is, read with every offset checked against its length.
enum class TQvPipeFrameKind { Raw, NetworkCheck, PingRequest, PingResponse, CmdRequest, CmdResponse, Data };
struct TQvPipeFrame {
  TQvPipeFrameKind Kind = TQvPipeFrameKind::Raw;
  Int64 CommandID = 0;
  /// Offset of the TQvDataBuffer in the message (data and command frames).
  std::size_t DataOffset = 0;
};
/// Classifies a message: too short, a wrong marker, a length that does not fit its
/// type (a Size claiming more bytes than the message holds included) or an unknown type
/// give Raw.
[[nodiscard]] TQvPipeFrame QvReadPipeFrame(const Byte* AMsg, UInt64 ALength) noexcept;
/// The interval of the network check (5000 ms); tests shorten it.
void QvSetPipeNetworkCheckInterval(Cardinal AMs) noexcept;
}  // namespace detail

/// A received message: the whole message, the payload inside it (null for a message
/// delivered raw) and the reply built for a command.
struct TQvNamedPipeData {
  PQvMemoryBuffer BufData = nullptr;
  PQvDataBuffer Data = nullptr;
  PQvDataBuffer Response = nullptr;
};
using PQvNamedPipeData = TQvNamedPipeData*;

/// Identifies a connection within the process; never 0 and never reused.
using TQvNamedPipeConnectionID = UInt64;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
class EQvNamedPipe : public Exception {
public:
  EQvNamedPipe(UInt32 AErrorCode, std::string Msg) : Exception(std::move(Msg)), ErrorCode(AErrorCode) {}
  UInt32 ErrorCode;
};
class EQvNamedPipeConnectError : public EQvNamedPipe {
public:
  using EQvNamedPipe::EQvNamedPipe;
};
class EQvNamedPipeWriteError : public EQvNamedPipe {
public:
  using EQvNamedPipe::EQvNamedPipe;
};
class EQvNamedPipeReadError : public EQvNamedPipe {
public:
  using EQvNamedPipe::EQvNamedPipe;
};
class EQvNamedPipeReadTimeOut : public EQvNamedPipe {
public:
  using EQvNamedPipe::EQvNamedPipe;
};

// Notifications of the connection threads to their component's window.
constexpr UINT WM_QV_PIPE_CONNECTED = WM_USER + 1;
constexpr UINT WM_QV_PIPE_DISCONNECTED = WM_USER + 2;
constexpr UINT WM_QV_PIPE_DATA = WM_USER + 3;
constexpr UINT WM_QV_PIPE_COMMAND = WM_USER + 4;
constexpr UINT WM_QV_PIPE_DESTROYED = WM_USER + 5;
constexpr UINT WM_QV_PIPE_DISCONNECT = WM_USER + 6;  // client: a non-blocking disconnect
constexpr UINT WM_QV_PIPE_EXCEPTION = WM_USER + 7;   // an exception report of a connection

class TQvNamedPipe;
class TQvNamedPipeConnection;

/// Probes an idle connection with a network-check frame every 5000 ms while a read waits.
class TQvNamedPipeNetworkCheck : public TThread {
public:
  explicit TQvNamedPipeNetworkCheck(TQvNamedPipeConnection* AConnection);
  void Start() noexcept { FActive = true; }
  void Stop() noexcept { FActive = false; }
  /// Ends the thread's wait at once.
  void Terminate();

protected:
  void Execute() override;

private:
  std::atomic<bool> FActive{false};
  TSimpleEvent FSleepEvent;
  TQvNamedPipeConnection* FConnection;
};

/// One open pipe: a thread that reads whole messages and dispatches them, and the send
/// operations (from any thread; frames never interleave). Owned by its own thread: it
/// frees itself when the thread ends, unless Disconnect took it over first.
class TQvNamedPipeConnection : public TThread {
public:
  explicit TQvNamedPipeConnection(TQvNamedPipe* AOwner);
  ~TQvNamedPipeConnection() override;

  /// Writes one pipe message. EQvNamedPipeWriteError 233 when terminated or not
  /// connected, the pipe's code when the write fails (the connection is then marked
  /// disconnected, except for 231).
  void WriteToPipe(const void* Buffer, UInt32 ABufSize);
  /// A data frame: btAString bytes, UTF-8 text, or raw bytes of the given type.
  void SendMsg(const AnsiString& AMessage);
  void SendMsg(const std::string& AMessage);
  void SendMsg(const void* Buffer, UInt32 ABufSize, TQvDataBufType ADataType);
  /// A command and its reply; the caller frees the result (QvFreeDataBuffer).
  /// EQvNamedPipeReadTimeOut 232 when no reply came within ATimeOut ms.
  [[nodiscard]] PQvDataBuffer SendCmd(const void* Buffer, UInt32 ABufSize, UInt32 ATimeOut, TQvDataBufType ADataType);
  /// Sends btAString, returns the reply's bytes whatever its type.
  AnsiString SendCmd(const AnsiString& ACommand, UInt32 ATimeOut);
  /// Sends UTF-8, returns the reply decoded as UTF-8.
  std::string SendCmd(const std::string& ACommand, UInt32 ATimeOut);
  /// The round trip of a ping in ms on the local clock, or -1 without answer in time.
  Int32 SendPing(UInt32 ATimeOut);
  /// Sends a network-check frame when connected and no write is in progress.
  void CheckConnectionState();
  /// Stops the thread and frees the connection; only on the thread that created it.
  void Disconnect();
  /// Stops the thread and closes the pipe without waiting (any thread).
  virtual void Terminate();

  [[nodiscard]] TQvNamedPipeConnectionID ConnectionID() const noexcept { return FConnectionID; }
  [[nodiscard]] bool Connected() const noexcept { return FConnected; }
  [[nodiscard]] const std::string& PipeName() const noexcept { return FPipeName; }

protected:
  friend class TQvNamedPipe;
  friend class TQvNamedPipeServer;
  friend class TQvNamedPipeClient;

  /// The read loop, run by the subclasses once the pipe is open.
  void Execute() override;
  /// One whole message, or null when terminated or disconnected.
  [[nodiscard]] PQvMemoryBuffer ReadData();
  PQvNamedPipeData CreateDataRec(PQvMemoryBuffer ABufData, PQvDataBuffer AData);
  /// Takes the record out of the list; false when it was not there.
  bool RemoveDataRec(PQvNamedPipeData ARec);
  void FreeDataRec(PQvNamedPipeData ARec);
  void ClearReceivedData();
  /// Reports FException to the owner; on the owner's thread only.
  void HandleException();
  /// Stores the exception in flight and reports it on the owner's thread.
  void ReportException(std::exception_ptr E);
  void ClosePipeGracefully();
  void SetAllEvents();
  void ClosePipe() noexcept;
  /// The end of a subclass's Execute: waits on the gate, then frees itself unless taken
  /// over.
  void FinishThread();
  void WriteFrame(std::vector<Byte>& AFrame);
  void WriteLocked(const void* Buffer, UInt32 ABufSize);
  void Dispatch(PQvMemoryBuffer AMsg);
  void Deliver(PQvNamedPipeData ARec);
  void BeginRequest();
  /// Ends the request: FCommandID 0 again, the result (if any) handed over.
  PQvNamedPipeData TakeResult(std::chrono::steady_clock::time_point* AAnswered = nullptr);

  TQvNamedPipe* FOwner;
  TThreadID FOwnerThreadID;
  HWND FOwnerWnd;
  std::exception_ptr FException;
  std::mutex FReceivedLock;
  std::vector<PQvNamedPipeData> FReceivedData;
  TSimpleEvent FLock;  // the handler gate: reset while the owner's window runs a handler
  UInt32 FErrorCode = 0;
  std::atomic<pipeapi::HANDLE> FPipeHandle{pipeapi::INVALID_HANDLE_VALUE};
  std::string FPipeName;
  TQvNamedPipeConnectionID FConnectionID;
  std::atomic<bool> FConnected{false};
  std::unique_ptr<TQvNamedPipeNetworkCheck> FNetworkCheck;
  // The same check for Terminate, which other threads call while Execute makes it.
  std::atomic<TQvNamedPipeNetworkCheck*> FNetworkCheckShown{nullptr};
  Int64 FLastCommandID = 0;
  Int64 FCommandID = 0;
  PQvNamedPipeData FCommandResult = nullptr;
  std::chrono::steady_clock::time_point FPingAnswered;
  std::mutex FCommandProtect;
  std::mutex FWriteLock;
  TSimpleEvent FConnectEvent;
  TSimpleEvent FCommandEvent;
  // Self-freeing: settled under FFreeLock before the thread ends.
  std::mutex FFreeLock;
  bool FSelfFree = true;
  bool FEnded = false;
  std::shared_ptr<std::atomic<bool>> FGone = std::make_shared<std::atomic<bool>>(false);
  // A server instance exists (or could not be made): clients can open the pipe now.
  std::shared_ptr<std::atomic<bool>> FInstanceReady = std::make_shared<std::atomic<bool>>(false);
  // Owner settings copied at creation.
  UInt32 FOutputBufferSize;
  UInt64 FMaxMessageSize;
  int FReceiveSyncType;
  bool FDisableNetworkCheck;
};

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------
enum TQvNamedPipeReceiveSyncType { rsSynchronized, rsThreaded };
enum TQvNamedPipeClientStatus { npcsDisconnected, npcsConnecting, npcsConnected, npcsDisconnecting };

using TQvOnNamedPipeEvent = std::function<void(TQvNamedPipeConnectionID AConnectionID)>;
using TQvOnNamedPipeDataReceivedB = std::function<void(TQvNamedPipeConnectionID AConnectionID, PQvMemoryBuffer Data)>;
using TQvOnNamedPipeDataReceivedS = std::function<void(TQvNamedPipeConnectionID AConnectionID, const std::string& Data)>;
/// The handler allocates the reply with QvGetMem (or returns null for an empty reply);
/// the component frees it.
using TQvOnNamedPipeCmdReceivedB =
    std::function<PQvMemoryBuffer(TQvNamedPipeConnectionID AConnectionID, PQvMemoryBuffer Data)>;
using TQvOnNamedPipeCmdReceivedS =
    std::function<std::string(TQvNamedPipeConnectionID AConnectionID, const std::string& Data)>;
using TQvOnNamedPipeException =
    std::function<void(TQvNamedPipeConnectionID AConnectionID, const Exception& E, bool& Handled)>;

/// The common base: settings, the hidden notification window, event dispatch and
/// standby handling.
class TQvNamedPipe : public TComponent {
public:
  explicit TQvNamedPipe(TComponent* AOwner);
  ~TQvNamedPipe() override;
  /// Destroys the window, then stops the component when it is active.
  void BeforeDestruction() override;

  /// "\\<server>\pipe\<name>".
  [[nodiscard]] std::string GetPipeName() const;
  [[nodiscard]] virtual std::string GetServerName() const { return "."; }
  virtual void SetServerName(const std::string& Value);
  [[nodiscard]] virtual bool GetActive() const = 0;
  virtual void SetActive(bool Value) = 0;

  [[nodiscard]] const std::string& GetPipeNameSetting() const noexcept { return FPipeName; }
  void SetPipeName(const std::string& Value) { FPipeName = Value; }
  [[nodiscard]] bool GetDisconnectOnStandBy() const noexcept { return FDisconnectOnStandBy; }
  void SetDisconnectOnStandBy(bool Value) noexcept { FDisconnectOnStandBy = Value; }
  [[nodiscard]] TQvNamedPipeReceiveSyncType GetReceiveSyncType() const noexcept { return FReceiveSyncType; }
  void SetReceiveSyncType(TQvNamedPipeReceiveSyncType Value) noexcept { FReceiveSyncType = Value; }
  [[nodiscard]] bool GetDisableNetworkCheck() const noexcept { return FDisableNetworkCheck; }
  void SetDisableNetworkCheck(bool Value) noexcept { FDisableNetworkCheck = Value; }
  /// The longest message a connection accepts (64 MiB); a longer one ends the
  /// connection with EQvNamedPipeReadError instead of being read into memory.
  [[nodiscard]] UInt64 GetMaxMessageSize() const noexcept { return FMaxMessageSize; }
  void SetMaxMessageSize(UInt64 Value) noexcept { FMaxMessageSize = Value; }
  [[nodiscard]] HWND Handle() const noexcept { return FHWND; }

  TQvOnNamedPipeException OnNamedPipeException;
  TQvOnNamedPipeEvent OnConnected;
  TQvOnNamedPipeEvent OnDisconnected;
  TQvOnNamedPipeDataReceivedB OnDataReceivedB;
  TQvOnNamedPipeDataReceivedS OnDataReceivedS;
  TQvOnNamedPipeCmdReceivedB OnCmdReceivedB;
  TQvOnNamedPipeCmdReceivedS OnCmdReceivedS;

  UInt32 FOutputBufferSize = 16384;
  UInt32 FInputBufferSize = 16384;

protected:
  friend class TQvNamedPipeConnection;
  friend class TQvNamedPipeServerConnection;
  friend class TQvNamedPipeClientConnection;

  [[nodiscard]] virtual bool IsActiveConnection(TQvNamedPipeConnection* AConnection) const = 0;
  /// The connection with that id while it is alive (also after its pipe ended, until
  /// its disconnect is handled), else null.
  [[nodiscard]] virtual TQvNamedPipeConnection* FindActiveConnection(TQvNamedPipeConnectionID AID) const = 0;
  virtual void WndProc(TMessage& Message);
  virtual void BeforeSuspend();
  virtual void AfterResume();
  virtual void DoConnDestroyed(TQvNamedPipeConnection* AConnection);
  virtual void DoConnected(TQvNamedPipeConnection* AConnection);
  virtual void DoDisconnected(TQvNamedPipeConnection* AConnection);
  virtual void DoHandlePipeException(TQvNamedPipeConnection* AConnection, const Exception& E, bool& Handled);
  virtual void DoDataReceivedB(TQvNamedPipeConnection* AConnection, PQvMemoryBuffer Data);
  virtual void DoDataReceivedS(TQvNamedPipeConnection* AConnection, const std::string& Data);
  virtual void DoCmdReceivedB(TQvNamedPipeConnection* AConnection, PQvMemoryBuffer Data, PQvMemoryBuffer& AResponse);
  virtual void DoCmdReceivedS(TQvNamedPipeConnection* AConnection, const std::string& Data, std::string& AResponse);
  void DoDataReceived(TQvNamedPipeConnection* AConnection, PQvNamedPipeData ARec);
  void DoCmdReceived(TQvNamedPipeConnection* AConnection, PQvNamedPipeData ARec);
  /// Waits for a connection's thread, handling what connection threads send meanwhile.
  static void StopConnection(TQvNamedPipeConnection* AConnection);

  HWND FHWND = 0;
  std::string FPipeName;
  TQvNamedPipeReceiveSyncType FReceiveSyncType = rsSynchronized;
  bool FDisconnectOnStandBy = true;
  bool FActiveBeforeSuspend = false;
  bool FDisableNetworkCheck = false;
  UInt64 FMaxMessageSize = 64ull << 20;
};

/// The connected connections of a server, searched from the last to the first under a
/// re-entrant lock.
class TQvNamedPipeConnectionList {
public:
  void LockList() { FLock.Enter(); }
  void UnlockList() { FLock.Leave(); }
  [[nodiscard]] int Count();
  [[nodiscard]] TQvNamedPipeConnection* GetConnection(int Idx);
  [[nodiscard]] bool HasConnection(const TQvNamedPipeConnection* AConnection);
  [[nodiscard]] TQvNamedPipeConnection* FindConnection(TQvNamedPipeConnectionID AID);
  /// EQvNamedPipe 6 "There is no connection for the given ID!" when absent.
  [[nodiscard]] TQvNamedPipeConnection* ConnectionByID(TQvNamedPipeConnectionID AID);
  void Add(TQvNamedPipeConnection* AConnection);
  void Remove(TQvNamedPipeConnection* AConnection);
  void Clear();
  /// A copy of the list.
  [[nodiscard]] std::vector<TQvNamedPipeConnection*> Snapshot();

private:
  TCriticalSection FLock;
  std::vector<TQvNamedPipeConnection*> FItems;
};

/// Offers a pipe to clients, at most MaxConnections at a time (0: no limit).
class TQvNamedPipeServer : public TQvNamedPipe {
public:
  explicit TQvNamedPipeServer(TComponent* AOwner);
  ~TQvNamedPipeServer() override;

  void Start();
  void Stop();
  [[nodiscard]] bool GetActive() const override { return FActive; }
  void SetActive(bool Value) override;
  void StopAcceptingNewConnections();
  void StartAcceptingNewConnections();

  /// Writes the bytes unframed; id 0 means every connection.
  void SendRaw(TQvNamedPipeConnectionID AConnectionID, const void* Buffer, UInt32 ABufSize);
  /// A data frame; id 0 means every connection, an unknown id reaches none.
  void SendMsg(TQvNamedPipeConnectionID AConnectionID, const AnsiString& AMessage);
  void SendMsg(TQvNamedPipeConnectionID AConnectionID, const std::string& AMessage);
  void SendMsg(TQvNamedPipeConnectionID AConnectionID, const void* Buffer, UInt32 ABufSize, TQvDataBufType ADataType);
  /// A command to one connection (id not 0); null when no connection has the id.
  [[nodiscard]] PQvDataBuffer SendCmd(TQvNamedPipeConnectionID AConnectionID, const void* Buffer, UInt32 ABufSize,
                                      UInt32 ATimeOut, TQvDataBufType ADataType);
  /// The reply must be btUTF8 ("The command result is not in the correct format!").
  std::string SendCmd(TQvNamedPipeConnectionID AConnectionID, const std::string& ACommand, UInt32 ATimeOut);
  AnsiString SendCmd(TQvNamedPipeConnectionID AConnectionID, const AnsiString& ACommand, UInt32 ATimeOut);
  /// Disconnects that connection (EQvNamedPipe 6 when absent).
  void CloseConnection(TQvNamedPipeConnectionID AConnectionID);

  [[nodiscard]] Integer GetMaxConnections() const noexcept { return FMaxConnections; }
  /// A negative value raises EArgumentException "You must specify a value of 0 or
  /// greater!"; it takes effect the next time a connection is offered.
  void SetMaxConnections(Integer Value);
  [[nodiscard]] TQvNamedPipeConnectionList& Connections() noexcept { return FConnections; }

  TNotifyEvent OnStarted;
  TNotifyEvent OnStopped;

protected:
  friend class TQvNamedPipeServerConnection;
  [[nodiscard]] bool IsActiveConnection(TQvNamedPipeConnection* AConnection) const override;
  [[nodiscard]] TQvNamedPipeConnection* FindActiveConnection(TQvNamedPipeConnectionID AID) const override;
  void DoConnDestroyed(TQvNamedPipeConnection* AConnection) override;
  void DoConnected(TQvNamedPipeConnection* AConnection) override;
  void DoDisconnected(TQvNamedPipeConnection* AConnection) override;
  void DoHandlePipeException(TQvNamedPipeConnection* AConnection, const Exception& E, bool& Handled) override;
  void CheckConnectionCount();
  void CleanupConnection(TQvNamedPipeConnection* AConnection);

  std::atomic<bool> FActive{false};
  std::atomic<bool> FStarting{false};
  std::atomic<bool> FStopping{false};
  bool FAcceptNewConnections = true;
  mutable TQvNamedPipeConnectionList FConnections;
  TQvNamedPipeConnection* FPendingConnection = nullptr;
  std::atomic<Integer> FMaxConnections{5};
};

/// Connects to a server's pipe and reconnects on its own (AutoReconnect).
class TQvNamedPipeClient : public TQvNamedPipe {
public:
  explicit TQvNamedPipeClient(TComponent* AOwner = nullptr);
  ~TQvNamedPipeClient() override;
  /// Completes a pending non-blocking disconnect first.
  void BeforeDestruction() override;

  /// Starts the connection thread; with ATimeOut > 0 waits that long for the first
  /// attempt and raises EQvNamedPipeConnectError when it did not connect.
  void Connect(Integer ATimeOut);
  /// Stops the connection thread: at once (true) or through the window (false).
  void Disconnect(bool ABlocking);

  Int32 SendPing(UInt32 ATimeOut);
  void SendMsg(const AnsiString& AMessage);
  void SendMsg(const std::string& AMessage);
  void SendMsg(const void* Buffer, UInt32 ABufSize, TQvDataBufType ADataType);
  [[nodiscard]] PQvDataBuffer SendCmd(const void* Buffer, UInt32 ABufSize, UInt32 ATimeOut, TQvDataBufType ADataType);
  AnsiString SendCmd(const AnsiString& ACommand, UInt32 ATimeOut);
  std::string SendCmd(const std::string& ACommand, UInt32 ATimeOut);

  [[nodiscard]] std::string GetServerName() const override { return FServerName; }
  void SetServerName(const std::string& Value) override { FServerName = Value; }
  [[nodiscard]] bool GetActive() const override;
  void SetActive(bool Value) override;
  [[nodiscard]] TQvNamedPipeClientStatus Status() const;
  [[nodiscard]] bool Connecting() const;
  [[nodiscard]] const std::string& LastConnectErrMsg() const noexcept { return FConnectErrMsg; }
  [[nodiscard]] UInt32 LastConnectErrCode() const noexcept { return FConnectErrCode; }

  [[nodiscard]] const std::string& GetUserName() const noexcept { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  /// Kept for the remote logon; never serialized.
  [[nodiscard]] const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  [[nodiscard]] bool GetAutoReconnect() const noexcept { return FAutoReconnect; }
  void SetAutoReconnect(bool Value) noexcept { FAutoReconnect = Value; }
  [[nodiscard]] UInt32 GetMinWaitBeforeReconnect() const noexcept { return FMinWaitBeforeReconnect; }
  void SetMinWaitBeforeReconnect(UInt32 Value) noexcept { FMinWaitBeforeReconnect = Value; }
  [[nodiscard]] TQvNamedPipeClientStatus GetStatus() const { return Status(); }

  TQvOnNamedPipeException OnAutoConnectException;
  TNotifyEvent OnStatusChanged;

protected:
  friend class TQvNamedPipeClientConnection;
  void WndProc(TMessage& Message) override;
  [[nodiscard]] bool IsActiveConnection(TQvNamedPipeConnection* AConnection) const override;
  [[nodiscard]] TQvNamedPipeConnection* FindActiveConnection(TQvNamedPipeConnectionID AID) const override;
  void DoConnDestroyed(TQvNamedPipeConnection* AConnection) override;
  void DoConnected(TQvNamedPipeConnection* AConnection) override;
  void DoDisconnected(TQvNamedPipeConnection* AConnection) override;
  void DoHandlePipeException(TQvNamedPipeConnection* AConnection, const Exception& E, bool& Handled) override;
  void StatusChanged();
  TQvNamedPipeConnection* CheckConnection() const;
  void FinishDisconnect();

  TQvNamedPipeClientStatus FStatus = npcsDisconnected;
  TQvNamedPipeConnection* FConnection = nullptr;
  std::string FServerName = ".";
  std::string FUserName;
  std::string FPassword;
  bool FAutoReconnect = true;
  UInt32 FMinWaitBeforeReconnect = 2000;
  std::string FConnectErrMsg;
  UInt32 FConnectErrCode = 0;
  bool FDisconnecting = false;
};

}  // namespace qv
