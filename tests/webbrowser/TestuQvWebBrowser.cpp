// The web browser control: its OLE site answers, and the control against a real
// headless Chromium (skipped with the reason when Chromium cannot start).
#include "Components/webbrowser/FMX.uQvWebBrowser.h"

#include "Components/webbrowser/DevTools.h"
#include "tests/webbrowser/ChromiumFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qv::fmx;

namespace {

// Processes messages until Done or the time is up.
bool PumpUntil(const std::function<bool()>& Done, int Ms = 5000) {
  // Done is tested before the deadline and before any message is processed, so a condition that
  // already holds returns true at once, even with Ms = 0.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    fmx::Application()->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Answers every request on 127.0.0.1 with one HTML page.
class TTinyServer {
public:
  // sin_port stays 0, so the system picks a free port and getsockname reads it back; tests running
  // side by side do not collide. The thread starts last because Run uses the listening socket.
  explicit TTinyServer(std::string Body) : FBody(std::move(Body)) {
    FSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSock, reinterpret_cast<sockaddr*>(&A), sizeof A);
    listen(FSock, 8);
    socklen_t L = sizeof A;
    getsockname(FSock, reinterpret_cast<sockaddr*>(&A), &L);
    FPort = ntohs(A.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  // The order matters: Run polls FSock until it sees FStop, so the socket may be closed only after
  // the join. Run itself joins the connection threads, so none of them uses this object after the
  // destructor.
  ~TTinyServer() {
    FStop = true;
    FThread.join();
    close(FSock);
  }
  [[nodiscard]] int Port() const noexcept { return FPort; }

private:
  void Run() {
    std::vector<std::thread> Connections;  // one each: an idle preconnect must not stall the page
    while (!FStop) {
      pollfd P{FSock, POLLIN, 0};
      // The 50 ms limit is how soon a stop is noticed when no connection comes in.
      if (poll(&P, 1, 50) <= 0) continue;
      // Close-on-exec keeps the connection out of browser processes started meanwhile, where an
      // inherited copy would hold it open after close.
      int C = accept4(FSock, nullptr, nullptr, SOCK_CLOEXEC);
      if (C >= 0) Connections.emplace_back([this, C] { Serve(C); });
    }
    for (auto& T : Connections) T.join();
  }
  // Reads up to the blank line that ends the request header and ignores method and path, so each
  // URL on this port gets the same page. A client that connects and sends nothing keeps only its
  // own thread waiting, until FStop is set.
  void Serve(int C) {
    char Buf[4096];
    std::string Req;
    while (!FStop && Req.find("\r\n\r\n") == std::string::npos) {
      pollfd Q{C, POLLIN, 0};
      if (poll(&Q, 1, 50) == 0) continue;
      ssize_t N = read(C, Buf, sizeof Buf);
      if (N <= 0) break;
      Req.append(Buf, static_cast<std::size_t>(N));
    }
    if (Req.find("\r\n\r\n") != std::string::npos) {
      // Content-Length is the body's size in bytes, as HTTP wants, so UTF-8 text needs no extra
      // care. Connection: close matches the close below, since one connection serves one request.
      std::string Answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(FBody.size()) + "\r\nConnection: close\r\n\r\n" + FBody;
      [[maybe_unused]] ssize_t W = write(C, Answer.data(), Answer.size());
    }
    close(C);
  }
  std::string FBody;
  int FSock = -1;
  int FPort = 0;
  // Atomic because the test's thread sets it while the accept and connection threads read it.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Child processes of the test process (the browsers it started).
int ChildCount() {
  int N = 0;
  const std::string Me = std::to_string(getpid());
  if (DIR* D = opendir("/proc")) {
    while (dirent* E = readdir(D)) {
      std::ifstream F(std::string("/proc/") + E->d_name + "/stat");
      std::string Line;
      // Entries without a readable stat file, among them processes that ended during the walk, are
      // passed over.
      if (!std::getline(F, Line)) continue;
      // The program name stands in parentheses and may itself hold blanks or parentheses, so the
      // last one is searched. From "57 (a) b) S 12 ..." the text after ") " is "S 12 ...", which
      // gives state S and parent 12.
      auto Close = Line.rfind(')');
      if (Close == std::string::npos) continue;
      std::istringstream Rest(Line.substr(Close + 2));
      std::string State, PPid;
      Rest >> State >> PPid;
      if (PPid == Me) ++N;
    }
    closedir(D);
  }
  return N;
}

// URLs in the order their events arrived, so back() is the latest page.
struct TRecorded {
  std::vector<std::string> Navigated, Completed;
};

// The handlers keep a reference to R, so R must live as long as B can fire events.
void Record(TQvWebBrowser& B, TRecorded& R) {
  B.OnNavigateComplete = [&R](TFmxObject*, const WideString& URL) { R.Navigated.push_back(URL); };
  B.OnDocumentComplete = [&R](TFmxObject*, const WideString& URL) { R.Completed.push_back(URL); };
}

}  // namespace

// ---------------------------------------------------------------------------
// Without a browser object
// ---------------------------------------------------------------------------
TEST(TQvWebBrowserSite, AmbientProperties) {
  TQvWebBrowser B(nullptr);
  struct TCase {
    DISPID Id;
    Variant Expected;
  };
  const TCase Cases[] = {
      {DISPID_AMBIENT_MESSAGEREFLECT, Variant(true)},    {DISPID_AMBIENT_USERMODE, Variant(true)},
      {DISPID_AMBIENT_UIDEAD, Variant(false)},           {DISPID_AMBIENT_SHOWGRABHANDLES, Variant(false)},
      {DISPID_AMBIENT_SHOWHATCHING, Variant(false)},     {DISPID_AMBIENT_SUPPORTSMNEMONICS, Variant(true)},
      {DISPID_AMBIENT_AUTOCLIP, Variant(true)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Id);
    Variant V;
    ASSERT_EQ(B.Invoke(C.Id, DISPATCH_PROPERTYGET, {}, &V), S_OK);
    // Both sides are compared as bool, so the test does not depend on how the Variant stores a
    // truth value.
    EXPECT_EQ(static_cast<bool>(V), static_cast<bool>(C.Expected));
  }
  Variant V;
  // Three refusals with the same code: an unknown id, a known id called as a method, and a
  // property read with no place for the result.
  EXPECT_EQ(B.Invoke(-1234, DISPATCH_PROPERTYGET, {}, &V), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(B.Invoke(DISPID_AMBIENT_AUTOCLIP, DISPATCH_METHOD, {}, &V), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(B.Invoke(DISPID_AMBIENT_AUTOCLIP, DISPATCH_PROPERTYGET, {}, nullptr), DISP_E_MEMBERNOTFOUND);

  // Scripts allowed: no value; forbidden: the download-control flags.
  Variant DL;
  ASSERT_EQ(B.Invoke(DISPID_AMBIENT_DLCONTROL, DISPATCH_PROPERTYGET, {}, &DL), S_OK);
  EXPECT_TRUE(VarIsEmpty(DL));
  // The answer is computed from the current setting on each request, so no new control is needed
  // to see the change.
  B.SetScriptEnabled(false);
  ASSERT_EQ(B.Invoke(DISPID_AMBIENT_DLCONTROL, DISPATCH_PROPERTYGET, {}, &DL), S_OK);
  EXPECT_EQ(DL.AsInteger(), 0x40000190);

  // Design mode turns both answers round: user mode becomes false and the dead user interface
  // true, the opposite of the table above.
  B.SetDesigning(true);
  ASSERT_EQ(B.Invoke(DISPID_AMBIENT_USERMODE, DISPATCH_PROPERTYGET, {}, &V), S_OK);
  EXPECT_FALSE(static_cast<bool>(V));
  ASSERT_EQ(B.Invoke(DISPID_AMBIENT_UIDEAD, DISPATCH_PROPERTYGET, {}, &V), S_OK);
  EXPECT_TRUE(static_cast<bool>(V));
}

TEST(TQvWebBrowserSite, SiteAndStorageAnswers) {
  fmx::TForm Form(nullptr);
  TQvWebBrowser B(nullptr);
  B.SetParent(&Form);
  B.SetBounds(10.7f, 20.2f, 100.9f, 50.5f);

  IRef<IMoniker> Moniker;
  IRef<IOleContainer> Container;
  IRef<IStream> Stream;
  IRef<IStorage> Storage;
  IRef<IEnumSTATSTG> Enum;
  struct TCase {
    const char* Name;
    HRESULT Got, Expected;
  };
  // The calls run while the table is built, in the order of its rows; the loop below only compares
  // the results.
  const TCase Cases[] = {
      {"SaveObject", B.SaveObject(), S_OK},
      {"GetMoniker", B.GetMoniker(0, 0, Moniker), E_NOTIMPL},
      {"GetContainer", B.GetContainer(Container), E_NOINTERFACE},
      {"OnShowWindow", B.OnShowWindow(true), S_OK},
      {"ContextSensitiveHelp", B.ContextSensitiveHelp(true), S_OK},
      {"CanInPlaceActivate", B.CanInPlaceActivate(), S_OK},
      {"OnUIActivate", B.OnUIActivate(), S_OK},
      {"OnUIDeactivate", B.OnUIDeactivate(false), S_OK},
      {"Scroll", B.Scroll(Point(1, 1)), E_NOTIMPL},
      {"DiscardUndoState", B.DiscardUndoState(), E_NOTIMPL},
      {"DeactivateAndUndo", B.DeactivateAndUndo(), S_OK},
      {"OnInPlaceDeactivate", B.OnInPlaceDeactivate(), S_OK},
      {"CreateStream", B.CreateStream("s", 0, Stream), E_NOTIMPL},
      {"OpenStorage", B.OpenStorage("s", 0, Storage), E_NOTIMPL},
      {"EnumElements", B.EnumElements(Enum), E_NOTIMPL},
      {"Commit", B.Commit(0), E_NOTIMPL},
      {"Stat", B.Stat(0), E_NOTIMPL},
      {"SetClass", B.SetClass(CLASS_WebBrowser), S_OK},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Got, C.Expected) << C.Name;
  // A refused call must also leave its output reference empty, so that a caller cannot pick up a
  // stale object.
  EXPECT_FALSE(Moniker);
  EXPECT_FALSE(Container);

  // The object sits 1 pixel inside the control, in form coordinates.
  IRef<IOleInPlaceFrame> Frame;
  IRef<IOleInPlaceUIWindow> Doc;
  TRect Pos, Clip;
  TOleInPlaceFrameInfo Info;
  ASSERT_EQ(B.GetWindowContext(Frame, Doc, Pos, Clip, Info), S_OK);
  // The fractions are cut off before the inset: left 10.7 becomes 10 and then 11, top 20.2 becomes
  // 20 and then 21. The size loses a pixel on each side: 100.9 gives 100 - 2 = 98, and 50.5 gives
  // 50 - 2 = 48.
  EXPECT_EQ(Pos, Rect(11, 21, 11 + 98, 21 + 48));
  EXPECT_EQ(Clip, Rect(0, 0, 32767, 32767));
  EXPECT_FALSE(Info.fMDIApp);
  EXPECT_EQ(Info.cAccelEntries, 0);
  EXPECT_EQ(Info.hwndFrame, B.GetParentHandle());

  // The events interface is answered only while a browser object exists.
  void* P = nullptr;
  EXPECT_EQ(B.QueryInterface(DIID_DWebBrowserEvents2, &P), E_NOINTERFACE);
  ASSERT_EQ(B.QueryInterface(IOleInPlaceSite::IID, &P), S_OK);
  // The control implements several interfaces, each possibly at its own address. The void pointer
  // must hold the IOleInPlaceSite part, or the cast back would call through the wrong table.
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(P), static_cast<IOleInPlaceSite*>(&B));

  // A layout request sets the size to 32 x 32 and leaves the position, fractions included, as it
  // was.
  ASSERT_EQ(B.RequestNewObjectLayout(), S_OK);
  EXPECT_EQ(B.GetAbsoluteRect(), RectF(10.7f, 20.2f, 10.7f + 32, 20.2f + 32));
}

TEST(TQvWebBrowserSite, ParentWindowIsTheActiveForm) {
  fmx::TForm Holder(nullptr), Other(nullptr);
  TQvWebBrowser B(nullptr);
  B.SetParent(&Holder);
  Holder.Show();
  Other.Show();  // the control's own form is not the active one
  // Other was shown last and is therefore active, although Holder is the control's parent. The
  // parent, top parent and OLE site queries must agree on it.
  EXPECT_EQ(B.GetParentHandle(), FmxHandleToHWND(Other.GetHandle()));
  EXPECT_EQ(B.GetTopParentHandle(), FmxHandleToHWND(Other.GetHandle()));
  HWND W = 0;
  EXPECT_EQ(B.GetWindow(W), S_OK);
  EXPECT_EQ(W, FmxHandleToHWND(Other.GetHandle()));
}

TEST(TQvWebBrowserSite, BeforeInitializeOnlyValuesAreStored) {
  // The properties can be set and read back without a browser object, while navigation and source
  // changes need one and raise an error. GetDocument and GetSource answer with an empty reference
  // and an empty string instead.
  TQvWebBrowser B(nullptr);
  EXPECT_TRUE(B.GetFlat());
  EXPECT_TRUE(B.GetScriptEnabled());
  EXPECT_FALSE(B.GetEditState());
  B.SetFlat(false);
  B.SetEditState(true);
  EXPECT_FALSE(B.GetFlat());
  EXPECT_TRUE(B.GetEditState());
  EXPECT_FALSE(B.GetDocument());
  EXPECT_EQ(B.GetSource(), "");
  EXPECT_THROW(B.Navigate(Variant(std::string("about:blank"))), EInvalidOperation);
  EXPECT_THROW(B.SetSource(WideString(std::string("<p>x</p>"))), EInvalidOperation);
  // Painting and hiding must also work at this stage, since a form may do either before Initialize
  // is called.
  B.Repaint();
  B.SetVisible(false);
  EXPECT_FALSE(B.GetVisible());
}

TEST(TQvWebBrowserSite, AFailedStartIsAClearError) {
  const std::string Saved = QvGetChromiumPath();
  QvSetChromiumPath("/nonexistent/chromium");
  fmx::TForm Form(nullptr);
  TQvWebBrowser B(nullptr);
  B.SetParent(&Form);
  try {
    B.Initialize();
    ADD_FAILURE() << "initialized";
  } catch (const EOleException& E) {
    // The control reports the failure as an EOleException but keeps the DevTools wording, whose
    // beginning ChromiumStarted looks for when it decides to skip.
    EXPECT_EQ(E.Message(), "Cannot start the browser (/nonexistent/chromium): No such file or directory");
  }
  // The path is a global setting, so it is put back for the tests that start a real browser.
  QvSetChromiumPath(Saved);
  EXPECT_FALSE(B.GetDocument());
}

// ---------------------------------------------------------------------------
// Against Chromium: one control for the suite
// ---------------------------------------------------------------------------
class TQvWebBrowserLive : public ::testing::Test {
protected:
  // The handlers are attached before Initialize, because the first page's events can arrive during
  // it. When the browser cannot start, the form and control still exist and TearDownTestSuite
  // frees them.
  static void SetUpTestSuite() {
    Form = new fmx::TForm(nullptr);
    Form->SetBounds(0, 0, 360, 260);
    Form->Show();
    Browser = new TQvWebBrowser(nullptr);
    Browser->SetParent(Form);
    Browser->SetBounds(20, 10, 300, 200);
    Record(*Browser, *Events);
    if (!qvtest::ChromiumStarted([] { Browser->Initialize(); }, Why)) return;
    PumpUntil([] { return !Events->Navigated.empty(); });
    // Kept as a copy, since SetUp empties Events before the first test can look at it.
    InitialEvents = *Events;
    InitialSource = Browser->GetSource();
  }
  static void TearDownTestSuite() {
    // The control has no owner, so it is deleted here explicitly, and before the form that is its
    // parent.
    delete Browser;
    delete Form;
    Browser = nullptr;
    Form = nullptr;
  }
  void SetUp() override {
    // The macro returns from SetUp when it skips. The line after it assigns to the existing record
    // instead of creating a new one, because the browser's handlers hold a reference to that
    // object.
    QV_SKIP_WITHOUT_CHROMIUM(Why);
    *Events = TRecorded();
  }
  // Events of an earlier page may still arrive: wait for this page's own.
  static bool LoadedURL(const std::string& URL) {
    return std::find(Events->Completed.begin(), Events->Completed.end(), URL) != Events->Completed.end();
  }
  // Fetches document and body anew on each call, so the result belongs to the page now loaded. An
  // attribute that is not set reads as "", which several tests rely on.
  static std::string Attr(const std::string& Name) {
    IRef<IHTMLDocument2> Doc = QueryIntf<IHTMLDocument2>(Browser->GetDocument().get());
    IRef<IHTMLElement> Body;
    QvOleCheck(Doc->get_body(Body));
    Variant V;
    QvOleCheck(Body->getAttribute(Name, 0, V));
    return VarToStr(V);
  }

  static inline fmx::TForm* Form = nullptr;
  static inline TQvWebBrowser* Browser = nullptr;
  // Created once and not deleted in TearDownTestSuite, so the handlers' reference stays valid
  // while the browser is being freed.
  static inline TRecorded* Events = new TRecorded();
  static inline TRecorded InitialEvents;
  static inline std::string InitialSource;
  // Empty means the browser started; any text makes SetUp skip the test with it.
  static inline std::string Why;
};

TEST_F(TQvWebBrowserLive, InitializeNavigatesToTheBlankPage) {
  // Must stop the test when no event came, since front() on an empty vector is undefined.
  ASSERT_FALSE(InitialEvents.Navigated.empty());
  EXPECT_EQ(InitialEvents.Navigated.front(), "about:blank");
  EXPECT_EQ(InitialSource, "<html><head></head><body></body></html>");
  EXPECT_NE(Browser->GetOleObjectHWND(), 0u);
}

TEST_F(TQvWebBrowserLive, ClearAndSourceRoundTrip) {
  // With Flat on, the body would carry a border style that shows up in the compared sources. It is
  // switched on again at the end for the other tests.
  Browser->SetFlat(false);
  Browser->Clear();
  EXPECT_EQ(Browser->GetSource().str(), "<html><head></head><body></body></html>");
  struct TCase {
    const char* Source;
    const char* Expected;
  };
  // The source comes back as the browser's parsed document: a fragment gets html, head and body
  // around it, a complete page stays as it is, and loose text has its ampersand escaped and its
  // open <i> closed.
  const TCase Cases[] = {
      {"<p>Hello</p>", "<html><head></head><body><p>Hello</p></body></html>"},
      {"<html><head><title>T</title></head><body><b>\xC3\xA4\xE2\x82\xAC</b></body></html>",
       "<html><head><title>T</title></head><body><b>\xC3\xA4\xE2\x82\xAC</b></body></html>"},
      {"text & <i>more", "<html><head></head><body>text &amp; <i>more</i></body></html>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    Browser->SetSource(WideString(std::string(C.Source)));
    EXPECT_EQ(Browser->GetSource().str(), C.Expected);
  }
  Browser->SetFlat(true);
}

TEST_F(TQvWebBrowserLive, FlatRemovesTheBorder) {
  // A newly set source must pick up the current Flat value without another SetFlat; after that,
  // each switch changes the page already loaded.
  Browser->SetSource(WideString(std::string("<p>x</p>")));
  EXPECT_EQ(Attr("style"), "border-style: none;");
  Browser->SetFlat(false);
  // Switching Flat off takes the border style away again, leaving no style to read.
  EXPECT_EQ(Attr("style"), "");
  Browser->SetFlat(true);
  EXPECT_EQ(Attr("style"), "border-style: none;");
  EXPECT_TRUE(Browser->GetFlat());
}

TEST_F(TQvWebBrowserLive, NavigateFiresBothEventsWithTheURL) {
  TTinyServer Server("<html><body><p id=\"served\">from the server</p></body></html>");
  const std::string URL = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/page.html";
  Browser->Navigate(Variant(URL));
  // Waits for the completed event of exactly this URL, as a late event of an earlier page could
  // otherwise end the wait too soon. It also guarantees that Completed.back() below has an
  // element.
  ASSERT_TRUE(PumpUntil([&] { return LoadedURL(URL); }));
  ASSERT_FALSE(Events->Navigated.empty());
  EXPECT_EQ(Events->Navigated.back(), URL);
  EXPECT_EQ(Events->Completed.back(), URL);
  EXPECT_NE(Browser->GetSource().find("from the server"), std::string::npos);
}

// A navigation the browser cannot start fails at once with its text; one refused by the
// server ends on the browser's error page, with the error kept for the host.
TEST_F(TQvWebBrowserLive, FailedNavigationsRaiseOrEndOnTheErrorPage) {
  // The first has an unknown scheme, the second runs script instead of loading a page; neither
  // gives a navigation the browser can start.
  for (const char* URL : {"foo://bar", "javascript:1"}) {
    SCOPED_TRACE(URL);
    const auto Start = std::chrono::steady_clock::now();
    try {
      Browser->Navigate(Variant(std::string(URL)));
      ADD_FAILURE() << "navigated";
    } catch (const EOleException& E) {
      EXPECT_EQ(E.Message(), std::string(URL) + ": net::ERR_ABORTED");
    }
    // Shows that the error comes from the browser's answer and not from a wait that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
  }
  int Port = 0;
  {
    TTinyServer Closed("");  // a port that was free a moment ago: nobody listens now
    Port = Closed.Port();
  }
  // This call does not raise: the navigation starts and only the connection is refused, so the
  // result has to be awaited through the events.
  Browser->Navigate(Variant("http://127.0.0.1:" + std::to_string(Port) + "/"));
  // Accepts any last page but about:blank, so the test does not depend on the address under which
  // the error page reports itself.
  ASSERT_TRUE(PumpUntil([&] { return !Events->Completed.empty() && Events->Completed.back() != "about:blank"; }));
  EXPECT_EQ(Browser->NavigationError(), "net::ERR_CONNECTION_REFUSED");
  TTinyServer Server("<html><body>ok</body></html>");
  const std::string Good = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
  Browser->Navigate(Variant(Good));
  ASSERT_TRUE(PumpUntil([&] { return LoadedURL(Good); }));
  // The error describes the latest navigation only, so a page that loads clears it.
  EXPECT_EQ(Browser->NavigationError(), "");
}

TEST_F(TQvWebBrowserLive, EditStateMakesTheBodyEditable) {
  // Starts from an empty page so that the typed text cannot stem from an earlier test.
  Browser->Clear();
  Browser->SetEditState(true);
  EXPECT_EQ(Attr("contenteditable"), "true");
  Browser->SetEditState(true);  // unchanged: nothing to do
  EXPECT_TRUE(Browser->GetEditState());

  // A click into the page and typed text end up in the source.
  TWinControl* Window = FindControl(Browser->GetOleObjectHWND());
  ASSERT_NE(Window, nullptr);
  // The click has to come first: it puts the focus and caret into the page, and the simulated text
  // goes to whatever has the focus.
  QvSimulateClick(Window, 20, 20);
  QvSimulateText("typed here");
  EXPECT_NE(Browser->GetSource().find("typed here"), std::string::npos) << Browser->GetSource();

  Browser->SetEditState(false);
  // Switching off writes "false" and does not remove the attribute, unlike the style in
  // FlatRemovesTheBorder.
  EXPECT_EQ(Attr("contenteditable"), "false");
}

TEST_F(TQvWebBrowserLive, InlineScriptsFollowScriptEnabled) {
  // The script leaves a mark on the body, so whether it ran can be read from the document
  // afterwards.
  const WideString Page(std::string("<body><script>document.body.setAttribute('data-ran', 'yes')</script></body>"));
  Browser->SetScriptEnabled(false);
  Browser->SetSource(Page);
  EXPECT_EQ(Attr("data-ran"), "");
  Browser->SetScriptEnabled(true);
  // The page is set a second time because its inline script runs, or is held back, while the page
  // loads; the flag must be changed before that.
  Browser->SetSource(Page);
  EXPECT_EQ(Attr("data-ran"), "yes");
}

TEST_F(TQvWebBrowserLive, WithoutScriptsLoadedPagesStillShowTheirImages) {
  // The script would hide the image; without scripts it stays and is drawn.
  TTinyServer Server(
      "<body style='margin:0'><img id='i' src='data:image/svg+xml,"
      "%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%2240%22 height=%2240%22%3E"
      "%3Crect width=%2240%22 height=%2240%22 fill=%22red%22/%3E%3C/svg%3E'>"
      "<script>document.getElementById('i').style.display = 'none'</script></body>");
  const std::string URL = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
  Browser->SetScriptEnabled(false);
  Browser->Navigate(Variant(URL));
  ASSERT_TRUE(PumpUntil([&] { return LoadedURL(URL); }));
  // Switched back only after the page is complete, so its script has already been passed over. The
  // checks below confirm that it does not run late.
  Browser->SetScriptEnabled(true);
  // The image fills the page's first 40 x 40 pixels. With the 1 pixel inset, control pixel (10,
  // 10) is page pixel (9, 9), well inside it.
  EXPECT_EQ(Browser->MakeScreenshot()->Pixel(10, 10), clRed);
  // Looks for the style as the browser would write it into the img tag; the script's own text,
  // with ".display = 'none'", does not match.
  EXPECT_EQ(Browser->GetSource().find("display: none"), std::string::npos);
}

TEST_F(TQvWebBrowserLive, ScreenshotShowsThePage) {
  // Zero margin puts the red block exactly at the page's corner, so the expected pixels follow
  // from its 100 x 60 size and the control's inset.
  Browser->SetSource(WideString(std::string(
      "<body style='margin:0;background:#0000ff'><div style='width:100px;height:60px;background:#ff0000'></div></body>")));
  std::unique_ptr<TBitmap> Shot = Browser->MakeScreenshot();
  ASSERT_EQ(Shot->Width(), 300);
  ASSERT_EQ(Shot->Height(), 200);
  EXPECT_EQ(Shot->Pixel(30, 30), clRed);      // the div, 1 pixel inside the control
  // In control coordinates the block ends at x = 101 and y = 61, so this point is clearly outside
  // it.
  EXPECT_EQ(Shot->Pixel(200, 150), clBlue);   // the body
  EXPECT_EQ(Shot->Pixel(0, 0), clWhite);      // the control's own frame pixel

  // A resize places and draws the page anew.
  Browser->SetSize(150, 100);
  Shot = Browser->MakeScreenshot();
  ASSERT_EQ(Shot->Width(), 150);
  EXPECT_EQ(Shot->Pixel(30, 30), clRed);
  // The point moves to (130, 80) because the smaller control ends at 150 x 100; it is still right
  // of and below the block.
  EXPECT_EQ(Shot->Pixel(130, 80), clBlue);
  // Restores the suite's size for later tests. Shot is a separate bitmap and keeps its 150 x 100
  // pixels for the file written below.
  Browser->SetSize(300, 200);

  const std::string File = testing::TempDir() + "qvbrowser-shot.png";
  Shot->SaveToPNG(File);
  std::ifstream F(File, std::ios::binary);
  std::string Magic(8, '\0');
  F.read(Magic.data(), 8);
  // These eight bytes are the signature each PNG file begins with; the file is opened in binary
  // mode so that they arrive unchanged.
  EXPECT_EQ(Magic, "\x89PNG\r\n\x1a\n");
  std::remove(File.c_str());
}

TEST(TQvWebBrowserProcess, FreeingTheControlEndsTheBrowser) {
  // The later counts are compared with this one and not with zero, so children left from elsewhere
  // in the process do not disturb the test.
  const int Before = ChildCount();
  std::string Why;
  // Declared outside the block on purpose, so that it is released only after the control and its
  // browser are gone.
  IRef<IDispatch> Held;  // a document held past the control
  {
    fmx::TForm Form(nullptr);
    TQvWebBrowser B(nullptr);
    B.SetParent(&Form);
    B.SetBounds(0, 0, 50, 50);
    if (!qvtest::ChromiumStarted([&] { B.Initialize(); }, Why)) GTEST_SKIP() << Why;
    Held = B.GetDocument();
    EXPECT_GT(ChildCount(), Before);
  }
  // ChildCount also sees zombies, so this holds only if the destructor has both ended the browser
  // and waited for it.
  EXPECT_EQ(ChildCount(), Before);
  IRef<IHTMLElement> Body;
  // The held document stays a valid object after its browser has ended, and its methods report
  // failure through the result code.
  EXPECT_EQ(QueryIntf<IHTMLDocument2>(Held.get())->get_body(Body), E_FAIL);
}
