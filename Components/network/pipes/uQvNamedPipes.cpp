/*
 * Carries messages, commands with replies and pings over named pipes, with one thread for each
 * connection. That thread reads a whole message, classifies its frame and then answers it, wakes
 * the caller waiting in SendCmd or SendPing, or passes it to the owning component, either through
 * the owner's hidden window or directly on the thread. The server keeps one instance listening and
 * moves it into its list once a client is there; the client holds a single connection that may
 * reconnect by itself. Writes, the one pending request and the received records each have their
 * own lock. A connection is ended from its owner's thread by StopConnection, which keeps answering
 * sent messages while it waits.
 */
#include "Components/network/pipes/uQvNamedPipes.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace qv {

using namespace pipeapi;

namespace {

// Incremented before use, so the first connection gets 1 and 0 stays free to mean "all
// connections" in the server's SendMsg and SendRaw.
std::atomic<UInt64> gNextConnectionID{0};
// Milliseconds between two probes; atomic because the probe threads read it while another thread
// may set it.
std::atomic<Cardinal> gCheckInterval{5000};

constexpr std::size_t cHeader = 5;       // marker + type
constexpr std::size_t cDataHeader = 5;   // DataType + Size
constexpr std::size_t cSpare = 4;        // zero bytes behind a payload
// The 5 byte head and two 8 byte dates: the sender's at offset 5 and the answering side's at
// offset 13.
constexpr std::size_t cPingLength = 21;
// The 5 byte head and one 8 byte date.
constexpr std::size_t cCheckLength = 13;
// The most a frame adds around its payload (a command's id included).
constexpr std::size_t cMaxFrameOverhead = cHeader + 8 + cDataHeader + cSpare;

// Stores the low byte first by shifting, whatever the byte order of the host: 0x01020304 becomes
// 04 03 02 01.
void PutU32(Byte* P, UInt32 V) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<Byte>(V >> (8 * I));
}
UInt32 GetU32(const Byte* P) {
  UInt32 V = 0;
  for (int I = 3; I >= 0; --I) V = (V << 8) | P[I];
  return V;
}
void PutI64(Byte* P, Int64 V) {
  const auto U = static_cast<UInt64>(V);
  for (int I = 0; I < 8; ++I) P[I] = static_cast<Byte>(U >> (8 * I));
}
Int64 GetI64(const Byte* P) {
  UInt64 V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | P[I];
  return static_cast<Int64>(V);
}
// Copies the bits of the double into an integer, so the date travels as eight bytes in the same
// order as the other numbers.
void PutDate(Byte* P, double V) {
  UInt64 U;
  std::memcpy(&U, &V, 8);
  PutI64(P, static_cast<Int64>(U));
}

// The whole frame starts as zeros, which also supplies the spare bytes at its end. ALength must be
// at least 5, since marker and type are written without a check.
std::vector<Byte> FrameHead(TQvNamedPipeMsgType AType, std::size_t ALength) {
  std::vector<Byte> F(ALength, 0);
  PutU32(F.data(), cQvNamedPipeMarker);
  F[4] = AType;
  return F;
}

// A data or command frame: head, optional command id, the payload buffer, spare bytes.
std::vector<Byte> PayloadFrame(TQvNamedPipeMsgType AType, const Int64* ACommandID, TQvDataBufType ADataType,
                               const void* ABuffer, UInt32 ASize) {
  // A data frame with 3 payload bytes has At = 5, its payload at offset 10 and 17 bytes in all; a
  // command frame has At = 13, its payload at 18 and 25 bytes.
  const std::size_t At = cHeader + (ACommandID ? 8 : 0);
  std::vector<Byte> F = FrameHead(AType, At + cDataHeader + ASize + cSpare);
  if (ACommandID) PutI64(F.data() + cHeader, *ACommandID);
  F[At] = ADataType;
  PutU32(F.data() + At + 1, ASize);
  // An empty payload copies nothing, so ABuffer may be null then; Dispatch relies on this when a
  // command has no response.
  if (ASize) std::memcpy(F.data() + At + cDataHeader, ABuffer, ASize);
  return F;
}

// Takes the length from Size and not from a terminator, so zero bytes inside the payload are kept;
// a null buffer gives an empty string.
std::string PayloadString(const TQvDataBuffer* B) {
  return B ? std::string(reinterpret_cast<const char*>(B->Data()), B->Size) : std::string();
}

[[noreturn]] void RaiseWrite(UInt32 ACode, const std::string& AText) { throw EQvNamedPipeWriteError(ACode, AText); }

std::string ConnectFailText(UInt32 ACode) {
  return "Failed to connect to the specified named pipe!\r\n" + PipeErrorMessage(ACode) + "\r\n" +
         "Check if the server is running.";
}

std::string TooLongText(UInt64 ALimit) {
  return "The message is longer than the limit of " + std::to_string(ALimit) + " bytes!";
}

