#pragma once

#include "archivecore/dao/DatabaseTable.h"

#include <QByteArray>

#include <vector>

namespace qel::archive::dao {

// The preview images of archived tracks, any number per track; they go with the track's identity row.
class PreviewTable : public DatabaseTable
{
public:
    struct Preview
    {
        int columnId = 0;       // the track's column id
        QByteArray previewData; // the image bytes

        friend bool operator==(const Preview& a, const Preview& b)
        {
            return a.columnId == b.columnId && a.previewData == b.previewData;
        }
    };

    // Adds one row in its own transaction; failures are logged, not reported.
    virtual void insert(const Preview& preview) = 0;
    // Every stored preview of the listed tracks, in no settled order.
    virtual std::vector<Preview> select(std::vector<int> columnIds) const = 0;
};

} // namespace qel::archive::dao
