#pragma once

namespace qel::archive::dao {

// Root of every archive view.
class DatabaseView
{
public:
    virtual ~DatabaseView() = default;

    // Creates the view; true on success.
    virtual bool init() = 0;
};

} // namespace qel::archive::dao
