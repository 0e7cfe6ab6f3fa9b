#pragma once

namespace qel::archive::dao {

// Root of every archive table.
class DatabaseTable
{
public:
    virtual ~DatabaseTable() = default;

    // Creates the table and its indexes when they are missing; true on success.
    virtual bool init() = 0;
    // Deletes every row of the table.
    virtual void clear() = 0;
};

} // namespace qel::archive::dao
