// Start-up of qvvcl: the units in their declared order. Only Forms has work to do at
// the end: the application, the screen and the back end (an X11 display) go away.
#include "Platform/rtl/Startup.h"

namespace qv::detail {
void ShutdownGlobals() noexcept;
}

namespace {
void FormsFinal() { qv::detail::ShutdownGlobals(); }

const qv::TQvUnit cUnits[] = {
    {"Vcl.Graphics", nullptr, nullptr},
    {"Vcl.Controls", nullptr, nullptr},
    {"Vcl.Menus", nullptr, nullptr},
    {"Vcl.Forms", nullptr, &FormsFinal},
    {"Vcl.StdCtrls", nullptr, nullptr},
    {"Vcl.Clipbrd", nullptr, nullptr},
    {"System.Win.Registry", nullptr, nullptr},
    {"Vcl.DBCtrls", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvvcl, cUnits)