// Releases the list lock on every way out of a scope, a throw included, as when GetConnection
// refuses an index.
struct TListGuard {
  explicit TListGuard(TCriticalSection& L) : Lock(L) { Lock.Enter(); }
  ~TListGuard() { Lock.Leave(); }
  TCriticalSection& Lock;
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------
PQvDataBuffer QvGetDataBuffer(UInt32 ASize, TQvDataBufType ADataType) {
  // For 3 bytes this allocates 5 + 3 + 4 = 12, all zero, so there are zero bytes behind the
  // payload whatever is copied in. The caller owns the buffer and releases it with
  // QvFreeDataBuffer.
  auto* B = static_cast<PQvDataBuffer>(std::calloc(1, cDataHeader + static_cast<std::size_t>(ASize) + cSpare));
  if (!B) throw std::bad_alloc();
  B->DataType = ADataType;
  B->Size = ASize;
  return B;
}

PQvDataBuffer QvGetDataBuffer(const AnsiString& AValue) {
  PQvDataBuffer B = QvGetDataBuffer(static_cast<UInt32>(AValue.size()), btAString);
  if (!AValue.empty()) std::memcpy(B->Data(), AValue.data(), AValue.size());
  return B;
}

PQvDataBuffer QvGetDataBuffer(const std::string& AValue) {
  PQvDataBuffer B = QvGetDataBuffer(static_cast<UInt32>(AValue.size()), btUTF8);
  if (!AValue.empty()) std::memcpy(B->Data(), AValue.data(), AValue.size());
  return B;
}

// ABuffer is replaced only at the end: when realloc fails, the old block is still valid and the
// caller still owns it. A null buffer is accepted and becomes a binary one.
void QvReallocDataBuffer(PQvDataBuffer& ABuffer, UInt32 ANewSize) {
  auto* B = static_cast<PQvDataBuffer>(std::realloc(ABuffer, cDataHeader + static_cast<std::size_t>(ANewSize) + cSpare));
  if (!B) throw std::bad_alloc();
  if (!ABuffer) B->DataType = btBinary;
  const UInt32 Old = ABuffer ? B->Size : 0;
  // realloc leaves new memory undefined, so growing from 3 to 8 bytes clears bytes 3 to 7 here,
  // and the next line clears the spare bytes 8 to 11.
  if (ANewSize > Old) std::memset(B->Data() + Old, 0, ANewSize - Old);
  std::memset(B->Data() + ANewSize, 0, cSpare);
  B->Size = ANewSize;
  ABuffer = B;
}

// Leaves the pointer null, so freeing the same variable again does nothing.
void QvFreeDataBuffer(PQvDataBuffer& ABuffer) noexcept {
  std::free(ABuffer);
  ABuffer = nullptr;
}

PQvDataBuffer QvCloneDataBuffer(const TQvDataBuffer* ABuffer) {
  if (!ABuffer) return nullptr;
  PQvDataBuffer B = QvGetDataBuffer(ABuffer->Size, ABuffer->DataType);
  if (ABuffer->Size) std::memcpy(B->Data(), ABuffer->Data(), ABuffer->Size);
  return B;
}

namespace detail {

TQvPipeFrame QvReadPipeFrame(const Byte* AMsg, UInt64 ALength) noexcept {
  TQvPipeFrame F;
  // The length is tested first so that the marker is read only when it is there. A message that
  // fails here, or has a known type but the wrong length, returns the frame as it was constructed.
  if (ALength <= 9 || GetU32(AMsg) != cQvNamedPipeMarker) return F;
  // Payload frames: the Size field must fit inside the message with its spare bytes.
  auto Fits = [&](std::size_t At) {
    // Added up in 64 bits, so a huge Size cannot wrap to a small sum: 0xFFFFFFFF in a data frame
    // gives 4294967309 and fails for a short message. Bytes beyond the spare ones are tolerated.
    return static_cast<UInt64>(GetU32(AMsg + At + 1)) + At + cDataHeader + cSpare <= ALength;
  };
  switch (AMsg[4]) {
    case dtNetworkCheck:
      if (ALength == cCheckLength) F.Kind = TQvPipeFrameKind::NetworkCheck;
      break;
    case dtPingRequest:
      if (ALength == cPingLength) F.Kind = TQvPipeFrameKind::PingRequest;
      break;
    case dtPingResponse:
      if (ALength == cPingLength) F.Kind = TQvPipeFrameKind::PingResponse;
      break;
    case dtCmdRequest:
    case dtCmdResponse:
      // 22 is a command frame with an empty payload: 13 + 5 + 4. Testing it before Fits makes sure
      // the Size field lies inside the message; for a data frame the same minimum is 5 + 5 + 4 =
      // 14.
      if (ALength >= 22 && Fits(13)) {
        F.Kind = AMsg[4] == dtCmdRequest ? TQvPipeFrameKind::CmdRequest : TQvPipeFrameKind::CmdResponse;
        F.CommandID = GetI64(AMsg + 5);
        F.DataOffset = 13;
      }
      break;
    case dtData:
      if (ALength >= 14 && Fits(5)) {
        F.Kind = TQvPipeFrameKind::Data;
        F.DataOffset = 5;
      }
      break;
    default:
      break;
  }
  return F;
}

// A probe thread that is already waiting finishes its old interval first; the new value counts
// from its next wait.
void QvSetPipeNetworkCheckInterval(Cardinal AMs) noexcept { gCheckInterval = AMs; }

}  // namespace detail

// ---------------------------------------------------------------------------
// Network check
// ---------------------------------------------------------------------------
TQvNamedPipeNetworkCheck::TQvNamedPipeNetworkCheck(TQvNamedPipeConnection* AConnection)
    : TThread(true), FConnection(AConnection) {}

// The flag is set before the event, so the thread finds it as soon as it wakes.
void TQvNamedPipeNetworkCheck::Terminate() {
  TThread::Terminate();
  FSleepEvent.SetEvent();
}

void TQvNamedPipeNetworkCheck::Execute() {
  try {
    while (!Terminated()) {
      FSleepEvent.ResetEvent();
      // Tested again after the reset: a Terminate that came between the loop test and the reset
      // has lost its signal, and without this line the thread would sleep a full interval before
      // it ended.
      if (Terminated()) break;
      FSleepEvent.WaitFor(gCheckInterval.load());
      if (FActive && !Terminated()) FConnection->CheckConnectionState();
    }
  } catch (...) {
    // a failed probe has marked the connection disconnected; this thread just ends
  }
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------
TQvNamedPipeConnection::TQvNamedPipeConnection(TQvNamedPipe* AOwner)
    : TThread(false),
      FOwner(AOwner),
      FOwnerThreadID(GetCurrentThreadId()),
      FOwnerWnd(AOwner->FHWND),
      FPipeName(AOwner->GetPipeName()),
      FConnectionID(++gNextConnectionID),
      FOutputBufferSize(std::max<UInt32>(AOwner->FOutputBufferSize, 1)),
      FMaxMessageSize(AOwner->FMaxMessageSize),
      FReceiveSyncType(AOwner->FReceiveSyncType),
      FDisableNetworkCheck(AOwner->FDisableNetworkCheck) {
  // Starts signalled. The owner's WndProc resets it while a handler works with this connection,
  // and FinishThread waits for it, so the thread cannot end and free the object under that
  // handler.
  FLock.SetEvent();
}

// The probe thread is stopped first because it calls back into this object; only then are records
// and handle released. The owner is told in its own thread, by a direct call or a sent message,
// and FGone comes last for those who wait on it.
TQvNamedPipeConnection::~TQvNamedPipeConnection() {
  FConnected = false;
  FNetworkCheckShown = nullptr;
  if (FNetworkCheck) {
    FNetworkCheck->Terminate();
    if (FNetworkCheck->Started()) FNetworkCheck->WaitFor();
    FNetworkCheck.reset();
  }
  ClearReceivedData();
  if (FCommandResult) FreeDataRec(FCommandResult);
  ClosePipe();
  if (GetCurrentThreadId() == FOwnerThreadID)
    FOwner->DoConnDestroyed(this);
  else
    SendWindowMessage(FOwnerWnd, WM_QV_PIPE_DESTROYED, reinterpret_cast<WPARAM>(this), 0);
  *FGone = true;
}

// The exchange hands the real handle to one caller only, so Terminate, the reading thread and the
// destructor may all call this and the handle is closed once.
void TQvNamedPipeConnection::ClosePipe() noexcept {
  const HANDLE H = FPipeHandle.exchange(INVALID_HANDLE_VALUE);
  if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
}

// Wakes whoever waits on this connection: the retry wait, a caller in SendCmd or SendPing, and the
// read itself.
void TQvNamedPipeConnection::SetAllEvents() {
  FConnectEvent.SetEvent();
  FCommandEvent.SetEvent();
  const HANDLE H = FPipeHandle;
  if (H != INVALID_HANDLE_VALUE) CancelIo(H);  // ends a read that waits
}

// The flags change before the events are set, so a woken SendCmd sees a lost connection and does
// not report a timeout.
void TQvNamedPipeConnection::Terminate() {
  if (TQvNamedPipeNetworkCheck* C = FNetworkCheckShown.load()) C->Stop();
  TThread::Terminate();
  FConnected = false;
  SetAllEvents();
  ClosePipe();
}

// After Terminate there is nothing to close here, since Terminate closes the handle itself.
void TQvNamedPipeConnection::ClosePipeGracefully() {
  if (!Terminated()) ClosePipe();
  FConnected = false;
}

// The caller must hold FWriteLock. A failed write marks the connection as down and wakes its
// waiters, except for ERROR_PIPE_BUSY, after which it stays usable. ERROR_HANDLE_EOF is no failure
// by itself; the byte count below decides.
void TQvNamedPipeConnection::WriteLocked(const void* Buffer, UInt32 ABufSize) {
  if (Terminated()) RaiseWrite(233, "Failed to write data!\r\nThe connection has been terminated.");
  if (!FConnected) RaiseWrite(233, "Failed to write data!\r\nThe named pipe is not connected.");
  DWORD Written = 0;
  const DWORD E = WriteFile(FPipeHandle, Buffer, ABufSize, Written);
  if (E != 0 && E != ERROR_HANDLE_EOF) {
    if (E != ERROR_PIPE_BUSY) {
      FConnected = false;
      SetAllEvents();
    }
    RaiseWrite(E, PipeErrorMessage(E));
  }
  if (ABufSize > 0 && Written < ABufSize) {
    FConnected = false;
    SetAllEvents();
    RaiseWrite(29, "Failed to write the entire buffer!");
  }
}

// One lock for the whole write keeps frames apart when callers, replies and probes write from
// different threads.
void TQvNamedPipeConnection::WriteToPipe(const void* Buffer, UInt32 ABufSize) {
  std::lock_guard<std::mutex> G(FWriteLock);
  WriteLocked(Buffer, ABufSize);
}

void TQvNamedPipeConnection::WriteFrame(std::vector<Byte>& AFrame) {
  // Payload sizes have 32 bits, but the frame adds to them: 4294967290 payload bytes in a data
  // frame make 4294967304, which no longer fits the write call.
  if (AFrame.size() > std::numeric_limits<UInt32>::max()) RaiseWrite(ERROR_INVALID_PARAMETER, "The message is too long!");
  WriteToPipe(AFrame.data(), static_cast<UInt32>(AFrame.size()));
}

void TQvNamedPipeConnection::SendMsg(const void* Buffer, UInt32 ABufSize, TQvDataBufType ADataType) {
  auto F = PayloadFrame(dtData, nullptr, ADataType, Buffer, ABufSize);
  WriteFrame(F);
}

void TQvNamedPipeConnection::SendMsg(const AnsiString& AMessage) {
  SendMsg(AMessage.data(), static_cast<UInt32>(AMessage.size()), btAString);
}

void TQvNamedPipeConnection::SendMsg(const std::string& AMessage) {
  SendMsg(AMessage.data(), static_cast<UInt32>(AMessage.size()), btUTF8);
}

// Opens the single request slot, where FCommandID 0 means free; a second request while one is
// pending fails the assertion. The event is reset before the new id is set, so a signal left from
// an earlier request does not end the new wait.
void TQvNamedPipeConnection::BeginRequest() {
  FCommandEvent.ResetEvent();
  std::lock_guard<std::mutex> G(FCommandProtect);
  Assert(FCommandID == 0 && FCommandResult == nullptr);
  FCommandID = ++FLastCommandID;
}

// Closes the slot and takes the answer under one lock. An answer that arrives afterwards finds
// FCommandID 0 and is dropped by Dispatch, so nothing is stored that nobody would free. The caller
// owns the returned record, which may be null.
PQvNamedPipeData TQvNamedPipeConnection::TakeResult(std::chrono::steady_clock::time_point* AAnswered) {
  std::lock_guard<std::mutex> G(FCommandProtect);
  FCommandID = 0;
  PQvNamedPipeData R = FCommandResult;
  FCommandResult = nullptr;
  if (AAnswered) *AAnswered = FPingAnswered;
  return R;
}

// Sends the request with its id and sleeps until Dispatch stores the matching answer and sets
// FCommandEvent. The answer is read by the connection's own thread, so a call made on that thread
// could only run into its timeout. The result belongs to the caller.
PQvDataBuffer TQvNamedPipeConnection::SendCmd(const void* Buffer, UInt32 ABufSize, UInt32 ATimeOut,
                                              TQvDataBufType ADataType) {
  BeginRequest();
  PQvNamedPipeData Result = nullptr;
  try {
    const Int64 ID = FCommandID;
    auto F = PayloadFrame(dtCmdRequest, &ID, ADataType, Buffer, ABufSize);
    WriteFrame(F);
    FCommandEvent.WaitFor(ATimeOut);
  } catch (...) {
    // The slot has to be closed after a failed write too, or the assertion in BeginRequest would
    // refuse the next request.
    FreeDataRec(TakeResult());
    throw;
  }
  Result = TakeResult();
  if (!Result || !Result->Data) {
    if (Result) FreeDataRec(Result);
    // The event is also set when the pipe ends, so a missing answer alone does not tell why; the
    // connection state separates a lost pipe from a timeout.
    if (!FConnected || Terminated()) throw EQvNamedPipeReadError(ERROR_PIPE_NOT_CONNECTED, PipeErrorMessage(ERROR_PIPE_NOT_CONNECTED));
    throw EQvNamedPipeReadTimeOut(232, "The server has not responded within the specified timeout!");
  }
  PQvDataBuffer Out = nullptr;
  try {
    // Result->Data points into the received message, which goes with the record, so the caller
    // gets a copy of its own.
    Out = QvCloneDataBuffer(Result->Data);
  } catch (...) {
    FreeDataRec(Result);
    throw;
  }
  FreeDataRec(Result);
  return Out;
}

// The bytes of the reply are taken as they came, whatever data type it carries.
AnsiString TQvNamedPipeConnection::SendCmd(const AnsiString& ACommand, UInt32 ATimeOut) {
  PQvDataBuffer R = SendCmd(ACommand.data(), static_cast<UInt32>(ACommand.size()), ATimeOut, btAString);
  AnsiString S(PayloadString(R));
  QvFreeDataBuffer(R);
  return S;
}

std::string TQvNamedPipeConnection::SendCmd(const std::string& ACommand, UInt32 ATimeOut) {
  PQvDataBuffer R = SendCmd(ACommand.data(), static_cast<UInt32>(ACommand.size()), ATimeOut, btUTF8);
  std::string S = TQvEncoding::ConvertA(PayloadString(R), 65001);
  QvFreeDataBuffer(R);
  return S;
}

// Returns -1 when no answer came in time or the pipe ended meanwhile. Otherwise the result is in
// whole milliseconds, cut and not rounded: 2.7 ms gives 2.
Int32 TQvNamedPipeConnection::SendPing(UInt32 ATimeOut) {
  BeginRequest();
  const auto Sent = std::chrono::steady_clock::now();
  try {
    std::vector<Byte> F = FrameHead(dtPingRequest, cPingLength);
    PutDate(F.data() + 5, static_cast<double>(Now()));
    WriteFrame(F);
    FCommandEvent.WaitFor(ATimeOut);
  } catch (...) {
    FreeDataRec(TakeResult());
    throw;
  }
  std::chrono::steady_clock::time_point Answered;
  PQvNamedPipeData Result = TakeResult(&Answered);
  if (!Result) return -1;
  FreeDataRec(Result);
  // The round trip on our own clock: the peer's clock may be set apart from ours.
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Answered - Sent).count();
  if (Ms > std::numeric_limits<Int32>::max()) throw ERangeError("Range check error");
  return static_cast<Int32>(std::max<long long>(Ms, 0));
}

// Writing is the test: on a dead pipe WriteLocked fails, marks the connection as down and cancels
// the waiting read. The other side drops the frame in Dispatch.
void TQvNamedPipeConnection::CheckConnectionState() {
  if (!FConnected || Terminated()) return;
  std::unique_lock<std::mutex> G(FWriteLock, std::try_to_lock);
  if (!G.owns_lock()) return;  // a write is in progress: the pipe is alive enough
  std::vector<Byte> F = FrameHead(dtNetworkCheck, cCheckLength);
  PutDate(F.data() + 5, static_cast<double>(Now()));
  WriteLocked(F.data(), static_cast<UInt32>(F.size()));
}

// Collects one message in steps of FOutputBufferSize for as long as the read reports
// ERROR_MORE_DATA: with 4096, a message of 10000 bytes takes three reads of 4096, 4096 and 1808.
// The caller owns the buffer and must expect null.
PQvMemoryBuffer TQvNamedPipeConnection::ReadData() {
  PQvMemoryBuffer Buf = nullptr;
  try {
    bool Complete = false;
    while (!Complete && !Terminated() && FConnected) {
      if (!Buf) {
        Buf = QvGetMem(FOutputBufferSize);
        Buf->Count = 0;
      } else {
        // Count is the number of bytes read, not the room in the buffer, so it is put back after
        // the resize.
        const UInt64 Keep = Buf->Count;
        QvReallocateMem(Buf, Keep + FOutputBufferSize);
        Buf->Count = Keep;
      }
      // The probe is armed only while this thread sits in ReadFile, where it would not notice a
      // dead pipe by itself; a failed probe cancels that read.
      if (FNetworkCheck) FNetworkCheck->Start();
      DWORD Got = 0;
      const DWORD E = ReadFile(FPipeHandle, Buf->Bytes() + Buf->Count, FOutputBufferSize, Got);
      if (FNetworkCheck) FNetworkCheck->Stop();
      FErrorCode = E;
      Buf->Count += Got;
      // The limit is on the payload; the frame around it may add its few bytes.
      if (Buf->Count > FMaxMessageSize + cMaxFrameOverhead) {
        FConnected = false;
        throw EQvNamedPipeReadError(13, TooLongText(FMaxMessageSize));
      }
      switch (E) {
        case 0:
          Complete = true;
          break;
        case ERROR_MORE_DATA:
          break;
        // These codes say that the pipe has gone, which is an ordinary end: EAbort makes Execute
        // finish without a report. Other errors are reported.
        case ERROR_INVALID_HANDLE:
        case ERROR_NETNAME_DELETED:
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
          FConnected = false;
          throw EAbort(PipeErrorMessage(E));
        // SetAllEvents cancels the read on purpose after Terminate or a failed write; the loop
        // then ends quietly. A cancel without such a cause counts as an error.
        case ERROR_OPERATION_ABORTED:
          if (Terminated() || !FConnected) break;
          [[fallthrough]];
        default:
          FConnected = false;
          throw EQvNamedPipeReadError(E, PipeErrorMessage(E));
      }
    }
    if (Terminated() || !FConnected) QvFreeMem(Buf);
    return Buf;
  } catch (...) {
    if (FNetworkCheck) FNetworkCheck->Stop();
    QvFreeMem(Buf);
    throw;
  }
}

// The record takes over ABufData, while AData points into it and is never freed by itself. Being
// in FReceivedData is what marks a record as alive for a posted message that refers to it.
PQvNamedPipeData TQvNamedPipeConnection::CreateDataRec(PQvMemoryBuffer ABufData, PQvDataBuffer AData) {
  auto* R = new TQvNamedPipeData{ABufData, AData, nullptr};
  std::lock_guard<std::mutex> G(FReceivedLock);
  FReceivedData.push_back(R);
  return R;
}

// Returns true to one caller only, and that caller then owns the record. DoDataReceived uses this
// to recognize a record that was freed while its message was queued.
bool TQvNamedPipeConnection::RemoveDataRec(PQvNamedPipeData ARec) {
  std::lock_guard<std::mutex> G(FReceivedLock);
  auto It = std::find(FReceivedData.begin(), FReceivedData.end(), ARec);
  if (It == FReceivedData.end()) return false;
  FReceivedData.erase(It);
  return true;
}

// Also used for answers in the request slot, which were never listed; their removal finds nothing
// and that is fine.
void TQvNamedPipeConnection::FreeDataRec(PQvNamedPipeData ARec) {
  if (!ARec) return;
  RemoveDataRec(ARec);
  QvFreeDataBuffer(ARec->Response);
  QvFreeMem(ARec->BufData);
  delete ARec;
}

// The list is emptied under the lock and freed outside it. A data message still queued for one of
// these records finds it missing and does nothing.
void TQvNamedPipeConnection::ClearReceivedData() {
  std::vector<PQvNamedPipeData> All;
  {
    std::lock_guard<std::mutex> G(FReceivedLock);
    All.swap(FReceivedData);
  }
  for (auto It = All.rbegin(); It != All.rend(); ++It) {
    QvFreeDataBuffer((*It)->Response);
    QvFreeMem((*It)->BufData);
    delete *It;
  }
}

void TQvNamedPipeConnection::HandleException() {
  Assert(GetCurrentThreadId() == FOwnerThreadID,
         "This method must be executed in the main thread! Use Synchronize(HandleException).");
  // Taken out of the field before any handler runs. It is rethrown to sort it by type, and
  // whatever is not an Exception is wrapped in one, so handlers deal with a single type.
  std::exception_ptr E = std::move(FException);
  FException = nullptr;
  if (!E) return;
  bool Handled = false;
  try {
    std::rethrow_exception(E);
  } catch (const Exception& Ex) {
    FOwner->DoHandlePipeException(this, Ex, Handled);
  } catch (const std::exception& Ex) {
    FOwner->DoHandlePipeException(this, Exception(Ex.what()), Handled);
  } catch (...) {
    FOwner->DoHandlePipeException(this, Exception("Unknown exception"), Handled);
  }
}

// The message carries only the connection, so the exception waits in FException. The message is
// sent, not posted: the thread goes on after the owner has dealt with it.
void TQvNamedPipeConnection::ReportException(std::exception_ptr E) {
  FException = std::move(E);
  if (GetCurrentThreadId() == FOwnerThreadID)
    HandleException();
  else if (!SendWindowMessage(FOwnerWnd, WM_QV_PIPE_EXCEPTION, reinterpret_cast<WPARAM>(this), 0))
    FException = nullptr;  // no window (the owner is going): nobody to tell
}

// Synchronized data is posted, so reading goes on without waiting for the handler; the message
// names the connection by id because the object may be gone when it is handled. In threaded mode
// the handler runs here and reading waits for it.
void TQvNamedPipeConnection::Deliver(PQvNamedPipeData ARec) {
  if (FReceiveSyncType == rsSynchronized) {
    // Posted: the record stays ours until the window takes it out of the list.
    if (!PostWindowMessage(FOwnerWnd, WM_QV_PIPE_DATA, static_cast<WPARAM>(FConnectionID),
                           reinterpret_cast<LPARAM>(ARec)))
      FreeDataRec(ARec);
  } else {
    FOwner->DoDataReceived(this, ARec);
  }
}

// Takes over AMsg: each branch frees it, keeps it in the request slot or hands it to a record.
void TQvNamedPipeConnection::Dispatch(PQvMemoryBuffer AMsg) {
  const detail::TQvPipeFrame F = detail::QvReadPipeFrame(AMsg->Bytes(), AMsg->Count);
  Byte* P = AMsg->Bytes();
  {
    using K = detail::TQvPipeFrameKind;
    const bool Framed = F.Kind == K::Data || F.Kind == K::CmdRequest || F.Kind == K::CmdResponse;
    // The exact limit: Size for framed data, the whole message for a raw one, nothing for checks
    // and pings. With a limit of 1000, a raw message of 1010 bytes got through ReadData but is
    // refused here.
    const UInt64 Payload = Framed ? GetU32(P + F.DataOffset + 1) : F.Kind == K::Raw ? AMsg->Count : 0;
    if (Payload > FMaxMessageSize) {
      QvFreeMem(AMsg);
      FConnected = false;
      throw EQvNamedPipeReadError(13, TooLongText(FMaxMessageSize));
    }
  }
  auto DataAt = [&](std::size_t Off) { return reinterpret_cast<PQvDataBuffer>(P + Off); };
  switch (F.Kind) {
    case detail::TQvPipeFrameKind::NetworkCheck:
      QvFreeMem(AMsg);
      return;
    case detail::TQvPipeFrameKind::PingRequest: {
      // The request itself becomes the answer: the type byte changes, the sender's date stays at
      // offset 5 and the local time goes behind it, so the length is still 21.
      P[4] = dtPingResponse;
      PutDate(P + 13, static_cast<double>(Now()));
      try {
        WriteToPipe(P, static_cast<UInt32>(AMsg->Count));
      } catch (...) {
        QvFreeMem(AMsg);
        throw;
      }
      QvFreeMem(AMsg);
      return;
    }
    case detail::TQvPipeFrameKind::PingResponse: {
      // Taken before the lock, so that waiting for the lock does not lengthen the measured time.
      const auto At = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> G(FCommandProtect);
      if (FCommandID > 0 && !FCommandResult) {
        FCommandResult = new TQvNamedPipeData{AMsg, nullptr, nullptr};
        FPingAnswered = At;
        FCommandEvent.SetEvent();
      } else {
        QvFreeMem(AMsg);
      }
      return;
    }
    case detail::TQvPipeFrameKind::CmdResponse: {
      std::lock_guard<std::mutex> G(FCommandProtect);
      // The id must match: while request 8 waits, a late answer to request 7 is dropped. Only the
      // first matching answer is kept.
      if (FCommandID > 0 && F.CommandID == FCommandID && !FCommandResult) {
        FCommandResult = new TQvNamedPipeData{AMsg, DataAt(F.DataOffset), nullptr};
        FCommandEvent.SetEvent();
      } else {
        QvFreeMem(AMsg);  // late: its request gave up
      }
      return;
    }
    case detail::TQvPipeFrameKind::CmdRequest: {
      // The record belongs to this branch for the whole exchange. The handler only fills in
      // Rec->Response, and both ways out free the record with it.
      PQvNamedPipeData Rec = CreateDataRec(AMsg, DataAt(F.DataOffset));
      try {
        // Sent and not posted, because the response is needed right below. This thread reads
        // nothing more until the handler has returned.
        if (FReceiveSyncType == rsSynchronized)
          SendWindowMessage(FOwnerWnd, WM_QV_PIPE_COMMAND, reinterpret_cast<WPARAM>(this),
                            reinterpret_cast<LPARAM>(Rec));
        else
          FOwner->DoCmdReceived(this, Rec);
        // Without a response an empty binary one is sent, which ends the wait on the other side
        // instead of letting it time out.
        const PQvDataBuffer R = Rec->Response;
        auto Reply = PayloadFrame(dtCmdResponse, &F.CommandID, R ? R->DataType : btBinary, R ? R->Data() : nullptr,
                                  R ? R->Size : 0);
        WriteFrame(Reply);
      } catch (...) {
        FreeDataRec(Rec);
        throw;
      }
      FreeDataRec(Rec);
      return;
    }
    case detail::TQvPipeFrameKind::Data:
      Deliver(CreateDataRec(AMsg, DataAt(F.DataOffset)));
      return;
    case detail::TQvPipeFrameKind::Raw:
      Deliver(CreateDataRec(AMsg, nullptr));
      return;
  }
}

void TQvNamedPipeConnection::Execute() {
  if (!FNetworkCheck && !FDisableNetworkCheck) {
    FNetworkCheck = std::make_unique<TQvNamedPipeNetworkCheck>(this);
    FNetworkCheckShown = FNetworkCheck.get();
    FNetworkCheck->TThread::Start();  // the thread; its own Start only arms the probe
  }
  try {
    while (!Terminated() && FConnected) {
      PQvMemoryBuffer Msg = ReadData();
      // An empty message carries nothing to dispatch; after Terminate a message just read is
      // dropped.
      if (Terminated() || !Msg || Msg->Count == 0) {
        QvFreeMem(Msg);
        continue;
      }
      Dispatch(Msg);
    }
  } catch (const EAbort&) {
    // the pipe went away: no report, only the disconnected notification
  } catch (...) {
    ReportException(std::current_exception());
  }
  ClosePipeGracefully();
  // A command waiting for its reply learns at once that none will come.
  FCommandEvent.SetEvent();
  // Data posted before the pipe ended is still delivered: the window takes it before
  // it hears of the disconnect (sent messages overtake posted ones).
  if (FReceiveSyncType == rsSynchronized) {
    // Each handled message takes its record off the list, so an empty list means all data was
    // delivered. The wait gives up after 10 seconds, or at once when the connection is terminated
    // or the window is gone.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Terminated() && IsWindow(FOwnerWnd) && std::chrono::steady_clock::now() < Until) {
      {
        std::lock_guard<std::mutex> G(FReceivedLock);
        if (FReceivedData.empty()) break;
      }
      Sleep(1);
    }
  }
  if (IsWindow(FOwnerWnd)) SendWindowMessage(FOwnerWnd, WM_QV_PIPE_DISCONNECTED, reinterpret_cast<WPARAM>(this), 0);
}

