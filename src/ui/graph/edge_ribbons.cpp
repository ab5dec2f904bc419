#include "ui/graph/edge_ribbons.h"

#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <numeric>
#include <optional>

namespace pavlune {

namespace {

// Alpha kept to steps of 1/128: a step is below what the eye tells apart on a thin line.
constexpr int kAlphaSteps = 128;
// How far the straight pieces may stray from the curve, in pixels.
constexpr double kFlatness = 0.3;
constexpr int kMostSegments = 48;
// Rows per strip of the layer. A sphere's edges crowd its middle rows: in strips of 64 (eleven on a
// 600-pixel canvas, nine of them reached) the busiest held a sixth of the frame's rows of stretches,
// and the pool's threads, which also lay the node layer meanwhile, waited for the one filling it.
// Strips of 32 share the rows out more evenly (the thread with the most gets a seventh), though a
// stretch is filled 1.6 times on average instead of 1.25, each time set up again: about 3 % more
// work in all.
constexpr int kStripRows = 32;
// Pieces per task when their stretches are built on the pool: enough to outweigh handing a task
// over, few enough to share a frame's thousands of pieces out evenly.
constexpr qsizetype kPiecesPerBatch = 128;
// How far short of a cut's thresholds the rows worked out from its line stop, in pixels: more than
// the rounding of a cut's distance on the layer, so a row that rounding could put a pixel of on
// either side of a cut has its pixels weighed one by one.
constexpr float kCutSlack = 0.01f;

int alphaStepOf(double alpha) {
    return static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * kAlphaSteps));
}

QColor mixed(const QColor& a, const QColor& b) {
    return QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2, (a.blueF() + b.blueF()) / 2);
}

// The plain root, not std::hypot: its care for overflow is a library call a frame makes for every
// point, and on screen coordinates there is no overflow to care for.
double lengthOf(QPointF v) {
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

// `to` over `from` by `weight` of 256, both premultiplied: two channels per multiply.
inline quint32 towards(quint32 from, quint32 to, quint32 weight) {
    const quint32 keep = 256 - weight;
    const quint32 redBlue = (((from & 0xff00ff) * keep + (to & 0xff00ff) * weight) >> 8) & 0xff00ff;
    const quint32 alphaGreen = (((from >> 8) & 0xff00ff) * keep + ((to >> 8) & 0xff00ff) * weight) & 0xff00ff00;
    return redBlue | alphaGreen;
}

// The weight of 256 a pixel takes from a band `half` to each side of its centre line when the
// pixel's centre is `distance` from that line: the overlap of the pixel's width across the band with
// the band, so a band thinner than a pixel covers its centre pixel by its width, as a smoothed fill
// would. 0 outside the band.
inline float coverAt(float distance, float half) {
    const float d = std::abs(distance);
    return std::clamp(std::min(half, d + 0.5f) - std::max(-half, d - 0.5f), 0.0f, 1.0f);
}

inline quint32 weightOf(float cover) {
    return static_cast<quint32>(cover * 256 + 0.5f);
}

// A line across a band where a straight piece of it begins or ends, as its distance from a pixel's
// centre (x, y): `x * byX + y * byY + offset`, positive inside the piece.
struct Cut {
    float byX = 0, byY = 0, offset = 0;
    // At an end of the band the pixels it crosses take their share, as at its sides. Between two
    // pieces each pixel goes whole to the one its centre is in, a centre on the line to the later
    // piece (the one that `keepsLine`), so no pixel is filled twice or left out. Both pieces work the
    // distance out the same way, to the last bit, for that.
    bool soft = false;
    bool keepsLine = false;

    float at(float x, float y) const { return x * byX + y * byY + offset; }
    // How much of a pixel whose centre is `distance` inside this cut is inside.
    float share(float distance) const {
        if (soft)
            return std::clamp(distance + 0.5f, 0.0f, 1.0f);
        return distance > 0 || (keepsLine && distance == 0) ? 1.0f : 0.0f;
    }
#if defined(__SSE2__)
    // `cover * share(at(x, y))` for four pixels whose centres are `xs` across, to the same bits: a
    // hard cut's share is 1 or 0, and `cover` is 0 or more, so masking it gives the product.
    __m128 weigh4(__m128 cover, __m128 xs, float y) const {
        const __m128 distance = _mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, _mm_set1_ps(byX)), _mm_set1_ps(y * byY)),
                                           _mm_set1_ps(offset));
        if (soft)
            return _mm_mul_ps(
                cover, _mm_min_ps(_mm_max_ps(_mm_add_ps(distance, _mm_set1_ps(0.5f)), _mm_setzero_ps()),
                                  _mm_set1_ps(1.0f)));
        const __m128 in =
            keepsLine ? _mm_cmpge_ps(distance, _mm_setzero_ps()) : _mm_cmpgt_ps(distance, _mm_setzero_ps());
        return _mm_and_ps(cover, in);
    }
    // `weigh4` for eight pixels with AVX2, lane by lane the same steps, so the same bits.
    __attribute__((target("avx2"))) __m256 weigh8(__m256 cover, __m256 xs, float y) const {
        const __m256 distance =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xs, _mm256_set1_ps(byX)), _mm256_set1_ps(y * byY)),
                          _mm256_set1_ps(offset));
        if (soft)
            return _mm256_mul_ps(
                cover, _mm256_min_ps(
                           _mm256_max_ps(_mm256_add_ps(distance, _mm256_set1_ps(0.5f)), _mm256_setzero_ps()),
                           _mm256_set1_ps(1.0f)));
        const __m256 in = keepsLine ? _mm256_cmp_ps(distance, _mm256_setzero_ps(), _CMP_GE_OQ)
                                    : _mm256_cmp_ps(distance, _mm256_setzero_ps(), _CMP_GT_OQ);
        return _mm256_and_ps(cover, in);
    }
#endif
    // The distance beyond which a pixel is wholly inside, and the one below which it is wholly out.
    float inside() const { return soft ? 0.5f : 0.0f; }
    float outside() const { return soft ? -0.5f : 0.0f; }
};

// The cuts a row near a piece's ends is weighed by. A row wholly inside one cut is weighed by the
// other alone: the first's share is exactly 1 in each of its pixels, so the product is the same.
struct OneCut {
    const Cut& cut;

    float weigh(float cover, float x, float y) const { return cover * cut.share(cut.at(x, y)); }
#if defined(__SSE2__)
    __m128 weigh4(__m128 cover, __m128 xs, float y) const {
        return cut.weigh4(cover, xs, y);
    }
    __attribute__((target("avx2"))) __m256 weigh8(__m256 cover, __m256 xs, float y) const {
        return cut.weigh8(cover, xs, y);
    }
#endif
};

