#include "qel-archive/InitDb.h"

#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "log/Logger.h"

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

bool initDb(qel::archive::db::ArchiveDbManager& manager)
{
    const auto session = manager.newSession("DB for init schema");
    if (!session || !session->isConnected()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error during connecting to database";
        return false;
    }
    if (!manager.prepareDb(*session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error during prepare database";
        return false;
    }
    return true;
}

} // namespace qel::archive::server
