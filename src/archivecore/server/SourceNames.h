#pragma once

#include <QString>

namespace qel::archive::server {

// Texts of a source that become endpoints, RTSP addresses and folder names.

// A host name (RFC 1123: dot-separated labels of letters, digits and inner hyphens, at most 63 characters each and
// 253 in all) or an IPv4 (four decimal parts) or IPv6 address literal without brackets or zone.
bool isValidHost(const QString& host);

// Usable as one folder name: not empty, not "." or "..", no "/", "\" or NUL.
bool isFolderName(const QString& name);

} // namespace qel::archive::server