struct BothCuts {
    const Cut& from;
    const Cut& to;

    float weigh(float cover, float x, float y) const {
        return cover * from.share(from.at(x, y)) * to.share(to.at(x, y));
    }
#if defined(__SSE2__)
    __m128 weigh4(__m128 cover, __m128 xs, float y) const {
        return to.weigh4(from.weigh4(cover, xs, y), xs, y);
    }
    __attribute__((target("avx2"))) __m256 weigh8(__m256 cover, __m256 xs, float y) const {
        return to.weigh8(from.weigh8(cover, xs, y), xs, y);
    }
#endif
};

// The largest whole number not above `x`, without the library call; far off the layer is as good
// as a little off it.
inline int floorOf(float x) {
    const auto whole = static_cast<int>(std::clamp(x, -1e8f, 1e8f));
    return whole - (static_cast<float>(whole) > x ? 1 : 0);
}

#if defined(__SSE2__)
// `floorOf` for four at once, to the same values.
inline __m128i floorOf4(__m128 x) {
    const __m128i whole = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1e8f)), _mm_set1_ps(1e8f)));
    // All ones, minus one, where the whole number is above `x`.
    return _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), x)));
}

// `floorOf4` for eight at once with AVX2, to the same values.
__attribute__((target("avx2"))) inline __m256i floorOf8(__m256 x) {
    const __m256i whole =
        _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1e8f)), _mm256_set1_ps(1e8f)));
    return _mm256_add_epi32(whole,
                            _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(whole), x, _CMP_GT_OQ)));
}
#endif

// The columns `first` to `last` of a row, or rows of a piece; none when `first` is past `last`.
struct Span {
    int first = 0, last = -1;

    bool empty() const { return first > last; }
    bool contains(int i) const { return first <= i && i <= last; }
    Span operator&(Span o) const { return {std::max(first, o.first), std::min(last, o.last)}; }
};

#if defined(__SSE2__)
// `coverAt` for four pixels at once, to the same bits.
inline __m128 coverOf4(__m128 distances, __m128 half) {
    const __m128 pointFive = _mm_set1_ps(0.5f);
    const __m128 d = _mm_andnot_ps(_mm_set1_ps(-0.0f), distances);
    const __m128 cover = _mm_sub_ps(_mm_min_ps(half, _mm_add_ps(d, pointFive)),
                                    _mm_max_ps(_mm_sub_ps(_mm_setzero_ps(), half), _mm_sub_ps(d, pointFive)));
    return _mm_min_ps(_mm_max_ps(cover, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

// `coverOf4` for eight pixels with AVX2, to the same bits.
__attribute__((target("avx2"))) inline __m256 coverOf8(__m256 distances, __m256 half) {
    const __m256 pointFive = _mm256_set1_ps(0.5f);
    const __m256 d = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), distances);
    const __m256 cover =
        _mm256_sub_ps(_mm256_min_ps(half, _mm256_add_ps(d, pointFive)),
                      _mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), half), _mm256_sub_ps(d, pointFive)));
    return _mm256_min_ps(_mm256_max_ps(cover, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// Four pixels at once: their weights from their covers, then `towards` in 16-bit lanes, which gives
// the same bits as the one-pixel form.
inline __m128i towards4(__m128i pixels, __m128i colourLanes, __m128 cover) {
    const __m128i weights =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cover, _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
    const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(weights, weights), _mm_packs_epi32(weights, weights));
    const __m128i weightLow = _mm_unpacklo_epi32(pairs, pairs);  // the first two pixels' weight per channel
    const __m128i weightHigh = _mm_unpackhi_epi32(pairs, pairs);
    const __m128i full = _mm_set1_epi16(256);
    const __m128i zero = _mm_setzero_si128();
    const auto blend = [&](__m128i from, __m128i weight) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(from, _mm_sub_epi16(full, weight)),
                                            _mm_mullo_epi16(colourLanes, weight)),
                              8);
    };
    return _mm_packus_epi16(blend(_mm_unpacklo_epi8(pixels, zero), weightLow),
                            blend(_mm_unpackhi_epi8(pixels, zero), weightHigh));
}

// The weights of eight covers, as `towards4` works them out.
__attribute__((target("avx2"))) inline __m256i weightsOf8(__m256 cover) {
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(cover, _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f)));
}

// Four pixels' weights, the same four in both halves of `weights`, each spread over its pixel's
// channels in 16-bit lanes by one byte shuffle.
__attribute__((target("avx2"))) inline __m256i overChannels(__m256i weights) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5,  //
                                            8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    return _mm256_shuffle_epi8(weights, spread);
}

// `towards` for four pixels' channels in one register of 16-bit lanes, each by its lane's weight.
__attribute__((target("avx2"))) inline __m256i blendChannels(__m128i pixels, __m128i colourLanes,
                                                             __m256i weight) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(pixels),
                                            _mm256_sub_epi16(_mm256_set1_epi16(256), weight)),
                         _mm256_mullo_epi16(_mm256_broadcastsi128_si256(colourLanes), weight)),
        8);
}

// `towards4` with AVX2, to the same bits: the four pixels' channels in one register of 16-bit lanes.
__attribute__((target("avx2"))) inline __m128i towards4Wide(__m128i pixels, __m128i colourLanes,
                                                            __m128 cover) {
    const __m128i weights =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cover, _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
    const __m256i blended =
        blendChannels(pixels, colourLanes, overChannels(_mm256_broadcastsi128_si256(weights)));
    return _mm_packus_epi16(_mm256_castsi256_si128(blended), _mm256_extracti128_si256(blended, 1));
}

// Eight pixels side by side `towards` `colourLanes` by their `cover`s, to the same bits: their
// weights worked out together and the pixels written in one go.
__attribute__((target("avx2"))) inline void blendEight(quint32* pixels, __m128i colourLanes, __m256 cover) {
    const __m256i weights = weightsOf8(cover);
    auto* at = reinterpret_cast<__m256i*>(pixels);
    const __m256i block = _mm256_loadu_si256(at);
    const __m256i first = blendChannels(_mm256_castsi256_si128(block), colourLanes,
                                        overChannels(_mm256_permute4x64_epi64(weights, 0x44)));
    const __m256i second = blendChannels(_mm256_extracti128_si256(block, 1), colourLanes,
                                         overChannels(_mm256_permute4x64_epi64(weights, 0xee)));
    // Packing works within each half: the pixels come out in the order 0-1, 4-5, 2-3, 6-7.
    _mm256_storeu_si256(at, _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8));
}
#endif

