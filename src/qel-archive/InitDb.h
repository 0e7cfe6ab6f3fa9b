#pragma once

namespace qel::archive::db {
class ArchiveDbManager;
}

namespace qel::archive::server {

// Brings the archive database to the current schema through a session "DB for init schema" of its own,
// which is gone again when this returns. False, with an ERROR, when the session does not connect or a
// schema step fails.
bool initDb(qel::archive::db::ArchiveDbManager& manager);

} // namespace qel::archive::server