// FEnded and the choice to free itself are set under the same lock that StopConnection takes, so
// exactly one side deletes the object: the thread itself or the caller who stops it.
void TQvNamedPipeConnection::FinishThread() {
  FLock.WaitFor(INFINITE);
  std::lock_guard<std::mutex> G(FFreeLock);
  FEnded = true;
  if (FSelfFree) SetFreeOnTerminate(true);
}

void TQvNamedPipeConnection::Disconnect() {
  Assert(GetCurrentThreadId() == FOwnerThreadID,
         "The thread may only be disconnected in the thread that created the connection!");
  TQvNamedPipe::StopConnection(this);
}

// ---------------------------------------------------------------------------
// Server and client connections
// ---------------------------------------------------------------------------
class TQvNamedPipeServerConnection : public TQvNamedPipeConnection {
public:
  explicit TQvNamedPipeServerConnection(TQvNamedPipeServer* AOwner) : TQvNamedPipeConnection(AOwner), FServer(AOwner) {}

protected:
  // Serves one client and ends: waits for it, announces it, reads until the pipe is closed.
  // Further clients get new objects from CheckConnectionCount.
  void Execute() override {
    try {
      WaitForConnection();
    } catch (...) {
      FConnected = false;
      ReportException(std::current_exception());
      // The server offers a new instance once this one is gone: not at once, so that a
      // lasting fault is reported once a second rather than in a loop.
      if (FInstanceFailed && !Terminated()) FConnectEvent.WaitFor(cInstanceRetryMs);
    }
    if (FConnected && !Terminated()) {
      // Sent before the first read, so the server has moved this connection from pending into its
      // list before any data or command of it is handled.
      SendWindowMessage(FOwnerWnd, WM_QV_PIPE_CONNECTED, reinterpret_cast<WPARAM>(this), 0);
      TQvNamedPipeConnection::Execute();
      ClearReceivedData();
    } else if (!Terminated()) {
      ClosePipe();
    }
    FinishThread();
  }

private:
  void WaitForConnection() {
    HANDLE H = INVALID_HANDLE_VALUE;
    // FInstanceReady is set after this call even when it failed, since Start waits for the flag
    // and would otherwise sit out its time limit.
    DWORD E = CreateNamedPipe(FPipeName, H);
    *FInstanceReady = true;
    if (E != 0) {
      FErrorCode = E;
      if (Terminated() || FServer->FStopping) return;
      FInstanceFailed = true;
      throw EQvNamedPipeConnectError(E, PipeErrorMessage(E));
    }
    FPipeHandle = H;
    if (Terminated()) {  // Terminate ran before the handle was stored
      ClosePipe();
      return;
    }
    E = ConnectNamedPipe(H);
    // A client may connect between the creation of the instance and the call above; this code
    // reports just that and counts as success.
    if (E == ERROR_PIPE_CONNECTED) E = 0;
    FErrorCode = E;
    // When the server stops or this thread is terminated, the broken wait is expected: nothing is
    // thrown and FConnected stays false.
    if (E != 0 && !Terminated() && !FServer->FStopping) throw EQvNamedPipeConnectError(E, PipeErrorMessage(E));
    FConnected = E == 0 && !Terminated();
  }

