// Start-up of qvews: makes QueryInterface answer for the client's interfaces.
#include "Packages/ews/uQvEWSSession.h"
#include "Platform/rtl/Startup.h"

namespace {

// An interface missing from this list is not registered here, so a new client interface has to be
// added to it.
void InitTypes() {
  qv::detail::RegisterInterfaces<qv::IQvEWSPropObject, qv::IQvEWSItem, qv::IQvEWSTable, qv::IQvEWSFolder,
                                 qv::IQvEWSMsgStore, qv::IQvEWSResolution, qv::IQvEWSResolutionSet,
                                 qv::IQvEWSRecipient, qv::IQvEWSRecipients, qv::IQvEWSAddressBookDialog,
                                 qv::IQvEWSFolderDialog>();
}

// Only the first unit has an init function; the others are listed with null for both functions.
const qv::TQvUnit cUnits[] = {
    {"uQvEWSTypes", InitTypes, nullptr},
    {"uQvEWSServer", nullptr, nullptr},
    {"uQvEWSSession", nullptr, nullptr},
    {"uQvEWSProfiles", nullptr, nullptr},
};

}  // namespace

QV_LIBRARY_STARTUP(qvews, cUnits)
