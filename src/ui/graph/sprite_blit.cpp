/*
 * Blends premultiplied 32-bit sprites straight into an image's pixels, at a whole-pixel position
 * and under one opacity. A blit through a painter first checks that its target can be written
 * directly; if not, the painter draws the sprite itself. On the direct path the position and
 * opacity become whole numbers, the sprite is clipped to the target, and one row routine runs per
 * line. The plain and the eight-pixel routines use the same arithmetic, so the choice between them
 * changes speed, not pixels.
 */
#include "ui/graph/sprite_blit.h"

#include <immintrin.h>
#include <QPainter>
#include <algorithm>

namespace pavlune {

namespace {

using BlendRow = void (*)(quint32* dst, const quint32* src, int count, int constAlpha);

// Each channel of `x` times `a` / 255, rounded as the raster engine rounds it.
quint32 byteMul(quint32 x, quint32 a) {
    // Two channels share one multiplication, each with 16 bits of room. The largest sum, 65025 +
    // 254 + 128 = 65407, still fits, so nothing carries into the neighbour. For 200 times 128:
    // 25600 + 100 + 128 = 25828, and its high byte is 100.
    quint32 rb = (x & 0xff00ff) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    quint32 ag = ((x >> 8) & 0xff00ff) * a;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return ag | rb;
}

// The source scaled by the opacity, then laid over what is there.
void blendRowPlain(quint32* dst, const quint32* src, int count, int constAlpha) {
    for (int x = 0; x < count; ++x) {
        if (src[x] == 0)
            continue;
        const quint32 s = byteMul(src[x], static_cast<quint32>(constAlpha));
        // The inverted alpha is 255 minus the scaled source alpha. The sum cannot overflow a byte
        // as long as both pixels are premultiplied, with no colour above its alpha.
        dst[x] = s + byteMul(dst[x], qAlpha(~s));
    }
}

// `byteMul` on eight pixels at once, `a` holding the factor in every 16-bit lane.
__attribute__((target("avx2"))) __m256i byteMul8(__m256i x, __m256i a) {
    const __m256i rbMask = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(x, 8), a);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(x, rbMask), a);
    // Alpha and green already end in the high byte of their lanes, so masking replaces the shift
    // that red and blue need.
    ag = _mm256_andnot_si256(rbMask, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    return _mm256_or_si256(ag, rb);
}

// Source-over for eight premultiplied pixels: scales the source first, so that the share left to
// the destination follows from the scaled alpha.
__attribute__((target("avx2"))) __m256i blend8(__m256i d, __m256i s, __m256i constAlpha) {
    // Each pixel's alpha spread over its two 16-bit lanes.
    const __m256i spreadAlpha = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,
                                                 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    s = byteMul8(s, constAlpha);
    const __m256i rest = _mm256_sub_epi16(_mm256_set1_epi16(0xff), _mm256_shuffle_epi8(s, spreadAlpha));
    return _mm256_add_epi8(byteMul8(d, rest), s);
}

__attribute__((target("avx2"))) void blendRowAvx2(quint32* dst, const quint32* src, int count,
                                                  int constAlpha) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000));
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(constAlpha));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        // Testing alpha alone is enough because a premultiplied pixel with no alpha has no colour
        // either.
        if (_mm256_testz_si256(s, alphaMask))
            continue;  // all clear: nothing changes
        auto* d = reinterpret_cast<__m256i*>(dst + x);
        _mm256_storeu_si256(d, blend8(_mm256_loadu_si256(d), s, factor));
    }
    if (x == count)
        return;
    // Selects the pixels left over: with three to go, lanes 0 to 2 are set. The masked load and
    // store leave memory beyond the row untouched.
    const __m256i lanes =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    auto* d = reinterpret_cast<int*>(dst + x);
    const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + x), lanes);
    _mm256_maskstore_epi32(d, lanes, blend8(_mm256_maskload_epi32(d, lanes), s, factor));
}

// The AVX2 routine may run only on a processor that has those instructions, hence the check at run
// time.
BlendRow chooseBlendRow() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? blendRowAvx2 : blendRowPlain;
}

// The painter's target when it is a premultiplied image drawn on only through a shift, where the raster
// engine blits a sprite on the nearest whole pixel; else null.
QImage* plainTarget(QPainter* painter) {
    QPaintDevice* device = painter->device();
    if (!device || device->devType() != QInternal::Image || painter->hasClipping() ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->testRenderHint(QPainter::SmoothPixmapTransform) ||
        painter->deviceTransform().type() > QTransform::TxTranslate)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    // A shared image would be copied before its pixels could be written, away from the painter.
    return image->format() == QImage::Format_ARGB32_Premultiplied && image->isDetached() ? image : nullptr;
}

}  // namespace

// Both images must hold premultiplied pixels of four bytes. A sprite 16 wide at x = -3 starts at
// its own column 3 and covers 13 target pixels: one block of eight and a masked five.
void blendSprite(QImage& target, QPoint at, const QImage& sprite, int constAlpha, bool wide) {
    static const BlendRow widest = chooseBlendRow();
    const BlendRow blendRow = wide ? widest : blendRowPlain;
    const QRect area = QRect(at, sprite.size()).intersected(target.rect());
    if (area.isEmpty() || constAlpha <= 0)
        return;
    const qsizetype targetStride = target.bytesPerLine();
    const qsizetype spriteStride = sprite.bytesPerLine();
    uchar* dst = target.bits() + area.top() * targetStride + area.left() * 4;
    const uchar* src = sprite.constBits() + (area.top() - at.y()) * spriteStride + (area.left() - at.x()) * 4;
    for (int y = 0; y < area.height(); ++y, dst += targetStride, src += spriteStride)
        blendRow(reinterpret_cast<quint32*>(dst), reinterpret_cast<const quint32*>(src), area.width(),
                 std::min(constAlpha, 255));
}

// Both paths apply the given opacity in place of the painter's own, which is put back after a
// painter draw.
void blitSprite(QPainter* painter, QPointF at, const QImage& sprite, double opacity) {
    QImage* target = sprite.format() == QImage::Format_ARGB32_Premultiplied ? plainTarget(painter) : nullptr;
    if (!target) {
        const double previous = painter->opacity();
        painter->setOpacity(opacity);
        painter->drawImage(at, sprite);
        painter->setOpacity(previous);
        return;
    }
    const QTransform& shift = painter->deviceTransform();
    blendSprite(*target, blitPositionOf(at, QPointF(shift.dx(), shift.dy())), sprite, blendAlphaOf(opacity));
}

// The shift is added before rounding: 10.4 with a shift of 0.3 lands on 11, while rounding each
// apart would give 10.
QPoint blitPositionOf(QPointF at, QPointF shift) {
    return {qRound(at.x() + shift.x()), qRound(at.y() + shift.y())};
}

// Truncates twice: 0.5 gives 128 steps, then 127. Anything under 2/256 becomes 0, for which
// `blendSprite` draws nothing.
int blendAlphaOf(double opacity) {
    const int steps = static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256);
    return steps == 256 ? 255 : (steps * 255) >> 8;
}

}  // namespace pavlune