  static constexpr Cardinal cInstanceRetryMs = 1000;
  TQvNamedPipeServer* FServer;
  bool FInstanceFailed = false;
};

class TQvNamedPipeClientConnection : public TQvNamedPipeConnection {
public:
  // Copies the settings, so a change made on the component later counts only for a connection
  // created after it. An empty server name becomes ".", the local machine.
  explicit TQvNamedPipeClientConnection(TQvNamedPipeClient* AOwner)
      : TQvNamedPipeConnection(AOwner),
        FServerName(AOwner->FServerName.empty() ? std::string(".") : AOwner->FServerName),
        FUserName(AOwner->FUserName),
        FAutoReconnect(AOwner->FAutoReconnect),
        FMinWaitBeforeReconnect(AOwner->FMinWaitBeforeReconnect) {}

  // True from the start of an attempt until the pipe is open. The client's DoHandlePipeException
  // reads it to tell a failure to connect from a failure in use.
  std::atomic<bool> FConnecting{false};
  // The first attempt is over (the connect event is reset again for the retry wait).
  std::atomic<bool> FAttempted{false};

protected:
  // Makes at least one attempt. With auto-reconnect the same object goes round again after each
  // failure or disconnect, keeping its connection id, until it is terminated.
  void Execute() override {
    do {
      FConnecting = true;
      FConnected = false;
      FConnectEvent.ResetEvent();
      try {
        ConnectToServer();
        FConnectEvent.SetEvent();
        // Cleared before the owner hears of the connection, so a handler already finds Connecting
        // false.
        FConnecting = !FConnected;
        if (FConnected && !Terminated()) {
          SendWindowMessage(FOwnerWnd, WM_QV_PIPE_CONNECTED, reinterpret_cast<WPARAM>(this), 0);
          // Connect returns once the owner has heard of it: a command it sends next must
          // not find this thread still waiting for the owner.
          FAttempted = true;
          TQvNamedPipeConnection::Execute();
          ClearReceivedData();
        } else if (!Terminated()) {
          ClosePipe();
        }
      } catch (...) {
        ClearReceivedData();
        ClosePipe();
        FConnectEvent.SetEvent();
        // Reported before FAttempted is set, so that Connect, which wakes on that flag, finds the
        // error code and text already stored.
        ReportException(std::current_exception());  // still connecting: a connect failure
        FAttempted = true;
      }
      if (!Terminated() && FAutoReconnect) {
        // The connect event serves as a sleep that Terminate can cut short. Terminated is read
        // again after the reset, because a signal given just before would have been wiped.
        FConnectEvent.ResetEvent();
        if (!Terminated()) FConnectEvent.WaitFor(FMinWaitBeforeReconnect);
      }
    } while (!Terminated() && FAutoReconnect);
    FConnecting = false;
    FinishThread();
  }

private:
  void ConnectToServer() {
    FConnected = false;
    // No remote pipes here: another host fails in the layer with ERROR_BAD_NETPATH.
    DWORD E = WaitNamedPipe(FPipeName, 1000);
    // Only these codes end the attempt here. After others, such as a wait that ran out, CreateFile
    // is still tried and its result decides.
    if (E == ERROR_FILE_NOT_FOUND || (E >= 50 && E <= 60) || E == ERROR_INVALID_NAME ||
        E == ERROR_FILENAME_EXCED_RANGE || E == ERROR_ACCESS_DENIED)
      throw EQvNamedPipeConnectError(E, ConnectFailText(E));
    HANDLE H = INVALID_HANDLE_VALUE;
    E = CreateFile(FPipeName, H);
    FErrorCode = E;
    if (E == ERROR_PIPE_BUSY)
      throw EQvNamedPipeConnectError(231, "Failed to connect to the given pipe!\r\nCheck if the server is running.");
    if (E != 0) throw EQvNamedPipeConnectError(E, ConnectFailText(E));
    FPipeHandle = H;
    // Terminate may have run before the handle was stored and then had nothing to close, so it is
    // closed here.
    if (Terminated()) {
      ClosePipe();
      return;
    }
    FConnected = true;
  }

