// Pipe suites point the pipe layer at a fresh 0700 folder of their own and check that
// no socket file outlives the test; their events arrive through the thread's messages.
#pragma once

#include "Platform/pipes/NamedPipes.h"
#include "Platform/rtl/MessageQueue.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace qvtest {

class TPipeFolder {
public:
  TPipeFolder() {
    char Tmpl[] = "/tmp/qv-pipetest-XXXXXX";
    const char* D = ::mkdtemp(Tmpl);
    EXPECT_NE(D, nullptr);
    FDir = D ? D : "";
    FOld = qv::pipeapi::PipeGetSettings();
    qv::pipeapi::TPipeSettings S = FOld;
    S.Folder = FDir;
    S.OpenWaitMs = 300;
    qv::pipeapi::PipeSetSettings(S);
  }
  ~TPipeFolder() {
    qv::pipeapi::PipeSetSettings(FOld);
    if (DIR* D = ::opendir(FDir.c_str())) {
      while (dirent* E = ::readdir(D)) {
        const std::string N = E->d_name;
        if (N == "." || N == "..") continue;
        ADD_FAILURE() << "left behind: " << N;
        ::unlink((FDir + "/" + N).c_str());
      }
      ::closedir(D);
    }
    ::rmdir(FDir.c_str());
  }
  TPipeFolder(const TPipeFolder&) = delete;
  TPipeFolder& operator=(const TPipeFolder&) = delete;
  [[nodiscard]] const std::string& Dir() const { return FDir; }

private:
  std::string FDir;
  qv::pipeapi::TPipeSettings FOld;
};

/// Handles this thread's messages until Cond holds or Ms pass. Waits are generous: they
/// only run out when a test fails, and a sanitizer build on a loaded machine can take
/// seconds for a reconnect cycle.
inline bool PumpUntil(const std::function<bool()>& Cond, int Ms = 15000) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Cond()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    qv::ProcessWindowMessages(5);
  }
  return true;
}

}  // namespace qvtest
