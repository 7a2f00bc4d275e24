// qvbrowser URL --png OUT.png
// Loads URL into a web browser control on a headless form and writes what the control
// shows as a PNG image.
#include "Components/webbrowser/FMX.uQvWebBrowser.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--png") {
    std::fprintf(stderr, "usage: qvbrowser URL --png OUT.png\n");
    return 2;
  }
  const std::string URL = argv[1], Out = argv[3];
  try {
    fmx::TForm Form(nullptr);
    Form.SetBounds(0, 0, 800, 600);
    Form.Show();
    TQvWebBrowser Browser(nullptr);
    Browser.SetParent(&Form);
    Browser.SetBounds(0, 0, 800, 600);
    Browser.Initialize();
    bool Loaded = false;
    Browser.OnDocumentComplete = [&](fmx::TFmxObject*, const WideString& Done) {
      if (Done != "about:blank") Loaded = true;
    };
    Browser.Navigate(Variant(URL));
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Loaded && std::chrono::steady_clock::now() < Deadline) {
      fmx::Application()->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Loaded) {
      std::fprintf(stderr, "qvbrowser: %s did not finish loading\n", URL.c_str());
      return 1;
    }
    // The browser's error page loaded in place of the page: say why, so a script can tell.
    if (const std::string Error = Browser.NavigationError(); !Error.empty()) {
      std::fprintf(stderr, "qvbrowser: %s: %s\n", URL.c_str(), Error.c_str());
      return 1;
    }
    Browser.MakeScreenshot()->SaveToPNG(Out);
    std::printf("%s: 800x600 written to %s\n", URL.c_str(), Out.c_str());
    return 0;
  } catch (const Exception& E) {
    std::fprintf(stderr, "qvbrowser: %s\n", E.Message().c_str());
    return 1;
  }
}
