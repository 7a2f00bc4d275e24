// Server-side includes: <!--#include file="..." start="..." end="..." --> directives of
// .shtml and .htm files, and the cached write-back of the expanded text.
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include "Components/common/uQvUtils.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {

namespace {
namespace fs = std::filesystem;

std::string ReadAll(TStream* S) {
  std::string R;
  const Int64 Size = S->GetSize();
  // An empty stream, or one that reports a negative size, gives an empty text. Otherwise it is
  // read from the start, wherever its position was.
  if (Size <= 0) return R;
  R.resize(static_cast<std::size_t>(Size));
  S->SetPosition(0);
  S->ReadBuffer(R.data(), Size);
  return R;
}

std::string AsComment(const std::string& AMarker) {
  // A bare marker is wrapped as an HTML comment with one space on each side, and the included file
  // must hold it in exactly that form.
  return AMarker.starts_with("<!--") ? AMarker : "<!-- " + AMarker + " -->";
}

/// Whether APath lies inside ARoot (links resolved, so none leads out).
bool Inside(const fs::path& ARoot, const fs::path& APath) {
  std::error_code E;
  const fs::path Rel = fs::weakly_canonical(APath, E).lexically_relative(fs::weakly_canonical(ARoot, E));
  return !E && !Rel.empty() && *Rel.begin() != "..";
}
}  // namespace

// Appends the text for one directive to AOutput. The included text is written as it is: ParseSSI
// scans only the page's own text, so directives inside an included file are not expanded in this
// pass.
void TQvCustomHTTPServer::ProcessSSI(const std::string& AFileName, const std::string& ADirective, TStrings* AAttributes,
                                     void* AParser, TStream* AOutput) {
  (void)AParser;
  if (ADirective != "include") return;
  const fs::path Dir = fs::path(AFileName).parent_path();
  const std::string File = AAttributes->GetValue("file");
  std::string Start = AAttributes->GetValue("start");
  std::string End = AAttributes->GetValue("end");
  // Without a web root, includes are confined to the folder of the page and those below it.
  const fs::path Root = FWebRoot.empty() ? Dir : fs::path(FWebRoot);
  const fs::path Target = (Dir / File).lexically_normal();
  std::string Text;
  // The include stays inside the web root: absolute names and ".." escapes are refused.
  if (File.empty() || fs::path(File).is_absolute() || !Inside(Root, Target)) {
    Text = Format("File %s not allowed!", File);
    // The markers are cleared so that they are not searched for in the message, which would then
    // be dropped.
    Start.clear();
    End.clear();
  } else {
    std::unique_ptr<TStream> S;
    if (fs::is_regular_file(Target)) {
      // An exception from opening an existing file is not caught here; it reaches ParseSSI, which
      // answers with a 500 page.
      S.reset(CreateFileStream(Dir.string() + "/", File));
    } else {
      // a subclass may find it elsewhere (the application server in its archives)
      try {
        S.reset(CreateFileStream(Dir.string() + "/", File));
      } catch (const EFileNotFoundException&) {
      } catch (const EFOpenError&) {  // the base class's answer for a missing file
      }
    }
    if (S) {
      Text = ReadAll(S.get());
    } else {
      Text = Format("File %s not found!", File);
      Start.clear();
      End.clear();
    }
  }
  if (!Start.empty() || !End.empty()) {
    std::size_t From = 0, To = Text.size();
    std::size_t SearchFrom = 0;
    if (!Start.empty()) {
      const std::string M = AsComment(Start);
      From = Text.find(M);
      if (From == std::string::npos) return;  // nothing is included
      // The end marker is searched only behind the start marker. Both markers stay in the result:
      // a start at 100 and a 12-character end marker at 300 include the characters from 100 up to
      // 312. Without a matching end marker the text runs to the end of the file.
      SearchFrom = From + M.size();
    }
    if (!End.empty()) {
      const std::string M = AsComment(End);
      const std::size_t E = Text.find(M, SearchFrom);
      if (E != std::string::npos) To = E + M.size();
    }
    Text = Text.substr(From, To - From);
  }
  if (!Text.empty()) AOutput->WriteBuffer(Text.data(), static_cast<Int64>(Text.size()));
}

