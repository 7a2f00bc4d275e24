// Start-up of qvewsvcl: the units in their declared order. The dialog units fill the
// client's hooks and the profile form its placeholder texts, once per process.
#include "Components/ews/VCL.fQvEWSAddressbookDialog.h"
#include "Components/ews/VCL.fQvEWSFolderDialog.h"
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/VCL.fQvEWSProperties.h"
#include "Components/ews/uQvEWSVclStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace {

void AddressBookInit() { qv::CreateAddressBookDialog = &qv::DoCreateAddressBookDialog; }
void FolderDialogInit() { qv::CreateFolderDialog = &qv::DoCreateFolderDialog; }
void PropertiesInit() { qv::ShowProperties = &qv::ShowProps; }

const qv::TQvUnit cUnits[] = {
    {"VCL.uQvEWSSession", nullptr, nullptr},
    {"VCL.fQvEWSProfile", &qv::detail::QvEWSProfileInit, nullptr},
    {"VCL.fQvEWSProfileManager", nullptr, nullptr},
    {"VCL.fQvEWSProfileName", nullptr, nullptr},
    {"VCL.fQvEWSAddressbookDialog", &AddressBookInit, nullptr},
    {"VCL.fQvEWSFolderDialog", &FolderDialogInit, nullptr},
    {"VCL.fQvEWSProperties", &PropertiesInit, nullptr},
};

}  // namespace

QV_LIBRARY_STARTUP(qvewsvcl, cUnits)
