// XSLT over a node, on libxslt. Source and style sheet reach the processor as XML text
// and the result comes back as text, so the processor sees nothing of the model.
//
// Outside input runs here (style sheets come from files or peers): no DTD is loaded, no
// entity substituted, nothing fetched over the network, and the style sheet may not
// write files or create directories. Imports and document() calls go through the same
// loader options and security preferences.
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/rtl/SysUtils.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qv {

namespace {
// Neither XML_PARSE_NOENT (entity substitution) nor XML_PARSE_DTDLOAD/DTDATTR.
constexpr int cSafeParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

xsltDocLoaderFunc GDefaultLoader = nullptr;
xsltSecurityPrefsPtr GSecurity = nullptr;
std::atomic<bool> GFileAccess{false};
thread_local bool GReadDenied = false;  // a read of this thread's transformation was refused

// Style sheets are outside input: local files (document(), xsl:include, xsl:import) are
// read only when the host allows it.
int CheckReadFile(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char*) {
  if (GFileAccess.load(std::memory_order_relaxed)) return 1;
  GReadDenied = true;
  return 0;
}

xmlDocPtr SafeLoader(const xmlChar* AURI, xmlDictPtr ADict, int, void* ACtxt, xsltLoadType AType) {
  // Every load the processor asks for is a file (network reads are forbidden anyway).
  if (!GFileAccess.load(std::memory_order_relaxed)) {
    GReadDenied = true;
    return nullptr;
  }
  return GDefaultLoader(AURI, ADict, cSafeParseOptions, ACtxt, AType);
}

// Installed once per process: the loader of imports and document(), and the default
// preferences that apply while a style sheet is compiled (before any context exists).
void InstallSafety() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    xsltInit();
    GDefaultLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(SafeLoader);
    GSecurity = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(GSecurity, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(GSecurity, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(GSecurity, XSLT_SECPREF_READ_FILE, CheckReadFile);
    xsltSetSecurityPrefs(GSecurity, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(GSecurity, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(GSecurity);
  });
}

// Collects the processor's messages for the exception text instead of printing them.
void Collect(void* ACtx, const char* AMsg, ...) {
  char Buf[1024];
  va_list Args;
  va_start(Args, AMsg);
  std::vsnprintf(Buf, sizeof Buf, AMsg, Args);
  va_end(Args);
  static_cast<std::string*>(ACtx)->append(Buf);
}

// Frees the libxml2/libxslt objects of one transformation on every road.
struct TRun {
  std::string Messages;
  xmlDocPtr Source = nullptr;
  xmlDocPtr StyleDoc = nullptr;  // until the compiled sheet takes it over
  xsltStylesheetPtr Style = nullptr;
  xsltTransformContextPtr Ctxt = nullptr;
  xmlDocPtr Result = nullptr;
  xmlChar* Out = nullptr;

  TRun() {
    GReadDenied = false;
    xmlSetGenericErrorFunc(&Messages, Collect);
    xsltSetGenericErrorFunc(&Messages, Collect);
  }
  ~TRun() {
    if (Out) xmlFree(Out);
    if (Result) xmlFreeDoc(Result);
    if (Ctxt) xsltFreeTransformContext(Ctxt);
    if (Style) xsltFreeStylesheet(Style);
    if (StyleDoc) xmlFreeDoc(StyleDoc);
    if (Source) xmlFreeDoc(Source);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xsltSetGenericErrorFunc(nullptr, nullptr);
  }
  [[noreturn]] void Fail(const char* AWhat) {
    std::string M = Messages;
    while (!M.empty() && (M.back() == '\n' || M.back() == ' ')) M.pop_back();
    throw EQvDomException(M.empty() ? std::string(AWhat) : std::string(AWhat) + ": " + M);
  }
};
}  // namespace

void QvSetXSLTFileAccess(bool AAllow) noexcept { GFileAccess.store(AAllow); }

bool QvGetXSLTFileAccess() noexcept { return GFileAccess.load(); }

std::string QvDOMTransform(const TQvDOMNode* ANode, std::string_view AStylesheet) {
  InstallSafety();
  // The processor knows XML's own entities only: the names the model accepts beyond
  // them ("&nbsp;") reach it as characters, a bare "&" as "&amp;".
  TQvDOMXMLWriter W(false);
  W.SetExpandNamedReferences(true);
  W.Write(ANode, -1);
  const std::string Src = std::move(W.Text());
  TRun R;
  R.Source = xmlReadMemory(Src.data(), static_cast<int>(Src.size()), nullptr, "UTF-8", cSafeParseOptions);
  if (!R.Source) R.Fail("The source cannot be parsed");
  R.StyleDoc = xmlReadMemory(AStylesheet.data(), static_cast<int>(AStylesheet.size()), nullptr, nullptr,
                             cSafeParseOptions);
  if (!R.StyleDoc) R.Fail("The style sheet cannot be parsed");
  R.Style = xsltParseStylesheetDoc(R.StyleDoc);
  if (GReadDenied) {
    if (R.Style) R.StyleDoc = nullptr;  // owned by the sheet
    R.Fail("The style sheet may not read local files");
  }
  if (!R.Style) R.Fail("The style sheet is not valid");
  R.StyleDoc = nullptr;  // owned by the sheet now
  R.Ctxt = xsltNewTransformContext(R.Style, R.Source);
  if (!R.Ctxt) R.Fail("The transformation cannot start");
  R.Ctxt->parserOptions = cSafeParseOptions;
  if (xsltSetCtxtSecurityPrefs(GSecurity, R.Ctxt) != 0) R.Fail("The transformation cannot start");
  R.Result = xsltApplyStylesheetUser(R.Style, R.Source, nullptr, nullptr, nullptr, R.Ctxt);
  if (GReadDenied) R.Fail("The style sheet may not read local files");
  if (!R.Result || R.Ctxt->state != XSLT_STATE_OK) R.Fail("The transformation failed");
  int Len = 0;
  if (xsltSaveResultToString(&R.Out, &Len, R.Result, R.Style) != 0) R.Fail("The result cannot be written");
  std::string Bytes(reinterpret_cast<const char*>(R.Out ? R.Out : BAD_CAST ""), static_cast<std::size_t>(Len));
  // The output method writes the encoding the sheet asks for; the caller gets text.
  const xmlChar* Enc = R.Style->encoding;
  if (Enc && !Bytes.empty()) {
    const Cardinal CP = QvCodePage(reinterpret_cast<const char*>(Enc));
    if (CP != 65001) return TQvEncoding::ConvertA(Bytes, CP);
  }
  return Bytes;
}

}  // namespace qv