  std::string FServerName;
  std::string FUserName;
  bool FAutoReconnect;
  UInt32 FMinWaitBeforeReconnect;
};

// ---------------------------------------------------------------------------
// The common base
// ---------------------------------------------------------------------------
TQvNamedPipe::TQvNamedPipe(TComponent* AOwner) : TComponent(AOwner) {
  // The window belongs to the thread that creates the component. Synchronized events arrive
  // through it and so run on that thread, which has to process messages.
  FHWND = AllocateHWnd([this](TMessage& M) { WndProc(M); });
}

TQvNamedPipe::~TQvNamedPipe() {
  if (FHWND) DeallocateHWnd(FHWND);
}

// The window goes first, so no handler is called while the component is taken down. Deactivation
// happens here because the derived GetActive and SetActive are out of reach in the base
// destructor.
void TQvNamedPipe::BeforeDestruction() {
  if (FHWND) {
    DeallocateHWnd(FHWND);
    FHWND = 0;
  }
  if (GetActive()) SetActive(false);
  TComponent::BeforeDestruction();
}

// The server name "." and the pipe name "Test" give \\.\pipe\Test.
std::string TQvNamedPipe::GetPipeName() const { return "\\\\" + GetServerName() + "\\pipe\\" + FPipeName; }

void TQvNamedPipe::SetServerName(const std::string&) { throw EInvalidOperation("This property is read-only!"); }

// Must run on the owner's thread. Under FFreeLock it either claims the connection, clearing
// FSelfFree so that the thread will not free itself, or finds that the thread has already chosen
// to.
void TQvNamedPipe::StopConnection(TQvNamedPipeConnection* C) {
  bool Own;
  {
    std::lock_guard<std::mutex> G(C->FFreeLock);
    Own = !C->FEnded || !C->GetFreeOnTerminate();
    if (Own) C->FSelfFree = false;
  }
  if (!Own) {
    // The thread has already decided to free itself: wait until it has, answering what
    // it sends meanwhile.
    const auto Gone = C->FGone;
    // Gone is a copy of the shared flag, so it can still be read after the connection has deleted
    // itself.
    WaitPumpingSent([&] { return Gone->load(); }, INFINITE);
    return;
  }
  C->Terminate();
  // The thread may be inside a sent message to this very thread; a plain wait would leave both
  // waiting for each other, so sent messages are answered meanwhile.
  if (C->Started()) WaitPumpingSent([&] { return C->Finished(); }, INFINITE);
  delete C;
}

void TQvNamedPipe::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_QV_PIPE_CONNECTED:
    case WM_QV_PIPE_DISCONNECTED:
    case WM_QV_PIPE_COMMAND: {
      auto* C = reinterpret_cast<TQvNamedPipeConnection*>(Message.WParam);
      // Holds the connection's thread back in FinishThread until the handler is through. The event
      // is set again after a throw as well, or that thread would never end.
      C->FLock.ResetEvent();
      try {
        if (Message.Msg == WM_QV_PIPE_CONNECTED)
          DoConnected(C);
        else if (Message.Msg == WM_QV_PIPE_DISCONNECTED)
          DoDisconnected(C);
        else
          DoCmdReceived(C, reinterpret_cast<PQvNamedPipeData>(Message.LParam));
      } catch (...) {
        C->FLock.SetEvent();
        throw;
      }
      C->FLock.SetEvent();
      return;
    }
    case WM_QV_PIPE_DATA: {
      // Posted: the connection may be gone; it is looked up by its id (never reused).
      TQvNamedPipeConnection* C = FindActiveConnection(static_cast<TQvNamedPipeConnectionID>(Message.WParam));
      // The record is not touched here: it is still in the connection's list, or was freed with
      // it.
      if (!C) return;
      C->FLock.ResetEvent();
      try {
        DoDataReceived(C, reinterpret_cast<PQvNamedPipeData>(Message.LParam));
      } catch (...) {
        C->FLock.SetEvent();
        throw;
      }
      C->FLock.SetEvent();
      return;
    }
    case WM_QV_PIPE_DESTROYED:
      DoConnDestroyed(reinterpret_cast<TQvNamedPipeConnection*>(Message.WParam));
      return;
    case WM_QV_PIPE_EXCEPTION:
      reinterpret_cast<TQvNamedPipeConnection*>(Message.WParam)->HandleException();
      return;
    case WM_POWERBROADCAST:
      if (FDisconnectOnStandBy) {
        try {
          if (Message.WParam == PBT_APMSUSPEND) BeforeSuspend();
          if (Message.WParam == PBT_APMRESUMEAUTOMATIC) AfterResume();
        } catch (...) {
        }
      }
      return;
    default:
      Message.Result = DefWindowProc(FHWND, Message.Msg, Message.WParam, Message.LParam);
  }
}

void TQvNamedPipe::BeforeSuspend() { FActiveBeforeSuspend = GetActive(); }

// Closes and opens the pipe again after a sleep, but only when it was active before. Exceptions
// from this are swallowed by WndProc.
void TQvNamedPipe::AfterResume() {
  if (!FActiveBeforeSuspend) return;
  SetActive(false);
  SetActive(true);
}

void TQvNamedPipe::DoConnDestroyed(TQvNamedPipeConnection*) {}

void TQvNamedPipe::DoConnected(TQvNamedPipeConnection* C) {
  if (OnConnected) OnConnected(C->FConnectionID);
}

