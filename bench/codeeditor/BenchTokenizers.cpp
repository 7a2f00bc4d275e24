// Tokenizing 10 MB of each language, fed line by line as the editor does, beside the
// QScintilla lexers (styling a document without a window) and KSyntaxHighlighting
// (highlighting each line with its state) on the same text. MB/s per row.
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "bench/BenchCorpus.h"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerpascal.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Measures how fast three families of highlighters get through about 10 MB of the same text in
// four languages. Text builds each language's input once and keeps it as raw bytes for QScintilla,
// as separate lines for our parsers and as Qt strings for KSyntaxHighlighting. Each benchmark
// function repeats a full pass from a fresh start state and reports its rate from the size of the
// raw bytes, so the rows of one language can be compared.
constexpr std::size_t cTarget = 10'000'000;

// Ends with a line break, as the JavaScript and SQL samples do, so that each repeated copy starts
// on a new line. All three contain a comment that spans lines, which makes a tokenizer carry state
// from one line to the next.
const char* cPascal =
    "unit uSample;\n\ninterface\n\nuses SysUtils, Classes;\n\ntype\n  TShape = class(TObject)\n"
    "  private\n    FName: string;\n    FArea: Double; { cached }\n  public\n"
    "    constructor Create(const AName: string);\n    function Area: Double; virtual;\n"
    "    property Name: string read FName write FName;\n  end;\n\nimplementation\n\n"
    "(* The area is computed once\n   and kept. *)\nfunction TShape.Area: Double;\nvar\n  I: Integer;\n"
    "begin\n  Result := 0;\n  for I := 1 to 10 do\n    Result := Result + I * 1.5; // sum\n"
    "  if Result > $FF then\n    FName := 'big' + #13#10 + 'it''s';\nend;\n\n"
    "constructor TShape.Create(const AName: string);\nbegin\n  inherited Create;\n  FName := AName;\n"
    "  try\n    FArea := Area;\n  except\n    FArea := -1;\n  end;\nend;\n\nend.\n";
const char* cJS =
    "/* A small module\n   with a block comment. */\nfunction area(w, h) {\n  var r = w * h; // product\n"
    "  if (r > 100) {\n    return \"big\" + ' ' + r.toFixed(2);\n  } else {\n    return r;\n  }\n}\n\n"
    "var shapes = [1, 2.5, 3, 42];\nfor (var i = 0; i < shapes.length; i++) {\n"
    "  console.log(area(shapes[i], i + 1));\n}\n";
const char* cSql =
    "-- orders of the last month\nSELECT o.id, o.total, c.name\n  FROM orders o\n"
    "  INNER JOIN customers c ON (c.id = o.customer_id)\n WHERE o.created > @since\n"
    "   AND o.state IN (1,2,3)\n   AND c.name LIKE 'A%'\n ORDER BY o.total DESC;\n/* totals\n   per day */\n"
    "INSERT INTO totals (day, amount) VALUES (GETDATE(), 1200.50);\n"
    "UPDATE customers SET flag = 1 WHERE id = @id;\n";

// Appends whole copies until the target is reached, so the result can exceed it by less than one
// sample. The extra 4096 bytes reserved cover that for samples up to this size, and the string is
// not reallocated. The sample must not be empty, or the loop would not end.
std::string Repeat(const char* Sample) {
  std::string S;
  S.reserve(cTarget + 4096);
  while (S.size() < cTarget) S += Sample;
  return S;
}

// Repeats whole documents, so the result has many root elements and is not one well-formed
// document; it is meant for tokenizing, not for an XML parser.
std::string XmlText() {
  std::string One = qvbench::ReadFile(qvbench::DataDir() + "/xml/nes96.xml");
  // An empty read, as from a missing file, is replaced by a generated document.
  if (One.empty()) One = qvbench::GenerateXML();
  std::string S;
  S.reserve(cTarget + One.size());
  while (S.size() < cTarget) S += One;
  return S;
}

// One text in three forms. The conversion to Qt's UTF-16 strings is done here, ahead of time, so
// it is not part of the KSyntaxHighlighting figure.
struct TText {
  std::string Bytes;
  std::vector<std::string> Lines;
  QStringList QLines;
};