void TQvCustomHTTPServer::ParseSSI(TQvHTTPServerResponse* AResponse) {
  const std::string FileName = AResponse->ResponseFileName();
  try {
    {
      std::string CT = AResponse->ContentType();
      // Removes an "s" right after the slash, so "text/shtml" becomes "text/html".
      for (std::size_t I = 0; I + 1 < CT.size(); ++I)
        if (CT[I] == '/' && (CT[I + 1] == 's' || CT[I + 1] == 'S')) {
          CT.erase(I + 1, 1);
          break;
        }
      AResponse->SetContentType(CT);
    }
    auto* Out = new TQvMemoryStream();
    AResponse->SetResponseType(rtText);  // frees a stream the response owned
    AResponse->SetResponseType(rtStream);
    AResponse->SetResponseStream(Out);
    // From here the response owns Out, so the error path below frees it through SetResponseType.
    AResponse->SetReleaseContent(true);
    std::string Text;
    {
      std::unique_ptr<TStream> In(CreateFileStream("", FileName));
      Text = ReadAll(In.get());
    }
    TStringList Attributes;
    bool Processed = false;
    // Copy marks the first character not yet written, P the place where the search goes on. For a
    // directive from 10 to 40, the text from 0 to 10 is written, then the directive's output, and
    // both move to 40.
    std::size_t Copy = 0, P = 0;
    auto Emit = [&](std::size_t AFrom, std::size_t ATo) {
      if (ATo > AFrom) Out->WriteBuffer(Text.data() + AFrom, static_cast<Int64>(ATo - AFrom));
    };
    for (;;) {
      P = Text.find("<!--#", P);
      if (P == std::string::npos) break;
      // name, then name="value" attributes (a value may hold "-->"), then "-->"
      std::size_t Q = P + 5;
      // The name ends at whitespace or at the closing mark, whichever comes first; npos is the
      // largest value, so min picks the one that was found.
      const std::size_t NameEnd = std::min(Text.find_first_of(" \t\r\n", Q), Text.find("-->", Q));
      if (NameEnd == std::string::npos) break;  // unterminated: written once, below
      const std::string Directive = Text.substr(Q, NameEnd - Q);
      Q = NameEnd;
      Attributes.Clear();
      bool Closed = false;
      for (;;) {
        while (Q < Text.size() && std::isspace(static_cast<unsigned char>(Text[Q]))) ++Q;
        if (Text.compare(Q, 3, "-->") == 0) {
          Closed = true;
          Q += 3;
          break;
        }
        const std::size_t Eq = Text.find('=', Q);
        const std::size_t Open = Eq == std::string::npos ? Eq : Text.find('"', Eq);
        const std::size_t Shut = Open == std::string::npos ? Open : Text.find('"', Open + 1);
        // Without a complete quoted value the directive counts as unclosed. Scanning stops, and
        // the page from Copy onwards is written unchanged.
        if (Shut == std::string::npos) break;
        // Stored as name=value, the form in which ProcessSSI looks attributes up by name.
        Attributes.Add(QvTrim(Text.substr(Q, Eq - Q)) + "=" + Text.substr(Open + 1, Shut - Open - 1));
        Q = Shut + 1;
      }
      if (!Closed) break;
      Emit(Copy, P);
      P = Copy = Q;
      ProcessSSI(FileName, Directive, &Attributes, nullptr, Out);
      Processed = true;
    }
    Emit(Copy, Text.size());
    Out->SetPosition(0);
    // The cached copy is written back: a temporary file renamed into place under the
    // write lock, so a reader never sees half a file.
    bool Cached = false;
    // The header's presence alone counts, with the name in exactly this letter case; its value is
    // not read.
    for (const auto& H : AResponse->UnknownHeaders())
      if (H.Name == "Vemta-Cached") {
        Cached = true;
        break;
      }
    if (Processed && Cached && fs::is_regular_file(FileName)) {
      try {
        FFileSystemLock.BeginWrite();
        try {
          // The temporary file lies beside the page, so the rename stays within one file system.
          // Threads share the process id, so it is the write lock that keeps two of them from
          // using the same name.
          const std::string Tmp = FileName + ".tmp" + std::to_string(::getpid());
          {
            std::ofstream F(Tmp, std::ios::binary | std::ios::trunc);
            F.write(static_cast<const char*>(Out->Memory()), Out->GetSize());
            if (!F) throw EQvException("write failed", 0);
          }
          fs::rename(Tmp, FileName);
        } catch (...) {
        }
        FFileSystemLock.EndWrite();
      } catch (...) {
      }
      Out->SetPosition(0);
    }
  } catch (const std::exception& E) {
    if (FLogger) FLogger->Error("SSI %s: %s", FileName, std::string(E.what()));
    // Drops the partly filled stream, so that the error page replaces the whole response.
    AResponse->SetResponseType(rtText);
    AResponse->SetStatusCode(500);
    AResponse->SetStatusDescription(HttpStatusMsg(500));
    AResponse->SetContentType("text/html");
    AResponse->SetResponseText(PlainErrorPage(HttpStatusMsg(500)));
  }
}

}  // namespace qv
