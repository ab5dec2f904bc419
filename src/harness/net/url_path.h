#pragma once

#include <QString>

namespace pavlune {

// `path` with each of its '/'-separated segments percent-encoded and the slashes kept, ready to be
// put after an address: spaces, '?', '#' and '%' in a name stay part of that name.
QString encodedUrlPath(const QString& path);

}  // namespace pavlune