// `count` pixels side by side in a row from `pixels`, the first `distance` from the band's centre
// line. Up to `room` pixels past the run lie outside the band: a run may take them to end on a whole
// block of four, as their weight is nought and they keep their value.
struct Run {
    quint32* pixels = nullptr;
    int count = 0, room = 0;
    float distance = 0;
};

// How a piece weighs and blends the pixels of its runs: the same for every run, so set up once.
// `Wide`: blends with AVX2, for a fill compiled for it.
template <bool Wide>
class RunBrush {
public:
    static constexpr bool kWide = Wide;

    // Pixels `distanceStep` apart along a row, of a band `half` to each side of its line, in `colour`.
    RunBrush(float half, float distanceStep, quint32 colour)
        : _half(half), _distanceStep(distanceStep), _colour(colour) {
#if defined(__SSE2__)
        _colourLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), _mm_setzero_si128());
        _halves = _mm_set1_ps(half);
        _steps = _mm_mul_ps(_mm_set_ps(3, 2, 1, 0), _mm_set1_ps(distanceStep));
#endif
    }

    void fill(const Run& run) const {
        quint32* pixel = run.pixels;
        const int count = run.count;
        const int room = run.room;
        float distance = run.distance;
        int i = 0;
#if defined(__SSE2__)
        const int whole = (count + 3) & ~3;
        if (whole == 4 && count + room >= 4) {  // most runs: one block, without the loop's set-up
            _fillBlock(pixel, distance);
            return;
        }
        const int blocks = whole <= count + room ? whole : count & ~3;
        for (; i < blocks; i += 4, pixel += 4, distance += 4 * _distanceStep)
            _fillBlock(pixel, distance);
#endif
        for (; i < count; ++i, ++pixel, distance += _distanceStep)
            *pixel = towards(*pixel, _colour, weightOf(coverAt(distance, _half)));
    }

    // The runs of two rows, one below the other. Most are one block of four each; with AVX2 the two
    // blocks' covers are worked out together, lane by lane the same steps, so the same bits.
    void fillTwo(const Run& upper, const Run& lower) const {
#if defined(__SSE2__)
        if constexpr (Wide)
            if (_oneBlock(upper) && _oneBlock(lower)) {
                _fillTwoBlocks(upper, lower);
                return;
            }
#endif
        fill(upper);
        fill(lower);
    }

#if defined(__SSE2__)
    // The runs of `rows` rows of up to four, `Blocks` blocks of four each, the rows `stride` apart
    // from `row`: each run starts at its column in `columns`, its first pixel its distance in
    // `distances` from the line. Lane by lane the steps of `fill`, so the same bits.
    template <int Blocks>
    __attribute__((target("avx2"))) void fillRuns(quint32* row, qsizetype stride, __m128i columns,
                                                  __m128 distances, int rows) const {
        static_assert(Blocks == 1 || Blocks == 2);
        const __m256 steps = _mm256_set_m128(_steps, _steps);
        const __m256 half = _mm256_set1_ps(_half);
        alignas(16) int first[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(first), columns);
        if constexpr (Blocks == 1) {
            if (rows < 4) {
                alignas(16) float distance[4];
                _mm_store_ps(distance, distances);
                for (int r = 0; r < rows; ++r, row += stride)
                    _fillBlock(row + first[r], distance[r]);
                return;
            }
            const __m256 four = _mm256_castps128_ps256(distances);
            const __m256 upper = _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
            const __m256 lower = _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
            _blendTwoBlocks(row + first[0], row + stride + first[1],
                            coverOf8(_mm256_add_ps(upper, steps), half));
            row += 2 * stride;
            _blendTwoBlocks(row + first[2], row + stride + first[3],
                            coverOf8(_mm256_add_ps(lower, steps), half));
        } else {
            // A run's second block starts where `fill` steps to it.
            const __m256 both =
                _mm256_set_m128(_mm_add_ps(distances, _mm_set1_ps(4 * _distanceStep)), distances);
            // Row r's two distances picked out into the lanes of its two blocks.
            __m256i pick = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
            for (int r = 0; r < rows;
                 ++r, row += stride, pick = _mm256_add_epi32(pick, _mm256_set1_epi32(1))) {
                const __m256 lanes = _mm256_permutevar8x32_ps(both, pick);
                blendEight(row + first[r], _colourLanes, coverOf8(_mm256_add_ps(lanes, steps), half));
            }
        }
    }
#endif

    // The columns `first` to `last` of a row whose centres are `centreY` down, where a cut crosses
    // it: each pixel weighed by its share inside the `cuts` as well. The distance from the line
    // would be `rowStart` at column 0; the row has `rowEnd` pixels.
    template <typename Cuts>
    void fillAcrossCuts(quint32* row, int first, int last, int rowEnd, float rowStart, float centreY,
                        const Cuts& cuts) const {
        int x = first;
#if defined(__SSE2__)
        // Whole blocks, the last reaching past `last` while the row goes on: the pixels past it are
        // given no weight and keep their value, whether they lie outside the band or outside the
        // piece's box, where the band's line may still run.
        if constexpr (Wide)
            for (; x + 4 <= last && x + 8 <= rowEnd; x += 8)
                _fillAcrossCuts8(row + x, x, last, rowStart, centreY, cuts);
        for (; x <= last && x + 4 <= rowEnd; x += 4) {
            const __m128i columnsAt = _mm_add_epi32(_mm_set1_epi32(x), _mm_set_epi32(3, 2, 1, 0));
            const __m128 columns = _mm_cvtepi32_ps(columnsAt);
            const __m128 distances =
                _mm_add_ps(_mm_set1_ps(rowStart), _mm_mul_ps(columns, _mm_set1_ps(_distanceStep)));
            const __m128 centres = _mm_add_ps(columns, _mm_set1_ps(0.5f));
            const __m128 past = _mm_castsi128_ps(_mm_cmpgt_epi32(columnsAt, _mm_set1_epi32(last)));
            const __m128 cover =
                _mm_andnot_ps(past, cuts.weigh4(coverOf4(distances, _halves), centres, centreY));
            auto* at = reinterpret_cast<__m128i*>(row + x);
            _mm_storeu_si128(at, _towards4(_mm_loadu_si128(at), cover));
        }
#endif
        for (; x <= last; ++x) {
            const float centreX = static_cast<float>(x) + 0.5f;
            const float cover = cuts.weigh(coverAt(rowStart + static_cast<float>(x) * _distanceStep, _half),
                                           centreX, centreY);
            row[x] = towards(row[x], _colour, weightOf(cover));
        }
    }