void TQvNamedPipe::DoDisconnected(TQvNamedPipeConnection* C) {
  if (OnDisconnected) OnDisconnected(C->FConnectionID);
}

void TQvNamedPipe::DoHandlePipeException(TQvNamedPipeConnection* C, const Exception& E, bool& Handled) {
  if (OnNamedPipeException) OnNamedPipeException(C->FConnectionID, E, Handled);
}

// The caller frees Data as soon as the handler returns, so a handler that needs it longer has to
// copy it.
void TQvNamedPipe::DoDataReceivedB(TQvNamedPipeConnection* C, PQvMemoryBuffer Data) {
  if (OnDataReceivedB) OnDataReceivedB(C->FConnectionID, Data);
}

void TQvNamedPipe::DoDataReceivedS(TQvNamedPipeConnection* C, const std::string& Data) {
  if (OnDataReceivedS) OnDataReceivedS(C->FConnectionID, Data);
}

// The handler gives its buffer away: DoCmdReceived copies the content into the response and frees
// it.
void TQvNamedPipe::DoCmdReceivedB(TQvNamedPipeConnection* C, PQvMemoryBuffer Data, PQvMemoryBuffer& AResponse) {
  if (OnCmdReceivedB) AResponse = OnCmdReceivedB(C->FConnectionID, Data);
}

void TQvNamedPipe::DoCmdReceivedS(TQvNamedPipeConnection* C, const std::string& Data, std::string& AResponse) {
  if (OnCmdReceivedS) AResponse = OnCmdReceivedS(C->FConnectionID, Data);
}

void TQvNamedPipe::DoDataReceived(TQvNamedPipeConnection* C, PQvNamedPipeData ARec) {
  // A posted record the connection has already freed (it ended meanwhile) is not ours.
  if (!C->RemoveDataRec(ARec)) return;
  // The record is off the list now and belongs to this call alone; the guard frees it when the
  // handler returns or throws.
  struct TFreeRec {
    PQvNamedPipeData R;
    ~TFreeRec() {
      QvFreeDataBuffer(R->Response);
      QvFreeMem(R->BufData);
      delete R;
    }
  } Guard{ARec};
  const PQvDataBuffer D = ARec->Data;
  // No data header means a raw message, which is handed over whole.
  if (!D) {
    DoDataReceivedB(C, ARec->BufData);
    return;
  }
  switch (D->DataType) {
    case btBinary: {
      // The handler expects a memory buffer of its own, while D lies in the middle of the received
      // message, so the payload is copied out.
      PQvMemoryBuffer B = QvGetMem(D->Size);
      if (D->Size) std::memcpy(B->Bytes(), D->Data(), D->Size);
      try {
        DoDataReceivedB(C, B);
      } catch (...) {
        QvFreeMem(B);
        throw;
      }
      QvFreeMem(B);
      return;
    }
    case btAString:
      DoDataReceivedS(C, TQvEncoding::ConvertA(PayloadString(D), 0));
      return;
    case btUTF8:
      DoDataReceivedS(C, TQvEncoding::ConvertA(PayloadString(D), 65001));
      return;
  }
}

// Leaves the reply in ARec->Response and sends nothing; Dispatch writes it and frees it with the
// record. On a throw no response is set and no reply goes out.
void TQvNamedPipe::DoCmdReceived(TQvNamedPipeConnection* C, PQvNamedPipeData ARec) {
  Assert(ARec && ARec->Data);
  const PQvDataBuffer D = ARec->Data;
  switch (D->DataType) {
    case btBinary: {
      PQvMemoryBuffer B = QvGetMem(D->Size);
      if (D->Size) std::memcpy(B->Bytes(), D->Data(), D->Size);
      PQvMemoryBuffer Reply = nullptr;
      try {
        DoCmdReceivedB(C, B, Reply);
      } catch (...) {
        QvFreeMem(B);
        QvFreeMem(Reply);
        throw;
      }
      QvFreeMem(B);
      // The Size field of a response has 32 bits, so a longer reply is refused before it is
      // narrowed.
      if (Reply && Reply->Count > std::numeric_limits<UInt32>::max()) {
        QvFreeMem(Reply);
        throw ERangeError("Range check error");
      }
      ARec->Response = QvGetDataBuffer(Reply ? static_cast<UInt32>(Reply->Count) : 0, btBinary);
      if (Reply && Reply->Count) std::memcpy(ARec->Response->Data(), Reply->Bytes(), Reply->Count);
      QvFreeMem(Reply);
      return;
    }
    case btAString:
    case btUTF8: {
      std::string Reply;
      DoCmdReceivedS(C, TQvEncoding::ConvertA(PayloadString(D), D->DataType == btAString ? 0 : 65001), Reply);
      // The string overload marks the reply btUTF8, for a btAString command as well.
      ARec->Response = QvGetDataBuffer(Reply);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Connection list
// ---------------------------------------------------------------------------
int TQvNamedPipeConnectionList::Count() {
  TListGuard G(FLock);
  return static_cast<int>(FItems.size());
}

// Index test and access share one lock, so the list cannot shrink between them. The lock does not
// keep the returned connection alive afterwards.
TQvNamedPipeConnection* TQvNamedPipeConnectionList::GetConnection(int Idx) {
  TListGuard G(FLock);
  if (Idx < 0 || Idx >= static_cast<int>(FItems.size())) throw EListError("List index out of bounds");
  return FItems[static_cast<std::size_t>(Idx)];
}

// Compares addresses only and never looks into C, so it may be asked about a connection that has
// been deleted; Stop does so.
bool TQvNamedPipeConnectionList::HasConnection(const TQvNamedPipeConnection* C) {
  TListGuard G(FLock);
  return std::find(FItems.rbegin(), FItems.rend(), C) != FItems.rend();
}

// Searches from the newest entry and returns null for an unknown id; ConnectionByID turns that
// null into an exception.
TQvNamedPipeConnection* TQvNamedPipeConnectionList::FindConnection(TQvNamedPipeConnectionID AID) {
  TListGuard G(FLock);
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It)
    if ((*It)->ConnectionID() == AID) return *It;
  return nullptr;
}

TQvNamedPipeConnection* TQvNamedPipeConnectionList::ConnectionByID(TQvNamedPipeConnectionID AID) {
  TQvNamedPipeConnection* C = FindConnection(AID);
  if (!C) throw EQvNamedPipe(6, "There is no connection for the given ID!");
  return C;
}

void TQvNamedPipeConnectionList::Add(TQvNamedPipeConnection* C) {
  TListGuard G(FLock);
  FItems.push_back(C);
}

void TQvNamedPipeConnectionList::Remove(TQvNamedPipeConnection* C) {
  TListGuard G(FLock);
  auto It = std::find(FItems.begin(), FItems.end(), C);
  if (It != FItems.end()) FItems.erase(It);
}

void TQvNamedPipeConnectionList::Clear() {
  TListGuard G(FLock);
  FItems.clear();
}

// Returns a copy, so a loop over it stays intact when connections leave the list meanwhile.
std::vector<TQvNamedPipeConnection*> TQvNamedPipeConnectionList::Snapshot() {
  TListGuard G(FLock);
  return FItems;
}

// ---------------------------------------------------------------------------
// Server
// ---------------------------------------------------------------------------
TQvNamedPipeServer::TQvNamedPipeServer(TComponent* AOwner) : TQvNamedPipe(AOwner) {}

TQvNamedPipeServer::~TQvNamedPipeServer() {
  if (FActive) {
    try {
      Stop();
    } catch (...) {
    }
  }
}

void TQvNamedPipeServer::SetMaxConnections(Integer Value) {
  // 0 means no limit. A lower value closes no connection; it only keeps CheckConnectionCount from
  // offering new instances.
  if (Value < 0) throw EArgumentException("You must specify a value of 0 or greater!");
  FMaxConnections = Value;
}

void TQvNamedPipeServer::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value)
    Start();
  else
    Stop();
}

void TQvNamedPipeServer::Start() {
  if (FActive) return;
  FAcceptNewConnections = true;
  // Lets CheckConnectionCount create the first instance although FActive is not set yet.
  FStarting = true;
  try {
    CheckConnectionCount();
    // Start returns once the pipe can be opened (or its instance failed).
    if (FPendingConnection) {
      // The pending connection may fail and free itself during the wait, so both flags are held by
      // copies. After 2000 ms the server counts as active in any case.
      const auto Ready = FPendingConnection->FInstanceReady, Gone = FPendingConnection->FGone;
      WaitPumpingSent([&] { return Ready->load() || Gone->load(); }, 2000);
    }
    FActive = true;
  } catch (...) {
    FStarting = false;
    throw;
  }
  FStarting = false;
  if (OnStarted) OnStarted(this);
}

// FStopping comes first: it keeps ending connections from being replaced and silences their
// exceptions. The listening instance is closed before the others, so no client joins while the
// list is worked off.
void TQvNamedPipeServer::Stop() {
  if (!FActive) return;
  FStopping = true;
  try {
    StopAcceptingNewConnections();
    // The list lock is not held while a connection thread is waited for: a handler on
    // that thread may be sending through this server.
    auto All = FConnections.Snapshot();
    // While one connection is waited for, another may end and free itself; the lookup before each
    // Disconnect skips those. The newest goes first.
    for (auto It = All.rbegin(); It != All.rend(); ++It)
      if (FConnections.HasConnection(*It)) (*It)->Disconnect();
    FConnections.Clear();
  } catch (...) {
    FStopping = false;
    FActive = false;
    throw;
  }
  FStopping = false;
  FActive = false;
  if (OnStopped) OnStopped(this);
}

