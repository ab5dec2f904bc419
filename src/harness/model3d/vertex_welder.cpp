/*
 * Gives vertices with the same rounded position one shared index, using an open-addressing hash
 * table kept beside the vertex list. A vertex becomes an integer key, the key is hashed with the
 * seed, and slots are probed in turn until the key or a free slot turns up. Slots are not freed
 * one by one, so a free slot proves the key is absent.
 */
#include "harness/model3d/vertex_welder.h"

#include <QRandomGenerator>
#include <cmath>

#include "harness/model3d/mesh_format_exception.h"

namespace pavlune {

namespace {

// Must be a power of two, and doubling keeps it so, because the probes use size - 1 as a bit mask.
constexpr std::size_t kInitialSlots = 1024;

quint64 mix(quint64 h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

// The coordinate in millionths, when it fits a signed 64-bit integer.
bool toMillionths(double coordinate, qint64& out) {
    const double scaled = std::round(coordinate * 1e6);  // halves away from zero; NaN stays NaN
    constexpr double limit = 9223372036854775808.0;      // 2^63
    // Negated so that NaN, which fails both comparisons, is refused; 2^63 itself does not fit a
    // qint64, while -2^63 does.
    if (!(scaled >= -limit && scaled < limit))
        return false;
    out = static_cast<qint64>(scaled);
    return true;
}

}  // namespace

VertexWelder::VertexWelder(std::vector<Vec3>& vertices)
    : _vertices(vertices),
      _slots(kInitialSlots, Slot{{0, 0, 0}, -1}),
      _seed(QRandomGenerator::global()->generate64()) {}

quint64 VertexWelder::hash(const qint64 key[3]) const {
    quint64 h = mix(static_cast<quint64>(key[0]) ^ _seed);
    h = mix(h ^ static_cast<quint64>(key[1]));
    return mix(h ^ static_cast<quint64>(key[2]));
}

int VertexWelder::weld(const Vec3& v) {
    qint64 key[3];
    if (!toMillionths(v.x, key[0]) || !toMillionths(v.y, key[1]) || !toMillionths(v.z, key[2]))
        throw MeshFormatException(
            QStringLiteral("顶点坐标无法合并：含 NaN、无穷大或绝对值超过约 9.2×10¹² 的数值"));
    // With 1024 slots and 512 used, 513 * 2 = 1026 exceeds 1024 and the table doubles, so free
    // slots remain to end the probe below.
    if ((_used + 1) * 2 > _slots.size())
        grow();
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        Slot& slot = _slots[i];
        if (slot.index < 0) {
            slot = {{key[0], key[1], key[2]}, static_cast<int>(_vertices.size())};
            _vertices.push_back(v);
            ++_used;
            return slot.index;
        }
        if (slot.key[0] == key[0] && slot.key[1] == key[1] && slot.key[2] == key[2])
            return slot.index;
    }
}

void VertexWelder::grow() {
    std::vector<Slot> old(_slots.size() * 2, Slot{{0, 0, 0}, -1});
    old.swap(_slots);
    const std::size_t mask = _slots.size() - 1;
    for (const Slot& s : old) {
        if (s.index < 0)
            continue;
        // The old keys are all distinct, so the first free slot will do without comparing keys.
        std::size_t i = hash(s.key) & mask;
        while (_slots[i].index >= 0)
            i = (i + 1) & mask;
        _slots[i] = s;
    }
}

}  // namespace pavlune