private:
#if defined(__SSE2__)
    __m128i _towards4(__m128i pixels, __m128 cover) const {
        if constexpr (Wide)
            return towards4Wide(pixels, _colourLanes, cover);
        else
            return towards4(pixels, _colourLanes, cover);
    }

    // Eight pixels of a row near a cut, from the column `x` at `pixels`, those past `last` given no
    // weight: the four-pixel steps of `fillAcrossCuts` lane by lane, so the same bits, in half the
    // float work.
    template <typename Cuts>
    __attribute__((target("avx2"))) void _fillAcrossCuts8(quint32* pixels, int x, int last, float rowStart,
                                                          float centreY, const Cuts& cuts) const {
        const __m256i columnsAt =
            _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 columns = _mm256_cvtepi32_ps(columnsAt);
        const __m256 distances =
            _mm256_add_ps(_mm256_set1_ps(rowStart), _mm256_mul_ps(columns, _mm256_set1_ps(_distanceStep)));
        const __m256 centres = _mm256_add_ps(columns, _mm256_set1_ps(0.5f));
        const __m256 past = _mm256_castsi256_ps(_mm256_cmpgt_epi32(columnsAt, _mm256_set1_epi32(last)));
        blendEight(pixels, _colourLanes,
                   _mm256_andnot_ps(
                       past, cuts.weigh8(coverOf8(distances, _mm256_set1_ps(_half)), centres, centreY)));
    }

    static bool _oneBlock(const Run& run) {
        return run.count > 0 && run.count <= 4 && run.count + run.room >= 4;
    }

    // Two runs' blocks of four, as `_fillBlock` fills each.
    __attribute__((target("avx2"))) void _fillTwoBlocks(const Run& upper, const Run& lower) const {
        const __m256 distances =
            _mm256_add_ps(_mm256_set_m128(_mm_set1_ps(lower.distance), _mm_set1_ps(upper.distance)),
                          _mm256_set_m128(_steps, _steps));
        _blendTwoBlocks(upper.pixels, lower.pixels, coverOf8(distances, _mm256_set1_ps(_half)));
    }

    // Blends a block of four pixels at `upper` by the first four covers, and one at `lower` by the rest.
    __attribute__((target("avx2"))) void _blendTwoBlocks(quint32* upper, quint32* lower, __m256 cover) const {
        const __m256i weights = weightsOf8(cover);
        auto* above = reinterpret_cast<__m128i*>(upper);
        auto* below = reinterpret_cast<__m128i*>(lower);
        const __m256i first = blendChannels(_mm_loadu_si128(above), _colourLanes,
                                            overChannels(_mm256_permute4x64_epi64(weights, 0x44)));
        const __m256i second = blendChannels(_mm_loadu_si128(below), _colourLanes,
                                             overChannels(_mm256_permute4x64_epi64(weights, 0xee)));
        _mm_storeu_si128(above,
                         _mm_packus_epi16(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1)));
        _mm_storeu_si128(
            below, _mm_packus_epi16(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)));
    }

    // Four pixels of a run, the first `distance` from the line.
    void _fillBlock(quint32* pixel, float distance) const {
        auto* at = reinterpret_cast<__m128i*>(pixel);
        const __m128 distances = _mm_add_ps(_mm_set1_ps(distance), _steps);
        _mm_storeu_si128(at, _towards4(_mm_loadu_si128(at), coverOf4(distances, _halves)));
    }
#endif

    float _half, _distanceStep;
    quint32 _colour;
#if defined(__SSE2__)
    __m128i _colourLanes;
    __m128 _halves, _steps;
#endif
};

// The unit vector along `v`, or none for a point.
std::optional<QPointF> directionOf(QPointF v) {
    const double length = lengthOf(v);
    if (length < 1e-6)
        return std::nullopt;
    return v / length;
}

// The cut through `at` facing `normal`, `normal` in x and y of unit length.
Cut cutThrough(QPointF at, QPointF normal, bool soft, bool keepsLine) {
    const auto x = static_cast<float>(normal.x());
    const auto y = static_cast<float>(normal.y());
    return {x, y, -static_cast<float>(at.x() * normal.x() + at.y() * normal.y()), soft, keepsLine};
}

// The cut between a piece coming in along `in` and the next going out along `out`: it halves the
// angle between them, as the corner of a band's outline does.
QPointF jointNormal(QPointF in, QPointF out) {
    return directionOf(in + out).value_or(in);
}

}  // namespace

void EdgeRibbons::setWideVectors(bool use) {
#if defined(__SSE2__)
    static const bool available = __builtin_cpu_supports("avx2");
    _wide = use && available;
#else
    Q_UNUSED(use);
#endif
}

void EdgeRibbons::clear() {
    _settle();
    _points.clear();
    _curves.clear();
    _pieces.clear();
}

int EdgeRibbons::bucketsInUse() const {
    QSet<quint64> buckets;
    for (const Piece& piece : _pieces)
        buckets.insert((quint64(_colourOf(piece)) << 16) | quint64(piece.alphaStep));
    return static_cast<int>(buckets.size());
}

void EdgeRibbons::addLine(const QList<QPointF>& points, double width, const QColor& colour, double alpha) {
    const int alphaStep = alphaStepOf(alpha);
    if (alphaStep == 0 || points.size() < 2)
        return;
    const qsizetype first = _points.size();
    _points.append(points);
    const qsizetype last = _points.size() - 1;
    _pieces.push_back(Piece{first, last, first, last, points.first() == points.last(), width / 2,
                            colour.rgb() | 0xff000000u, alphaStep});
}

void EdgeRibbons::add(QPointF from, QPointF via, QPointF to, double width, const QColor& fromColour,
                      const QColor& toColour, double alpha) {
    const int alphaStep = alphaStepOf(alpha);
    if (alphaStep == 0)
        return;
    // A quadratic's straight pieces stray at most |from - 2 via + to| / (4 n²) from it.
    const double bend = lengthOf(from - 2 * via + to);
    int segments = static_cast<int>(std::ceil(std::sqrt(bend / (4 * kFlatness))));
    segments = std::clamp(3 * ((segments + 2) / 3), 3, kMostSegments);
    // Ends less than a pixel apart either way are one colour: a gradient between them would not show.
    const bool onePoint = std::abs(from.x() - to.x()) < 1 && std::abs(from.y() - to.y()) < 1;
    const auto curve = static_cast<qsizetype>(_curves.size());
    _curves.push_back(Curve{from, via, to, segments, fromColour, toColour, !onePoint});
    const bool closed = from == to;
    const int third = segments / 3;
    for (const int first : {0, third, 2 * third})
        _pieces.push_back(Piece{first, first + third, 0, segments, closed, width / 2, 0, alphaStep, curve});
}

