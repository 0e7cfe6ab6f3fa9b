#pragma once

#include <QString>

namespace qel::archive::server {

// Texts of a source that become endpoints, RTSP addresses and folder names.

// A host name (RFC 1123: dot-separated labels of letters, digits and inner hyphens, at most 63 characters each and
// 253 in all) or an IPv4 (four decimal parts) or IPv6 address literal without brackets or zone.
bool isValidHost(const QString& host);

// The most bytes (UTF-8) of an id that a device hands over.
inline constexpr int maxFolderNameBytes = 128;

// Usable as one folder, file or database name, as the ids a device hands over become: 1 to maxFolderNameBytes
// bytes of UTF-8, not "." or "..", no "/" or "\", no control character (C0, DEL, C1, line and paragraph
// separators), so that neither a path nor a log line can be made of it.
bool isFolderName(const QString& name);

} // namespace qel::archive::server
