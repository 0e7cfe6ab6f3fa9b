#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

namespace qel::archive::server {

// The longest list a method's request may hold under a key path. A part "*" stands for every element of the
// array there ("geo_zones > * > area": the corners of each zone).
struct ListBound
{
    const char* method;
    const char* keyPath;
    int maxLength;
};

// Every list a request body can hold, in the order of the API's methods. The searches bind each list as one
// value, so these bound what one request makes the database and the log hold, not a cost that grows faster.
const std::vector<ListBound>& requestListBounds();

// Refuses, as a JSON reading error naming the key path (400), the first list of the request longer than its
// bound; a value that is not an array there is left to the method's reader. Reads no element beyond a bound.
void checkListBounds(const QString& method, const QJsonObject& request);

} // namespace qel::archive::server