QRgb EdgeRibbons::_colourOf(const Piece& piece) const {
    if (piece.curve < 0)
        return piece.colour;
    const Curve& curve = _curves[piece.curve];
    if (curve.shaded && piece.first == 0)
        return curve.fromColour.rgb() | 0xff000000u;
    if (curve.shaded && piece.last == curve.segments)
        return curve.toColour.rgb() | 0xff000000u;
    return mixed(curve.fromColour, curve.toColour).rgb() | 0xff000000u;
}

QPointF EdgeRibbons::Curve::at(qsizetype i) const {
    const double t = double(i) / segments;
    const double u = 1 - t;
    return u * u * from + 2 * u * t * via + t * t * to;
}

// One straight piece of a band, filled row by row: a row crosses a shallow piece in one long run of
// pixels side by side and a steep one in a short run, so no walk writes a column of pixels a row
// apart. The band is every pixel whose centre lies within `half` and half a pixel of the line
// through `a` and `b`, between the cuts `from` and `to`.
class EdgeRibbons::Segment {
public:
    Segment(QPointF a, QPointF b, float half, quint32 colour, const Cut& from, const Cut& to)
        : _ax(static_cast<float>(a.x())),
          _ay(static_cast<float>(a.y())),
          _half(half),
          _reach(half + 0.5f),
          _colour(colour),
          _from(from),
          _to(to) {
        const auto dx = static_cast<float>(b.x() - a.x());
        const auto dy = static_cast<float>(b.y() - a.y());
        const float length = std::sqrt(dx * dx + dy * dy);
        _ux = dx / length;
        _uy = dy / length;
        // The pixels a piece may reach: its ends' box and a pixel more than the band's reach around it.
        const float margin = _reach + 1;
        _top = floorOf(std::min(_ay, _ay + dy) - margin);
        _bottom = floorOf(std::max(_ay, _ay + dy) + margin);
        _box = {floorOf(std::min(_ax, _ax + dx) - margin), floorOf(std::max(_ax, _ax + dx) + margin)};
        _walk();
    }

    // The rows the piece may reach.
    int top() const { return _top; }
    int bottom() const { return _bottom; }

#if defined(__SSE2__)
    // `fill` for each of the `segments` in turn, compiled for processors with AVX2, to the same bits:
    // the same vector steps in three-operand forms that keep their inputs, and the same scalar
    // arithmetic (no fused multiply-add). One call for them all: entering and leaving this function
    // costs more than many stretches take to fill in one strip.
    __attribute__((target("avx2"), flatten)) static void fillWide(const std::vector<const Segment*>& segments,
                                                                  Pixels& target) {
        for (const Segment* segment : segments)
            segment->fill<true>(target);
    }
#endif

    template <bool Wide>
    void fill(Pixels& target) const {
        const Span layer = _box & Span{0, target.width - 1};
        const Span rows = _live & Span{target.firstRow, target.endRow - 1};
        if (layer.empty() || rows.empty())
            return;
        Span open = _openFrom & _openTo & rows;
        if (open.empty())
            open = {rows.last + 1, rows.last};
        const RunBrush<Wide> brush(_half, -_uy, _colour);
        _fillCutRows(brush, target, {rows.first, open.first - 1}, layer);
        if (!open.empty())  // a piece's open rows take some setting up
            _fillOpenRows(brush, target, open, layer);
        _fillCutRows(brush, target, {open.last + 1, rows.last}, layer);
        // The piece's box rather than the pixels written, row by row: a few clear pixels more to
        // clear and lay on the frame, which leaves them as they are.
        target.left = std::min(target.left, layer.first);
        target.right = std::max(target.right, layer.last);
        target.top = std::min(target.top, rows.first);
        target.bottom = std::max(target.bottom, rows.last);
    }

private:
    // Works out once, on the pool, what every strip the piece reaches fills it by: unless the piece is
    // level, how far its band reaches to either side of its line along a row, how far the line moves
    // a row, and where it crosses the row centres at y = 0.5, in columns; the rows its cuts leave
    // something in, and those each cut leaves wholly inside.
    void _walk() {
        _live = {_top, _bottom};
        if (_level())
            return;  // no row is open: each is weighed by both cuts
        _across = _reach / std::abs(_uy);
        _lineStep = _ux / _uy;
        _lineAtTop = (0.5f - _ay) * _lineStep + _ax - 0.5f;
        _live = _rowsInside(_from, false) & _rowsInside(_to, false);
        _openFrom = _rowsInside(_from, true);
        _openTo = _rowsInside(_to, true);
    }

    // A piece along a row: every row's band runs to the box's sides.
    bool _level() const { return std::abs(_uy) < 1e-6f; }

    // The rows in which `cut` leaves every pixel the band may reach wholly inside (`whole`), or else
    // some of them not wholly outside: the cut's distance at the centre line changes by a fixed
    // step a row, and across the band by at most its reach along the row times the cut's slope, as
    // the band's pixel centres lie within `_across` of where the line crosses the row. Any looser a
    // bound sends rows that need no cut weighed pixel by pixel: near a joint that is most of them.
    Span _rowsInside(const Cut& cut, bool whole) const {
        const float spread = std::abs(cut.byX) * _across;
        const float threshold =
            whole ? cut.inside() + kCutSlack + spread : cut.outside() - kCutSlack - spread;
        // The distance at the line's centre in row y is `atTop + y * step`.
        const float atTop = cut.at(_lineAtTop + 0.5f, 0.5f);
        const float step = cut.byX * _lineStep + cut.byY;
        const Span all{_top, _bottom};
        if (std::abs(step) < 1e-6f)
            return atTop > threshold ? all : Span{};
        // The rows past `edge` on the side the distance grows to. The slack in the threshold is far
        // more than the rounding of the distances, so no row need be added for it: each row more
        // is one weighed pixel by pixel to find nothing in it.
        const float edge = (threshold - atTop) / step;
        if (step > 0)
            return all & Span{floorOf(edge) + 1, _bottom};
        return all & Span{_top, -floorOf(-edge) - 1};
    }