// Ends only the listening instance; connected clients stay. StartAcceptingNewConnections lets
// clients in again.
void TQvNamedPipeServer::StopAcceptingNewConnections() {
  FAcceptNewConnections = false;
  // Still pending while it stops: a connect it reports meanwhile finds it so.
  if (TQvNamedPipeConnection* P = FPendingConnection) P->Disconnect();
  FPendingConnection = nullptr;
}

void TQvNamedPipeServer::StartAcceptingNewConnections() {
  FAcceptNewConnections = true;
  CheckConnectionCount();
}

// Keeps at most one instance listening, and none at the limit: with a maximum of 3 and 2 connected
// one more is offered, with 3 connected none until one leaves. It is called again after each
// change that can make room.
void TQvNamedPipeServer::CheckConnectionCount() {
  if (!(FActive || FStarting) || FPendingConnection || FStopping || !FAcceptNewConnections) return;
  FConnections.LockList();
  try {
    const Integer Max = FMaxConnections;
    if (Max == 0 || (Max > 0 && FConnections.Count() < Max)) {
      auto* C = new TQvNamedPipeServerConnection(this);
      // Stored before the thread starts, since DoConnected asserts that a connection reporting in
      // is the pending one.
      FPendingConnection = C;
      C->AfterConstruction();  // starts the thread
    }
  } catch (...) {
    FConnections.UnlockList();
    throw;
  }
  FConnections.UnlockList();
}

// The connection is listed first, so its handler can already send to it by id. The next instance
// is offered before the handler runs, so a slow handler does not keep further clients out.
void TQvNamedPipeServer::DoConnected(TQvNamedPipeConnection* C) {
  Assert(C == FPendingConnection);
  FConnections.LockList();
  FConnections.Add(C);
  FPendingConnection = nullptr;
  FConnections.UnlockList();
  CheckConnectionCount();
  TQvNamedPipe::DoConnected(C);
}

// Runs at the disconnect and again at the destruction of the same connection; the second time
// there is nothing left to remove. The place it frees may allow a new instance.
void TQvNamedPipeServer::CleanupConnection(TQvNamedPipeConnection* C) {
  FConnections.LockList();
  FConnections.Remove(C);
  if (C == FPendingConnection) FPendingConnection = nullptr;
  FConnections.UnlockList();
  if (!FStopping) CheckConnectionCount();
}

// Removed before the event, so a message sent to all from the handler no longer goes to this
// connection.
void TQvNamedPipeServer::DoDisconnected(TQvNamedPipeConnection* C) {
  CleanupConnection(C);
  TQvNamedPipe::DoDisconnected(C);
}

void TQvNamedPipeServer::DoConnDestroyed(TQvNamedPipeConnection* C) { CleanupConnection(C); }

void TQvNamedPipeServer::DoHandlePipeException(TQvNamedPipeConnection* C, const Exception& E, bool& Handled) {
  // Connections torn down by Stop can fail in passing; such errors count as handled and reach no
  // event.
  if (FStopping) {
    Handled = true;
    return;
  }
  TQvNamedPipe::DoHandlePipeException(C, E, Handled);
}

bool TQvNamedPipeServer::IsActiveConnection(TQvNamedPipeConnection* C) const {
  return FActive && FConnections.HasConnection(C) && C->Connected();
}

TQvNamedPipeConnection* TQvNamedPipeServer::FindActiveConnection(TQvNamedPipeConnectionID AID) const {
  return FActive ? FConnections.FindConnection(AID) : nullptr;
}

// Writes the bytes without a frame. The id 0 means every connection and an unknown id writes
// nothing. The lock is held throughout, and a connection's destructor needs it too, so none
// disappears during the loop. The first failing write ends the loop, and the remaining connections
// get nothing.
void TQvNamedPipeServer::SendRaw(TQvNamedPipeConnectionID AID, const void* Buffer, UInt32 ABufSize) {
  FConnections.LockList();
  try {
    auto All = FConnections.Snapshot();
    for (auto It = All.rbegin(); It != All.rend(); ++It)
      if (AID == 0 || (*It)->ConnectionID() == AID) (*It)->WriteToPipe(Buffer, ABufSize);
  } catch (...) {
    FConnections.UnlockList();
    throw;
  }
  FConnections.UnlockList();
}

void TQvNamedPipeServer::SendMsg(TQvNamedPipeConnectionID AID, const void* Buffer, UInt32 ABufSize,
                                 TQvDataBufType ADataType) {
  FConnections.LockList();
  try {
    auto All = FConnections.Snapshot();
    for (auto It = All.rbegin(); It != All.rend(); ++It)
      if (AID == 0 || (*It)->ConnectionID() == AID) (*It)->SendMsg(Buffer, ABufSize, ADataType);
  } catch (...) {
    FConnections.UnlockList();
    throw;
  }
  FConnections.UnlockList();
}

void TQvNamedPipeServer::SendMsg(TQvNamedPipeConnectionID AID, const AnsiString& AMessage) {
  SendMsg(AID, AMessage.data(), static_cast<UInt32>(AMessage.size()), btAString);
}

void TQvNamedPipeServer::SendMsg(TQvNamedPipeConnectionID AID, const std::string& AMessage) {
  SendMsg(AID, AMessage.data(), static_cast<UInt32>(AMessage.size()), btUTF8);
}

// A command needs one connection to answer it, so 0 is refused. An unknown id returns null here,
// which the string versions turn into an exception. The list lock is held until the answer is in,
// so other threads that need the list may wait up to ATimeOut.
PQvDataBuffer TQvNamedPipeServer::SendCmd(TQvNamedPipeConnectionID AID, const void* Buffer, UInt32 ABufSize,
                                          UInt32 ATimeOut, TQvDataBufType ADataType) {
  Assert(AID != 0);
  FConnections.LockList();
  try {
    TQvNamedPipeConnection* C = FConnections.FindConnection(AID);
    PQvDataBuffer R = C ? C->SendCmd(Buffer, ABufSize, ATimeOut, ADataType) : nullptr;
    FConnections.UnlockList();
    return R;
  } catch (...) {
    FConnections.UnlockList();
    throw;
  }
}

std::string TQvNamedPipeServer::SendCmd(TQvNamedPipeConnectionID AID, const std::string& ACommand, UInt32 ATimeOut) {
  PQvDataBuffer R = SendCmd(AID, ACommand.data(), static_cast<UInt32>(ACommand.size()), ATimeOut, btUTF8);
  if (!R) throw EQvNamedPipe(6, "There is no connection for the given ID!");
  // Text is expected back; a reply of another type is freed before the exception, as nobody else
  // owns it.
  if (R->DataType != btUTF8) {
    QvFreeDataBuffer(R);
    throw Exception("The command result is not in the correct format!");
  }
  std::string S = TQvEncoding::ConvertA(PayloadString(R), 65001);
  QvFreeDataBuffer(R);
  return S;
}

AnsiString TQvNamedPipeServer::SendCmd(TQvNamedPipeConnectionID AID, const AnsiString& ACommand, UInt32 ATimeOut) {
  PQvDataBuffer R = SendCmd(AID, ACommand.data(), static_cast<UInt32>(ACommand.size()), ATimeOut, btAString);
  if (!R) throw EQvNamedPipe(6, "There is no connection for the given ID!");
  AnsiString S(PayloadString(R));
  QvFreeDataBuffer(R);
  return S;
}

void TQvNamedPipeServer::CloseConnection(TQvNamedPipeConnectionID AID) {
  // Only this thread removes connections, so the one found stays valid unlocked.
  FConnections.ConnectionByID(AID)->Disconnect();
}

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------
TQvNamedPipeClient::TQvNamedPipeClient(TComponent* AOwner) : TQvNamedPipe(AOwner) {}

TQvNamedPipeClient::~TQvNamedPipeClient() {
  if (FConnection) {
    try {
      Disconnect(true);
    } catch (...) {
    }
  }
}

void TQvNamedPipeClient::BeforeDestruction() {
  // After a non-blocking disconnect GetActive is already false, so the base would not stop the
  // connection; it is finished here while the window still exists.
  if (FDisconnecting && FConnection) Disconnect(true);
  TQvNamedPipe::BeforeDestruction();
}

// False from the moment a disconnect begins, even though the connection object may still exist.
bool TQvNamedPipeClient::GetActive() const { return FConnection && !FDisconnecting; }

void TQvNamedPipeClient::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value)
    Connect(-1);
  else
    Disconnect(true);
}

TQvNamedPipeClientStatus TQvNamedPipeClient::Status() const {
  // Tested first, because a connection that is being ended may still show itself as connected. The
  // pause between two attempts counts as connecting.
  if (FDisconnecting || (FConnection && FConnection->Terminated())) return npcsDisconnecting;
  if (FConnection && FConnection->Connected()) return npcsConnected;
  if (FConnection) return npcsConnecting;
  return npcsDisconnected;
}

bool TQvNamedPipeClient::Connecting() const {
  return FConnection && static_cast<TQvNamedPipeClientConnection*>(FConnection)->FConnecting;
}

void TQvNamedPipeClient::StatusChanged() {
  const TQvNamedPipeClientStatus S = Status();
  if (S == FStatus) return;
  // FStatus still holds the previous state while the handler runs, whereas Status() already gives
  // the new one.
  if (OnStatusChanged) OnStatusChanged(this);
  FStatus = S;
}

