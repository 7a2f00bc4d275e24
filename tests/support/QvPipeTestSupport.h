// Pipe suites point the pipe layer at a fresh 0700 folder of their own and check that
// no socket file outlives the test.
#pragma once

#include "Platform/pipes/NamedPipes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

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

}  // namespace qvtest
