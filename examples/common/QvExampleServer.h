// What the example servers' mains share: the option walk, the stop signals and the
// exit on an error.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

namespace qvexample {

/// Walks the options of argv; a value missing after an option calls AUsage, which ends
/// the program.
class TOptionWalk {
public:
  TOptionWalk(int argc, char** argv, void (*AUsage)()) : FArgc(argc), FArgv(argv), FUsage(AUsage) {}
  /// Steps to the next option; false after the last.
  bool Next() {
    if (++FIndex >= FArgc) return false;
    FOption = FArgv[FIndex];
    return true;
  }
  [[nodiscard]] const std::string& Option() const noexcept { return FOption; }
  /// The value that follows the option.
  std::string Value() {
    if (FIndex + 1 >= FArgc) FUsage();
    return FArgv[++FIndex];
  }

private:
  int FArgc;
  char** FArgv;
  void (*FUsage)();
  int FIndex = 0;
  std::string FOption;
};

/// SIGINT and SIGTERM, blocked in the calling thread and in the threads it makes from
/// then on, so that only WaitForStop takes them. Call it before the first thread starts.
class TStopSignals {
public:
  TStopSignals() {
    // A shell starts background jobs with SIGINT ignored; sigwait needs it delivered.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigemptyset(&FSignals);
    sigaddset(&FSignals, SIGINT);
    sigaddset(&FSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
  }
  /// Prints AUrl as the first line of standard output, then waits for a stop signal.
  void AnnounceAndWait(const std::string& AUrl) const {
    std::printf("%s\n", AUrl.c_str());
    std::fflush(stdout);
    int Sig = 0;
    sigwait(&FSignals, &Sig);
  }

private:
  sigset_t FSignals;
};

/// Runs ABody and answers its exit code; an exception is printed as "AName: message"
/// on standard error and answers 1.
template <class F>
int RunOrReport(const char* AName, F ABody) {
  try {
    return ABody();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", AName, E.what());
    return 1;
  }
}

}  // namespace qvexample