// The state is reset after a throw as well, so the client can connect again.
void TQvNamedPipeClient::FinishDisconnect() {
  TQvNamedPipeConnection* C = FConnection;
  try {
    if (C) StopConnection(C);
  } catch (...) {
    FConnection = nullptr;
    FDisconnecting = false;
    StatusChanged();
    throw;
  }
  FConnection = nullptr;
  FDisconnecting = false;
  StatusChanged();
}

// With a positive ATimeOut the call waits for the first attempt and throws when it fails.
// Otherwise it returns at once, and a failure is told through OnAutoConnectException.
void TQvNamedPipeClient::Connect(Integer ATimeOut) {
  if (GetActive()) return;
  // A disconnect still waiting for its posted message is completed now, so the old connection is
  // gone before the new one takes its place.
  if (FDisconnecting && FConnection) {
    RemoveWindowMessage(FHWND, WM_QV_PIPE_DISCONNECT, WM_QV_PIPE_DISCONNECT);
    FinishDisconnect();
  }
  FConnectErrMsg.clear();
  FConnectErrCode = 0;
  try {
    auto* C = new TQvNamedPipeClientConnection(this);
    // Set before the thread starts, because incoming messages are matched against FConnection.
    FConnection = C;
    C->AfterConstruction();
    StatusChanged();
    if (ATimeOut > 0) {
      // A connection that gives up frees itself meanwhile (FConnection is then reset).
      WaitPumpingSent([&] { return FConnection != C || C->FAttempted || C->Finished(); },
                      static_cast<Cardinal>(ATimeOut));
      // The failed connection is removed before the throw, and the error is the one stored by
      // DoHandlePipeException. When none was stored, as after a plain timeout, code 233 is used.
      if (FConnection != C || !C->Connected()) {
        Disconnect(true);
        const UInt32 Code = FConnectErrCode ? FConnectErrCode : 233;
        const std::string Msg = !FConnectErrMsg.empty() ? FConnectErrMsg : PipeErrorMessage(Code);
        throw EQvNamedPipeConnectError(Code, Msg);
      }
    }
  } catch (...) {
    StatusChanged();
    throw;
  }
  StatusChanged();
}

void TQvNamedPipeClient::Disconnect(bool ABlocking) {
  if (!GetActive() && !(FDisconnecting && ABlocking)) return;
  if (!FConnection) return;
  // Messages still queued in this range are dropped; the records of dropped data stay in the
  // connection's list and are freed with it.
  RemoveWindowMessage(FHWND, WM_USER, WM_USER + 6);
  if (!FDisconnecting) {
    FDisconnecting = true;
    StatusChanged();
  }
  // Waiting and deleting are put off until the caller has returned. A handler that ends its own
  // connection needs this form: the connection's thread waits in FinishThread until that handler
  // is through, so a blocking call would wait for itself.
  if (!ABlocking) {
    PostWindowMessage(FHWND, WM_QV_PIPE_DISCONNECT, 0, 0);
    return;
  }
  FinishDisconnect();
}

void TQvNamedPipeClient::WndProc(TMessage& Message) {
  if (Message.Msg == WM_QV_PIPE_DISCONNECT) {
    // The message may come after a blocking disconnect or a new Connect has already finished the
    // job; the flags tell, and it is then ignored.
    if (FDisconnecting && FConnection) FinishDisconnect();
    return;
  }
  TQvNamedPipe::WndProc(Message);
}

bool TQvNamedPipeClient::IsActiveConnection(TQvNamedPipeConnection* C) const {
  return C && C == FConnection && C->Connected();
}

TQvNamedPipeConnection* TQvNamedPipeClient::FindActiveConnection(TQvNamedPipeConnectionID AID) const {
  // Data posted by an earlier connection has another id and finds nothing here.
  return FConnection && FConnection->FConnectionID == AID ? FConnection : nullptr;
}

void TQvNamedPipeClient::DoConnDestroyed(TQvNamedPipeConnection* C) {
  // Reached from StopConnection's delete and from a connection that frees itself; one that is no
  // longer current must not clear its successor.
  if (C != FConnection) return;
  FConnection = nullptr;
  FDisconnecting = false;
  StatusChanged();
}

void TQvNamedPipeClient::DoConnected(TQvNamedPipeConnection* C) {
  TQvNamedPipe::DoConnected(C);
  StatusChanged();
}

void TQvNamedPipeClient::DoDisconnected(TQvNamedPipeConnection* C) {
  TQvNamedPipe::DoDisconnected(C);
  StatusChanged();
}

// Errors during a connect are stored for Connect and shown through OnAutoConnectException, already
// marked as handled; later ones take the general event. An exception that is no connect error gets
// code 233.
void TQvNamedPipeClient::DoHandlePipeException(TQvNamedPipeConnection* C, const Exception& E, bool& Handled) {
  if (!static_cast<TQvNamedPipeClientConnection*>(C)->FConnecting) {
    TQvNamedPipe::DoHandlePipeException(C, E, Handled);
    return;
  }
  Handled = true;
  const auto* CE = dynamic_cast<const EQvNamedPipeConnectError*>(&E);
  FConnectErrCode = CE ? CE->ErrorCode : 233;
  FConnectErrMsg = E.Message();
  if (OnAutoConnectException) OnAutoConnectException(C->FConnectionID, E, Handled);
}

// A connection that is still being set up passes this test; its own write then refuses with "not
// connected".
TQvNamedPipeConnection* TQvNamedPipeClient::CheckConnection() const {
  if (!FConnection || FDisconnecting) throw EQvNamedPipe(21, "Not connected!");
  return FConnection;
}

Int32 TQvNamedPipeClient::SendPing(UInt32 ATimeOut) { return CheckConnection()->SendPing(ATimeOut); }
void TQvNamedPipeClient::SendMsg(const AnsiString& AMessage) { CheckConnection()->SendMsg(AMessage); }
void TQvNamedPipeClient::SendMsg(const std::string& AMessage) { CheckConnection()->SendMsg(AMessage); }
void TQvNamedPipeClient::SendMsg(const void* Buffer, UInt32 ABufSize, TQvDataBufType ADataType) {
  CheckConnection()->SendMsg(Buffer, ABufSize, ADataType);
}
PQvDataBuffer TQvNamedPipeClient::SendCmd(const void* Buffer, UInt32 ABufSize, UInt32 ATimeOut,
                                          TQvDataBufType ADataType) {
  return CheckConnection()->SendCmd(Buffer, ABufSize, ATimeOut, ADataType);
}
AnsiString TQvNamedPipeClient::SendCmd(const AnsiString& ACommand, UInt32 ATimeOut) {
  return CheckConnection()->SendCmd(ACommand, ATimeOut);
}
std::string TQvNamedPipeClient::SendCmd(const std::string& ACommand, UInt32 ATimeOut) {
  return CheckConnection()->SendCmd(ACommand, ATimeOut);
}

// ---------------------------------------------------------------------------
// Type information: the settings a host stores are published; the password is public
// only, so a serializer walk of an owner never writes it.
// ---------------------------------------------------------------------------
static const TQvRegistration Registration([] {
  QvRegisterEnum<TQvNamedPipeReceiveSyncType>("uQvNamedPipes.TQvNamedPipeReceiveSyncType",
                                              {"rsSynchronized", "rsThreaded"});
  QvRegisterEnum<TQvNamedPipeClientStatus>("uQvNamedPipes.TQvNamedPipeClientStatus",
                                           {"npcsDisconnected", "npcsConnecting", "npcsConnected", "npcsDisconnecting"});
  QvRegisterType<TQvNamedPipe>("uQvNamedPipes.TQvNamedPipe")
      .Parent<TComponent>()
      .Property("PipeName", &TQvNamedPipe::GetPipeNameSetting, &TQvNamedPipe::SetPipeName)
      .Property("DisconnectOnStandBy", &TQvNamedPipe::GetDisconnectOnStandBy, &TQvNamedPipe::SetDisconnectOnStandBy)
      .Property("ReceiveSyncType", &TQvNamedPipe::GetReceiveSyncType, &TQvNamedPipe::SetReceiveSyncType)
      .Property("DisableNetworkCheck", &TQvNamedPipe::GetDisableNetworkCheck, &TQvNamedPipe::SetDisableNetworkCheck,
                mvPublic);
  QvRegisterType<TQvNamedPipeServer>("uQvNamedPipes.TQvNamedPipeServer")
      .Parent<TQvNamedPipe>()
      .Property("MaxConnections", &TQvNamedPipeServer::GetMaxConnections, &TQvNamedPipeServer::SetMaxConnections);
  // Status is registered with a getter alone, so it has no way to be set through the type
  // information.
  QvRegisterType<TQvNamedPipeClient>("uQvNamedPipes.TQvNamedPipeClient")
      .Parent<TQvNamedPipe>()
      .Property("ServerName", &TQvNamedPipeClient::GetServerName, &TQvNamedPipeClient::SetServerName)
      .Property("MinWaitBeforeReconnect", &TQvNamedPipeClient::GetMinWaitBeforeReconnect,
                &TQvNamedPipeClient::SetMinWaitBeforeReconnect)
      .Property("UserName", &TQvNamedPipeClient::GetUserName, &TQvNamedPipeClient::SetUserName)
      .Property("Password", &TQvNamedPipeClient::GetPassword, &TQvNamedPipeClient::SetPassword, mvPublic)
      .Property("AutoReconnect", &TQvNamedPipeClient::GetAutoReconnect, &TQvNamedPipeClient::SetAutoReconnect)
      .Property("Status", &TQvNamedPipeClient::GetStatus);
});

}  // namespace qv
