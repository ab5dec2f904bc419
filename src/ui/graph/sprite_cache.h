#pragma once

#include <QCache>
#include <QImage>
#include <utility>

namespace pavlune {

// Rendered sprites by their key, kept up to a bound of bytes, the least recently used dropped first.
// A sprite larger than the whole bound is not kept: it lives until the next such one is made, long
// enough for the draw that asked for it.
template <typename Key>
class SpriteCache {
public:
    explicit SpriteCache(qsizetype maxBytes) : _sprites(maxBytes) {}

    const QImage* find(const Key& key) const { return _sprites.object(key); }

    // Keeps `image` as the sprite of `key` and returns it.
    const QImage& keep(const Key& key, QImage image) {
        const qsizetype cost = image.sizeInBytes();
        if (cost > _sprites.maxCost()) {
            _unkept = std::move(image);
            return _unkept;
        }
        auto* kept = new QImage(std::move(image));
        _sprites.insert(key, kept, cost);
        return *kept;
    }

    qsizetype count() const { return _sprites.count(); }
    qsizetype bytes() const { return _sprites.totalCost(); }
    void clear() { _sprites.clear(); }

private:
    QCache<Key, QImage> _sprites;
    QImage _unkept;
};

}  // namespace pavlune