    // The rows wholly inside both cuts: each row's band weighed by its pixels' distance from the line
    // alone. All the loop needs is in locals, as a pixel written could be any of the fields to the
    // compiler, which would load them again for every row.
    template <typename Brush>
    void _fillOpenRows(const Brush& brush, const Pixels& target, Span rows, Span layer) const {
        quint32* const bits = target.bits;
        const qsizetype stride = target.stride;
        const int lastColumn = target.width - 1;
        const float across = _across, lineStep = _lineStep, lineAtTop = _lineAtTop, uy = _uy;
        // The run of row `y`, whose line is at `line` and whose band runs from `bandFirst` to `bandLast`.
        const auto runOf = [&](int y, float line, int bandFirst, int bandLast) {
            const Span band = layer & Span{bandFirst, bandLast};
            if (band.empty())
                return Run{};
            return Run{bits + y * stride + band.first, band.last - band.first + 1,
                       band.last == bandLast ? lastColumn - bandLast : 0,
                       (line - static_cast<float>(band.first)) * uy};
        };
        int y = rows.first;
#if defined(__SSE2__)
        // Two rows at a time: their lines and the ends of their bands worked out in one go.
        const __m128 ends = _mm_set_ps(across, -across, across, -across);
        const auto fillTwoRows = [&](int y) {
            const __m128 ys = _mm_cvtepi32_ps(_mm_set_epi32(y + 1, y + 1, y, y));
            const __m128 lines = _mm_add_ps(_mm_set1_ps(lineAtTop), _mm_mul_ps(ys, _mm_set1_ps(lineStep)));
            alignas(16) float at[4];
            alignas(16) int floors[4];
            _mm_store_ps(at, lines);
            _mm_store_si128(reinterpret_cast<__m128i*>(floors), floorOf4(_mm_add_ps(lines, ends)));
            brush.fillTwo(runOf(y, at[0], floors[0] + 1, floors[1]),
                          runOf(y + 1, at[2], floors[2] + 1, floors[3]));
        };
        if constexpr (Brush::kWide)
            y = _fillByFours(brush, target, rows, layer, fillTwoRows);
        for (; y < rows.last; y += 2)
            fillTwoRows(y);
#endif
        for (; y <= rows.last; ++y) {
            const float line = lineAtTop + static_cast<float>(y) * lineStep;
            brush.fill(runOf(y, line, floorOf(line - across) + 1, floorOf(line + across)));
        }
    }

#if defined(__SSE2__)
    // Fills the open `rows` four at a time where the band of each of the four is one block of four
    // pixels on the layer, or else where each is two, as in most rows of a thin band; four that are
    // not go to `fillTwoRows` in pairs. The last rows, fewer than four, are filled so when they fit.
    // Returns the first row left to fill. Lines, bands and runs are worked out as `_fillOpenRows`
    // works out each row's, lane by lane, so the same bits; a run taken to a second block leaves its
    // pixels as they are. What stays the same from row to row is set up once: for the compiler any
    // pixel written could be a field.
    template <typename Brush, typename TwoRows>
    __attribute__((target("avx2"))) int _fillByFours(const Brush& brush, const Pixels& target, Span rows,
                                                     Span layer, const TwoRows& fillTwoRows) const {
        quint32* const bits = target.bits;
        const qsizetype stride = target.stride;
        const __m128 lineAtTop = _mm_set1_ps(_lineAtTop), lineStep = _mm_set1_ps(_lineStep),
                     uy = _mm_set1_ps(_uy);
        const __m256 ends = _mm256_set_m128(_mm_set1_ps(_across), _mm_set1_ps(-_across));
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
        const __m128i layerFirst = _mm_set1_epi32(layer.first), layerLast = _mm_set1_epi32(layer.last);
        const __m128i lastColumn = _mm_set1_epi32(target.width - 1);
        int y = rows.first;
        for (; y <= rows.last; y += 4) {
            const int count = std::min(rows.last - y + 1, 4);
            const __m128 lines = _mm_add_ps(
                lineAtTop, _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(y), lanes)), lineStep));
            const __m256i floors = floorOf8(_mm256_add_ps(_mm256_set_m128(lines, lines), ends));
            const __m128i bandLast = _mm256_extracti128_si256(floors, 1);
            const __m128i first =
                _mm_max_epi32(_mm_add_epi32(_mm256_castsi256_si128(floors), one), layerFirst);
            const __m128i last = _mm_min_epi32(bandLast, layerLast);
            const __m128i pixels = _mm_add_epi32(_mm_sub_epi32(last, first), one);
            // With the pixels past a band that ends on the layer, up to its side, which a block may take.
            const __m128i reach = _mm_add_epi32(
                pixels, _mm_and_si128(_mm_cmpeq_epi32(last, bandLast), _mm_sub_epi32(lastColumn, bandLast)));
            // Lanes past the last row fit whatever they hold.
            const __m128i past = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(count - 1));
            const auto eachIn = [&](int most) {
                const __m128i in =
                    _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(pixels, zero),
                                                _mm_cmplt_epi32(pixels, _mm_set1_epi32(most + 1))),
                                  _mm_cmpgt_epi32(reach, _mm_set1_epi32(most - 1)));
                return _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(in, past))) == 0xf;
            };
            const __m128 distances = _mm_mul_ps(_mm_sub_ps(lines, _mm_cvtepi32_ps(first)), uy);
            quint32* const row = bits + y * stride;
            if (eachIn(4)) {
                brush.template fillRuns<1>(row, stride, first, distances, count);
            } else if (eachIn(8)) {
                brush.template fillRuns<2>(row, stride, first, distances, count);
            } else if (count == 4) {
                fillTwoRows(y);
                fillTwoRows(y + 2);
            } else {
                break;
            }
        }
        return std::min(y, rows.last + 1);
    }
#endif

    // Fills the `rows` near the cuts, each pixel weighed by its share inside them.
    template <typename Brush>
    void _fillCutRows(const Brush& brush, const Pixels& target, Span rows, Span layer) const {
        int y = rows.first;
#if defined(__SSE2__)
        if constexpr (Brush::kWide)
            if (!_level())
                for (; y <= rows.last; y += 8)
                    _fillEightCutRows(brush, target, y, std::min(rows.last - y + 1, 8), layer);
#endif
        for (; y <= rows.last; ++y)
            _fillRow(brush, target, y, layer);
    }

