// Start-up of qvcodeeditorvcl: the units in their declared order. The tokenizer units
// register their classes for form streaming, once per process.
#include "Components/codeeditor/fQvCodeEditSearchReplaceDlg.h"
#include "Components/codeeditor/uQvCodeEdit.h"
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "Components/codeeditor/uQvDbCodeEdit.h"
#include "Platform/rtl/Startup.h"

namespace {
using namespace qv;
// Puts one class into the streaming registry, which finds classes by name when a form is loaded.
// The functions take and return nothing so that their addresses fit the table below, which is
// their only use here.
void PascalInit() { RegisterClass<TqvCodePasParser>(); }
void VBInit() { RegisterClass<TQvCodeVBParser>(); }
void JSInit() { RegisterClass<TQvCodeJSParser>(); }
void XmlInit() { RegisterClass<TQvCodeXMLParser>(); }
void SqlInit() { RegisterClass<TQvCodeSqlParser>(); }
void CodeEditInit() { RegisterClass<TQvCodeEdit>(); }
void SearchDlgInit() { RegisterClass<TFrmCodeEditSearchReplaceDlg>(); }
void DbCodeEditInit() { RegisterClass<TQvDbCodeEdit>(); }

// Each row names a unit and the function to run for it; nullptr stands where a unit has nothing to
// run. The rows keep the declared order: the tokenizers come before the editor, and TQvCodeEdit
// comes before TQvDbCodeEdit. A new class needs both a function above and a row here.
const TQvUnit cUnits[] = {
    {"uQvCodeParser", nullptr, nullptr},
    {"uQvCodePascalParser", &PascalInit, nullptr},
    {"uQvCodeVBParser", &VBInit, nullptr},
    {"uQvCodeJSParser", &JSInit, nullptr},
    {"uQvCodeXmlParser", &XmlInit, nullptr},
    {"uQvCodeSqlParser", &SqlInit, nullptr},
    {"uQvPaintHelpers", nullptr, nullptr},
    {"uQvCodeEdit", &CodeEditInit, nullptr},
    {"fQvCodeEditSearchReplaceDlg", &SearchDlgInit, nullptr},
    {"uQvDbCodeEdit", &DbCodeEditInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvcodeeditorvcl, cUnits)
