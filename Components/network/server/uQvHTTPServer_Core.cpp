// The server component: activation against the API, the listen thread, the worker pool
// and the hand-over of requests.
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Components/network/ip/uQvIPHelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <cstring>

namespace qv {

namespace {
/// Largest request buffer a request is received into again when its head did not fit
/// (the layer's own header cap bounds what it can report).
constexpr ULONG cMaxRequestBuffer = 1u << 20;
// How long a request waits for a worker of a full pool before it is answered 503 (ms).
constexpr int cIdleWorkerWait = 100;

void FreeRequest(PHTTP_REQUEST_V2 R) noexcept { std::free(R); }

// The block has one owner at a time: the listen thread passes it to a worker, which releases it
// with FreeRequest after the answer. It comes from malloc, so delete must not be used on it.
PHTTP_REQUEST_V2 AllocRequest(std::size_t ASize) {
  auto* R = static_cast<PHTTP_REQUEST_V2>(std::malloc(ASize));
  if (!R) throw std::bad_alloc();
  return R;
}

/// Answers a request at once, without a body, and closes the connection.
void AnswerBare(HANDLE AQueue, PHTTP_REQUEST_V2 ARequest, USHORT AStatus, const char* AReason) {
  HTTP_RESPONSE_V1 R{};
  R.Version = ARequest->Version;
  R.StatusCode = AStatus;
  R.pReason = AReason;
  R.ReasonLength = static_cast<USHORT>(std::strlen(AReason));
  ULONG Sent = 0;
  HttpApi().SendHttpResponse(AQueue, ARequest->RequestId, HTTP_SEND_RESPONSE_FLAG_DISCONNECT, &R, nullptr, &Sent,
                             nullptr, 0, nullptr, nullptr);
}
}  // namespace

namespace detail {
std::string SockAddrText(const sockaddr* A) { return A ? QvIPAddrToStr(A) : std::string(); }
}  // namespace detail

// ===========================================================================
// Worker
// ===========================================================================
TQvHTTPServerResponseThread::TQvHTTPServerResponseThread(TQvCustomHTTPServer* AHTTPServer)
    : TThread(false), FHTTPServer(AHTTPServer) {
  FTerminateEvent = CreateEventHandle(true, false);
  FDisconnectEvent = CreateEventHandle(true, false);
  FDisconnectOverlapped.hEvent = FDisconnectEvent;
}

TQvHTTPServerResponseThread::~TQvHTTPServerResponseThread() {
  TerminateWorker();
  BeforeDestruction();
  // A request can still be here when it was posted to a worker that had been told to end: Execute
  // leaves its loop without taking it, and the block is released with the worker.
  if (FHTTP_REQUEST) FreeRequest(FHTTP_REQUEST);
  CloseHandle(FTerminateEvent);
  CloseHandle(FDisconnectEvent);
}

void TQvHTTPServerResponseThread::TerminateWorker() {
  // The flag is set before the post, so a worker woken by it finds Terminated() true and leaves
  // its loop. A repeated call just adds a post that nobody takes, and Finalize relies on that.
  Terminate();
  SetEvent(FTerminateEvent);
  Post();
}

void TQvHTTPServerResponseThread::Post() {
  {
    // Posts are counted, so one that arrives before the worker waits is not lost: the count goes
    // from 0 to 1, and AwaitPost returns at once and takes it back to 0.
    std::lock_guard G(FWakeLock);
    ++FWakeCount;
  }
  FWakeCv.notify_one();
}

void TQvHTTPServerResponseThread::AwaitPost() {
  std::unique_lock G(FWakeLock);
  FWakeCv.wait(G, [this] { return FWakeCount > 0; });
  --FWakeCount;
}

void TQvHTTPServerResponseThread::Cleanup() {
  FBody = nullptr;
  InitThreadVars();
}

void TQvHTTPServerResponseThread::ProcessRequest(PHTTP_REQUEST_V2 ARequest, HANDLE AReqQueue) {
  // The worker is idle: it touches none of this until the Post below wakes it.
  FBody = nullptr;
  FReqQueue = AReqQueue;
  FHTTP_REQUEST = ARequest;
  FAnswered = false;
  // Only a worker that ever waited for a disconnect can find its event set.
  if (FDisconnectWaited) ResetEvent(FDisconnectEvent);
  // Comes last: the lock inside Post makes the fields written above visible to the worker it
  // wakes.
  Post();
}

void TQvHTTPServerResponseThread::Execute() {
  InitThreadVars();
  // A new worker is not in the idle list; the thread that made it hands it its first request
  // directly.
  AwaitPost();
  while (!Terminated()) {
    if (FHTTP_REQUEST) {
      try {
        FHTTPServer->DoOnResponseRaw(this);
      } catch (...) {
      }
      // Whatever got no (complete) answer is ended, so its client does not hang.
      HttpApi().CancelHttpRequest(FReqQueue, FHTTP_REQUEST->RequestId, nullptr);
      FreeRequest(FHTTP_REQUEST);
      FHTTP_REQUEST = nullptr;
    }
    // Cleared before the worker joins the idle list; later, this could wipe the fields of a
    // request just handed over.
    Cleanup();
    if (Terminated()) break;  // a terminated worker is being taken out of the pool
    {
      TQvLockGuard G(FHTTPServer->FWorkerThreadLock);
      FHTTPServer->FIdleWorkerThreads.push_back(this);
    }
    // From here on the listen thread may hand over the next request at any moment.
    if (FHTTPServer->FPoolStalled.load()) FHTTPServer->FPoolStalled = false;
    // The empty lock closes a gap. A waiter holds FIdleWaitLock from its look at the idle list
    // until it is asleep, so once this thread has had the lock, the waiter has either seen the new
    // entry or will hear the notify. Without it the notify could fall between the two and be lost.
    if (FHTTPServer->FIdleWaiters.load() > 0) {
      { std::lock_guard W(FHTTPServer->FIdleWaitLock); }
      FHTTPServer->FIdleReturned.notify_all();
    }
    AwaitPost();
  }
}

// ===========================================================================
// Listen thread
// ===========================================================================
TQvHTTPServerListenThread::TQvHTTPServerListenThread(TQvCustomHTTPServer* AHTTPServer)
    : TThread(false), FHTTPServer(AHTTPServer), FReqQueue(AHTTPServer->FReqQueue) {}

void TQvHTTPServerListenThread::Execute() {
  const TQvHttpApi& Api = HttpApi();
  HANDLE Queue = FReqQueue;
  if (GetHttpServerVersion() == HTTPServerV2) {
    // One more handle to the queue, opened by its name once per activation.
    if (Api.WaitForDemandStart(FReqQueue, nullptr) != NO_ERROR || Terminated()) return;
    HANDLE Opened = 0;
    const std::string Name = FHTTPServer->GetName() + "ReqQueue";
    if (Api.CreateRequestQueue(HTTPAPI_VERSION_2, Name.c_str(), nullptr, HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING,
                               &Opened) != NO_ERROR)
      return;
    // Kept in the server so that Finalize can close this handle and end a receive that is blocked
    // on it.
    FHTTPServer->FOpenedQueue = Opened;
    Queue = Opened;
    if (Terminated()) return;
  }
  const std::size_t Size = RequestBufferSize + cHTTPRequestFixedSize;
  while (!Terminated()) {
    PHTTP_REQUEST_V2 Buf = nullptr;
    ULONG E = 0;
    try {
      Buf = AllocRequest(Size);
      ULONG Got = 0;
      E = Api.ReceiveHttpRequest(Queue, 0, 0, Buf, static_cast<ULONG>(Size), &Got, nullptr);
      if (E == ERROR_MORE_DATA) {
        // The head did not fit: received again with the size the API reported, up to
        // a cap; past it the client is told 431 rather than left waiting.
        const HTTP_REQUEST_ID Id = Buf->RequestId;
        if (Got <= cMaxRequestBuffer) {
          FreeRequest(Buf);
          Buf = AllocRequest(Got);
          E = Api.ReceiveHttpRequest(Queue, Id, 0, Buf, Got, &Got, nullptr);
        } else {
          Buf->RequestId = Id;
          AnswerBare(Queue, Buf, 431, "Request Header Fields Too Large");
          FreeRequest(Buf);
          continue;
        }
      }
      if (E == NO_ERROR && FHTTPServer->FAcceptRequests && !Terminated() && Got >= cHTTPRequestFixedSize) {
        PHTTP_REQUEST_V2 Taken = Buf;
        // Ownership moves before the call. The handlers and the free at the end of the loop test
        // Buf, and must not touch a block that a worker may already be using or have released.
        Buf = nullptr;
        FHTTPServer->ProcessRequest(Taken, Queue);
        continue;
      }
      // Reached by a request that was received but is not taken, for instance because the thread
      // is ending. Cancelling it keeps its client from waiting.
      if (E == NO_ERROR) Api.CancelHttpRequest(Queue, Buf->RequestId, nullptr);
    } catch (const Exception& Ex) {
      // The loop goes on: the request is answered 503 and released.
      if (Buf && E == NO_ERROR) AnswerBare(Queue, Buf, 503, "Service Unavailable");
      if (FHTTPServer->Log()) FHTTPServer->Log()->LogException(Ex, "Listen thread");
    } catch (...) {
      if (Buf && E == NO_ERROR) AnswerBare(Queue, Buf, 500, "Internal Server Error");
    }
    if (Buf) FreeRequest(Buf);
    // These two codes mean that the queue was closed under the receive, as Finalize does. After
    // other errors the loop tries again.
    if (E == ERROR_OPERATION_ABORTED || E == ERROR_INVALID_HANDLE) break;
  }
}

// ===========================================================================
// Server
// ===========================================================================
TQvCustomHTTPServer::TQvCustomHTTPServer(TComponent* AOwner)
    : TComponent(AOwner), FWindowsVersion(QvGetWindowsVersion()) {
  FBindings.Add("http://127.0.0.1:8080/localserver/");
  FAuthMonitor = new TQvAuthMonitor();
  FAuthMonitor->AfterConstruction();
}

TQvCustomHTTPServer::~TQvCustomHTTPServer() {
  // Workers still answering use the authentication monitor: they end first.
  if (FReqQueue) {
    try {
      Finalize();
    } catch (...) {
    }
  }
  if (FAuthMonitor) {
    FAuthMonitor->TerminateMonitor();
    FAuthMonitor->WaitFor();
    delete FAuthMonitor;
    FAuthMonitor = nullptr;
  }
}

void TQvCustomHTTPServer::SetName(std::string_view NewName) {
  FLogger = Logger()->GetLogger(NewName);
  TComponent::SetName(NewName);
}

void TQvCustomHTTPServer::SetBindings(TStrings* AValue) { FBindings.Assign(AValue); }

void TQvCustomHTTPServer::SetOnResponseRaw(TQvHTTPServerOnResponseRaw AValue) {
  FOnResponseRaw = std::move(AValue);
  // The two handlers exclude each other, and the one set last wins. Setting an empty handler
  // leaves the other in place.
  if (FOnResponseRaw) FOnResponse = nullptr;
}

void TQvCustomHTTPServer::SetOnResponse(TQvHTTPServerOnResponse AValue) {
  FOnResponse = std::move(AValue);
  if (FOnResponse) FOnResponseRaw = nullptr;
}

int TQvCustomHTTPServer::WorkerCount() {
  TQvLockGuard G(FWorkerThreadLock);
  return static_cast<int>(FWorkerThreads.size());
}

void TQvCustomHTTPServer::SetActive(bool AValue) {
  if (AValue && !GetActive())
    Initialize();
  else if (!AValue && GetActive())
    Finalize();
}

void TQvCustomHTTPServer::Initialize() {
  if (FBindings.GetCount() == 0) throw Exception("No bindings defined!");
  LoadHttpApi();
  const TQvHttpApi& Api = HttpApi();
  try {
    const bool V2 = GetHttpServerVersion() == HTTPServerV2;
    auto NoteSSL = [&](const std::string& ALower) {
      // Notes what kind of port the https bindings use: port 443 includes ssmDefaultSSL, 8443
      // would include ssmCustomSSL, and a mix includes both.
      const TQvURLData U(ALower);
      if (QvSameText(U.Scheme, "https")) FSSLModes.Include(U.Port == 443 ? ssmDefaultSSL : ssmCustomSSL);
    };
    if (!V2) {
      CheckResult(Api.CreateHttpHandle(&FReqQueue, 0));
      for (int I = 0; I < FBindings.GetCount(); ++I) {
        const std::string B = QvCharCase(FBindings.Get(I), ccmLower);
        NoteSSL(B);
        CheckResult(Api.AddUrl(FReqQueue, B.c_str(), nullptr), B);
      }
    } else {
      CheckResult(Api.CreateServerSession(HTTPAPI_VERSION_2, &FServerSessionId, 0));
      CheckResult(Api.CreateUrlGroup(FServerSessionId, &FHttpGroupID, 0));
      for (int I = 0; I < FBindings.GetCount(); ++I) {
        const std::string B = QvCharCase(FBindings.Get(I), ccmLower);
        NoteSSL(B);
        CheckResult(Api.AddUrlToUrlGroup(FHttpGroupID, B.c_str(), 0, 0), B);
      }
      SECURITY_ATTRIBUTES SA{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
      // The listen thread builds the same name again to open the queue, so both expressions must
      // stay equal and the component must not be renamed in between.
      const std::string Name = GetName() + "ReqQueue";
      CheckResult(Api.CreateRequestQueue(HTTPAPI_VERSION_2, Name.c_str(), &SA, HTTP_CREATE_REQUEST_QUEUE_FLAG_CONTROLLER,
                                         &FReqQueue));
      ULONG State = HttpEnabledStateActive, Verbosity = Http503ResponseVerbosityFull, Length = 10;
      CheckResult(Api.SetRequestQueueProperty(FReqQueue, HttpServerStateProperty, &State, 4, 0, nullptr));
      CheckResult(Api.SetRequestQueueProperty(FReqQueue, HttpServer503VerbosityProperty, &Verbosity, 4, 0, nullptr));
      CheckResult(Api.SetRequestQueueProperty(FReqQueue, HttpServerQueueLengthProperty, &Length, 4, 0, nullptr));
      HTTP_BINDING_INFO Binding{};
      Binding.Flags.Present = 1;
      Binding.RequestQueueHandle = FReqQueue;
      // Ties the URL group to the queue as the last step, so requests are not routed to the queue
      // before its properties are set.
      CheckResult(Api.SetUrlGroupProperty(FHttpGroupID, HttpServerBindingProperty, &Binding, sizeof Binding));
    }
    // Tells Finalize that the URLs were registered in full. If adding one fails part way, the flag
    // is still false, and Finalize skips the removal and goes on to close the handles that were
    // opened.
    FListening = true;
    FListenThread = new TQvHTTPServerListenThread(this);
    FListenThread->AfterConstruction();
    FAcceptRequests = true;
  } catch (...) {
    Finalize();
    throw;
  }
}

// Also undoes a failed Initialize, so each handle and thread is tested before it is released. The
// workers end first, while the queue is still open and their current answers can go out. Then the
// URLs, the group, the session and the queue handles go, then the listen thread, and the worker
// objects last.
void TQvCustomHTTPServer::Finalize() {
  const TQvHttpApi& Api = HttpApi();
  const bool V2 = GetHttpServerVersion() == HTTPServerV2;
  if (FListenThread) FListenThread->Terminate();
  std::vector<TQvHTTPServerResponseThread*> Workers;
  {
    TQvLockGuard G(FWorkerThreadLock);
    // Taking the list over empties the pool under the lock, so the waits below run without holding
    // it; a worker needs that lock to return to the idle list.
    Workers.swap(FWorkerThreads);
    FIdleWorkerThreads.clear();
  }
  for (auto It = Workers.rbegin(); It != Workers.rend(); ++It) (*It)->TerminateWorker();
  for (auto* W : Workers) W->WaitFor();
  if (FListening) {
    for (int I = 0; I < FBindings.GetCount(); ++I) {
      const std::string B = FBindings.Get(I);
      if (V2 && Api.RemoveUrlFromUrlGroup) Api.RemoveUrlFromUrlGroup(FHttpGroupID, B.c_str(), 0);
      else if (!V2 && Api.RemoveUrl) Api.RemoveUrl(FReqQueue, B.c_str());
    }
    FListening = false;
  }
  if (FHttpGroupID && Api.CloseUrlGroup) Api.CloseUrlGroup(FHttpGroupID);
  FHttpGroupID = 0;
  if (FServerSessionId && Api.CloseServerSession) Api.CloseServerSession(FServerSessionId);
  FServerSessionId = 0;
  if (const HANDLE Opened = FOpenedQueue.exchange(0); Opened && Api.CloseRequestQueue) Api.CloseRequestQueue(Opened);
  if (FReqQueue) {
    if (V2 && Api.CloseRequestQueue) Api.CloseRequestQueue(FReqQueue);
    else CloseHandle(FReqQueue);
  }
  FReqQueue = 0;
  if (FListenThread) {
    // Must follow the closing of the queue handles: the thread may be blocked in
    // ReceiveHttpRequest, and the closed queue is what makes that call return.
    FListenThread->WaitFor();
    delete FListenThread;
    FListenThread = nullptr;
  }
  // Freed once the listen thread, which hands requests to them, has ended; with the
  // workers made while it was ending.
  {
    TQvLockGuard G(FWorkerThreadLock);
    Workers.insert(Workers.end(), FWorkerThreads.begin(), FWorkerThreads.end());
    FWorkerThreads.clear();
    FIdleWorkerThreads.clear();
  }
  for (auto* W : Workers) W->TerminateWorker();
  for (auto* W : Workers) {
    W->WaitFor();
    delete W;
  }
  UnloadHttpApi();
}

void TQvCustomHTTPServer::ProcessRequest(PHTTP_REQUEST_V2 ARequest, HANDLE AReqQueue) {
  TQvHTTPServerResponseThread* Worker = nullptr;
  bool Full = false;
  auto TakeIdle = [&] {
    TQvLockGuard G(FWorkerThreadLock);
    if (FIdleWorkerThreads.empty()) return false;
    Worker = FIdleWorkerThreads.front();
    FIdleWorkerThreads.erase(FIdleWorkerThreads.begin());
    return true;
  };
  {
    TQvLockGuard G(FWorkerThreadLock);
    if (!FIdleWorkerThreads.empty()) {
      Worker = FIdleWorkerThreads.front();
      FIdleWorkerThreads.erase(FIdleWorkerThreads.begin());
    } else if (static_cast<Integer>(FWorkerThreads.size()) < FMaxWorkerThreadCnt) {
      // Made under the lock, so the size test and the insertion are one step and the limit holds.
      // The worker is not put in the idle list, as it is about to get this request.
      Worker = new TQvHTTPServerResponseThread(this);
      try {
        Worker->AfterConstruction();
      } catch (...) {
        delete Worker;
        throw;
      }
      FWorkerThreads.push_back(Worker);
    } else {
      Full = true;
    }
  }
  if (Full && !FPoolStalled.load()) {
    // Every worker is busy; the first to come back takes the request. When none comes
    // within the wait, the pool is exhausted and the next requests are not held up.
    std::unique_lock W(FIdleWaitLock);
    // Raised before the first look at the idle list. A worker adds itself to the list and then
    // reads this count, so at least one of them notices the other. TakeIdle locks
    // FWorkerThreadLock inside FIdleWaitLock; Execute releases the first before it takes the
    // second, which avoids a deadlock.
    ++FIdleWaiters;
    // With a limit of 2 and both workers busy, a third request waits here for up to 100 ms and is
    // then answered 503. While FPoolStalled is set, a fourth gets its 503 at once; the next worker
    // to return clears the flag.
    if (!FIdleReturned.wait_for(W, std::chrono::milliseconds(cIdleWorkerWait), TakeIdle)) FPoolStalled = true;
    --FIdleWaiters;
  }
  if (Worker) {
    try {
      Worker->ProcessRequest(ARequest, AReqQueue);
    } catch (...) {
      {
        TQvLockGuard G(FWorkerThreadLock);
        FIdleWorkerThreads.push_back(Worker);
      }
      AnswerBare(AReqQueue, ARequest, 503, "Service Unavailable");
      FreeRequest(ARequest);
      throw;
    }
    return;
  }
  AnswerBare(AReqQueue, ARequest, 503, "Server resources exhausted... Try again later.");
  FreeRequest(ARequest);
}

void TQvCustomHTTPServer::DoOnResponseRaw(TQvHTTPServerResponseThread* AResponseThread) {
  // With neither handler set nothing is sent, and the worker ends the request with
  // CancelHttpRequest.
  if (FOnResponseRaw)
    FOnResponseRaw(this, AResponseThread);
  else if (FOnResponse)
    DoOnResponse(AResponseThread, FOnResponse);
}

TStream* TQvCustomHTTPServer::CreateFileStream(const std::string& APath, const std::string& AFileName) {
  // The two parts are joined as they are, so APath must end with a separator. The caller owns the
  // stream, and the share mode lets others open the file meanwhile.
  return new TFileStream(APath + AFileName, fmOpenRead | fmShareDenyNone);
}

}  // namespace qv
