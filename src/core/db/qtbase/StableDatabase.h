#pragma once

#include "core/db/qtbase/Database.h"

#include "zef.net/StableLink.h"

namespace qel::db {

// A connection that a link controller keeps open: sessions both run SQL on it and drive its link.
class StableDatabase : public Database, public zef::net::StableLink
{
};

} // namespace qel::db
