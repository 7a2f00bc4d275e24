// A server on a free loopback port, driven by curl and raw Python sockets.
#pragma once

#include "Components/network/server/uQvHTTPServer.h"
#include "tests/support/QvHttpTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qvtest {

/// A server answering on http://127.0.0.1:<port>/.
class HttpServerTest : public LoopbackServerTest {
protected:
  void SetUp() override {
    UseConfigDirectory("httpsrv");
    Server = std::make_unique<qv::TQvHTTPServer>(nullptr);
    Server->SetName("TestServer");
    Server->Bindings()->Clear();
    Server->Bindings()->Add(Url("/"));
  }
  void TearDown() override {
    Server.reset();
    LoopbackServerTest::TearDown();
  }

  std::unique_ptr<qv::TQvHTTPServer> Server;
};

}  // namespace qvtest
