#include "harness/chat/key_mask.h"

#include <algorithm>

namespace pavlune {

void KeyMask::add(const QString& key) {
    if (key.isEmpty() || _keys.contains(key))
        return;
    _keys << key;
    // Longer keys first, so a key that holds a shorter one is blanked whole.
    std::sort(_keys.begin(), _keys.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString KeyMask::apply(QString text) const {
    for (const QString& key : _keys)
        text.replace(key, QStringLiteral("***"));
    return text;
}

}  // namespace pavlune