// Built on the first request for a language and cached. The benchmarks keep the returned reference
// through their loops, which works because a std::map does not move its elements. A name other
// than "pascal", "js" or "sql" gives the XML text.
const TText& Text(const std::string& Lang) {
  static std::map<std::string, TText> Cache;
  auto It = Cache.find(Lang);
  if (It != Cache.end()) return It->second;
  TText T;
  T.Bytes = Lang == "pascal" ? Repeat(cPascal) : Lang == "js" ? Repeat(cJS) : Lang == "sql" ? Repeat(cSql) : XmlText();
  std::size_t P = 0;
  while (P < T.Bytes.size()) {
    std::size_t E = T.Bytes.find('\n', P);
    // A last line without a line break runs to the end of the text. When the text ends with one,
    // no extra empty line is added: "a\nb\n" gives "a" and "b".
    if (E == std::string::npos) E = T.Bytes.size();
    std::string L = T.Bytes.substr(P, E - P);
    // Qv adds its own "\r\n" to each line, so a carriage return left here would be doubled.
    if (!L.empty() && L.back() == '\r') L.pop_back();
    // Must come before the next line, which moves L away.
    T.QLines.push_back(QString::fromUtf8(L.data(), static_cast<int>(L.size())));
    T.Lines.push_back(std::move(L));
    P = E + 1;
  }
  return Cache.emplace(Lang, std::move(T)).first->second;
}

// Drives one of our parsers, which pulls its input through a callback and returns one token per
// call until there are none left.
template <class TParser>
void Qv(benchmark::State& St, const std::string& Lang) {
  const TText& T = Text(Lang);
  TParser P(nullptr);
  std::size_t Next = 0;
  // With Reset set it only rewinds to the first line and leaves S alone. Otherwise it hands out
  // the next line, and returns false when the lines are used up.
  P.SetOnGetNewBuffer([&](bool Reset, std::string& S) {
    if (Reset) {
      Next = 0;
      return true;
    }
    if (Next >= T.Lines.size()) return false;
    S = T.Lines[Next++];
    S += "\r\n";
    return true;
  });
  std::string Tok;
  TColor B, F;
  TFontStyles Fs;
  bool LB;
  for (auto _ : St) {
    // After a full pass Next stands at the end and the parser may hold state from the last line.
    // These four calls put it back to the start, so that each iteration does the same work.
    P.ResetBuffer();
    P.SetRemarkEnd("");
    P.SetEndLines(true);
    P.SetLineKind(0);
    std::size_t N = 0;
    while (P.GetNextToken(Tok, B, F, Fs, LB)) ++N;
    benchmark::DoNotOptimize(N);
  }
  // Counts the original bytes, not the line ends added in the callback.
  St.SetBytesProcessed(static_cast<int64_t>(St.iterations() * T.Bytes.size()));
}

// QsciScintilla is a widget, and Qt requires a QApplication before any widget is made. It is
// created on the first call and shared by later ones. QApplication keeps referring to argc and
// argv, so these are static too.
QApplication& App() {
  static int Argc = 1;
  static char Name[] = "qv_bench_tokenizers";
  static char* Argv[] = {Name, nullptr};
  // Has to be set before the QApplication is constructed, since the platform is chosen then. The
  // final 0 keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication A(Argc, Argv);
  return A;
}

void QScintilla(benchmark::State& St, const std::string& Lang) {
  App();
  const TText& T = Text(Lang);
  QsciScintilla Ed;
  QsciLexer* L = nullptr;
  // The editor is the parent of the lexer and deletes it when it goes out of scope at the end of
  // the run.
  if (Lang == "pascal") L = new QsciLexerPascal(&Ed);
  else if (Lang == "js") L = new QsciLexerJavaScript(&Ed);
  else if (Lang == "sql") L = new QsciLexerSQL(&Ed);
  else L = new QsciLexerXML(&Ed);
  Ed.setLexer(L);
  // Takes a null-terminated string and is done once, outside the loop, so only styling is timed.
  Ed.SendScintilla(QsciScintillaBase::SCI_SETTEXT, T.Bytes.c_str());
  for (auto _ : St) {
    // Discards the styling of the previous pass, so that the next call has the whole document to
    // style again.
    Ed.SendScintilla(QsciScintillaBase::SCI_CLEARDOCUMENTSTYLE);
    // An end position of -1 means up to the end of the document.
    Ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    benchmark::DoNotOptimize(Ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED));
  }
  St.SetBytesProcessed(static_cast<int64_t>(St.iterations() * T.Bytes.size()));
}

