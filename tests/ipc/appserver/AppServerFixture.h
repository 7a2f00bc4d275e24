// An application server with the demo modules on a free loopback port, its HTTP
// configuration store in a temporary folder, and curl against it.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"
#include "examples/qvappserver/QvDemoModules.h"
#include "Components/common/uQvLogger.h"
#include "tests/support/QvHttpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace qvtest {

/// One answer as curl saw it.
struct TReply {
  int Status = 0;
  std::string Reason;
  std::string Headers;  // the header lines, each ending in CR LF
  std::string Body;
  /// The value of the first header of that name (case ignored), empty when absent.
  [[nodiscard]] std::string Header(const std::string& AName) const {
    std::size_t P = 0;
    while (P < Headers.size()) {
      const std::size_t E = Headers.find("\r\n", P);
      const std::string Line = Headers.substr(P, E - P);
      const std::size_t C = Line.find(':');
      if (C != std::string::npos && qv::AsciiSameText(Line.substr(0, C), AName)) {
        std::size_t V = C + 1;
        while (V < Line.size() && Line[V] == ' ') ++V;
        return Line.substr(V);
      }
      if (E == std::string::npos) break;
      P = E + 2;
    }
    return {};
  }
  [[nodiscard]] bool HasHeader(const std::string& AName) const {
    return Headers.find("\r\n" + AName + ":") != std::string::npos;
  }
};

/// The last answer curl printed (a 100 Continue or a Digest challenge comes before it).
inline TReply ParseReply(const std::string& AOut) {
  TReply R;
  std::size_t Head = 0;
  for (;;) {
    const std::size_t End = AOut.find("\r\n\r\n", Head);
    if (End == std::string::npos) return R;
    const std::string StatusLine = AOut.substr(Head, AOut.find("\r\n", Head) - Head);
    R = TReply();
    if (StatusLine.size() >= 12) R.Status = std::atoi(StatusLine.c_str() + 9);
    if (StatusLine.size() > 13) R.Reason = StatusLine.substr(13);
    R.Headers = AOut.substr(Head, End - Head + 2);
    // curl shows no body of an answer it followed up
    std::size_t Next = End + 4;
    if (AOut.compare(Next, 5, "HTTP/") != 0 && R.Status != 100) {
      const std::string Length = R.Header("Content-Length");
      Next += Length.empty() ? AOut.size() : static_cast<std::size_t>(std::atol(Length.c_str()));
    }
    if (Next < AOut.size() && AOut.compare(Next, 5, "HTTP/") == 0) {
      Head = Next;
      continue;
    }
    R.Body = AOut.substr(End + 4);
    return R;
  }
}

/// A log appender that keeps every message (and its value) as a line.
class TKeepAppender : public qv::TQvBaseAppender {
public:
  using TQvBaseAppender::TQvBaseAppender;
  void Write(const std::string&, const std::string&, qv::TQvLogLevel, const std::string& AMessage,
             const qv::TValue* AValue, qv::TQvLogIndent) override {
    std::lock_guard G(Lock);
    Text += AMessage + (AValue ? " " + qv::QvDataRecToString(*AValue) : std::string()) + "\n";
  }
  std::mutex Lock;
  std::string Text;
};

/// A server answering on http://127.0.0.1:<port>/ with the modules Calc and Shop.
class AppServerTest : public LoopbackServerTest {
protected:
  void SetUp() override {
    UseConfigDirectory("appsrv");
    Calc = std::make_unique<qv::TQvDemoCalc>(nullptr);
    Shop = std::make_unique<qv::TQvDemoShop>(nullptr);
    ConfigureModules();
    Server = StartServer(Port);
  }
  void TearDown() override {
    Server.reset();
    Shop.reset();
    Calc.reset();
    LoopbackServerTest::TearDown();
  }
  /// A new active server on a free port, with APath as its service root.
  std::unique_ptr<qv::TQvAppServer> StartServer(int& APort, const std::string& APath = "/") {
    APort = FreeLoopbackPort();
    auto S = std::make_unique<qv::TQvAppServer>(nullptr);
    S->Bindings()->Clear();
    S->Bindings()->Add(Url(APath, APort));
    Configure(*S);
    S->SetActive(true);
    return S;
  }
  // Settings and handlers are made before the server runs: its threads read them.
  virtual void Configure(qv::TQvAppServer&) {}
  virtual void ConfigureModules() {}
  /// curl -i with the arguments against a path of the server (or of APort), parsed.
  TReply Curl(const std::string& AArgs, const std::string& APath, int APort = 0) {
    return ParseReply(LoopbackServerTest::Curl("-i --max-time 10 " + AArgs, APath, APort));
  }

  std::unique_ptr<qv::TQvDemoCalc> Calc;
  std::unique_ptr<qv::TQvDemoShop> Shop;
  std::unique_ptr<qv::TQvAppServer> Server;
};

}  // namespace qvtest