#if defined(__SSE2__)
    // Fills `count` rows near the cuts from `y`, up to eight: their lines, bands and distances at
    // column 0 are worked out together, lane by lane as `_fillRow` works out each row's, so the
    // same bits.
    template <typename Brush>
    __attribute__((target("avx2"))) void _fillEightCutRows(const Brush& brush, const Pixels& target, int y,
                                                           int count, Span layer) const {
        const __m256 ys = _mm256_cvtepi32_ps(
            _mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        const __m256 centres = _mm256_add_ps(ys, _mm256_set1_ps(0.5f));
        const __m256 rowStarts =
            _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(centres, _mm256_set1_ps(_ay)), _mm256_set1_ps(_ux)),
                          _mm256_set1_ps((0.5f - _ax) * _uy));
        const __m256 lines =
            _mm256_add_ps(_mm256_set1_ps(_lineAtTop), _mm256_mul_ps(ys, _mm256_set1_ps(_lineStep)));
        const __m256i firsts = _mm256_max_epi32(
            _mm256_add_epi32(floorOf8(_mm256_sub_ps(lines, _mm256_set1_ps(_across))), _mm256_set1_epi32(1)),
            _mm256_set1_epi32(layer.first));
        const __m256i lasts = _mm256_min_epi32(floorOf8(_mm256_add_ps(lines, _mm256_set1_ps(_across))),
                                               _mm256_set1_epi32(layer.last));
        alignas(32) float centreY[8], rowStart[8];
        alignas(32) int first[8], last[8];
        _mm256_store_ps(centreY, centres);
        _mm256_store_ps(rowStart, rowStarts);
        _mm256_store_si256(reinterpret_cast<__m256i*>(first), firsts);
        _mm256_store_si256(reinterpret_cast<__m256i*>(last), lasts);
        for (int r = 0; r < count; ++r)
            if (first[r] <= last[r])
                _weighRow(brush, target, y + r, {first[r], last[r]}, rowStart[r], centreY[r]);
    }
#endif

    // Fills the band's pixels in the row `y` within `layer`.
    template <typename Brush>
    void _fillRow(const Brush& brush, const Pixels& target, int y, Span layer) const {
        const float centreY = static_cast<float>(y) + 0.5f;
        // Along a row the distance falls by `_uy` a pixel; at column 0 it is `rowStart`.
        const float rowStart = (centreY - _ay) * _ux - (0.5f - _ax) * _uy;
        Span band = layer;
        if (_level()) {
            if (std::abs(rowStart) >= _reach)
                return;
        } else {
            const float line = _lineAtTop + static_cast<float>(y) * _lineStep;
            band = band & Span{floorOf(line - _across) + 1, floorOf(line + _across)};
        }
        if (!band.empty())
            _weighRow(brush, target, y, band, rowStart, centreY);
    }

    // Fills the columns `band` of the row `y`, weighed by the cuts that do not leave the row wholly
    // inside: each pixel by its share, a block at a time, which costs less than finding the columns
    // where the cuts cross the row.
    template <typename Brush>
    void _weighRow(const Brush& brush, const Pixels& target, int y, Span band, float rowStart,
                   float centreY) const {
        quint32* const row = target.bits + y * target.stride;
        if (_openFrom.contains(y))
            brush.fillAcrossCuts(row, band.first, band.last, target.width, rowStart, centreY, OneCut{_to});
        else if (_openTo.contains(y))
            brush.fillAcrossCuts(row, band.first, band.last, target.width, rowStart, centreY, OneCut{_from});
        else
            brush.fillAcrossCuts(row, band.first, band.last, target.width, rowStart, centreY,
                                 BothCuts{_from, _to});
    }

    float _ax, _ay, _ux = 0, _uy = 0;
    float _half, _reach;
    quint32 _colour;
    Cut _from, _to;
    int _top = 0, _bottom = -1;
    Span _box;
    float _across = 0, _lineStep = 0, _lineAtTop = 0;
    Span _live, _openFrom, _openTo;
};

EdgeRibbons::EdgeRibbons() {
    setWideVectors(true);
}
// The pool may still be filling the layer from this object's stretches.
EdgeRibbons::~EdgeRibbons() {
    _settle();
}

void EdgeRibbons::_addSegments(const Piece& piece, double scale, QPointF shift, Batch& batch) const {
    const Curve* curve = piece.curve >= 0 ? &_curves[piece.curve] : nullptr;
    const auto device = [&](qsizetype i) { return (curve ? curve->at(i) : _points[i]) * scale + shift; };
    // The piece's points on the device without repeats, the direction from each to the next, and the
    // band's points on either side of it, around the loop for a closed band.
    std::vector<QPointF>& line = batch.device;
    std::vector<QPointF>& directions = batch.directions;
    line.clear();
    directions.clear();
    for (qsizetype i = piece.first; i <= piece.last; ++i) {
        const QPointF point = device(i);
        if (line.empty()) {
            line.push_back(point);
        } else if (const std::optional<QPointF> direction = directionOf(point - line.back())) {
            directions.push_back(*direction);
            line.push_back(point);
        }
    }
    if (line.size() < 2)
        return;
    std::optional<QPointF> before;
    for (qsizetype i = piece.first - 1; i >= piece.bandFirst && !before; --i)
        before = directionOf(line.front() - device(i));
    if (piece.closed && !before && piece.first == piece.bandFirst)
        for (qsizetype i = piece.bandLast - 1; i > piece.bandFirst && !before; --i)
            before = directionOf(line.front() - device(i));
    std::optional<QPointF> after;
    for (qsizetype i = piece.last + 1; i <= piece.bandLast && !after; ++i)
        after = directionOf(device(i) - line.back());
    if (piece.closed && !after && piece.last == piece.bandLast)
        for (qsizetype i = piece.bandFirst + 1; i < piece.bandLast && !after; ++i)
            after = directionOf(device(i) - line.back());

    const QRgb opaque = _colourOf(piece);
    const quint32 colour =
        qPremultiply(qRgba(qRed(opaque), qGreen(opaque), qBlue(opaque),
                           static_cast<int>(std::lround(piece.alphaStep * 255.0 / kAlphaSteps))));
    const auto half = static_cast<float>(piece.half * scale);
    QPointF along = directions[0];
    Cut from = cutThrough(line[0], before ? jointNormal(*before, along) : along, !before, true);
    for (qsizetype i = 1; i < static_cast<qsizetype>(line.size()); ++i) {
        const QPointF a = line[i - 1];
        const QPointF b = line[i];
        const std::optional<QPointF> next =
            i + 1 < static_cast<qsizetype>(line.size()) ? directions[i] : after;
        const QPointF normal = next ? jointNormal(along, *next) : along;
        const Cut to = cutThrough(b, -normal, !next, false);
        batch.segments.emplace_back(a, b, half, colour, from, to);
        if (next) {
            from = cutThrough(b, normal, false, true);
            along = *next;
        }
    }
}