// Does the least a highlighter can do with a result, counting the formats, so the time is that of
// the library's own work. Line is there because highlightLine is protected in the base class.
class TCountingHighlighter : public KSyntaxHighlighting::AbstractHighlighter {
public:
  // Grows over all passes and is not reset; it only gives the loop a result that depends on the
  // work done.
  std::size_t Formats = 0;
  KSyntaxHighlighting::State Line(const QString& S, const KSyntaxHighlighting::State& State) {
    return highlightLine(S, State);
  }

protected:
  void applyFormat(int, int, const KSyntaxHighlighting::Format&) override { ++Formats; }
};

void KSyntax(benchmark::State& St, const std::string& Lang, const char* Definition) {
  const TText& T = Text(Lang);
  // Static, so the definitions are indexed once and not again for each language or repeated call.
  static KSyntaxHighlighting::Repository Repo;
  TCountingHighlighter H;
  H.setDefinition(Repo.definitionForName(QString::fromLatin1(Definition)));
  // Without an installed definition the lines would pass through unhighlighted and give a
  // meaningless rate, so the benchmark is reported as failed.
  if (!H.definition().isValid()) {
    St.SkipWithError("definition not installed");
    return;
  }
  for (auto _ : St) {
    KSyntaxHighlighting::State S;
    // Each line starts in the state the previous one ended in, which carries open comments over
    // line breaks; the new S above starts each pass as at the top of a file.
    for (const QString& L : T.QLines) S = H.Line(L, S);
    benchmark::DoNotOptimize(H.Formats);
  }
  St.SetBytesProcessed(static_cast<int64_t>(St.iterations() * T.Bytes.size()));
}

// These four tie a parser type to a plain function. Nothing checks that the language name passed
// in fits the parser, so the registrations below must pair them correctly.
void QvPascal(benchmark::State& St, const std::string& L) { Qv<TQvCodePascalParser>(St, L); }
void QvJS(benchmark::State& St, const std::string& L) { Qv<TQvCodeJSParser>(St, L); }
void QvXml(benchmark::State& St, const std::string& L) { Qv<TQvCodeXMLParser>(St, L); }
void QvSql(benchmark::State& St, const std::string& L) { Qv<TQvCodeSqlParser>(St, L); }

}  // namespace

BENCHMARK_CAPTURE(QvPascal, pascal, std::string("pascal"))->Name("tokenize/pascal/qv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QScintilla, pascal, std::string("pascal"))->Name("tokenize/pascal/qscintilla")->Unit(benchmark::kMillisecond);
// The first string selects the text in Text, the second is the name under which the repository
// knows the definition.
BENCHMARK_CAPTURE(KSyntax, pascal, std::string("pascal"), "Pascal")->Name("tokenize/pascal/ksyntaxhighlighting")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QvJS, js, std::string("js"))->Name("tokenize/js/qv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QScintilla, js, std::string("js"))->Name("tokenize/js/qscintilla")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KSyntax, js, std::string("js"), "JavaScript")->Name("tokenize/js/ksyntaxhighlighting")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QvXml, xml, std::string("xml"))->Name("tokenize/xml/qv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QScintilla, xml, std::string("xml"))->Name("tokenize/xml/qscintilla")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KSyntax, xml, std::string("xml"), "XML")->Name("tokenize/xml/ksyntaxhighlighting")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QvSql, sql, std::string("sql"))->Name("tokenize/sql/qv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QScintilla, sql, std::string("sql"))->Name("tokenize/sql/qscintilla")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KSyntax, sql, std::string("sql"), "SQL")->Name("tokenize/sql/ksyntaxhighlighting")->Unit(benchmark::kMillisecond);

// The registrations above only record the functions; a language's text is first built when one of
// its benchmarks runs, so filtered-out languages cost nothing.
BENCHMARK_MAIN();
