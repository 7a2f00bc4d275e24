// Start-up of qvewsvcl: the units in their declared order. The dialog units fill the
// client's hooks and the profile form its placeholder texts, once per process.
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/uQvEWSVclStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace {

const qv::TQvUnit cUnits[] = {
    {"VCL.uQvEWSSession", nullptr, nullptr},
    {"VCL.fQvEWSProfile", &qv::detail::QvEWSProfileInit, nullptr},
    {"VCL.fQvEWSProfileManager", nullptr, nullptr},
    {"VCL.fQvEWSProfileName", nullptr, nullptr},
    {"VCL.fQvEWSAddressbookDialog", nullptr, nullptr},
    {"VCL.fQvEWSFolderDialog", nullptr, nullptr},
    {"VCL.fQvEWSProperties", nullptr, nullptr},
};

}  // namespace

QV_LIBRARY_STARTUP(qvewsvcl, cUnits)