void EdgeRibbons::_sortByAlpha() {
    // Counted into their steps rather than compared: a frame has thousands of pieces and only
    // 129 steps, and within a step they keep the order they were added in.
    std::array<int, kAlphaSteps + 2> starts{};
    for (const Piece& piece : _pieces)
        ++starts[piece.alphaStep + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    _order.resize(_pieces.size());
    for (int i = 0; i < static_cast<int>(_pieces.size()); ++i)
        _order[starts[_pieces[i].alphaStep]++] = i;
}

QFuture<void> EdgeRibbons::_buildSegments(double scale, QPointF shift) {
    const auto pieces = static_cast<qsizetype>(_order.size());
    _batches.resize(std::max<qsizetype>((pieces + kPiecesPerBatch - 1) / kPiecesPerBatch, 1));
    for (qsizetype k = 0; k < static_cast<qsizetype>(_batches.size()); ++k) {
        _batches[k].first = k * kPiecesPerBatch;
        _batches[k].end = std::min((k + 1) * kPiecesPerBatch, pieces);
        _batches[k].segments.clear();
    }
    _batchesLeft.store(static_cast<int>(_batches.size()), std::memory_order_relaxed);
    return QtConcurrent::map(_batches, [this, scale, shift](Batch& batch) {
        for (qsizetype i = batch.first; i < batch.end; ++i)
            _addSegments(_pieces.at(_order.at(i)), scale, shift, batch);
        _sortIntoStrips(batch);
        // The last batch sees every other batch's stretches: the fill reads them all.
        if (_batchesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
            _startFilling();
    });
}

void EdgeRibbons::_startFilling() {
    _filling = QtConcurrent::map(_strips, [this](Strip& strip) {
        _fillStrip(strip);
        _markFilled(strip);
    });
}

void EdgeRibbons::_cutIntoStrips(const Pixels& layer) {
    _strips.resize((layer.endRow + kStripRows - 1) / kStripRows);
    for (int k = 0; k < static_cast<int>(_strips.size()); ++k)
        _strips[k].target = Pixels{layer.bits, layer.stride, layer.width, k * kStripRows,
                                   std::min((k + 1) * kStripRows, layer.endRow)};
}

void EdgeRibbons::_sortIntoStrips(Batch& batch) const {
    batch.reaching.resize(_strips.size());
    for (std::vector<const Segment*>& segments : batch.reaching)
        segments.clear();
    const int lastStrip = static_cast<int>(_strips.size()) - 1;
    for (const Segment& segment : batch.segments)
        for (int k = std::max(segment.top() / kStripRows, 0);
             k <= std::min(segment.bottom() / kStripRows, lastStrip); ++k)
            batch.reaching[k].push_back(&segment);
}

void EdgeRibbons::_fillStrip(Strip& strip) {
    Pixels& target = strip.target;
    const int top = std::max(_dirty.top(), target.firstRow);
    const int bottom = std::min(_dirty.bottom(), target.endRow - 1);
    for (int y = top; y <= bottom; ++y)
        std::fill_n(target.bits + y * target.stride + _dirty.left(), _dirty.width(), 0u);
    const qsizetype k = &strip - _strips.data();
    for (const Batch& batch : _batches) {
#if defined(__SSE2__)
        if (_wide) {
            Segment::fillWide(batch.reaching[k], target);
            continue;
        }
#endif
        for (const Segment* segment : batch.reaching[k])
            segment->fill<false>(target);
    }
}

void EdgeRibbons::_markFilled(const Strip& strip) {
    _stripFilled[&strip - _strips.data()].store(true, std::memory_order_release);
    _stripsFilled.fetch_add(1, std::memory_order_release);
    _stripsFilled.notify_all();
}

void EdgeRibbons::startFill(const QPainter* painter) {
    _settle();
    const QPaintDevice* device = painter->device();
    const QSize pixels(device->width(), device->height());
    if (_layer.size() != pixels) {
        _layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _layer.fill(Qt::transparent);
        _dirty = QRect();
    }
    _sortByAlpha();
    // The painter only moves and scales the sphere (its canvas's corner, the screen's pixel ratio).
    const QTransform toDevice = painter->deviceTransform();
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    const QPointF shift(toDevice.dx(), toDevice.dy());
    const Pixels layer{reinterpret_cast<quint32*>(_layer.bits()), _layer.bytesPerLine() / 4, _layer.width(),
                       0, _layer.height()};
    // The stretches are built and filled as one chain on the pool, the fill started by the thread that
    // ends the build: the painting thread goes on at once instead of waiting for the pool to wake up
    // twice. Each batch sorts its own stretches into the strips, so no thread sorts them all while the
    // others wait. Only what the last frame drew is cleared: the rest stayed clear.
    _cutIntoStrips(layer);
    if (_stripFilled.size() != _strips.size())
        _stripFilled = std::vector<std::atomic<bool>>(_strips.size());
    for (std::atomic<bool>& filled : _stripFilled)
        filled.store(false, std::memory_order_relaxed);
    _stripsFilled.store(0, std::memory_order_relaxed);
    _building = _buildSegments(scale, shift);
    _started = true;
}

void EdgeRibbons::_settle() {
    // The build ends only after its last batch has started the fill.
    _building.waitForFinished();
    _filling.waitForFinished();
    if (!_started)
        return;
    _started = false;
    _dirty = QRect();
    for (const Strip& strip : _strips)
        if (strip.target.right >= strip.target.left)
            _dirty |= QRect(QPoint(strip.target.left, strip.target.top),
                            QPoint(strip.target.right, strip.target.bottom));
}

void EdgeRibbons::_layStripsAsFilled(QPainter* painter, const RowsLaid& laid) {
    const auto strips = static_cast<int>(_stripFilled.size());
    _stripLaid.assign(strips, false);
    painter->save();
    painter->resetTransform();
    for (int seen = 0, done = 0; done < strips;) {
        _stripsFilled.wait(seen, std::memory_order_acquire);
        seen = _stripsFilled.load(std::memory_order_acquire);
        for (int k = 0; k < strips; ++k) {
            if (_stripLaid[k] || !_stripFilled[k].load(std::memory_order_acquire))
                continue;
            const Pixels& strip = _strips[k].target;
            if (strip.right >= strip.left) {
                const QRect written(QPoint(strip.left, strip.top), QPoint(strip.right, strip.bottom));
                painter->drawImage(written.topLeft(), _layer, written);
            }
            if (laid) {
                painter->restore();
                laid(strip.firstRow, strip.endRow);
                painter->save();
                painter->resetTransform();
            }
            _stripLaid[k] = true;
            ++done;
        }
    }
    painter->restore();
}

void EdgeRibbons::paint(QPainter* painter, const RowsLaid& laid) {
    if (!_started)
        startFill(painter);
    const double ratio = painter->device()->devicePixelRatio();
    if (ratio == 1) {
        _layStripsAsFilled(painter, laid);
        _settle();
        return;
    }
    _settle();
    if (!_dirty.isEmpty()) {
        painter->save();
        painter->resetTransform();
        painter->drawImage(QRectF(QPointF(_dirty.topLeft()) / ratio, QSizeF(_dirty.size()) / ratio), _layer,
                           QRectF(_dirty));
        painter->restore();
    }
    if (laid)
        laid(0, _layer.height());
}

}  // namespace pavlune
